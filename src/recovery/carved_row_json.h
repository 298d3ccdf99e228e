#pragma once
// CarvedRowJSON: the text every carved row travels as ("observerDeletedSqliteRecords").
//
//   [ [ {"ROWID": n, "TYPE": "FREESPACE" | "UNALLOCATE"} ],
//     {"<CarvedCellType>": value}, ...one object per column, in column order ]
//
// Cell types and values: "NULL" "" ; "INT8".."INT64" the signed big-endian integer;
// "FLOAT" the big-endian IEEE double (null when not finite, so that any JSON reader takes
// the text back); "ZERO" 0; "ONE" 1; "BLOB" "" (the bytes are not carried); "STRING" the
// standard base64 of the bytes as stored. A column whose serial type was lost is an empty
// object. "ROWID" is the row id read from the cell (UNALLOCATE); a FREESPACE row's row id
// was overwritten, and it carries the run's free-space counter instead (0, 1, 2, ...).
#include "recovery/sqlite_carver.h"

#include <QString>

#include <string>

namespace velmor::recovery {

inline const QString kDeletedSqliteRecordsNotification = QStringLiteral("observerDeletedSqliteRecords");

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(const uint8_t* bytes, uint64_t length);

// dump_row: the JSON text of row. freeSpaceCounter gives the "ROWID" of a row without
// one and is advanced.
std::string carvedRowJson(const CarvedRow& row, uint64_t& freeSpaceCounter);

} // namespace velmor::recovery
