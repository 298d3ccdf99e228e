// Speed and memory of the message table with a long conversation, and pictures of the
// table and the conversation list to look at:
//
//   table_paint [--rows N] [--width W] [--height H] [--screens S]
//       builds a conversation of about N rows (default 100,000) through the real walk and
//       SMS bubble cells, then reports the time to paint one screen of rows (median, 95th
//       percentile and worst of S screens at random places), the time to page from the top
//       to the bottom, and the memory the rows hold per row.
//   table_paint --shots DIR
//       writes DIR/table-theme{1,2}.png, DIR/list-theme{1,2}.png, DIR/list-delete.png and
//       DIR/list-whatsapp.png, DIR/list-whatsapp-delete.png: rows and conversations with emoji, Arabic and Japanese texts.
#include "kit/conversation_builder.h"
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "model/common_controller.h"
#include "ui/conversation/conversation_list_view.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_table_view.h"
#include "ui/conversation/message_view_controller.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace velmor;

namespace {

// Resident memory of the process in bytes.
double residentBytes()
{
    // The second field of statm counts resident pages, so it is multiplied by the page size: 2,500
    // pages of 4,096 bytes give 10,240,000. If the file cannot be opened or has fewer than two
    // fields, the answer is 0 instead of an error.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}

// The mix of one-word, wrapping, right-to-left, Japanese and emoji texts gives rows of different
// height and shaping cost. buildConversation picks by index from a seeded generator, so adding,
// removing or reordering entries changes the conversation and makes new figures incomparable with
// earlier ones.
const QStringList& sampleTexts()
{
    static const QStringList texts = {
        QStringLiteral("ok"),
        QStringLiteral("See you at 7?"),
        QStringLiteral("On my way 🚗💨 be there in ten minutes, save me a seat please 🙏"),
        QStringLiteral("مرحبا، كيف حالك اليوم؟ هل وصلت بخير؟"),
        QStringLiteral("今日はありがとう！また来週会いましょう 😊"),
        QStringLiteral("Here is the address: 221B Baker Street, London. The door code is 4411, ring twice and "
                       "wait; the lift is out of order so take the stairs to the second floor."),
        QStringLiteral("👍"),
        QStringLiteral("Did you get the photos from Saturday? The ones by the lake came out really well, "
                       "especially the one with the dog jumping into the water 🐕🌊"),
        QStringLiteral("שלום! מה שלומך?"),
        QStringLiteral("明天见"),
    };
    return texts;
}

// A conversation of `messages` messages, alternating sides in runs, a few seconds apart
// with a long pause now and then (a date row).
void buildConversation(kit::ConversationBuilder& conversation, int messages)
{
    // The fixed seed gives the same conversation for the same count on each run. The draws below
    // share this one generator, so an added or moved draw changes the messages that follow it.
    QRandomGenerator random(42);
    double time = 1700000000;
    bool sent = false;
    bool iMessage = true;
    for (int i = 0; i < messages; ++i) {
        // The side flips with a chance of one in four, so a run on one side averages four
        // messages.
        if (random.bounded(4) == 0)
            sent = !sent;
        if (random.bounded(40) == 0)
            iMessage = !iMessage; // a service change row
        // The step is 4000 seconds about once in twelve messages and otherwise 20 to 119 seconds.
        // It is always positive, so messages are added in rising time order.
        time += random.bounded(12) == 0 ? 4000 : 20 + random.bounded(100);
        const QString& text = sampleTexts()[int(random.bounded(sampleTexts().size()))];
        conversation.add({.text = text, .time = time, .sent = sent, .iMessage = iMessage});
    }
}

// Lays out the conversation stored under the key as rows of the view controller. The walk state is
// new on each call, so nothing carries over from an earlier walk. Both callers size and show the
// table first and attach the controller to it only afterwards, when the rows exist.
void walk(SSMessageViewController& view, const QString& key, const CellControlView& table)
{
    WalkState state;
    displayOrSaveMessage_iOS_SMS(view, key, MessageDBTypeNormal, MessagePaintTargetScreen, 1, state,
                                 ConversationSplitWhole, &table);
}

// Both settings are stored before the view applies them. They live in the shared controller, not
// in the view, so the theme stays in force for whatever is built later, until the next call.
void setTheme(SSMessageViewController& view, const QString& theme)
{
    auto& settings = commonController::sharedInstance();
    settings.setVar(QStringLiteral("CONST_DEFAULTTHEME_IOSSMS"), theme);
    settings.setVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), theme);
    view.ApplySettings_iOSSMS();
}

int bench(int rowsWanted, int width, int height, int screens)
{
    kit::FakeAppServices services;
    kit::FakeConversationHost host;
    kit::ConversationBuilder conversation(services);
    SSMessageViewController view;
    setTheme(view, QStringLiteral("2"));

    // About one date row per twelve messages and a service change per forty.
    const int messages = int(rowsWanted / (1 + 1.0 / 12 + 1.0 / 40));
    // Three readings split the memory: the message records are built between the first and second,
    // the table and its rows between the second and third. Moving an allocation across a reading
    // charges it to the other share. For 100,000 wanted rows the division above gives 90,225
    // messages.
    const double before = residentBytes();
    buildConversation(conversation, messages);
    const double afterRecords = residentBytes();

    // Qt delivers the resize of a hidden widget only once it is shown, so the table is shown
    // before the walk and before the viewport size is used.
    SSMessageTableView table;
    table.resize(width, height);
    table.show();
    QElapsedTimer timer;
    timer.start();
    walk(view, conversation.key(), table);
    const double walkSeconds = timer.nsecsElapsed() / 1e9;
    // Attached after the walk time is taken but before the memory reading, so what the table keeps
    // per row counts as memory and not as walk time.
    table.setViewController(&view);
    const double afterRows = residentBytes();
    // The real number of rows, which can differ from the number asked for because date and service
    // rows fall at random. The per-row figures divide by this one.
    const qsizetype rows = view.numberOfRows();

    QImage screen(table.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // Scrolls first and starts the clock afterwards, so the returned milliseconds cover only the
    // rendering into the image. The paging loop below has its own timer around the whole call, so
    // its figure includes the scrolling.
    auto paintAt = [&](double y) {
        table.scrollToY(y);
        QElapsedTimer t;
        t.start();
        table.viewport()->render(&screen);
        return t.nsecsElapsed() / 1e6;
    };
    paintAt(0); // fonts and pictures loaded once

    // A separate seeded generator, so the screens fall at the same relative places on each run,
    // whatever the conversation drew from its own.
    QRandomGenerator random(7);
    std::vector<double> times;
    const double maxY = table.verticalScrollBar()->maximum();
    for (int i = 0; i < screens; ++i)
        times.push_back(paintAt(random.bounded(maxY)));
    // The percentiles in the report are read by position, which needs the times in rising order.
    std::sort(times.begin(), times.end());

    timer.restart();
    int pages = 0;
    // Steps by one viewport height and clamps the last step to the end, so the bottom is painted
    // exactly once. With a maximum of 2000 and a height of 800 it paints at 0, 800, 1600 and 2000,
    // four pages. A conversation that fits on one screen has a maximum of 0 and gives one page.
    for (double y = 0;; y += table.viewport()->height()) {
        paintAt(std::min(y, maxY));
        ++pages;
        if (y >= maxY)
            break;
    }
    const double pageSeconds = timer.nsecsElapsed() / 1e9;

    std::printf("rows: %lld (from %d messages), view %d x %d points, %lld bubble templates cached\n",
                qint64(rows), messages, table.viewport()->width(), table.viewport()->height(),
                qint64(view.bubblesConfig().size()));
    std::printf("walk and measure: %.2f s (%.1f us a row)\n", walkSeconds, walkSeconds * 1e6 / double(rows));
    // With 200 screens these are the sorted entries 100, 190 and 199. With a single screen all
    // three are entry 0; main refuses fewer than one, so the list is not empty here.
    std::printf("paint one screen: median %.2f ms, 95th percentile %.2f ms, worst %.2f ms (%d screens)\n",
                times[times.size() / 2], times[times.size() * 95 / 100], times.back(), screens);
    std::printf("page top to bottom: %d pages in %.2f s (%.2f ms a page)\n", pages, pageSeconds,
                pageSeconds * 1e3 / pages);
    // The two shares have different divisors: row memory is divided by rows, record memory by
    // messages. Resident memory grows in whole pages, so the averages are coarse for a small
    // conversation.
    std::printf("memory: rows %.0f bytes a row (cells, registry and row tops; the table's own share %zu), "
                "message records %.0f bytes a message\n",
                (afterRows - afterRecords) / double(rows), SSMessageTableView::bytesPerRow(),
                (afterRecords - before) / double(messages));
    return 0;
}

// ---- pictures to look at

QByteArray portrait(const QColor& colour, const QString& mark)
{
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(60);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, mark);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An invalid colour, the default, means no picture. An account with neither first name nor picture
// gets no person record at all and has only its address, as "e1" below; a last name alone does not
// create one.
TMessageAccountRecordPtr participant(const QString& key, const QString& first, const QString& last,
                                     const QColor& picture = QColor())
{
    auto account = std::make_shared<TMessageAccountRecord>();
    account->setKey(key);
    account->addAddress(QStringLiteral("+4470000") + key);
    if (!first.isEmpty() || picture.isValid()) {
        auto person = std::make_shared<TMessagePersonRecord>();
        person->setFirstName(first);
        person->setLastName(last);
        if (picture.isValid())
            person->seticon(portrait(picture, first.left(1)));
        account->setABPersonRecord(person);
    }
    return account;
}

// Fills the store and returns the matching sort list. Both hold the same shared record, so a
// change made through one is seen through the other.
MessageIndexSortList listConversations(MessageManager& store, bool whatsApp)
{
    struct Row {
        const char* key;
        QString name, preview;
        qint64 type;
        std::vector<TMessageAccountRecordPtr> people;
        double age; // seconds before now
    };
    // Times are set back from the present, from ten minutes (600) to 400 days, so the list shows
    // dates of differing age whenever the pictures are made.
    const double now = SSMessageIndexView::now();
    std::vector<Row> rows = {
        {"c1", QStringLiteral("Émilie 🌸"), QStringLiteral("On my way 🚗💨 be there in ten minutes"),
         ConversationIndexOneToOne, {participant("a1", "Émilie", "Roux", QColor(220, 120, 90))}, 600},
        {"c2", QStringLiteral("أحمد المصري"), QStringLiteral("مرحبا، كيف حالك اليوم؟ هل وصلت بخير؟"),
         ConversationIndexOneToOne, {participant("a2", "أحمد", "المصري")}, 86400 * 1.2},
        {"c3", QStringLiteral("山田 花子"), QStringLiteral("今日はありがとう！また来週会いましょう 😊"),
         ConversationIndexOneToOne, {participant("a3", "花子", "山田", QColor(90, 140, 210))}, 86400 * 2.5},
        {"c4", QStringLiteral("Climbing crew 🧗"), QStringLiteral("Saturday 9am at the wall, bring chalk"),
         ConversationIndexGroup,
         {participant("b1", "Ann", "Lee", QColor(120, 180, 110)), participant("b2", "Bo", "Chan"),
          participant("b3", "Cy", "Diaz", QColor(200, 90, 160))},
         86400 * 9},
        {"c5", QStringLiteral("Family"), QStringLiteral("Did you get the photos from Saturday? The ones by the lake "
                                                        "came out really well, especially the dog 🐕🌊"),
         ConversationIndexGroup, {participant("d1", "Mum", "", QColor(230, 170, 60)), participant("d2", "Dad", "")},
         86400 * 40},
        {"c6", QStringLiteral("+44 7700 900123"), QStringLiteral("Your code is 448812"), ConversationIndexOneToOne,
         {participant("e1", "", "")}, 86400 * 400},
    };
    // The broadcast conversation exists only for WhatsApp and has an empty name, so the list has
    // to cope with a row that has participants but no display name.
    if (whatsApp)
        rows.push_back({"c7", QString(), QStringLiteral("Happy new year everyone 🎆"), ConversationIndexWhatsAppBroadcast,
                        {participant("f1", "A", ""), participant("f2", "B", ""), participant("f3", "C", "")}, 86400 * 3});
    MessageIndexSortList list;
    for (const Row& r : rows) {
        auto c = std::make_shared<TMessageIndexRecord>();
        c->setKey(QString::fromLatin1(r.key));
        c->setMessageSource(whatsApp ? MessageSourceiOSWhatsApp : MessageSourceiOSSMS);
        c->setDisplayName(r.name);
        c->setMSG(r.preview);
        c->setUnixTime(quint64(now - r.age));
        c->setIndexType(r.type);
        for (const auto& p : r.people)
            c->AddAccountRecord(p);
        store.GetMessageIndexList(MessageDBTypeNormal).insert(c->Key(), c);
        list.append({c->UnixTime(), c->Key(), c});
    }
    return list;
}

// The source is both the index of the manager and the message source: 0 fills the list as SMS,
// another value as WhatsApp. The scroll area takes ownership of the list, and because the store
// and services are declared before it, they outlive both. Answers whether the picture was saved.
bool grabList(const QString& path, int source, bool deleteMode, kit::FakeConversationHost& host)
{
    MessageManager store;
    kit::FakeAppServices services;
    services.managers[source] = &store;
    handWindowState({.shownSource = MessageSourceType(source)});
    QScrollArea area;
    auto* list = new SSMessageIndexView(428);
    area.setWidget(list);
    area.resize(430, 6 * 61 + 40);
    list->updateTheme();
    const MessageIndexSortList entries = listConversations(store, source != 0);
    if (source == 0)
        list->addIndexiOSSMS(entries);
    else
        list->addIndexWhatsappWABusiness(quint64(source), entries);
    list->setEditDone(deleteMode);
    if (!deleteMode)
        list->setMessageIndexCellPress(list->cellAtRow(2)); // one row shows pressed
    area.show();
    return area.grab().save(path);
}

// A picture that cannot be saved is counted and the rest are still made; any failure gives exit
// status 1. The result of creating the directory is not looked at, since the saves then fail and
// are counted.
int shots(const QString& dir)
{
    QDir().mkpath(dir);
    kit::FakeConversationHost host;
    int failures = 0;
    for (const QString& theme : {QStringLiteral("1"), QStringLiteral("2")}) {
        kit::FakeAppServices services;
        kit::ConversationBuilder conversation(services);
        SSMessageViewController view;
        setTheme(view, theme);
        // In the second round the window state is still the one grabList handed over for its list,
        // so it is set back to the defaults before the table is built.
        handWindowState({});
        buildConversation(conversation, 40);
        SSMessageTableView table;
        table.resize(640, 720);
        table.show();
        walk(view, conversation.key(), table);
        table.setViewController(&view);
        table.scrollToY(400);
        failures += !table.grab().save(dir + QStringLiteral("/table-theme%1.png").arg(theme));
        // A click on a bubble presses it; in edit mode clicks select rows.
        auto clickRow = [&](qsizetype row) {
            const MessageCellPtr cell = view.cellAt(row);
            // The bubble may stand on either side, so the row is probed every 10 points from the
            // left. The return after the first hit keeps the press to one; without it each further
            // point inside the bubble would press again.
            for (double x = 10; x < table.boundsWidth(); x += 10)
                if (cell && cell->mouseInBubble(QPointF(x, 0))) {
                    table.actions().pressCellWithKey(cell->Key(), true);
                    return;
                }
        };
        // Probes 40 points below the top edge, so that a row with only its last few points showing
        // is not chosen.
        const qsizetype firstShown = table.rowAtY(table.scrollY() + 40);
        for (qsizetype row = firstShown; row < view.numberOfRows(); ++row)
            if (view.cellAt(row)->rowKind() == QLatin1String("sms")) {
                clickRow(row);
                break;
            }
        failures += !table.grab().save(dir + QStringLiteral("/table-theme%1-pressed.png").arg(theme));
        view.setEdit(true);
        int selected = 0;
        // Takes at most three editable rows with even numbers, so selected and unselected rows can
        // be compared. From row 7, if all are editable, these are 8, 10 and 12. Selection is given
        // the row number, while the press above is given the cell's key.
        for (qsizetype row = firstShown; row < view.numberOfRows() && selected < 3; ++row)
            if (view.cellAt(row)->canEdit() && row % 2 == 0) {
                table.actions().selectCellWithKey(true, quint64(row));
                ++selected;
            }
        // Edit mode was switched on in the controller, not in the table, so the table is reloaded
        // before its picture is taken.
        table.reloadData();
        failures += !table.grab().save(dir + QStringLiteral("/table-theme%1-edit.png").arg(theme));

        failures += !grabList(dir + QStringLiteral("/list-theme%1.png").arg(theme), 0, false, host);
    }
    // These three follow the loop and so use the theme it stored last, "2".
    failures += !grabList(dir + QStringLiteral("/list-delete.png"), 0, true, host);
    failures += !grabList(dir + QStringLiteral("/list-whatsapp.png"), 1, false, host);
    failures += !grabList(dir + QStringLiteral("/list-whatsapp-delete.png"), 1, true, host);
    std::printf("pictures written to %s\n", qPrintable(dir));
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable when the application object is constructed, so it must be set before
    // that. A platform already chosen in the environment is kept, which allows a run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    int rows = 100000, width = 700, height = 800, screens = 200;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Moves the loop index onto the option's value, so the loop does not take it for an
        // option. A missing value gives an empty string, which the number options turn into 0.
        auto value = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (args[i] == QLatin1String("--shots"))
            return shots(value());
        if (args[i] == QLatin1String("--rows"))
            rows = value().toInt();
        else if (args[i] == QLatin1String("--width"))
            width = value().toInt();
        else if (args[i] == QLatin1String("--height"))
            height = value().toInt();
        else if (args[i] == QLatin1String("--screens"))
            screens = value().toInt();
        else {
            std::fprintf(stderr, "usage: table_paint [--rows N] [--width W] [--height H] [--screens S] | --shots DIR\n");
            return 2;
        }
    }
    // Text that is not a number also becomes 0 and is refused here. At least one screen is needed
    // because bench reads the median and worst from the list of times.
    if (rows < 1 || width < 100 || height < 100 || screens < 1)
        return 2;
    return bench(rows, width, height, screens);
}
