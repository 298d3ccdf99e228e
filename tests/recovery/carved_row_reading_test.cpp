// Carved rows read back from their text: the direct reader of the plain form must give
// exactly what JsonCpp gives, and leave every other text to JsonCpp.
#include "recovery/carved_row_json.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace velmor::recovery;

namespace {

using Kind = CarvedRowTextCell::Kind;

// A row as text, for comparing two readings and for failure messages.
std::string describe(bool read, const CarvedRowText& row)
{
    if (!read)
        return "not a row";
    std::ostringstream out;
    out << (row.freeSpace ? "FREESPACE #" : "UNALLOCATE #") << row.rowid;
    if (row.cutAt)
        out << " cut at " << row.cutAt;
    if (row.encoding != TextEncoding::Utf8)
        out << " encoding " << int(row.encoding);
    for (const CarvedRowTextCell& c : row.cells) {
        out << " | ";
        switch (c.kind) {
        case Kind::Lost: out << "lost"; continue;
        case Kind::Other: out << "other"; break;
        case Kind::Integer: out << "int " << c.integer; break;
        case Kind::HugeInteger: out << "huge"; break;
        case Kind::Real: out << "real " << c.real; break;
        case Kind::Text: out << "text '" << c.text << "'"; break;
        }
        out << " as '" << c.type << "'";
    }
    return out.str();
}

std::string readWithJsonCpp(std::string_view text)
{
    CarvedRowText row;
    const bool read = readCarvedRowJsonWithJsonCpp(text, row);
    return describe(read, row);
}

// readCarvedRowJson on text, checked against JsonCpp alone; answers whether the direct
// reader took the text.
bool readsAsJsonCppDoes(std::string_view text)
{
    CarvedRowText plain;
    const bool direct = readPlainCarvedRowJson(text, plain);
    CarvedRowText row;
    const bool read = readCarvedRowJson(text, row);
    EXPECT_EQ(describe(read, row), readWithJsonCpp(text)) << text;
    if (direct) {
        EXPECT_EQ(describe(true, plain), describe(read, row)) << text;
    }
    return direct;
}

CarvedCell cell(int64_t serialType, const std::vector<uint8_t>& bytes)
{
    return CarvedCell{serialType, bytes.data(), bytes.size()};
}

// A row with every kind of cell the carver writes, as carvedRowJson writes it.
std::string everyKindOfCell(CarvedRowOrigin origin, int64_t rowid)
{
    static const std::vector<uint8_t> minus1{0xFF}, big{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        small{0x80, 0, 0, 0, 0, 0, 0, 0}, text{'h', 'e', 'l', 'l', 'o', ' ', 0xE2, 0x82, 0xAC},
        half{0x3F, 0xE0, 0, 0, 0, 0, 0, 0}, infinity{0x7F, 0xF0, 0, 0, 0, 0, 0, 0}, none{};
    CarvedRow row;
    row.origin = origin;
    row.hasRowId = origin == CarvedRowOrigin::Unallocated;
    row.rowid = rowid;
    row.cells = {cell(0, none),   cell(1, minus1), cell(6, big),   cell(6, small), cell(13 + 2 * 9, text),
                 cell(13, none),  cell(12, none),  cell(8, none),  cell(9, none),  {-1, nullptr, 0},
                 cell(7, infinity), cell(7, half)};
    uint64_t counter = 3;
    return carvedRowJson(row, counter);
}

TEST(CarvedRowReading, TheCarversTextIsReadDirectly)
{
    const std::string unallocated = everyKindOfCell(CarvedRowOrigin::Unallocated, 77);
    // Up to the finite FLOAT cell, which needs JsonCpp (infinity is written null).
    const std::string cut = unallocated.substr(0, unallocated.rfind(",\n   {\n      \"FLOAT\" : 0.5")) + "\n]\n";
    ASSERT_NE(cut.size(), unallocated.size() + 3);
    EXPECT_TRUE(readsAsJsonCppDoes(cut));
    CarvedRowText row;
    ASSERT_TRUE(readPlainCarvedRowJson(cut, row));
    EXPECT_EQ(describe(true, row), "UNALLOCATE #77 | text '' as 'NULL' | int -1 as 'INT8' | int 9223372036854775807 as "
                                   "'INT64' | int -9223372036854775808 as 'INT64' | text 'aGVsbG8g4oKs' as 'STRING' | "
                                   "text '' as 'STRING' | text '' as 'BLOB' | int 0 as 'ZERO' | int 1 as 'ONE' | lost | other as 'FLOAT'");

    // The whole row: JsonCpp's reading, because of the finite float.
    EXPECT_FALSE(readsAsJsonCppDoes(unallocated));
    ASSERT_TRUE(readCarvedRowJson(unallocated, row));
    EXPECT_EQ(row.cells.size(), 12u);
    EXPECT_EQ(describe(true, row).substr(describe(true, row).rfind(" | lost")),
              " | lost | other as 'FLOAT' | real 0.5 as 'FLOAT'");

    const std::string freeSpace = everyKindOfCell(CarvedRowOrigin::FreeSpace, 0);
    ASSERT_TRUE(readCarvedRowJson(freeSpace, row));
    EXPECT_TRUE(row.freeSpace);
    EXPECT_EQ(row.rowid, 3u) << "a free-space row carries the run's counter";
}

// Texts of other forms: JsonCpp's whitespace, compact or written by JsonCpp's own
// writers, are read directly; escapes, reals, numbers out of range, several members,
// comments, extra text and other shapes are left to JsonCpp, which reads them its way.
TEST(CarvedRowReading, OtherFormsReadAsJsonCppReadsThem)
{
    const struct {
        const char* text;
        bool direct;
    } cases[] = {
        {R"([[{"ROWID":5,"TYPE":"UNALLOCATE"}],{"INT8":-0},{"INT16":007},{"STRING":"aGk="},{}])", true},
        {"\t[ [ {\r\n\"ROWID\"\t:\n18446744073709551615 , \"TYPE\" : \"FREESPACE\" } ] , { \"NULL\" : null } ]\n\n",
         true},
        // The header's members before "ROWID" that a cut row or a UTF-16 database adds.
        {R"([[{"CUT":2,"ENCODING":"UTF-16be","ROWID":5,"TYPE":"FREESPACE"}],{"NULL":""},{"STRING":"AGg="},{"INT8":null}])",
         true},
        {R"([[{"ENCODING":"UTF-16le","ROWID":5,"TYPE":"FREESPACE"}],{"STRING":"aAA="}])", true},
        {R"([[{"CUT":1,"ROWID":5,"TYPE":"UNALLOCATE"}],{"STRING":"aA=="}])", true},
        {R"([[{"ENCODING":"latin1","ROWID":5,"TYPE":"FREESPACE"}],{"INT8":1}])", false},  // a name no writer gives
        {R"([[{"CUT":-1,"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":1}])", false},
        {R"([[{"ROWID":5,"CUT":2,"TYPE":"FREESPACE"}],{"INT8":1}])", false},
        {R"([[{"ENCODING":"UTF-16le","CUT":2,"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":1}])", false},
        {R"([[{"ROWID":5,"TYPE":7}],{"INT8":1}])", false},             // TYPE not a string
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"STRING":"a\u0041"}])", false},  // an escape
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"STRING":"\""}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"FLOAT":1.5}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"FLOAT":2.0},{"FLOAT":1e3},{"FLOAT":-4E-2}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT64":9223372036854775808}])", false},   // huge
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT64":18446744073709551615}])", false},  // huge
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT64":-9223372036854775809}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT64":99999999999999999999999}])", false},
        {R"([[{"ROWID":18446744073709551616,"TYPE":"FREESPACE"}],{"INT8":1}])", false},  // not a row
        {R"([[{"ROWID":-5,"TYPE":"FREESPACE"}],{"INT8":1}])", false},                    // not a row
        {R"([[{"ROWID":5.0,"TYPE":"FREESPACE"}],{"INT8":1}])", false},
        {R"([[{"ROWID":"5","TYPE":"FREESPACE"}],{"INT8":1}])", false},  // not a row
        {R"([[{"TYPE":"FREESPACE","ROWID":5}],{"INT8":1}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE","X":1}],{"INT8":1}])", false},
        {R"([[{"ROWID":5,"ROWID":6,"TYPE":"FREESPACE"}],{"INT8":1}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"},2],{"INT8":1}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"STRING":"eA==","INT8":1}])", false},  // first member by name
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":1,"INT8":2}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"ONE":true},{"X":[1]},{"Y":{}},{"Z":false}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],7,"x",[],null])", false},  // cells that are not objects
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":1}] /* done */)", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":1}] trailing)", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":1}]])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":1},])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":1 ,}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":-}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":nul}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"INT8":nullx}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"ST)" "\x01" R"(RING":"x"}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}],{"STRING":"caf)" "\xE9" R"("}])", false},
        {R"([[{"ROWID":5,"TYPE":"FREESPACE"}]])", false},  // no cell: not a row
        {R"([[],{"INT8":1}])", false},
        {R"({"ROWID":5})", false},
        {"", false},
        {"[", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readsAsJsonCppDoes(c.text), c.direct) << c.text;

    // Nested deeper than JsonCpp's stack limit, where JsonCpp throws: not a row either.
    CarvedRowText row;
    for (const char* open : {"[", "{\"a\":"}) {
        std::string deep;
        for (int i = 0; i < 2000; ++i)
            deep += open;
        EXPECT_FALSE(readCarvedRowJson(deep, row)) << open;
        EXPECT_FALSE(readCarvedRowJson("[[{\"ROWID\":1,\"TYPE\":\"FREESPACE\"}]," + deep, row)) << open;
    }

    // JsonCpp's own writers, as other programs post rows.
    Json::Value written(Json::arrayValue), head(Json::objectValue), cell(Json::objectValue);
    head["ROWID"] = 12;
    head["TYPE"] = "UNALLOCATE";
    written.append(Json::Value(Json::arrayValue)).append(head);
    cell["STRING"] = "aGk=";
    written.append(cell);
    written.append(Json::Value(Json::objectValue));
    EXPECT_TRUE(readsAsJsonCppDoes(Json::writeString(Json::StreamWriterBuilder(), written)));
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    EXPECT_TRUE(readsAsJsonCppDoes(Json::writeString(compact, written)));
}

// Every cut of the carver's text, and every byte of it replaced by one that breaks the
// plain form: never a read outside the text, and always JsonCpp's answer.
TEST(CarvedRowReading, CutAndDamagedTextsReadAsJsonCppReadsThem)
{
    const std::string whole = everyKindOfCell(CarvedRowOrigin::Unallocated, 77);
    const std::string text = whole.substr(0, whole.rfind(",\n   {\n      \"FLOAT\" : 0.5")) + "\n]\n";
    int direct = 0;
    for (size_t n = 0; n <= text.size(); ++n) {
        // A copy of just the cut, so that a read past its end is caught by the sanitizer.
        const std::vector<char> cut(text.begin(), text.begin() + std::ptrdiff_t(n));
        direct += readsAsJsonCppDoes(std::string_view(cut.data(), cut.size()));
    }
    EXPECT_GT(direct, 0) << "cuts that end in the whitespace after the row are read directly";
    for (size_t i = 0; i < text.size(); ++i) {
        for (const char replacement : {'"', '\\', ']', '}', ',', '-', '9', '.', 'x', '\0', char(0xC3)}) {
            std::string damaged = text;
            damaged[i] = replacement;
            readsAsJsonCppDoes(damaged);
        }
    }
}

} // namespace
