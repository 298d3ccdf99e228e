// Whole-file AES-CBC decryption with padding removal, and the manifest decryption.
#include "backup_test_support.h"

#include "platform/crypto.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace velmor {
namespace {

using kit::BackupBuilder;

const QByteArray kKey(32, '\x5c');

QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

TEST(FileDecryption, RemovesTrailingPaddingOnlyWhenValid)
{
    struct Case {
        const char* what;
        QByteArray lastBlockTail; // ends the 32-byte plain text
        int removed;
    };
    const Case cases[] = {
        {"04 04 04 04", QByteArray("\4\4\4\4", 4), 4},
        {"ends in 00", QByteArray("\1\2\0", 3), 0},
        {"ends in 17", QByteArray("\x11", 1), 0},
        {"03 01 02", QByteArray("\3\1\2", 3), 0},
        {"03 after 02 03", QByteArray("\2\3\3", 3), 0},
        {"01", QByteArray("\1", 1), 1},
        {"a whole block of 10", QByteArray(16, '\x10'), 16},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        QByteArray plain(32 - c.lastBlockTail.size(), 'p');
        plain += c.lastBlockTail;
        const QString in = writeTemp(dir, QStringLiteral("in"), crypto::aes256CbcEncryptNoPadding(kKey, {}, plain));
        const QString out = dir.filePath(QStringLiteral("out"));
        QString error;
        ASSERT_TRUE(historyModeliTunes::AESDecryptCBC_V3(in, out, kKey, QByteArray(16, '\0'), true, &error))
            << c.what << error.toStdString();
        EXPECT_EQ(test::readAll(out), plain.left(plain.size() - c.removed)) << c.what;
        // Without the strip flag nothing is left out.
        ASSERT_TRUE(historyModeliTunes::AESDecryptCBC_V3(in, out, kKey, QByteArray(16, '\0'), false));
        EXPECT_EQ(test::readAll(out), plain) << c.what;
    }
}

TEST(FileDecryption, StreamsAcrossChunksAndMatchesPhoneEncryption)
{
    QTemporaryDir dir;
    // Exactly one 0x80000 chunk whose padding is a whole block, one byte more, and a
    // size spanning three chunks: PKCS#7 as the phone writes it, decrypted whole.
    for (int size : {0x80000 - 16, 0x80000 - 15, 0x80000, 3 * 0x80000 + 5, 0}) {
        QByteArray plain(size, '\0');
        for (int i = 0; i < size; ++i)
            plain[i] = char((i * 7 + i / 251) & 0xff);
        const QByteArray cipher = BackupBuilder::encryptFile(kKey, plain);
        const QString in = writeTemp(dir, QStringLiteral("in"), cipher);
        const QString out = dir.filePath(QStringLiteral("out"));
        ASSERT_TRUE(historyModeliTunes::AESDecryptCBC_V3(in, out, kKey, QByteArray(16, '\0'), true)) << size;
        EXPECT_TRUE(test::readAll(out) == plain) << size;
    }
}

TEST(FileDecryption, AStoredFileThatIsNoWholeBlocksIsRefused)
{
    // The cipher's output is whole 16-byte blocks: bytes that fill no last block are what
    // is left of a file cut short, and the part before them is no whole file.
    struct Case {
        const char* what;
        int plainSize;  // whole blocks
        int strayBytes; // bytes after them that fill no block
    };
    const Case cases[] = {
        {"cut inside the only chunk", 96, 5},
        {"whole chunk, then 5 stray bytes", 0x80000, 5},
        {"whole chunk, then 15 stray bytes", 0x80000, 15},
        {"two chunks, the last one cut", 0x80000 + 64, 9},
        {"only stray bytes", 0, 7},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QByteArray plain(c.plainSize, 'p');
        const QByteArray cipher = crypto::aes256CbcEncryptNoPadding(kKey, {}, plain) + QByteArray(c.strayBytes, 'x');
        const QString in = writeTemp(dir, QStringLiteral("in"), cipher);
        const QString out = dir.filePath(QStringLiteral("out"));
        QString error;
        EXPECT_FALSE(historyModeliTunes::AESDecryptCBC_V3(in, out, kKey, QByteArray(16, '\0'), true, &error))
            << c.what;
        EXPECT_TRUE(error.startsWith(QLatin1String("the stored file is cut short"))) << c.what << ": "
                                                                                     << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out)) << c.what;
    }
}

// A named pipe where a stored file should be: an ordinary open would wait for a writer
// for ever. The decryption must end, with its cause.
TEST(FileDecryption, ANamedPipeIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QString error;
    const bool done = test::endsWithin(pipe, [&] {
        return historyModeliTunes::AESDecryptCBC_V3(pipe, dir.filePath(QStringLiteral("out")), kKey, {}, true,
                                                    &error);
    });
    EXPECT_FALSE(done);
    EXPECT_TRUE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out"))));
}

TEST(FileDecryption, FailuresAnswerNoWithAReasonAndWriteNothing)
{
    QTemporaryDir dir;
    const QString in = writeTemp(dir, QStringLiteral("in"), QByteArray(64, 'c'));
    QString error;
    EXPECT_FALSE(historyModeliTunes::AESDecryptCBC_V3(dir.filePath(QStringLiteral("missing")),
                                                      dir.filePath(QStringLiteral("out1")), kKey, {}, true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out1"))));

    error.clear();
    EXPECT_FALSE(historyModeliTunes::AESDecryptCBC_V3(in, dir.filePath(QStringLiteral("no/such/folder/out")), kKey,
                                                      {}, true, &error));
    EXPECT_FALSE(error.isEmpty());

    error.clear();
    EXPECT_FALSE(historyModeliTunes::AESDecryptCBC_V3(in, dir.filePath(QStringLiteral("out2")), kKey.left(16), {},
                                                      true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out2"))));

    // A folder given as input cannot be read.
    error.clear();
    EXPECT_FALSE(historyModeliTunes::AESDecryptCBC_V3(dir.path(), dir.filePath(QStringLiteral("out3")), kKey, {},
                                                      true, &error));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out3"))));
}

TEST(ManifestDecryption, AnswersNoUnlessTheResultIsASqliteDatabase)
{
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    b.encrypted(QStringLiteral("pw"));
    test::BuiltBackup backup(b);
    BackupRecord& r = *backup.record;
    const QString in = r.filepath() + "Manifest.db";
    const QString out = r.filepath() + "Manifest.Decrypted.db";
    QString error;

    // Not unlocked yet: no keybag.
    EXPECT_FALSE(historyModeliTunes::decryptManifestDB(in, out, r, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out));

    ASSERT_TRUE(test::unlock(r, QStringLiteral("pw"), &error)) << error.toStdString();
    EXPECT_EQ(test::readAll(out), b.manifestDbBytes());

    // A ManifestKey of 43 bytes.
    BackupRecord shortKey = r;
    QVariantMap plist = shortKey.values.value("plist").toMap();
    plist.insert("ManifestKey", plist.value("ManifestKey").toByteArray().left(43));
    shortKey.values.insert("plist", plist);
    error.clear();
    EXPECT_FALSE(historyModeliTunes::decryptManifestDB(in, out, shortKey, &error));
    EXPECT_FALSE(error.isEmpty());

    // A manifest that decrypts to something else (damaged, or not the manifest) is no
    // success, and an earlier good result stays as it was.
    QFile::remove(in);
    QFile::copy(r.filepath() + "Info.plist", in);
    error.clear();
    EXPECT_FALSE(historyModeliTunes::decryptManifestDB(in, out, r, &error));
    EXPECT_TRUE(error.contains("SQLite")) << error.toStdString();
    EXPECT_EQ(test::readAll(out), b.manifestDbBytes());

    // A missing input is a failure too.
    QFile::remove(in);
    EXPECT_FALSE(historyModeliTunes::decryptManifestDB(in, out, r, &error));
}

TEST(ManifestDecryption, WholePagesKeepTheirLastBytes)
{
    // A database is whole pages; only bytes beyond them can be padding. A manifest
    // encrypted without padding whose last page happens to end like one keeps it.
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    b.encrypted(QStringLiteral("pw"));
    test::BuiltBackup backup(b);
    BackupRecord& r = *backup.record;
    ASSERT_TRUE(test::unlock(r, QStringLiteral("pw")));
    const QByteArray manifestKey = historyModeliTunes::unwrapKeyForClass(
        *r.keybag, 3, r.values.value("plist").toMap().value("ManifestKey").toByteArray().mid(4, 40));
    ASSERT_EQ(manifestKey.size(), 32);

    const auto pages = [](const QByteArray& tail) {
        // A header of 512-byte pages that gives no size of its own (page count 0).
        QByteArray plain = QByteArray("SQLite format 3\0", 16) + QByteArray("\x02\x00\x01\x01", 4);
        plain += QByteArray(100 - plain.size(), '\0');
        plain += QByteArray(1024 - plain.size() - tail.size(), 'p') + tail; // two 512-byte pages
        return plain;
    };
    struct Case {
        const char* what;
        QByteArray plain;
        bool padded; // encrypted with PKCS#7 padding, as the phone writes files
    };
    const Case cases[] = {
        {"whole pages ending in 01", pages(QByteArray(1, '\1')), false},
        {"whole pages ending in a block of 10", pages(QByteArray(16, '\x10')), false},
        {"whole pages ending in 01, padded", pages(QByteArray(1, '\1')), true},
        {"whole pages ending in 04 04 04 04, padded", pages(QByteArray(4, '\4')), true},
    };
    const QString in = r.filepath() + "Manifest.db";
    const QString out = r.filepath() + "Manifest.Decrypted.db";
    for (const Case& c : cases) {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.padded ? BackupBuilder::encryptFile(manifestKey, c.plain)
                         : crypto::aes256CbcEncryptNoPadding(manifestKey, {}, c.plain));
        f.close();
        QString error;
        ASSERT_TRUE(historyModeliTunes::decryptManifestDB(in, out, r, &error)) << c.what << error.toStdString();
        EXPECT_TRUE(test::readAll(out) == c.plain) << c.what;
    }
}

// A database is whole pages of the size its header names: a stored database that
// decrypts to less (cut inside a block, or at a block boundary) is refused as cut short,
// never handed on as a decrypted database; whole ones, and one with the phone's padding
// block left in place, pass.
TEST(DatabaseDecryption, ACutStoredDatabaseIsRefusedAsCutShort)
{
    constexpr int kPage = 512;
    // pages pages of 512 bytes whose header gives its own size (page count at 28, change
    // counter at 24 equal to the version-valid-for number at 92).
    const auto database = [](int pages) {
        QByteArray db = BackupBuilder::databaseBytes(QByteArray((pages - 1) * kPage, 'd'));
        db.resize(pages * kPage);
        db.replace(24, 4, BackupBuilder::be32(7));
        db.replace(28, 4, BackupBuilder::be32(quint32(pages)));
        db.replace(92, 4, BackupBuilder::be32(7));
        return db;
    };
    const QByteArray three = database(3);
    struct Case {
        const char* what;
        QByteArray stored;
        const char* says;       // the start of the cause; null: decrypted
        QByteArray decrypted;   // what is written when decrypted
    };
    const QByteArray padded = BackupBuilder::encryptFile(kKey, three);
    const Case cases[] = {
        {"whole, as the phone writes it", padded, nullptr, three},
        {"whole pages and a padding block left in place",
         crypto::aes256CbcEncryptNoPadding(kKey, {}, three + QByteArray(16, 'z')), nullptr, three + QByteArray(16, 'z')},
        {"cut to 17 bytes", padded.left(17), "the stored file is cut short: its 17 bytes"},
        {"cut to one page less a byte", padded.left(kPage - 1), "the stored file is cut short: its 511 bytes"},
        // Its padding byte makes it look like a whole page: the header's size tells.
        {"one page less a byte, padded", BackupBuilder::encryptFile(kKey, three.left(kPage - 1)),
         "the stored file is cut short: the decrypted database is 512 of the 1536 bytes its header gives"},
        {"one page less a byte of a database without its size, padded",
         BackupBuilder::encryptFile(kKey, BackupBuilder::databaseBytes({}).left(kPage - 17)),
         "the stored file is cut short: the decrypted database is 495 bytes, less than one page of 512"},
        {"its header alone, padded", BackupBuilder::encryptFile(kKey, three.left(96)),
         "the stored file is cut short: the decrypted database is 96 bytes, less than its 100-byte header"},
        {"cut at a block boundary inside a page", padded.left(kPage + 256),
         "the stored file is cut short: the decrypted database is 768 bytes, no whole number of 512-byte pages"},
        {"whole pages short of its header's size", BackupBuilder::encryptFile(kKey, three.left(2 * kPage)),
         "the stored file is cut short: the decrypted database is 1024 of the 1536 bytes its header gives"},
        // Refused as before.
        {"empty", QByteArray(), "the decrypted file is empty"},
        {"random bytes", QByteArray(3 * kPage, 'r'), "the decrypted file is no SQLite database"},
        {"random bytes, cut", QByteArray(3 * kPage - 3, 'r'), "the decrypted file is no SQLite database"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString in = writeTemp(dir, QStringLiteral("in"), c.stored);
        const QString out = dir.filePath(QStringLiteral("out"));
        QFile::remove(out);
        QString error;
        const bool decrypted = historyModeliTunes::decryptDatabase(in, out, kKey, &error);
        EXPECT_EQ(decrypted, c.says == nullptr) << error.toStdString();
        if (c.says) {
            EXPECT_TRUE(error.startsWith(QLatin1String(c.says))) << error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
        } else {
            EXPECT_TRUE(test::readAll(out) == c.decrypted);
        }
    }
}

// An encrypted backup whose Manifest.db is a named pipe: the unlock decrypts the manifest
// and must end with the cause instead of waiting for a writer for ever (the unlock job
// holds the window's lock meanwhile).
TEST(ManifestDecryption, AManifestThatIsANamedPipeEndsTheUnlockWithItsCause)
{
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", BackupBuilder::databaseBytes("sms"));
    b.encrypted(QStringLiteral("pw"));
    b.manifestIsPipe = true;
    test::BuiltBackup backup(b);
    ASSERT_TRUE(backup.record);
    const QString pipe = backup.folder + "Manifest.db";
    ASSERT_FALSE(QFileInfo(pipe).isFile());
    QString error;
    const bool unlocked = test::endsWithin(pipe, [&] { return test::unlock(*backup.record, "pw", &error); });
    EXPECT_FALSE(unlocked);
    EXPECT_TRUE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(backup.folder + "Manifest.Decrypted.db"));
}

} // namespace
} // namespace velmor
