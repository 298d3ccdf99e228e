#pragma once
// A conversation of message records made directly in a store, for tests of the
// conversation view: messages are linked in the order added, and the store is reachable
// through the installed FakeAppServices as source 0.
//
//   kit::ConversationBuilder c(services);
//   c.add({.text = "hi", .time = 1600000000});                  // received iMessage
//   c.add({.text = "yo", .time = 1600000030, .sent = true});
//   view.GenerateMessagePaneliOSSMS(...) / displayOrSaveMessage_iOS_SMS(view, c.key(), ...)
#include "kit/fake_app_services.h"
#include "readers/sms/sms_message_manager.h"

#include <QString>
#include <QVariantMap>

#include <memory>

namespace velmor::kit {

struct TestMessage {
    QString text;
    double time = 1600000000;
    bool sent = false;
    bool iMessage = true;
    QString sender = QStringLiteral("0");  // MessageAccountRecordKey
    quint64 type = MessageTypeText;
    QString subject;
    QString attachment;                    // AttachmentFullKey
    QVariantMap info;                      // AdditionalInfo entries
    qint64 itemType = 0;                   // "ItemType" of a group event
    qint64 myIDIndex = -1;
    qint64 error = 0;                      // DataInteger1
    qint64 selectVersion = 1;
    quint64 detail = MessageDBTypeDetailLive;  // DBTypeDetail: where the row came from
};

class ConversationBuilder {
public:
    // The store answers as the given source (the Messenger cells read only what every
    // store has: records, conversations, attachment entries).
    explicit ConversationBuilder(FakeAppServices& services, const QString& key = QStringLiteral("conv"),
                                 MessageSourceType source = MessageSourceiOSSMS)
    {
        services.managers[source] = &store_;
        conversation_ = std::make_shared<TMessageIndexRecord>();
        conversation_->setKey(key);
        store_.GetMessageIndexList(MessageDBTypeNormal).insert(key, conversation_);
    }

    TMessageRecordPtr add(const TestMessage& m)
    {
        auto record = std::make_shared<TMessageRecord>();
        record->setKey(QStringLiteral("m%1").arg(++count_));
        record->setMSG(m.text);
        record->setUnixTime(m.time, m.time + 1);
        record->setDirection(m.sent ? MessageDirectionSent : MessageDirectionReceived);
        record->setDataBool1(m.iMessage);
        record->setMessageAccountRecordKey(m.sender);
        record->setMessageType(m.type);
        record->setSubject(m.subject);
        record->setAttachmentFullKey(m.attachment);
        record->setMyIDIndex(m.myIDIndex);
        record->setDataInteger1(m.error);
        record->setSelectVersion(m.selectVersion);
        record->setDBTypeDetail(m.detail);
        record->setMessageIndexRecordKey(conversation_->Key());
        for (auto it = m.info.cbegin(); it != m.info.cend(); ++it)
            record->SetAdditionalInfo(it.key(), it.value());
        if (m.itemType)
            record->SetAdditionalInfo(QStringLiteral("ItemType"), m.itemType);
        if (last_)
            last_->setNextMessageRecordKey(record->Key());
        else
            conversation_->setFirstMessageRecordKey(record->Key());
        last_ = record;
        store_.GetMessageRecordList(MessageDBTypeNormal).insert(record->Key(), record);
        return record;
    }

    const QString& key() const { return conversation_->Key(); }
    const TMessageIndexRecordPtr& conversation() const { return conversation_; }
    MessageManager& store() { return store_; }
    // The SMS store itself (its attachment rows).
    SMSMessageManager& smsStore() { return store_; }
    TMessageRecordPtr message(int n) const { return store_.GetMessageRecordList(MessageDBTypeNormal).value(QStringLiteral("m%1").arg(n)); }

private:
    mutable SMSMessageManager store_;
    TMessageIndexRecordPtr conversation_;
    TMessageRecordPtr last_;
    int count_ = 0;
};

} // namespace velmor::kit
