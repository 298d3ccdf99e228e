/*
 * Builds the description as a map of text values, writes it as XML and reads it back. Both writers
 * and the reader get the file's path from infoPath(), so they agree on its place. Reading hands
 * the bytes to parseDeviceInfo(), which also serves callers that hold them without a file.
 */
#include "archive/archive_description.h"

#include "platform/plist.h"

#include <QFile>
#include <QFileInfo>

namespace velmor {

namespace {

QString infoPath(const QString& sourceFolder)
{
    // "/a" and "/a/" both give "/a/device.vmsb.info".
    return (sourceFolder.endsWith('/') ? sourceFolder : sourceFolder + '/') + QLatin1String(kDeviceInfoFileName);
}

} // namespace

QString applicationShortVersion()
{
    // VELMOR_VERSION must be a string literal, since QStringLiteral is built at compile time.
    return QStringLiteral(VELMOR_VERSION);
}

QVariantMap iDeviceInfo(const QVariantMap& backupRecord, bool leaveOutAttachments)
{
    QVariantMap info = backupRecord;
    for (const char* key : {"db", "mbdb", "isiOS10", "keybag", "plist"})
        info.remove(QLatin1String(key));
    // insert() replaces an existing key, so these values win over any of the same name in the
    // record.
    info.insert(QStringLiteral("velmorproduct"), QStringLiteral("16"));
    info.insert(QStringLiteral("appversion"), applicationShortVersion());
    info.insert(QStringLiteral("plistversion"), QStringLiteral("3"));
    info.insert(QStringLiteral("mms"), leaveOutAttachments ? QStringLiteral("NOMMS") : QStringLiteral("MMS"));
    return info;
}

QVariantMap facebookInfo(quint64 messageSource)
{
    return {{QStringLiteral("velmorproduct"), QStringLiteral("16")},
            {QStringLiteral("appversion"), applicationShortVersion()},
            {QStringLiteral("plistversion"), QStringLiteral("3")},
            {QStringLiteral("messagesource"), QString::number(messageSource)}};
}

bool writeiDeviceInfo(const QString& sourceFolder, const QVariantMap& backupRecord, bool leaveOutAttachments)
{
    return plist::writeFile(infoPath(sourceFolder), iDeviceInfo(backupRecord, leaveOutAttachments), plist::Format::Xml);
}

bool writeFacebookInfo(const QString& sourceFolder, quint64 messageSource)
{
    return plist::writeFile(infoPath(sourceFolder), facebookInfo(messageSource), plist::Format::Xml);
}

std::optional<QVariantMap> readDeviceInfo(const QString& sourceFolder)
{
    const QString path = infoPath(sourceFolder);
    // A missing file is no error: the empty map keeps it apart from the nullopt of an unreadable
    // one.
    if (!QFileInfo::exists(path))
        return QVariantMap();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 16 << 20 = 16,777,216 bytes, which bounds the memory a huge file can take.
    return parseDeviceInfo(file.read(16 << 20));
}

std::optional<QVariantMap> parseDeviceInfo(const QByteArray& bytes)
{
    const std::optional<QVariant> parsed = plist::parse(bytes);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return parsed->toMap();
}

} // namespace velmor
