// Arbitrary text read as a carved row: no crash, no read outside the text, and whenever
// the direct reader of the plain form takes a text, JsonCpp reads the very same row from it.
#include "recovery/carved_row_json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using velmor::recovery::CarvedRowText;

bool sameRow(const CarvedRowText& a, const CarvedRowText& b)
{
    if (a.rowid != b.rowid || a.freeSpace != b.freeSpace || a.cells.size() != b.cells.size())
        return false;
    for (size_t i = 0; i < a.cells.size(); ++i) {
        const auto &x = a.cells[i], &y = b.cells[i];
        if (x.kind != y.kind || x.type != y.type || x.integer != y.integer || x.text != y.text
            || !(x.real == y.real))
            return false;
    }
    return true;
}

// The text in a buffer of its own size, so that a read past its end is caught.
void check(const char* begin, const char* end)
{
    const std::vector<char> copy(begin, end);
    const std::string_view text(copy.data(), copy.size());
    CarvedRowText plain, full, either;
    const bool direct = velmor::recovery::readPlainCarvedRowJson(text, plain);
    const bool read = velmor::recovery::readCarvedRowJsonWithJsonCpp(text, full);
    if (direct && (!read || !sameRow(plain, full)))
        __builtin_trap();
    if (velmor::recovery::readCarvedRowJson(text, either) != read || (read && !sameRow(either, full)))
        __builtin_trap();
}

// A row as the carver writes it, for the input to be put into.
constexpr std::string_view kRow = "[\n   [\n      {\n         \"ROWID\" : 42,\n         \"TYPE\" : \"UNALLOCATE\"\n"
                                  "      }\n   ],\n   {\n      \"NULL\" : \"\"\n   },\n   {\n      \"INT8\" : -7\n   },\n"
                                  "   {\n      \"STRING\" : \"aGk=\"\n   },\n   {},\n   {\n      \"FLOAT\" : null\n   }\n]\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    check(text, text + size);
    // The rest of the input put in at the place the first byte chooses, or written over
    // the row from there: texts mostly of the plain form.
    if (size >= 1) {
        const size_t at = data[0] % (kRow.size() + 1);
        std::vector<char> row(kRow.begin(), kRow.end());
        std::vector<char> inserted = row;
        inserted.insert(inserted.begin() + std::ptrdiff_t(at), text + 1, text + size);
        check(inserted.data(), inserted.data() + inserted.size());
        for (size_t i = 1; i < size && at + i - 1 < row.size(); ++i)
            row[at + i - 1] = text[i];
        check(row.data(), row.data() + row.size());
    }
    return 0;
}
