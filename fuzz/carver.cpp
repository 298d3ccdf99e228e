// Carving arbitrary bytes as a database file: no crash, no read outside the bytes, and
// every carved row makes JSON text that a JSON reader takes back as the row: an array
// of the header and one element per cell, and that the store's reader takes back too.
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small page sizes let short inputs hold several pages: the input's first two bytes
    // choose the page size field, the rest is the file after the field.
    std::vector<uint8_t> file(data, data + size);
    if (file.size() >= 100 && size >= 2) {
        static const uint16_t sizes[] = {512, 1024, 2048, 4096, 1};
        const uint16_t pageSize = sizes[data[0] % 5];
        file[16] = uint8_t(pageSize >> 8);
        file[17] = uint8_t(pageSize);
    }
    uint64_t counter = 0;
    static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    velmor::recovery::carveSqliteBytes(file.data(), file.size(), [&](const velmor::recovery::CarvedRow& row) {
        const std::string json = velmor::recovery::carvedRowJson(row, counter);
        Json::Value v;
        std::string error;
        if (!reader->parse(json.data(), json.data() + json.size(), &v, &error) || !v.isArray()
            || v.size() != row.cells.size() + 1 || !v[0][0].isMember("ROWID"))
            __builtin_trap();
        // The store reads the text back directly, unless a finite FLOAT cell sends it to
        // JsonCpp, and finds one cell per column.
        bool finiteFloat = false;
        for (const velmor::recovery::CarvedCell& cell : row.cells)
            finiteFloat |= cell.serialType == 7 && v[int(&cell - row.cells.data()) + 1]["FLOAT"].isDouble();
        velmor::recovery::CarvedRowText text;
        if ((!finiteFloat && !velmor::recovery::readPlainCarvedRowJson(json, text))
            || !velmor::recovery::readCarvedRowJson(json, text) || text.cells.size() != row.cells.size())
            __builtin_trap();
    });
    return 0;
}
