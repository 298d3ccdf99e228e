#include "model/mime_checker.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

using namespace velmor;

TEST(MimeChecker, TableHoldsEveryExtensionOnce)
{
    const auto& table = TMimeChecker::sharedInstance()->FExtMIME();
    // 367 rows, three extensions (asf, cpt, rm) listed twice.
    EXPECT_EQ(table.size(), 364);
    for (auto it = table.begin(); it != table.end(); ++it) {
        EXPECT_EQ(it.key(), it.key().toLower());
        EXPECT_FALSE(it.key().startsWith('.'));
        EXPECT_FALSE(it.value().isEmpty()) << it.key().toStdString();
    }
}

TEST(MimeChecker, ClassifiesByTypeOrByExtension)
{
    struct Case {
        QString name;
        QString mime;
        MessageTypeFlag kind;
        QString ext1;
        QString ext2;
        bool ok;
    } cases[] = {
        // Stored types, compared after lower-casing.
        {"IMG_1.JPG", "IMAGE/JPEG", MessageTypeImage, ".jpg", ".jpeg", true},
        {"IMG_2.HEIC", "image/heic", MessageTypeImage, ".heic", "", true},
        {"a", "image/heif-sequence", MessageTypeImage, ".heif", "", true},
        {"a", "image/tiff", MessageTypeImage, ".tiff", "", true},
        {"Audio Message.caf", "application/audio-message", MessageTypeAudio, ".amr", "", true},
        {"a", "audio/mp4", MessageTypeAudio, ".m4a", "", true},
        {"a", "audio/mpeg", MessageTypeAudio, ".mp3", "", true},
        {"a", "video/3gpp", MessageTypeVideo, ".3gp", ".3gpp", true},
        {"a", "text/vcard", MessageTypeContact, ".vcf", "", true},
        {"CL.loc.vcf", "text/x-vlocation", MessageTypeLocation, ".vcf", "", true},
        {"a", "application/sdoc", MessageTypeFile, ".sdocx", "", true},
        {"a", "application/x-diskcopy", MessageTypeFile, ".dmg", "", true},
        {"notes", "text/plain", MessageTypeFile, "", "", true},
        // An unknown type is a file saved under the name's own extension.
        {"report.bin", "application/octet-stream", MessageTypeFile, ".bin", "", true},
        {"README", "application/octet-stream", MessageTypeFile, ".", "", true},
        {"", "application/octet-stream", MessageTypeUndetermined, "", "", false},
        // No stored type: the table decides, including its deliberate oddities.
        {"a.mp3", "", MessageTypeFile, ".mp3", "", true},
        {"voice.m4a", "", MessageTypeFile, ".m4a", "", true},
        {"photo.thumb", "", MessageTypeImage, ".jpg", ".jpeg", true},
        {"scan.TIF", "", MessageTypeImage, ".tiff", "", true},
        {"clip.MOV", "", MessageTypeVideo, ".mov", "", true},
        {"clip.qt", "", MessageTypeVideo, ".mov", "", true},
        {"Audio.amr", "", MessageTypeAudio, ".amr", "", true},
        {"memo.caf", "", MessageTypeAudio, ".caf", "", true},
        {"card.vcf", "", MessageTypeContact, ".vcf", "", true},
        {"event.vcs", "", MessageTypeLocation, ".vcs", "", true},
        {"page.htm", "", MessageTypeFile, ".html", "", true},
        {"ticket.pkpass", "", MessageTypeFile, ".pkpass", "", true},
        {"picture.bmp", "", MessageTypeFile, ".bmp", "", true},
        {"film.mpg", "", MessageTypeFile, ".mpg", "", true},
        {"dir/backup.tar.gz", "", MessageTypeFile, ".gz", "", true},
        // Not in the table: the system's MIME database answers.
        {"Budget.docx", "", MessageTypeFile, ".docx", "", true},
        // Nothing known at all.
        {"x.pluginPayloadAttachment", "", MessageTypeImage, "", "", true},
        {"strange.zzqqxx", "", MessageTypeFile, "", "", true},
        {"noextension", "", MessageTypeFile, "", "", true},
        {"", "", MessageTypeUndetermined, "", "", false},
        {"", QString(), MessageTypeUndetermined, "", "", false},
    };
    const TMimeChecker* checker = TMimeChecker::sharedInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE((c.name + " | " + c.mime).toStdString());
        MessageTypeFlag kind = MessageTypeText;
        QString ext1 = "stale";
        QString ext2 = "stale";
        EXPECT_EQ(checker->GetMimeTypeDetails(c.name, c.mime, kind, ext1, ext2), c.ok);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(ext1, c.ext1);
        EXPECT_EQ(ext2, c.ext2);
    }
}

TEST(MimeChecker, MimeFromExtensionUsesTableThenSystem)
{
    const TMimeChecker* checker = TMimeChecker::sharedInstance();
    struct Case {
        QString ext;
        QString mime;
    } cases[] = {
        {"PNG", "image/png"},
        {"png", "image/png"},
        {"mp3", "audio/x-mpg"},
        {"svg", "image/svg-xml"},
        {"zip", "application/x-zip-compressed"},
        {"pages", "customerized/pages"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"zzqqxx", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checker->GetMIMEFromExt(c.ext), c.mime) << c.ext.toStdString();
}

TEST(MimeChecker, DescriptionsComeFromTheSystemWithPagesAsFallback)
{
    const TMimeChecker* checker = TMimeChecker::sharedInstance();
    EXPECT_EQ(checker->descriptionFromMIME("customerized/pages"), "Pages Document");
    EXPECT_EQ(checker->descriptionFromExt("pages"), "Pages Document");
    EXPECT_EQ(checker->descriptionFromMIME("application/pdf"), "PDF document");
    EXPECT_EQ(checker->descriptionFromExt("PDF"), "PDF document");
    // The table's private types that are aliases of registered ones still get a description.
    EXPECT_EQ(checker->descriptionFromExt("vcf"), checker->descriptionFromMIME("text/vcard"));
    EXPECT_FALSE(checker->descriptionFromExt("vcf").isEmpty());
    for (const QString& none : {QString(), QString(""), QString("image/svg-xml"), QString("nonsense/type")})
        EXPECT_EQ(checker->descriptionFromMIME(none), "") << none.toStdString();
    EXPECT_EQ(checker->descriptionFromExt("zzqqxx"), "");
    EXPECT_EQ(checker->descriptionFromExt(""), "");
}

TEST(MimeChecker, ClassifiesFromManyThreadsAtOnce)
{
    std::atomic<int> wrong{0};
    QThreadPool pool;
    pool.setMaxThreadCount(8);
    for (int t = 0; t < 8; ++t) {
        pool.start([&] {
            for (int i = 0; i < 200; ++i) {
                MessageTypeFlag kind;
                QString e1, e2;
                TMimeChecker::sharedInstance()->GetMimeTypeDetails("IMG.HEIC", "", kind, e1, e2);
                const QString doc = TMimeChecker::sharedInstance()->GetMIMEFromExt("docx");
                if (kind != MessageTypeImage || e1 != ".heic" || doc.isEmpty())
                    ++wrong;
            }
        });
    }
    pool.waitForDone();
    EXPECT_EQ(wrong, 0);
}
