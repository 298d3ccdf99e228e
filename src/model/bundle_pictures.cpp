#include "model/bundle_pictures.h"

#include "platform/image_decode.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <mutex>

// The resources live in a static library, whose initialiser the linker would drop unless
// something refers to it; Q_INIT_RESOURCE must be called outside any namespace.
static void initBundleResources()
{
    Q_INIT_RESOURCE(resources);
    // The pictures painted at build time (tools/paint_artwork).
    Q_INIT_RESOURCE(artwork);
}

namespace velmor {

namespace {

constexpr int kMaxSvgSide = 8192;

QMutex gFolderMutex;
QString gFolderOverride;

} // namespace

QString bundleResourceFolder()
{
    static std::once_flag once;
    std::call_once(once, initBundleResources);
    QMutexLocker lock(&gFolderMutex);
    return gFolderOverride.isEmpty() ? QStringLiteral(":/resources") : gFolderOverride;
}

void setBundleResourceFolder(const QString& folder)
{
    QMutexLocker lock(&gFolderMutex);
    gFolderOverride = folder;
}

QString bundleResourcePath(const QString& name, const QString& type)
{
    return bundleResourceFolder() + u'/' + name + u'.' + type;
}

QImage loadBundlePicture(const QString& name, const QString& type)
{
    if (name.isEmpty() || type.isEmpty())
        return {};
    imagedecode::Limits limits;
    limits.allowIcns = true; // our own files
    return imagedecode::decodeFile(bundleResourcePath(name, type), limits).image;
}

QImage renderBundleSvg(const QString& name, QSizeF size)
{
    if (name.isEmpty() || !(size.width() > 0) || !(size.height() > 0))
        return {};
    // A size below one point still gives one pixel.
    const int w = qMax(1, int(std::ceil(size.width())));
    const int h = qMax(1, int(std::ceil(size.height())));
    if (w > kMaxSvgSide || h > kMaxSvgSide)
        return {};
    const QString path = bundleResourcePath(name, QStringLiteral("svg"));
    if (!QFileInfo(path).isFile())
        return {}; // an icon we do not ship: no picture, and no complaint from the renderer
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
    painter.end();
    return image;
}

} // namespace velmor
