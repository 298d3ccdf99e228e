#pragma once
// A WhatsApp conversation of message records made directly in a WhatsApp store, for tests
// of the WhatsApp rows: messages are linked in the order added, the participants named by
// their keys are the conversation's, and the store is reachable through the installed
// FakeAppServices under its source (1 or 2).
//
//   kit::WhatsAppConversation c(services, {.group = true});
//   c.participant("anna@s.whatsapp.net", "Anna");
//   c.add({.text = "hi", .sender = "anna@s.whatsapp.net"});
#include "kit/conversation_builder.h"
#include "readers/chat/whatsapp_message_manager.h"

namespace velmor::kit {

struct WhatsAppConversationOptions {
    bool group = false;
    quint64 source = MessageSourceiOSWhatsApp;
    QString key = QStringLiteral("chat");
    quint64 dbTypeMain = MessageDBTypeNormal;
};

class WhatsAppConversation {
public:
    explicit WhatsAppConversation(FakeAppServices& services, const WhatsAppConversationOptions& options = {})
        : store_(options.source), dbType_(options.dbTypeMain)
    {
        services.managers[options.source] = &store_;
        conversation_ = std::make_shared<TMessageIndexRecord>();
        conversation_->setKey(options.key);
        conversation_->setMessageSource(options.source);
        conversation_->setDBTypeMain(options.dbTypeMain);
        conversation_->setIndexType(options.group ? ConversationIndexGroup : ConversationIndexOneToOne);
        store_.GetMessageIndexList(dbType_).insert(options.key, conversation_);
    }

    // A participant of the conversation under key, named name.
    void participant(const QString& key, const QString& name)
    {
        auto account = std::make_shared<TMessageAccountRecord>();
        account->setKey(key);
        account->addAddress(key);
        auto person = std::make_shared<TMessagePersonRecord>();
        person->setFirstName(name);
        account->setABPersonRecord(person);
        conversation_->MessageAccountRecordDictionary().insert(key, account);
    }

    // A message; its "MessageType" and other WhatsApp numbers go in m.info.
    TMessageRecordPtr add(const TestMessage& m)
    {
        auto record = std::make_shared<TMessageRecord>();
        record->setKey(QStringLiteral("w%1").arg(++count_));
        record->setMSG(m.text);
        record->setUnixTime(m.time);
        record->setDirection(m.sent ? MessageDirectionSent : MessageDirectionReceived);
        record->setMessageAccountRecordKey(m.sender);
        record->setMessageType(m.type);
        record->setAttachmentFullKey(m.attachment);
        record->setMyIDIndex(m.myIDIndex);
        record->setSelectVersion(m.selectVersion);
        record->setMessageIndexRecordKey(conversation_->Key());
        if (dbType_ == MessageDBTypeDeleted)
            record->setDBTypeDetail(MessageDBTypeDetailFreeBlock);
        for (auto it = m.info.cbegin(); it != m.info.cend(); ++it)
            record->SetAdditionalInfo(it.key(), it.value());
        if (last_)
            last_->setNextMessageRecordKey(record->Key());
        else
            conversation_->setFirstMessageRecordKey(record->Key());
        last_ = record;
        store_.GetMessageRecordList(dbType_).insert(record->Key(), record);
        return record;
    }

    const QString& key() const { return conversation_->Key(); }
    const TMessageIndexRecordPtr& conversation() const { return conversation_; }
    WhatsappMessageManager& store() { return store_; }
    quint64 source() const { return store_.MessageSource(); }

private:
    WhatsappMessageManager store_;
    quint64 dbType_;
    TMessageIndexRecordPtr conversation_;
    TMessageRecordPtr last_;
    int count_ = 0;
};

} // namespace velmor::kit
