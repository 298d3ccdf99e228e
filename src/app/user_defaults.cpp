/*
 * Reads a small set of settings from a property list once, at construction, and then serves them
 * from memory. A changed value goes into that map first, and the whole file is rewritten from it.
 */
#include "app/user_defaults.h"

#include "platform/plist.h"

#include <QFileInfo>
#include <QStringList>

namespace velmor {

const QStringList& UserDefaults::persistedKeys()
{
    static const QStringList keys = {QStringLiteral("SHOWINFO_DATE"), QStringLiteral("SHOWINFO_SENDER"),
                                     QStringLiteral("CONST_BACKUPMODE"), QStringLiteral("CONST_FastBackupDir"),
                                     QStringLiteral("CONST_PrivacyNoteVersion")};
    return keys;
}

UserDefaults::UserDefaults(const QString& dataFolder) : path_(dataFolder + QStringLiteral("userdefaults.plist"))
{
    if (!QFileInfo::exists(path_))
        return;
    if (const auto root = plist::readFile(path_)) {
        // Only the keys the application keeps; anything else in the file is ignored.
        const QVariantMap all = root->toMap();
        // A key missing from the file stays out of values_, so contains() reports it as absent.
        for (const QString& key : persistedKeys())
            if (all.contains(key))
                values_.insert(key, all.value(key));
    }
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    // Without contains(), storing an invalid QVariant under an absent key would look unchanged,
    // because value() returns an invalid one there too.
    if (values_.contains(key) && values_.value(key) == value)
        return;
    values_.insert(key, value);
    plist::writeFile(path_, values_, plist::Format::Xml);
}

} // namespace velmor
