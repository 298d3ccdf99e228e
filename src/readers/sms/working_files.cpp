#include "readers/sms/working_files.h"

#include "model/app_services.h"
#include "model/enums.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>
#include <vector>

namespace velmor {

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

// A source's folder strictly below the data folder (never the data folder itself).
bool isBelow(const QString& typeFolder, const QString& dataFolder)
{
    const QString folder = QDir::cleanPath(typeFolder);
    const QString data = QDir::cleanPath(dataFolder);
    return !typeFolder.isEmpty() && folder != data && folder.startsWith(data + QLatin1Char('/'));
}

} // namespace

void CleanupBeforeReadiOSWhatsappWABusinessDB(int messageSource, int)
{
    // Source 1 is WhatsApp, any other WhatsApp Business.
    const int source = messageSource == MessageSourceiOSWhatsApp ? MessageSourceiOSWhatsApp : MessageSourceiOSWABusiness;
    removePath(selectedTypeFolder() + whatsAppWorkingFolderName(source).chopped(1));
}

void CleanupBeforeReadMessengerDB(int historyIndexCellType)
{
    CleanupBeforeReadMessengerDB(historyIndexCellType, selectedSource().dataFolder(), selectedTypeFolder());
}

void CleanupBeforeReadMessengerDB(int historyIndexCellType, const QString& dataFolder, const QString& typeFolder)
{
    if (historyIndexCellType == HistoryIndexCellArchive)
        removePath(dataFolder + messengerArchiveDatabaseName());
    else if (historyIndexCellType == HistoryIndexCellFacebook)
        removePath(dataFolder + messengerDownloadDatabaseName());
    // With no row selected the type folder is the data folder itself, whose "facebook/"
    // is the Facebook download's own folder: only a source folder's copies go.
    if (!isBelow(typeFolder, dataFolder))
        return;
    removePath(typeFolder + QStringLiteral("facebook"));
    removePath(typeFolder + QStringLiteral("encrypted"));
}

void CleanupBeforeReadiOSSMSDB(int historyIndexCellType)
{
    // The folder of the type given, not of whatever row is selected: with no row or a
    // group header selected that would be the data folder itself.
    const SelectedSource& services = selectedSource();
    CleanupBeforeReadiOSSMSDB(historyIndexCellType, services.dataFolder(),
                              services.typeDataDir(HistoryIndexCellType(historyIndexCellType)));
}

void CleanupBeforeReadiOSSMSDB(int historyIndexCellType, const QString& dataFolder, const QString& typeFolder)
{
    const SMSWorkingFiles names = iOSSMSWorkingFiles(historyIndexCellType);
    if (!names.isValid())
        return;
    for (const QString& name : {names.messageDB, names.addressBook, names.addressBookImages}) {
        for (const char* suffix : {"", "-shm", "-wal"})
            QFile::remove(dataFolder + name + QLatin1String(suffix));
    }

    // Only a source folder is emptied, never the data folder that holds every source.
    if (!isBelow(typeFolder, dataFolder))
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
