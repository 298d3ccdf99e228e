/*
 * Holds the store's one SQLite connection and looks up the records kept in memory. OpenDBMessage
 * sets up the connection with an empty statement cache, inserts fetch their prepared statements
 * through cached, and CloseDBMessage commits a running transaction before it drops both. Message
 * records take a separate path: the record gets its key, the key is checked to be free, and
 * storeMessage then links the record to its conversation and files it.
 */
#include "readers/chat/messenger_message_manager.h"

#include <QDir>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <cstdio>

namespace velmor {

Q_LOGGING_CATEGORY(lcMessenger, "velmor.messenger")

// Insert statements prepared once per connection: every insert of a conversion has the
// same text, so the statement builder's output is kept and only rebound.
struct MessengerMessageManager::Statements {
    // Slots 0 to 4, one for each statement text; cached fills a slot on its first use.
    SqliteStatement items[5];
};

MessengerMessageManager::MessengerMessageManager()
{
    setMessageSource(MessageSourceMessenger);
}

// Defined here because Statements is incomplete in the header and unique_ptr needs the full type
// to delete it.
MessengerMessageManager::~MessengerMessageManager()
{
    CloseDBMessage();
}

void MessengerMessageManager::clear()
{
    // The noted paths are keyed by attachment id alone, so paths kept from an earlier load would
    // answer for other attachments with the same id.
    MessageManager::clear();
    leftOutAttachments_.clear();
}

bool MessengerMessageManager::OpenDBMessage()
{
    if (db_.isOpen())
        return true;
    QString path = FMessageDBPath();
    if (path.startsWith('~'))
        path = QDir::homePath() + path.mid(1);
    QString error;
    db_ = SqliteDb::openReadWrite(path, true, &error);
    if (!db_.isOpen()) {
        qCWarning(lcMessenger) << "cannot open the Messenger database" << path << ":" << error;
        return false;
    }
    statements_ = std::make_unique<Statements>();
    return true;
}

void MessengerMessageManager::CloseDBMessage()
{
    if (!db_.isOpen())
        return;
    // SQLite rolls back an open transaction when its connection closes, so the commit comes first.
    if (inTransaction_) {
        QString error;
        if (!db_.exec(QStringLiteral("COMMIT"), &error))
            qCWarning(lcMessenger) << "cannot commit the Messenger database:" << error;
        inTransaction_ = false;
    }
    // Prepared statements belong to the connection and have to be finalized before it closes.
    statements_.reset();
    db_.close();
}

// The text in sql is read only while the slot is empty, so one value of which must keep to one
// statement text. The database must be open: statements_ is null otherwise.
SqliteStatement& MessengerMessageManager::cached(int which, const char* sql)
{
    SqliteStatement& st = statements_->items[which];
    if (!st.isValid()) {
        st = SqliteStatement(db_, QString::fromLatin1(sql));
        if (!st.isValid())
            std::printf("%s", qPrintable(db_.lastError()));
    } else {
        st.reset();
    }
    return st;
}

// SQLite keeps the id of the last successful insert, so after a failed one this still answers an
// older id.
qint64 MessengerMessageManager::lastInsertRowId() const
{
    return db_.isOpen() ? sqlite3_last_insert_rowid(db_.handle()) : 0;
}

bool MessengerMessageManager::AddMessageRecord(const TMessageRecordPtr& message,
                                               const TMessageIndexRecordPtr& conversation)
{
    message->setKey(GetMessageRecordKey(*message, false));
    // A taken key names another record, whose place in its list this one would take.
    if (GetMessageRecordList(MessageDBTypeNormal).contains(message->Key()))
        return false;
    storeMessage(message, conversation);
    return true;
}

// The key must be set and known to be free, since insert replaces a record already filed under it.
void MessengerMessageManager::storeMessage(const TMessageRecordPtr& message, const TMessageIndexRecordPtr& conversation)
{
    MessageRecordDictionary& messages = GetMessageRecordList(MessageDBTypeNormal);
    conversation->LinkMessageRecord(messages, message, true);
    message->setAddedToList(true);
    messages.insert(message->Key(), message);
}

// A miss also empties result, so no earlier attachment's data stays in it; null tests for
// existence only.
bool MessengerMessageManager::GetAttachmentRecord(const QString& key, QVariantMap* result) const
{
    const auto it = AttachmentDictionary().constFind(key);
    if (it == AttachmentDictionary().constEnd()) {
        if (result)
            result->clear();
        return false;
    }
    if (result)
        *result = it.value().toMap();
    return true;
}

QString MessengerMessageManager::GetContactNames(const TMessageRecord& message, int flags, qsizetype lengthLimit) const
{
    auto& self = const_cast<MessengerMessageManager&>(*this);
    const TMessageIndexRecordPtr conversation =
        self.GetMessageIndexList(message.DBTypeMain()).value(message.MessageIndexRecordKey());
    if (!conversation)
        return QStringLiteral("");
    if (message.Direction() == MessageDirectionSent) {
        // The recipients: every participant but the owner, whom the downloads list among
        // the participants under her name; she never receives her own message.
        const QVariantMap owner = FMyIDs();
        return conversation->GetContactNames(flags, lengthLimit, [&owner](const TMessageAccountRecord& account) {
            return account.ABPersonRecord() && owner.contains(account.ABPersonRecord()->FullName());
        });
    }
    return conversation->GetContactName(message.MessageAccountRecordKey(), flags, lengthLimit);
}

QString MessengerMessageManager::attachmentBaseFolder(quint64 backupType) const
{
    switch (backupType) {
    case MessengerBackupPlain: return FMessageBackupFolder;
    case MessengerBackupEncryptedInbox: return FEncryptedMessageBackupFolder;
    case MessengerBackupEncryptedFiles:
        // The folder ends in a slash: "/d/e/" gives "/d/e/messages/". Without the check, an empty
        // folder would turn into the relative path "messages/".
        return FEncryptedMessageBackupFolder.isEmpty() ? QString() : FEncryptedMessageBackupFolder + QStringLiteral("messages/");
    default: return {};
    }
}

} // namespace velmor
