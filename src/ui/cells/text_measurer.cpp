#include "ui/cells/text_measurer.h"

#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QtMath>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>

#include <unicode/uchar.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace velmor {

namespace cellfonts {

namespace {
std::mutex g_familyMutex;
QString g_family;
} // namespace

void setFamily(const QString& family)
{
    std::lock_guard lock(g_familyMutex);
    g_family = family;
}

QString family()
{
    std::lock_guard lock(g_familyMutex);
    if (g_family.isEmpty())
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return g_family;
}

namespace {

// The cells ask for their fonts for every row of a conversation; the few fonts there are
// stay made, and every row shares them. (Held for the life of the process: a font outlives
// its last use at exit.)
QFont madeFont(double pointSize, bool bold)
{
    struct Key {
        QString family;
        double size;
        bool bold;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return qHashMulti(0, k.family, k.size, k.bold); }
    };
    static std::mutex mutex;
    static auto* made = new std::unordered_map<Key, QFont, KeyHash>;
    Key key{family(), qMax(1.0, pointSize), bold};
    std::lock_guard lock(mutex);
    auto it = made->find(key);
    if (it == made->end()) {
        QFont font(key.family);
        font.setPointSizeF(key.size);
        font.setStyleHint(QFont::SansSerif);
        font.setBold(bold);
        it = made->emplace(std::move(key), font).first;
    }
    return it->second;
}

} // namespace

QFont systemFont(double pointSize)
{
    return madeFont(pointSize, false);
}

QFont boldSystemFont(double pointSize)
{
    return madeFont(pointSize, true);
}

QColor grey()
{
    return QColor::fromRgbF(0.5, 0.5, 0.5);
}

} // namespace cellfonts

namespace {

// A device of 72 dots per inch, so that a point size lays out in points.
const QPaintDevice* referenceDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return &device;
}

// The family that draws emoji in colour. Text fonts often carry plain outline glyphs for
// some emoji (a thumb, a heart), which the font fallback would pick first.
const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

// Whether a grapheme cluster is shown as one emoji: a character shown as emoji by default
// (regional-indicator flags included), or any emoji character asking for the emoji form
// with U+FE0F, a keycap (digit, "#" or "*" with U+20E3), a skin tone or a joined sequence.
// The cluster is shaped whole in the colour font, so its marks never fall to a text font
// that would draw them as boxes over the next letter.
bool clusterIsEmoji(QStringView cluster)
{
    bool first = true, emojiBase = false, presentation = false, asksEmoji = false;
    for (const char32_t c : cluster.toUcs4()) {
        if (first) {
            emojiBase = u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI);
            presentation = u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_PRESENTATION);
            first = false;
            continue;
        }
        if (c == 0xFE0F || c == 0x20E3 || c == 0x200D || u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_MODIFIER))
            asksEmoji = true;
        if (c == 0xFE0E)
            return false; // the text form asked for
    }
    return presentation || (emojiBase && asksEmoji);
}

// The emoji font of a text font: the same size, a fifth larger, since the colour glyphs
// sit inside the ascent and look smaller than the letters beside them otherwise.
constexpr double kEmojiScale = 1.2;

// A text ready for layout: the emoji clusters marked for the colour font, whole grapheme
// clusters each, and the U+FE0F inside them dropped. The font fallback hands that selector
// to a text font, which splits the cluster into separate runs; the colour font then cannot
// join a keycap ("1", U+FE0F, U+20E3) or a joined sequence (the rainbow flag) into its one
// glyph and draws two emoji side by side. Inside the colour font's range it asks for
// nothing that the range does not already give.
struct EmojiText {
    QString text;
    QList<QTextLayout::FormatRange> ranges;
};

EmojiText markEmoji(const QString& text, const QFont& font)
{
    EmojiText out;
    out.text.reserve(text.size());
    QTextCharFormat emoji;
    QFont emojiFont(kEmojiFamily);
    emojiFont.setPointSizeF(font.pointSizeF() * kEmojiScale);
    emoji.setFont(emojiFont, QTextCharFormat::FontPropertiesSpecifiedOnly);
    emoji.setFontFamilies(QStringList{kEmojiFamily});
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = clusters.toNextBoundary();
        if (end < 0)
            end = text.size();
        const QStringView cluster = QStringView(text).mid(start, end - start);
        if (clusterIsEmoji(cluster)) {
            QString shaped = cluster.toString();
            // The first character is the emoji itself; only selectors after it go.
            if (shaped.size() > 1)
                shaped = shaped.left(1) + shaped.mid(1).remove(QChar(0xFE0F));
            const int at = int(out.text.size());
            out.text += shaped;
            if (!out.ranges.isEmpty() && out.ranges.last().start + out.ranges.last().length == at)
                out.ranges.last().length += int(shaped.size());
            else
                out.ranges.append({at, int(shaped.size()), emoji});
        } else {
            out.text += cluster;
        }
        start = end;
    }
    return out;
}

struct LaidOut {
    std::unique_ptr<QTextLayout> layout;
    QSizeF size;
};

LaidOut layOut(const QString& text, const TextStyle& style, double maxWidth)
{
    // Paragraph separators the phone keeps ("\r", U+2029) break lines like "\n".
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QChar::LineSeparator);
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    shown.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    QFont font = style.font;
    font.setUnderline(style.underline);
    const EmojiText marked = markEmoji(shown, font);
    auto layout = std::make_unique<QTextLayout>(marked.text, font, const_cast<QPaintDevice*>(referenceDevice()));
    QTextOption option(style.alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->setFormats(marked.ranges);
    const double width = qMax(1.0, maxWidth);
    double y = 0;
    double widest = 0;
    layout->beginLayout();
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + qMax(0.0, line.leading());
        widest = qMax(widest, line.naturalTextWidth());
    }
    layout->endLayout();
    return {std::move(layout), QSizeF(widest, y)};
}

} // namespace

namespace {

// Sizes already measured. A conversation measures the same texts again and again (the
// sender column once per bubble, the same short answers, the notices), and laying text out
// is the dearest step of building its rows. The colour does not change a size, so it is
// not part of the key.
struct MeasureKey {
    QString text;
    QFont font;
    bool underline;
    int alignment;
    double maxWidth;
    bool operator==(const MeasureKey&) const = default;
};

size_t qHash(const MeasureKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.text, k.font, k.underline, k.alignment, k.maxWidth);
}

class MeasureCache {
public:
    std::optional<QSizeF> find(const MeasureKey& key)
    {
        std::lock_guard lock(mutex_);
        const auto it = sizes_.constFind(key);
        if (it == sizes_.cend())
            return std::nullopt;
        return *it;
    }

    void insert(MeasureKey key, QSizeF size)
    {
        std::lock_guard lock(mutex_);
        // Bounded by entries and by the text held; when full it starts again rather than
        // keeping track of ages.
        if (sizes_.size() >= kMaxEntries || chars_ + key.text.size() > kMaxChars) {
            sizes_.clear();
            chars_ = 0;
        }
        chars_ += key.text.size();
        sizes_.insert(std::move(key), size);
    }

private:
    static constexpr qsizetype kMaxEntries = 200000;
    static constexpr qsizetype kMaxChars = 16 * 1024 * 1024;
    std::mutex mutex_;
    QHash<MeasureKey, QSizeF> sizes_;
    qsizetype chars_ = 0;
};

MeasureCache& measureCache()
{
    static MeasureCache cache;
    return cache;
}

} // namespace

QString boundedBeginning(const QString& text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    // The finder reads only the head, a little past the bound so that it sees the whole
    // cluster standing there (a flag, a family, a letter with its marks); never the rest
    // of a huge text.
    const QStringView head = QStringView(text).left(maxUnits + 256);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, head.data(), head.size());
    clusters.setPosition(maxUnits);
    qsizetype cut = clusters.isAtBoundary() ? maxUnits : clusters.toPreviousBoundary();
    if (cut <= 0) {
        // One cluster longer than the bound (marks piled on one letter): cut at a
        // character, never between the halves of a surrogate pair.
        cut = maxUnits;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
    }
    return text.left(cut) + QChar(0x2026);
}

QString elideToFit(const TextMeasurer& measurer, const QString& text, const TextStyle& style, double maxWidth,
                   double maxHeight)
{
    const auto fits = [&](const QString& t) {
        const QSizeF size = measurer.measure(t, style, maxWidth);
        return size.width() <= maxWidth + 0.01 && size.height() <= maxHeight + 0.01;
    };
    const QString ellipsis(QChar(0x2026));
    // A text beyond the bound is shown cut whatever the box: only its beginning is laid out.
    const bool cut = text.size() > kElideUnits;
    const QString head = cut ? boundedBeginning(text, kElideUnits).chopped(1) : text;
    const QString whole = cut ? head.trimmed() + ellipsis : text;
    if (text.isEmpty() || fits(whole))
        return whole;
    // Every grapheme boundary is a place to cut; the longest start that fits is searched.
    QList<qsizetype> cuts;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, head);
    for (qsizetype at = clusters.toNextBoundary(); at > 0 && at < head.size(); at = clusters.toNextBoundary())
        cuts << at;
    qsizetype low = 0, high = cuts.size(); // cuts[low - 1] fits; cuts[high] does not
    // Lengths doubling from one cluster first, so that a box of a few lines lays out only
    // about twice what it holds, never the whole head again and again.
    for (qsizetype probe = 1; probe <= high; probe *= 2) {
        if (!fits(head.left(cuts[probe - 1]).trimmed() + ellipsis)) {
            high = probe - 1;
            break;
        }
        low = probe;
    }
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(head.left(cuts[mid - 1]).trimmed() + ellipsis))
            low = mid;
        else
            high = mid - 1;
    }
    if (low == 0)
        return fits(ellipsis) ? ellipsis : QString();
    return head.left(cuts[low - 1]).trimmed() + ellipsis;
}

ClipTo::ClipTo(QPainter& painter, const QRectF& rect) : painter_(painter)
{
    painter_.save();
    // Without a clip yet, the intersection is rect itself.
    painter_.setClipRect(rect, Qt::IntersectClip);
}

ClipTo::~ClipTo()
{
    painter_.restore();
}

QSizeF QtTextMeasurer::measure(const QString& text, const TextStyle& style, double maxWidth) const
{
    if (text.isEmpty())
        return {0, 0};
    MeasureKey key{text, style.font, style.underline, int(style.alignment), maxWidth};
    if (const std::optional<QSizeF> known = measureCache().find(key))
        return *known;
    const QSizeF size = layOut(text, style, maxWidth).size;
    measureCache().insert(std::move(key), size);
    return size;
}

void QtTextMeasurer::draw(QPainter& painter, const QString& text, const TextStyle& style, const QRectF& rect) const
{
    if (text.isEmpty() || rect.width() <= 0)
        return;
    // Laid out a point wider than the rect, so a rect of the measured size rounded to whole
    // points (possibly down) wraps the text as it was measured.
    LaidOut laid = layOut(text, style, std::ceil(rect.width()) + 1);
    painter.save();
    painter.setPen(style.color);
    const QPaintEngine* engine = painter.paintEngine();
    const bool vectorOutput = engine && engine->type() == QPaintEngine::Pdf;
    if (vectorOutput && !laid.layout->formats().isEmpty()) {
        // PDF output cannot hold the colour bitmaps of emoji glyphs: a text with emoji is
        // drawn as a picture at the output's own pixel density. Only the part inside the clip
        // is made: a bubble that runs over many printed pages is drawn once per page, and the
        // picture of all of it on every page made its PDF grow with the square of its length.
        const double scale = qMax(1.0, painter.combinedTransform().m11());
        const QSizeF size(qMax(rect.width(), laid.size.width()) + 2, laid.size.height() + 2);
        const QRectF whole(QPointF(0, 0), size); // in the picture's points, from rect's top left
        QRectF band = whole;
        if (painter.hasClipping()) {
            const QRectF visible = whole.intersected(painter.clipBoundingRect().translated(-rect.topLeft()));
            if (visible.isEmpty()) {
                painter.restore();
                return;
            }
            // Whole pixels of the picture, so that the parts of one text drawn on two pages meet.
            if (visible != whole)
                band = QRectF(QPointF(std::floor(visible.left() * scale), std::floor(visible.top() * scale)) / scale,
                              QPointF(std::ceil(visible.right() * scale), std::ceil(visible.bottom() * scale)) / scale);
        }
        QImage picture(qCeil(band.width() * scale), qCeil(band.height() * scale), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(scale, scale);
        p.translate(-band.topLeft());
        p.setPen(style.color);
        laid.layout->draw(&p, QPointF(0, 0));
        p.end();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(band == whole ? QRectF(rect.topLeft(), size)
                                        : QRectF(rect.topLeft() + band.topLeft(), QSizeF(picture.size()) / scale),
                          picture);
    } else {
        laid.layout->draw(&painter, rect.topLeft());
    }
    painter.restore();
}

QSizeF FakeTextMeasurer::measure(const QString& text, const TextStyle& style, double maxWidth) const
{
    if (text.isEmpty())
        return {0, 0};
    const qsizetype perLine = qMax<qsizetype>(1, qsizetype(std::floor(maxWidth / 6.0)));
    qsizetype lines = 0;
    qsizetype widest = 0;
    QString normalised = text;
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& part : normalised.split(QLatin1Char('\n'))) {
        const qsizetype n = part.size();
        lines += qMax<qsizetype>(1, (n + perLine - 1) / perLine);
        widest = qMax(widest, qMin(n, perLine));
    }
    return QSizeF(widest * 6.0, lines * 15.0);
}

struct TextPremeasure::Run {
    QStringList texts;
    TextStyle style;
    double maxWidth = 0;
    std::atomic<qsizetype> next{0};
    std::atomic<bool> stop{false};
};

namespace {

QThreadPool& premeasurePool()
{
    // Its own threads, so the global queue's jobs never wait behind them; they stay a while
    // after a conversation, keeping their fonts loaded for the next one.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
        p->setExpiryTimeout(60000);
        return p;
    }();
    return *pool;
}

} // namespace

// One worker of a run: measures batches of the run's texts in order until they are all
// taken or the run stops.
class TextPremeasure::Worker : public QRunnable {
public:
    Worker(std::shared_ptr<Run> run, const TextMeasurer& measurer) : run_(std::move(run)), measurer_(measurer)
    {
        setAutoDelete(false);
    }

    void run() override
    {
        constexpr qsizetype kBatch = 16;
        while (!run_->stop.load(std::memory_order_relaxed)) {
            const qsizetype first = run_->next.fetch_add(kBatch);
            if (first >= run_->texts.size())
                break;
            const qsizetype end = qMin(first + kBatch, run_->texts.size());
            // Read through a const list: a non-const index would detach the list shared by
            // the workers (and the caller), each thread copying it at once.
            const QStringList& texts = run_->texts;
            for (qsizetype j = first; j < end && !run_->stop.load(std::memory_order_relaxed); ++j)
                measurer_.measure(texts.at(j), run_->style, run_->maxWidth);
        }
        std::lock_guard lock(mutex_);
        done_ = true;
        finished_.notify_all();
    }

    void wait()
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
    }

private:
    std::shared_ptr<Run> run_;
    const TextMeasurer& measurer_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
};

TextPremeasure::TextPremeasure(QStringList texts, TextStyle style, double maxWidth) : run_(std::make_shared<Run>())
{
    run_->texts = std::move(texts);
    run_->style = std::move(style);
    run_->maxWidth = maxWidth;
    // Only Qt's own layout is known to be safe on other threads (and only its sizes are kept).
    if (run_->texts.size() < 2 || !dynamic_cast<const QtTextMeasurer*>(&textMeasurer()))
        return;
    QThreadPool& pool = premeasurePool();
    const int count = int(qMin<qsizetype>(pool.maxThreadCount(), run_->texts.size() / 2 + 1));
    for (int i = 0; i < count; ++i) {
        workers_.push_back(std::make_unique<Worker>(run_, textMeasurer()));
        pool.start(workers_.back().get());
    }
}

TextPremeasure::~TextPremeasure()
{
    run_->stop = true;
    // A worker that has not started is taken back; one that has is waited for, so none
    // still measures with a measurer or texts that are gone once the caller goes on.
    for (const std::unique_ptr<Worker>& worker : workers_) {
        if (!premeasurePool().tryTake(worker.get()))
            worker->wait();
    }
}

namespace {
const QtTextMeasurer g_qtMeasurer;
std::atomic<const TextMeasurer*> g_measurer{nullptr};
} // namespace

const TextMeasurer& textMeasurer()
{
    const TextMeasurer* m = g_measurer.load();
    return m ? *m : g_qtMeasurer;
}

const TextMeasurer* installTextMeasurer(const TextMeasurer* measurer)
{
    return g_measurer.exchange(measurer);
}

} // namespace velmor
