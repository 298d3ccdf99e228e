/*
 * Encodes provider blobs with a handful of wire-format helpers and writes the two property lists.
 * The helpers build on each other: varint carries tags, lengths and numbers, and nested messages
 * are encoded into a buffer of their own first, because their length precedes them.
 */
#include "kit/phone_settings.h"

#include "kit/fixture_db.h"
#include "platform/plist.h"

#include <QDir>

namespace velmor::kit {

namespace {

// Seven bits a byte, lowest first, the high bit set while more follow: 300 becomes AC 02.
void varint(QByteArray& out, quint64 v)
{
    while (v >= 0x80) {
        out.append(char((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Field numbers from 16 on need two bytes: field 16 with wire type 2 is 130, written 82 01.
void tag(QByteArray& out, int field, int wireType)
{
    varint(out, quint64(field) << 3 | quint64(wireType));
}

void bytesField(QByteArray& out, int field, const QByteArray& bytes)
{
    tag(out, field, 2);
    varint(out, quint64(bytes.size()));
    out.append(bytes);
}

void intField(QByteArray& out, int field, quint64 v)
{
    tag(out, field, 0);
    varint(out, v);
}

} // namespace

QByteArray telephonyProviderBlob(const TelephonyProvider& p)
{
    QByteArray out;
    // Only a null name is left out; an empty one is written with length 0.
    if (!p.providerName.isNull())
        bytesField(out, 1, p.providerName.toUtf8());
    bytesField(out, 2, p.appName.toUtf8());
    intField(out, 4, 1);
    if (p.unknownField12)
        bytesField(out, 12, QByteArrayLiteral("undeclared"));
    if (p.packedU13) {
        QByteArray packed;
        // The values take one, two and three bytes, so the packed field holds six.
        for (quint64 v : {1u, 300u, 70000u})
            varint(packed, v);
        bytesField(out, 13, packed);
    } else {
        intField(out, 13, 7);
    }
    int n = 0;
    for (const QString& number : p.phoneNumbers) {
        QByteArray u2;
        intField(u2, 1, 1);
        // An empty number still gives an account, only without this field.
        if (!number.isEmpty())
            bytesField(u2, 2, number.toUtf8());
        bytesField(u2, 4, QByteArrayLiteral("us"));
        QByteArray account;
        bytesField(account, 1, QStringLiteral("account-%1").arg(++n).toUtf8());
        bytesField(account, 2, u2);
        bytesField(account, 3, QByteArrayLiteral("Primary"));
        bytesField(out, 16, account);
    }
    return out;
}

void writeGlobalPreferences(const QString& folder, const QVariantMap& values)
{
    QDir().mkpath(folder);
    if (!plist::writeFile(QDir(folder).filePath(".GlobalPreferences.plist"), values, plist::Format::Binary))
        throw FixtureError("cannot write .GlobalPreferences.plist");
}

void writeTelephonyUtilities(const QString& folder, const QVariantList& registeredProviders)
{
    QDir().mkpath(folder);
    const QVariantMap root{{"registeredProviders", registeredProviders}};
    if (!plist::writeFile(QDir(folder).filePath("com.apple.TelephonyUtilities.plist"), root, plist::Format::Binary))
        throw FixtureError("cannot write com.apple.TelephonyUtilities.plist");
}

} // namespace velmor::kit
