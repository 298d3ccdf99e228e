// Renders conversations of a phone message database as the conversation view draws them,
// for looking at every row kind without the window:
//
//   render_conversation DB [ADDRESSBOOK] (--conversation N | --all) --out DIR
//                       [--width W] [--scale S] [--theme 1|2] [--sender 0|1|2] [--date 0|1|2]
//                       [--home DIR] [--pdf [--logo]] [--press ROWS] [--select ROWS] [--popup ROW]
//                       [--ios N]
//   render_conversation DB [ADDRESSBOOK] (--conversation N | --all) --export txt|pdf|attachments DIR
//                       [--split 0|1|2] [--sender 0|1|2] [--logo] [--home DIR] [--bench]
//   render_conversation --whatsapp CHATSTORAGE [CONTACTS] (--conversation N | --all) --out DIR
//                       [--width W] [--scale S] [--theme 1|2] [--sender 0|1|2] [--date 0|1|2]
//                       [--pdf] [--press ROWS] [--deleted]
//   render_conversation --whatsapp CHATSTORAGE [CONTACTS] (--conversation N | --all) --export ...
//   render_conversation --make-demo DB      writes a small database with every kind of row
//   render_conversation --messenger DOWNLOAD --out DIR [--width W] [--scale S] [--sender 0|1|2]
//                       [--date 0|1|2] [--press ROWS] [--select ROWS] [--read-back]
//   render_conversation --messenger DOWNLOAD --export txt|pdf|attachments DIR [--split 0|1|2]
//                       [--sender 0|1|2] [--logo]
//        converts a Facebook download (a folder) as the window does and paints every
//        Messenger conversation into DIR/messenger-N.png; --read-back reads the converted
//        database again as an archive of it is read
//   render_conversation --make-messenger-demo FOLDER   writes a download with every kind of row
//   render_conversation --make-whatsapp-demo DIR   the same for WhatsApp (DIR/ChatStorage.sqlite,
//                                           DIR/ContactsV2.sqlite and DIR/Media/)
//
// The database is read with the SMS store's own reader; the rows come from the real walk
// and row generator and are painted stacked into DIR/conversation-N.png (N counts the
// conversations newest first, as the conversation list shows them). --pdf also prints the
// rows made for a PDF file (595 points wide, 300 dots per inch) into DIR/conversation-N.pdf
// as the PDF export does: A4 pages broken between rows, the conversation's name in the
// header (with the logo for --logo) and page numbers. --press and --select take row numbers ("3,7") and show those rows pressed
// or selected. --popup shows the conversation in the window's bubble view, clicks the bubble
// of row ROW and saves the window with the copy popup as DIR/conversation-N-popup.png.
// Attachment paths starting with "~" are looked up under --home (default:
// the database's folder). With --whatsapp the database is a WhatsApp chat database read
// with the WhatsApp store's reader, its media paths looked up under --home (default: the
// database's folder), and the rows are the WhatsApp rows; --deleted draws every message as
// one of the deleted lists draws it. --ios N draws as for a phone of that iOS major version (the
// attachment kinds have an older look below 16 and a newer one from 16). Prints per
// conversation the rows by kind and the time taken.
//
// --export runs the save engine itself on the chosen conversations (in the order of the
// list) into DIR: text files, PDF files (one per conversation, or per year or month with
// --split 1 or 2) at 300 dots per inch, or attachment folders, and prints the paths
// written. With --bench it also measures, in the same run, the bare work to compare with,
// and prints one JSON line per figure: for txt the sqlite3 command-line tool writing the
// same rows (date, handle, text, joined to their chats as the reader joins them) to a
// file; for pdf the same rows made and painted into page-sized pictures without a file,
// with the pages per second of the export.
//
// A database SQLite reads only in part (damaged pages, a file cut short) is shown and
// exported as far as it reads; its read report goes to standard error before the rows,
// and the exit status is then 3. A database that cannot be read at all prints its
// report and exits with 1.
#include "demo_db.h"
#include "messenger_demo.h"
#include "readers/chat/messenger_message_manager.h"
#include "../bench_reads.h"
#include "../bench_roles.h"
#include "kit/media_fixtures.h"
#include "model/app_services.h"
#include "model/bubble_pictures.h"
#include "model/common_controller.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/cells/text_measurer.h"
#include "export/attachment_export.h"
#include "export/text_export.h"
#include "ui/conversation/conversation_host.h"
#include "ui/conversation/conversation_output.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/conversation/bubble_press.h"
#include "ui/conversation/conversation_ports.h"
#include "ui/conversation/printed_pages.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/main_window_view.h"
#include "ui/shell/shown_state.h"
#include "ui/shell/shell_artwork.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace velmor;

namespace {

// The store of the database read, and attachments found under a home folder.
class RenderServices : public StoreAccess, public AttachmentLoaders {
public:
    RenderServices(SMSMessageManager* store, WhatsappMessageManager* whatsapp, QString home)
        : store_(store), whatsapp_(whatsapp), home_(std::move(home))
    {
        installStoreAccess(this);
        installAttachmentLoaders(this);
    }
    ~RenderServices() override
    {
        installStoreAccess(nullptr);
        installAttachmentLoaders(nullptr);
    }

    MessageManager* messageManager(MessageSourceType source) override
    {
        if (source == MessageSourceiOSSMS)
            return store_;
        return source == MessageSourceiOSWhatsApp ? whatsapp_ : nullptr;
    }
    SearchResultDictionary* searchResults() override { return nullptr; }
    QString GetContactNames(MessageSourceType source, const TMessageRecord& message, int flags,
                            qsizetype limit) override
    {
        if (source == MessageSourceiOSSMS && store_)
            return store_->GetContactNames(message, flags, limit);
        if (source == MessageSourceiOSWhatsApp && whatsapp_)
            return whatsapp_->GetContactNames(message, flags, limit);
        return QString();
    }
    bool loadAttachmentiOSSMS(const QString&, const QString& key, QVariantMap* record, QString* path,
                              QString* destPath) override
    {
        QVariantMap row;
        if (key.isEmpty() || !store_ || !store_->GetAttachmentRecord(key, &row))
            return false;
        QString phonePath = row.value(QStringLiteral("attachmentpath")).toString();
        if (phonePath.startsWith(QLatin1String("~/")))
            phonePath = home_ + phonePath.mid(1);
        if (record)
            *record = row;
        if (path)
            *path = phonePath;
        if (destPath)
            *destPath = phonePath;
        return QFileInfo(phonePath).isFile();
    }
    bool loadAttachmentPreview(const QString& path, const QString& destPath, const QString& mime, QString* preview,
                               QSizeF) override
    {
        return kit::makeAttachmentPreview(path, destPath, mime, preview);
    }
    QSize attachmentPreviewSize(const QString& path, const QString& destPath, const QString& mime, QSizeF) override
    {
        return kit::attachmentPreviewSize(path, destPath, mime);
    }
    // A media item's file (or thumbnail) under the home folder.
    bool loadAttachmentiOSWhatsApp(MessageSourceType, const QString& key, bool fullOrThumb, QString* path,
                                   QString* destPath) override
    {
        TWhatsappMediaItemRecordPtr media;
        if (key.isEmpty() || !whatsapp_ || !whatsapp_->GetAttachmentRecord_iOS(key, &media) || !media)
            return false;
        const QString relative = fullOrThumb ? media->ZMEDIALOCALPATH() : media->ZXMPPTHUMBPATH();
        if (relative.isEmpty())
            return false;
        const QString file = home_ + QLatin1Char('/') + relative;
        if (path)
            *path = file;
        if (destPath)
            *destPath = file;
        return QFileInfo(file).isFile();
    }
    bool loadAttachmentMessenger(const QString&, QVariantMap*, QString*) override { return false; }

private:
    SMSMessageManager* store_;
    WhatsappMessageManager* whatsapp_;
    QString home_;
};

// A host that answers the PDF header's logo check box (the state handed to the views says
// a PDF job runs while the PDF rows are made).
// The window's printing flag, as a print or PDF job sets it while it makes rows.
void setPrinting(bool printing)
{
    WindowState state = shownWindowState();
    state.printing = printing;
    handWindowState(state);
}

class RenderHost : public ConversationHost {
public:
    bool logo = false;
    bool velmorLogoChecked() const override { return logo; }
    // No window around the view: everything else as a window-less host answers.
    int pdfFontSizeSliderPosition() const override { return none_.pdfFontSizeSliderPosition(); }
    bool ignoreMMSChecked() const override { return none_.ignoreMMSChecked(); }
    void updateThemesIOSSMS(SSMessageViewController& view, const QString& theme) override
    {
        none_.updateThemesIOSSMS(view, theme);
    }
    void updateThemesIOSWhatsApp(SSMessageViewController& view, const QString& theme) override
    {
        none_.updateThemesIOSWhatsApp(view, theme);
    }
    void reloadMessageTable() override {}
    void setPrinting(bool) override {}

private:
    NullConversationHost none_;
};

struct Options {
    QString db, addressBook, out, home;
    int conversation = -1;
    bool all = false;
    double width = 700;
    double scale = 1;
    QString theme = QStringLiteral("2");
    int sender = 2, date = 2;
    bool pdf = false;
    bool logo = false;
    qsizetype popupRow = -1;
    QList<qsizetype> pressed, selected;
    int ios = -1;
    QString exportKind, exportDir;
    int split = 0;
    bool bench = false;
    QString messenger; // a Facebook download to render instead of a database
    bool readBack = false;
    bool whatsapp = false;
    bool deleted = false;
};

QList<qsizetype> rowList(const QString& text)
{
    QList<qsizetype> rows;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        rows.append(part.trimmed().toLongLong());
    return rows;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: render_conversation DB [ADDRESSBOOK] (--conversation N | --all) --out DIR [--width W]\n"
                 "                           [--scale S] [--theme 1|2] [--sender 0|1|2] [--date 0|1|2] [--home DIR] "
                 "[--pdf [--logo]]\n"
                 "                           [--press ROWS] [--select ROWS] [--popup ROW] [--ios N]\n"
                 "       render_conversation DB [ADDRESSBOOK] (--conversation N | --all) --export txt|pdf|attachments "
                 "DIR\n"
                 "                           [--split 0|1|2] [--sender 0|1|2] [--logo] [--home DIR] [--bench]\n"
                 "       render_conversation --make-demo DB\n"
                 "       render_conversation --messenger DOWNLOAD --out DIR [--width W] [--scale S] [--sender 0|1|2]\n"
                 "                           [--date 0|1|2] [--press ROWS] [--select ROWS] [--read-back]\n"
                 "       render_conversation --messenger DOWNLOAD --export txt|pdf|attachments DIR [--split 0|1|2]\n"
                 "       render_conversation --whatsapp CHATSTORAGE [CONTACTS] (--conversation N | --all) --out DIR\n"
                 "                           [--width W] [--scale S] [--theme 1|2] [--sender 0|1|2] [--date 0|1|2]\n"
                 "                           [--home DIR] [--pdf] [--press ROWS] [--deleted]\n"
                 "       render_conversation --make-messenger-demo FOLDER\n"
                 "       render_conversation --make-whatsapp-demo DIR\n");
    return 2;
}

// The rows of a conversation of the source read (0 iPhone SMS, 1 WhatsApp).
bool walkRows(int source, SSMessageViewController& view, const QString& key, quint64 target, WalkState& state,
              const CellControlView* table)
{
    return displayOrSaveMessage(MessageSourceType(source), view, key, MessageDBTypeNormal, target, 1, state,
                                ConversationSplitWhole, table);
}

// "kind N, kind N" of the rows the walk made, by kind.
QString rowKindCounts(const SSMessageViewController& view)
{
    QMap<QString, int> kinds;
    for (const MessageCellPtr& cell : view.MessageCellsDictionary())
        ++kinds[cell->rowKind()];
    QStringList counts;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        counts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    return counts.join(QStringLiteral(", "));
}

// The rows --pressed and --selected name, marked before the paint.
void markRows(SSMessageViewController& view, const Options& o)
{
    for (qsizetype row : o.pressed)
        if (const MessageCellPtr cell = view.cellAt(row))
            cell->setPressed(true);
    for (qsizetype row : o.selected)
        if (const MessageCellPtr cell = view.cellAt(row))
            cell->setSelected(true);
}

QColor tableBackground(const Options& o)
{
    // The WhatsApp looks draw on a white table.
    return !o.whatsapp && o.theme == QLatin1String("1") ? QColor::fromRgbF(0.832823, 0.860274, 0.908411) : QColor(Qt::white);
}

// Paints every row stacked, as the table shows them, into PNG files of at most 8000
// pixels each ("conversation-N.png", then "-2", "-3" ...).
void paintPng(SSMessageViewController& view, const Options& o, int index,
              const QString& prefix = QStringLiteral("conversation"))
{
    const qsizetype rows = view.numberOfRows();
    // As the table does with the rows it shows: a picture that does not decode is measured
    // again as its file before anything is drawn.
    for (qsizetype row = 0; row < rows; ++row)
        view.cellAt(row)->settlePictures();
    const double maxPoints = 8000 / o.scale;
    qsizetype first = 0;
    int part = 1;
    while (first < rows) {
        double height = 0;
        qsizetype last = first;
        while (last < rows && (last == first || height + view.heightOfRow(last) <= maxPoints))
            height += view.heightOfRow(last++);
        QImage image(int(std::ceil(o.width * o.scale)), int(std::ceil((height + 8) * o.scale)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        image.fill(tableBackground(o));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(o.scale, o.scale);
        double y = 4;
        for (qsizetype row = first; row < last; ++row) {
            const double h = view.heightOfRow(row);
            view.cellAt(row)->drawWithFrame(painter, QRectF(0, y, o.width, h));
            y += h;
        }
        painter.end();
        const QString name = QStringLiteral("%1/%2-%3%4.png")
                                 .arg(o.out, prefix)
                                 .arg(index)
                                 .arg(part == 1 ? QString() : QStringLiteral("-%1").arg(part));
        image.save(name);
        first = last;
        ++part;
    }
}

// Rows made for a PDF file at 300 dots per inch, laid out for a page width of 595 points,
// printed through the printed pages (page breaks between rows, header and page numbers).
void paintPdf(SSMessageViewController& view, const Options& o, int index, RenderHost& host, const QString& key,
              const QString& title)
{
    auto& settings = commonController::sharedInstance();
    handWindowState({.printing = true});
    settings.setVar(QStringLiteral("CURRENT_RESOLUTION"), QStringLiteral("{300, 300}"));
    settings.setVar(QStringLiteral("CURRENT_PRINT_NAME"), title);
    const FixedControlView pageTable(595);
    WalkState state;
    walkRows(o.whatsapp ? MessageSourceiOSWhatsApp : MessageSourceiOSSMS, view, key, MessagePaintTargetPDF, state,
             &pageTable);
    QPrinter printer(QPrinter::HighResolution);
    const QString path = QStringLiteral("%1/conversation-%2.pdf").arg(o.out).arg(index);
    setupPdfPrinter(printer, path, 300);
    if (!printMessageTable(printer, view, 595, title))
        std::fprintf(stderr, "render_conversation: cannot write %s\n", qPrintable(path));
    settings.setVar(QStringLiteral("CURRENT_RESOLUTION"), QString());
    handWindowState({});
}

// The popup placed over the window's own views.
class RootPressWindow : public BubblePressWindow {
public:
    explicit RootPressWindow(MainWindowView& root) : root_(root) {}
    QRectF rightViewFrame() const override { return bottomLeftFrame(root_.myRightView()); }
    QRectF messageScrollViewFrame() const override
    {
        return bottomLeftFrame(root_.myRightView()->messageScrollView());
    }
    void showCopyView(QPointF origin, const QVariantList& actions) override { root_.showCopyView(origin, actions); }
    void hideCopyView() override { root_.hideCopyView(); }

private:
    MainWindowView& root_;
};

// The conversation in the window's bubble view with the bubble of a row clicked as a user
// clicks it: the row pressed and its copy popup over it, saved as the window's picture.
bool paintPopup(SSMessageViewController& view, const Options& o, int index, const QString& key, const QString& title)
{
    MainWindowView root;
    root.initViews();
    MessageTablePane pane(view);
    root.setBubbleView(&pane);
    root.resize(1100, 720);
    root.show();
    root.showBubbleView(false);
    root.myRightView()->contactName()->setText(title);
    root.myCopyView()->updateTheme(0);
    // An attachment's save panel is answered "cancel" (and reported) instead of waiting.
    struct CancellingDesktop : CopyViewDesktop {
        QString runSavePanel(const SavePanel& panel, QWidget*) override
        {
            std::printf("save panel proposing \"%s\" (cancelled)\n", qPrintable(panel.proposedName));
            return {};
        }
    } desktop;
    root.myCopyView()->setDesktop(&desktop);
    RootPressWindow window(root);
    BubblePress press(view, *pane.table(), window);
    SSMessageTableView* table = pane.table();
    table->setActions(&press);
    WalkState state;
    displayOrSaveMessage_iOS_SMS(view, key, MessageDBTypeNormal, MessagePaintTargetScreen, 1, state,
                                 ConversationSplitWhole, table);
    table->reloadData();
    QApplication::processEvents();
    bool clicked = false;
    const MessageCellPtr cell = view.cellAt(o.popupRow);
    if (cell) {
        table->scrollRowToVisible(o.popupRow);
        const QRectF row = table->rectOfRow(o.popupRow);
        for (double x = 0; x < table->boundsWidth() && !clicked; x += 2) {
            const QPointF p(x, row.center().y());
            if (!cell->mouseInBubble(p))
                continue;
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              QPoint(int(x + 12), int(row.center().y() - table->scrollY())));
            clicked = true;
        }
    }
    QApplication::processEvents();
    const QString path = QStringLiteral("%1/conversation-%2-popup.png").arg(o.out).arg(index);
    root.grab().save(path);
    table->setActions(nullptr);
    if (!clicked)
        std::fprintf(stderr, "render_conversation: row %lld has no bubble to click\n", qint64(o.popupRow));
    std::printf("popup of row %lld: %s (%s)\n", qint64(o.popupRow),
                root.myCopyView()->isVisible() ? "shown" : "not shown", qPrintable(path));
    return clicked;
}

// The figure of the bare text: the sqlite3 tool writes the same rows to a file.
double bareTextMs(const QString& db)
{
    QTemporaryDir dir;
    const QString query = QStringLiteral(
        "SELECT datetime(CASE WHEN m.date > 100000000000 THEN m.date / 1000000000 ELSE m.date END + 978307200, "
        "'unixepoch'), h.id, m.text FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
        "LEFT JOIN handle h ON h.ROWID = m.handle_id ORDER BY cmj.chat_id, m.date;");
    QElapsedTimer timer;
    timer.start();
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-readonly"), db, QStringLiteral(".output ") + dir.filePath(QStringLiteral("rows.txt")),
                  query});
    if (!sqlite.waitForFinished(600000) || sqlite.exitCode() != 0) {
        std::fprintf(stderr, "render_conversation: sqlite3 failed: %s\n", sqlite.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

// The figure of the bare PDF work: the same rows made for a PDF and painted page by page
// into pictures of an A4 page at 300 dots per inch, without a file. Answers the pages.
qsizetype barePdfPages(SSMessageViewController& view, const QList<TMessageIndexRecordPtr>& chosen)
{
    const FixedControlView pageTable(kPrintedTableWidth);
    const QSizeF paper = QPageSize(QPageSize::A4).size(QPageSize::Point);
    const double dotsPerPoint = 300 / 72.0;
    QImage image((paper * dotsPerPoint).toSize(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter;
    qsizetype pages = 0;
    view.setOutputOptions(OutputOptions{});
    for (const TMessageIndexRecordPtr& c : chosen) {
        WalkState state;
        displayOrSaveMessage(MessageSourceiOSSMS, view, c->Key(), MessageDBTypeNormal, MessagePaintTargetPDF, 1, state,
                             ConversationSplitWhole, &pageTable);
        paintPrintedPages(view, kPrintedTableWidth, paper, c->GetDisplayName(), [&](int) -> QPainter* {
            if (painter.isActive())
                painter.end();
            image.fill(Qt::white);
            painter.begin(&image);
            painter.scale(dotsPerPoint, dotsPerPoint);
            ++pages;
            return &painter;
        });
        if (painter.isActive())
            painter.end();
    }
    view.setOutputOptions(std::nullopt);
    view.clear();
    return pages;
}

int runExport(const Options& o, SSMessageViewController& view, RenderHost& host, const MessageIndexSortList& list,
              MessageSourceType source)
{
    QList<TMessageIndexRecordPtr> chosen;
    for (int index = 0; index < int(list.size()); ++index)
        if (o.all || index == o.conversation)
            chosen << list[index].MessageIndexRecord;
    if (chosen.isEmpty()) {
        std::fprintf(stderr, "render_conversation: there are %lld conversations\n", qint64(list.size()));
        return 1;
    }
    QDir().mkpath(o.exportDir);
    const ConversationList conversations(chosen);
    ExportOptions options;
    options.source = source;
    options.senderSetting = o.sender;
    options.logo = o.logo;
    options.split = ConversationSplitMode(o.split);
    NullExportFeedback feedback;
    QElapsedTimer timer;
    timer.start();
    ExportOutcome outcome;
    if (o.exportKind == QLatin1String("txt")) {
        outcome = exportText(o.exportDir, conversations, options, feedback);
    } else if (o.exportKind == QLatin1String("pdf")) {
        setPrinting(true);
        outcome = exportPdf(view, o.exportDir, conversations, options, feedback, 300);
        setPrinting(false);
    } else {
        outcome = exportAttachments(o.exportDir, conversations, options, feedback);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    for (const QString& path : outcome.written)
        std::printf("%s\n", qPrintable(path));
    for (const QString& name : outcome.notWritten)
        std::fprintf(stderr, "render_conversation: \"%s\" was not written\n", qPrintable(name));
    if (o.bench && o.exportKind == QLatin1String("txt")) {
        std::printf("{\"bench\": \"txt\", \"ms\": %.1f, \"bare_ms\": %.1f}\n", ms, bareTextMs(o.db));
    } else if (o.bench && o.exportKind == QLatin1String("pdf")) {
        setPrinting(true);
        timer.restart();
        const qsizetype pages = barePdfPages(view, chosen);
        const double bareMs = timer.nsecsElapsed() / 1e6;
        setPrinting(false);
        std::printf("{\"bench\": \"pdf\", \"ms\": %.1f, \"bare_ms\": %.1f, \"pages_per_s\": %.1f}\n", ms, bareMs,
                    ms > 0 ? pages * 1000.0 / ms : 0.0);
    }
    return outcome.notWritten.isEmpty() && !outcome.written.isEmpty() ? 0 : 1;
}

} // namespace

// The Messenger store of a converted download, its attachments where the download has them.
class MessengerRenderServices : public StoreAccess, public AttachmentLoaders {
public:
    explicit MessengerRenderServices(MessengerMessageManager& store) : store_(store)
    {
        installStoreAccess(this);
        installAttachmentLoaders(this);
    }
    ~MessengerRenderServices() override
    {
        installStoreAccess(nullptr);
        installAttachmentLoaders(nullptr);
    }
    MessageManager* messageManager(MessageSourceType source) override
    {
        return source == MessageSourceMessenger ? &store_ : nullptr;
    }
    SearchResultDictionary* searchResults() override { return nullptr; }
    QString GetContactNames(MessageSourceType source, const TMessageRecord& message, int flags,
                            qsizetype limit) override
    {
        return source == MessageSourceMessenger ? store_.GetContactNames(message, flags, limit) : QString();
    }
    bool loadAttachmentiOSSMS(const QString&, const QString&, QVariantMap*, QString*, QString*) override
    {
        return false;
    }
    bool loadAttachmentPreview(const QString& path, const QString& destPath, const QString& mime, QString* preview,
                               QSizeF) override
    {
        return QFileInfo(path).isFile() && kit::makeAttachmentPreview(path, destPath, mime, preview);
    }
    QSize attachmentPreviewSize(const QString& path, const QString& destPath, const QString& mime, QSizeF) override
    {
        return kit::attachmentPreviewSize(path, destPath, mime);
    }
    bool loadAttachmentiOSWhatsApp(MessageSourceType, const QString&, bool, QString*, QString*) override
    {
        return false;
    }
    bool loadAttachmentMessenger(const QString&, QVariantMap*, QString*) override { return false; }

private:
    MessengerMessageManager& store_;
};

int renderMessenger(const QString& download, Options o)
{
    QTemporaryDir data;
    MessengerMessageManager converted;
    converted.FMessageBackupFolder = QDir(download).absolutePath() + '/';
    if (!convertFacebookDownload(converted, data.path() + '/')) {
        std::fprintf(stderr, "render_conversation: nothing read from %s\n", qPrintable(download));
        return 1;
    }
    // With --read-back the database is read again as an archive of it is: the attachments'
    // kinds then come from their types (files, contact cards), as after opening a VMSB.
    MessengerMessageManager readBack;
    if (o.readBack) {
        QFile::link(QDir(download).absolutePath(), data.path() + QStringLiteral("/facebook"));
        if (!readMessengerArchive(readBack, data.path(), data.path() + QStringLiteral("/fbm.db"))) {
            std::fprintf(stderr, "render_conversation: the database could not be read back\n");
            return 1;
        }
    }
    MessengerMessageManager& store = o.readBack ? readBack : converted;
    MessengerRenderServices services(store);
    RenderHost host;
    installConversationHost(&host);
    auto& settings = commonController::sharedInstance();
    settings.setVar(QStringLiteral("NSNumber_SHOWINFO_SENDER"), o.sender);
    settings.setVar(QStringLiteral("NSNumber_SHOWINFO_DATE"), o.date);
    SSMessageViewController view;
    view.ApplySettings_Messenger();
    o.theme = QStringLiteral("messenger");
    const MessageIndexSortList list = store.GetMessageIndexListSort(MessageDBTypeNormal).value_or(MessageIndexSortList());
    if (!o.exportKind.isEmpty()) {
        o.all = true;
        const int answer = runExport(o, view, host, list, MessageSourceMessenger);
        installConversationHost(nullptr);
        return answer;
    }
    FixedControlView table(o.width);
    for (int index = 0; index < int(list.size()); ++index) {
        QElapsedTimer timer;
        timer.start();
        WalkState state;
        displayOrSaveMessage_Messenger(view, list[index].MessageIndexRecordKey, MessageDBTypeNormal,
                                       MessagePaintTargetScreen, 1, state, ConversationSplitWhole, &table);
        const double walkSeconds = timer.nsecsElapsed() / 1e9;
        markRows(view, o);
        paintPng(view, o, index, QStringLiteral("messenger"));
        std::printf("messenger %d \"%s\": %lld rows (%s); walk %.3f s\n", index,
                    qPrintable(list[index].MessageIndexRecord->GetDisplayName()), qint64(view.numberOfRows()),
                    qPrintable(rowKindCounts(view)), walkSeconds);
    }
    installConversationHost(nullptr);
    return 0;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ensureShellArtwork(); // the page header's pictures
    bench::BenchRoles roles; // no progress, nothing selected: installed before the store reads
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--make-demo"))
        return writeDemoDatabase(args[1]) ? 0 : 1;
    if (args.size() == 2 && args[0] == QLatin1String("--make-messenger-demo"))
        return writeMessengerDemoDownload(args[1]) ? 0 : 1;
    if (args.size() == 2 && args[0] == QLatin1String("--make-whatsapp-demo"))
        return writeWhatsAppDemoDatabase(args[1]) ? 0 : 1;

    Options o;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--conversation"))
            o.conversation = value().toInt();
        else if (a == QLatin1String("--all"))
            o.all = true;
        else if (a == QLatin1String("--out"))
            o.out = value();
        else if (a == QLatin1String("--width"))
            o.width = value().toDouble();
        else if (a == QLatin1String("--scale"))
            o.scale = value().toDouble();
        else if (a == QLatin1String("--theme"))
            o.theme = value();
        else if (a == QLatin1String("--sender"))
            o.sender = value().toInt();
        else if (a == QLatin1String("--date"))
            o.date = value().toInt();
        else if (a == QLatin1String("--home"))
            o.home = value();
        else if (a == QLatin1String("--export")) {
            o.exportKind = value();
            o.exportDir = value();
        } else if (a == QLatin1String("--split"))
            o.split = value().toInt();
        else if (a == QLatin1String("--bench"))
            o.bench = true;
        else if (a == QLatin1String("--pdf"))
            o.pdf = true;
        else if (a == QLatin1String("--logo"))
            o.logo = true;
        else if (a == QLatin1String("--popup"))
            o.popupRow = value().toLongLong();
        else if (a == QLatin1String("--press"))
            o.pressed = rowList(value());
        else if (a == QLatin1String("--select"))
            o.selected = rowList(value());
        else if (a == QLatin1String("--ios"))
            o.ios = value().toInt();
        else if (a == QLatin1String("--messenger"))
            o.messenger = value();
        else if (a == QLatin1String("--read-back"))
            o.readBack = true;
        else if (a == QLatin1String("--whatsapp"))
            o.whatsapp = true;
        else if (a == QLatin1String("--deleted"))
            o.deleted = true;
        else if (a.startsWith(QLatin1String("--")))
            return usage();
        else
            positional.append(a);
    }
    if (!o.messenger.isEmpty() && (!o.out.isEmpty() || !o.exportKind.isEmpty()) && positional.isEmpty()) {
        if (!o.out.isEmpty())
            QDir().mkpath(o.out);
        return renderMessenger(o.messenger, o);
    }
    const bool exporting = !o.exportKind.isEmpty();
    if (exporting && (o.exportDir.isEmpty() || !QStringList({"txt", "pdf", "attachments"}).contains(o.exportKind) ||
                      o.split < 0 || o.split > 2))
        return usage();
    if (positional.isEmpty() || positional.size() > 2 || (o.out.isEmpty() && !exporting) ||
        (!o.all && o.conversation < 0) ||
        !(o.width > 100) || !(o.scale > 0) || !QFileInfo(positional[0]).isFile())
        return usage();
    o.db = positional[0];
    o.addressBook = positional.value(1);
    if (o.home.isEmpty())
        o.home = QFileInfo(o.db).absolutePath();
    if (!o.out.isEmpty())
        QDir().mkpath(o.out);

    SMSMessageManager smsStore;
    WhatsappMessageManager whatsappStore(MessageSourceiOSWhatsApp);
    MessageManager& store = o.whatsapp ? static_cast<MessageManager&>(whatsappStore) : smsStore;
    if (o.whatsapp) {
        if (!o.addressBook.isEmpty()) {
            whatsappStore.setFAddressBookDBPath(o.addressBook);
            whatsappStore.readAddressBookV2(1, 20, ProgressNotifyNone);
        }
        whatsappStore.setFMessageDBPath(o.db);
        if (!whatsappStore.readSMSDBiOS(2, 80, ProgressNotifyNone, true)) {
            std::fprintf(stderr, "render_conversation: cannot read %s\n", qPrintable(o.db));
            return bench::readFailed(whatsappStore);
        }
        if (o.deleted) // drawn as the deleted lists draw their messages
            for (const TMessageRecordPtr& m : whatsappStore.GetMessageRecordList(MessageDBTypeNormal))
                m->setDBTypeDetail(MessageDBTypeDetailFreeBlock);
    } else {
        smsStore.setFMessageDBPath(o.db);
        smsStore.setFAddressBookDBPath(o.addressBook);
        smsStore.setMessageReadModeVersion(0);
        if (!o.addressBook.isEmpty())
            smsStore.readAddressBook(1, 6, ProgressNotifyNone);
        if (!smsStore.readSMSDB_mrmv1(2, 94, ProgressNotifyNone)) {
            std::fprintf(stderr, "render_conversation: cannot read %s\n", qPrintable(o.db));
            return bench::readFailed(smsStore);
        }
    }
    store.setDataLoadedNormalMessage(true);
    // A damaged database is read as far as it goes: what was skipped is said before the
    // rows, and the exit status tells it after them.
    const bool complete = bench::reportComplete(store);

    RenderServices services(o.whatsapp ? nullptr : &smsStore, o.whatsapp ? &whatsappStore : nullptr, o.home);
    RenderHost host;
    host.logo = o.logo;
    installConversationHost(&host);
    auto& settings = commonController::sharedInstance();
    settings.setVar(QString::fromLatin1(o.whatsapp ? "CONST_DEFAULTTHEME_IOSWHATSAPP" : "CONST_DEFAULTTHEME_IOSSMS"),
                    o.theme);
    settings.setVar(QStringLiteral("NSNumber_SHOWINFO_SENDER"), o.sender);
    settings.setVar(QStringLiteral("NSNumber_SHOWINFO_DATE"), o.date);
    SSMessageViewController view;
    if (o.whatsapp)
        view.ApplySettings_iOSWhatsAppWABusiness();
    else
        view.ApplySettings_iOSSMS();
    if (o.ios >= 0)
        settings.setVar(QStringLiteral("CONST_CURRENTIOSVERSION"), o.ios);

    const MessageIndexSortList list = store.GetMessageIndexListSort(MessageDBTypeNormal).value_or(MessageIndexSortList());
    if (exporting) {
        const int answer =
            runExport(o, view, host, list, o.whatsapp ? MessageSourceiOSWhatsApp : MessageSourceiOSSMS);
        installConversationHost(nullptr);
        return answer != 0 ? answer : complete ? 0 : bench::kDamaged;
    }
    FixedControlView table(o.width);
    int failures = 0;
    for (int index = 0; index < int(list.size()); ++index) {
        if (!o.all && index != o.conversation)
            continue;
        const QString key = list[index].MessageIndexRecordKey;
        QElapsedTimer timer;
        timer.start();
        WalkState state;
        walkRows(o.whatsapp ? MessageSourceiOSWhatsApp : MessageSourceiOSSMS, view, key, MessagePaintTargetScreen,
                 state, &table);
        const double walkSeconds = timer.nsecsElapsed() / 1e9;
        markRows(view, o);
        timer.restart();
        paintPng(view, o, index);
        const double paintSeconds = timer.nsecsElapsed() / 1e9;
        std::printf("conversation %d \"%s\": %lld rows (%s); walk %.3f s, paint %.3f s\n", index,
                    qPrintable(list[index].MessageIndexRecord->GetDisplayName()), qint64(view.numberOfRows()),
                    qPrintable(rowKindCounts(view)), walkSeconds, paintSeconds);
        if (o.popupRow >= 0)
            paintPopup(view, o, index, key, list[index].MessageIndexRecord->GetDisplayName());
        if (o.pdf)
            paintPdf(view, o, index, host, key, list[index].MessageIndexRecord->GetDisplayName());
    }
    if (!o.all && o.conversation >= int(list.size())) {
        std::fprintf(stderr, "render_conversation: there are %lld conversations\n", qint64(list.size()));
        ++failures;
    }
    installConversationHost(nullptr);
    return failures ? 1 : complete ? 0 : bench::kDamaged;
}
