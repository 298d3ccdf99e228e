// The bundle picture cache of commonController. Pictures are loaded once per key and
// kept for the whole run; the cache is shared by the main thread and the jobs that
// build rows, so every access holds the cache's mutex (never while decoding).
#include "model/bundle_pictures.h"
#include "model/common_controller.h"

namespace velmor {

namespace {
const QString kPng = QStringLiteral("png");
const QString kBmp = QStringLiteral("bmp");
const QString kIcns = QStringLiteral("icns");
const QString kSvg = QStringLiteral("svg");
} // namespace

QImage commonController::cachedOrLoad(const QString& key, const std::function<QImage()>& load)
{
    {
        std::lock_guard lock(resourceMutex_);
        auto it = resourceList_.constFind(key);
        if (it != resourceList_.constEnd())
            return it.value();
    }
    const QImage picture = load();
    if (picture.isNull())
        return {};
    std::lock_guard lock(resourceMutex_);
    // Another thread may have loaded the same key meanwhile: keep the first.
    auto it = resourceList_.constFind(key);
    if (it != resourceList_.constEnd())
        return it.value();
    resourceList_.insert(key, picture);
    return picture;
}

QImage commonController::getResourceByName(const QString& name, const QString& type)
{
    if (type != kBmp && type != kPng && type != kIcns) {
        std::lock_guard lock(resourceMutex_);
        return resourceList_.value(type + QLatin1Char('-') + name);
    }
    return cachedOrLoad(type + QLatin1Char('-') + name, [&] { return loadBundlePicture(name, type); });
}

QImage commonController::getResourceByKey(const QString& key)
{
    const qsizetype dash = key.indexOf(QLatin1Char('-'));
    if (dash < 0) {
        std::lock_guard lock(resourceMutex_);
        return resourceList_.value(key);
    }
    const QString type = key.left(dash);
    const QString name = key.mid(dash + 1);
    return cachedOrLoad(key, [&] {
        return type == kBmp || type == kPng ? loadBundlePicture(name, type) : QImage();
    });
}

QImage commonController::getResourceByName(const QString& name, QSizeF size, const QString& type)
{
    const QString key = QString::asprintf("%f-%f-", size.width(), size.height()) + type + QLatin1Char('-') + name;
    return cachedOrLoad(key, [&] { return type == kSvg ? renderBundleSvg(name, size) : QImage(); });
}

void commonController::setResourceByKey(const QImage& picture, const QString& key)
{
    std::lock_guard lock(resourceMutex_);
    resourceList_.insert(key, picture);
}

QHash<QString, QImage> commonController::resourceList() const
{
    std::lock_guard lock(resourceMutex_);
    return resourceList_;
}

} // namespace velmor
