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
// was overwritten, and it carries the run's free-space counter instead (0, 1, 2, ...). An
// UNALLOCATE row whose cell prefix (payload length and row id) was overwritten carries
// kLostRowIdBase plus its number in the run: no real row id (at most 2^63 - 1) takes it.
#include "recovery/sqlite_carver.h"

#include <QString>
#include <QVariant>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::recovery {

inline constexpr uint64_t kLostRowIdBase = uint64_t(1) << 63;

inline const QString kDeletedSqliteRecordsNotification = QStringLiteral("observerDeletedSqliteRecords");

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(const uint8_t* bytes, uint64_t length);

// dump_row: the JSON text of row. freeSpaceCounter gives the "ROWID" of a row without
// one and is advanced.
std::string carvedRowJson(const CarvedRow& row, uint64_t& freeSpaceCounter);

// One cell of a row read back from its text: the member name of its object (the cell
// type) and its value, as a JSON reader takes them. A cell that is not an object, or an
// empty one, is Lost; an object of several members counts as its first member by name.
struct CarvedRowTextCell {
    enum class Kind {
        Lost,          // no type
        Other,         // null, true, false, an array or an object
        Integer,       // a whole number of the signed 64-bit range
        HugeInteger,   // a whole number beyond it (no SQLite integer is that large)
        Real,          // any other number
        Text,          // a string
    };
    Kind kind = Kind::Lost;
    std::string_view type;
    int64_t integer = 0;
    double real = 0;
    std::string_view text;  // Text: the string's characters (escapes already resolved)
};

// A carved row read back from its text. The views point into the text, or into
// `storage` for a text that needed the full JSON reader.
struct CarvedRowText {
    uint64_t rowid = 0;
    bool freeSpace = false;               // "TYPE" is "FREESPACE"
    std::vector<CarvedRowTextCell> cells;  // element n of the array is cells[n - 1]
    std::deque<std::string> storage;
};

// Reads text as a carved row: a JSON array of two elements or more whose first element is
// a non-empty array starting with an object whose "ROWID" is an unsigned 64-bit integer.
// Anything else (malformed JSON included) is answered false. The text carvedRowJson
// writes, and any text of the same plain form, is read directly; other texts go through
// JsonCpp, read as JsonCpp reads them, so that both ways give the same row.
bool readCarvedRowJson(std::string_view text, CarvedRowText& row);

// The two ways of readCarvedRowJson. The direct one answers false for a text that is not
// of the plain form too: JSON whitespace only; strings of printable ASCII without escapes;
// integers of the signed range (the row id of the unsigned one) without fraction or
// exponent; a head object of exactly "ROWID" then "TYPE" (a string); cells that are "{}"
// or objects of one member whose value is a string, an integer or null; nothing after
// the row but whitespace.
bool readPlainCarvedRowJson(std::string_view text, CarvedRowText& row);
bool readCarvedRowJsonWithJsonCpp(std::string_view text, CarvedRowText& row);

// What one carved cell gives the readers that file carved rows into records: its value
// (a STRING cell's base64 text decoded, an empty text when that is no UTF-8; a text,
// integer or real as it is; an invalid value for any other kind); no value where the cell
// holds none of its type (a lost type, a STRING that is no text); or the verdict that the
// row is no carved row at all (an integer no SQLite integer can be).
struct CarvedCellValue {
    enum class Filing { Value, NoValue, NotARow };
    Filing filing = Filing::NoValue;
    QVariant value;
};
CarvedCellValue carvedCellValue(const CarvedRowTextCell& cell);

} // namespace velmor::recovery
