#pragma once
// The phone's two settings property lists as a backup or device copy leaves them in a
// source's folder: ".GlobalPreferences.plist" (name order) and
// "com.apple.TelephonyUtilities.plist" ("registeredProviders": Protocol Buffers blobs).
// The provider blobs are written byte by byte here, independent of the generated classes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace velmor::kit {

// Writes ".GlobalPreferences.plist" (binary) into folder with the given keys, e.g.
// {{"NSPersonNameDefaultDisplayNameOrder", 2}} for family name first.
void writeGlobalPreferences(const QString& folder, const QVariantMap& values);

// Field numbers of TelephonyUtilitiesRegisteredProvider the kit writes.
struct TelephonyProvider {
    QString providerName = QStringLiteral("com.apple.coretelephony"); // a null text leaves the field out
    QString appName = QStringLiteral("Phone");
    QStringList phoneNumbers;      // one account each (u2.phoneNumber1); an empty text gives no number
    bool unknownField12 = false;   // a field the schema does not declare
    bool packedU13 = false;        // u13 as a packed repeated int64
};

// Encodes one provider in the Protocol Buffers wire format.
QByteArray telephonyProviderBlob(const TelephonyProvider& provider);

// Writes "com.apple.TelephonyUtilities.plist" (binary) into folder; each element of
// registeredProviders is one value (normally a blob from telephonyProviderBlob).
void writeTelephonyUtilities(const QString& folder, const QVariantList& registeredProviders);

} // namespace velmor::kit
