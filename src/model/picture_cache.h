#pragma once
// The decoded pictures of attachment bubbles, made when a row is drawn and kept in one
// bounded cache that every bubble cell shares. A conversation of thousands of photos is
// measured from the files' headers alone; only the rows on the screen (or on the page
// being printed) decode their pictures, and the least recently drawn are dropped first
// once the cache holds more than its capacity. Safe on any thread: the PDF job draws on
// its worker while the window draws on the main thread.
#include <QCache>
#include <QImage>
#include <QString>

#include <functional>
#include <mutex>

namespace velmor {

class PictureCache {
public:
    // Room for a screen of full-size bubbles many times over, and for a page of pictures
    // prepared at 300 dots per inch.
    static constexpr qint64 kDefaultCapacityBytes = qint64(96) << 20;

    static PictureCache& shared();

    // The picture kept under key, or the one make gives (kept as well, a null one too, so
    // that a file that does not decode is not decoded again at every paint).
    QImage picture(const QString& key, const std::function<QImage()>& make);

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

    mutable std::mutex mutex_;
    // Costs in kilobytes: QCache counts in int.
    QCache<QString, QImage> pictures_;
};

} // namespace velmor
