// Renders conversations of a phone message database as the conversation view draws them,
// for looking at every row kind without the window:
//
//   render_conversation DB [ADDRESSBOOK] (--conversation N | --all) --out DIR
//                       [--width W] [--scale S] [--theme 1|2] [--sender 0|1|2] [--date 0|1|2]
//                       [--home DIR] [--pdf] [--press ROWS] [--select ROWS] [--ios N]
//   render_conversation --make-demo DB      writes a small database with every kind of row
//
// The database is read with the SMS store's own reader; the rows come from the real walk
// and row generator and are painted stacked into DIR/conversation-N.png (N counts the
// conversations newest first, as the conversation list shows them). --pdf also paints the
// rows for a PDF file at 300 dots per inch into DIR/conversation-N.pdf, breaking pages
// between rows. --press and --select take row numbers ("3,7") and show those rows pressed
// or selected. Attachment paths starting with "~" are looked up under --home (default:
// the database's folder). --ios N draws as for a phone of that iOS major version (the
// attachment kinds have an older look below 16 and a newer one from 16). Prints per
// conversation the rows by kind and the time taken.
#include "demo_db.h"
#include "../bench_roles.h"
#include "model/app_services.h"
#include "model/bubble_pictures.h"
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/conversation_host.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_view_controller.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>

using namespace velmor;

namespace {

// The store of the database read, and attachments found under a home folder.
class RenderServices : public StoreAccess, public AttachmentLoaders {
public:
    RenderServices(SMSMessageManager& store, QString home) : store_(store), home_(std::move(home))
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
        return source == MessageSourceiOSSMS ? &store_ : nullptr;
    }
    SearchResultDictionary* searchResults() override { return nullptr; }
    QString GetContactNames(MessageSourceType source, const TMessageRecord& message, int flags,
                            qsizetype limit) override
    {
        return source == MessageSourceiOSSMS ? store_.GetContactNames(message, flags, limit) : QString();
    }
    bool loadAttachmentiOSSMS(const QString&, const QString& key, QVariantMap* record, QString* path,
                              QString* destPath) override
    {
        QVariantMap row;
        if (key.isEmpty() || !store_.GetAttachmentRecord(key, &row))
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
        // As the window's loader does: a picture fitting 320 x 390 serves as its own
        // preview, a larger one is reduced, and a video gives its still frame.
        if (preview)
            preview->clear();
        if (!QFileInfo(path).isFile())
            return false;
        QString source = path;
        if (mime.startsWith(QLatin1String("video/"))) {
            source = destPath + QStringLiteral(".still.jpg");
            if (!QFileInfo(source).isFile() && !makeVideoThumbnail(path, source, mime))
                return false;
        } else if (!mime.startsWith(QLatin1String("image/"))) {
            return false;
        }
        QString reduced = destPath + QStringLiteral(".preview.png");
        if (!makeImageThumbnail(source, reduced, 1, 320, 390))
            return false;
        if (preview)
            *preview = reduced.isEmpty() ? source : reduced;
        return true;
    }
    bool loadAttachmentiOSWhatsApp(MessageSourceType, const QString&, bool, QString*, QString*) override
    {
        return false;
    }
    bool loadAttachmentMessenger(const QString&, QVariantMap*, QString*) override { return false; }

private:
    SMSMessageManager& store_;
    QString home_;
};

// A host that says a PDF job runs while the PDF rows are made.
class RenderHost : public ConversationHost {
public:
    bool printing = false;
    bool isPrinting() const override { return printing; }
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
    QList<qsizetype> pressed, selected;
    int ios = -1;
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
                 "[--pdf]\n"
                 "                           [--press ROWS] [--select ROWS] [--ios N]\n"
                 "       render_conversation --make-demo DB\n");
    return 2;
}

QColor tableBackground(const QString& theme)
{
    return theme == QLatin1String("1") ? QColor::fromRgbF(0.832823, 0.860274, 0.908411) : QColor(Qt::white);
}

// Paints every row stacked, as the table shows them, into PNG files of at most 8000
// pixels each ("conversation-N.png", then "-2", "-3" ...).
void paintPng(SSMessageViewController& view, const Options& o, int index)
{
    const qsizetype rows = view.numberOfRows();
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
        image.fill(tableBackground(o.theme));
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
        const QString name = QStringLiteral("%1/conversation-%2%3.png")
                                 .arg(o.out)
                                 .arg(index)
                                 .arg(part == 1 ? QString() : QStringLiteral("-%1").arg(part));
        image.save(name);
        first = last;
        ++part;
    }
}

// Rows made for a PDF file at 300 dots per inch, pages broken between rows.
void paintPdf(SSMessageViewController& view, const Options& o, int index, RenderHost& host, const QString& key,
              const FixedControlView& table)
{
    host.printing = true;
    commonController::sharedInstance().setVar(QStringLiteral("CURRENT_RESOLUTION"), QStringLiteral("{300, 300}"));
    WalkState state;
    displayOrSaveMessage_iOS_SMS(view, key, MessageDBTypeNormal, MessagePaintTargetPDF, 1, state,
                                 ConversationSplitWhole, &table);
    QPdfWriter pdf(QStringLiteral("%1/conversation-%2.pdf").arg(o.out).arg(index));
    pdf.setResolution(300);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&pdf);
    const double scale = 300.0 / 72.0;
    painter.scale(scale, scale);
    const double pageWidth = pdf.width() / scale;
    const double pageHeight = pdf.height() / scale;
    double y = 0;
    for (qsizetype row = 0; row < view.numberOfRows(); ++row) {
        const double h = view.heightOfRow(row);
        if (y > 0 && y + h > pageHeight) {
            pdf.newPage();
            y = 0;
        }
        view.cellAt(row)->drawWithFrame(painter, QRectF(0, y, pageWidth, h));
        y += h;
    }
    painter.end();
    commonController::sharedInstance().setVar(QStringLiteral("CURRENT_RESOLUTION"), QString());
    host.printing = false;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::BenchRoles roles; // no progress, nothing selected: installed before the store reads
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--make-demo"))
        return writeDemoDatabase(args[1]) ? 0 : 1;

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
        else if (a == QLatin1String("--pdf"))
            o.pdf = true;
        else if (a == QLatin1String("--press"))
            o.pressed = rowList(value());
        else if (a == QLatin1String("--select"))
            o.selected = rowList(value());
        else if (a == QLatin1String("--ios"))
            o.ios = value().toInt();
        else if (a.startsWith(QLatin1String("--")))
            return usage();
        else
            positional.append(a);
    }
    if (positional.isEmpty() || positional.size() > 2 || o.out.isEmpty() || (!o.all && o.conversation < 0) ||
        !(o.width > 100) || !(o.scale > 0) || !QFileInfo(positional[0]).isFile())
        return usage();
    o.db = positional[0];
    o.addressBook = positional.value(1);
    if (o.home.isEmpty())
        o.home = QFileInfo(o.db).absolutePath();
    QDir().mkpath(o.out);

    SMSMessageManager store;
    store.setFMessageDBPath(o.db);
    store.setFAddressBookDBPath(o.addressBook);
    store.setMessageReadModeVersion(0);
    if (!o.addressBook.isEmpty())
        store.readAddressBook(1, 6, ProgressNotifyNone);
    if (!store.readSMSDB_mrmv1(2, 94, ProgressNotifyNone)) {
        std::fprintf(stderr, "render_conversation: cannot read %s\n", qPrintable(o.db));
        return 1;
    }
    store.setDataLoadedNormalMessage(true);

    RenderServices services(store, o.home);
    RenderHost host;
    installConversationHost(&host);
    auto& settings = commonController::sharedInstance();
    settings.setVar(QStringLiteral("CONST_DEFAULTTHEME_IOSSMS"), o.theme);
    settings.setVar(QStringLiteral("NSNumber_SHOWINFO_SENDER"), o.sender);
    settings.setVar(QStringLiteral("NSNumber_SHOWINFO_DATE"), o.date);
    SSMessageViewController view;
    view.ApplySettings_iOSSMS();
    if (o.ios >= 0)
        settings.setVar(QStringLiteral("CONST_CURRENTIOSVERSION"), o.ios);

    const MessageIndexSortList list = store.GetMessageIndexListSort(MessageDBTypeNormal).value_or(MessageIndexSortList());
    FixedControlView table(o.width);
    int failures = 0;
    for (int index = 0; index < int(list.size()); ++index) {
        if (!o.all && index != o.conversation)
            continue;
        const QString key = list[index].MessageIndexRecordKey;
        QElapsedTimer timer;
        timer.start();
        WalkState state;
        displayOrSaveMessage_iOS_SMS(view, key, MessageDBTypeNormal, MessagePaintTargetScreen, 1, state,
                                     ConversationSplitWhole, &table);
        const double walkSeconds = timer.nsecsElapsed() / 1e9;
        QMap<QString, int> kinds;
        for (const MessageCellPtr& cell : view.MessageCellsDictionary())
            ++kinds[cell->rowKind()];
        for (qsizetype row : o.pressed)
            if (const MessageCellPtr cell = view.cellAt(row))
                cell->setPressed(true);
        for (qsizetype row : o.selected)
            if (const MessageCellPtr cell = view.cellAt(row))
                cell->setSelected(true);
        timer.restart();
        paintPng(view, o, index);
        const double paintSeconds = timer.nsecsElapsed() / 1e9;
        QStringList counts;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
            counts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        std::printf("conversation %d \"%s\": %lld rows (%s); walk %.3f s, paint %.3f s\n", index,
                    qPrintable(list[index].MessageIndexRecord->GetDisplayName()), qint64(view.numberOfRows()),
                    qPrintable(counts.join(QStringLiteral(", "))), walkSeconds, paintSeconds);
        if (o.pdf)
            paintPdf(view, o, index, host, key, table);
    }
    if (!o.all && o.conversation >= int(list.size())) {
        std::fprintf(stderr, "render_conversation: there are %lld conversations\n", qint64(list.size()));
        ++failures;
    }
    installConversationHost(nullptr);
    return failures ? 1 : 0;
}
