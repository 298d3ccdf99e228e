#include "platform/text.h"

#include <QTextBoundaryFinder>

#include <array>
#include <cstring>

namespace velmor::text {

QString cutAtGrapheme(const QString& s, qsizetype maxUnits)
{
    if (maxUnits <= 0)
        return {};
    if (s.size() <= maxUnits)
        return s;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.setPosition(int(maxUnits));
    if (finder.isAtBoundary())
        return s.left(maxUnits);
    const qsizetype prev = finder.toPreviousBoundary();
    return prev <= 0 ? QString() : s.left(prev);
}

QString cutWithSuffix(const QString& s, qsizetype maxUnits, const QString& suffix)
{
    if (maxUnits <= 0 || s.size() <= maxUnits)
        return s;
    return cutAtGrapheme(s, maxUnits) + suffix;
}

qsizetype graphemeCount(const QString& s)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype n = 0;
    while (finder.toNextBoundary() != -1)
        ++n;
    return n;
}

QByteArray decodeBase64Lenient(const QByteArray& in)
{
    // Written through a pointer: appending byte by byte cost more than the decoding.
    QByteArray clean(in.size() + 3, Qt::Uninitialized);
    char* out = clean.data();
    for (char c : in) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
            *out++ = c;
        else if (c == '-')
            *out++ = '+';
        else if (c == '_')
            *out++ = '/';
        else if (c == '=')
            break; // padding ends the data
    }
    // A single leftover character carries no whole byte.
    if ((out - clean.constData()) % 4 == 1)
        --out;
    while ((out - clean.constData()) % 4)
        *out++ = '=';
    clean.truncate(out - clean.constData());
    auto r = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    return r ? *r : QByteArray();
}

bool isValidUtf8(const QByteArray& bytes)
{
    return isValidUtf8(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
}

bool isValidUtf8(const unsigned char* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (len > n - i)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)
            || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

namespace {

// The unit a byte gives when it stands alone: itself for ASCII, U+FFFD for the rest.
constexpr auto kSingleByteUnit = [] {
    std::array<char16_t, 256> units{};
    for (int b = 0; b < 256; ++b)
        units[size_t(b)] = b < 0x80 ? char16_t(b) : char16_t(0xFFFD);
    return units;
}();

// Whether a byte is the lead of a sequence of two to four bytes (C2-F4).
constexpr bool startsSequence(unsigned char b)
{
    return unsigned(b - 0xC2) <= 0xF4 - 0xC2;
}

} // namespace

QString fromUtf8(const char* bytes, qsizetype size)
{
    if (size <= 0)
        return QString::fromUtf8(bytes, 0); // null or empty as Qt tells them apart
    // A byte-order mark at the start is no part of the text (Qt drops it too).
    if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
        bytes += 3;
        size -= 3;
        if (size == 0)
            return QString::fromUtf8("", 0);
    }
    // Never more UTF-16 units than bytes.
    QString out(size, Qt::Uninitialized);
    char16_t* const first = reinterpret_cast<char16_t*>(out.data());
    char16_t* d = first;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    const auto* const end = s + size;
    while (s < end) {
        // Plain ASCII, eight bytes at a time.
        while (end - s >= 8) {
            quint64 word;
            std::memcpy(&word, s, 8);
            if (word & 0x8080808080808080ULL)
                break;
            for (int k = 0; k < 8; ++k)
                d[k] = s[k];
            d += 8;
            s += 8;
        }
        if (s == end)
            break;
        // Bytes that stand for themselves or for one U+FFFD (ASCII, stray continuation
        // bytes, leads no sequence may start with), one unit each and without a branch
        // to mispredict: a blob of no encoding is mostly these.
        while (s < end && !startsSequence(*s))
            *d++ = kSingleByteUnit[*s++];
        if (s == end)
            break;
        const unsigned char lead = *s;
        int more;         // continuation bytes the lead asks for
        char32_t cp;
        char32_t least;   // the smallest value of that length (shorter is overlong)
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1, cp = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, cp = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, cp = lead & 0x07, least = 0x10000;
        } else {
            *d++ = 0xFFFD;
            ++s;
            continue;
        }
        bool whole = end - s > more;
        for (int k = 1; whole && k <= more; ++k) {
            const unsigned char c = s[k];
            whole = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!whole || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *d++ = 0xFFFD;
            ++s;
            continue;
        }
        if (cp >= 0x10000) {
            *d++ = QChar::highSurrogate(cp);
            *d++ = QChar::lowSurrogate(cp);
        } else {
            *d++ = char16_t(cp);
        }
        s += more + 1;
    }
    out.truncate(d - first);
    return out;
}

void appendUtf8(QByteArray& out, QStringView units)
{
    const qsizetype start = out.size();
    // At most three bytes for each unit (a pair of two gives four).
    out.resize(start + 3 * units.size());
    auto* const first = reinterpret_cast<unsigned char*>(out.data()) + start;
    unsigned char* d = first;
    const char16_t* s = units.utf16();
    const char16_t* const end = s + units.size();
    while (s < end) {
        const char16_t u = *s++;
        if (u < 0x80) {
            *d++ = static_cast<unsigned char>(u);
        } else if (u < 0x800) {
            *d++ = static_cast<unsigned char>(0xC0 | (u >> 6));
            *d++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else if (!QChar::isSurrogate(u)) {
            *d++ = static_cast<unsigned char>(0xE0 | (u >> 12));
            *d++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            *d++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && s < end && QChar::isLowSurrogate(*s)) {
            const char32_t cp = QChar::surrogateToUcs4(u, *s++);
            *d++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
            *d++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            *d++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *d++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            *d++ = '?';
        }
    }
    out.truncate(start + (d - first));
}

} // namespace velmor::text
