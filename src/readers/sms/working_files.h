#pragma once
// Where the working copies of an iPhone source lie in the data folder, and their removal
// before the source is read again.
#include "model/working_names.h"

#include <QString>

namespace velmor {

// CleanupBeforeReadiOSSMSDB: removes the type's three databases with their "-shm" and
// "-wal" from the data folder, then empties the folder of that type ("device/",
// "backup/", "attachment/"). Only types 6, 7 and 8 are cleaned, and never the data folder
// itself, whatever row is selected. Symbolic links are removed, not followed. Errors
// are ignored.
void CleanupBeforeReadiOSSMSDB(int historyIndexCellType);
// The same with the folders given (a job's snapshot): typeFolder is emptied only when it
// lies below dataFolder and is no link.
void CleanupBeforeReadiOSSMSDB(int historyIndexCellType, const QString& dataFolder, const QString& typeFolder);

// CleanupBeforeReadiOSWhatsappWABusinessDB: removes "whatsapp/" (source 1) or
// "wabusiness/" (any other source) with its contents from the type folder of the
// selected row. The history type is not used.
void CleanupBeforeReadiOSWhatsappWABusinessDB(int messageSource, int historyIndexCellType);

// CleanupBeforeReadMessengerDB: removes "fbmt.db" (type 8) or "fbm.db" (type 10) from
// the data folder, then "facebook/" and "encrypted/" from the type folder of the
// selected row.
void CleanupBeforeReadMessengerDB(int historyIndexCellType);
// The same with the folders given (a job's snapshot): the two folders go only when
// typeFolder lies below dataFolder.
void CleanupBeforeReadMessengerDB(int historyIndexCellType, const QString& dataFolder, const QString& typeFolder);

} // namespace velmor
