// The WhatsApp store's own data, its connections and the order in which one source's
// working folder is read.
#include "readers/chat/whatsapp_message_manager.h"

#include "model/working_names.h"
#include "model/app_services.h"

#include <QDir>
#include <QFileInfo>

namespace velmor {

namespace {

// The store keeps its connection open while the path stays the same.
// A file that is there but cannot be opened goes to the store's read report.
bool openReadOnly(MessageManager& store, SqliteDb& db, QString& openedPath, const QString& path)
{
    // The expanded path is what gets compared and remembered, so the "~" form and the full form of
    // one path share a connection.
    const QString full = MessageManager::expandTilde(path);
    if (db.isOpen() && openedPath == full)
        return true;
    // The old connection and its path go together before the new open; after a failed open the
    // path stays empty and the next call tries again.
    db.close();
    openedPath.clear();
    db = store.openReported(full);
    if (!db.isOpen())
        return false;
    openedPath = full;
    return true;
}

} // namespace

QString normalJid(const QString& jid)
{
    const qsizetype at = jid.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return jid;
    return jid.left(at) + jid.mid(at).toLower();
}

// An ID that already has one of the two suffixes, in whatever letter case, is only normalised;
// anything else, empty text included, gets the user suffix appended.
QString contactJid(const QString& whatsappID)
{
    if (whatsappID.contains(kWhatsAppUserSuffix, Qt::CaseInsensitive)
        || whatsappID.endsWith(kWhatsAppLidSuffix, Qt::CaseInsensitive))
        return normalJid(whatsappID);
    return whatsappID + kWhatsAppUserSuffix;
}

// Removes the suffixes wherever they occur and in any letter case, so the JID need not go through
// normalJid() first.
QString jidWithoutUserSuffix(const QString& jid)
{
    QString bare = jid;
    bare.remove(kWhatsAppUserSuffix, Qt::CaseInsensitive);
    bare.remove(kWhatsAppLidSuffix, Qt::CaseInsensitive);
    return bare;
}

bool isGroupJid(const QString& jid) { return jid.contains(kWhatsAppGroupSuffix, Qt::CaseInsensitive); }
bool isBroadcastJid(const QString& jid) { return jid.contains(kWhatsAppBroadcastSuffix, Qt::CaseInsensitive); }

WhatsappMessageManager::WhatsappMessageManager(quint64 messageSource)
{
    setMessageSource(messageSource);
    const int rgb[6][3] = {{178, 50, 3}, {50, 148, 138}, {242, 116, 5}, {153, 196, 10}, {255, 82, 59}, {0, 124, 255}};
    for (const auto& c : rgb)
        contactColors_.append(QColor(c[0], c[1], c[2]));
}

WhatsappMessageManager::~WhatsappMessageManager() = default;

// Empties what one source's read has filled, so that a second folder does not mix with the first.
// reactions_ may be null, hence the check.
void WhatsappMessageManager::clear()
{
    MessageManager::clear();
    addressBookContacts_.clear();
    groupMembers_.clear();
    phoneStatuses_.clear();
    profilePictures_.clear();
    if (reactions_)
        reactions_->clear();
    clientVersion_.clear();
    // Reset together with the live sets below, so that the flag does not outlive the data it
    // belongs to.
    liveIdentitiesRead_ = false;
    liveRowIDs_.clear();
    liveStanzaIDs_.clear();
    liveShapes_.clear();
    carvedByKey_.clear();
    carvedStanzaToKey_.clear();
}

QString WhatsappMessageManager::workingFolderName() const
{
    return whatsAppWorkingFolderName(int(MessageSource()));
}

bool WhatsappMessageManager::OpenDBMessage()
{
    return openReadOnly(*this, databaseMessage_, databaseMessagePath_, FMessageDBPath());
}

void WhatsappMessageManager::CloseDBMessage()
{
    databaseMessage_.close();
    databaseMessagePath_.clear();
}

bool WhatsappMessageManager::OpenDBAddressBook()
{
    return openReadOnly(*this, databaseAddressBook_, databaseAddressBookPath_, FAddressBookDBPath());
}

void WhatsappMessageManager::CloseDBAddressBook()
{
    databaseAddressBook_.close();
    databaseAddressBookPath_.clear();
}

// Splits the progress bar 20/40 between contacts and messages for a backup or archive and 10/90
// otherwise. With finishMissing false, a missing chat database leaves its section unfinished.
bool WhatsappMessageManager::readWorkingFolder(const QString& folder, bool fromBackupOrZipFile,
                                               unsigned firstSection, unsigned notifyType)
{
    return readWorkingFolder(folder, fromBackupOrZipFile, firstSection, fromBackupOrZipFile ? 20 : 10,
                             fromBackupOrZipFile ? 40 : 90, notifyType, false);
}

bool WhatsappMessageManager::readWorkingFolder(const QString& folder, bool fromBackupOrZipFile,
                                               unsigned firstSection, unsigned contactsShare,
                                               unsigned messagesShare, unsigned notifyType, bool finishMissing)
{
    // Stays false on the early return below; only the result of readSMSDBiOS() can set it.
    setDataLoadedNormalMessage(false);
    clear();
    setWorkingFolder(folder);

    // Returns the first name that is a regular file, so the order of the list is the priority. The
    // names are appended directly: folder must end with a slash.
    const auto existing = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const QString path = folder + QLatin1String(name);
            if (QFileInfo(path).isFile())
                return path;
        }
        return QString();
    };
    const QString contactsV2 = existing({"ContactsV2.sqlite"});
    const QString contacts = contactsV2.isEmpty() ? existing({"Contacts.sqlite", "Documents/Contacts.sqlite"}) : QString();
    // The contact readers' results are not checked, so unreadable contacts do not keep the chats
    // from being read.
    if (!contactsV2.isEmpty()) {
        setFAddressBookDBPath(contactsV2);
        readAddressBookV2(firstSection, contactsShare, notifyType);
    } else if (!contacts.isEmpty()) {
        setFAddressBookDBPath(contacts);
        readAddressBook(firstSection, contactsShare, notifyType);
    } else if (finishMissing || !fromBackupOrZipFile) {
        // The contacts' share is passed on the bar all the same (an archive's read, whose
        // contacts are optional, and the save wizard's), so that the bar reaches its end.
        mainThreadProgress().setupFinishedProgressSection(firstSection, contactsShare, notifyType);
    }

    // Has to follow clear(), which empties clientVersion_, and comes before the chat database is
    // looked for, so the backup mode is known even when that file is missing.
    readSettingsiDevice(folder);

    const QString chats = existing({"ChatStorage.sqlite", "Documents/ChatStorage.sqlite"});
    if (chats.isEmpty()) {
        if (finishMissing)
            mainThreadProgress().setupFinishedProgressSection(firstSection + 1, messagesShare, notifyType);
        return false;
    }
    // The path must be set before readSMSDBiOS(), which is not given one.
    setFMessageDBPath(chats);
    const bool read = readSMSDBiOS(firstSection + 1, messagesShare, notifyType, fromBackupOrZipFile);
    setDataLoadedNormalMessage(read);
    return read;
}

} // namespace velmor
