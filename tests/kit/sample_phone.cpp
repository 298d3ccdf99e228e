#include "kit/sample_phone.h"

#include "kit/address_book.h"
#include "kit/backup_builder.h"
#include "kit/damage.h"
#include "kit/sms_db.h"

#include <QFile>
#include <QTemporaryDir>

namespace velmor::kit {

namespace {

constexpr qint64 kDay = 86400;
constexpr qint64 kStart = 1700000000; // 2023-11-14

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

QStringList samplePhoneConversationNames()
{
    // Newest first: the group talked last, Anna before it, then Sato, Layla, the bank.
    return {QStringLiteral("Weekend trip"), QStringLiteral("Anna Berg"), QStringLiteral("佐藤 健"),
            QStringLiteral("ليلى حداد"), QStringLiteral("+1 555-010-9999")};
}

int samplePhoneLargestConversationMessages() { return 12; }

bool writeSamplePhoneBackup(const QString& folder, const SamplePhoneOptions& o, QString* error)
{
    QTemporaryDir phone;
    const QString smsPath = phone.filePath(QStringLiteral("sms.db"));
    const QString abPath = phone.filePath(QStringLiteral("AddressBook.sqlitedb"));
    {
        SmsDb db(smsPath);
        if (!o.emptyDatabase) {
            const qint64 anna = db.addHandle(QStringLiteral("+15550102000"));
            const qint64 sato = db.addHandle(QStringLiteral("+815012345678"), QStringLiteral("iMessage"), "jp");
            const qint64 layla = db.addHandle(QStringLiteral("layla@example.com"));
            const qint64 bank = db.addHandle(QStringLiteral("+15550109999"), QStringLiteral("SMS"));
            const qint64 annaChat = db.addChat({.identifier = QStringLiteral("+15550102000"), .handles = {anna}});
            const qint64 satoChat = db.addChat({.identifier = QStringLiteral("+815012345678"), .handles = {sato}});
            const qint64 laylaChat = db.addChat({.identifier = QStringLiteral("layla@example.com"), .handles = {layla}});
            const qint64 bankChat = db.addChat(
                {.identifier = QStringLiteral("+15550109999"), .handles = {bank}, .service = QStringLiteral("SMS")});
            const qint64 group = db.addChat({.identifier = QStringLiteral("chat123456789"),
                                             .handles = {anna, sato},
                                             .roomName = QStringLiteral("chat123456789"),
                                             .displayName = QStringLiteral("Weekend trip")});

            qint64 t = kStart;
            if (o.damagedMessageTable)
                for (int i = 0; i < 400; ++i)
                    db.addMessage({.text = QStringLiteral("Statement %1 is ready: ").arg(i) + QString(120, 'x'),
                                   .handle = bank, .chat = bankChat, .time = t - 400 + i,
                                   .service = QStringLiteral("SMS")});
            db.addMessage({.text = QStringLiteral("Your code is 482913"), .handle = bank, .chat = bankChat,
                           .time = t, .service = QStringLiteral("SMS")});
            t += kDay;
            db.addMessage({.text = QStringLiteral("مرحبا، كيف حالك؟"), .handle = layla, .chat = laylaChat, .time = t});
            db.addMessage({.text = QStringLiteral("بخير، شكرا! 🌙"), .handle = layla, .chat = laylaChat, .time = t + 90, .fromMe = true});
            t += kDay;
            db.addMessage({.text = QStringLiteral("明日の会議は10時からです。"), .handle = sato, .chat = satoChat, .time = t});
            db.addMessage({.text = QStringLiteral("了解しました 👍"), .handle = sato, .chat = satoChat, .time = t + 60, .fromMe = true});
            t += kDay;
            const char* const annaTexts[] = {
                "Are you coming tonight? 🎉", "Yes, at eight 😀", "Great, bring the cake 🎂", "Which one?",
                "The chocolate one, obviously", "On my way 🚗", "Parking is full", "Try the street behind",
                "Found a spot!", "See you inside", "Happy birthday again ❤️", "Thanks for coming!"};
            for (int i = 0; i < samplePhoneLargestConversationMessages(); ++i)
                db.addMessage({.text = QString::fromUtf8(annaTexts[i]), .handle = anna, .chat = annaChat,
                               .time = t + i * 600 + (i >= 6 ? kDay : 0), .fromMe = i % 2 == 1});
            t += 3 * kDay;
            db.addMessage({.text = QStringLiteral("Who is driving on Saturday?"), .handle = anna, .chat = group,
                           .time = t, .roomNames = QStringLiteral("chat123456789")});
            db.addMessage({.text = QStringLiteral("私が運転します 🚙"), .handle = sato, .chat = group, .time = t + 120,
                           .roomNames = QStringLiteral("chat123456789")});
            db.addMessage({.text = QStringLiteral("Perfect, I'll bring snacks"), .chat = group, .time = t + 300,
                           .fromMe = true, .roomNames = QStringLiteral("chat123456789")});
        }
        db.close();
    }
    if (o.damagedMessageTable)
        damageMiddleLeaf(smsPath, QStringLiteral("message"));
    {
        AddressBook ab(abPath);
        const qint64 anna = ab.addPerson({.first = QStringLiteral("Anna"), .last = QStringLiteral("Berg")});
        ab.addPhone(anna, QStringLiteral("+1 (555) 010-2000"));
        const qint64 sato = ab.addPerson({.first = QStringLiteral("健"), .last = QStringLiteral("佐藤")});
        ab.addPhone(sato, QStringLiteral("+81 50-1234-5678"));
        const qint64 layla = ab.addPerson({.first = QStringLiteral("ليلى"), .last = QStringLiteral("حداد")});
        ab.addEmail(layla, QStringLiteral("layla@example.com"));
        ab.close();
    }

    BackupBuilder builder;
    builder.file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), readFile(smsPath));
    builder.file(QStringLiteral("HomeDomain"), QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                 readFile(abPath));
    builder.info.insert(QStringLiteral("Product Version"), o.productVersion);
    builder.info.insert(QStringLiteral("Device Name"), o.deviceName);
    builder.info.insert(QStringLiteral("Display Name"), o.deviceName);
    builder.info.insert(QStringLiteral("Unique Identifier"), o.udid);
    if (!o.password.isEmpty())
        builder.encrypted(o.password);
    return builder.writeTo(folder, error);
}

} // namespace velmor::kit
