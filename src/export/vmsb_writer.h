#pragma once
// Writing a VMSB archive: a ZIP of the source's databases and its whole source folder
// (attachments, WhatsApp files, the archive description) under "attachment/".
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace velmor {

class OutputFiles;

// What one archive holds.
struct VmsbWriteJob {
    // Databases at the archive's root, in order: entry name and file. A missing first
    // database fails the job; a later missing one is left out.
    struct Database {
        QString entryName;
        QString path;
    };
    QList<Database> databases;
    // The folder written under "attachment/" (every non-empty regular file, deep).
    QString sourceFolder;
    // Leave out the media folders of the phone and of WhatsApp (iPhone archives whose
    // leave-attachments-out box is on).
    bool leaveOutAttachments = false;
    unsigned sectionIndex = 1;
    unsigned sectionPercent = 100;
    // The first item's position is ceil((i + itemOffset) x 100 / T): 4 for an iPhone
    // archive (three database steps), 2 for a Messenger archive.
    int itemOffset = 4;
    // Where the archive's file is made (null: the disk).
    OutputFiles* files = nullptr;
};

struct VmsbWriteResult {
    bool ok = false;
    QString error;
    // The archive could not be written because the disk was full.
    bool diskFull = false;
    // The archive could not be written because it grew past the largest file the system
    // lets this process write (its file-size limit).
    bool tooLarge = false;
    // The data folder could not take one of the source's files while they were gathered
    // (error names the file and the cause); the chosen folder is not at fault.
    bool dataFolder = false;
    // The write ended at a stop request (model/job_stop.h); nothing is left of the archive.
    bool stopped = false;
    // Entry names in the order written.
    QStringList entries;
    qint64 bytesIn = 0;
};

// Whether a source-folder path (relative, as enumerated) is one of the media folders the
// leave-attachments-out rule drops: a lower-cased prefix match only.
bool isLeftOutAttachment(const QString& relativePath);

// The source folder's items (files and folders, relative paths) in the deep order the
// archive uses: each folder's names sorted, a folder followed by its contents. Links are
// not followed and not listed.
QStringList enumerateSourceFolder(const QString& folder);

// Writes the archive at archivePath through a temporary file beside it, renamed into place
// when complete; a failed write (disk full), a failed close or a failed rename fails the
// job and leaves neither the archive nor the temporary file (a file at archivePath stays).
VmsbWriteResult writeVmsbArchive(const QString& archivePath, const VmsbWriteJob& job);

// compressiDeviceVMSB: an iPhone archive of history type 6, 7 or 8 from the data folder.
VmsbWriteResult compressiDeviceVMSB(const QString& archivePath, const QString& dataFolder, int historyType,
                                    bool leaveOutAttachments, bool alwaysKeepMMS, unsigned sectionIndex,
                                    unsigned sectionPercent, OutputFiles* files = nullptr);
// compressFacebookVMSB: a Messenger archive (history type 10): "fbm.db" as "fbmt.db" and
// the "facebook/" folder; no leave-out rule.
VmsbWriteResult compressFacebookVMSB(const QString& archivePath, const QString& dataFolder, int historyType,
                                     unsigned sectionIndex, unsigned sectionPercent, OutputFiles* files = nullptr);

class historyModeliTunes;
struct BackupRecord;

// The whole save job of a history type, as the save dispatcher runs it on the worker
// thread (copyMessageToFileVMSB_ThreadStart's block). Types 6 and 7: the description
// file from the selected backup's record, the attachment, WhatsApp and WhatsApp
// Business files extracted into the source folder (sections 1 to 3, 8/4/4 %; media of
// WhatsApp left out when dontLoadWhatsAppMedia), then the archive (section 4, 84 %).
// Type 8: the archive alone (section 1, 100 %), in the Messenger form from "fbmt.db" when
// the opened archive's description says message source 3. Type 10: the Messenger description
// (message source 3), then the archive (section 1, 100 %). Any other type fails.
struct VmsbSaveRequest {
    QString archivePath;
    QString dataFolder;
    int historyType = 0;
    historyModeliTunes* catalogue = nullptr; // types 6 and 7
    BackupRecord* backupRecord = nullptr;   // types 6 and 7
    bool leaveOutAttachments = false;       // the wizard's leave-attachments-out box
    bool dontLoadWhatsAppMedia = false;     // the options panel's ignore-attachments box
    QVariantMap deviceInfo;                 // type 8: the opened archive's description
    OutputFiles* files = nullptr;           // where the archive's file is made (null: the disk)
};
VmsbWriteResult saveVmsbArchive(const VmsbSaveRequest& request);

} // namespace velmor
