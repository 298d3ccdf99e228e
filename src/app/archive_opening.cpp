#include "app/archive_opening.h"

#include "archive/archive_description.h"
#include "export/vmsb_reader.h"
#include "model/enums.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/sms/sms_message_manager.h"

#include <QDir>
#include <QFile>

namespace velmor {

OpenedArchive openVmsbArchive(const QString& archivePath, const QString& dataFolder, SMSMessageManager& sms,
                              MessengerMessageManager& messenger)
{
    OpenedArchive out;
    const QString data = dataFolder.endsWith('/') ? dataFolder : dataFolder + '/';
    const QString source = data + QStringLiteral("attachment/");
    // The working files of the archive read before go first: nothing of it may mix in.
    for (const char* name : {"sh.bws", "ah.bws", "ih.bws", "fbmt.db"})
        QFile::remove(data + QLatin1String(name));
    QDir(source).removeRecursively();

    const UnpackResult unpacked = unpackVmsb(archivePath, data, 1, 50);
    if (!unpacked.ok) {
        out.error = unpacked.error;
        return out;
    }
    out.deviceInfo = readDeviceInfo(source).value_or(QVariantMap());
    if (out.deviceInfo.value(QStringLiteral("messagesource")).toString() == QLatin1String("3")) {
        out.messageSource = MessageSourceMessenger;
        out.ok = readMessengerArchive(messenger, source, data + QStringLiteral("fbmt.db"), 2, 50);
        if (!out.ok)
            out.error = QStringLiteral("the archive holds no readable Messenger database");
        return out;
    }
    out.messageSource = MessageSourceiOSSMS;
    sms.clear();
    sms.setFMessageDBPath(data + QStringLiteral("sh.bws"));
    sms.setFAddressBookDBPath(data + QStringLiteral("ah.bws"));
    sms.setFAddressBookImagesDBPath(data + QStringLiteral("ih.bws"));
    sms.setMessageReadModeVersion(0);
    sms.readAddressBook(2, 6, ProgressNotifyMain);
    sms.readAddressBookImages(3, 2, ProgressNotifyMain);
    out.ok = sms.readSMSDB_mrmv1(4, 42, ProgressNotifyMain);
    sms.setDataLoadedNormalMessage(out.ok);
    if (!out.ok)
        out.error = QStringLiteral("the archive holds no readable message database");
    return out;
}

} // namespace velmor
