#pragma once
// Importing a Facebook download into the data folder: step 2 of the Facebook guide
// without its widgets. The user picks the plain archive of their information (a folder or
// a ZIP file) and the export of end-to-end encrypted chats (a folder or a ZIP file); each
// pick is copied or unpacked on the global queue, checked, and merged into the kind's copy
// in the data folder; nothing is converted until Go hands over to the reading.
//
// Copies (the Messenger store's properties say which are in place):
//   plain      <source folder>facebook/            (FMessageBackupFolder)
//   encrypted  <source folder>encrypted/messages/  (FEncryptedMessageBackupFolder + "messages/")
//
// Each pick goes to a staging folder first ("<source folder>.import-staging/"). The check
// runs over the copy accepted before together with the staged pick, and only a pick that
// passes is merged into the copy, folder by folder, a file of the same path replaced: a
// download in several parts (folders or ZIP files picked one after another) keeps every
// part, and a wrong pick is deleted without touching what was imported before. A ZIP that
// cannot be read to its end, a write error or a full disk fails the pick with its cause,
// which titles the alert; links inside a picked folder are not followed; a pick that is,
// holds or lies inside the data folder is refused. An import that changes the copies empties the Messenger store
// and marks it not loaded, so that the next reading converts what is in place.
#include <QString>
#include <QStringList>

#include <functional>

namespace velmor {

class MessengerMessageManager;

enum class FacebookDownloadKind { Plain, Encrypted };

// What the import asks of the window. Main thread only.
class FacebookImportPorts {
public:
    virtual ~FacebookImportPorts() = default;
    // An open panel with that title: one folder (folders) or one file of type "zip".
    // Empty when the user cancels.
    virtual QString choosePath(const QString& title, bool folders) = 0;
    // A modal warning alert with the icon (a bundle picture name), the texts and the
    // buttons in order; answers the index of the button pressed.
    virtual int alert(const QString& icon, const QString& message, const QString& informative,
                      const QStringList& buttons) = 0;
    // The controller's interface lock.
    virtual bool interfaceLocked() const = 0;
    virtual void setInterfaceLocked(bool locked) = 0;
    // The panel around a job: the links and Go disabled and the bar in the kind's row, and
    // back again.
    virtual void importStarted(FacebookDownloadKind kind) = 0;
    virtual void importFinished(FacebookDownloadKind kind) = 0;
    // Step 2 drawn again (the kinds' state icons).
    virtual void showStep2() = 0;
    // The Facebook history row's text.
    virtual void setHistoryRowText(const QString& text) = 0;
    // Go: the reading of what is imported (the controller's conversion job).
    virtual void startReading() = 0;
};

// Why a pick failed: what was copied is no Facebook download of the kind (the check's
// text), or the copy itself did not come through: the ZIP file could not be read to its
// end, the disk ran out of space, or a file could not be written for another cause.
enum class FacebookPickFailure { None, NotADownload, Unreadable, NoSpace, NotWritten };

// The alert's message text of a failed pick of that kind: the cause, so that a cut ZIP or
// a full disk never passes for a download without messages.
QString facebookPickFailureTitle(FacebookDownloadKind kind, FacebookPickFailure failure);

// The outcome of one pick's file work.
struct FacebookPickResult {
    bool ok = false;
    FacebookPickFailure failure = FacebookPickFailure::None;
    // Why the pick failed (the alert's informative text); empty when ok.
    QString error;
    // Entries of a picked folder that could not be copied or were links, not followed
    // (relative to the picked folder).
    QStringList skipped;
};

// The pick's file work with explicit arguments, on the caller's thread: pick (a folder,
// or a ZIP file when zip) staged under staging (emptied first and removed at the end),
// checked by check(staged folder) (empty: accepted, else why not) and merged into target.
// progress receives the positions of a folder's copy, 0 to 100 (a ZIP reports its own).
// spaceLimit: bytes the pick may write at most; < 0: the free space less a reserve.
FacebookPickResult importFacebookPick(const QString& pick, bool zip, const QString& staging, const QString& target,
                                      const std::function<QString(const QString& folder)>& check,
                                      const std::function<void(double)>& progress, qint64 spaceLimit = -1);

// Whether a picked path may be imported into a data folder: not the data folder, not
// inside it, and not a folder holding it. Empty when it may, else the text to show.
QString refusedFacebookPick(const QString& pick, const QString& dataFolder);

class FacebookImport {
public:
    FacebookImport(MessengerMessageManager& store, FacebookImportPorts& ports);

    // The four links of step 2.
    void step2Line2DirectoryClick() { pick(FacebookDownloadKind::Plain, false); }
    void step2Line2Click() { pick(FacebookDownloadKind::Plain, true); }
    void step2Line3DirectoryClick() { pick(FacebookDownloadKind::Encrypted, false); }
    void step2Line3Click() { pick(FacebookDownloadKind::Encrypted, true); }
    // A picker: true when it started an import job.
    bool pick(FacebookDownloadKind kind, bool zip);
    // The step-2 button.
    void step2GoClick();

    // A job is copying or unpacking.
    bool running() const { return running_; }
    // Tests and the benchmark: the next job's write limit (see importFacebookPick).
    void setSpaceLimit(qint64 bytes) { spaceLimit_ = bytes; }

    // The copy folder of a kind in the selected source's folder, and where picks go.
    static QString copyFolder(FacebookDownloadKind kind);
    static QString mergeTarget(FacebookDownloadKind kind);

private:
    struct Previous {
        QString path;
        QString folder;
    };
    void startJob(FacebookDownloadKind kind, bool zip, const QString& path, const Previous& previous);
    void finish(FacebookDownloadKind kind, const FacebookPickResult& result, const Previous& previous);
    // The store emptied and marked not loaded: the copies changed.
    void forgetConversion();

    MessengerMessageManager& store_;
    FacebookImportPorts& ports_;
    bool running_ = false;
    qint64 spaceLimit_ = -1;
};

} // namespace velmor
