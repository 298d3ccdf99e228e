#include "model/picture_cache.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace velmor {

namespace {

int costOf(const QImage& picture)
{
    // A null picture still takes a slot: one kilobyte.
    return int(std::max<qint64>(1, picture.sizeInBytes() >> 10));
}

} // namespace

PictureCache::PictureCache() : pictures_(int(kDefaultCapacityBytes >> 10)) {}

PictureCache& PictureCache::shared()
{
    static PictureCache cache;
    return cache;
}

QImage PictureCache::picture(const QString& key, const std::function<QImage()>& make)
{
    {
        std::lock_guard lock(mutex_);
        if (const QImage* kept = pictures_.object(key))
            return *kept;
    }
    // Decoded outside the lock: another thread's paint does not wait for this file.
    QImage made = make();
    std::lock_guard lock(mutex_);
    // A picture larger than the whole cache is drawn once and not kept.
    pictures_.insert(key, new QImage(made), costOf(made));
    return made;
}

QString PictureCache::fileIdentity(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1.%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

void PictureCache::setCapacityBytes(qint64 bytes)
{
    std::lock_guard lock(mutex_);
    pictures_.setMaxCost(int(std::max<qint64>(1, bytes >> 10)));
}

qint64 PictureCache::capacityBytes() const
{
    std::lock_guard lock(mutex_);
    return qint64(pictures_.maxCost()) << 10;
}

qint64 PictureCache::heldBytes() const
{
    std::lock_guard lock(mutex_);
    return qint64(pictures_.totalCost()) << 10;
}

void PictureCache::clear()
{
    std::lock_guard lock(mutex_);
    pictures_.clear();
}

} // namespace velmor
