#pragma once
// The parts of the attachment loaders that need no window: where a WhatsApp media file lies
// in a backup and in the data folder, and the small preview pictures of images and videos.
#include "model/enums.h"

#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmor {

// Whether a WhatsApp client of this version (its shared settings' "major.minor.patch",
// missing parts 0) kept its media under the app domain's "Library": versions before 2.18,
// compared as versions (a 3.1 is newer, not older). An empty version is a new client.
bool whatsAppMediaUnderAppLibrary(const QString& clientVersion);

struct WhatsAppMediaPaths {
    QString atomPath; // domain/sub-folder/relative path, as the backup's file index names it
    QString destPath; // the local copy below typeFolder
};
// The media file (or thumbnail) at relative, a path the WhatsApp database gives, of source 1
// (WhatsApp) or any other (WhatsApp Business). nullopt for an empty path or one the safe
// join refuses (absolute, "..", leaving typeFolder).
std::optional<WhatsAppMediaPaths> whatsAppMediaPaths(MessageSourceType source, const QString& clientVersion,
                                                     const QString& relative, const QString& typeFolder);

// loadAttachmentPreview: the small preview of an image or a video at source, named after
// dest ("<dest>-preview.appcreated.i.s.1.jpg" and the like, ".png" for WebP pictures, the
// scale appended from 144 dpi on), made once and then reused. *previewSmallPath gets the
// preview, the source (or the video's frame) itself when it is already small enough, or ""
// when no preview can be made. Answers whether a preview is available.
bool makeAttachmentPreview(const QString& source, const QString& dest, const QString& mime,
                           QString* previewSmallPath, QSizeF resolution);
// The pictures makeAttachmentPreview could draw nothing of because the data folder refused
// the preview it needed (a video's still; a picture is drawn from its own file instead),
// each "<file name> (<cause>)", since the last call; the list is emptied.
QStringList takeUnwrittenPreviews();
// The pixel size of the preview makeAttachmentPreview gives for the same arguments, from the
// headers of the preview made before or of the source (a video's still is made first when
// missing); invalid when no preview can be made.
QSize attachmentPreviewSize(const QString& source, const QString& dest, const QString& mime, QSizeF resolution);

} // namespace velmor
