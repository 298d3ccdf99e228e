#pragma once
// The archive history: every VMSB archive the user opened or made, kept in the data
// folder's "history.bwsh" (an XML property list: archive path -> {filepath, alias,
// createdate, modifydate}) so that the archives reappear in the history list at every
// start; and the archive description of the archive read last. Main thread, except
// GetiOSVersion, which the archive reading job calls while it holds the interface lock.
#include <QDateTime>
#include <QString>
#include <QVariantMap>

namespace velmor {

class ArchiveHistory {
public:
    // dataFolder ends in "/"; olderProductFolder is the folder of the product whose
    // history file is taken over once (ends in "/").
    ArchiveHistory(QString dataFolder, QString olderProductFolder);

    // "<data home>/Velmor Phone Keeper SMS/": the older product's folder.
    static QString defaultOlderProductFolder();
    QString historyFilePath() const { return dataStorePath_ + QStringLiteral("history.bwsh"); }

    // Loads the file, takes the older product's entries over (they win) and deletes its
    // file, then drops entries whose path no longer exists. Answers true.
    bool readHistory();
    // False (entry unchanged) when the path is listed; otherwise stores the entry,
    // writes the file and answers true.
    bool addToHistory(const QString& path, const QString& alias, const QDateTime& date);
    void delFromHistory(const QString& path);
    // Writes the file atomically; a failure is not reported (answers true).
    bool writeHistory();

    const QVariantMap& history() const { return history_; }
    const QVariantMap& currentDeviceInfo() const { return deviceInfo_; }
    void setCurrentDeviceInfo(const QVariantMap& info) { deviceInfo_ = info; }
    // Major and minor of the "ProductVersion" of the archive read last; false (0, 0)
    // when it has none.
    bool GetiOSVersion(int* major, int* minor) const;
    void startAccessBookmarkFile(const QString&) {}
    void stopAccessBookmarkFile() {}

private:
    static QVariantMap readFile(const QString& path);

    QString dataStorePath_;
    QString olderFolder_;
    QVariantMap history_;
    QVariantMap deviceInfo_;
};

} // namespace velmor
