#include "model/conversions.h"

#include "platform/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace velmor {

QString hexadecimalString(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The value of the four hex digits at s[pos], or -1.
int hex4(const QString& s, qsizetype pos)
{
    int v = 0;
    for (qsizetype k = 0; k < 4; ++k) {
        const int d = hexDigit(s.at(pos + k));
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The length of the UTF-8 sequence a lead byte starts, 0 for no lead byte.
int utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// A run of "\u00XX" escapes with XX >= 0x80: the bytes and the escapes as written.
struct EscapedBytes {
    QByteArray bytes;
    QStringList escapes;

    // Appends the characters of every complete, valid UTF-8 sequence of the run and the
    // original escape of every other byte (a Latin-1 "\u00e9" stays an escape, which a
    // JSON reader decodes to the same character).
    void flushInto(QString& out)
    {
        qsizetype p = 0;
        while (p < bytes.size()) {
            const int len = utf8SequenceLength(static_cast<unsigned char>(bytes.at(p)));
            if (len && p + len <= bytes.size()) {
                const QByteArray sequence = bytes.mid(p, len);
                if (text::isValidUtf8(sequence)) {
                    out += QString::fromUtf8(sequence);
                    p += len;
                    continue;
                }
            }
            out += escapes.at(p);
            ++p;
        }
        bytes.clear();
        escapes.clear();
    }
};

} // namespace

QString stringWithJSONString(const QString& text)
{
    QString out(QLatin1String(""));
    out.reserve(text.size());
    EscapedBytes pending;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\')) {
            pending.flushInto(out);
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= n)
            return QString(); // ends inside an escape
        const QChar kind = text.at(i + 1);
        if (kind == QLatin1Char('u')) {
            if (i + 6 > n)
                return QString();
            const int value = hex4(text, i + 2);
            if (value >= 0x80 && value <= 0xFF) {
                pending.bytes.append(char(value));
                pending.escapes.append(text.mid(i, 6));
            } else {
                pending.flushInto(out);
                out += QStringView(text).mid(i, 6);
            }
            i += 6;
            continue;
        }
        pending.flushInto(out);
        // "\\", "\/", "\"", "\b", "\f", "\n", "\r", "\t" stay as written; an escape
        // JSON does not know ("\'", "\a") keeps only its character, so the text parses.
        if (QStringView(u"\\/\"bfnrt").contains(kind))
            out += c;
        out += kind;
        i += 2;
    }
    pending.flushInto(out);
    return out;
}

namespace {

// Whether JSON can hold the value as it is: texts, finite numbers, flags, null, and lists
// and maps of those. Anything else (data, dates, UIDs, NaN) is a serialisation error rather
// than something silently turned into a text or a null.
bool isJsonValue(const QVariant& v, int depth = 0)
{
    if (depth > 512)
        return false;
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(v.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        for (const QVariant& item : v.toList())
            if (!isJsonValue(item, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        for (const QVariant& item : v.toMap())
            if (!isJsonValue(item, depth + 1))
                return false;
        return true;
    default:
        return false;
    }
}

} // namespace

QString jsonFromDictionary(const QVariantMap& dictionary)
{
    if (dictionary.isEmpty() || !isJsonValue(dictionary))
        return QStringLiteral("");
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(dictionary)).toJson(QJsonDocument::Compact));
}

QString jsonFromArray(const QVariantList& array)
{
    if (array.isEmpty() || !isJsonValue(array))
        return QStringLiteral("");
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(array)).toJson(QJsonDocument::Compact));
}

} // namespace velmor
