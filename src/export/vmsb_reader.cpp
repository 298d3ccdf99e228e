/*
 * Tells the two archive forms apart by their first four bytes and unpacks either into the data
 * folder. unpackVmsb hands a ZIP to unpackZip and anything else to unpackLegacy, which has
 * decodeLegacyArchive turn the bytes into a map from relative path to contents before it creates a
 * folder or file. Both paths fill an UnpackResult, whose written list is what a failure uses to
 * delete the files again. Legacy progress goes to the main thread's sink, in the section the
 * caller names.
 */
#include "export/vmsb_reader.h"

#include "model/app_services.h"
#include "model/keyed_archive.h"
#include "platform/files.h"
#include "platform/plist.h"
#include "platform/typedstream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStorageInfo>

#include <cerrno>
#include <limits>

#include <cmath>

Q_LOGGING_CATEGORY(lcVmsbReader, "velmor.export.vmsb")

namespace velmor {

using LegacyDictionary = QMap<QString, std::optional<QByteArray>>;

bool looksLikeZip(const QByteArray& head, qint64 fileSize)
{
    return fileSize > 4 && head.size() >= 4 && head.startsWith(QByteArray::fromHex("504b0304"));
}

namespace {

// Follows the archive's root reference from $top into $objects. It gives nullopt when that
// reference is no UID or does not lead to a dictionary.
std::optional<LegacyDictionary> fromKeyedArchive(const QVariantMap& archive)
{
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    const QVariant root = archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    if (!plist::isUid(root))
        return std::nullopt;
    QVariantMap dict;
    if (!ka::kaGetValueFromUID_NSDictionary(root, objects, &dict))
        return std::nullopt;
    LegacyDictionary out;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        QByteArray bytes;
        const QString cls = ka::kaGetClassName(it.value(), objects);
        // A value counts as data either as plain bytes or as an object of one of the two data
        // classes. One that then fails to decode keeps its key with nullopt and does not fail the
        // archive.
        const bool isData = it.value().typeId() == QMetaType::QByteArray || cls == QLatin1String("NSData")
                            || cls == QLatin1String("NSMutableData");
        if (isData && ka::kaGetValueFromObject_NSData(it.value(), objects, &bytes))
            out.insert(it.key(), bytes);
        else
            out.insert(it.key(), std::nullopt);
    }
    return out;
}

// Serves both the plain property list and the typedstream, whose values are already decoded, so
// only the variant's type has to be tested.
LegacyDictionary fromVariantMap(const QVariantMap& map)
{
    LegacyDictionary out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QByteArray)
            out.insert(it.key(), it.value().toByteArray());
        else
            out.insert(it.key(), std::nullopt);
    }
    return out;
}

} // namespace

std::optional<LegacyDictionary> decodeLegacyArchive(const QByteArray& bytes, QString* error)
{
    QString plistError;
    const std::optional<QVariant> parsed = plist::parse(bytes, &plistError);
    // Bytes that parse as a property list are settled here: a root of another type is an error,
    // and the typedstream decoder is not tried. plistError is kept for the last message, reached
    // when neither signature nor parser fits.
    if (parsed) {
        if (parsed->typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = parsed->toMap();
            if (map.contains(QStringLiteral("$objects")) && map.contains(QStringLiteral("$top"))) {
                if (std::optional<LegacyDictionary> d = fromKeyedArchive(map))
                    return d;
            }
            return fromVariantMap(map);
        }
        if (error)
            *error = QStringLiteral("the property list's root is no dictionary");
        return std::nullopt;
    }
    static const QByteArray kTypedStream = QByteArray::fromHex("040b73747265616d7479706564");
    // The signature is 13 bytes long, so 14 demands at least one byte after it.
    if (bytes.size() >= 14 && bytes.startsWith(kTypedStream)) {
        QString tsError;
        const std::optional<typedstream::Archive> ar = typedstream::decode(bytes, &tsError);
        if (!ar || ar->roots.empty() || ar->roots.front().values.empty()) {
            if (error)
                *error = QStringLiteral("damaged typedstream: %1").arg(tsError);
            return std::nullopt;
        }
        const QVariant root = typedstream::toVariant(*ar, ar->roots.front().values.front());
        if (root.typeId() != QMetaType::QVariantMap) {
            if (error)
                *error = QStringLiteral("the typedstream's root is no dictionary");
            return std::nullopt;
        }
        return fromVariantMap(root.toMap());
    }
    if (error)
        *error = QStringLiteral("neither a ZIP archive nor a serialised dictionary (%1)").arg(plistError);
    return std::nullopt;
}

namespace {

// Deletes files only; folders made for them stay.
void removeWritten(const QStringList& written)
{
    for (const QString& path : written)
        QFile::remove(path);
}

UnpackResult unpackLegacy(const QByteArray& bytes, const QString& dataFolder, unsigned sectionIndex,
                          unsigned sectionPercent, qint64 spaceLimit)
{
    UnpackResult result;
    QString error;
    const std::optional<LegacyDictionary> dict = decodeLegacyArchive(bytes, &error);
    if (!dict) {
        result.error = error;
        result.failure = UnpackFailure::Read;
        return result;
    }
    // Everything is decoded before anything is written: a damaged file writes nothing.
    qint64 total = 0;
    // Sums every value, including those whose names are refused further down, so the space check
    // can ask for more than is finally written.
    for (const std::optional<QByteArray>& v : *dict)
        total += v ? v->size() : 0;
    // A negative limit means measure the disk: the free bytes less the reserve, not below 0, so
    // that an archive without contents still fits. If the data folder does not exist yet, the root
    // volume is measured instead; if the volume cannot be read, there is no limit.
    if (spaceLimit < 0) {
        QStorageInfo info(QDir(dataFolder).exists() ? dataFolder : QDir::rootPath());
        spaceLimit = info.isValid() ? std::max<qint64>(0, info.bytesAvailable() - kUnpackReserveBytes)
                                    : std::numeric_limits<qint64>::max();
    }
    if (total > spaceLimit) {
        result.error = QStringLiteral("the archive expands beyond the free space of the data folder (%1 bytes)")
                           .arg(spaceLimit);
        result.failure = UnpackFailure::Space;
        result.writeError = ENOSPC;
        return result;
    }

    // The three extra steps make the bar start above zero and end at exactly 100. With 2 entries T
    // is 5: the start shows ceil(300/5) = 60, the entries ceil(400/5) = 80 and ceil(500/5) = 100.
    const double T = double(dict->size()) + 3.0;
    ProgressSink& progress = mainThreadProgress();
    progress.setupProgressSection(sectionIndex, sectionPercent, 100.0, 1);
    double P = std::ceil(300.0 / T);
    progress.setProgressPos(sectionIndex, P, 1);
    double m = 400;
    for (auto it = dict->cbegin(); it != dict->cend(); ++it, m += 100) {
        const double t = std::ceil(m / T);
        // Only a higher whole percent is reported, so an archive of thousands of entries sends at
        // most 100 updates.
        if (t > P) {
            P = t;
            progress.setProgressPos(sectionIndex, P, 1);
        }
        // A refused name skips its entry alone; the rest are unpacked and the result can still be
        // ok, so a caller has to look at refused to notice it.
        const std::optional<QString> full = files::safeJoin(dataFolder, it.key());
        if (!full) {
            qCWarning(lcVmsbReader) << "refused an archive name that leaves the data folder:" << it.key();
            result.refused.append(it.key());
            continue;
        }
        const QString folder = QFileInfo(*full).path();
        if (!QFileInfo(folder).isDir() && !files::ensureFolder(folder)) {
            result.error = QStringLiteral("cannot create the folder \"%1\"").arg(folder);
            result.failure = UnpackFailure::Write;
            result.failedEntry = it.key();
            removeWritten(result.written);
            result.written.clear();
            return result;
        }
        // Tested only after the folder step, so a key "a/b/c" without bytes still creates "a/b"
        // but no file "c".
        if (!it.value())
            continue;
        QString writeError;
        // Written anew at every opening: no sync.
        if (!files::atomicWrite(*full, *it.value(), &writeError, files::Sync::Never)) {
            result.error = QStringLiteral("cannot write \"%1\": %2").arg(*full, writeError);
            result.failure = UnpackFailure::Write;
            result.failedEntry = it.key();
            // The list is cleared along with the files, so unpackVmsb's own clean-up finds nothing
            // left to delete.
            removeWritten(result.written);
            result.written.clear();
            return result;
        }
        result.written.append(*full);
        result.bytesWritten += it.value()->size();
    }
    result.ok = true;
    return result;
}

} // namespace

UnpackResult unpackVmsb(const QString& path, const QString& dataFolder, unsigned sectionIndex,
                        unsigned sectionPercent, qint64 spaceLimit)
{
    UnpackResult result;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read the archive \"%1\"").arg(path);
        result.failure = UnpackFailure::Read;
        return result;
    }
    const qint64 size = file.size();
    // peek leaves the read position at the start, which the readAll fallback below relies on to
    // get the whole file.
    if (looksLikeZip(file.peek(4), size)) {
        file.close();
        UnpackOptions o;
        o.sectionIndex = sectionIndex;
        o.sectionPercent = sectionPercent;
        o.notifyType = 1;
        o.spaceLimit = spaceLimit;
        // The archive's files in the data folder are unpacked again from it at every
        // opening (what a power cut cut is replaced then): no sync.
        o.sync = files::Sync::Never;
        result = unpackZip(path, dataFolder, o);
    } else {
        uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
        // fromRawData copies nothing: the bytes are the mapping itself, valid only while file
        // lives. They are used up inside unpackLegacy, whose result holds paths and messages but
        // no contents. An empty file or a failed mapping is read into memory instead.
        const QByteArray bytes = mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size)
                                        : file.readAll();
        result = unpackLegacy(bytes, dataFolder, sectionIndex, sectionPercent, spaceLimit);
    }
    // This matters for the ZIP path, where files unpacked before the failure are still listed in
    // written.
    if (!result.ok) {
        removeWritten(result.written);
        result.written.clear();
        qCWarning(lcVmsbReader).noquote() << "cannot open the archive" << path << ":" << result.error;
    }
    return result;
}

} // namespace velmor
