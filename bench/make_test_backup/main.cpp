// Writes an iPhone backup folder of realistic size for bench/backup_unlock: a message
// database, an address book with pictures, the settings files, WhatsApp databases and
// many attachment entries in the manifest, encrypted with the phone's iteration counts
// (generation 2, or the older generation 1 with --generation 1) unless --plain is given.
//
//   make_test_backup OUT_FOLDER PASSWORD [--plain] [--sms-mb N] [--attachments N]
//                    [--dpic N] [--iter N] [--flat] [--generation 1|2]
//                    [--sms-db PATH] [--address-book PATH] [--whatsapp-db DIR] [--business-db DIR]
//                    [--product-version V]
//   make_test_backup OUT_FOLDER PASSWORD --sample [--plain] [--pictures] [--deleted N]
//                    [--recently-deleted] [--undated] [--many N [--many-text]] [--product-version V]
//
// --sms-db and --address-book put real databases (bench/sms_gen's) in place of the noise,
// so that the backup can be read; --whatsapp-db puts bench/wa_gen's ChatStorage.sqlite (and
// its ContactsV2.sqlite, and the files of DIR/Media) of DIR in place of WhatsApp's noise,
// --business-db the same for WhatsApp Business; --sample writes the test kit's small sample phone
// (a few conversations in several scripts) with the phone's iteration counts kept small,
// with --pictures two photos in one conversation and with --deleted N that many messages
// deleted from the database; --recently-deleted three messages the phone lists as recently
// deleted (in the group, Anna's and Sato's conversations; the window's deleted list shows
// them once the whole database is read); --undated two deleted messages without a date (the bank's
// only deleted message, whose date was lost, and one of Layla's dated before any phone), for
// the save wizard's "Date unknown" day; --many N adds a conversation of N messages, each a photo of
// its own (or with --many-text a text), for timing a conversation of many pictures.
#include "kit/backup_builder.h"
#include "kit/sample_phone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>

using velmor::kit::BackupBuilder;

namespace {

QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: make_test_backup OUT_FOLDER PASSWORD [--plain] [--sms-mb N] [--attachments N] [--dpic N]\n"
                     "                        [--iter N] [--flat] [--generation 1|2] [--product-version V]\n"
                     "                        [--sms-db DB] [--address-book DB] [--whatsapp-db DIR] [--business-db DIR]\n"
                     "       make_test_backup OUT_FOLDER PASSWORD --sample [--plain] [--pictures] [--deleted N]\n"
                     "                        [--recently-deleted] [--undated] [--many N [--many-text]]\n"
                     "                        [--product-version V]\n");
        return 1;
    }
    const QString out = args.takeFirst();
    const QString password = args.takeFirst();
    bool plain = false, flat = false, sample = false, pictures = false, manyText = false, undated = false;
    bool recentlyDeleted = false;
    int deletedMessages = 0, many = 0;
    QString smsDb, addressBook, whatsappDb, businessDb, productVersion;
    int generation = 2;
    int smsMb = 256, attachments = 20000;
    quint32 dpic = 10'000'000, iter = 10'000;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // A number option without a whole number after it ends the run, told by name.
        bool numberOk = true;
        const auto next = [&]() -> qint64 {
            bool ok = false;
            const qint64 n = i + 1 < args.size() ? args[i + 1].toLongLong(&ok) : 0;
            if (!ok) {
                std::fprintf(stderr, "make_test_backup: %s takes a whole number\n", qPrintable(a));
                numberOk = false;
                return 0;
            }
            ++i;
            return n;
        };
        if (a == "--plain") plain = true;
        else if (a == "--flat") flat = true;
        else if (a == "--sms-mb") smsMb = int(next());
        else if (a == "--attachments") attachments = int(next());
        else if (a == "--dpic") dpic = quint32(next());
        else if (a == "--iter") iter = quint32(next());
        else if (a == "--generation") generation = next() == 1 ? 1 : 2;
        else if (a == "--sample") sample = true;
        else if (a == "--pictures") pictures = true;
        else if (a == "--deleted") deletedMessages = int(next());
        else if (a == "--recently-deleted") recentlyDeleted = true;
        else if (a == "--undated") undated = true;
        else if (a == "--many") many = int(next());
        else if (a == "--many-text") manyText = true;
        else if (a == "--sms-db" && i + 1 < args.size()) smsDb = args[++i];
        else if (a == "--address-book" && i + 1 < args.size()) addressBook = args[++i];
        else if (a == "--whatsapp-db" && i + 1 < args.size()) whatsappDb = args[++i];
        else if (a == "--business-db" && i + 1 < args.size()) businessDb = args[++i];
        else if (a == "--product-version" && i + 1 < args.size()) productVersion = args[++i];
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(a));
            return 1;
        }
        if (!numberOk)
            return 1;
    }

    if (sample) {
        velmor::kit::SamplePhoneOptions options;
        if (!plain)
            options.password = password;
        options.pictures = pictures;
        options.deletedMessages = deletedMessages;
        options.recentlyDeletedMessages = recentlyDeleted;
        options.undatedMessages = undated;
        options.manyMessages = many;
        options.manyAsText = manyText;
        if (!productVersion.isEmpty())
            options.productVersion = productVersion;
        QString error;
        if (!velmor::kit::writeSamplePhoneBackup(out, options, &error)) {
            std::fprintf(stderr, "make_test_backup: %s\n", qPrintable(error));
            return 2;
        }
        std::printf("wrote the sample phone as %s backup to %s\n", plain ? "a plain" : "an encrypted", qPrintable(out));
        return 0;
    }
    const auto fileOr = [](const QString& path, const QByteArray& fallback) {
        if (path.isEmpty())
            return fallback;
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : fallback;
    };

    BackupBuilder b(flat ? BackupBuilder::Layout::Flat : BackupBuilder::Layout::TwoLevel);
    if (!productVersion.isEmpty())
        b.info.insert(QStringLiteral("Product Version"), productVersion);
    b.file("HomeDomain", "Library/SMS/sms.db", smsDb.isEmpty() ? noise(qsizetype(smsMb) << 20, 1) : fileOr(smsDb, {}));
    b.file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb",
           addressBook.isEmpty() ? noise(24 << 20, 2) : fileOr(addressBook, {}));
    // Beside a real address book the pictures' database is left out (a phone whose contacts
    // have no pictures): noise there would be read, and refused, as a damaged database.
    if (addressBook.isEmpty())
        b.file("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb", noise(48 << 20, 3), 4);
    b.file("HomeDomain", "Library/Preferences/.GlobalPreferences.plist", noise(4096, 4));
    b.file("HomeDomain", "Library/Preferences/com.apple.UIKit.plist", noise(2048, 5));
    b.file("HomeDomain", "Library/Preferences/com.apple.TelephonyUtilities.plist", noise(8192, 6));
    // A WhatsApp store of DIR in the app's group folder: its databases, and the files of
    // DIR/Media where the app keeps them ("Message/Media/...").
    const auto putWhatsApp = [&](const QString& group, const QString& dir) {
        b.file(group, "ChatStorage.sqlite", fileOr(dir + QStringLiteral("/ChatStorage.sqlite"), {}));
        if (QFile::exists(dir + QStringLiteral("/ContactsV2.sqlite")))
            b.file(group, "ContactsV2.sqlite", fileOr(dir + QStringLiteral("/ContactsV2.sqlite"), {}));
        for (const QFileInfo& f : QDir(dir + QStringLiteral("/Media")).entryInfoList(QDir::Files))
            b.file(group, QStringLiteral("Message/Media/") + f.fileName(), fileOr(f.filePath(), {}));
    };
    // The WhatsApp options name wa_gen's output folder: one without its database is a mistake,
    // not an empty store.
    for (const QString& dir : {whatsappDb, businessDb}) {
        if (!dir.isEmpty() && !QFileInfo(dir + QStringLiteral("/ChatStorage.sqlite")).isFile()) {
            std::fprintf(stderr, "make_test_backup: %s holds no ChatStorage.sqlite (give wa_gen's output folder)\n",
                         qPrintable(dir));
            return 1;
        }
    }
    const QString whatsappGroup = QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared");
    if (whatsappDb.isEmpty())
        b.file(whatsappGroup, "ChatStorage.sqlite", noise(16 << 20, 7));
    else
        putWhatsApp(whatsappGroup, whatsappDb);
    if (!businessDb.isEmpty())
        putWhatsApp(QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared"), businessDb);
    for (int i = 0; i < attachments; ++i)
        b.file("MediaDomain",
               QStringLiteral("Library/SMS/Attachments/%1/%2/IMG_%3.jpg").arg(i % 256, 2, 16, QChar('0'))
                   .arg(i % 16, 2, 10, QChar('0')).arg(i),
               noise(512, quint32(100 + i)));
    if (!plain) {
        b.dpic = dpic;
        b.iter = iter;
        b.encrypted(password, generation);
    }
    QString error;
    if (!b.writeTo(out, &error)) {
        std::fprintf(stderr, "make_test_backup: %s\n", qPrintable(error));
        return 2;
    }
    // The sizes are those of the noise written in place of a database not given.
    std::printf("wrote %s backup to %s (message database %s, %d attachment entries)\n",
                plain ? "a plain" : "an encrypted", qPrintable(out),
                qPrintable(smsDb.isEmpty() ? QStringLiteral("%1 MiB").arg(smsMb) : smsDb), attachments);
    return 0;
}
