// The looks at newer cells: where a cell written after a freed record was (a whole cell of the
// page's table, or one freed in its turn under its block header) took the record's values, its
// overflow page number or its header's last bytes, so that the record is cut there.
#include "recovery/sqlite_carver_internal.h"

#include <algorithm>
#include <cstring>

namespace velmor::recovery::detail {

namespace {

// Whether one of the three bytes from at reads as a first serial type of the live rows' (see
// firstColumnFixed): after a block header at at - 4, a freed cell's first serial type stands one
// to three bytes on (after its record header's size, or over what is left of its payload
// length and row id).
bool firstTypeNear(const RecordContext& g, const uint8_t* page, uint32_t at, const PagePattern& pattern)
{
    for (uint32_t k = at; k < at + 3 && k < g.usable; ++k) {
        if (std::find(pattern.firstTypes.begin(), pattern.firstTypes.end(), int64_t(page[k])) != pattern.firstTypes.end())
            return true;
    }
    return false;
}

// A whole cell at q (wholeCell) read as a newer cell written over an older record's values:
// only its bytes before ownTo must read as its own (newerCellOwnTo).
bool wholeCellOwnTo(RecordContext& g, const uint8_t* page, uint32_t q, uint32_t ownTo, const PagePattern& pattern,
                    Candidate& cell)
{
    const uint32_t outerStart = g.newerCellStart, outerOwnTo = g.newerCellOwnTo;
    g.newerCellStart = q;
    g.newerCellOwnTo = ownTo;
    const bool whole = wholeCell(g, page, q, g.usable, pattern, cell);
    g.newerCellStart = outerStart;
    g.newerCellOwnTo = outerOwnTo;
    return whole;
}

// The end of the block whose header stands over a record's cell (a record read under a block
// header), 0 for none. A form read a byte or more before that header (the four bytes at its
// start name a block that ends inside the record header) takes the end the header standing
// after them, before the record header, names.
uint32_t ownBlockEndOf(const RecordContext& g, const uint8_t* page, const Candidate& cand)
{
    if (cand.strength == 4 || cand.headerAt < cand.start + 2 || uint64_t(cand.start) + 4 > g.usable)
        return 0;
    const uint32_t end = cand.start + get16(page + cand.start + 2);
    const uint64_t headerEnd = uint64_t(cand.headerAt) + cand.headerSize;
    for (uint32_t at = cand.start + 1; end < headerEnd && at + 4 <= cand.headerAt; ++at) {
        const uint32_t next = get16(page + at), later = at + get16(page + at + 2);
        if (later >= headerEnd && later <= g.usable && (next == 0 || (next >= later && next + 4u <= g.usable)))
            return later;
    }
    return end <= g.usable ? end : 0;
}

// Whether the four bytes at q read as the header of a block that ends at blockEnd (its next
// block none or past it). SQLite takes a new cell from the end of a free block: where a record
// read under a block header holds, among its values, the header of a block ending where its own
// block ends, a newer cell was written there from the end of the block the record's cell was
// freed into, and freed since; the bytes from q on are not the record's.
bool blockNamesEnd(const RecordContext& g, const uint8_t* page, uint32_t q, uint32_t blockEnd)
{
    if (!blockEnd || uint64_t(q) + 4 + kMinPayload > blockEnd || uint64_t(q) + 4 > g.usable)
        return false;
    const uint32_t next = get16(page + q);
    return q + get16(page + q + 2) == blockEnd && (next == 0 || (next >= blockEnd && next + 4u <= g.usable));
}

// Whether a record header of the page's table starts at p, read up to stop (where a still newer
// cell may have taken the rest): its size (or, lost under a block header, none) and at least
// three serial types after it (four without it), each of its column's classes, the first one of
// the live rows' where those are fixed-size. A block header read in a record's values, naming
// the end of the record's own block, is a newer freed cell's only with such a header after it
// or a newer cell at once: in UTF-16 two characters read as a block header of any size.
bool tableRecordHeaderAt(const RecordContext& g, const uint8_t* page, uint32_t p, uint32_t stop,
                         const PagePattern& pattern)
{
    const bool fixedFirst = !pattern.firstTypes.empty() && !(pattern.classes[0] & (ClassText | ClassBlob));
    for (const bool sizeByte : {true, false}) {
        Cursor c(page, std::min(stop, g.usable));
        if (!c.seek(p))
            return false;
        uint64_t headerEnd = ~uint64_t(0);
        if (sizeByte) {
            const auto header = readVarint(c);
            if (!header || header->value < header->length + pattern.fewestColumns
                || header->value > uint64_t(header->length) + 9 * pattern.columns)
                continue;
            headerEnd = p + header->value;
        }
        uint32_t n = 0;
        bool fits = true;
        while (c.position() < headerEnd && n < pattern.columns) {
            const auto t = readVarint(c);
            if (!t)
                break;  // the header runs on under a still newer cell
            if (t->value == 10 || t->value == 11 || !PagePattern::fitsColumn(storageClass(int64_t(t->value)), pattern.classes[n])
                || (n == 0 && fixedFirst
                    && std::find(pattern.firstTypes.begin(), pattern.firstTypes.end(), int64_t(t->value))
                           == pattern.firstTypes.end())) {
                fits = false;
                break;
            }
            ++n;
        }
        if (fits && n >= (sizeByte ? 3u : 4u))
            return true;
    }
    return false;
}

// Where the own bytes of a freed cell under the block header at q end, when a still newer cell
// took them before its record could be read (0 when they do not read so): from q + 4 on the
// start of a record of the page's table (its header size, or with a one-byte row id its first
// serial type; serial types of the table's columns, the first one a live row's; texts reading
// as text), cut where the content area starts or where the header of a block ending where q's
// block ends stands (SQLite took the still newer cell from the end of that block, and may
// have freed it since). With byCellAtBlockEnd, also where the varints of a cell stand whose
// page part ends where q's block ends: the still newer cell itself, taken from that block's
// end after the block had merged into one before it (its header then stayed as it was, naming
// the end). At least three types must stand before the cut after a header size, four without it;
// with three only, q's block ends where the page does or a cell (or freed cell) starts, as the
// block SQLite took the freed cell from did (with byCellAtBlockEnd a cell's page part may end
// there instead): in UTF-16 an ASCII character and a space read as a block header (74 00 20 00,
// a block of 8,192 bytes within a 64 KiB page) and the next two as a header size, a NULL and a
// text.
uint32_t freedCellCutByNewer(RecordContext& g, const uint8_t* page, uint32_t q, uint32_t contentStart,
                             const PagePattern& pattern, bool byCellAtBlockEnd = false)
{
    if (!pattern.known() || uint64_t(q) + 8 > g.usable)
        return 0;
    const uint32_t blockEnd = q + get16(page + q + 2);
    if (blockEnd > g.usable)
        return 0;
    const auto cutAt = [&](uint32_t p) {
        return (p == contentStart && q < contentStart) || blockNamesEnd(g, page, p, blockEnd)
               || (byCellAtBlockEnd && page[p] != 0 && cellEndAt(g, page, p) == blockEnd);
    };
    const uint32_t stop = std::min(blockEnd, q < contentStart ? std::min<uint32_t>(contentStart, g.usable) : g.usable);
    const bool fixedFirst = firstColumnFixed(pattern);
    for (const bool sizeByte : {true, false}) {
        uint32_t p = q + 4;
        uint64_t headerEnd = 0;
        if (sizeByte) {
            Cursor c(page, stop);
            if (!c.seek(p))
                continue;
            const auto header = readVarint(c);
            if (!header || header->value <= header->length || header->value > uint64_t(header->length) + 9 * pattern.columns)
                continue;
            headerEnd = p + header->value;
            p = uint32_t(c.position());
        }
        // The serial types, up to the cut (a varint cut in two ends them too).
        uint64_t types[64];
        uint32_t n = 0, cut = 0;
        bool reads = true;
        while (headerEnd ? p < headerEnd : n < pattern.columns) {
            if (cutAt(p)) {
                cut = p;
                break;
            }
            uint64_t t = 0;
            uint32_t k = 0;
            bool whole = false;
            while (k < 8 && p + k < stop && !(k && cutAt(p + k))) {
                const uint8_t b = page[p + k++];
                t = (t << 7) | (b & 0x7f);
                if (!(b & 0x80)) {
                    whole = true;
                    break;
                }
            }
            if (!whole) {
                cut = k && cutAt(p + k) ? p + k : 0;
                reads = cut != 0;
                break;
            }
            if (t == 10 || t == 11 || n >= pattern.columns || n >= 64
                || !PagePattern::fitsColumn(storageClass(int64_t(t)), pattern.classes[n])
                || (n == 0 && fixedFirst
                    && std::find(pattern.firstTypes.begin(), pattern.firstTypes.end(), int64_t(t)) == pattern.firstTypes.end())) {
                reads = false;
                break;
            }
            types[n++] = t;
            p += k;
        }
        if (!reads || n < (sizeByte ? 3u : 4u) || (headerEnd && !cut && p != headerEnd))
            continue;
        // The header whole: the values, up to the cut.
        for (uint32_t i = 0; i < n && !cut && reads; ++i) {
            if (cutAt(p)) {
                cut = p;
                break;
            }
            const uint64_t t = types[i];
            const uint64_t len = *serialLength(t);
            const uint32_t inStop = uint32_t(std::min<uint64_t>(len, stop > p ? stop - p : 0));
            if (t >= 13 && (t & 1)) {
                const uint64_t text = textPrefixLength(page + p, inStop, g.encoding);
                if (text < inStop || inStop < len) {
                    const uint32_t at = uint32_t(p + text);
                    cut = cutAt(at) ? at : g.encoding != TextEncoding::Utf8 && cutAt(at + 1) ? at + 1 : 0;
                    reads = cut != 0;
                }
            } else {
                for (uint32_t k = 1; k <= inStop && !cut; ++k)
                    cut = (k < inStop || inStop < len) && cutAt(p + k) ? p + k : 0;
                reads = cut != 0 || inStop == len;
            }
            p += uint32_t(len);
        }
        if (reads && cut && (n >= 4 || byCellAtBlockEnd || blockEnd == g.usable || newerCellAt(g, page, blockEnd, pattern)))
            return cut;
    }
    return 0;
}

// The places among eight that newerCellOverValues must look at; the others it passes over on
// their bytes alone, as its tests would one by one. Of a place q + k the answer sets bit
// 8k + 7 when its bytes may read as a block header whose block reaches the record's end within
// the page (where the page's table starts with a column of fixed-size values, one of the three
// bytes after the header below 10, as such a first serial type is), or when they read as a cell
// that the scan takes further: its payload length or row id a varint of more than one byte or a
// row id of 0 (a first byte of 0 starts no cell), or two one-byte varints of a cell that ends at
// the record's end or, where the scan takes those too, past it. Most of a record's values are
// ASCII text, which starts none of these.
class PlacesToLookAt {
public:
    // endOrPast: whether a cell that runs past the record's end is looked at too (a cut record,
    // or none at its end), else only one that ends there. fixedFirst: as newerCellOverValues'.
    PlacesToLookAt(uint32_t usable, uint32_t end, bool endOrPast, bool fixedFirst)
        : usable_(usable), end_(end), endOrPast_(endOrPast), fixedFirst_(fixedFirst)
    {
    }

    // The places q to q + 7, all before end - 4.
    uint64_t operator()(const uint8_t* page, uint32_t q) const
    {
        if (uint64_t(q) + 14 <= usable_)
            return lanes(page + q, q);
        uint8_t bytes[16];
        return lanes(window(page, q, bytes), q);
    }

    // The places q to end - 5, fewer than eight.
    uint64_t last(const uint8_t* page, uint32_t q) const
    {
        uint8_t bytes[16];
        return lanes(window(page, q, bytes), q) & ((uint64_t(1) << (8 * (end_ - 4 - q))) - 1);
    }

private:
    // The bytes from q that the tests read (those before the record's end, and those before the
    // page's usable end), zeros after them.
    const uint8_t* window(const uint8_t* page, uint32_t q, uint8_t (&bytes)[16]) const
    {
        std::memset(bytes, 0, sizeof bytes);
        const uint64_t until = std::max<uint64_t>(end_, std::min<uint64_t>(usable_, uint64_t(q) + 16));
        std::memcpy(bytes, page + q, size_t(std::min<uint64_t>(until - q, 16)));
        return bytes;
    }

    // Reads at[0] to at[13], the bytes of the places q to q + 7.
    uint64_t lanes(const uint8_t* at, uint32_t q) const
    {
        constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull, low = ~high;
        if constexpr (std::endian::native != std::endian::little)
            return high;  // the lanes below are the bytes in memory order
        const auto word = [at](uint32_t from) {
            uint64_t w;
            std::memcpy(&w, at + from, 8);
            return w;
        };
        const uint64_t b = word(0), b1 = word(1), hi = word(2);  // hi: a block size's high byte
        const auto zeroLanes = [](uint64_t x) { return ~(((x & low) + low) | x) & high; };
        const auto lanesBelow = [](uint64_t x, uint64_t n) { return ~((x | high) - n * ones) & ~x & high; };  // n <= 0x80
        // A block of the size read (at most its high byte's * 256 + 255) fits in the page after
        // the place when that byte is at most (usable - q) / 256.
        uint64_t block = high;
        if (q < usable_ && end_ <= usable_) {
            const uint32_t most = (usable_ - q) >> 8;
            if (most < 0x7f)
                block = lanesBelow(hi, most + 1);
        } else if (end_ > usable_) {
            block = 0;  // no block within the page reaches past it
        }
        if (fixedFirst_ && block)
            block &= lanesBelow(word(4), 10) | lanesBelow(word(5), 10) | lanesBelow(word(6), 10);
        // The cell of two one-byte varints at q + k ends at q + k + 2 + (its byte k).
        uint64_t cell = 0;
        const uint64_t want0 = uint64_t(end_) - 2 - q;  // the byte that ends it at end_, at k = 0
        if (want0 < 0x80 + 7) {
            const uint64_t want = want0 * ones - 0x0706050403020100ull;  // lanes want0 - k, 3 to 134
            if (!endOrPast_) {
                cell = zeroLanes(b ^ want);
            } else {
                uint64_t room = 0;  // lanes 0x80 - (want0 - k), 0 where that is below 0
                for (uint32_t k = 0; k < 8; ++k)
                    if (want0 - k <= 0x80)
                        room |= (0x80 - (want0 - k)) << (8 * k);
                cell = ((b & low) + room) & high;
            }
        }
        return ((b | b1 | zeroLanes(b1) | cell) & high & ~zeroLanes(b)) | block;
    }

    uint32_t usable_, end_;
    bool endOrPast_, fixedFirst_;
};

// The looks newerCellOverValues runs for one record, over what they share: the record's end,
// whether it is cut (its tail taken, or its text running on in overflow pages), whether a cell
// starts where it ends (read once, when first asked), and the block its cell was freed into.
//
// Why they run in this order. SQLite takes a new cell's room from the end of a free block: a
// cell written over a freed record's values ends where the record's bytes ended (or past that
// end), and a still newer cell taken from the same block stands before it (or, once the first
// was freed, over its tail). So the record's own bytes end where the first newer cell among its
// values starts: the places are tried from the record's values on, and the first place a look
// takes ends the search (amongValues). (An older newer cell whose tail a later one took reaches
// no end; the caller looks for one before the place found: cutAtEarlierNewerCell.) At one place the freed-cell look (1) runs before the
// whole-cell look (2): where both read, either answers that place, but only look 1's readings
// by a block's end set byBlockEnd, at which the caller cuts under a check of its own and, when
// that fails, asks again without them. The places tried among the values stop five bytes before
// the record's end (a block header, or a cell's varints, and a byte of record header before
// it); looks 3 and 4 take the last four places after them, for a whole record with no cell at
// its end only (any other record ends where a cell starts): a whole cell over them (3) before
// a freed cell (4), a whole cell's sizes agreeing exactly with where the next cell starts
// being the stronger evidence of the two.
class NewerCellLooks {
public:
    NewerCellLooks(RecordContext& g, const uint8_t* page, const Candidate& cand, const PagePattern& pattern,
                   bool byBlockEndToo)
        : g_(g),
          page_(page),
          pattern_(pattern),
          byBlockEndToo_(byBlockEndToo),
          cut_(cand.tailTakenAt || cand.local < cand.payload),
          end_(cand.end),
          valuesAt_(uint32_t(cand.headerAt + cand.headerSize)),
          // A freed cell in the gap ends by the content area's start (newer cells took its bytes after).
          contentStart_(get16(page + 5) ? get16(page + 5) : 65536),
          fixedFirst_(firstColumnFixed(pattern))
    {
        if (!cut_)
            cellAtEnd_ = newerCellAt(g, page, end_, pattern) ? 1 : 0;
        ownBlockEnd_ = ownBlockEndOf(g, page, cand);
    }

    // Where the first newer cell starts, 0 for none; byBlockEnd: whether a look by a block's end
    // (or by a still newer cell) found it.
    uint32_t find(bool& byBlockEnd)
    {
        uint32_t at = amongValues();
        if (!at && !cut_ && !cellAtEnd_ && pattern_.known()) {
            at = wholeCellOverLastBytes();
            if (!at)
                at = freedCellOverLastBytes();
        }
        byBlockEnd = byBlockEnd_;
        return at;
    }

private:
    // The places from the record's values on up to four bytes before its end, eight at a time
    // where they lie before the record's last bytes (PlacesToLookAt passes over those whose
    // bytes no look takes), those that may start a cell looked at one by one.
    uint32_t amongValues()
    {
        const PlacesToLookAt placesToLookAt(g_.usable, end_, cut_ || cellAtEnd_ != 1, fixedFirst_);
        for (uint32_t q = valuesAt_; q + 4 < end_; q += 8) {
            for (uint64_t lanes = q + 11 < end_ ? placesToLookAt(page_, q) : placesToLookAt.last(page_, q); lanes;
                 lanes &= lanes - 1) {
                const uint32_t at = q + uint32_t(std::countr_zero(lanes) >> 3);
                if (newerCellStartsAt(at))
                    return at;
            }
        }
        return 0;
    }

    bool newerCellStartsAt(uint32_t q)
    {
        if (blockHeaderReachingEndAt(q)) {
            if (freedCellReachesEnd(q))
                return true;
            if (byBlockEndToo_ && (freedCellShownByBlockEnd(q) || freedCellCutByNewer(g_, page_, q, contentStart_, pattern_))) {
                byBlockEnd_ = true;
                return true;
            }
        }
        return wholeCellReachesEnd(q, false);
    }

    // Whether a cell starts where the record's bytes end (newerCellAt), read once.
    bool cellAtEnd()
    {
        if (cellAtEnd_ < 0)
            cellAtEnd_ = newerCellAt(g_, page_, end_, pattern_) ? 1 : 0;
        return cellAtEnd_ != 0;
    }

    // The limit a freed cell under a block header at q reads up to: one in the gap ends by the
    // content area's start.
    uint32_t freedLimitAt(uint32_t q) const
    {
        return q < contentStart_ ? std::min(contentStart_, g_.usable) : g_.usable;
    }

    // The ends of the freed cell under the block header at q, its record header ending anywhere
    // (first) or by the record's end (second), read once per place for the looks that ask: with
    // ownBytesToEnd, only its bytes before the record's end must read as its own (a cell written
    // over the record's values), else all of them. Every form that reads so with all its bytes
    // reads so with those before the end, and ends no further: where the first finds nothing, the
    // second is not read.
    const FreedCellEnds& freedEndsAt(uint32_t q, bool ownBytesToEnd)
    {
        Ends& e = ownBytesToEnd ? ownToEnd_ : ownThroughout_;
        if (q != e.at) {
            e.at = q;
            e.ends = freedCellEndsUnderHeaderAt(g_, page_, q, freedLimitAt(q), pattern_, g_.usable, end_,
                                                ownBytesToEnd ? end_ : 0);
        }
        return e.ends;
    }

    // Whether the four bytes at q read as the header of a free block that reaches the record's
    // end at least, within the page (the next block none or on the page past the block's end:
    // SQLite keeps its list of free blocks in order and merges neighbours, while a text's bytes
    // often read as a header whose next block lies inside the block it names), with, where the page's
    // table starts with a column of fixed-size values, one of the live rows' first serial types
    // one to three bytes after it. The freed-cell looks below start from such a header.
    bool blockHeaderReachingEndAt(uint32_t q)
    {
        const uint32_t size = get16(page_ + q + 2), next = get16(page_ + q);
        return q + size <= g_.usable && q + size >= end_ && (next == 0 || (next >= q + size && next + 4 <= g_.usable))
               && (!fixedFirst_ || firstTypeNear(g_, page_, q + 4, pattern_));
    }

    // Look 1, a freed cell among the values: after the block header at q, a record of the page's
    // table (freedCellUnderHeaderAt) whose cell reaches the record's end (a cut record's end, or
    // in UTF-16 the byte before it: the freed cell's text, cut by the same newer cell, ends on a
    // whole unit), or runs on past it where no cell starts at that end (a record followed at
    // once by a cell ended where its cell did). Faked by the record's own values where they read
    // as a block header and a record header of the table whose sizes happen to land on the end:
    // integers whose high bytes are zero, and in UTF-16 a text (any two bytes read as a unit).
    bool freedCellReachesEnd(uint32_t q)
    {
        const uint32_t reach = cut_ && g_.encoding != TextEncoding::Utf8 ? end_ - 1 : end_;
        const FreedCellEnds& own = freedEndsAt(q, true);
        return own.second >= reach || (own.first >= end_ && freedEndsAt(q, false).first >= end_ && !cellAtEnd());
    }

    // Look 1 by the block's end, where later cells took the newer freed cell's own bytes so that
    // its record no longer reads to the record's end: its block header names the end of the block
    // the record's cell was freed into (SQLite took the newer cell from that block's end:
    // blockNamesEnd), or newer cells after it, each cut where the next starts, reach the record's
    // end under headers naming its block's end (freedCellsReachEnd); its caller also takes a still
    // newer cell that cut its record short (freedCellCutByNewer). Faked by four value bytes equal
    // to a header of exactly that size (two zero bytes, then the distance to the block's end),
    // rarer than any reading above; the cut at such a header gets its caller's own check.
    bool freedCellShownByBlockEnd(uint32_t q)
    {
        const uint32_t freedLimit = freedLimitAt(q);
        return (blockNamesEnd(g_, page_, q, ownBlockEnd_)
                && (tableRecordHeaderAt(g_, page_, q + 4, ownBlockEnd_, pattern_)
                    || freedCellCutByNewer(g_, page_, q, contentStart_, pattern_) || newerCellJustAfter(q)))
               || freedCellsReachEnd(q, freedEndsAt(q, true).second ? freedEndsAt(q, false).second : 0,
                                     q + get16(page_ + q + 2), freedLimit);
    }

    // Whether a newer cell starts right after the block header at q (up to a fragment's bytes
    // later): a still newer cell took the freed cell's record header.
    bool newerCellJustAfter(uint32_t q)
    {
        for (uint32_t k = q + 4; k <= q + 4 + kMaxFragment; ++k) {
            if (newerCellAt(g_, page_, k, pattern_))
                return true;
        }
        return false;
    }

    // Newer cells written one after the other from the end of one free block [q, blockEnd), each
    // freed since: from the freed cell under the header at q (ending at cellEnd), the next one
    // stands under a header naming the same block end, and so on until one reaches the record's
    // end or that block's end. The cells before the last were cut where the next one starts.
    bool freedCellsReachEnd(uint32_t q, uint32_t cellEnd, uint32_t blockEnd, uint32_t freedLimit)
    {
        for (int links = 0; links < 64 && cellEnd > q; ++links) {
            uint32_t at = 0;
            for (uint32_t k = cellEnd; k <= cellEnd + kMaxFragment && !at; ++k) {
                if (blockNamesEnd(g_, page_, k, blockEnd))
                    at = k;
            }
            if (!at)
                return false;
            cellEnd = freedCellUnderHeaderAt(g_, page_, at, freedLimit, pattern_, end_);
            if (cellEnd >= end_ || endsBlock(cellEnd, blockEnd))
                return cellEnd > at;
            q = at;
        }
        return false;
    }

    // Look 2, a whole cell among the values: at q a cell of the page's table, its payload length,
    // row id, record header and values agreeing exactly (only its bytes before the record's end
    // must read as its own), that ends at the record's end (for a cut record: at or past it), or
    // for a whole record runs on past its end up to another cell or the page's end, no cell
    // starting at the record's end (in UTF-16 a cell's varints read as text too). Faked by the
    // record's values reading as a cell whose sizes land there: a text whose bytes read as small
    // varints and a record header, or an older copy of a row. With byBlockEndToo, a whole cell
    // that runs past a whole record's end and whose own tail a still newer cell took (one starts
    // inside it, past the record's end) counts too, and so does one that runs on up to a freed
    // cell under its block header whose record a still newer cell cut short, that cell's page
    // part ending where the block does (freedCellCutByNewer by a cell at the block's end: an
    // UPDATE wrote the row anew there from the end of a merged block). wholeOnly (look 3): only
    // a cell that runs on up to another cell or the page's end.
    bool wholeCellReachesEnd(uint32_t q, bool wholeOnly)
    {
        if (page_[q] == 0)  // a first varint byte of 0 starts no cell
            return false;
        // A cell without overflow pages ends after its two varints and its payload (one-byte
        // varints, the common case, read here without a cursor).
        if (page_[q] < 0x80 && page_[q + 1] < 0x80 && page_[q + 1] != 0) {
            const uint32_t cellEnd = q + 2 + page_[q];
            if (cellEnd < end_ || (!cut_ && cellEnd != end_ && cellAtEnd_))
                return false;
        }
        Cursor c(page_, end_);
        if (!c.seek(q))
            return false;
        const auto payload = readVarint(c);
        const auto rowid = payload ? readVarint(c) : std::nullopt;
        if (rowid && payload->value <= g_.maxLocal) {
            const uint64_t cellEnd = q + payload->length + rowid->length + payload->value;
            if (cellEnd < end_ || (!cut_ && cellEnd != end_ && cellAtEnd_))
                return false;
        }
        if (!wholeCellOwnTo(g_, page_, q, end_, pattern_, newer_) || newer_.end < end_)
            return false;
        if (cut_ || newer_.end == end_)
            return true;
        if (cellAtEnd())
            return false;
        if (newer_.end + 4 > g_.usable || newerCellAt(g_, page_, newer_.end, pattern_))
            return true;
        if (byBlockEndToo_ && !wholeOnly
            && (wholeCellTailTaken() || freedCellCutByNewer(g_, page_, newer_.end, contentStart_, pattern_, true))) {
            byBlockEnd_ = true;
            return true;
        }
        return false;
    }

    // Whether a still newer cell starts inside the whole cell just read (newer_), past the
    // record's end: it took that cell's own tail.
    bool wholeCellTailTaken()
    {
        for (uint32_t k = end_ + 1; k + 4 <= newer_.end; ++k) {
            if (newerCellAt(g_, page_, k, pattern_))
                return true;
        }
        return false;
    }

    // Look 3, a whole newer cell whose first bytes (its payload length and row id) took the
    // record's last one to four, which the places above pass over: SQLite wrote it from the end
    // of a block that reached a few bytes into the record's values. It runs on past the record's
    // end up to where another cell starts, and none starts at that end. Faked by the record's last
    // value bytes and the bytes after its end reading as a cell of the table that ends exactly
    // where another cell starts (a date's low bytes read as a payload length and a row id).
    uint32_t wholeCellOverLastBytes()
    {
        for (uint32_t q = std::max(valuesAt_, end_ >= 4 ? end_ - 4 : 0); q < end_ && uint64_t(q) + 8 <= g_.usable;
             ++q) {
            if (page_[q] != 0 && wholeCellReachesEnd(q, true))
                return q;
        }
        return 0;
    }

    // Look 4, a newer cell written from the record's last bytes on and freed since: its block
    // header stands over one to four of them and its record header, whole, from the record's
    // end on, where no cell of its own starts; or (byBlockEndToo) a still newer cell cut that
    // cell's record short (freedCellCutByNewer). Faked by a record's last value bytes reading as
    // a block header (a small integer's zero bytes, then a size within the page) over the next
    // freed cell's record header: the forms taken must read as a record of the table from there.
    uint32_t freedCellOverLastBytes()
    {
        Lender<Candidate>::Loan forms(g_.newerForms);
        for (uint32_t q = std::max(valuesAt_, end_ >= 4 ? end_ - 4 : 0); q < end_ && uint64_t(q) + 8 <= g_.usable;
             ++q) {
            const uint32_t size = get16(page_ + q + 2), next = get16(page_ + q);
            if (size < 8 || q + size > g_.usable || (next != 0 && (next < q + size || next + 4 > g_.usable))
                || (fixedFirst_ && !firstTypeNear(g_, page_, q + 4, pattern_)))
                continue;
            forms->clear();
            const bool outer = g_.atNewerCell;
            g_.atNewerCell = true;  // as newerCellAt reads it: no look for cells inside it
            damagedCells(g_, page_, q, std::min<uint32_t>(freedLimitAt(q), q + size), pattern_, *forms, false);
            g_.atNewerCell = outer;
            if (std::any_of(forms->begin(), forms->end(), [&](const Candidate& f) {
                    return f.strength >= 3 && f.end > end_
                           && (!fixedFirst_ || f.types.empty()
                               || std::find(pattern_.firstTypes.begin(), pattern_.firstTypes.end(), f.types[0])
                                      != pattern_.firstTypes.end());
                }))
                return q;
            if (byBlockEndToo_ && q + size >= end_ && freedCellCutByNewer(g_, page_, q, contentStart_, pattern_)) {
                byBlockEnd_ = true;
                return q;
            }
        }
        return 0;
    }

    RecordContext& g_;
    const uint8_t* page_;
    const PagePattern& pattern_;
    const bool byBlockEndToo_;
    const bool cut_;
    const uint32_t end_, valuesAt_, contentStart_;
    const bool fixedFirst_;
    int cellAtEnd_ = -1;  // -1: not read yet
    uint32_t ownBlockEnd_ = 0;
    bool byBlockEnd_ = false;
    Candidate newer_;  // the whole cell look 2 read last
    struct Ends {
        uint32_t at = UINT32_MAX;  // the place they were read at
        FreedCellEnds ends;
    };
    Ends ownToEnd_, ownThroughout_;  // freedEndsAt's
};

} // namespace

// Where a newer cell starts among the values of a record (or on its overflow page number),
// 0 when none does: a freed cell standing under its block header there (freedCellUnderHeaderAt),
// or a whole cell of the page's table (its sizes agreeing exactly) that runs on to where the
// record's bytes end or past them. SQLite takes a new cell from the end of a free block, so one
// written over an older record's tail ends where that record ended. Past a whole record's end,
// the cell must run on up to where another cell starts (or the page ends), while no cell starts
// where the record ends: a record followed at once by a cell ends where its cell did, whatever
// its last bytes and the next cell's read as (in UTF-16 a cell's varints read as text too).
// With byBlockEndToo, a block header whose freed cell does not read so (later cells took its
// bytes) starts one too where its block's end shows it (blockNamesEnd, freedCellsReachEnd) or
// where a still newer cell cut its record short (freedCellCutByNewer), and so does a whole cell
// running past a whole record's end whose own tail a cell starting inside it took; byBlockEnd
// then tells that the place was found so. The looks and their order: NewerCellLooks.
uint32_t newerCellOverValues(RecordContext& g, const uint8_t* page, const Candidate& cand, const PagePattern& pattern,
                             bool byBlockEndToo, bool& byBlockEnd)
{
    return NewerCellLooks(g, page, cand, pattern, byBlockEndToo).find(byBlockEnd);
}

namespace {

// A record whose tail newer cells took keeps its own bytes up to a text of it that holds bytes
// no text holds (a newer cell's block header or varints): the cut moves there. Answers false
// when too little is left.
bool cutAtOwnText(const RecordContext& g, const uint8_t* page, Candidate& cand)
{
    if (!cand.tailTakenAt)
        return true;
    uint64_t off = cand.headerSize;
    const uint64_t standing = standingPayload(cand);
    for (const int64_t t : cand.types) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (off + len > standing)
            break;
        if (t >= 13 && (t & 1)) {
            const uint64_t text = textPrefixLength(page + cand.headerAt + off, len, g.encoding);
            if (text < len) {
                cand.tailTakenAt = cand.end = uint32_t(cand.headerAt + off + text);
                return uint64_t(cand.headerAt) + cand.headerSize + kMinStandingValues <= cand.tailTakenAt;
            }
        }
        off += len;
    }
    return true;
}

// Whether a record header of the page's table starts at h and runs on under the newer cell at
// cut: its size (more bytes than stand before cut) and every serial type standing before cut,
// one at least, fit the table's columns. A freed cell whose block header and first header
// bytes stand just before a newer cell that took the rest of it.
bool recordHeaderRunsUnder(const uint8_t* page, uint32_t h, uint32_t cut, const PagePattern& pattern,
                           uint32_t leastTypes = 1)
{
    Cursor c(page, cut);
    if (!c.seek(h))
        return false;
    const auto header = readVarint(c);
    if (!header || header->value < header->length + pattern.fewestColumns
        || header->value > uint64_t(header->length) + 9 * pattern.columns || h + header->value <= cut)
        return false;
    const bool fixedFirst = firstColumnFixed(pattern);
    uint32_t k = 0;
    while (c.position() < cut && k < pattern.columns) {
        const auto t = readVarint(c);
        if (!t)
            break;
        if (t->value == 10 || t->value == 11 || t->length == 9
            || !PagePattern::fitsColumn(storageClass(int64_t(t->value)), pattern.classes[k])
            || (k == 0 && fixedFirst
                && std::find(pattern.firstTypes.begin(), pattern.firstTypes.end(), int64_t(t->value))
                       == pattern.firstTypes.end()))
            return false;
        ++k;
    }
    return k >= leastTypes;
}

// Whether an older one of the newer cells starts at q, among a record's values before reach
// (where the newer cell the record is cut at starts): written over the record's bytes, it had
// its own tail taken by the cell at reach in turn, so its bytes from q on read as its own up to
// reach (in UTF-16 to the byte before it: a cut text ends on a whole unit) but need not reach
// the record's end. Four readings of the bytes at q, the first that holds answers:
//  - a block header whose block reaches on to reach at least, and after it a freed cell of the
//    page's table (freedCellUnderHeaderAt) whose own bytes run on to reach;
//  - the same block header, and a record header of the table running on under the cell at
//    reach (recordHeaderRunsUnder: the cell at reach took the rest of it);
//  - a whole cell's payload length and row id, its record header running on under the cell at
//    reach;
//  - a whole cell of the page's table (wholeCell) whose bytes before reach are its own.
// Faked, as newerCellOverValues' looks are, by the record's own values where they read as a
// block header or varints and a record header of the table; here the cell at reach, already
// found, bounds what must read.
bool olderNewerCellAt(RecordContext& g, const uint8_t* page, uint32_t q, uint32_t reach, const PagePattern& pattern,
                      uint32_t ownBlockEnd, Candidate& newer)
{
    const uint32_t contentStart = get16(page + 5) ? get16(page + 5) : 65536;
    const uint32_t least = g.encoding != TextEncoding::Utf8 ? reach - 1 : reach;
    const uint32_t next = get16(page + q), size = get16(page + q + 2);
    // Where a newer cell's block or cell ends, SQLite wrote it from the end of a free block: that
    // end is where a cell ended (the cell at reach, taken from the same block's end, or the
    // record's own block's end), where another starts, or the page's end.
    const auto endsWhereACellDid = [&](uint64_t cellEnd) {
        return cellEnd == g.usable || cellEnd == cellEndAt(g, page, reach) || cellEnd == blockEndNamedAt(g, page, reach)
               || cellEnd == ownBlockEnd || (cellEnd < g.usable && newerCellAt(g, page, uint32_t(cellEnd), pattern));
    };
    // In UTF-8 a block header's four bytes stand before the cell at reach (read over that cell's
    // own first bytes, they would cut a text a byte short); in UTF-16 they may run past reach (a
    // cut text ends on a whole unit, a byte into the header).
    const bool header = size >= 8 && (g.encoding != TextEncoding::Utf8 || q + 4 <= reach) && q + size <= g.usable
                        && q + size >= reach && (next == 0 || (next >= q + size && next + 4u <= g.usable));
    if (header && (!firstColumnFixed(pattern) || firstTypeNear(g, page, q + 4, pattern))) {
        // A freed cell in the gap ends by the content area's start, unless only its bytes before
        // reach, all before that start, must be its own (the content area took the rest after
        // the cell at reach took its tail).
        const uint32_t freedLimit = q < contentStart && reach > contentStart ? std::min(contentStart, g.usable) : g.usable;
        // (The cell at reach read one to three bytes early, its payload length and row id taken
        // for the block header's last bytes, is no older cell: its form ends where it does.)
        const uint32_t freedEnd = freedCellUnderHeaderAt(g, page, q, freedLimit, pattern, g.usable, reach);
        if (freedEnd >= least && !(q + 4 > reach && freedEnd == cellEndAt(g, page, reach)))
            return true;
    }
    // (A cut UTF-16 text ends on a whole unit: the cell at reach may start a byte after it, the
    // byte between one of the record header's.)
    const uint32_t headerCut = g.encoding != TextEncoding::Utf8 ? std::min(reach + 1, g.usable) : reach;
    if (header
        && (recordHeaderRunsUnder(page, q + 4, headerCut, pattern, 4)
            || (recordHeaderRunsUnder(page, q + 4, headerCut, pattern) && endsWhereACellDid(q + size))))
        return true;
    // (A varint's first byte is never 0x80: read from there, a cell's own varints and record
    // would read as a cell starting a byte before it.)
    if (page[q] == 0 || page[q] == 0x80)
        return false;
    Cursor c(page, reach);
    c.seek(q);
    const auto payload = readVarint(c);
    const auto rowid = payload ? readVarint(c) : std::nullopt;
    // Its payload holds its record header (a text's last units often read as a payload length, a
    // row id and a header size larger than that payload). A cell of which only its lengths and
    // one to three serial types stand (a text's units repeated read as those every few bytes:
    // "東京 " in UTF-16le, 71 67 ac 4e 20 00, as a payload length, a row id, a header size, a NULL
    // and two texts) counts where it ends where a cell ended (the cell at reach, taken from the
    // same block's end, or the block's own end), where another starts, or at the page's end:
    // SQLite wrote it from the end of a free block.
    Cursor h = c;
    const auto headerSize = rowid ? readVarint(h) : std::nullopt;
    if (rowid && rowid->value != 0 && payload->value >= kMinPayload
        && (!headerSize || headerSize->value <= payload->value)
        && c.position() + std::min<uint64_t>(payload->value, g.maxLocal) >= reach
        && (recordHeaderRunsUnder(page, uint32_t(c.position()), reach, pattern, 4)
            || (recordHeaderRunsUnder(page, uint32_t(c.position()), reach, pattern)
                && endsWhereACellDid(uint64_t(c.position()) + localPayload(g, payload->value)
                                     + (localPayload(g, payload->value) < payload->value ? 4 : 0)))))
        return true;
    return page[q + 1] != 0 && wholeCellOwnTo(g, page, q, reach, pattern, newer) && newer.end >= least;
}

// A record cut where a newer cell starts (reach) may hold, among its values before there, an
// older one of the newer cells (olderNewerCellAt), which reaches that cell but not the
// record's end. The record's own bytes end where the first of them starts: the cut moves
// there, with the cut's checks of any cut record (false when they fail or too little is left),
// and is looked before again, the cell found being the one at reach now.
bool cutAtEarlierNewerCell(RecordContext& g, const uint8_t* page, Candidate& cand, const PagePattern& pattern,
                           uint32_t reach)
{
    if (!reach || !pattern.known() || g.atNewerCell)
        return true;
    const uint32_t valuesAt = uint32_t(cand.headerAt + cand.headerSize);
    // The look spends none of the page's budget for cut texts (the records' own cuts keep theirs).
    struct KeepBudget {
        RecordContext& g;
        const uint64_t left = g.cutTextWorkLeft;
        ~KeepBudget() { g.cutTextWorkLeft = left; }
    } keepBudget{g};
    Candidate newer;
    const uint32_t ownBlockEnd = ownBlockEndOf(g, page, cand);
    for (bool moved = true; moved;) {
        moved = false;
        for (uint32_t q = valuesAt; q < std::min(cand.end, reach) && uint64_t(q) + 8 <= g.usable; ++q) {
            if (!olderNewerCellAt(g, page, q, reach, pattern, ownBlockEnd, newer))
                continue;
            const std::vector<int64_t> types = cand.types;
            const uint32_t outer = g.newerCellFoundAt;
            g.newerCellFoundAt = q;
            const bool kept = finishCandidate(g, page, cand, types, q, pattern);
            g.newerCellFoundAt = outer;
            if (!kept)
                return false;
            reach = q;
            moved = true;
            break;
        }
    }
    return true;
}

// A record with overflow pages whose text runs from its page part into them, where a newer
// cell's bytes stand inside that text, ending where the record's cell ends (newerBytesInTextAt:
// SQLite took the newer cell from the end of the block the record's cell was freed into): the
// overflow page number there is the newer cell's, and the record is cut where its bytes
// begin. Answers false when too little is left.
bool cutAtNewerBytesInLongText(const RecordContext& g, const uint8_t* page, Candidate& cand, const PagePattern& pattern)
{
    if (cand.tailTakenAt || cand.local >= cand.payload || !pattern.known())
        return true;
    uint64_t off = cand.headerSize;
    for (const int64_t t : cand.types) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (off + len > cand.local) {
            if (t < 13 || !(t & 1) || off >= cand.local)
                return true;
            const uint32_t text = uint32_t(cand.headerAt + off), limit = cand.end;
            const uint32_t limitCellEnd = cellEndAt(g, page, limit);
            for (uint32_t q = text + 1; q < cand.headerAt + cand.local; ++q) {
                if (newerBytesInTextAt(g, page, q, limit, limitCellEnd, uint32_t(cand.headerAt + cand.local), pattern)) {
                    cand.tailTakenAt = cand.end = q;
                    cand.overflowPage = 0;
                    return uint64_t(cand.headerAt) + cand.headerSize + kMinStandingValues <= q;
                }
            }
            return true;
        }
        off += len;
    }
    return true;
}

} // namespace

// Whether a newer freed cell's block header stands over the record header's last bytes, naming
// the end of the block the record's cell was freed into, the newer cell's record after it:
// SQLite took that cell from the block's end, over the record's header, so no value read after
// it is the record's. Serial types read as such a header now and then (NULL, NULL and two more
// whose sum lands on the block's end): the newer cell's record tells.
bool recordHeaderTakenByNewerCell(RecordContext& g, const uint8_t* page, const Candidate& cand, const PagePattern& pattern)
{
    const uint32_t ownBlockEnd = pattern.known() ? ownBlockEndOf(g, page, cand) : 0;
    if (!ownBlockEnd)
        return false;
    const uint32_t contentStart = get16(page + 5) ? get16(page + 5) : 65536;
    for (uint32_t q = std::max(cand.start + 4, cand.headerAt + 1); q < cand.headerAt + cand.headerSize; ++q) {
        if (uint64_t(q) + 4 <= g.usable && page[q] == 0 && page[q + 1] == 0 && blockNamesEnd(g, page, q, ownBlockEnd)
            && (freedCellUnderHeaderAt(g, page, q, ownBlockEnd, pattern, ownBlockEnd)
                || freedCellCutByNewer(g, page, q, contentStart, pattern)))
            return true;
    }
    return false;
}

bool cutAtNewerWholeCell(RecordContext& g, const uint8_t* page, Candidate& cand, const PagePattern& pattern,
                         uint32_t* newerAt, uint32_t* cutBefore)
{
    if (newerAt)
        *newerAt = 0;
    if (cutBefore)
        *cutBefore = 0;
    if (!pattern.known())
        return true;
    bool byBlockEnd = false;
    uint32_t at = newerCellOverValues(g, page, cand, pattern, true, byBlockEnd);
    uint32_t ownEnd = 0;  // where the record's own bytes end at the latest (0: not known)
    if (at && byBlockEnd) {
        Candidate cut = cand;
        g.cutAtBlockHeader = at;
        const bool kept = finishCandidate(g, page, cut, cand.types, at, pattern);
        g.cutAtBlockHeader = 0;
        if (kept) {
            cand = std::move(cut);
            if (newerAt)
                *newerAt = at;
            // An older newer cell among the values before that header (it took the record's
            // bytes first, and the cell at the header its tail in turn) moves the cut back.
            const uint32_t end = cand.end;
            if (!cutAtEarlierNewerCell(g, page, cand, pattern, at))
                return false;
            if (cutBefore && cand.end != end)
                *cutBefore = end;
            return true;
        }
        // The cut's checks fail there (a freed cell before the header, its bytes running past
        // it, reads as nothing when cut at it): the record is cut as if that header told
        // nothing, but none of its bytes from the header on is handed out as its own.
        ownEnd = at;
        at = newerCellOverValues(g, page, cand, pattern, false, byBlockEnd);
    }
    if (newerAt)
        *newerAt = at;
    bool kept;
    if (at) {
        // The cut's check of a newer cell where the record's bytes end takes the one found
        // (read over this record's values, where only its bytes before this record's end
        // must read as its own).
        const std::vector<int64_t> types = cand.types;
        const uint32_t outer = g.newerCellFoundAt;
        g.newerCellFoundAt = at;
        kept = finishCandidate(g, page, cand, types, at, pattern);
        g.newerCellFoundAt = outer;
    } else {
        kept = cutAtNewerBytesInLongText(g, page, cand, pattern) && cutAtOwnText(g, page, cand);
    }
    if (!kept || (ownEnd && cand.end > ownEnd))
        return false;
    const uint32_t end = cand.end;
    if (!cutAtEarlierNewerCell(g, page, cand, pattern, at ? at : cand.tailTakenAt ? cand.end : 0))
        return false;
    if (cutBefore && cand.end != end)
        *cutBefore = end;
    return true;
}

} // namespace velmor::recovery::detail
