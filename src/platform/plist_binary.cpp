/*
 * Reads binary property lists into QVariant trees with its own bounds checks. parseBinary() checks
 * the magic and hands the bytes to a Reader; run() takes the table sizes from the trailer and
 * checks them, then object() follows references from the top object down, recursing into
 * containers. offsetOf(), length() and refs() locate and measure what object() reads. The
 * recursion shares the two expansion budgets, the stack of open containers and the first error
 * met, so a Reader serves for one list only.
 */
#include "platform/plist_binary.h"

#include "platform/byte_cursor.h"
#include "platform/plist.h"
#include "platform/apple_time.h"

#include <QDateTime>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace velmor::plist {

namespace {

// Layout: "bplist0?" header, objects, offset table, and a 32-byte trailer holding
// offsetIntSize (byte 6), objectRefSize (byte 7), numObjects, topObject and
// offsetTableOffset (three 8-byte big-endian integers).
constexpr int kMaxDepth = 256;
// Shared references can make a small file expand exponentially (an array naming one big
// string a million times, arrays of arrays naming each other). Every expansion counts,
// shared or not, against budgets relative to the list's own size: a list without shared
// containers expands to at most one value per reference (each at least a byte) and to
// little more text than it holds, so these bounds refuse only lists built to explode.
constexpr size_t kMaxValues = 4'000'000;
// For a list of 1000 bytes the limits are 1000 * 2 + 1024 = 3024 values and 1000 * 16 + 4194304 =
// 4210304 bytes; the floors leave room for small lists. kMaxValues takes over at about 2 MB.
constexpr size_t kValuesPerByte = 2;
constexpr size_t kValuesFloor = 1024;
constexpr size_t kBytesPerByte = 16;
constexpr size_t kBytesFloor = 4u << 20;

// Keeps a reference to the bytes, which must outlive it, and never resets its counters.
class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : all_(bytes),
          maxValues_(std::min(kMaxValues, size_t(bytes.size()) * kValuesPerByte + kValuesFloor)),
          maxBytes_(size_t(bytes.size()) * kBytesPerByte + kBytesFloor)
    {
    }

    std::optional<QVariant> run(QString& error)
    {
        ByteCursor c(all_);
        // Header and trailer make 40 bytes at least. The seek then leaves 26 bytes, exactly the
        // two sizes and three integers read below, which is why those results are dereferenced
        // unchecked.
        if (all_.size() < 8 + 32)
            return fail(error, QStringLiteral("binary property list too short"));
        if (!c.seek(size_t(all_.size()) - 32 + 6))
            return fail(error, c.error());
        offsetSize_ = *c.u8();
        refSize_ = *c.u8();
        numObjects_ = *c.u64be();
        const uint64_t top = *c.u64be();
        const uint64_t tableOffset = *c.u64be();
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return fail(error, QStringLiteral("bad integer sizes in trailer"));
        const uint64_t trailerStart = uint64_t(all_.size()) - 32;
        // Dividing avoids the overflow that numObjects_ * offsetSize_ could give. With a table at
        // 100, the trailer at 108 and 2-byte offsets, at most 4 objects are accepted. offsetOf()
        // relies on this to stay inside the table.
        if (numObjects_ == 0 || top >= numObjects_ || tableOffset < 8 || tableOffset >= trailerStart
            || numObjects_ > (trailerStart - tableOffset) / offsetSize_)
            return fail(error, QStringLiteral("bad object count or offset table"));
        tableOffset_ = tableOffset;
        QVariant out;
        if (!object(top, 0, out))
            return fail(error, error_.isEmpty() ? QStringLiteral("damaged binary property list") : error_);
        return out;
    }

private:
    static std::optional<QVariant> fail(QString& error, const QString& why)
    {
        error = why;
        return std::nullopt;
    }

    // Keeps the first reason only: as the recursion unwinds, the containers around a damaged
    // object report failures too, and the innermost one says what is wrong.
    bool bad(const QString& why)
    {
        if (error_.isEmpty())
            error_ = why;
        return false;
    }

    // Offset of object n from the offset table; it must lie inside the object area.
    bool offsetOf(uint64_t n, size_t& out)
    {
        ByteCursor c(all_);
        if (!c.seek(size_t(tableOffset_ + n * offsetSize_)))
            return bad(c.error());
        const auto off = c.uintBE(offsetSize_);
        if (!off || *off < 8 || *off >= tableOffset_)
            return bad(QStringLiteral("object %1 has a bad offset").arg(n));
        out = size_t(*off);
        return true;
    }

    // A length: the marker's low nibble, or 0xF followed by an integer object.
    bool length(ByteCursor& c, uint8_t info, uint64_t& out)
    {
        // Bytes 5F 10 14 mean a string of 20: the nibble F sends the reader to the integer object
        // 10, whose low nibble 0 says 2^0 = 1 byte, and that byte is 0x14.
        if (info != 0xF) {
            out = info;
            return true;
        }
        const auto marker = c.u8();
        if (!marker || (*marker & 0xF0) != 0x10 || (*marker & 0x0F) > 3)
            return bad(QStringLiteral("bad length marker"));
        const auto v = c.uintBE(size_t(1) << (*marker & 0x0F));
        if (!v)
            return bad(c.error());
        out = *v;
        return true;
    }

    bool refs(ByteCursor& c, uint64_t count, std::vector<uint64_t>& out)
    {
        // Checked before the reserve, so that a huge count in a small file allocates nothing, and
        // so that each read in the loop has its bytes. The references' values are checked later,
        // by object().
        if (count > c.remaining() / refSize_)
            return bad(QStringLiteral("reference list runs past the end"));
        out.reserve(size_t(count));
        for (uint64_t i = 0; i < count; ++i)
            out.push_back(*c.uintBE(refSize_));
        return true;
    }

    // Decodes object n into out, or returns false with error_ set. A shared object is decoded anew
    // at each reference to it, and each time counts against the budgets.
    bool object(uint64_t n, int depth, QVariant& out)
    {
        if (n >= numObjects_)
            return bad(QStringLiteral("reference %1 out of range").arg(n));
        if (depth > kMaxDepth)
            return bad(QStringLiteral("nested too deeply"));
        if (++built_ > maxValues_)
            return bad(QStringLiteral("the property list expands to more than %1 values (it is %2 bytes long)")
                           .arg(maxValues_)
                           .arg(all_.size()));
        size_t off = 0;
        if (!offsetOf(n, off))
            return false;
        // This cursor ends at the offset table, so no object can read into the table or the
        // trailer. offsetOf() has put off below that end, hence the unchecked marker byte.
        ByteCursor c(reinterpret_cast<const uint8_t*>(all_.constData()), size_t(tableOffset_));
        c.seek(off);
        const uint8_t marker = *c.u8();
        const uint8_t info = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                out = marker == 0x09;
                return true;
            }
            // Null and the other markers of this group become an invalid QVariant.
            out = QVariant();
            return true;
        case 0x1: {
            if (info > 4)
                return bad(QStringLiteral("bad integer size"));
            // 16-byte integers keep their low 64 bits.
            const size_t size = size_t(1) << info;
            if (size == 16 && !c.skip(8))
                return bad(c.error());
            const auto v = c.uintBE(size == 16 ? 8 : size);
            if (!v)
                return bad(c.error());
            out = QVariant::fromValue<qint64>(qint64(*v));
            return true;
        }
        case 0x2: {
            if (info == 2) {
                const auto v = c.u32be();
                if (!v)
                    return bad(c.error());
                out = double(std::bit_cast<float>(*v));
                return true;
            }
            if (info == 3) {
                const auto v = c.u64be();
                if (!v)
                    return bad(c.error());
                out = std::bit_cast<double>(*v);
                return true;
            }
            return bad(QStringLiteral("bad real size"));
        }
        case 0x3: {
            const auto v = c.u64be();
            if (marker != 0x33 || !v)
                return bad(QStringLiteral("bad date"));
            const double secs = std::bit_cast<double>(*v);
            // The negated form refuses NaN, which fails both comparisons. The bound keeps the
            // milliseconds near 1e14 at most, well within qint64.
            if (!(secs > -1e11 && secs < 1e11)) // NaN and absurd dates
                return bad(QStringLiteral("date out of range"));
            out = QDateTime::fromMSecsSinceEpoch(qint64((secs + double(apple_time::kEpoch2001)) * 1000.0), Qt::UTC);
            return true;
        }
        case 0x4: {
            uint64_t len = 0;
            if (!length(c, info, len))
                return false;
            // An oversized length is lowered to one byte more than is left, which still fails:
            // with 10 bytes left, a length of 2^60 asks for 11.
            const auto b = c.byteArray(size_t(std::min<uint64_t>(len, c.remaining() + 1)));
            if (!b)
                return bad(QStringLiteral("data runs past the end"));
            if (!spend(size_t(b->size())))
                return false;
            out = *b;
            return true;
        }
        case 0x5:
        case 0x7: {
            uint64_t len = 0;
            if (!length(c, info, len))
                return false;
            const auto b = c.byteArray(size_t(std::min<uint64_t>(len, c.remaining() + 1)));
            if (!b)
                return bad(QStringLiteral("string runs past the end"));
            // Counted double because QString holds two bytes a UTF-16 unit.
            if (!spend(size_t(b->size()) * 2))
                return false;
            out = (marker >> 4) == 0x5 ? QString::fromLatin1(*b) : QString::fromUtf8(*b);
            return true;
        }
        case 0x6: {
            uint64_t chars = 0;
            if (!length(c, info, chars))
                return false;
            // The length counts 16-bit units, not bytes: 9 bytes left hold at most 4.
            if (chars > c.remaining() / 2)
                return bad(QStringLiteral("string runs past the end"));
            if (!spend(size_t(chars) * 2))
                return false;
            QString s(qsizetype(chars), Qt::Uninitialized);
            for (uint64_t i = 0; i < chars; ++i)
                s[qsizetype(i)] = QChar(*c.u16be());
            out = s;
            return true;
        }
        case 0x8: {
            const auto v = c.uintBE(size_t(info) + 1);
            if (!v)
                return bad(QStringLiteral("bad UID"));
            out = QVariant::fromValue(PlistUid{*v});
            return true;
        }
        case 0xA:
        case 0xC: {
            uint64_t count = 0;
            std::vector<uint64_t> items;
            if (!length(c, info, count) || !refs(c, count, items))
                return false;
            QVariantList list;
            list.reserve(qsizetype(items.size()));
            // n is on the stack while its entries are built, so a reference back to it or to a
            // container around it is refused at once as a cycle. Siblings may still share an
            // object. Each way out must pop n again.
            stack_.push_back(n);
            for (uint64_t ref : items) {
                QVariant v;
                if (onStack(ref) || !object(ref, depth + 1, v)) {
                    stack_.pop_back();
                    return bad(QStringLiteral("bad array entry in object %1").arg(n));
                }
                list.append(v);
            }
            stack_.pop_back();
            out = list;
            return true;
        }
        case 0xD: {
            uint64_t count = 0;
            std::vector<uint64_t> keys, values;
            // The key references come first as one run, then as many value references; keys[i]
            // belongs to values[i].
            if (!length(c, info, count) || !refs(c, count, keys) || !refs(c, count, values))
                return false;
            QVariantMap map;
            stack_.push_back(n);
            for (size_t i = 0; i < keys.size(); ++i) {
                QVariant k, v;
                if (onStack(values[i]) || !object(keys[i], depth + 1, k) || !object(values[i], depth + 1, v)) {
                    stack_.pop_back();
                    return bad(QStringLiteral("bad dictionary entry in object %1").arg(n));
                }
                // A key that is no string is used as its text, and a repeated key replaces the
                // earlier entry.
                map.insert(k.toString(), v);
            }
            stack_.pop_back();
            out = map;
            return true;
        }
        default:
            return bad(QStringLiteral("unknown object marker 0x%1").arg(marker, 2, 16, QChar('0')));
        }
    }

    // Counts the bytes one expansion of a string or data object adds.
    bool spend(size_t bytes)
    {
        spent_ += bytes;
        if (spent_ <= maxBytes_)
            return true;
        return bad(QStringLiteral("the property list expands to more than %1 bytes (it is %2 bytes long)")
                       .arg(maxBytes_)
                       .arg(all_.size()));
    }

    bool onStack(uint64_t ref) const
    {
        for (uint64_t s : stack_)
            if (s == ref)
                return true;
        return false;
    }

    const QByteArray& all_;
    uint8_t offsetSize_ = 0;
    uint8_t refSize_ = 0;
    uint64_t numObjects_ = 0;
    uint64_t tableOffset_ = 0;
    size_t maxValues_;
    size_t maxBytes_;
    size_t built_ = 0;
    size_t spent_ = 0;
    // Object numbers of the containers being built, outermost first.
    std::vector<uint64_t> stack_;
    QString error_;
};

} // namespace

std::optional<QVariant> parseBinary(const QByteArray& bytes, QString* error)
{
    // The character after the 0 is left open here. parse() in plist.cpp passes on whatever starts
    // with "bplist", so "bplist15" is refused at this point.
    if (!bytes.startsWith("bplist0")) {
        if (error)
            *error = QStringLiteral("not a binary property list");
        return std::nullopt;
    }
    QString why;
    auto out = Reader(bytes).run(why);
    if (!out && error)
        *error = why;
    return out;
}

} // namespace velmor::plist
