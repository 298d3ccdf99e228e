#pragma once
// What one decode of a picture file leaves for its previews of other sizes. The window asks
// for a photo's preview at its own scale and a PDF or a print for the same photo at theirs;
// each decode of a large picture reads and decodes the whole file, so the second preview is
// made from what the first decode left when that is large enough: the picture fitted at the
// scale it was decoded for (held in memory, a few at a time), or the preview file written at
// that scale. A preview asked for while another thread decodes the same file waits for that
// decode instead of starting its own. Safe on any thread.
#include <QCache>
#include <QImage>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace velmor {

class ReducedCopies {
public:
    // Held in memory: room for a few photos fitted at a print's scale (1280 x 960 pixels, 5 MB each).
    static constexpr qint64 kPictureBytes = qint64(24) << 20;
    // Preview files remembered.
    static constexpr int kFiles = 4096;

    static ReducedCopies& shared();

    // The picture of a file reduced for the previews fitted at `scale`: in memory, or as the
    // preview file at path.
    struct Copy {
        QSize sourceSize; // the picture's own size, upright
        int scale = 0;
        QImage picture; // null: the copy is the file at path
        QString path;
        // Decoded larger than asked, for the larger previews expected: held in memory until used.
        bool forLater = false;
    };

    // One caller's turn at a file: either a copy made for `scale` or more was found (kept, or
    // left by the decode under way that the turn waited for), or the caller decodes the file
    // and tells what it left with keep(). Threads asking for the same file meanwhile wait
    // until the turn ends.
    class Turn {
    public:
        Turn(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();
        const std::optional<Copy>& found() const { return found_; }
        // What the caller made: a picture decoded larger than asked (held for the previews
        // expected), a picture others wait for, or the preview file it wrote.
        void keep(Copy copy);

    private:
        friend class ReducedCopies;
        Turn(ReducedCopies* owner, QString key, std::optional<Copy> found, bool decoding);
        ReducedCopies* owner_;
        QString key_;
        std::optional<Copy> found_;
        bool decoding_;
    };

    // The turn at the file named by key (see fileKey) for a preview at scale.
    Turn begin(const QString& key, int scale);

    // A file's key: its path, size, time of change and inode, and the box its previews fit
    // into (points at scale 1).
    static QString fileKey(const QString& path, double maxWidth, double maxHeight);

    // Forgets every copy (tests).
    void clear();

private:
    ReducedCopies();
    std::optional<Copy> kept(const QString& key, int scale);
    void store(const QString& key, Copy copy);
    void end(const QString& key, bool decoding);

    std::mutex mutex_;
    std::condition_variable ended_;
    std::map<QString, int> decoding_; // files being decoded
    std::map<QString, int> waiting_;  // threads waiting for them
    QCache<QString, Copy> pictures_;  // cost in kilobytes
    QCache<QString, Copy> files_;
};

} // namespace velmor
