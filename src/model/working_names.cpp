#include "model/working_names.h"

#include "model/enums.h"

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
        return {};
    }
}

QString whatsAppWorkingFolderName(int messageSource)
{
    return messageSource == MessageSourceiOSWABusiness ? QStringLiteral("wabusiness/") : QStringLiteral("whatsapp/");
}

} // namespace velmor
