#pragma once
// The names of the working copies in the data folder, in one place: the readers, the
// extraction that writes them, the archive writer that packs them and the cleanup that
// removes them all spell them from here.
#include <QString>

namespace velmor {

// The three working databases of an iPhone SMS source of a HistoryIndexCellType.
struct SMSWorkingFiles {
    QString messageDB;         // "sms.db", "su.bws", "sh.bws"
    QString addressBook;       // "AddressBook.sqlitedb", "au.bws", "ah.bws"
    QString addressBookImages; // "AddressBookImages.sqlitedb", "iu.bws", "ih.bws"
    bool isValid() const { return !messageDB.isEmpty(); }
};

// 6 connected iPhone (also the file relay copy), 7 backup, 8 VMSB archive; empty names
// for any other type.
SMSWorkingFiles iOSSMSWorkingFiles(int historyIndexCellType);

// The name a user knows a database file by: the phone's own name for a working copy of an
// iPhone SMS database (".../su.bws" and ".../sh.bws" are the phone's "sms.db"); any other
// file's own name.
QString phoneFileName(const QString& path);

// The Messenger database of an opened archive (it travels in archives under this name).
inline QString messengerArchiveDatabaseName() { return QStringLiteral("fbmt.db"); }
// The Messenger database converted from an imported Facebook download.
inline QString messengerDownloadDatabaseName() { return QStringLiteral("fbm.db"); }

// The working folder of a WhatsApp source below its type folder: "wabusiness/" for
// WhatsApp Business (source 2), "whatsapp/" for any other.
QString whatsAppWorkingFolderName(int messageSource);

} // namespace velmor
