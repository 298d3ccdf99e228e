#include "platform/text.h"

#include <QTextBoundaryFinder>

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

} // namespace velmor::text
