#include "app/attachment_loading.h"

#include "model/bubble_pictures.h"
#include "model/mime_checker.h"
#include "model/working_names.h"
#include "platform/files.h"
#include "platform/image_decode.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>

#include <cerrno>
#include <cmath>
#include <utility>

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

namespace {

// The preview's name for a kind and scale ("<dest>-preview.appcreated.i.s.1.jpg" and the like).
struct PreviewNames {
    PreviewNames(const QString& dest, int scale) : dest_(dest), scale_(scale) {}
    QString operator()(const char* kindLetter, bool small, const char* ext) const
    {
        const QString suffix = QStringLiteral("-preview.appcreated.%1%2.%3")
                                   .arg(QLatin1String(kindLetter), small ? QStringLiteral(".s") : QString())
                                   .arg(scale_ <= 1 ? 1 : 2);
        return scale_ <= 1 ? QStringLiteral("%1%2.%3").arg(dest_, suffix, QLatin1String(ext))
                           : QStringLiteral("%1%2.%3.%4").arg(dest_, suffix).arg(scale_).arg(QLatin1String(ext));
    }

private:
    QString dest_;
    int scale_;
};

int previewScale(QSizeF resolution)
{
    return int(std::floor(resolution.width() / 72.0));
}

// The kind of attachment a preview is made for (an image, a video or neither).
MessageTypeFlag previewKind(const QString& dest, const QString& mime)
{
    MessageTypeFlag kind = MessageTypeUndetermined;
    QString ext1, ext2;
    if (!TMimeChecker::sharedInstance()->GetMimeTypeDetails(dest, mime.toLower(), kind, ext1, ext2))
        return MessageTypeUndetermined;
    return kind;
}

QString imagePreviewName(const PreviewNames& name, const QString& source)
{
    const bool webp = QFileInfo(source).suffix().compare(QLatin1String("webp"), Qt::CaseInsensitive) == 0;
    return name("i", true, webp ? "png" : "jpg");
}

// The pictures of which nothing can be drawn because the data folder refused their
// preview, until a save takes them.
struct UnwrittenPreviews {
    QMutex mutex;
    QStringList names;

    static UnwrittenPreviews& instance()
    {
        static UnwrittenPreviews unwritten;
        return unwritten;
    }
    void note(const QString& source, int writeError)
    {
        const QString cause = writeError == ENOSPC || writeError == EDQUOT
                                  ? QStringLiteral("no space left in the data folder for its preview")
                              : writeError == EFBIG
                                  ? QStringLiteral("its preview is larger than the system lets this program write")
                                  : QStringLiteral("its preview could not be written into the data folder: %1")
                                        .arg(qt_error_string(writeError));
        const QString line = QStringLiteral("%1 (%2)").arg(QFileInfo(source).fileName(), cause);
        const QMutexLocker lock(&mutex);
        if (!names.contains(line))
            names.append(line);
    }
};

} // namespace

bool makeAttachmentPreview(const QString& source, const QString& dest, const QString& mime,
                           QString* previewSmallPath, QSizeF resolution)
{
    QString small;
    const auto answer = [&](bool ok) {
        if (previewSmallPath)
            *previewSmallPath = ok ? small : QString();
        return ok;
    };
    const int scale = previewScale(resolution);
    const PreviewNames name(dest, scale);
    const MessageTypeFlag kind = previewKind(dest, mime);
    const int fitScale = std::max(scale, 1);
    if (kind == MessageTypeImage) {
        small = imagePreviewName(name, source);
        if (QFileInfo::exists(small))
            return answer(true);
        QString made = small;
        int writeError = 0;
        if (!makeImageThumbnail(source, made, fitScale, 320, 390, &writeError)) {
            // A preview the data folder did not take: the picture is drawn from its own
            // file (nothing cut was left; a later call makes the preview again).
            small = source;
            return answer(writeError != 0);
        }
        small = made.isEmpty() ? source : made;
        return answer(true);
    }
    if (kind == MessageTypeVideo) {
        small = name("v", true, "jpg");
        if (QFileInfo::exists(small))
            return answer(true);
        const QString frame = name("v", false, "jpg");
        if (!QFileInfo::exists(frame)) {
            QDir().mkpath(QFileInfo(frame).absolutePath());
            int writeError = 0;
            if (!makeVideoThumbnail(source, frame, mime, &writeError) && writeError != 0) {
                // The still exists nowhere else: the picture is lost to this look, and said.
                UnwrittenPreviews::instance().note(source, writeError);
                return answer(false);
            }
        }
        QString made = small;
        int writeError = 0;
        if (!makeImageThumbnail(frame, made, fitScale, 320, 390, &writeError)) {
            small = frame; // the small one the data folder did not take: the still itself
            return answer(writeError != 0);
        }
        small = made.isEmpty() ? frame : made;
        return answer(true);
    }
    return answer(false);
}

QStringList takeUnwrittenPreviews()
{
    UnwrittenPreviews& unwritten = UnwrittenPreviews::instance();
    const QMutexLocker lock(&unwritten.mutex);
    return std::exchange(unwritten.names, {});
}

QSize attachmentPreviewSize(const QString& source, const QString& dest, const QString& mime, QSizeF resolution)
{
    const int scale = previewScale(resolution);
    const MessageTypeFlag kind = previewKind(dest, mime);
    if (kind == MessageTypeVideo) {
        // The still's size is known only once it is taken.
        QString preview;
        return makeAttachmentPreview(source, dest, mime, &preview, resolution) ? imagedecode::readHeader(preview).size
                                                                               : QSize();
    }
    if (kind != MessageTypeImage)
        return {};
    const QString small = imagePreviewName(PreviewNames(dest, scale), source);
    if (QFileInfo::exists(small))
        return imagedecode::readHeader(small).size;
    // A missing source (or a folder) has no header.
    const imagedecode::Header header = imagedecode::readHeader(source);
    if (header.size.isEmpty())
        return {};
    // What makeImageThumbnail will write, or the source itself when it already fits.
    return thumbnailSize(header.sourceSize, std::max(scale, 1), 320, 390).value_or(header.size);
}

} // namespace velmor
