#include "readers/sms/working_files.h"

#include "model/app_services.h"
#include "model/enums.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>
#include <vector>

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

namespace {

// Removes a file or a folder with its contents; a link is removed itself, not followed.
void removePath(const QString& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(fs::path(QFile::encodeName(path).toStdString()), ec);
}

QString selectedTypeFolder()
{
    return selectedSource().getDeviceTypeDataDir(false);
}

} // namespace

void CleanupBeforeReadiOSWhatsappWABusinessDB(int messageSource, int)
{
    const QString name = messageSource == MessageSourceiOSWhatsApp ? QStringLiteral("whatsapp")
                                                                    : QStringLiteral("wabusiness");
    removePath(selectedTypeFolder() + name);
}

void CleanupBeforeReadMessengerDB(int historyIndexCellType)
{
    const QString dataFolder = selectedSource().dataFolder();
    if (historyIndexCellType == HistoryIndexCellArchive)
        removePath(dataFolder + QStringLiteral("fbmt.db"));
    else if (historyIndexCellType == HistoryIndexCellFacebook)
        removePath(dataFolder + QStringLiteral("fbm.db"));
    const QString typeFolder = selectedTypeFolder();
    removePath(typeFolder + QStringLiteral("facebook"));
    removePath(typeFolder + QStringLiteral("encrypted"));
}

void CleanupBeforeReadiOSSMSDB(int historyIndexCellType)
{
    const SMSWorkingFiles names = iOSSMSWorkingFiles(historyIndexCellType);
    if (!names.isValid())
        return;
    const SelectedSource& services = selectedSource();
    const QString dataFolder = services.dataFolder();
    for (const QString& name : {names.messageDB, names.addressBook, names.addressBookImages}) {
        for (const char* suffix : {"", "-shm", "-wal"})
            QFile::remove(dataFolder + name + QLatin1String(suffix));
    }

    // The folder of the type given, not of whatever row is selected: with no row or a
    // group header selected that would be the data folder itself.
    const QString typeFolder = services.typeDataDir(HistoryIndexCellType(historyIndexCellType));
    if (typeFolder.isEmpty() || QDir::cleanPath(typeFolder) == QDir::cleanPath(dataFolder))
        return;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder(QFile::encodeName(typeFolder).toStdString());
    if (fs::is_symlink(folder, ec))
        return; // never empty a folder the link points to
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        std::error_code removeError;
        fs::remove_all(entry, removeError); // a link is removed itself, not followed
    }
}

} // namespace velmor
