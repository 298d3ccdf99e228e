/*
 * Reads typedstream archives, serialised graphs of Foundation objects, into an Archive and turns
 * parts of it into Qt values. A Reader checks the header, which fixes the byte order, then reads
 * groups until the bytes end; each group is a type string followed by one value per type. Objects,
 * classes and C strings are numbered in a common table in the order they are met, and shared
 * strings in a second one, so every entry must be added at the right moment or later
 * back-references resolve wrongly. Conversion then walks the finished Archive through those table
 * numbers, under limits on depth and work. Decoding stops at the first failure, while conversion
 * answers empty values for what it can't turn.
 */
#include "platform/typedstream.h"

#include "platform/byte_cursor.h"
#include "platform/apple_time.h"

#include <QDateTime>
#include <QUrl>

#include <bit>
#include <cstring>

namespace velmor::typedstream {
namespace {

// Head bytes (signed).
constexpr int kTagInteger2 = -127;  // 0x81
constexpr int kTagInteger4 = -126;  // 0x82
constexpr int kTagFloating = -125;  // 0x83
// Announces a literal that follows and is to be numbered, where a reference would point back to
// one already read.
constexpr int kTagNew = -124;       // 0x84
constexpr int kTagNil = -123;       // 0x85
constexpr int kTagEndOfObject = -122; // 0x86
constexpr int kTagInteger8 = -121;  // 0x87
// Head bytes from -128 to -111 are set aside for tags; a head outside that range is itself the
// number, which integer() relies on.
constexpr int kFirstTag = -128;
constexpr int kLastTag = -111;
// References are stored as this number plus the table index, so the first index lies just past the
// tags. Byte 0x94 reads as -108 and gives index 2. One byte reaches index 237 (127); later ones
// need a tagged integer.
constexpr qint64 kFirstReference = kLastTag + 1; // -110, 0x92

constexpr int kStreamerVersion = 4;
constexpr int kSignatureLength = 11;

// Work bounds: nesting of objects, arrays and structs, and the number of values read.
constexpr int kMaxDepth = 64;
// Serves both as the budget of values for a whole archive and as the largest element count an
// array type may state.
constexpr qint64 kMaxValues = 1 << 18;

// Recursive-descent parser for one archive. Its methods answer nullopt or false on failure after
// recording the reason, so callers only pass the failure up. An instance is good for one run,
// because the result is moved out and the counters and tables are not reset.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : cur_(bytes) {}

    // The error text is written only on failure; a partly read archive is dropped, not handed out.
    std::optional<Archive> run(QString* error)
    {
        if (!header() || !body()) {
            if (error)
                *error = why_;
            return std::nullopt;
        }
        return std::move(ar_);
    }

private:
    // Keeps the first reason only, since that one is closest to the cause and has the offset where
    // reading stopped. Answers false so that bool methods can return it directly.
    bool fail(const QString& why)
    {
        if (why_.isEmpty())
            why_ = QStringLiteral("typedstream: %1 (offset %2)").arg(why).arg(cur_.position());
        return false;
    }
    bool failCursor() { return fail(cur_.error().isEmpty() ? QStringLiteral("truncated") : cur_.error()); }

    // The byte is read as signed because the tags and the reference base are negative numbers:
    // 0x84 becomes -124, which is kTagNew.
    std::optional<int> head()
    {
        auto b = cur_.u8();
        if (!b) {
            failCursor();
            return std::nullopt;
        }
        return int(int8_t(*b));
    }
    std::optional<int> peekHead() const
    {
        if (cur_.atEnd())
            return std::nullopt;
        return int(int8_t(cur_.data()[cur_.position()]));
    }

    // Reads n bytes in the order the header chose. In a little-endian stream the bytes e8 03 give
    // 0xe8 | 0x03 << 8 = 1000.
    std::optional<quint64> rawInt(size_t n)
    {
        auto v = bigEndian_ ? cur_.uintBE(n) : [&]() -> std::optional<uint64_t> {
            auto b = cur_.bytes(n);
            if (!b)
                return std::nullopt;
            uint64_t r = 0;
            for (size_t i = 0; i < n; ++i)
                r |= uint64_t((*b)[i]) << (8 * i);
            return r;
        }();
        if (!v)
            failCursor();
        return v;
    }

    // An integer after its head byte; tagged forms are sign- or zero-extended.
    std::optional<qint64> integer(int h, bool isSigned)
    {
        // The head is the value. Byte 0xc8 is -56 when signed, and the mask restores 200 when
        // unsigned.
        if (h < kFirstTag || h > kLastTag)
            return isSigned ? qint64(h) : qint64(h & 0xff);
        size_t n = 0;
        switch (h) {
        case kTagInteger2: n = 2; break;
        case kTagInteger4: n = 4; break;
        case kTagInteger8: n = 8; break;
        default:
            fail(QStringLiteral("head %1 where an integer belongs").arg(h & 0xff, 2, 16, QLatin1Char('0')));
            return std::nullopt;
        }
        auto raw = rawInt(n);
        if (!raw)
            return std::nullopt;
        // Eight bytes fill the result, and the shifts below by 64 bits would be undefined. An
        // unsigned value above the qint64 range comes out negative here, so callers that need a
        // size must check for that.
        if (n == 8)
            return qint64(*raw);
        const int bits = int(n * 8);
        quint64 v = *raw;
        // Copies the sign bit into the upper bits: two bytes holding 0xff38 have bit 15 set and
        // become -200, while the unsigned reading stays 65336.
        if (isSigned && (v >> (bits - 1)) & 1)
            v |= ~quint64(0) << bits;
        return qint64(v);
    }
    std::optional<qint64> integer(bool isSigned)
    {
        auto h = head();
        return h ? integer(*h, isSigned) : std::nullopt;
    }

    // A real may be stored as a plain integer, so a head of 5 gives 5.0. Only the floating tag is
    // followed by raw IEEE bits, eight bytes for a double and four for a float.
    std::optional<double> real(int h, bool isDouble)
    {
        if (h != kTagFloating) {
            auto i = integer(h, true);
            return i ? std::optional<double>(double(*i)) : std::nullopt;
        }
        auto raw = rawInt(isDouble ? 8 : 4);
        if (!raw)
            return std::nullopt;
        if (isDouble)
            return std::bit_cast<double>(quint64(*raw));
        return double(std::bit_cast<float>(quint32(*raw)));
    }

    // Unshared string: nil, or a length and that many bytes. nullopt for a failure;
    // a null QByteArray for nil.
    std::optional<QByteArray> unsharedString(int h)
    {
        if (h == kTagNil)
            return QByteArray();
        auto len = integer(h, false);
        if (!len)
            return std::nullopt;
        // Checked before any bytes are taken, so a false length can't cause a large allocation.
        // The negative case comes from eight-byte lengths beyond the qint64 range.
        if (*len < 0 || quint64(*len) > cur_.remaining()) {
            fail(QStringLiteral("string of %1 bytes, %2 remain").arg(*len).arg(cur_.remaining()));
            return std::nullopt;
        }
        auto b = cur_.byteArray(size_t(*len));
        if (!b) {
            failCursor();
            return std::nullopt;
        }
        // A null array means nil to the callers, so a string of length zero must be made empty but
        // not null.
        if (b->isNull())
            b = QByteArray("", 0);
        return b;
    }

    // Shared string: nil, a new literal (added to the string table) or a reference to one.
    std::optional<QByteArray> sharedString(int h)
    {
        if (h == kTagNil)
            return QByteArray();
        // The tag is followed by a second head, which starts the string's length. The literal gets
        // the next string number even if the same text was read before, because the numbers depend
        // on order and not on content.
        if (h == kTagNew) {
            auto s = head();
            if (!s)
                return std::nullopt;
            auto str = unsharedString(*s);
            if (!str)
                return std::nullopt;
            if (str->isNull()) {
                fail(QStringLiteral("literal shared string is nil"));
                return std::nullopt;
            }
            strings_.push_back(*str);
            return str;
        }
        // Read as signed even though it leads to an index, because the first references are
        // negative.
        auto n = integer(h, true);
        if (!n)
            return std::nullopt;
        const qint64 idx = *n - kFirstReference;
        if (idx < 0 || idx >= qint64(strings_.size())) {
            fail(QStringLiteral("string reference %1 outside the %2 strings read").arg(idx).arg(strings_.size()));
            return std::nullopt;
        }
        return strings_[size_t(idx)];
    }
    std::optional<QByteArray> sharedString()
    {
        auto h = head();
        return h ? sharedString(*h) : std::nullopt;
    }

    // A back-reference into the object table, checked against the kind it must have.
    std::optional<int> reference(int h, Archive::EntryKind kind)
    {
        // Uses the same numbering as sharedString but looks in the table of objects, classes and C
        // strings. Answers the table number, not the position in the list of that kind.
        auto n = integer(h, true);
        if (!n)
            return std::nullopt;
        const qint64 idx = *n - kFirstReference;
        if (idx < 0 || idx >= qint64(ar_.table.size())) {
            fail(QStringLiteral("object reference %1 outside the %2 objects read").arg(idx).arg(ar_.table.size()));
            return std::nullopt;
        }
        // All kinds share one numbering, so a number within range can still name a class where an
        // object is due; using its index would then reach into the wrong list.
        if (ar_.table[size_t(idx)].kind != kind) {
            fail(QStringLiteral("object reference %1 names another kind of entry").arg(idx));
            return std::nullopt;
        }
        return int(idx);
    }

    // The index points into the list that belongs to the kind (objects, classes or cstrings). The
    // answer is the position in the table, which is the number references use.
    int addEntry(Archive::EntryKind kind, int index)
    {
        ar_.table.push_back({kind, index});
        return int(ar_.table.size() - 1);
    }

    // A class: a chain of literal classes, each followed by its superclass, ended by nil
    // or a reference to a class read before. Answers the table index (-1 for nil).
    std::optional<int> classChain(int h)
    {
        // Table numbers of the new classes, from the subclass up. A loop serves here instead of
        // recursion, so a long chain does not deepen the stack.
        std::vector<int> chain;
        while (h == kTagNew) {
            auto name = sharedString();
            if (!name)
                return std::nullopt;
            if (name->isNull()) {
                fail(QStringLiteral("class without a name"));
                return std::nullopt;
            }
            auto version = integer(true);
            if (!version)
                return std::nullopt;
            // The superclass is not known yet, so -1 stands in until the chain has been read. The
            // entry is added before the next head because a class takes its number ahead of its
            // superclass.
            ar_.classes.push_back({*name, *version, -1});
            chain.push_back(addEntry(Archive::EntryKind::Class, int(ar_.classes.size() - 1)));
            auto next = head();
            if (!next)
                return std::nullopt;
            h = *next;
        }
        int last = -1;
        if (h != kTagNil) {
            auto ref = reference(h, Archive::EntryKind::Class);
            if (!ref)
                return std::nullopt;
            last = *ref;
        }
        // Links from the top of the chain down. With new classes numbered 1, 2 and 3 ended by nil,
        // 3 gets -1, 2 gets 3, 1 gets 2, and the answer is 1. The list may also be empty, and then
        // the answer is the reference or nil itself.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            ar_.classes[size_t(ar_.table[size_t(*it)].index)].superRef = last;
            last = *it;
        }
        return last;
    }

    // Reads nil, a reference or a new object. Nil gives a default Value, not nullopt, which is
    // kept for failures.
    std::optional<Value> object(int h, int depth)
    {
        Value v;
        if (h == kTagNil)
            return v;
        if (h != kTagNew) {
            auto ref = reference(h, Archive::EntryKind::Object);
            if (!ref)
                return std::nullopt;
            v.kind = Value::Kind::Object;
            v.ref = *ref;
            return v;
        }
        // The object takes its number before its class is read.
        const int objIndex = int(ar_.objects.size());
        // An empty placeholder holds the place while the contents are read, so a field that refers
        // back to its own object finds a valid entry.
        ar_.objects.emplace_back();
        v.kind = Value::Kind::Object;
        v.ref = addEntry(Archive::EntryKind::Object, objIndex);

        auto ch = head();
        if (!ch)
            return std::nullopt;
        auto cls = classChain(*ch);
        if (!cls)
            return std::nullopt;
        // Nil is a proper end for a chain but not a class, so an object needs at least one class,
        // new or referenced.
        if (*cls < 0) {
            fail(QStringLiteral("object without a class"));
            return std::nullopt;
        }
        // Filled locally and stored by index at the end: nested objects append to ar_.objects, and
        // a reference into that vector would dangle once it grows.
        Object obj;
        obj.classRef = *cls;
        for (;;) {
            auto next = head();
            if (!next)
                return std::nullopt;
            if (*next == kTagEndOfObject)
                break;
            // Object and group each add one level, so nested objects lie at depths 0, 2, 4 and so
            // on. With a limit of 64, an object value at depth 64 is still accepted, but a field
            // inside it is not.
            auto g = group(*next, depth + 1);
            if (!g)
                return std::nullopt;
            obj.groups.push_back(std::move(*g));
        }
        ar_.objects[size_t(objIndex)] = std::move(obj);
        return v;
    }

    // End of the single type starting at pos in an encoding string, or nullopt.
    static std::optional<qsizetype> encodingEnd(const QByteArray& s, qsizetype pos, int depth)
    {
        // Type strings come from the stream and brackets may nest, so this recursion needs its own
        // bound.
        if (pos >= s.size() || depth > kMaxDepth)
            return std::nullopt;
        switch (s[pos]) {
        // An array needs a count, one element type and the closing bracket. For "[12c]" the digits
        // end at 3, the element ends at 4, and the answer is 5.
        case '[': {
            qsizetype p = pos + 1;
            while (p < s.size() && s[p] >= '0' && s[p] <= '9')
                ++p;
            if (p == pos + 1)
                return std::nullopt;
            auto e = encodingEnd(s, p, depth + 1);
            if (!e || *e >= s.size() || s[*e] != ']')
                return std::nullopt;
            return *e + 1;
        }
        // A struct is an optional name up to '=', then any number of field types. For "{pt=ff}"
        // the fields start at 4, the brace is found at 6, and the answer is 7. "{pt}" is accepted
        // as a struct without fields.
        case '{': {
            qsizetype p = pos + 1;
            while (p < s.size() && s[p] != '=' && s[p] != '}')
                ++p;
            if (p >= s.size())
                return std::nullopt;
            if (s[p] == '=')
                ++p;
            while (p < s.size() && s[p] != '}') {
                auto e = encodingEnd(s, p, depth + 1);
                if (!e)
                    return std::nullopt;
                p = *e;
            }
            if (p >= s.size())
                return std::nullopt;
            return p + 1;
        }
        case 'c': case 'C': case 's': case 'S': case 'i': case 'I': case 'l': case 'L':
        case 'q': case 'Q': case 'f': case 'd': case 'B': case '*': case '%': case ':':
        case '+': case '#': case '@': case '!':
            return pos + 1;
        default:
            return std::nullopt;
        }
    }

    // Cuts a type string into whole types: "iI" gives "i" and "I", and "[4c]@" gives "[4c]" and
    // "@". An empty string gives an empty list, which a struct without fields needs; group()
    // refuses empty strings itself.
    static std::optional<std::vector<QByteArray>> splitEncodings(const QByteArray& s)
    {
        std::vector<QByteArray> out;
        qsizetype pos = 0;
        while (pos < s.size()) {
            auto e = encodingEnd(s, pos, 0);
            if (!e)
                return std::nullopt;
            out.push_back(s.mid(pos, *e - pos));
            pos = *e;
        }
        return out;
    }

    // Charges one value to the budget. The size of the input is no bound by itself, because a '!'
    // element takes no bytes and nested arrays multiply their counts.
    bool spend()
    {
        if (++values_ > kMaxValues)
            return fail(QStringLiteral("more than %1 values").arg(kMaxValues));
        return true;
    }

    // Reads one value of the type enc, which must be one whole type as splitEncodings yields it;
    // the cuts below count on its closing bracket being there. A default Value stands for nil or
    // for a field with nothing stored.
    std::optional<Value> value(const QByteArray& enc, int depth)
    {
        if (depth > kMaxDepth) {
            fail(QStringLiteral("nested deeper than %1").arg(kMaxDepth));
            return std::nullopt;
        }
        if (!spend())
            return std::nullopt;
        Value v;
        const char t = enc.front();
        // Chars and booleans are stored as one literal byte, without heads.
        if (t == 'c' || t == 'C' || t == 'B') {
            auto b = cur_.u8();
            if (!b) {
                failCursor();
                return std::nullopt;
            }
            v.kind = Value::Kind::Integer;
            // Byte 0xff is -1 as 'c' but 255 as 'C' or 'B'.
            v.integer = t == 'c' ? qint64(int8_t(*b)) : qint64(*b);
            return v;
        }
        if (t == '!')
            return v; // an ignored int-sized field: nothing is stored
        if (t == '[') {
            qsizetype p = 1;
            qint64 count = 0;
            while (p < enc.size() && enc[p] >= '0' && enc[p] <= '9') {
                count = count * 10 + (enc[p] - '0');
                // Tested after each digit, so a long run of digits is refused before the count can
                // overflow.
                if (count > kMaxValues) {
                    fail(QStringLiteral("array of more than %1 elements").arg(kMaxValues));
                    return std::nullopt;
                }
                ++p;
            }
            // Drops the closing bracket: in "[12c]" p is 3 and the size 5, which leaves "c".
            const QByteArray elem = enc.mid(p, enc.size() - p - 1);
            // Byte arrays are taken in one piece and cost one value of the budget, however long
            // they are.
            if (elem == "c" || elem == "C") {
                auto b = cur_.byteArray(size_t(count));
                if (!b) {
                    failCursor();
                    return std::nullopt;
                }
                v.kind = Value::Kind::Bytes;
                v.bytes = *b;
                return v;
            }
            v.kind = Value::Kind::Compound;
            for (qint64 i = 0; i < count; ++i) {
                auto e = value(elem, depth + 1);
                if (!e)
                    return std::nullopt;
                v.items.push_back(std::move(*e));
            }
            return v;
        }
        if (t == '{') {
            // Without '=' the start is put on the closing brace, so the cut is empty and the
            // struct has no items. For "{pt=ff}" it starts at 4 with length 2.
            qsizetype p = enc.indexOf('=');
            p = p < 0 ? enc.size() - 1 : p + 1;
            auto fields = splitEncodings(enc.mid(p, enc.size() - 1 - p));
            if (!fields) {
                fail(QStringLiteral("bad struct type %1").arg(QString::fromLatin1(enc)));
                return std::nullopt;
            }
            v.kind = Value::Kind::Compound;
            for (const auto& f : *fields) {
                auto e = value(f, depth + 1);
                if (!e)
                    return std::nullopt;
                v.items.push_back(std::move(*e));
            }
            return v;
        }

        // The remaining types begin with a head byte. Reading it any earlier would swallow data of
        // the types handled above, which have none.
        auto h = head();
        if (!h)
            return std::nullopt;
        switch (t) {
        case 's': case 'i': case 'l': case 'q':
        case 'S': case 'I': case 'L': case 'Q': {
            auto i = integer(*h, t == 's' || t == 'i' || t == 'l' || t == 'q');
            if (!i)
                return std::nullopt;
            v.kind = Value::Kind::Integer;
            v.integer = *i;
            return v;
        }
        case 'f': case 'd': {
            auto r = real(*h, t == 'd');
            if (!r)
                return std::nullopt;
            v.kind = Value::Kind::Real;
            v.real = *r;
            return v;
        }
        case '+': {
            auto s = unsharedString(*h);
            if (!s)
                return std::nullopt;
            // For nil the default Value is kept, which sets it apart from an empty string of kind
            // Bytes.
            if (!s->isNull()) {
                v.kind = Value::Kind::Bytes;
                v.bytes = *s;
            }
            return v;
        }
        case ':': case '%': {
            auto s = sharedString(*h);
            if (!s)
                return std::nullopt;
            if (!s->isNull()) {
                v.kind = Value::Kind::Bytes;
                v.bytes = *s;
            }
            return v;
        }
        case '*': {
            if (*h == kTagNil)
                return v;
            v.kind = Value::Kind::CString;
            // A new C string is entered twice: its text goes through the shared strings, where it
            // may itself be a reference, and then it takes a number in the object table. Leaving
            // out either would shift later references.
            if (*h == kTagNew) {
                auto s = sharedString();
                if (!s)
                    return std::nullopt;
                if (s->isNull()) {
                    fail(QStringLiteral("literal C string is nil"));
                    return std::nullopt;
                }
                ar_.cstrings.push_back(*s);
                v.ref = addEntry(Archive::EntryKind::CString, int(ar_.cstrings.size() - 1));
                v.bytes = *s;
                return v;
            }
            auto ref = reference(*h, Archive::EntryKind::CString);
            if (!ref)
                return std::nullopt;
            v.ref = *ref;
            // Two steps: the reference is a table number, and the entry there holds the position
            // in cstrings.
            v.bytes = ar_.cstrings[size_t(ar_.table[size_t(*ref)].index)];
            return v;
        }
        case '#': {
            auto cls = classChain(*h);
            if (!cls)
                return std::nullopt;
            if (*cls >= 0) {
                v.kind = Value::Kind::Class;
                v.ref = *cls;
            }
            return v;
        }
        case '@':
            return object(*h, depth + 1);
        default:
            fail(QStringLiteral("unknown type %1").arg(QString::fromLatin1(enc)));
            return std::nullopt;
        }
    }

    // A group: its type string (after the head h), then one value per type.
    std::optional<Group> group(int h, int depth)
    {
        // Type strings are shared, so a type used again comes as a reference to the earlier
        // string.
        auto types = sharedString(h);
        if (!types)
            return std::nullopt;
        // Covers nil as well as a string of length zero, since a null array is empty too.
        if (types->isEmpty()) {
            fail(QStringLiteral("empty type string"));
            return std::nullopt;
        }
        auto encs = splitEncodings(*types);
        if (!encs) {
            fail(QStringLiteral("bad type string %1").arg(QString::fromLatin1(types->left(40))));
            return std::nullopt;
        }
        Group g;
        g.encodings = std::move(*encs);
        for (const auto& e : g.encodings) {
            auto v = value(e, depth);
            if (!v)
                return std::nullopt;
            g.values.push_back(std::move(*v));
        }
        return g;
    }

    // The signature must be judged before the system version, because that number may take several
    // bytes and needs the byte order.
    bool header()
    {
        auto version = cur_.u8();
        auto sigLen = cur_.u8();
        if (!version || !sigLen)
            return failCursor();
        if (*version != kStreamerVersion)
            return fail(QStringLiteral("streamer version %1 is not %2").arg(*version).arg(kStreamerVersion));
        if (*sigLen != kSignatureLength)
            return fail(QStringLiteral("signature length %1 is not %2").arg(*sigLen).arg(kSignatureLength));
        auto sig = cur_.byteArray(kSignatureLength);
        if (!sig)
            return failCursor();
        if (*sig == "streamtyped")
            bigEndian_ = false;
        else if (*sig == "typedstream")
            bigEndian_ = true;
        else
            return fail(QStringLiteral("bad signature"));
        return integer(false).has_value(); // system version, 1000 on every Mac
    }

    // Reads top-level groups to the last byte, so trailing bytes that form no group fail the whole
    // decode. At least one group is required.
    bool body()
    {
        if (cur_.atEnd())
            return fail(QStringLiteral("no values"));
        while (!cur_.atEnd()) {
            auto h = head();
            if (!h)
                return false;
            auto g = group(*h, 0);
            if (!g)
                return false;
            ar_.roots.push_back(std::move(*g));
        }
        return true;
    }

    ByteCursor cur_;
    // Set by header() before the first multi-byte number is read.
    bool bigEndian_ = false;
    // Shared strings in reading order. Their numbering is separate from that of ar_.table, though
    // both use the same reference base.
    std::vector<QByteArray> strings_;
    Archive ar_;
    qint64 values_ = 0;
    QString why_;
};

// Values of an object's groups, flattened in order.
std::vector<const Value*> flatValues(const Object& o)
{
    // The pointers lead into the object's own groups and hold only as long as the archive is
    // neither changed nor destroyed.
    std::vector<const Value*> out;
    for (const auto& g : o.groups)
        for (const auto& v : g.values)
            out.push_back(&v);
    return out;
}

// Takes the first byte value among the fields as UTF-8 text; without one the answer is a null
// string.
QString stringOf(const Archive& ar, const Object& o)
{
    for (const auto& g : o.groups)
        for (const auto& v : g.values)
            if (v.kind == Value::Kind::Bytes)
                return QString::fromUtf8(v.bytes);
    return {};
}

constexpr int kMaxVariantDepth = 32;
// Objects converted per toVariant call: back-references let a small stream name the same
// large collection many times over, so the walk is bounded by work, not only by depth.
constexpr qint64 kMaxVariantNodes = 100000;

// Declared ahead because the two functions call each other: variantOf hands objects to
// objectVariant, which converts their contents through variantOf.
QVariant variantOf(const Archive& ar, const Value& v, int depth, qint64& budget);

// Picks the conversion by the class chain recorded in the stream, so a subclass such as
// NSMutableString is handled as NSString when its chain names that class. Other classes give an
// invalid QVariant.
QVariant objectVariant(const Archive& ar, const Object& o, int depth, qint64& budget)
{
    const auto vals = flatValues(o);
    if (ar.isKindOf(o, "NSString"))
        return stringOf(ar, o);
    if (ar.isKindOf(o, "NSAttributedString")) {
        // Only the text survives here; the attributes are left to decodeAttributedString.
        if (!vals.empty())
            if (const Object* s = ar.object(*vals.front()))
                return stringOf(ar, *s);
        return QString();
    }
    if (ar.isKindOf(o, "NSNumber") || ar.isKindOf(o, "NSValue")) {
        // A C string with the value's type, then the value.
        if (vals.size() >= 2) {
            const Value& x = *vals[1];
            if (x.kind == Value::Kind::Integer)
                return x.integer;
            if (x.kind == Value::Kind::Real)
                return x.real;
        }
        return {};
    }
    if (ar.isKindOf(o, "NSData")) {
        for (const Value* x : vals)
            if (x->kind == Value::Kind::Bytes)
                return x->bytes;
        return QByteArray();
    }
    if (ar.isKindOf(o, "NSDate")) {
        if (!vals.empty() && vals[0]->kind == Value::Kind::Real) {
            // Moves the seconds from the 2001 epoch to the one QDateTime expects. The range test
            // keeps the milliseconds below 1e15, which fits qint64, and also turns away NaN, as
            // both comparisons fail for it.
            const double s = vals[0]->real + double(apple_time::kEpoch2001);
            if (s > -1e12 && s < 1e12)
                return QDateTime::fromMSecsSinceEpoch(qint64(s * 1000.0), Qt::UTC);
        }
        return {};
    }
    if (ar.isKindOf(o, "NSURL")) {
        // A "relative" flag; with it, the base URL, then the URL's own string.
        if (vals.empty())
            return {};
        const bool relative = vals[0]->kind == Value::Kind::Integer && vals[0]->integer != 0;
        if (relative && vals.size() >= 3) {
            // The base may be another NSURL, itself relative, so it goes through the full
            // conversion and its depth limit.
            const QString base = variantOf(ar, *vals[1], depth + 1, budget).toString();
            const QString rel = variantOf(ar, *vals[2], depth + 1, budget).toString();
            return QUrl(base).resolved(QUrl(rel)).toString();
        }
        if (!relative && vals.size() >= 2)
            return variantOf(ar, *vals[1], depth + 1, budget).toString();
        return {};
    }
    if (ar.isKindOf(o, "NSDictionary")) {
        // The count, then key and value objects in turn.
        QVariantMap map;
        // Starts at 1 to pass over the stored count, which is not used: five values give the pairs
        // 1, 2 and 3, 4. A last key without a value is left out. Keys with no text form become
        // empty, and a repeated key replaces the earlier one.
        for (size_t i = 1; i + 1 < vals.size(); i += 2)
            map.insert(variantOf(ar, *vals[i], depth + 1, budget).toString(), variantOf(ar, *vals[i + 1], depth + 1, budget));
        return map;
    }
    if (ar.isKindOf(o, "NSArray") || ar.isKindOf(o, "NSSet")) {
        QVariantList list;
        // Skips the count. An element that can't be converted still adds an invalid QVariant, so
        // positions are kept.
        for (size_t i = 1; i < vals.size(); ++i)
            list.push_back(variantOf(ar, *vals[i], depth + 1, budget));
        return list;
    }
    return {};
}

QVariant variantOf(const Archive& ar, const Value& v, int depth, qint64& budget)
{
    // The budget is shared by reference across the whole walk, so wide repetition is cut off as
    // well as deep nesting. The depth limit also ends the walk of a collection that contains
    // itself.
    if (depth > kMaxVariantDepth || --budget < 0)
        return {};
    switch (v.kind) {
    case Value::Kind::Integer: return v.integer;
    case Value::Kind::Real: return v.real;
    case Value::Kind::Bytes: return v.bytes;
    case Value::Kind::CString: return QString::fromUtf8(v.bytes);
    case Value::Kind::Object:
        if (const Object* o = ar.object(v))
            return objectVariant(ar, *o, depth, budget);
        return {};
    default: return {};
    }
}

} // namespace

// Resolves a value in two steps, table number to entry and entry to object, with both indexes
// checked. Answers null for other kinds. The pointer leads into this archive's objects.
const Object* Archive::object(const Value& v) const
{
    if (v.kind != Value::Kind::Object || v.ref < 0 || size_t(v.ref) >= table.size())
        return nullptr;
    const Entry& e = table[size_t(v.ref)];
    if (e.kind != EntryKind::Object || e.index < 0 || size_t(e.index) >= objects.size())
        return nullptr;
    return &objects[size_t(e.index)];
}

// The name of the object's own class, not of a superclass; empty when classRef names no class
// entry.
QByteArray Archive::className(const Object& o) const
{
    if (o.classRef < 0 || size_t(o.classRef) >= table.size() || table[size_t(o.classRef)].kind != EntryKind::Class)
        return {};
    return classes[size_t(table[size_t(o.classRef)].index)].name;
}

// Follows superRef from the object's class upwards and compares names exactly. A chain may end
// with a reference to one of its own classes, so the walk can't count on meeting -1.
bool Archive::isKindOf(const Object& o, const char* name) const
{
    int ref = o.classRef;
    // A chain never holds more classes than the table; the bound also stops a cycle.
    for (size_t steps = 0; steps <= classes.size() && ref >= 0 && size_t(ref) < table.size(); ++steps) {
        const Entry& e = table[size_t(ref)];
        if (e.kind != EntryKind::Class)
            return false;
        const ClassInfo& c = classes[size_t(e.index)];
        if (c.name == name)
            return true;
        ref = c.superRef;
    }
    return false;
}

// Looks only at the first value of the first group, and answers null if that is not an object.
const Object* Archive::rootObject() const
{
    if (roots.empty() || roots.front().values.empty())
        return nullptr;
    return object(roots.front().values.front());
}

std::optional<Archive> decode(const QByteArray& bytes, QString* error)
{
    return Reader(bytes).run(error);
}

// Each call starts with a fresh budget, so the limit applies to one value and not to the archive
// as a whole.
QVariant toVariant(const Archive& archive, const Value& value)
{
    qint64 budget = kMaxVariantNodes;
    return variantOf(archive, value, 0, budget);
}

// Keeps the whole text but only the attributes that apply to its first character. A wrong root or
// a missing string is an error; missing or odd attributes merely leave attributesAtZero as it was.
std::optional<AttributedString> decodeAttributedString(const QByteArray& bytes, QString* error)
{
    auto ar = decode(bytes, error);
    if (!ar)
        return std::nullopt;
    const Object* root = ar->rootObject();
    if (!root || !ar->isKindOf(*root, "NSAttributedString")) {
        if (error)
            *error = QStringLiteral("typedstream: the root object is no attributed string (%1)")
                         .arg(root ? QString::fromLatin1(ar->className(*root)) : QStringLiteral("none"));
        return std::nullopt;
    }
    // Groups: the string object, then per run "iI" (attribute dictionary number from 1,
    // run length), each run with a new number followed by that dictionary as an object.
    AttributedString out;
    std::vector<const Object*> dicts;
    // Dictionary number of the first run that has a length; -1 until one is found.
    qint64 firstRunDict = -1;
    bool first = true;
    for (const auto& g : root->groups) {
        if (first) {
            first = false;
            const Object* s = g.values.empty() ? nullptr : ar->object(g.values.front());
            if (!s || !ar->isKindOf(*s, "NSString")) {
                if (error)
                    *error = QStringLiteral("typedstream: attributed string without a string");
                return std::nullopt;
            }
            out.text = stringOf(*ar, *s);
            continue;
        }
        // Two integers mark a run and a single value marks a dictionary. Runs of length zero cover
        // no character and so can't decide the attributes at the start.
        if (g.values.size() == 2 && g.values[0].kind == Value::Kind::Integer && g.values[1].kind == Value::Kind::Integer) {
            if (firstRunDict < 0 && g.values[1].integer > 0)
                firstRunDict = g.values[0].integer;
        } else if (g.values.size() == 1) {
            // A value that is no object is kept as null, since dropping it would shift the numbers
            // of the dictionaries after it.
            dicts.push_back(ar->object(g.values.front()));
        }
    }
    // Numbers count from 1. With runs (1, 5) and (2, 3), each followed by its dictionary,
    // firstRunDict is 1 and dicts[0] is used. An empty text has no first character, so its
    // attributes are not read.
    if (!out.text.isEmpty() && firstRunDict >= 1 && size_t(firstRunDict) <= dicts.size() && dicts[size_t(firstRunDict - 1)]) {
        const Object* d = dicts[size_t(firstRunDict - 1)];
        qint64 budget = kMaxVariantNodes;
        if (ar->isKindOf(*d, "NSDictionary"))
            out.attributesAtZero = objectVariant(*ar, *d, 0, budget).toMap();
    }
    return out;
}

} // namespace velmor::typedstream
