/*
 * Turns raw vCard bytes into contacts in two passes. readVCards first splits the bytes into
 * physical lines and joins folded or continued ones into logical lines; then it splits each
 * logical line into name, parameters and value and hands those inside a card to applyProperty.
 * Values stay bytes until a property is used, because the transfer encoding must be undone before
 * the character set is applied. A line without a separating colon is skipped and does not end the
 * card.
 */
#include "model/vcard_reader.h"

#include <QStringDecoder>

namespace velmor {

namespace {

struct Property {
    QByteArray name;            // upper case, group prefix removed
    QList<QByteArray> params;   // as written, upper case
    QByteArray value;
};

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == ' ' || c == '\t';
}

// A blank line is refused: it becomes a logical line of its own and so ends a base64 value.
bool looksLikeBase64Line(const QByteArray& line)
{
    if (line.trimmed().isEmpty())
        return false;
    for (char c : line)
        if (!isBase64Char(c))
            return false;
    return true;
}

// The raw lines, split at CR LF, LF or CR.
QList<QByteArray> splitLines(const QByteArray& data)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (data[i] != '\r' && data[i] != '\n')
            continue;
        lines.append(data.mid(start, i - start));
        // CR LF counts as one break; taken as two, it would put an empty line after each real one.
        if (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(data.mid(start));
    return lines;
}

// Splits at the first ':' outside double quotes; false when there is none.
bool splitProperty(const QByteArray& line, Property* p)
{
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        // A colon inside a quoted parameter, as in X="a:b":1, does not end the head.
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon < 0)
        return false;
    const QList<QByteArray> head = line.left(colon).split(';');
    QByteArray name = head.value(0).trimmed().toUpper();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0)
        name = name.mid(dot + 1);
    p->name = name;
    p->params.clear();
    for (qsizetype i = 1; i < head.size(); ++i)
        p->params.append(head[i].trimmed().toUpper());
    p->value = line.mid(colon + 1);
    return true;
}

// Matches a parameter in its bare form (BASE64 alone) and in its ENCODING= form, also as one item
// of a comma list. With encodingValue "B", ENCODING=B loses its first 9 characters and leaves "B".
// splitProperty has already made the parameters upper case, so a plain comparison is enough.
bool hasParam(const Property& p, const char* bare, const char* encodingValue)
{
    for (const QByteArray& param : p.params) {
        if (param == bare)
            return true;
        for (const QByteArray& part : param.split(',')) {
            QByteArray v = part;
            if (v.startsWith("ENCODING="))
                v = v.mid(9);
            v.replace('"', QByteArray());
            if (v == encodingValue || v == bare)
                return true;
        }
    }
    return false;
}

bool isQuotedPrintable(const Property& p)
{
    return hasParam(p, "QUOTED-PRINTABLE", "QUOTED-PRINTABLE");
}

bool isBase64(const Property& p)
{
    return hasParam(p, "BASE64", "B") || hasParam(p, "BASE64", "BASE64");
}

QByteArray charsetOf(const Property& p)
{
    for (const QByteArray& param : p.params)
        if (param.startsWith("CHARSET="))
            return param.mid(8).replace('"', QByteArray());
    return "UTF-8";
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Works on bytes, since one character may span several escapes: "=C3=A9" gives the bytes 195 (12 *
// 16 + 3) and 169, a single UTF-8 letter. An "=" in mid-value without two hex digits after it is
// kept as written.
QByteArray decodeQuotedPrintable(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out.append(in[i]);
            continue;
        }
        if (i + 2 < in.size()) {
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        if (i == in.size() - 1)
            break; // a soft line break left at the end
        out.append('=');
    }
    return out;
}

QString decodeText(const Property& p, const QByteArray& raw)
{
    // The escapes stand for bytes in the declared charset, so they are undone before decoding. A
    // charset Qt has no decoder for falls back to UTF-8.
    const QByteArray bytes = isQuotedPrintable(p) ? decodeQuotedPrintable(raw) : raw;
    const QByteArray charset = charsetOf(p);
    if (charset != "UTF-8" && charset != "UTF8") {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// Splits a structured value at ';' not preceded by a backslash, and undoes the escapes.
QStringList components(const QString& value)
{
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // Consuming the escaped character here keeps it from the ';' test below: "Doe\;Ray;Jane"
        // gives "Doe;Ray" and "Jane". A lone backslash at the very end is kept.
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            if (next == QLatin1Char('n') || next == QLatin1Char('N'))
                current.append(QLatin1Char('\n'));
            else
                current.append(next);
        } else if (c == QLatin1Char(';')) {
            parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    parts.append(current);
    return parts;
}

QByteArray decodePhoto(const Property& p)
{
    QByteArray value = p.value.trimmed();
    if (value.startsWith("data:") || value.startsWith("DATA:")) {
        // A data address states its encoding before the comma; without ";base64" there, no picture
        // is returned.
        const qsizetype comma = value.indexOf(',');
        if (comma < 0 || !value.left(comma).toLower().contains(";base64"))
            return {};
        value = value.mid(comma + 1);
    } else if (!isBase64(p)) {
        return {}; // a web address or a value we cannot read
    }
    QByteArray clean;
    clean.reserve(value.size());
    for (char c : value)
        if (c != ' ' && c != '\t')
            clean.append(c);
    // Strict decoding is tried first; if it meets a bad character, the lenient decoder skips such
    // characters, so a damaged picture still gives the bytes that could be read.
    const auto result = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (result)
        return *result;
    return QByteArray::fromBase64(clean);
}

// The first N and the first ORG win even when their values are empty, which is why flags are kept
// instead of testing the fields. PHOTO tests the field itself, so a picture that could not be
// decoded leaves room for a later one.
void applyProperty(const Property& p, VCardContact& contact, bool& sawName, bool& sawOrg)
{
    if (p.name == "N" && !sawName) {
        sawName = true;
        const QStringList parts = components(decodeText(p, p.value));
        contact.familyName = parts.value(0).trimmed();
        contact.givenName = parts.value(1).trimmed();
    } else if (p.name == "ORG" && !sawOrg) {
        sawOrg = true;
        contact.organization = components(decodeText(p, p.value)).value(0).trimmed();
    } else if (p.name == "PHOTO" && contact.photo.isEmpty()) {
        contact.photo = decodePhoto(p);
    }
}

} // namespace

QList<VCardContact> readVCards(const QByteArray& data)
{
    const QList<QByteArray> raw = splitLines(data);

    // Logical lines: folded lines joined; quoted-printable soft breaks and bare base64
    // continuation lines (vCard 2.1) joined as well.
    QList<QByteArray> lines;
    // Set from the first physical line only, where the parameters stand; joined lines leave them
    // unchanged.
    bool lastQuotedPrintable = false, lastBase64 = false; // of the logical line being built
    for (const QByteArray& line : raw) {
        if (!lines.isEmpty() && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.last().append(line.mid(1));
            continue;
        }
        if (!lines.isEmpty()) {
            QByteArray& last = lines.last();
            // The trailing "=" must go before joining: "=C3=" followed by "=A9" becomes "=C3=A9",
            // while a leftover "=" would end up in the text.
            if (lastQuotedPrintable && last.endsWith('=')) {
                last.chop(1);
                last.append(line);
                continue;
            }
            // A line with a colon starts a new property, so END:VCARD is not swallowed by the
            // picture before it.
            if (lastBase64 && !line.contains(':') && looksLikeBase64Line(line)) {
                last.append(line);
                continue;
            }
        }
        lines.append(line);
        Property head;
        const bool parsed = splitProperty(line, &head);
        lastQuotedPrintable = parsed && isQuotedPrintable(head);
        lastBase64 = parsed && isBase64(head);
    }

    QList<VCardContact> contacts;
    bool inCard = false;
    bool sawName = false, sawOrg = false;
    VCardContact current;
    for (const QByteArray& line : lines) {
        Property p;
        if (!splitProperty(line, &p))
            continue;
        if (p.name == "BEGIN" && p.value.trimmed().toUpper() == "VCARD") {
            // A new BEGIN closes a card that lacks its END, so the fields read so far are kept.
            if (inCard)
                contacts.append(current);
            current = VCardContact();
            inCard = true;
            sawName = sawOrg = false;
        } else if (p.name == "END" && p.value.trimmed().toUpper() == "VCARD") {
            if (inCard)
                contacts.append(current);
            inCard = false;
        } else if (inCard) {
            applyProperty(p, current, sawName, sawOrg);
        }
    }
    if (inCard)
        contacts.append(current);
    return contacts;
}

QString contactCardName(const VCardContact& contact)
{
    // The two-argument arg() fills both places in one pass, so a "%2" within the given name is not
    // replaced.
    if (contact.hasName())
        return QStringLiteral("%1 %2").arg(contact.givenName, contact.familyName);
    return contact.organization;
}

QString contactCardName(const QByteArray& data)
{
    const QList<VCardContact> contacts = readVCards(data);
    return contacts.isEmpty() ? QString() : contactCardName(contacts.first());
}

} // namespace velmor
