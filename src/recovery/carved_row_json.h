#pragma once
// CarvedRowJSON: the text every carved row travels as ("observerDeletedSqliteRecords").
//
//   [ [ {"CUT": n, "ENCODING": "UTF-16le" | "UTF-16be", "ROWID": n, "TYPE": "FREESPACE" | "UNALLOCATE"} ],
//     {"<CarvedCellType>": value}, ...one object per column, in column order ]
//
// The header object's members stand in key order, as a JSON writer sorts them. "CUT" and
// "ENCODING" are written only when they say something: "CUT" names the element (from 1, as
// the cells are counted) of the first value that ran into an overflow chain which no longer
// stands; that value holds only its bytes in the row's page (a STRING its first bytes,
// any other type null), and every later value that takes bytes is null. "ENCODING" names
// the database's text encoding when it is not UTF-8: STRING values are its bytes.
//
// Cell types and values: "NULL" "" ; "INT8".."INT64" the signed big-endian integer;
// "FLOAT" the big-endian IEEE double (null when not finite, so that any JSON reader takes
// the text back); "ZERO" 0; "ONE" 1; "BLOB" "" (the bytes are not carried); "STRING" the
// standard base64 of the bytes as stored. A column whose serial type was lost is an empty
// object. "ROWID" is the row id read from the cell (UNALLOCATE); a FREESPACE row's row id
// was overwritten, and it carries the run's free-space counter instead (0, 1, 2, ...). An
// UNALLOCATE row whose cell prefix (payload length and row id) was overwritten carries
// kLostRowIdBase plus its number in the run: no real row id (at most 2^63 - 1) takes it.
#include "model/message_record.h"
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
    uint64_t cutAt = 0;                   // "CUT": the element of the first cut value; 0 none
    TextEncoding encoding = TextEncoding::Utf8;  // "ENCODING"
    std::vector<CarvedRowTextCell> cells;  // element n of the array is cells[n - 1]
    std::deque<std::string> storage;
};

// Reads text as a carved row: a JSON array of two elements or more whose first element is
// a non-empty array starting with an object whose "ROWID" is an unsigned 64-bit integer
// ("CUT" and "ENCODING" taken when they are an unsigned integer and a known name).
// Anything else (malformed JSON included) is answered false. The text carvedRowJson
// writes, and any text of the same plain form, is read directly; other texts go through
// JsonCpp, read as JsonCpp reads them, so that both ways give the same row.
bool readCarvedRowJson(std::string_view text, CarvedRowText& row);

// The two ways of readCarvedRowJson. The direct one answers false for a text that is not
// of the plain form too: JSON whitespace only; strings of printable ASCII without escapes;
// integers of the signed range (the row id of the unsigned one) without fraction or
// exponent; a head object of "CUT" (an integer) and "ENCODING" (a string) when present, then
// exactly "ROWID" and "TYPE" (a string); cells that are "{}"
// or objects of one member whose value is a string, an integer or null; nothing after
// the row but whitespace.
bool readPlainCarvedRowJson(std::string_view text, CarvedRowText& row);
bool readCarvedRowJsonWithJsonCpp(std::string_view text, CarvedRowText& row);

// What one carved cell gives the readers that file carved rows into records: its value
// (a STRING cell's base64 text decoded in the row's encoding, an empty text when that is no
// text of it; a text, integer or real as it is; an invalid value for any other kind); no
// value where the cell holds none of its type (a lost type, a STRING that is no text); its
// type alone where its value was lost with an overflow chain; or the verdict that the row
// is no carved row at all (an integer no SQLite integer can be); after the first cut value, a
// null or an empty STRING counts as lost (type alone). cut: the value is the
// start of a text whose rest was lost (a character cut in two is left out).
struct CarvedCellValue {
    enum class Filing { Value, NoValue, TypeOnly, NotARow };
    Filing filing = Filing::NoValue;
    QVariant value;
    bool cut = false;
};
// The cell at element n (from 1) of row.
CarvedCellValue carvedCellValue(const CarvedRowText& row, size_t n);

// A text value's bytes in a database's encoding as text; an empty text when they are no
// text of it. cut: the bytes are the start of a longer value, whose last character may be
// cut in two: that one is left out.
QString carvedText(const uint8_t* bytes, uint64_t length, TextEncoding encoding, bool cut = false);

// A text whose rest was lost, as the window and the saves show it: an ellipsis and a note
// after it.
QString markedAsCut(const QString& text);
// A deleted message whose text was carved cut: its text marked so (markedAsCut), and its
// AdditionalInfo "DeletedMessage_TextCut" true.
void markTextCut(TMessageRecord& message);

// A value of a deleted message, other than its text, that the window or the saves show or
// order by, and that a row cut short can lose (it lay after the cut).
enum class LostValue {
    Address,    // who the message was exchanged with
    Subject,    // the whole subject
    SubjectEnd, // the rest of a subject cut short
    Service,    // iMessage or text message
    Direction,  // sent or received
    Date,
    Group,      // the group conversation it belongs to
    Kind,       // what kind of message or notice it is
    Status,     // delivered, read...
    Star,
    Sender,
    Recipient,
};
// The note that follows the text of a message whose values were lost, naming them in the
// order given: " [the service and the date of this message could not be recovered]".
// Empty for none.
QString lostValuesNote(const std::vector<LostValue>& lost);
// A deleted message carved from a row cut short: lost named after its text
// (lostValuesNote), and its AdditionalInfo "DeletedMessage_DateLost" (or
// "DeletedMessage_ServiceLost") true when the date (the service) is among them. Nothing for
// none.
void markValuesLost(TMessageRecord& message, const std::vector<LostValue>& lost);

} // namespace velmor::recovery
