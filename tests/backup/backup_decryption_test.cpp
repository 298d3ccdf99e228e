// Whole-file AES-CBC decryption with padding removal, and the manifest decryption.
#include "backup_test_support.h"

#include "platform/crypto.h"

#include <QFileInfo>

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

TEST(FileDecryption, BytesThatFillNoLastBlockAreDropped)
{
    // The padding is looked for only in what the last chunk gave: a last chunk too short
    // to fill a block gives nothing, so nothing is left out of the chunk before it.
    struct Case {
        const char* what;
        int plainSize;   // whole blocks, ending in 04 04 04 04
        int strayBytes;  // bytes after them that fill no block
        int written;
    };
    const Case cases[] = {
        {"cut inside the only chunk", 96, 5, 92},
        {"whole chunk, then 5 stray bytes", 0x80000, 5, 0x80000},
        {"whole chunk, then 15 stray bytes", 0x80000, 15, 0x80000},
        {"two chunks, the last one cut", 0x80000 + 64, 9, 0x80000 + 60},
        {"only stray bytes", 0, 7, 0},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        QByteArray plain(c.plainSize, 'p');
        if (c.plainSize)
            plain.replace(c.plainSize - 4, 4, QByteArray("\4\4\4\4", 4));
        const QByteArray cipher = crypto::aes256CbcEncryptNoPadding(kKey, {}, plain) + QByteArray(c.strayBytes, 'x');
        const QString in = writeTemp(dir, QStringLiteral("in"), cipher);
        const QString out = dir.filePath(QStringLiteral("out"));
        ASSERT_TRUE(historyModeliTunes::AESDecryptCBC_V3(in, out, kKey, QByteArray(16, '\0'), true)) << c.what;
        EXPECT_TRUE(test::readAll(out) == plain.left(c.written)) << c.what;
    }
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
        QByteArray plain = QByteArray("SQLite format 3\0", 16) + QByteArray("\x02\x00\x01\x01", 4);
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

} // namespace
} // namespace velmor
