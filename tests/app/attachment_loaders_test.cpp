// The window's attachment loaders: where an attachment of the selected item lies (a plain
// backup's stored file, a copy decrypted once out of an encrypted backup, an archive's
// unpacked folder), the paths from a database that are refused, the WhatsApp media layout
// by client version, and the preview pictures.
#include "app/attachment_loading.h"
#include "app/window_services.h"

#include "../backup/backup_test_support.h"
#include "app_test_support.h"
#include "backup/history_model_itunes.h"
#include "kit/fake_app_services.h"
#include "kit/main_queue.h"
#include "kit/media_fixtures.h"
#include "platform/files.h"
#include "platform/image_decode.h"
#include "readers/sms/sms_message_manager.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace velmor;

namespace {

const QByteArray kPicture = "not really a picture, but the bytes the phone kept";

// A controller whose history holds one backup row, selected, with its loaders installed.
struct SelectedBackup {
    kit::BackupBuilder builder;
    std::unique_ptr<test::BuiltBackup> backup;
    std::unique_ptr<kit::ControllerFixture> f;
    std::unique_ptr<WindowServices> services;

    // pictures more: "x1.jpg", "x2.jpg", ... beside "x.jpg".
    explicit SelectedBackup(const QString& password, int pictures = 0)
    {
        builder.file("HomeDomain", "Library/SMS/sms.db", "a message database"); // the catalogue's marker
        builder.file("MediaDomain", "Library/SMS/Attachments/ab/12/x.jpg", kPicture);
        for (int i = 1; i <= pictures; ++i)
            builder.file("MediaDomain", QString("Library/SMS/Attachments/ab/12/x%1.jpg").arg(i), kPicture);
        if (!password.isEmpty())
            builder.encrypted(password);
        {
            kit::FakeAppServices reading; // the catalogue reads before the window exists
            backup = std::make_unique<test::BuiltBackup>(builder);
            if (!password.isEmpty() && backup->record) {
                EXPECT_TRUE(test::unlock(*backup->record, password));
            }
        }
        f = std::make_unique<kit::ControllerFixture>();
        f->backups.insert(backup->folder, backup->record);
        f->controller->initAfterLaunching();
        f->history().selectRow(f->rowOf("2-" + backup->folder));
        services = std::make_unique<WindowServices>(f->controller.get());
        services->install();
    }
    SMSMessageManager* sms() { return static_cast<SMSMessageManager*>(f->controller->store(MessageSourceiOSSMS)); }
    void addAttachment(const QString& key, const QString& phonePath)
    {
        sms()->AttachmentDictionary().insert(key, QVariantMap{{"attachmentpath", phonePath},
                                                              {"mimetype", "image/jpeg"},
                                                              {"backupextractstatus", "1"}});
    }
    QString typeFolder() { return f->controller->dataStorePath() + "backup/"; }
    QString mark(const QString& key) { return sms()->AttachmentDictionary().value(key).toMap().value("backupextractstatus").toString(); }
};

struct Loaded {
    bool found = false;
    QVariantMap record;
    QString path, destPath;
};

Loaded load(const QString& key)
{
    Loaded l;
    l.found = attachmentLoaders().loadAttachmentiOSSMS("MediaDomain", key, &l.record, &l.path, &l.destPath);
    return l;
}

} // namespace

TEST(AttachmentLoaders, EncryptedBackupDecryptsOnceIntoTheDataFolder)
{
    SelectedBackup s("pw");
    s.addAttachment("a", "~/Library/SMS/Attachments/ab/12/x.jpg");
    const QString dest = s.typeFolder() + "var/mobile/Library/SMS/Attachments/ab/12/x.jpg";

    Loaded first = load("a");
    EXPECT_TRUE(first.found);
    EXPECT_EQ(first.destPath, dest);
    EXPECT_EQ(first.path, dest);
    EXPECT_EQ(test::readAll(dest), kPicture) << "decrypted into the type's folder";
    EXPECT_EQ(s.mark("a"), "2");
    EXPECT_EQ(first.record.value("backupextractstatus").toString(), "2");

    // Tried once per record: a copy that went missing is not made again.
    ASSERT_TRUE(QFile::remove(dest));
    const Loaded second = load("a");
    EXPECT_FALSE(second.found);
    EXPECT_EQ(second.path, dest);
    EXPECT_FALSE(QFileInfo::exists(dest));
}

TEST(AttachmentLoaders, PlainBackupAnswersTheStoredFileAndCopiesNothing)
{
    SelectedBackup s("");
    s.addAttachment("a", "~/Library/SMS/Attachments/ab/12/x.jpg");
    const Loaded l = load("a");
    EXPECT_TRUE(l.found);
    const QString id = kit::BackupBuilder::fileIdOf("MediaDomain", "Library/SMS/Attachments/ab/12/x.jpg");
    EXPECT_EQ(QFileInfo(l.path).canonicalFilePath(),
              QFileInfo(s.backup->folder + id.left(2) + "/" + id).canonicalFilePath());
    EXPECT_EQ(l.destPath, s.typeFolder() + "var/mobile/Library/SMS/Attachments/ab/12/x.jpg");
    EXPECT_FALSE(QFileInfo::exists(l.destPath)) << "a plain backup's file is used where it lies";
    EXPECT_EQ(s.mark("a"), "1");
}

// Paths from the database are joined below the type's folder by the safe join: one that
// would leave it is a missing attachment, with nothing read or written outside.
TEST(AttachmentLoaders, RefusedPathsAreMissingAttachments)
{
    SelectedBackup s("pw");
    const char* const refused[] = {"~/../../../../etc/passwd", "../outside.jpg", "Library/../../x.jpg",
                                   "~/Library/SMS/Attachments/../../../../../../x.jpg"};
    int n = 0;
    for (const char* p : refused) {
        const QString key = QString("r%1").arg(n++);
        s.addAttachment(key, QString::fromUtf8(p));
        const Loaded l = load(key);
        EXPECT_FALSE(l.found) << p;
        EXPECT_TRUE(l.path.isEmpty()) << p;
        EXPECT_TRUE(l.destPath.isEmpty()) << p;
        EXPECT_EQ(s.mark(key), "1") << p << ": nothing was tried";
    }
    EXPECT_FALSE(load("").found);
    EXPECT_FALSE(load("no such key").found);
}

// A save loads a conversation's attachments on other threads while the view paints, reading
// the same records on the main thread: each record is claimed for its copy once, a plain
// backup's manifest (read by whichever loader comes first) is read whole once, and every
// picture ends where it belongs.
TEST(AttachmentLoaders, LoadersOnSeveralThreadsBesideTheView)
{
    constexpr int kPictures = 12;
    constexpr int kWorkers = 4;
    for (const QString& password : {QString(), QString("pw")}) {
        SCOPED_TRACE(password.isEmpty() ? "plain" : "encrypted");
        SelectedBackup s(password, kPictures);
        historyModeliTunes::forgetManifest(*s.backup->record); // the loaders read it
        const auto key = [](int i) { return QString("k%1").arg(i); };
        for (int i = 1; i <= kPictures; ++i)
            s.addAttachment(key(i), QString("~/Library/SMS/Attachments/ab/12/x%1.jpg").arg(i));

        std::atomic<int> found{0}, finished{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&, w] {
                for (int n = 0; n < kPictures; ++n)
                    found += load(key((n + w * 5) % kPictures + 1)).found;
                ++finished;
            });
        int wholeRecords = 0;
        const bool done = pumpMainQueueUntil([&] {
            for (int i = 1; i <= kPictures; ++i) {
                QVariantMap seen;
                wholeRecords += s.sms()->GetAttachmentRecord(key(i), &seen) && seen.value("mimetype") == "image/jpeg";
            }
            return finished == kWorkers;
        });
        for (std::thread& t : workers)
            t.join();
        ASSERT_TRUE(done);
        EXPECT_GT(wholeRecords, 0);
        for (int i = 1; i <= kPictures; ++i) {
            EXPECT_EQ(s.mark(key(i)), password.isEmpty() ? "1" : "2") << i;
            if (!password.isEmpty()) {
                const QString dest = s.typeFolder() + QString("var/mobile/Library/SMS/Attachments/ab/12/x%1.jpg").arg(i);
                EXPECT_EQ(test::readAll(dest), kPicture) << i;
            }
        }
        if (password.isEmpty())
            EXPECT_EQ(found, kWorkers * kPictures) << "every stored file found where it lies";
        else
            EXPECT_GE(found, kPictures) << "each claimed copy is found by its claimant";
    }
}

TEST(AttachmentLoaders, ArchiveAttachmentsLieInTheArchiveFolder)
{
    kit::ControllerFixture f;
    f.controller->initAfterLaunching();
    f.controller->openArchives({f.archiveFile("one.vmsb")});
    ASSERT_EQ(f.controller->getCurrentSource(), int(HistoryIndexCellArchive));
    WindowServices services(f.controller.get());
    services.install();
    auto* sms = static_cast<SMSMessageManager*>(f.controller->store(MessageSourceiOSSMS));
    sms->AttachmentDictionary().insert("a", QVariantMap{{"attachmentpath", "~/Library/SMS/Attachments/cd/x.png"},
                                                        {"backupextractstatus", "1"}});
    const QString dest = f.controller->dataStorePath() + "attachment/var/mobile/Library/SMS/Attachments/cd/x.png";
    EXPECT_FALSE(load("a").found);
    ASSERT_TRUE(files::ensureFolder(QFileInfo(dest).absolutePath()));
    ASSERT_TRUE(files::atomicWrite(dest, kPicture));
    const Loaded l = load("a");
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.path, dest);
    EXPECT_EQ(l.destPath, dest);
}

// The media layout switched with client 2.18; versions compare as versions, so a future
// 3.1 is a new client, not an old one.
TEST(AttachmentLoaders, WhatsAppMediaLayoutByClientVersion)
{
    const QString type = "/data/backup/";
    struct Case {
        QString version;
        bool library;
    };
    const Case cases[] = {{"2.17.4", true}, {"1.30.2", true}, {"2", true},    {"2.18", false},
                          {"2.23.1", false}, {"3.1", false},  {"10.0.1", false}, {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(whatsAppMediaUnderAppLibrary(c.version), c.library) << c.version.toStdString();
        const auto p = whatsAppMediaPaths(MessageSourceiOSWhatsApp, c.version, "Media/a/b.jpg", type);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->atomPath, c.library ? "AppDomain-net.whatsapp.WhatsApp/Library/Media/a/b.jpg"
                                         : "AppDomainGroup-group.net.whatsapp.WhatsApp.shared/Message/Media/a/b.jpg")
            << c.version.toStdString();
        EXPECT_EQ(p->destPath, type + (c.library ? "whatsapp/Library/Media/a/b.jpg" : "whatsapp/Message/Media/a/b.jpg"));
    }
    const auto business = whatsAppMediaPaths(MessageSourceiOSWABusiness, "2.17.1", "Media/c.mp4", type);
    ASSERT_TRUE(business);
    EXPECT_EQ(business->atomPath, "AppDomain-net.whatsapp.WhatsAppSMB/Library/Media/c.mp4");
    EXPECT_EQ(business->destPath, type + "wabusiness/Library/Media/c.mp4");
    for (const char* bad : {"", "../../etc/passwd", "Media/../../../x", "/etc/passwd"})
        EXPECT_FALSE(whatsAppMediaPaths(MessageSourceiOSWhatsApp, "2.23.1", QString::fromUtf8(bad), type)) << bad;
}

TEST(AttachmentLoaders, PreviewNamesAndReuse)
{
    QTemporaryDir dir;
    const QString big = dir.filePath("IMG_1.JPG");
    ASSERT_TRUE(kit::twoColourImage(1600, 1200, Qt::red, Qt::blue).save(big, "JPEG"));
    const QString small = dir.filePath("small.png");
    ASSERT_TRUE(kit::twoColourImage(100, 80, Qt::red, Qt::blue).save(small, "PNG"));
    const QString webp = dir.filePath("sticker.WEBP");
    const bool canWebp = kit::twoColourImage(1600, 1200, Qt::green, Qt::blue).save(webp, "WEBP");
    const QString video = dir.filePath("clip.mov");
    // Larger than a preview at 144 dpi (640 x 780 pixels), so a small one is made.
    ASSERT_TRUE(kit::writeVideo(video, {kit::twoColourImage(1280, 720, Qt::red, Qt::blue),
                                        kit::twoColourImage(1280, 720, Qt::green, Qt::blue)}));
    const QString dest = dir.filePath("dest/x");

    struct Case {
        QString source, mime;
        double dpi;
        bool ok;
        QString smallName; // after dest; "=" the source itself
    };
    QList<Case> cases = {
        {big, "image/jpeg", 72, true, "-preview.appcreated.i.s.1.jpg"},
        {big, "IMAGE/JPEG", 144, true, "-preview.appcreated.i.s.2.2.jpg"},
        {small, "image/png", 72, true, "="},
        {video, "video/quicktime", 144, true, "-preview.appcreated.v.s.2.2.jpg"},
        {dir.filePath("voice.m4a"), "audio/mp4", 72, false, ""},
        {dir.filePath("missing.jpg"), "image/jpeg", 72, false, ""},
    };
    if (canWebp)
        cases << Case{webp, "image/webp", 72, true, "-preview.appcreated.i.s.1.png"};
    for (const Case& c : cases) {
        QString out = "stale";
        const QString name = QFileInfo(c.source).fileName();
        EXPECT_EQ(makeAttachmentPreview(c.source, dest + name, c.mime, &out, QSizeF(c.dpi, c.dpi)), c.ok)
            << name.toStdString() << " " << c.mime.toStdString();
        const QString expected = c.smallName == "=" ? c.source : c.smallName.isEmpty() ? "" : dest + name + c.smallName;
        EXPECT_EQ(out, expected) << name.toStdString();
        if (!expected.isEmpty()) {
            const QImage preview(expected);
            EXPECT_FALSE(preview.isNull()) << expected.toStdString();
            EXPECT_LE(preview.width(), int(320 * std::max(1.0, c.dpi / 72))) << expected.toStdString();
        }
    }
    // The video's full frame stays beside its small preview, and a second call reuses both.
    const QString frame = dest + "clip.mov-preview.appcreated.v.2.2.jpg";
    EXPECT_TRUE(QFileInfo::exists(frame));
    const QDateTime made = QFileInfo(dest + "clip.mov-preview.appcreated.v.s.2.2.jpg").lastModified();
    QString again;
    EXPECT_TRUE(makeAttachmentPreview(video, dest + "clip.mov", "video/quicktime", &again, QSizeF(144, 144)));
    EXPECT_EQ(QFileInfo(again).lastModified(), made);
}

namespace {

// A picture of noise: its previews compress badly, so that each is tens of kilobytes.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

QStringList filesBelow(const QString& folder)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         it.hasNext();)
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

} // namespace

// Previews the data folder cannot take (here past the process's file-size limit, as a full
// disk refuses them) are never left cut at their names, where a later look took them for
// the preview and drew a file card: a picture is drawn from its own file meanwhile, and a
// video, whose still exists nowhere else, is named as drawn as a file. Once the data
// folder takes them, the previews are made whole. The limit holds in a child process.
TEST(AttachmentLoaders, PreviewsTheDataFolderRefusesLeaveNoCutFile)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("IMG_0001.jpeg");
    ASSERT_TRUE(noise(1600, 1200).save(photo, "JPEG", 95));
    const QString video = dir.filePath("clip.mov");
    ASSERT_TRUE(kit::writeVideo(video, {noise(1280, 720), noise(1280, 720)}));
    const QString dest = dir.filePath("data/backup/");
    QDir().mkpath(dest);
    const QSizeF dpi(144, 144);

    // The child is a new process that runs this test again up to here: a child forked from
    // this one would inherit a thread pool whose threads it lacks, and QImage's scaling,
    // which hands rows to that pool, would wait for them for ever.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto underALimit = [&] {
        struct rlimit small {};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 20000; // each preview of noise is larger
        ::setrlimit(RLIMIT_FSIZE, &small);
        files::failWritesPastFileSizeLimit();
        QString picture;
        QString still;
        const bool pictureOk = makeAttachmentPreview(photo, dest + "IMG_0001.jpeg", "image/jpeg", &picture, dpi);
        const bool stillOk = makeAttachmentPreview(video, dest + "clip.mov", "video/quicktime", &still, dpi);
        const QStringList lost = takeUnwrittenPreviews();
        std::fprintf(stderr, "picture %d %s; still %d %s; lost: %s\n", pictureOk, qPrintable(picture), stillOk,
                     qPrintable(still), qPrintable(lost.join("; ")));
        // What the refused writes left is looked at here, in the child's own folder.
        const QString left = filesBelow(dest).join(' ');
        std::fprintf(stderr, "left: [%s]\n", qPrintable(left));
        const bool ok = pictureOk && picture == photo && !stillOk && still.isEmpty() &&
                        takeUnwrittenPreviews().isEmpty() && left.isEmpty();
        dir.remove();
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(underALimit(),
        ::testing::ExitedWithCode(0),
        "lost: clip.mov \\(its preview is larger than the system lets this program write\\)\nleft: \\[\\]");
    GTEST_FLAG_SET(death_test_style, style);

    // With room, the previews are made (again) and whole.
    QString picture, still;
    ASSERT_TRUE(makeAttachmentPreview(photo, dest + "IMG_0001.jpeg", "image/jpeg", &picture, dpi));
    ASSERT_TRUE(makeAttachmentPreview(video, dest + "clip.mov", "video/quicktime", &still, dpi));
    EXPECT_EQ(picture, dest + "IMG_0001.jpeg-preview.appcreated.i.s.2.2.jpg");
    EXPECT_EQ(still, dest + "clip.mov-preview.appcreated.v.s.2.2.jpg");
    for (const QString& made : filesBelow(dest))
        EXPECT_FALSE(QImage(dest + made).isNull()) << made.toStdString();
    EXPECT_EQ(filesBelow(dest).size(), 3);
    EXPECT_TRUE(takeUnwrittenPreviews().isEmpty());
}

namespace {

// A long screenshot's shape: larger than a preview at every scale, narrow enough to stay small.
QImage longPicture()
{
    QImage image(60, 3000, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(y * 255 / image.height(), x * 4, int(random.bounded(64)));
    }
    return image;
}

} // namespace

// A photo shown in the window and then saved as a PDF is decoded once, in every format whose
// decoder reads the whole picture whatever the size it is reduced to: the window's decode
// leaves the PDF's preview as well, the same as a PDF alone makes.
TEST(AttachmentLoaders, WindowThenPdfDecodesAPictureOnce)
{
    QTemporaryDir dir;
    const QSizeF window(72, 72), pdf(300, 300);
    struct Format {
        const char* writer;
        const char* name;
        const char* mime;
    };
    // Named as a Messenger download names every photo, or by their own extension.
    const Format formats[] = {{"PNG", "photo_0.jpg", "image/jpeg"},
                              {"BMP", "photo_1.jpg", "image/jpeg"},
                              {"TIFF", "shot.tif", "image/tiff"},
                              {"WEBP", "shot.webp", "image/webp"}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const QString source = dir.filePath(f.name);
        if (!longPicture().save(source, f.writer, 100)) {
            ASSERT_STRNE(f.writer, "PNG");
            continue; // an image-formats plugin missing
        }
        const QString dest = dir.filePath(QStringLiteral("data/%1").arg(f.name));
        const quint64 before = imagedecode::decodeCount();
        QString shown, saved;
        ASSERT_TRUE(makeAttachmentPreview(source, dest, f.mime, &shown, window));
        ASSERT_TRUE(makeAttachmentPreview(source, dest, f.mime, &saved, pdf));
        EXPECT_EQ(imagedecode::decodeCount(), before + 1);
        ASSERT_NE(shown, source);
        ASSERT_NE(saved, source);
        // Each the size its bubble was measured at, from the source's header.
        EXPECT_EQ(QImage(shown).size(), attachmentPreviewSize(source, dest, f.mime, window));
        EXPECT_EQ(QImage(saved).size(), attachmentPreviewSize(source, dest, f.mime, pdf));

        // The PDF's preview is the one a PDF alone makes.
        const QString alone = dir.filePath(QStringLiteral("alone-%1").arg(f.name));
        ASSERT_TRUE(QFile::copy(source, alone));
        QString aloneSaved;
        ASSERT_TRUE(makeAttachmentPreview(alone, dir.filePath(QStringLiteral("data/alone-%1").arg(f.name)), f.mime,
                                          &aloneSaved, pdf));
        EXPECT_EQ(QImage(saved), QImage(aloneSaved));
    }
}

// The window's preview of a photo a PDF previewed already is made from the PDF's preview, not
// from the photo: here the photo's pixels change behind a file of the same size and time,
// and the window still shows what the PDF's decode saw. (A BMP, named as a Messenger download
// names every photo: its bytes keep their length whatever its pixels.)
TEST(AttachmentLoaders, PdfThenWindowMakesTheSmallerPreviewFromTheLarger)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("photo_0.jpg");
    ASSERT_TRUE(kit::twoColourImage(60, 3000, Qt::red, Qt::red).save(source, "BMP"));
    const QString dest = dir.filePath("data/photo_0.jpg");
    QString saved, shown;
    ASSERT_TRUE(makeAttachmentPreview(source, dest, "image/jpeg", &saved, QSizeF(300, 300)));
    struct stat was {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &was), 0);
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QBuffer blue;
        blue.open(QIODevice::WriteOnly);
        ASSERT_TRUE(kit::twoColourImage(60, 3000, Qt::blue, Qt::blue).save(&blue, "BMP"));
        ASSERT_EQ(blue.data().size(), file.size());
        ASSERT_EQ(file.write(blue.data()), file.size());
    }
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    ASSERT_TRUE(makeAttachmentPreview(source, dest, "image/jpeg", &shown, QSizeF(72, 72)));
    ASSERT_NE(shown, saved);
    const QImage picture(shown);
    ASSERT_EQ(picture.size(), QSize(8, 390));
    EXPECT_EQ(QColor(picture.pixel(4, 200)), QColor(Qt::red));
}
