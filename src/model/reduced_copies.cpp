/*
 * Lets threads that preview the same picture file share one decode. begin() answers with a Turn
 * that carries a kept copy, or marks the file as being decoded and makes others who ask for it
 * wait until that Turn is destroyed. Before that, keep() leaves a picture in memory or the path of
 * a preview file for them. One mutex guards both caches and both maps, and is not held during the
 * decode itself.
 */
#include "model/reduced_copies.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

namespace velmor {

ReducedCopies::ReducedCopies() : pictures_(int(kPictureBytes >> 10)), files_(kFiles) {}

ReducedCopies& ReducedCopies::shared()
{
    static ReducedCopies copies;
    return copies;
}

// An empty key, given when the file cannot be examined, makes begin() hand out a turn without an
// owner: the caller decodes alone and keep() stores nothing.
QString ReducedCopies::fileKey(const QString& path, double maxWidth, double maxHeight)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    struct stat st {};
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1\x1f%2\x1f%3.%4\x1f%5\x1f%6x%7")
        .arg(absolute)
        .arg(qint64(st.st_size))
        .arg(qint64(st.st_mtim.tv_sec))
        .arg(qint64(st.st_mtim.tv_nsec))
        .arg(quint64(st.st_ino))
        .arg(maxWidth)
        .arg(maxHeight);
}

// Call with mutex_ held. A copy made for scale 2 serves scale 1 but not 3. It is answered by
// value, since a later insert may delete the cached object.
std::optional<ReducedCopies::Copy> ReducedCopies::kept(const QString& key, int scale)
{
    if (const Copy* picture = pictures_.object(key); picture && picture->scale >= scale)
        return *picture;
    if (const Copy* file = files_.object(key); file && file->scale >= scale) {
        if (QFileInfo::exists(file->path))
            return *file;
        files_.remove(key); // removed with the data folder's previews
    }
    return std::nullopt;
}

ReducedCopies::Turn ReducedCopies::begin(const QString& key, int scale)
{
    if (key.isEmpty())
        return Turn(nullptr, key, std::nullopt, false);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (std::optional<Copy> copy = kept(key, scale))
            return Turn(this, key, std::move(copy), false);
        if (!decoding_.count(key)) {
            decoding_[key] = scale;
            return Turn(this, key, std::nullopt, true);
        }
        // Decoded by another thread now: its copy may serve this scale too, and two decodes
        // of one large picture at once would hold it twice.
        ++waiting_[key];
        // The end of any file's decode wakes this thread, and the copy left may be too small, so
        // the loop looks again; when nothing serves, one waiter becomes the next decoder.
        ended_.wait(lock);
        if (--waiting_[key] == 0)
            waiting_.erase(key);
    }
}

void ReducedCopies::store(const QString& key, Copy copy)
{
    std::lock_guard lock(mutex_);
    if (!copy.picture.isNull() && (copy.forLater || waiting_.count(key))) {
        const Copy* held = pictures_.object(key);
        if (!held || held->scale <= copy.scale) {
            // A picture of 1280 x 960 pixels at 4 bytes each costs 4800 of the cache's 24576
            // kilobytes, so five fit.
            const int cost = int(std::max<qint64>(1, copy.picture.sizeInBytes() >> 10));
            pictures_.insert(key, new Copy(std::move(copy)), cost);
        }
        return;
    }
    if (copy.path.isEmpty())
        return;
    // A picture held for a scale its file now serves is let go.
    if (const Copy* held = pictures_.object(key); held && held->scale <= copy.scale)
        pictures_.remove(key);
    copy.picture = QImage();
    const Copy* file = files_.object(key);
    if (!file || file->scale <= copy.scale)
        files_.insert(key, new Copy(std::move(copy)));
}

void ReducedCopies::end(const QString& key, bool decoding)
{
    if (!decoding)
        return;
    {
        std::lock_guard lock(mutex_);
        decoding_.erase(key);
    }
    ended_.notify_all();
}

void ReducedCopies::clear()
{
    std::lock_guard lock(mutex_);
    pictures_.clear();
    files_.clear();
}

ReducedCopies::Turn::Turn(ReducedCopies* owner, QString key, std::optional<Copy> found, bool decoding)
    : owner_(owner), key_(std::move(key)), found_(std::move(found)), decoding_(decoding)
{
}

// The turn moved from loses its owner, so its destructor does not end the decode early.
ReducedCopies::Turn::Turn(Turn&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)), found_(std::move(other.found_)),
      decoding_(std::exchange(other.decoding_, false))
{
}

ReducedCopies::Turn::~Turn()
{
    if (owner_)
        owner_->end(key_, decoding_);
}

void ReducedCopies::Turn::keep(Copy copy)
{
    if (owner_)
        owner_->store(key_, std::move(copy));
}

} // namespace velmor
