#include "app/archive_opening.h"

#include "archive/archive_description.h"
#include "export/vmsb_reader.h"
#include "model/enums.h"
#include "model/working_names.h"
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
    const SMSWorkingFiles names = iOSSMSWorkingFiles(HistoryIndexCellArchive);
    for (const QString& name :
         {names.messageDB, names.addressBook, names.addressBookImages, messengerArchiveDatabaseName()})
        QFile::remove(data + name);
    QDir(source).removeRecursively();

    const UnpackResult unpacked = unpackVmsb(archivePath, data, 1, 50);
    if (!unpacked.ok) {
        out.error = unpacked.error;
        return out;
    }
    out.deviceInfo = readDeviceInfo(source).value_or(QVariantMap());
    if (out.deviceInfo.value(QStringLiteral("messagesource")).toString() == QLatin1String("3")) {
        out.messageSource = MessageSourceMessenger;
        out.ok = readMessengerArchive(messenger, source, data + messengerArchiveDatabaseName(), 2, 50);
        if (!out.ok)
            out.error = QStringLiteral("the archive holds no readable Messenger database");
        return out;
    }
    out.messageSource = MessageSourceiOSSMS;
    sms.clear();
    sms.setSourceFolder(source);
    sms.setFMessageDBPath(data + names.messageDB);
    sms.setFAddressBookDBPath(data + names.addressBook);
    sms.setFAddressBookImagesDBPath(data + names.addressBookImages);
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
