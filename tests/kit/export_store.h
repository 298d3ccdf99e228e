#pragma once
// Conversations for the export tests: an SMS store holding several conversations with
// their participants (address-book contacts and addresses), messages linked by time and
// counted by kind, reachable through the installed roles as source 0. Names of messages
// are formatted by the store itself, as the window's stores role does.
//
//   kit::ExportStore store;
//   auto anna = store.conversation("c1", {{"Anna Berg", "+15550102000"}});
//   store.add(anna, {.text = "hi", .time = 1650000000, .from = "1"});
#include "kit/fake_app_services.h"
#include "readers/sms/sms_message_manager.h"

#include <QString>
#include <QVariantMap>

#include <utility>
#include <vector>

namespace velmor::kit {

struct ExportMessage {
    QString text;
    double time = 1650000000;
    bool sent = false;
    QString from = QStringLiteral("1"); // MessageAccountRecordKey
    QString subject;
    quint64 type = MessageTypeText;
    QString attachment;                 // AttachmentFullKey
    qint64 selectVersion = 1;
    quint64 detail = MessageDBTypeDetailLive;  // DBTypeDetail: where the row came from
};

struct ExportParticipant {
    QString name; // an address-book contact's full name; empty: the address alone
    QString address;
};

class ExportStore : public FakeAppServices {
public:
    ExportStore() { managers[MessageSourceiOSSMS] = &sms; }

    // A conversation of the participants (keys "1", "2", ...); a display name when given.
    TMessageIndexRecordPtr conversation(const QString& key, const std::vector<ExportParticipant>& participants,
                                        const QString& displayName = {})
    {
        auto c = std::make_shared<TMessageIndexRecord>();
        c->setKey(key);
        c->setDisplayName(displayName);
        c->setIndexType(participants.size() > 1 ? ConversationIndexGroup : ConversationIndexOneToOne);
        int n = 0;
        for (const ExportParticipant& p : participants) {
            auto account = std::make_shared<TMessageAccountRecord>();
            account->setKey(QString::number(++n));
            account->addAddress(p.address);
            if (!p.name.isEmpty()) {
                auto person = std::make_shared<TMessagePersonRecord>();
                person->setFullName(p.name);
                account->setABPersonRecord(person);
            }
            c->AddAccountRecord(account);
        }
        sms.GetMessageIndexList(MessageDBTypeNormal).insert(key, c);
        return c;
    }

    TMessageRecordPtr add(const TMessageIndexRecordPtr& c, const ExportMessage& m)
    {
        auto record = std::make_shared<TMessageRecord>();
        record->setKey(QStringLiteral("m%1").arg(++count_));
        record->setMSG(m.text);
        record->setSubject(m.subject);
        record->setUnixTime(m.time, m.time + 1);
        record->setDirection(m.sent ? MessageDirectionSent : MessageDirectionReceived);
        record->setMessageAccountRecordKey(m.from);
        record->setMessageType(m.type);
        record->setAttachmentFullKey(m.attachment);
        record->setSelectVersion(m.selectVersion);
        record->setDBTypeDetail(m.detail);
        record->setMessageIndexRecordKey(c->Key());
        MessageRecordDictionary& messages = sms.GetMessageRecordList(MessageDBTypeNormal);
        messages.insert(record->Key(), record);
        c->LinkMessageRecord(messages, record, true);
        return record;
    }

    QString GetContactNames(MessageSourceType source, const TMessageRecord& message, int flags,
                            qsizetype limit) override
    {
        MessageManager* store = messageManager(source);
        return store == &sms ? sms.GetContactNames(message, flags, limit) : QString();
    }

    SMSMessageManager sms;

private:
    int count_ = 0;
};

} // namespace velmor::kit
