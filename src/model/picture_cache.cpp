/*
 * Keeps decoded pictures in a size-limited cache and makes the absent ones either at once or in
 * the background. A normal caller waits while its picture is made; a thread inside a
 * DrawingWithoutWaiting scope gets nullopt instead, and the job is queued for a single background
 * worker. After each job the worker has the listeners called on the main thread, so that they can
 * ask again. mutex_ guards the shared state and is not held while a picture is made; making_ lets
 * one picture be made at a time and is taken before mutex_, never after it.
 */
#include "model/picture_cache.h"

#include "platform/dispatch.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <vector>

namespace velmor {

namespace {

// Costs are whole kilobytes, the unit of the cache's limit: a 100 x 100 picture of 4 bytes per
// pixel has 40000 bytes and costs 39.
int costOf(const QImage& picture)
{
    // A null picture still takes a slot: one kilobyte.
    return int(std::max<qint64>(1, picture.sizeInBytes() >> 10));
}

thread_local bool tDrawingWithoutWaiting = false;
// Counts the paints drawing without waiting: a paint's pictures come before older ones'.
std::atomic<quint64> gPaints{0};
thread_local quint64 tPaint = 0;

} // namespace

PictureCache::PictureCache() : pictures_(int(kDefaultCapacityBytes >> 10)) {}

PictureCache& PictureCache::shared()
{
    static PictureCache cache;
    return cache;
}

QImage PictureCache::picture(const QString& key, const std::function<QImage()>& make)
{
    // In a DrawingWithoutWaiting scope a picture still pending comes back as a null image, the
    // same as one that could not be made.
    return pictureOrPending(key, make).value_or(QImage());
}

std::optional<QImage> PictureCache::pictureOrPending(const QString& key, const std::function<QImage()>& make)
{
    if (tDrawingWithoutWaiting)
        return pictureOrQueue(key, make);
    {
        std::lock_guard lock(mutex_);
        if (const QImage* kept = pictures_.object(key))
            return *kept;
    }
    // Decoded outside the cache's lock: another thread's paint does not wait for this file.
    QImage made;
    {
        std::lock_guard turn(making_);
        // Made meanwhile by the thread whose turn it was.
        {
            // The second look is needed because the wait for making_ may have been long; without
            // it two threads asking for one key would both decode it.
            std::lock_guard lock(mutex_);
            if (const QImage* kept = pictures_.object(key))
                return *kept;
        }
        made = make();
    }
    keep(key, made);
    return made;
}

void PictureCache::keep(const QString& key, const QImage& made)
{
    // A null result is kept too, so a picture that failed is not tried again while its entry stays
    // in the cache.
    std::lock_guard lock(mutex_);
    // A picture larger than the whole cache is drawn once and not kept.
    pictures_.insert(key, new QImage(made), costOf(made));
}

std::optional<QImage> PictureCache::pictureOrQueue(const QString& key, const std::function<QImage()>& make)
{
    std::lock_guard lock(mutex_);
    if (const QImage* kept = pictures_.object(key))
        return *kept;
    // One too large to keep is handed to the paint its coming asks for, once.
    if (const auto arrived = arrived_.find(key); arrived != arrived_.end()) {
        const QImage picture = arrived->second;
        arrived_.erase(arrived);
        return picture;
    }
    // A key stays in this set while it waits and while it is being made, so repeated paints do not
    // queue it twice.
    if (queuedKeys_.count(key))
        return std::nullopt;
    queuedKeys_.insert(key);
    const quint64 paint = tPaint;
    // The queue runs from the newest paint to the oldest, in order of asking within one paint.
    // With jobs of paints 7, 7, 5, a new job of paint 7 goes third and one of paint 8 goes first.
    const auto olderPaint = std::find_if(queue_.begin(), queue_.end(), [paint](const Job& j) { return j.paint < paint; });
    queue_.insert(olderPaint, Job{key, make, paint});
    // The overflow is cut from the oldest paint's end. The key must leave the set as well, or
    // later requests for it would stay pending forever.
    while (queue_.size() > size_t(kMaxQueued)) {
        queuedKeys_.erase(queue_.back().key);
        queue_.pop_back();
    }
    // The flag changes only under mutex_, and the worker clears it in the same locked step that
    // finds the queue empty, so no job is left without a worker.
    if (!working_) {
        working_ = true;
        dispatchGlobalAsync([this] { runQueued(); });
    }
    return std::nullopt;
}

void PictureCache::runQueued()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                working_ = false;
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        QImage made;
        {
            std::lock_guard turn(making_);
            // Made meanwhile by a thread that waited for it (a PDF's page): kept already.
            bool kept = false;
            {
                std::lock_guard lock(mutex_);
                if (const QImage* picture = pictures_.object(job.key)) {
                    made = *picture;
                    kept = true;
                }
            }
            if (!kept)
                made = job.make();
        }
        {
            std::lock_guard lock(mutex_);
            if (pictures_.contains(job.key)) {
                // Nothing to keep again.
            } else if (!pictures_.insert(job.key, new QImage(made), costOf(made))) {
                if (arrived_.size() >= size_t(kMaxQueued))
                    arrived_.clear();
                arrived_[job.key] = made;
            }
            // Released only after the result is stored, so a request in between finds either the
            // pending key or the picture.
            queuedKeys_.erase(job.key);
        }
        dispatchMainAsync([this] {
            std::vector<std::function<void()>> listeners;
            {
                // The functions are copied under the lock and called after it is released, so a
                // listener can call back into the cache.
                std::lock_guard lock(mutex_);
                for (const auto& [id, fn] : listeners_)
                    listeners.push_back(fn);
            }
            for (const auto& fn : listeners)
                fn();
        });
    }
}

// The previous mode is remembered, so the end of a nested scope leaves the outer one still drawing
// without waiting.
PictureCache::DrawingWithoutWaiting::DrawingWithoutWaiting() : before_(tDrawingWithoutWaiting)
{
    tDrawingWithoutWaiting = true;
    tPaint = ++gPaints;
}

PictureCache::DrawingWithoutWaiting::~DrawingWithoutWaiting() { tDrawingWithoutWaiting = before_; }

bool PictureCache::drawingWithoutWaiting() { return tDrawingWithoutWaiting; }

int PictureCache::addArrivalListener(std::function<void()> fn)
{
    std::lock_guard lock(mutex_);
    const int id = ++nextListener_;
    listeners_[id] = std::move(fn);
    return id;
}

void PictureCache::removeArrivalListener(int id)
{
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

int PictureCache::queuedCount() const
{
    // Counts the job being made as well as those waiting.
    std::lock_guard lock(mutex_);
    return int(queuedKeys_.size());
}

void PictureCache::dropQueued()
{
    // Drops only the waiting jobs; one already taken by the worker is finished and announced.
    std::lock_guard lock(mutex_);
    for (const auto& job : queue_)
        queuedKeys_.erase(job.key);
    queue_.clear();
}

QString PictureCache::fileIdentity(const QString& path)
{
    // A file of 2048 bytes modified 1000 ms after the epoch gives "2048.1000"; a change of size or
    // time gives another text.
    const QFileInfo info(path);
    return QStringLiteral("%1.%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

void PictureCache::setCapacityBytes(qint64 bytes)
{
    std::lock_guard lock(mutex_);
    // Rounded down to whole kilobytes, but at least one: 1500 bytes become 1, which
    // capacityBytes() reports as 1024. Lowering the limit evicts the least recently used pictures
    // at once.
    pictures_.setMaxCost(int(std::max<qint64>(1, bytes >> 10)));
}

qint64 PictureCache::capacityBytes() const
{
    std::lock_guard lock(mutex_);
    return qint64(pictures_.maxCost()) << 10;
}

qint64 PictureCache::heldBytes() const
{
    // Sums the rounded costs, so a null picture counts as 1024 bytes; pictures in arrived_ are not
    // included.
    std::lock_guard lock(mutex_);
    return qint64(pictures_.totalCost()) << 10;
}

void PictureCache::clear()
{
    // Queued jobs and pictures in arrived_ stay, so a job still running can add its picture
    // afterwards.
    std::lock_guard lock(mutex_);
    pictures_.clear();
}

} // namespace velmor
