#pragma once
// A small SMS store for the tests of conversation assembly, group events and reactions:
// handles, contacts and chats are added in one call each, and messages and accounts are
// made as the row reader makes them.
#include "kit/fake_app_services.h"
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"

#include <QStringList>

namespace velmor::test {

struct SmsStoreFixture {
    kit::FakeAppServices services;
    SMSMessageManager store;

    SmsStoreFixture()
    {
        commonController::sharedInstance().setVar(QStringLiteral("CONST_CURRENTTHREADUNDER"), QStringLiteral("1"));
        services.managers[MessageSourceiOSSMS] = &store;
    }

    void handle(const QString& id, const QString& address)
    {
        auto h = std::make_shared<THandleRecord>();
        h->setKey(id);
        h->setvalue(MessageManager::addressClean(address));
        store.HandleIDToAddressDictionary().insert(id, h);
    }

    TMessagePersonRecordPtr contact(const QString& key, const QString& firstName, const QStringList& addresses)
    {
        auto p = std::make_shared<TMessagePersonRecord>();
        p->setKey(key);
        p->setFirstName(firstName);
        store.AddToABPerson(key, p);
        int n = 0;
        for (const QString& a : addresses) {
            const QString id = QStringLiteral("%1-%2").arg(key).arg(n++);
            const QString cleaned = MessageManager::addressClean(a);
            store.AddToABMultiValue(id, key, cleaned, ABMultiValueFromAddressBook);
            store.AddToABPhoneLastFour(SMSMessageManager::address4Digits(cleaned), id);
        }
        return p;
    }

    TChatRecordPtr chat(const QString& chatID, const QString& identifier, const QString& handleIDs,
                        const QString& displayName = {})
    {
        auto c = std::make_shared<TChatRecord>();
        c->setChatIdentifier(identifier);
        c->setHandleIDs(handleIDs);
        c->setDisplayName(displayName);
        store.ChatDictionary_mrmv1().insert(chatID, c);
        store.ChatIdentifierToChatIDDictionary_mrmv1().insert(identifier, chatID);
        return c;
    }

    // A row's record: received unless sent, in the group when group is set.
    static TMessageRecordPtr message(qint64 rowID, double time, bool sent = false, const QString& group = {},
                                     const QString& text = QStringLiteral("hi"))
    {
        auto m = std::make_shared<TMessageRecord>();
        m->setROWID(QString::number(rowID));
        m->setGUID(QStringLiteral("GUID-%1").arg(rowID, 31, 10, QLatin1Char('0')));
        m->setUnixTime(time);
        m->setDirection(sent ? MessageDirectionSent : MessageDirectionReceived);
        m->setDataString1(group);
        m->setDataBool1(true);
        m->setMSG(text);
        m->setMessageType(MessageTypeText);
        return m;
    }

    // The row's other party as the one-pass reader makes it: the handle's address (empty
    // when the handle is unknown or the owner) and the handle id.
    TMessageAccountRecordPtr account(const QString& handleID)
    {
        auto a = std::make_shared<TMessageAccountRecord>();
        QString address;
        if (const auto h = store.HandleIDToAddressDictionary().value(handleID))
            address = h->value();
        a->addAddress(address);
        a->setHandleID(handleID);
        return a;
    }

    TMessageRecordPtr stored(const QString& key) { return store.MessageRecordListNormal().value(key); }
};

} // namespace velmor::test
