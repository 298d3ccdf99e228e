// The phone's settings files in the source's folder: ".GlobalPreferences.plist" (the
// order in which the phone shows given and family names) and
// "com.apple.TelephonyUtilities.plist" ("registeredProviders", one Protocol Buffers blob
// per calling provider; the cellular provider's accounts carry the owner's numbers).
#include "readers/sms/phone_settings.h"

#include "model/common_controller.h"
#include "platform/plist.h"
#include "platform/text.h"
#include "readers/sms/sms_message_manager.h"
#include "src/schemas/telephony_utilities.pb.h"

#include <QDir>

namespace velmor {

namespace {

const QString kFamilyNameFirstKey = QStringLiteral("DisplayNameOrderReverseIniDeviceSettings");

// A missing or unreadable file counts as an empty dictionary.
QVariantMap readDictionary(const QString& path)
{
    const std::optional<QVariant> root = plist::readFile(path);
    return root ? root->toMap() : QVariantMap();
}

std::optional<QString> utf8Text(const std::string& bytes)
{
    const QByteArray data = QByteArray::fromStdString(bytes);
    if (data.isEmpty() || !text::isValidUtf8(data))
        return std::nullopt;
    return QString::fromUtf8(data);
}

} // namespace

QStringList ownNumbersFromRegisteredProviders(const QVariant& registeredProviders)
{
    QStringList numbers;
    // The phone writes an array of blobs; anything else is skipped.
    if (registeredProviders.typeId() != QMetaType::QVariantList)
        return numbers;
    for (const QVariant& element : registeredProviders.toList()) {
        if (element.typeId() != QMetaType::QByteArray)
            continue;
        const QByteArray blob = element.toByteArray();
        TelephonyUtilitiesRegisteredProvider provider;
        if (!provider.ParseFromArray(blob.constData(), int(blob.size())) || !provider.has_providername())
            continue;
        const std::optional<QString> name = utf8Text(provider.providername());
        // Only the phone's own cellular service carries the owner's numbers; calling apps
        // registered with the phone contribute nothing.
        if (!name || *name != QLatin1String("com.apple.coretelephony"))
            continue;
        for (const TelephonyUtilitiesRegisteredProviderAccount& account : provider.accounts()) {
            if (!account.has_u2() || account.u2().phonenumber1().empty())
                continue;
            const std::optional<QString> number = utf8Text(account.u2().phonenumber1());
            if (number)
                numbers.append(MessageManager::addressClean(MessageManager::addressClean(*number)));
        }
    }
    return numbers;
}

bool SMSMessageManager::readSettingsiDevice() { return readSettingsiDevice(currentSourceFolder()); }

bool SMSMessageManager::readSettingsiDevice(const QString& folder)
{
    commonController& settings = commonController::sharedInstance();

    // The name order belongs to the phone being read: one phone's family-name-first must
    // not carry over to the next.
    settings.setVar(kFamilyNameFirstKey, QVariant());
    const QVariantMap preferences = readDictionary(QDir(folder).filePath(QStringLiteral(".GlobalPreferences.plist")));
    const QVariant order = preferences.value(QStringLiteral("NSPersonNameDefaultDisplayNameOrder"));
    if (order.isValid() && order.toLongLong() == 2)
        settings.setVar(kFamilyNameFirstKey, true);

    const QVariantMap telephony =
        readDictionary(QDir(folder).filePath(QStringLiteral("com.apple.TelephonyUtilities.plist")));
    for (const QString& number : ownNumbersFromRegisteredProviders(telephony.value(QStringLiteral("registeredProviders"))))
        AddMyID(number);
    return true;
}

} // namespace velmor
