#include "platform/text.h"

#include "platform/huge_pages.h"

#include <QTextBoundaryFinder>
#include <QtEndian>

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        // Runs of ASCII, eight bytes at a time: most text is mostly ASCII.
        for (uint64_t w; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull)
                break;
        }
        if (i == n)
            break;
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

// The length of the whole sequence of the shortest form that starts at s (2 to 4), or 0
// when none does there. Reads s[0] to s[3]: the caller has four bytes there (zeros past
// the end, which no sequence takes as its own).
int wholeSequenceAt(const unsigned char* s)
{
    const unsigned char lead = s[0];
    if (lead < 0xC2 || lead > 0xF4)
        return 0; // ASCII, a continuation byte, or a lead of an overlong or too large form
    const unsigned char second = s[1];
    if (lead <= 0xDF)
        return (second & 0xC0) == 0x80 ? 2 : 0;
    // The second byte's range rules out the overlong forms (E0, F0), the surrogates (ED)
    // and the values past U+10FFFF (F4).
    unsigned least = 0x80, most = 0xBF;
    if (lead == 0xE0)
        least = 0xA0;
    else if (lead == 0xED)
        most = 0x9F;
    else if (lead == 0xF0)
        least = 0x90;
    else if (lead == 0xF4)
        most = 0x8F;
    if (second < least || second > most || (s[2] & 0xC0) != 0x80)
        return 0;
    if (lead <= 0xEF)
        return 3;
    return (s[3] & 0xC0) == 0x80 ? 4 : 0;
}

// Writes the units of the whole sequence of length n at s; answers the end of what it wrote.
char16_t* putSequence(char16_t* d, const unsigned char* s, int n)
{
    if (n == 2) {
        *d++ = char16_t(((s[0] & 0x1F) << 6) | (s[1] & 0x3F));
    } else if (n == 3) {
        *d++ = char16_t(((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
    } else {
        const char32_t cp =
            (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) | (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        *d++ = QChar::highSurrogate(cp);
        *d++ = QChar::lowSurrogate(cp);
    }
    return d;
}

#if defined(__SSE2__)
// Sixteen places at a time. A blob of no encoding holds a lead byte every few bytes, but
// one that starts a whole sequence only every thirty or so: the places where one does are
// found together, and every other byte stands alone.
constexpr qsizetype kChunk = 16;
constexpr qsizetype kChunkReads = kChunk + 3; // the last place's sequence reads three more bytes

// Bit i set where a whole sequence starts at s[i], for the sixteen places from s.
unsigned wholeSequenceStarts(const unsigned char* s)
{
    const auto load = [](const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto bytes = [](int b) { return _mm_set1_epi8(char(b)); };
    const __m128i b0 = load(s), b1 = load(s + 1), b2 = load(s + 2), b3 = load(s + 3);
    // Compared as signed bytes: continuations 80-BF are -128 to -65, leads C2-F4 -62 to -12.
    const __m128i c1 = _mm_cmplt_epi8(b1, bytes(0xC0));
    const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(b0, bytes(0xC1)), _mm_cmplt_epi8(b0, bytes(0xF5)));
    const __m128i leadWithContinuation = _mm_and_si128(lead, c1);
    if (_mm_movemask_epi8(leadWithContinuation) == 0)
        return 0;
    const __m128i c2 = _mm_cmplt_epi8(b2, bytes(0xC0));
    const __m128i c3 = _mm_cmplt_epi8(b3, bytes(0xC0));
    const __m128i two = _mm_cmplt_epi8(b0, bytes(0xE0));
    const __m128i three = _mm_and_si128(_mm_cmpgt_epi8(b0, bytes(0xDF)), _mm_cmplt_epi8(b0, bytes(0xF0)));
    const __m128i four = _mm_cmpgt_epi8(b0, bytes(0xEF));
    // The second byte's range for E0 (A0-), ED (-9F), F0 (90-) and F4 (-8F).
    const auto is = [&](int b) { return _mm_cmpeq_epi8(b0, bytes(b)); };
    const __m128i outOfRange = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(is(0xE0), _mm_cmplt_epi8(b1, bytes(0xA0))),
                     _mm_and_si128(is(0xED), _mm_cmpgt_epi8(b1, bytes(0x9F)))),
        _mm_or_si128(_mm_and_si128(is(0xF0), _mm_cmplt_epi8(b1, bytes(0x90))),
                     _mm_and_si128(is(0xF4), _mm_cmpgt_epi8(b1, bytes(0x8F)))));
    const __m128i tailWhole = _mm_or_si128(two, _mm_and_si128(c2, _mm_or_si128(three, _mm_and_si128(four, c3))));
    const __m128i whole = _mm_andnot_si128(outOfRange, _mm_and_si128(leadWithContinuation, tailWhole));
    return unsigned(_mm_movemask_epi8(whole));
}

// The units of the sixteen bytes from s, each standing alone, written from d.
void putSingleUnits(char16_t* d, const unsigned char* s)
{
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_cmplt_epi8(b, zero); // 80-FF
    const __m128i replacement = _mm_set1_epi16(short(0xFFFD));
    const auto units = [&](__m128i widened, __m128i isHigh) {
        return _mm_or_si128(_mm_andnot_si128(isHigh, widened), _mm_and_si128(isHigh, replacement));
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), units(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(high, high)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8),
                     units(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(high, high)));
}
#endif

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
    adviseHugePages(first, size_t(size) * sizeof(char16_t));
    char16_t* d = first;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    const auto* const end = s + size;
#if defined(__SSE2__)
    // No more units are written than bytes read (d - first <= s - bytes), so the sixteen
    // units stored at d stay inside out while sixteen bytes remain.
    while (end - s >= kChunkReads) {
        unsigned starts = wholeSequenceStarts(s);
        putSingleUnits(d, s);
        if (starts == 0) {
            s += kChunk;
            d += kChunk;
            continue;
        }
        // The units before the first sequence stand as written; the places after a
        // sequence are written one by one.
        int at = __builtin_ctz(starts);
        d += at;
        while (starts) {
            const int k = __builtin_ctz(starts);
            for (; at < k; ++at)
                *d++ = kSingleByteUnit[s[at]];
            // Read again one by one: a place the sixteen-byte test let through wrongly
            // would still stand alone.
            if (const int n = wholeSequenceAt(s + k)) {
                d = putSequence(d, s + k, n);
                at = k + n;
            } else {
                *d++ = kSingleByteUnit[s[k]];
                at = k + 1;
            }
            starts &= ~((1u << at) - 1); // a sequence may run past the sixteen places
        }
        for (; at < kChunk; ++at)
            *d++ = kSingleByteUnit[s[at]];
        s += at;
    }
#endif
    while (s < end) {
        // Plain ASCII, eight bytes at a time.
        if (end - s >= 8) {
            quint64 word;
            std::memcpy(&word, s, 8);
            if (!(word & 0x8080808080808080ULL)) {
                for (int k = 0; k < 8; ++k)
                    d[k] = s[k];
                d += 8;
                s += 8;
                continue;
            }
        }
        unsigned char padded[4] = {};
        const unsigned char* at = s;
        if (end - s < 4) {
            std::memcpy(padded, s, size_t(end - s));
            at = padded;
        }
        if (const int n = wholeSequenceAt(at)) {
            d = putSequence(d, at, n);
            s += n;
        } else {
            *d++ = kSingleByteUnit[*s++];
        }
    }
    out.truncate(d - first);
    return out;
}

void appendUtf8(QByteArray& out, QStringView units)
{
    const qsizetype start = out.size();
    // At most three bytes for each unit (a pair of two gives four), and room for the last
    // unit's four-byte store.
    out.resize(start + 3 * units.size() + 1);
    auto* const first = reinterpret_cast<unsigned char*>(out.data()) + start;
    unsigned char* d = first;
    const char16_t* s = units.utf16();
    const char16_t* const end = s + units.size();
    while (s < end) {
        // Plain ASCII, four units at a time.
        if (end - s >= 4) {
            quint64 four;
            std::memcpy(&four, s, 8);
            if (!(four & 0xFF80FF80FF80FF80ULL)) {
                for (int k = 0; k < 4; ++k)
                    d[k] = static_cast<unsigned char>(s[k]);
                d += 4;
                s += 4;
                continue;
            }
        }
        const char16_t u = *s++;
        if (QChar::isSurrogate(u)) [[unlikely]] {
            if (QChar::isHighSurrogate(u) && s < end && QChar::isLowSurrogate(*s)) {
                const char32_t cp = QChar::surrogateToUcs4(u, *s++);
                *d++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
                *d++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
                *d++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
                *d++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            } else {
                *d++ = '?';
            }
            continue;
        }
        // One, two or three bytes chosen without a branch: a text read from a blob of no
        // encoding mixes ASCII and U+FFFD at random.
        const quint32 one = u;
        const quint32 two = (0xC0u | (u >> 6)) | (0x80u | (u & 0x3Fu)) << 8;
        const quint32 three = (0xE0u | (u >> 12)) | (0x80u | ((u >> 6) & 0x3Fu)) << 8 | (0x80u | (u & 0x3Fu)) << 16;
        const quint32 isOne = 0u - quint32(u < 0x80), isTwo = 0u - quint32(u >= 0x80 && u < 0x800);
        const quint32 bytes = qToLittleEndian((one & isOne) | (two & isTwo) | (three & ~(isOne | isTwo)));
        std::memcpy(d, &bytes, 4);
        d += 1 + int(u >= 0x80) + int(u >= 0x800);
    }
    out.truncate(start + (d - first));
}

} // namespace velmor::text
