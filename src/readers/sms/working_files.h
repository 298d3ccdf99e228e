#pragma once
// Where the working copies of an iPhone source lie in the data folder, and their removal
// before the source is read again.
#include <QString>

namespace velmor {

// The three working databases of an iPhone SMS source of a HistoryIndexCellType.
struct SMSWorkingFiles {
    QString messageDB;         // "sms.db", "su.bws", "sh.bws"
    QString addressBook;       // "AddressBook.sqlitedb", "au.bws", "ah.bws"
    QString addressBookImages; // "AddressBookImages.sqlitedb", "iu.bws", "ih.bws"
    bool isValid() const { return !messageDB.isEmpty(); }
};

// 6 connected iPhone, 7 backup, 8 VMSB archive; empty names for any other type.
SMSWorkingFiles iOSSMSWorkingFiles(int historyIndexCellType);

// CleanupBeforeReadiOSSMSDB: removes the type's three databases with their "-shm" and
// "-wal" from the data folder, then empties the folder of that type ("device/",
// "backup/", "attachment/"). Only types 6, 7 and 8 are cleaned, and never the data folder
// itself, whatever row is selected. Symbolic links are removed, not followed. Errors
// are ignored.
void CleanupBeforeReadiOSSMSDB(int historyIndexCellType);

// CleanupBeforeReadiOSWhatsappWABusinessDB: removes "whatsapp/" (source 1) or
// "wabusiness/" (any other source) with its contents from the type folder of the
// selected row. The history type is not used.
void CleanupBeforeReadiOSWhatsappWABusinessDB(int messageSource, int historyIndexCellType);

// CleanupBeforeReadMessengerDB: removes "fbmt.db" (type 8) or "fbm.db" (type 10) from
// the data folder, then "facebook/" and "encrypted/" from the type folder of the
// selected row.
void CleanupBeforeReadMessengerDB(int historyIndexCellType);

} // namespace velmor
