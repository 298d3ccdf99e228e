// Writes an iPhone backup folder of realistic size for bench/backup_unlock: a message
// database, an address book with pictures, the settings files, WhatsApp databases and
// many attachment entries in the manifest, encrypted with the phone's iteration counts
// (generation 2, or the older generation 1 with --generation 1) unless --plain is given.
//
//   make_test_backup OUT_FOLDER PASSWORD [--plain] [--sms-mb N] [--attachments N]
//                    [--dpic N] [--iter N] [--flat] [--generation 1|2]
#include "kit/backup_builder.h"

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
        std::fprintf(stderr, "usage: make_test_backup OUT_FOLDER PASSWORD [--plain] [--sms-mb N] "
                             "[--attachments N] [--dpic N] [--iter N] [--flat] [--generation 1|2]\n");
        return 1;
    }
    const QString out = args.takeFirst();
    const QString password = args.takeFirst();
    bool plain = false, flat = false;
    int generation = 2;
    int smsMb = 256, attachments = 20000;
    quint32 dpic = 10'000'000, iter = 10'000;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        const auto next = [&] { return i + 1 < args.size() ? args[++i].toLongLong() : 0; };
        if (a == "--plain") plain = true;
        else if (a == "--flat") flat = true;
        else if (a == "--sms-mb") smsMb = int(next());
        else if (a == "--attachments") attachments = int(next());
        else if (a == "--dpic") dpic = quint32(next());
        else if (a == "--iter") iter = quint32(next());
        else if (a == "--generation") generation = next() == 1 ? 1 : 2;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(a));
            return 1;
        }
    }

    BackupBuilder b(flat ? BackupBuilder::Layout::Flat : BackupBuilder::Layout::TwoLevel);
    b.file("HomeDomain", "Library/SMS/sms.db", noise(qsizetype(smsMb) << 20, 1));
    b.file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", noise(24 << 20, 2));
    b.file("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb", noise(48 << 20, 3), 4);
    b.file("HomeDomain", "Library/Preferences/.GlobalPreferences.plist", noise(4096, 4));
    b.file("HomeDomain", "Library/Preferences/com.apple.UIKit.plist", noise(2048, 5));
    b.file("HomeDomain", "Library/Preferences/com.apple.TelephonyUtilities.plist", noise(8192, 6));
    b.file("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", noise(16 << 20, 7));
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
    std::printf("wrote %s backup to %s (message database %d MiB, %d attachment entries)\n",
                plain ? "a plain" : "an encrypted", qPrintable(out), smsMb, attachments);
    return 0;
}
