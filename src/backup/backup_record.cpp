/*
 * Reads and changes the encryption state inside a record's nested "plist" map, and checks and
 * computes the names under which backup files are stored.
 */
#include "backup/backup_record.h"

#include "platform/crypto.h"

namespace velmor {

int BackupRecord::encryptionState() const
{
    const auto plist = values.find(QStringLiteral("plist"));
    if (plist == values.end())
        return BackupNotEncrypted;
    const QVariantMap map = plist->toMap();
    const auto state = map.find(QStringLiteral("IsEncrypted"));
    return state == map.end() ? 0 : state->toInt();
}

void BackupRecord::setEncryptionState(int state)
{
    // toMap() gives a copy, so the changed map has to be inserted again; a missing "plist" is
    // created by this.
    QVariantMap map = values.value(QStringLiteral("plist")).toMap();
    map.insert(QStringLiteral("IsEncrypted"), state);
    values.insert(QStringLiteral("plist"), map);
}

bool isValidFileId(const QString& id)
{
    if (id.size() != 40)
        return false;
    for (const QChar c : id) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hex = c >= QLatin1Char('a') && c <= QLatin1Char('f');
        if (!digit && !hex)
            return false;
    }
    return true;
}

QString fileIdFor(const QString& domain, const QString& relativePath)
{
    // SHA-1 has 20 bytes, so the hex text has the 40 digits isValidFileId asks for.
    return crypto::sha1Hex(domain.toUtf8() + '-' + relativePath.toUtf8());
}

} // namespace velmor
