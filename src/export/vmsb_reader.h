#pragma once
// Opening a VMSB archive: the current ZIP form or the older serialised dictionary from
// relative path to file contents, unpacked into the data folder.
#include "archive/zip_reader.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace velmor {

// A file is a ZIP archive when it is longer than four bytes and starts with 50 4B 03 04.
bool looksLikeZip(const QByteArray& head, qint64 fileSize);

// decompressVMSB_u1dot2: the older form's dictionary, decoded from a keyed archive, a
// property list or a typedstream whose root is a dictionary; only byte values are kept
// (other values map to nullopt, so that their key still makes its folder).
// nullopt with the reason in error when no decoder accepts the bytes. Every length and
// count is checked against the bytes by the decoders.
std::optional<QMap<QString, std::optional<QByteArray>>> decodeLegacyArchive(const QByteArray& bytes, QString* error = nullptr);

// decompressVMSB: unpacks the archive at path into dataFolder, reporting progress in the
// section. On any failure the files this call wrote are removed again, so that a damaged
// archive leaves no half-read source behind, and result.error says why. Names that leave
// the data folder are refused and logged (result.refused), never written.
UnpackResult unpackVmsb(const QString& path, const QString& dataFolder, unsigned sectionIndex,
                        unsigned sectionPercent, qint64 spaceLimit = -1);

} // namespace velmor
