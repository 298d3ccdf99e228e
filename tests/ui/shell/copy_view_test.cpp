// The bubble copy popup: the request it carries out, the clipboard, the save panel with
// its proposed name, copying the attachment where the user chose (never deleting it when
// that is the attachment itself), and its pictures by theme.
#include "shell_test_support.h"

#include "kit/full_disk.h"

#include "ui/shell/appkit_geometry.h"
#include "ui/shell/copy_view.h"
#include "ui/shell/main_window_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmor {
namespace {

// Answers the save panel with a set path and records what the popup asked for.
class FakeDesktop : public CopyViewDesktop {
public:
    void setClipboardText(const QString& text) override { clipboard << text; }
    QString runSavePanel(const SavePanel& panel, QWidget*) override
    {
        panels.append(panel);
        return answer;
    }
    void runAlert(const QString& message, const QString& informative, const QString& button, QWidget*) override
    {
        alerts << message + " / " + informative + " / " + button;
    }
    void revealFile(const QString& path) override { revealed << path; }

    QStringList clipboard, alerts, revealed;
    QList<SavePanel> panels;
    QString answer;
};

QVariantMap save(const QString& file, const QString& name = {})
{
    QVariantMap a{{"actionName", "Save"}, {"actionType", "3"}, {"actionValue1", file}};
    if (!name.isEmpty())
        a.insert("actionValue2", name);
    return a;
}
// The label shows the picture (pixels equal up to the rounding of premultiplied alpha).
bool shows(const QLabel* label, const QImage& picture)
{
    const QImage shown = label->pixmap().toImage();
    if (shown.size() != picture.size() || picture.isNull())
        return false;
    for (const QPoint p : {QPoint(32, 16), QPoint(5, 5), QPoint(32, 38)}) {
        const QColor a = shown.pixelColor(p), b = picture.pixelColor(p);
        if (std::abs(a.red() - b.red()) > 3 || std::abs(a.green() - b.green()) > 3 || std::abs(a.blue() - b.blue()) > 3 ||
            std::abs(a.alpha() - b.alpha()) > 3)
            return false;
    }
    return true;
}

QVariantMap copy(const QString& text) { return {{"actionName", "Copy"}, {"actionType", "1"}, {"actionValue1", text}}; }

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class CopyViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.resize(1000, 700);
        root.show();
        view = new CopyView(&root);
        view->setDesktop(&desktop);
        view->onSaveBegins = [this] { events << "overlay"; };
        view->onSaveEnds = [this] { events << "bubbles"; };
        source = dir.filePath("IMG_0001.heic");
        ASSERT_TRUE(writeFile(source, "photo bytes"));
    }

    // A click on the popup, as the user makes it.
    void clickPopup()
    {
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(10, 10));
    }
    // A save request, then the click on its popup that opens the save panel.
    void saveThroughPopup(const QVariantList& actions)
    {
        view->showCopyView(QPointF(), actions);
        clickPopup();
    }

    QWidget root;
    CopyView* view = nullptr;
    FakeDesktop desktop;
    QStringList events;
    QTemporaryDir dir;
    QString source;
};

TEST_F(CopyViewTest, CopyRequestShowsThePopupAtThePointAndAClickCopies)
{
    view->showCopyView(QPointF(484, 194), {copy("hello 🙂 مرحبا こんにちは")});
    ASSERT_TRUE(view->isVisibleTo(&root));
    EXPECT_EQ(bottomLeftFrame(view).topLeft(), QPointF(484, 194));
    EXPECT_EQ(view->size(), view->copyN().size());
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(desktop.clipboard, QStringList{"hello 🙂 مرحبا こんにちは"});
    EXPECT_TRUE(shows(view->imageCopy(), view->copyP()));
    EXPECT_FALSE(shows(view->imageCopy(), view->copyN()));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(view->isVisibleTo(&root));
    EXPECT_TRUE(shows(view->imageCopy(), view->copyN()));
}

TEST_F(CopyViewTest, RequestEntriesTakenInOrder)
{
    // A save of a missing file lets the next entry act.
    view->showCopyView(QPointF(10, 20), {save(dir.filePath("gone.jpg")), copy("text")});
    EXPECT_TRUE(view->isVisibleTo(&root));
    EXPECT_EQ(view->textCopy(), "text");
    EXPECT_TRUE(desktop.panels.isEmpty());
    // Every request hides the popup first; an unknown type ends the request.
    view->showCopyView(QPointF(10, 20), {QVariantMap{{"actionType", "2"}}, copy("later")});
    EXPECT_FALSE(view->isVisibleTo(&root));
    EXPECT_EQ(view->textCopy(), "text");
    // A save of an existing file shows the popup offering "Save" and ends the request;
    // the panel opens only when the popup is clicked, in the user's picture folder.
    view->showCopyView(QPointF(10, 20), {save(source), copy("never")});
    EXPECT_TRUE(desktop.panels.isEmpty());
    ASSERT_TRUE(view->isVisibleTo(&root));
    EXPECT_TRUE(shows(view->imageCopy(), view->saveN()));
    EXPECT_EQ(view->fileToSave(), source);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(shows(view->imageCopy(), view->saveP()));
    EXPECT_TRUE(desktop.clipboard.isEmpty()) << "saving copies no text";
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(desktop.panels.size(), 1);
    EXPECT_EQ(desktop.panels[0].directory, CopyViewDesktop::saveFolder());
    EXPECT_NE(QDir(desktop.panels[0].directory), QDir::current());
    EXPECT_FALSE(view->isVisibleTo(&root));
    // A copy request after it offers its text again, not the file.
    view->showCopyView(QPointF(10, 20), {copy("again")});
    EXPECT_TRUE(view->fileToSave().isEmpty());
    EXPECT_TRUE(shows(view->imageCopy(), view->copyN()));
}

TEST_F(CopyViewTest, SavePanelProposesThePhonesName)
{
    const struct {
        QString name;
        QString proposed;
        QStringList types;
    } cases[] = {
        {"/var/mobile/Media/DCIM/Holiday.heic", "Holiday.heic", {"heic"}},
        {"", "IMG_0001.heic", {"heic"}},
        {"notes", "notes", {}},
        // Named as the exports name files: "Ann" + right-to-left override + "gpj.exe"
        // would show as "Annexe.jpg"; a name that leaves nothing gives the file's own.
        {"Ann\u202Egpj.exe", "Anngpj.exe", {"exe"}},
        {".hidden.png", "hidden.png", {"png"}},
        {"..", "IMG_0001.heic", {"heic"}},
    };
    for (const auto& c : cases) {
        desktop.panels.clear();
        saveThroughPopup({save(source, c.name)});
        ASSERT_EQ(desktop.panels.size(), 1);
        EXPECT_EQ(desktop.panels[0].proposedName, c.proposed);
        EXPECT_EQ(desktop.panels[0].allowedFileTypes, c.types);
        EXPECT_EQ(desktop.panels[0].title, "Title");
        EXPECT_EQ(desktop.panels[0].message, "Saving File...");
    }
    // Cancelled: nothing copied, no alert, and the overlay came and went each time.
    EXPECT_TRUE(desktop.alerts.isEmpty());
    EXPECT_TRUE(desktop.revealed.isEmpty());
    QStringList eachTime;
    for (size_t i = 0; i < std::size(cases); ++i)
        eachTime << "overlay" << "bubbles";
    EXPECT_EQ(events, eachTime);
}

TEST_F(CopyViewTest, SavingCopiesRevealsOrWarns)
{
    QDir(dir.path()).mkpath("out");
    QDir(dir.path()).mkpath("busy/inside");
    ASSERT_TRUE(writeFile(dir.filePath("out/old.heic"), "old"));
    ASSERT_TRUE(QFile::link(source, dir.filePath("out/link.heic")));
    const struct {
        const char* name;
        QString destination;
        bool alerted;
        QByteArray destinationBytes; // what the destination holds afterwards
    } cases[] = {
        {"a new file", dir.filePath("out/new.heic"), false, "photo bytes"},
        {"an existing file is replaced", dir.filePath("out/old.heic"), false, "photo bytes"},
        {"the attachment itself is only revealed", source, false, "photo bytes"},
        {"the same file by another path", dir.filePath("out/../IMG_0001.heic"), false, "photo bytes"},
        {"a link to the attachment", dir.filePath("out/link.heic"), false, "photo bytes"},
        {"a folder that does not exist", dir.filePath("nowhere/x.heic"), true, "<missing>"},
        {"an existing thing that cannot be removed", dir.filePath("busy"), true, "<missing>"},
    };
    for (const auto& c : cases) {
        desktop.alerts.clear();
        desktop.revealed.clear();
        desktop.answer = c.destination;
        saveThroughPopup({save(source)});
        EXPECT_EQ(readFile(source), "photo bytes") << c.name;
        EXPECT_EQ(readFile(c.destination), c.destinationBytes) << c.name;
        if (c.alerted) {
            EXPECT_EQ(desktop.alerts,
                      QStringList{"Access Denied / Please choose another directory, try again / Ok"})
                << c.name;
            EXPECT_TRUE(desktop.revealed.isEmpty()) << c.name;
        } else {
            EXPECT_TRUE(desktop.alerts.isEmpty()) << c.name;
            EXPECT_EQ(desktop.revealed, QStringList{c.destination}) << c.name;
        }
    }
}

// A save over a file that the disk takes only in part (here past the file-size limit)
// leaves that file as it was, with its mode, and nothing beside it, and the alert names
// the cause (the file was removed first and then the copy failed: the user's file was
// lost with nothing in its place). A save made whole gives a new file 0666 less the umask,
// keeps a replaced file's mode, and writes through a link at the name to its file.
TEST_F(CopyViewTest, ASaveIsWholeOrLeavesTheFileThereAsItWas)
{
    const QString big = dir.filePath("VID_0001.mov"), out = dir.filePath("out/");
    ASSERT_TRUE(writeFile(big, QByteArray(65536, 'v')));
    QDir(dir.path()).mkpath("out");
    QDir(dir.path()).mkpath("elsewhere");
    ASSERT_TRUE(writeFile(out + "old.mov", "the user's file"));
    ASSERT_EQ(::chmod(QFile::encodeName(out + "old.mov").constData(), 0640), 0);
    ASSERT_TRUE(writeFile(dir.filePath("elsewhere/target.mov"), "linked"));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere/target.mov"), out + "link.mov"));
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    {
        const kit::FileSizeLimit limit(40000);
        for (const char* name : {"old.mov", "new.mov"}) {
            SCOPED_TRACE(name);
            desktop.alerts.clear();
            desktop.answer = out + name;
            saveThroughPopup({save(big)});
            ASSERT_EQ(desktop.alerts.size(), 1);
            EXPECT_TRUE(desktop.alerts[0].startsWith("The File Is Too Large / ")) << desktop.alerts[0].toStdString();
        }
    }
    EXPECT_EQ(readFile(out + "old.mov"), "the user's file");
    EXPECT_EQ(modeOf(out + "old.mov"), 0640u);
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"link.mov", "old.mov"}));

    const mode_t saved = ::umask(077);
    for (const char* name : {"old.mov", "new.mov", "link.mov"}) {
        desktop.answer = out + name;
        saveThroughPopup({save(big)});
    }
    ::umask(saved);
    EXPECT_TRUE(desktop.alerts.size() == 1) << desktop.alerts.join('\n').toStdString();
    for (const QString& path : {out + "old.mov", out + "new.mov", dir.filePath("elsewhere/target.mov")})
        EXPECT_EQ(readFile(path), QByteArray(65536, 'v')) << path.toStdString();
    EXPECT_EQ(modeOf(out + "old.mov"), 0640u);
    EXPECT_EQ(modeOf(out + "new.mov"), 0600u);
    EXPECT_TRUE(QFileInfo(out + "link.mov").isSymLink());
}

TEST_F(CopyViewTest, PicturesFollowTheDisplayedSourceAndTheme)
{
    commonController& cache = commonController::sharedInstance();
    kit::ScopedSetting pictureLook("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("1"));
    view->updateTheme(0);
    EXPECT_EQ(view->copyN(), cache.getResourceByName("copyn", "png"));
    EXPECT_EQ(view->copyP(), cache.getResourceByName("copyp", "png"));
    view->updateTheme(1); // WhatsApp: the flat look whatever the SMS theme
    EXPECT_EQ(view->copyN(), cache.getResourceByName("copyn_ios7", "png"));
    commonController::sharedInstance().setVar("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
    view->updateTheme(0);
    EXPECT_EQ(view->copyP(), cache.getResourceByName("copyp_ios7", "png"));
    EXPECT_FALSE(view->copyN().isNull());
    EXPECT_NE(view->copyN(), view->copyP());
}

// In the root view the conversation stays shown, not blanked by an overlay, while the
// save panel runs, and after it.
TEST(CopyViewInRootView, TheBubblesStayShownAroundTheSavePanel)
{
    kit::pinShellFont();
    MainWindowView root;
    root.show();
    QTemporaryDir dir;
    const QString file = dir.filePath("a.jpg");
    ASSERT_TRUE(writeFile(file, "x"));
    root.showBubbleView(false);
    int typeDuringPanel = -1;
    struct PeekingDesktop : FakeDesktop {
        std::function<void()> peek;
        QString runSavePanel(const SavePanel& p, QWidget* w) override
        {
            peek();
            return FakeDesktop::runSavePanel(p, w);
        }
    } peeking;
    peeking.peek = [&] { typeDuringPanel = int(root.currentRightViewType()); };
    root.myCopyView()->setDesktop(&peeking);
    root.showCopyView(QPointF(), {save(file)});
    QTest::mouseClick(root.myCopyView(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(peeking.panels.size(), 1);
    EXPECT_EQ(typeDuringPanel, int(RightViewBubble));
    EXPECT_EQ(root.currentRightViewType(), RightViewBubble);
}

} // namespace
} // namespace velmor
