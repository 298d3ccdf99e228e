// Keybag parsing, password key derivation, RFC 3394 key unwrap and per-file keys.
#include "backup_test_support.h"

#include "kit/fake_app_services.h"

#include "platform/crypto.h"
#include "platform/plist.h"

namespace velmor {
namespace {

using kit::BackupBuilder;

// Drops the spaces first, so the key wrap vectors can be written in groups of 8 bytes, the block
// size the algorithm works on.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Key wrap adds one 8-byte block that carries the integrity value: 24 wrapped bytes give a 16-byte
// key and 40 give a 32-byte key. An empty result is the sole sign of failure, so callers have to
// test for it.
TEST(AesKeyUnwrap, Rfc3394KnownAnswers)
{
    const QByteArray kek = hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    // RFC 3394 4.3 (128-bit key data) and 4.6 (256-bit key data), both under a 256-bit KEK.
    EXPECT_EQ(historyModeliTunes::AESUnwrap(kek, hex("64E8C3F9CE0F5BA2 63E9777905818A2A 93C8191E7D6E8AE7")),
              hex("00112233445566778899AABBCCDDEEFF"));
    const QByteArray wrapped =
        hex("28C9F404C4B810F4 CBCCB35CFB87F826 3F5786E2D80ED326 CBC7F0E71A99F43B FB988B9B7A02DD21");
    EXPECT_EQ(historyModeliTunes::AESUnwrap(kek, wrapped),
              hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F"));

    // A flipped bit fails the integrity check; wrong sizes give nothing.
    QByteArray damaged = wrapped;
    // Byte 20 lies in the third 8-byte block, inside the wrapped key data. Unwrapping mixes all
    // blocks together, so one changed bit anywhere spoils the integrity value.
    damaged[20] = char(damaged[20] ^ 1);
    EXPECT_TRUE(historyModeliTunes::AESUnwrap(kek, damaged).isEmpty());
    EXPECT_TRUE(historyModeliTunes::AESUnwrap(kek.left(16), wrapped).isEmpty());
    // 39 bytes are no whole number of 8-byte blocks.
    EXPECT_TRUE(historyModeliTunes::AESUnwrap(kek, wrapped.left(39)).isEmpty());
    // 16 bytes are whole blocks but would leave a single block of key data, and RFC 3394 needs at
    // least two.
    EXPECT_TRUE(historyModeliTunes::AESUnwrap(kek, wrapped.left(16)).isEmpty());
}

// Checks against an independent implementation with eight different keys, where the test above has
// fixed vectors. The second unwrap uses a key-encryption key that differs in content but not in
// size, so the integrity value alone can refuse it.
TEST(AesKeyUnwrap, UndoesOpenSslKeyWrap)
{
    const QByteArray kek(32, '\x42');
    for (int i = 0; i < 8; ++i) {
        QByteArray key(32, '\0');
        // The cast keeps the low byte, which makes each key differ: for i = 7 and b = 31 the sum
        // is 259 + 341 = 600, stored as 88.
        for (int b = 0; b < 32; ++b)
            key[b] = char(i * 37 + b * 11);
        const QByteArray wrapped = BackupBuilder::opensslWrap(kek, key);
        ASSERT_EQ(wrapped.size(), 40);
        EXPECT_EQ(historyModeliTunes::AESUnwrap(kek, wrapped), key);
        EXPECT_TRUE(historyModeliTunes::AESUnwrap(QByteArray(32, '\x43'), wrapped).isEmpty());
    }
}

TEST(Pbkdf2, KnownAnswers)
{
    struct Case {
        bool sha256;
        QByteArray password, salt;
        quint32 iterations;
        const char* expected;
    };
    const Case cases[] = {
        // RFC 6070
        {false, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {false, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {false, "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {false, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        // RFC 7914 section 11
        {true, "passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {true, "password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {true, "password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    };
    for (const Case& c : cases) {
        const QByteArray expected = hex(c.expected);
        // The length of the expected value sets how many bytes are derived. SHA-1 yields 20 bytes
        // a block, so the 25-byte answer needs a second block cut to 5 bytes; the 64-byte SHA-256
        // answer needs two whole blocks of 32.
        const QByteArray got = c.sha256 ? crypto::pbkdf2HmacSha256(c.password, c.salt, c.iterations, int(expected.size()))
                                        : crypto::pbkdf2HmacSha1(c.password, c.salt, c.iterations, int(expected.size()));
        EXPECT_EQ(got.toHex(), expected.toHex()) << c.password.constData() << " " << c.iterations;
    }
}

TEST(KeybagParse, AttributesAndClassEntries)
{
    const auto item = BackupBuilder::keybagItem;
    const auto be32 = BackupBuilder::be32;
    // An item is a 4-byte tag, a 4-byte big-endian length and the value. The first UUID and WRAP
    // belong to the keybag itself; each later UUID opens a class entry. A repeated attribute such
    // as ITER keeps its last value, here 11.
    const QByteArray data = item("VERS", be32(3)) + item("TYPE", be32(1)) + item("UUID", "own-uuid") +
                            item("WRAP", be32(0)) + item("SALT", "salty") + item("ITER", be32(10)) +
                            item("ITER", be32(11)) +
                            // first class entry
                            item("UUID", "u1") + item("CLAS", be32(3)) + item("WRAP", be32(3)) +
                            item("KTYP", be32(0)) + item("WPKY", QByteArray(40, 'a')) +
                            // a second entry of class 3 replaces the first
                            item("UUID", "u2") + item("CLAS", be32(3)) + item("WRAP", be32(2)) +
                            item("WPKY", QByteArray(40, 'b')) +
                            // one-byte CLAS, then an item whose length runs past the end
                            item("UUID", "u3") + item("CLAS", QByteArray(1, '\x07')) + item("WRAP", be32(1)) +
                            QByteArray("PBKY") + be32(1000) + "short";
    // The last item claims 1000 bytes where 5 are left. The parser drops that item but keeps the
    // entry it stands in, so class 7 is still listed, without a PBKY.
    const Keybag kb = historyModeliTunes::readiTunesBackupManifestPlistKeybag(data);
    EXPECT_EQ(kb.type, be32(1));
    EXPECT_EQ(kb.uuid, "own-uuid");
    EXPECT_EQ(kb.wrap, be32(0));
    EXPECT_EQ(kb.attrs.value("SALT"), "salty");
    EXPECT_EQ(kb.attrs.value("ITER"), be32(11));
    EXPECT_EQ(kb.attrs.value("VERS"), be32(3));
    // The keybag's own UUID goes to kb.uuid and is kept out of attrs.
    EXPECT_FALSE(kb.attrs.contains("UUID"));
    // This has to be an ASSERT before the lookups below: operator[] on a Qt map adds an empty
    // entry for a missing key, so an absent class 7 would pass the PBKY check unnoticed.
    ASSERT_EQ(kb.classKeys.keys(), (QList<quint64>{3, 7}));
    EXPECT_EQ(kb.classKeys[3].value("UUID"), "u2");
    EXPECT_EQ(kb.classKeys[3].value("WPKY"), QByteArray(40, 'b'));
    EXPECT_FALSE(kb.classKeys[7].contains("PBKY"));

    // Nothing but the keybag's own items: no class entry yet.
    const Keybag head = historyModeliTunes::readiTunesBackupManifestPlistKeybag(
        item("TYPE", be32(1)) + item("UUID", "own") + item("WRAP", be32(0)) + item("SALT", "s"));
    EXPECT_TRUE(head.classKeys.isEmpty());
    EXPECT_TRUE(historyModeliTunes::readiTunesBackupManifestPlistKeybag({}).classKeys.isEmpty());
}

struct UnlockCase {
    const char* name;
    int generation;
    QString password;
};

// GoogleTest finds this by the argument's namespace and prints the case name; without it, it would
// dump the bytes of the struct in the test listing.
void PrintTo(const UnlockCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameterized tests run under the name Generations/KeybagUnlock, so the plain TESTs below
// can use the same suite name without this fixture.
class KeybagUnlock : public ::testing::TestWithParam<UnlockCase> {};

TEST_P(KeybagUnlock, UnwrapsClassKeysMadeByOpenSsl)
{
    const UnlockCase c = GetParam();
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", "x");
    b.encrypted(c.password, c.generation);
    QTemporaryDir dir;
    ASSERT_TRUE(b.writeTo(dir.path()));

    Keybag kb = historyModeliTunes::readiTunesBackupManifestPlistKeybag(b.keybagBytes());
    // Both functions have the same signature, so the choice is made once here and the right and
    // the wrong password go through the same one.
    const auto unlock = c.generation == 2 ? historyModeliTunes::unlockWithPasscodeV2
                                          : historyModeliTunes::unlockWithPasscode;
    QString error;
    // Unlocking writes the class keys into the keybag it is given, so each attempt gets a copy and
    // kb stays locked until the right one.
    Keybag wrong = kb;
    EXPECT_FALSE(unlock(wrong, c.password + "x", &error));
    EXPECT_FALSE(error.isEmpty());
    // The other generation's derivation does not open it either.
    Keybag other = kb;
    // The error argument may be null when the caller doesn't need the text.
    EXPECT_FALSE((c.generation == 2 ? historyModeliTunes::unlockWithPasscode
                                    : historyModeliTunes::unlockWithPasscodeV2)(other, c.password, nullptr));

    ASSERT_TRUE(unlock(kb, c.password, &error)) << error.toStdString();
    // KEY is the unwrapped class key. Comparing it with the builder's own key proves more than the
    // true result of the unlock does.
    for (int cls : {1, 2, 3, 4, 7, 11})
        EXPECT_EQ(kb.classKeys.value(quint64(cls)).value("KEY"), b.classKey(cls)) << cls;
    // The device-only entry (WRAP 1) keeps no key and did not fail the unlock.
    ASSERT_TRUE(kb.classKeys.contains(6));
    EXPECT_FALSE(kb.classKeys[6].contains("KEY"));

    // A file key wrapped under class 3 unwraps through the keybag.
    const QByteArray fileKey(32, '\x11');
    // The integrity value ties the wrapped key to one class key. Class 4 has a key but the wrong
    // one, class 6 has an entry without a key, class 99 has no entry, and the extra byte makes 41
    // instead of 40: all four come back empty.
    const QByteArray wrapped = BackupBuilder::opensslWrap(b.classKey(3), fileKey);
    EXPECT_EQ(historyModeliTunes::unwrapKeyForClass(kb, 3, wrapped), fileKey);
    EXPECT_TRUE(historyModeliTunes::unwrapKeyForClass(kb, 4, wrapped).isEmpty());
    EXPECT_TRUE(historyModeliTunes::unwrapKeyForClass(kb, 6, wrapped).isEmpty());
    EXPECT_TRUE(historyModeliTunes::unwrapKeyForClass(kb, 99, wrapped).isEmpty());
    EXPECT_TRUE(historyModeliTunes::unwrapKeyForClass(kb, 3, wrapped + "x").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Generations, KeybagUnlock,
                         ::testing::Values(UnlockCase{"second_ascii", 2, QStringLiteral("secret")},
                                           UnlockCase{"first_ascii", 1, QStringLiteral("secret")},
                                           // taken as UTF-8 bytes
                                           UnlockCase{"second_utf8", 2, QStringLiteral("caf\u00e9 \u6f22")},
                                           UnlockCase{"first_utf8", 1, QStringLiteral("\u00e9")},
                                           UnlockCase{"second_empty", 2, QString()}),
                         [](const ::testing::TestParamInfo<UnlockCase>& info) { return std::string(info.param.name); });

// The count comes from the backup and decides how long the derivation runs: 0xFFFFFFFF would mean
// 4294967295 rounds. It has to be checked before the first round, or opening such a backup would
// seem to hang.
TEST(KeybagUnlock, RefusesAbsurdOrMissingIterationCountsBeforeDeriving)
{
    const auto item = BackupBuilder::keybagItem;
    const auto be32 = BackupBuilder::be32;
    const QByteArray entry = item("UUID", "u") + item("CLAS", be32(3)) + item("WRAP", be32(2)) +
                             item("WPKY", QByteArray(40, 'k'));
    struct Case {
        const char* what;
        QByteArray attrs;
        const char* mentions;
    };
    // Each case spoils one attribute and leaves the others usable, so the error can name one
    // culprit only. "ab" is two bytes where a count takes four.
    const Case cases[] = {
        {"huge ITER", item("SALT", "s") + item("ITER", be32(0xFFFFFFFF)) + item("DPSL", "d") + item("DPIC", be32(1)),
         "ITER"},
        {"huge DPIC", item("SALT", "s") + item("ITER", be32(1)) + item("DPSL", "d") + item("DPIC", be32(0x7FFFFFFF)),
         "DPIC"},
        {"zero ITER", item("SALT", "s") + item("ITER", be32(0)) + item("DPSL", "d") + item("DPIC", be32(1)), "ITER"},
        {"short ITER", item("SALT", "s") + item("ITER", "ab") + item("DPSL", "d") + item("DPIC", be32(1)), "ITER"},
        {"no DPSL", item("SALT", "s") + item("ITER", be32(1)) + item("DPIC", be32(1)), "DPSL"},
        {"no SALT", item("ITER", be32(1)) + item("DPSL", "d") + item("DPIC", be32(1)), "SALT"},
    };
    for (const Case& c : cases) {
        Keybag kb = historyModeliTunes::readiTunesBackupManifestPlistKeybag(
            item("TYPE", be32(1)) + item("UUID", "own") + item("WRAP", be32(0)) + c.attrs + entry);
        QString error;
        EXPECT_FALSE(historyModeliTunes::unlockWithPasscodeV2(kb, QStringLiteral("pw"), &error)) << c.what;
        // The wrapped key is filler that no password opens, so a false result alone would prove
        // nothing. The attribute named in the error shows that the check stopped the unlock.
        EXPECT_TRUE(error.contains(QLatin1String(c.mentions))) << c.what << ": " << error.toStdString();
        EXPECT_FALSE(kb.classKeys[3].contains("KEY"));
    }
    // The first generation gets no DPSL or DPIC here, and its own ITER has to be bounded just the
    // same.
    Keybag gen1 = historyModeliTunes::readiTunesBackupManifestPlistKeybag(item("SALT", "s") +
                                                                          item("ITER", be32(0xFFFFFFFF)) + entry);
    QString error;
    EXPECT_FALSE(historyModeliTunes::unlockWithPasscode(gen1, QStringLiteral("pw"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("ITER")));
}

TEST(KeybagUnlock, GenerationFollowsStatusVersion)
{
    struct Case {
        QVariant version;
        bool v2;
    };
    const Case cases[] = {{QVariant(), true},           {QStringLiteral("3.3"), true},  {QStringLiteral("3.0"), false},
                          {QStringLiteral("2.4"), false}, {QStringLiteral("abc"), false}, {QStringLiteral("10"), true},
                          // The number a text starts with, as a text's numeric value reads it.
                          {QStringLiteral("4.0.1"), true}, {QStringLiteral(" 3.5"), true},
                          {QStringLiteral("3.1 beta"), true}, {QStringLiteral("3.0.9"), false},
                          {QStringLiteral("+4"), true}, {QStringLiteral("4."), true}, {QStringLiteral(""), false}};
    for (const Case& c : cases) {
        BackupRecord r;
        // An invalid QVariant stands for no entry at all. Inserting it would test an empty value
        // instead, and the empty text in the last case has the opposite answer.
        if (c.version.isValid())
            r.values.insert(QStringLiteral("statusversion"), c.version);
        EXPECT_EQ(historyModeliTunes::usesKeyDerivationV2(r), c.v2) << c.version.toString().toStdString();
    }
}

// A backup whose Status.plist names the other generation than its keybag is of (copied
// together from two backups): the keybag's own attributes decide, so the right password
// unlocks it and only a wrong one is called wrong.
TEST(KeybagUnlock, KeybagOfTheOtherGenerationThanStatusPlistSays)
{
    for (const int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        BackupBuilder b;
        b.file("HomeDomain", "Library/SMS/sms.db", BackupBuilder::databaseBytes("sms"));
        b.encrypted("pw", generation);
        // Names the other generation: 2.4 for a second-generation keybag, 3.3 for a
        // first-generation one.
        b.statusVersion = generation == 2 ? "2.4" : "3.3";
        test::BuiltBackup backup(b);
        // Guards the premise: if the version did not point to the wrong derivation, the checks
        // below would pass without testing the conflict.
        ASSERT_NE(historyModeliTunes::usesKeyDerivationV2(*backup.record), generation == 2);
        QString error;
        // The wrong password goes first on the same record, so this also shows that a failed
        // attempt does not keep the right password from working afterwards.
        EXPECT_FALSE(test::unlock(*backup.record, "wrong", &error));
        EXPECT_TRUE(error.startsWith("wrong password")) << error.toStdString();
        EXPECT_TRUE(test::unlock(*backup.record, "pw", &error)) << error.toStdString();
    }
}

// A Manifest.db "file" keyed archive made by hand, for hostile shapes.
QByteArray archive(const QVariantList& objects)
{
    // Writes $objects alone. In the cases below, index 0 is the $null placeholder, index 1 the
    // file's metadata and index 2 the object with the key, which a UID of 2 points to.
    return plist::serialize(QVariantMap{{QStringLiteral("$objects"), objects}}, plist::Format::Binary);
}

TEST(PerFileKey, KeyedArchiveIsCheckedForBoundsAndTypes)
{
    const QByteArray wrapped(40, 'w');
    const QVariant uid2 = QVariant::fromValue(PlistUid{2});
    const QVariantMap meta{{QStringLiteral("ProtectionClass"), qint64(3)}, {QStringLiteral("EncryptionKey"), uid2}};
    // The record is 4 bytes with the class in little-endian order, then the 40-byte wrapped key:
    // 44 bytes in all.
    const QVariantMap keyObject{{QStringLiteral("NS.data"), QByteArray("\3\0\0\0", 4) + wrapped}};
    struct Case {
        const char* what;
        QByteArray blob;
        bool hasKey;
        QByteArray key;
    };
    QVariantMap uid0 = meta;
    // UID 0 is a valid index, but it leads to $null, the archive's way to say that there is no
    // object.
    uid0.insert(QStringLiteral("EncryptionKey"), QVariant::fromValue(PlistUid{0}));
    QVariantMap uidPastEnd = meta;
    // With three objects the last index is 2, so 3 is the first one outside the list.
    uidPastEnd.insert(QStringLiteral("EncryptionKey"), QVariant::fromValue(PlistUid{3}));
    QVariantMap uidHuge = meta;
    // All 64 bits are set, which turns into -1 in a signed index. The range check has to hold for
    // that value too.
    uidHuge.insert(QStringLiteral("EncryptionKey"), QVariant::fromValue(PlistUid{0xFFFFFFFFFFFFFFFFull}));
    QVariantMap keyNotUid = meta;
    // The plain integer 2 equals the right index but is no reference, so it must not be followed.
    keyNotUid.insert(QStringLiteral("EncryptionKey"), qint64(2));
    QVariantMap classText = meta;
    // The class must be stored as a number; the text "3" is not converted.
    classText.insert(QStringLiteral("ProtectionClass"), QStringLiteral("3"));
    const Case cases[] = {
        {"44-byte record: its bytes 4..43", archive({QStringLiteral("$null"), meta, keyObject}), true, wrapped},
        {"39-byte record", archive({QStringLiteral("$null"), meta,
                                    QVariantMap{{QStringLiteral("NS.data"), QByteArray(39, 'w')}}}),
         false, {}},
        {"UID 0", archive({QStringLiteral("$null"), uid0, keyObject}), false, {}},
        {"UID past the end", archive({QStringLiteral("$null"), uidPastEnd, keyObject}), false, {}},
        {"huge UID", archive({QStringLiteral("$null"), uidHuge, keyObject}), false, {}},
        {"key is no UID", archive({QStringLiteral("$null"), keyNotUid, keyObject}), false, {}},
        {"class is text", archive({QStringLiteral("$null"), classText, keyObject}), false, {}},
        {"key object is a string", archive({QStringLiteral("$null"), meta, QStringLiteral("nope")}), false, {}},
        {"NS.data is a string", archive({QStringLiteral("$null"), meta,
                                         QVariantMap{{QStringLiteral("NS.data"), QString(44, 'x')}}}),
         false, {}},
        {"metadata is a list", archive({QStringLiteral("$null"), QVariantList{meta}, keyObject}), false, {}},
        {"only $null", archive({QStringLiteral("$null")}), false, {}},
        {"$objects is a map",
         plist::serialize(QVariantMap{{QStringLiteral("$objects"), meta}}, plist::Format::Binary), false, {}},
        {"root is a list", plist::serialize(QVariantList{meta}, plist::Format::Binary), false, {}},
        {"no property list", QByteArray("bplist00garbage"), false, {}},
    };
    for (const Case& c : cases) {
        FileAtom atom;
        atom.file = c.blob;
        atom.hasFile = true;
        const auto got = historyModeliTunes::wrappedFileKey(atom);
        EXPECT_EQ(bool(got), c.hasKey) << c.what;
        // The second condition keeps a key returned against expectation from being compared with
        // an empty one; the line above has already reported it.
        if (got && c.hasKey) {
            EXPECT_EQ(got->first, 3) << c.what;
            EXPECT_EQ(got->second, c.key) << c.what;
        }
    }

    // The flat layout: "unknown1" from byte 4 on, class from "flag".
    FileAtom flat;
    // Here the key sits in the record itself, without a keyed archive around it, so source decides
    // which layout is read.
    flat.source = FileAtom::Source::ManifestMbdb;
    flat.flag = 4;
    flat.unknown1 = QByteArray("\0\0\0\4", 4) + wrapped;
    const auto key = historyModeliTunes::wrappedFileKey(flat);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->first, 4);
    EXPECT_EQ(key->second, wrapped);
    // Three bytes do not even fill the 4-byte prefix, so there is nothing to cut a key from.
    flat.unknown1 = "abc";
    EXPECT_FALSE(historyModeliTunes::wrappedFileKey(flat));
}


// A damaged keybag is not a wrong password, and a keybag with no class key wrapped by the
// password unlocks with no password at all: each says what is wrong.
TEST(KeybagUnlock, DamagedKeybagSaysSoInsteadOfBlamingThePassword)
{
    const auto item = BackupBuilder::keybagItem;
    const auto be32 = BackupBuilder::be32;
    const QString password = QStringLiteral("secret");
    const QByteArray salt("salt");
    // Derives the key the way the first generation does, with a single round to keep the test
    // quick. Wrapping class keys under it by hand lets the cases damage them one at a time.
    const QByteArray passwordKey = crypto::pbkdf2HmacSha1(password.toUtf8(), salt, 1, 32);
    const QByteArray head = item("TYPE", be32(1)) + item("UUID", "own") + item("WRAP", be32(0)) +
                            item("SALT", salt) + item("ITER", be32(1));
    auto entry = [&](int cls, int wrap, const QByteArray& wpky) {
        return item("UUID", "u" + QByteArray::number(cls)) + item("CLAS", be32(quint32(cls))) +
               item("WRAP", be32(quint32(wrap))) + item("WPKY", wpky);
    };
    const QByteArray key1 = BackupBuilder::opensslWrap(passwordKey, QByteArray(32, '\x01'));
    const QByteArray key2 = BackupBuilder::opensslWrap(passwordKey, QByteArray(32, '\x02'));
    const QByteArray whole = head + entry(1, 3, key1) + entry(2, 3, key2);
    struct Case {
        const char* what;
        QByteArray bytes;
        QString password;
        const char* says;
    };
    // One class key that unwraps proves the password right, so a second one that fails is damage,
    // while "wrong password" needs all of them to fail. Chopping 7 bytes leaves 33 of the last
    // WPKY's 40. With WRAP 1 on both entries no key depends on the password, so there is nothing
    // to test it against.
    const Case cases[] = {
        {"whole keybag, right password", whole, password, nullptr},
        {"whole keybag, wrong password", whole, password + "x", "wrong password"},
        {"a class key of the wrong length", head + entry(1, 3, key1) + entry(2, 3, key2.left(32)), password,
         "the keybag is damaged: class key 2 is 32 bytes long, not 40"},
        {"a record cut short", whole.chopped(7), password, "the keybag is damaged: record WPKY is cut short"},
        {"a class key that alone fails", head + entry(1, 3, key1) + entry(2, 3, QByteArray(40, 'k')), password,
         "the keybag is damaged: class key 2 does not unwrap"},
        {"no class key wrapped by the password", head + entry(1, 1, key1) + entry(2, 1, key2), password + "x",
         "the keybag is damaged: no class key is wrapped by the password"},
    };
    for (const Case& c : cases) {
        Keybag kb = historyModeliTunes::readiTunesBackupManifestPlistKeybag(c.bytes);
        QString error;
        const bool unlocked = historyModeliTunes::unlockWithPasscode(kb, c.password, &error);
        // A null says marks the one case that has to unlock.
        EXPECT_EQ(unlocked, c.says == nullptr) << c.what;
        if (c.says) {
            EXPECT_TRUE(error.startsWith(QLatin1String(c.says))) << c.what << ": " << error.toStdString();
            // Matters most where class key 1 unwraps and class key 2 does not: the good key must
            // not stay behind, or later code would take the keybag for partly unlocked.
            for (const ClassKey& k : kb.classKeys)
                EXPECT_FALSE(k.contains("KEY")) << c.what << ": no key is left from a failed unlock";
        }
    }
}

// The keybag's items with the value of every "CLAS" item passed through odd.
QByteArray withClassIds(const QByteArray& keybag, const std::function<QByteArray(const QByteArray&)>& odd)
{
    QByteArray out;
    // Stops when fewer than 8 bytes are left, too few for another tag and length.
    for (qsizetype at = 0; at + 8 <= keybag.size();) {
        const QByteArray tag = keybag.mid(at, 4);
        // The quint8 casts are needed because char may be signed: a length byte of 0x80 or more
        // would be extended with ones and spoil the sum.
        const qsizetype length = qsizetype(quint8(keybag[at + 4])) << 24 | qsizetype(quint8(keybag[at + 5])) << 16 |
                                 qsizetype(quint8(keybag[at + 6])) << 8 | qsizetype(quint8(keybag[at + 7]));
        const QByteArray value = keybag.mid(at + 8, length);
        // Building the item anew also writes a new length, so odd may return a value of another
        // size: a 4-byte id cut to 3 bytes makes an item of 11 bytes instead of 12, and the items
        // after it still parse.
        out += BackupBuilder::keybagItem(tag.constData(), tag == "CLAS" ? odd(value) : value);
        at += 8 + length;
    }
    return out;
}

// A keybag whose class entries are filed under other numbers than the files name (class
// ids of an odd size, read as 0; an id given twice) leaves the files' classes without a
// key. The cause is the keybag's, and it is named: not a file key that does not unwrap.
TEST(KeybagUnlock, OddClassIdsAreNamedWhereAFileFindsNoClassKey)
{
    const auto be32 = BackupBuilder::be32;
    struct Case {
        const char* what;
        std::function<QByteArray(const QByteArray&)> odd;
        int protectionClass;
        const char* says;
    };
    // In the first case each id reads as 0, so the entries replace one another and no class 3 is
    // left. In the second, the renamed entry is replaced by the real class 4, and class 3 is
    // missing again. In the third the entry is there but its key is not, which needs a different
    // message from a damaged id.
    const Case cases[] = {
        {"class ids of 3 bytes", [](const QByteArray& id) { return id.right(3); }, 3,
         "the backup's keybag holds no class 3 key; its class ids are damaged: class entry 1 has a class id of 3 "
         "bytes (read as 0)"},
        {"class 3 named 4, before the real 4",
         [&](const QByteArray& id) { return id == be32(3) ? be32(4) : id; }, 3,
         "the backup's keybag holds no class 3 key; its class ids are damaged: class entry 4 has the class id 4 of "
         "an entry before it, which it replaces"},
        {"whole keybag, a class only the phone unwraps", [](const QByteArray& id) { return id; }, 6,
         "the class 6 key of the backup's keybag is not unlocked"},
    };
    for (const Case& c : cases) {
        for (const auto layout : {BackupBuilder::Layout::Flat, BackupBuilder::Layout::TwoLevel}) {
            const bool flat = layout == BackupBuilder::Layout::Flat;
            SCOPED_TRACE(std::string(c.what) + (flat ? ", flat" : ", two-level"));
            BackupBuilder b(layout);
            b.file("HomeDomain", "Library/SMS/sms.db", BackupBuilder::databaseBytes("sms"), c.protectionClass);
            b.encrypted("pw", 2);
            test::BuiltBackup backup(b);
            BackupRecord& r = *backup.record;
            // toMap() returns a copy, so the changed map has to be put back into the record to
            // take effect.
            QVariantMap plist = r.values.value("plist").toMap();
            plist.insert("BackupKeyBag", withClassIds(plist.value("BackupKeyBag").toByteArray(), c.odd));
            r.values.insert("plist", plist);
            QString error;
            // The two-level layout has an encrypted manifest that must be opened during the
            // unlock. A missing class 3 key therefore stops it there, and no file can be asked for
            // afterwards.
            if (!flat && c.protectionClass == 3) {
                // The manifest key is of class 3 too: the unlock itself says it.
                EXPECT_FALSE(test::unlock(r, "pw", &error));
                EXPECT_TRUE(error.startsWith(QLatin1String("the manifest cannot be decrypted: ") + c.says))
                    << error.toStdString();
                continue;
            }
            // In the other cases the unlock itself succeeds, because the class keys that are
            // present unwrap. The missing one shows up when a file of that class is extracted.
            ASSERT_TRUE(test::unlock(r, "pw", &error)) << error.toStdString();
            kit::FakeAppServices services;
            services.currentSource = HistoryIndexCellBackup;
            EXPECT_FALSE(backup.catalogue.extractFileSMS(r, 1, 30, ProgressNotifyMain, &error));
            // The message starts with the file that was asked for and then gives the keybag's
            // fault, so a user sees both what failed and why.
            EXPECT_TRUE(error.startsWith(QLatin1String("Library/SMS/sms.db cannot be decrypted: ") + c.says))
                << error.toStdString();
        }
    }
}

} // namespace
} // namespace velmor
