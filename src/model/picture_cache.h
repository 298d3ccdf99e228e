#pragma once
// The decoded pictures of attachment bubbles, made when a row is drawn and kept in one
// bounded cache that every bubble cell shares. A conversation of thousands of photos is
// measured from the files' headers alone; only the rows on the screen (or on the page
// being printed) decode their pictures, and the least recently drawn are dropped first
// once the cache holds more than its capacity. Safe on any thread: the PDF job draws on
// its worker while the window draws on the main thread.
//
// The window never waits for a picture: while a DrawingWithoutWaiting lives on the main
// thread, a picture not made yet is queued on workers of the global queue (at most
// the rows of the latest paint first, in the order they were drawn) and its row draws a
// placeholder; once it is kept, the
// arrival listeners run on the main thread and the window draws again. A PDF, a print and
// the tools wait for every picture, as they draw it. One picture is made at a time in the
// process, whoever asks for it (the window's worker, a PDF's, a print's): each may take a
// decode's whole budget of memory.
#include <QCache>
#include <QImage>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace velmor {

class PictureCache {
public:
    // Room for a screen of full-size bubbles many times over, and for a page of pictures
    // prepared at 300 dots per inch.
    static constexpr qint64 kDefaultCapacityBytes = qint64(96) << 20;

    static PictureCache& shared();

    // Queued pictures beyond this many are forgotten, the oldest first: rows scrolled past
    // ask again when they are drawn again.
    static constexpr int kMaxQueued = 64;

    // The picture kept under key, or the one make gives (kept as well, a null one too, so
    // that a file that does not decode is not decoded again at every paint). While a
    // DrawingWithoutWaiting lives on this thread, a picture not kept yet is queued as
    // pictureOrQueue does and a null picture answered.
    QImage picture(const QString& key, const std::function<QImage()>& make);

    // The picture kept under key (null for a file that does not decode); when none is kept
    // and this thread draws without waiting, make is queued (once while it waits or runs)
    // and nullopt answered; otherwise make runs here and its picture is kept and answered.
    std::optional<QImage> pictureOrPending(const QString& key, const std::function<QImage()>& make);

    // The picture kept under key, or nullopt after make is queued on the workers (once
    // while it waits or runs). make runs on a worker: it copies what it needs.
    std::optional<QImage> pictureOrQueue(const QString& key, const std::function<QImage()>& make);

    // While one lives, pictures drawn on its thread that are not kept yet are queued and
    // not waited for.
    class DrawingWithoutWaiting {
    public:
        DrawingWithoutWaiting();
        ~DrawingWithoutWaiting();
        DrawingWithoutWaiting(const DrawingWithoutWaiting&) = delete;
        DrawingWithoutWaiting& operator=(const DrawingWithoutWaiting&) = delete;

    private:
        bool before_;
    };
    static bool drawingWithoutWaiting();

    // fn runs on the main thread each time a queued picture has been kept; the answer
    // names it for removeArrivalListener.
    int addArrivalListener(std::function<void()> fn);
    void removeArrivalListener(int id);
    // How many queued pictures wait or are being made.
    int queuedCount() const;
    // Forgets the queued pictures no worker has begun.
    void dropQueued();

    // A file's identity for a key: its size and modification time, so that a file written
    // again under the same name (a working copy of the next backup read) is decoded again.
    static QString fileIdentity(const QString& path);

    void setCapacityBytes(qint64 bytes);
    qint64 capacityBytes() const;
    // The bytes the kept pictures hold now.
    qint64 heldBytes() const;
    void clear();

private:
    PictureCache();
    void keep(const QString& key, const QImage& made);
    void runQueued();

    mutable std::mutex mutex_;
    // Held while a picture is made.
    std::mutex making_;
    // Costs in kilobytes: QCache counts in int.
    QCache<QString, QImage> pictures_;
    // Queued pictures, those of the latest paint at the front in the order they were asked
    // for; the keys waiting or being made.
    struct Job {
        QString key;
        std::function<QImage()> make;
        quint64 paint;
    };
    std::deque<Job> queue_;
    std::set<QString> queuedKeys_;
    // Made for the window but larger than the whole cache: kept until its paint takes it.
    std::map<QString, QImage> arrived_;
    bool working_ = false; // a worker runs the queue
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 0;
};

} // namespace velmor
