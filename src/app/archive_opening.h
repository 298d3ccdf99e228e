#pragma once
// Opening a VMSB archive end to end, as the archive-opening job runs it on its worker
// thread: the working files of archives are deleted, the archive is unpacked into the
// data folder (section 1, 50 %), its description file read, and its source read by the
// store it belongs to: the iPhone SMS store from "sh.bws", "ah.bws" and "ih.bws", or, for
// an archive whose description names message source 3, the Messenger store from
// "fbmt.db" (section 2, 50 %).
#include <QString>
#include <QVariantMap>

namespace velmor {

class SMSMessageManager;
class MessengerMessageManager;

struct OpenedArchive {
    // The archive was unpacked and its source read (false shows "No Message").
    bool ok = false;
    QString error;
    // The description file ("device.vmsb.info"); empty when the archive has none.
    QVariantMap deviceInfo;
    // MessageSourceType of what was read: 0 iPhone SMS, 3 Messenger.
    int messageSource = 0;
};

OpenedArchive openVmsbArchive(const QString& archivePath, const QString& dataFolder, SMSMessageManager& sms,
                              MessengerMessageManager& messenger);

} // namespace velmor
