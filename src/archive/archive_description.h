#pragma once
// The archive description "device.vmsb.info": an XML property list in the source folder
// that travels inside every VMSB archive and says which product and version wrote it,
// whether attachments were left out, and which device or message source it came from.
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmor {

inline constexpr const char* kDeviceInfoFileName = "device.vmsb.info";

// The iPhone form: every key of the backup record but "db", "mbdb", "isiOS10", "keybag"
// and "plist", then "velmorproduct" "16", "appversion", "plistversion" "3" and "mms"
// ("NOMMS" when attachments are left out, else "MMS").
QVariantMap iDeviceInfo(const QVariantMap& backupRecord, bool leaveOutAttachments);
// The Messenger form: exactly "velmorproduct", "appversion", "plistversion" and
// "messagesource" (decimal text).
QVariantMap facebookInfo(quint64 messageSource);

// writeiDeviceInfo / writeFacebookInfo: write the form into sourceFolder (replacing a
// file there). False when it could not be written; the archive is then made without it.
bool writeiDeviceInfo(const QString& sourceFolder, const QVariantMap& backupRecord, bool leaveOutAttachments);
bool writeFacebookInfo(const QString& sourceFolder, quint64 messageSource);

// readDeviceInfo: the file of sourceFolder; an empty map when there is none, nullopt when
// it is not a readable property list with a dictionary at its root.
std::optional<QVariantMap> readDeviceInfo(const QString& sourceFolder);
// The description held in bytes: nullopt unless they are a property list whose root is a
// dictionary.
std::optional<QVariantMap> parseDeviceInfo(const QByteArray& bytes);

// The application's short version text, as "appversion" holds it.
QString applicationShortVersion();

} // namespace velmor
