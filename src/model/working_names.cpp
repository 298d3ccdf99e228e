/*
 * Maps a history row type to the names of its three working databases, and such names back to the
 * phone's own. The way back reads the same table, so a name changed there holds in both
 * directions.
 */
#include "model/working_names.h"

#include "model/enums.h"

#include <QFileInfo>

namespace velmor {

SMSWorkingFiles iOSSMSWorkingFiles(int historyIndexCellType)
{
    switch (historyIndexCellType) {
    case HistoryIndexCelliDevice:
        return {QStringLiteral("sms.db"), QStringLiteral("AddressBook.sqlitedb"),
                QStringLiteral("AddressBookImages.sqlitedb")};
    case HistoryIndexCellBackup:
        return {QStringLiteral("su.bws"), QStringLiteral("au.bws"), QStringLiteral("iu.bws")};
    case HistoryIndexCellArchive:
        return {QStringLiteral("sh.bws"), QStringLiteral("ah.bws"), QStringLiteral("ih.bws")};
    default:
        // The empty names make isValid() answer false.
        return {};
    }
}

QString phoneFileName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // The connected iPhone's copies keep the phone's names.
    const SMSWorkingFiles phone = iOSSMSWorkingFiles(HistoryIndexCelliDevice);
    // For ".../ah.bws" the backup names do not match, then the archive's address book does, giving
    // "AddressBook.sqlitedb". The comparison is exact, so case counts.
    for (const int copies : {HistoryIndexCellBackup, HistoryIndexCellArchive}) {
        const SMSWorkingFiles working = iOSSMSWorkingFiles(copies);
        if (name == working.messageDB)
            return phone.messageDB;
        if (name == working.addressBook)
            return phone.addressBook;
        if (name == working.addressBookImages)
            return phone.addressBookImages;
    }
    return name;
}

QString whatsAppWorkingFolderName(int messageSource)
{
    return messageSource == MessageSourceiOSWABusiness ? QStringLiteral("wabusiness/") : QStringLiteral("whatsapp/");
}

} // namespace velmor
