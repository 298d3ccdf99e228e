#include "app/attachment_loading.h"

#include "model/bubble_pictures.h"
#include "model/mime_checker.h"
#include "model/working_names.h"
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace velmor {

bool whatsAppMediaUnderAppLibrary(const QString& clientVersion)
{
    if (clientVersion.isEmpty())
        return false;
    const QStringList parts = clientVersion.split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    return major < 2 || (major == 2 && minor < 18);
}

std::optional<WhatsAppMediaPaths> whatsAppMediaPaths(MessageSourceType source, const QString& clientVersion,
                                                     const QString& relative, const QString& typeFolder)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const bool whatsApp = source == MessageSourceiOSWhatsApp;
    const QString folder = whatsAppWorkingFolderName(whatsApp ? MessageSourceiOSWhatsApp : MessageSourceiOSWABusiness);
    const bool library = whatsAppMediaUnderAppLibrary(clientVersion);
    const QString domain = library ? (whatsApp ? QStringLiteral("AppDomain-net.whatsapp.WhatsApp")
                                               : QStringLiteral("AppDomain-net.whatsapp.WhatsAppSMB"))
                                   : (whatsApp ? QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared")
                                               : QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared"));
    const QString sub = library ? QStringLiteral("Library") : QStringLiteral("Message");
    // The path comes from the database: it is joined below its folder or not at all.
    const auto dest = files::safeJoin(typeFolder, folder + sub + QLatin1Char('/') + relative);
    if (!dest)
        return std::nullopt;
    return WhatsAppMediaPaths{QStringLiteral("%1/%2/%3").arg(domain, sub, relative), *dest};
}

bool makeAttachmentPreview(const QString& source, const QString& dest, const QString& mime,
                           QString* previewSmallPath, QSizeF resolution)
{
    QString small;
    const auto answer = [&](bool ok) {
        if (previewSmallPath)
            *previewSmallPath = ok ? small : QString();
        return ok;
    };
    const int scale = int(std::floor(resolution.width() / 72.0));
    MessageTypeFlag kind = MessageTypeUndetermined;
    QString ext1, ext2;
    if (!TMimeChecker::sharedInstance()->GetMimeTypeDetails(dest, mime.toLower(), kind, ext1, ext2))
        return answer(false);
    const auto name = [&](const QString& suffix, const char* ext) {
        return scale <= 1 ? QStringLiteral("%1%2.%3").arg(dest, suffix, QLatin1String(ext))
                          : QStringLiteral("%1%2.%3.%4").arg(dest, suffix).arg(scale).arg(QLatin1String(ext));
    };
    const int fitScale = std::max(scale, 1);
    if (kind == MessageTypeImage) {
        const bool webp = QFileInfo(source).suffix().compare(QLatin1String("webp"), Qt::CaseInsensitive) == 0;
        const QString suffix = scale <= 1 ? QStringLiteral("-preview.appcreated.i.s.1")
                                          : QStringLiteral("-preview.appcreated.i.s.2");
        small = name(suffix, webp ? "png" : "jpg");
        if (QFileInfo::exists(small))
            return answer(true);
        QString made = small;
        if (!makeImageThumbnail(source, made, fitScale, 320, 390))
            return answer(false);
        small = made.isEmpty() ? source : made;
        return answer(true);
    }
    if (kind == MessageTypeVideo) {
        small = name(scale <= 1 ? QStringLiteral("-preview.appcreated.v.s.1") : QStringLiteral("-preview.appcreated.v.s.2"),
                     "jpg");
        if (QFileInfo::exists(small))
            return answer(true);
        const QString frame = name(scale <= 1 ? QStringLiteral("-preview.appcreated.v.1")
                                              : QStringLiteral("-preview.appcreated.v.2"),
                                   "jpg");
        if (!QFileInfo::exists(frame)) {
            QDir().mkpath(QFileInfo(frame).absolutePath());
            makeVideoThumbnail(source, frame, mime);
        }
        QString made = small;
        if (!makeImageThumbnail(frame, made, fitScale, 320, 390))
            return answer(false);
        small = made.isEmpty() ? frame : made;
        return answer(true);
    }
    return answer(false);
}

} // namespace velmor
