/*
 * Keeps the archive list in one map, which readHistory loads, merges and prunes and which is
 * written out whole after each change. readHistory has to run before addToHistory: the map starts
 * empty, and a write from an unloaded map would replace the entries in the file.
 */
#include "app/archive_history.h"

#include "platform/files.h"
#include "platform/plist.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace velmor {

ArchiveHistory::ArchiveHistory(QString dataFolder, QString olderProductFolder)
    : dataStorePath_(std::move(dataFolder)), olderFolder_(std::move(olderProductFolder))
{
}

QString ArchiveHistory::defaultOlderProductFolder()
{
    return files::userDataHome() + QStringLiteral("/Velmor Phone Keeper SMS/");
}

QVariantMap ArchiveHistory::readFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    const std::optional<QVariant> root = plist::readFile(path);
    // An unparsable file gives the same empty map as a missing one, so callers cannot tell the two
    // apart.
    return root ? root->toMap() : QVariantMap();
}

bool ArchiveHistory::readHistory()
{
    history_ = readFile(historyFilePath());
    const QString older = olderFolder_ + QStringLiteral("history.bwsh");
    if (QFileInfo::exists(older)) {
        const QVariantMap taken = readFile(older);
        for (auto it = taken.cbegin(); it != taken.cend(); ++it)
            history_.insert(it.key(), it.value());
        // Written before the older file goes: in the reverse order, a stop between the two steps
        // would lose the entries taken over.
        writeHistory();
        QFile::remove(older);
    }
    bool removed = false;
    // keys() is a copy, so delFromHistory may change the map during the loop.
    const QStringList paths = history_.keys();
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path)) {
            delFromHistory(path);
            removed = true;
        }
    }
    if (removed)
        history_ = readFile(historyFilePath());
    return true;
}

bool ArchiveHistory::addToHistory(const QString& path, const QString& alias, const QDateTime& date)
{
    // The path text is compared as it stands: two spellings of one file make two entries.
    if (history_.contains(path))
        return false;
    history_.insert(path, QVariantMap{{QStringLiteral("filepath"), path},
                                      {QStringLiteral("alias"), alias},
                                      {QStringLiteral("createdate"), date},
                                      {QStringLiteral("modifydate"), date}});
    writeHistory();
    return true;
}

void ArchiveHistory::delFromHistory(const QString& path)
{
    history_.remove(path);
    writeHistory();
}

bool ArchiveHistory::writeHistory()
{
    plist::writeFile(historyFilePath(), history_, plist::Format::Xml);
    return true;
}

bool ArchiveHistory::GetiOSVersion(int* major, int* minor) const
{
    *major = 0;
    *minor = 0;
    const QString version = deviceInfo_.value(QStringLiteral("ProductVersion")).toString();
    if (version.isEmpty())
        return false;
    const QStringList parts = version.split(QLatin1Char('.'));
    // value() gives an empty text past the end, so "16" yields 16 and 0, and "16.4.1" yields 16
    // and 4.
    if (!parts.value(0).isEmpty())
        *major = parts.value(0).toInt();
    if (!parts.value(1).isEmpty())
        *minor = parts.value(1).toInt();
    return true;
}

} // namespace velmor
