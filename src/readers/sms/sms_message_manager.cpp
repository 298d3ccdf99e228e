/*
 * Empties the store, loads the phone's handle table into it, and turns handles, contacts and
 * groups into conversation keys. The handle table has to be loaded before a one-to-one key is
 * asked for by handle: the row id leads to a cleaned address, the address to a contact, and these
 * two to the key. Progress calls are passed straight on to the main thread's progress object.
 */
#include "readers/sms/sms_message_manager.h"

#include "model/app_services.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"

#include <QDir>
#include <QFileInfo>

namespace velmor {

SMSMessageManager::SMSMessageManager()
{
    setMessageSource(MessageSourceiOSSMS);
}

// The source folder is left as it is, so a folder set before the clear still serves the read after
// it.
void SMSMessageManager::clear()
{
    MessageManager::clear();
    abMultiValue_.clear();
    abPerson_.clear();
    abPhoneLastFour_.clear();
    madeUpByEnding_.clear();
    // The count can restart because both indexes holding its values were emptied above.
    lastFourOrder_ = 0;
    addressToMultiValueID_.clear();
    handleIDToAddress_.clear();
    chats_.clear();
    chatIdentifierToChatID_.clear();
    messagePieces_.clear();
    madridAttachment_.clear();
    messageGuidToKeys_.clear();
    if (recoverableMessages_)
        recoverableMessages_->clear();
    chatIDToMessageIndexKey_.clear();
    rowsReadOnDemand_.clear();
    // The flag falls together with the two sets: left true, it would present the emptied sets as
    // already read.
    liveIdentitiesRead_ = false;
    liveRowIDs_.clear();
    liveGuids_.clear();
    carvedGuidToKey_.clear();
}

QString SMSMessageManager::GenerateMessageIndexRecordKey(const QString& groupIdentifier)
{
    return QStringLiteral("NONECONTACTG") + groupIdentifier;
}

QString SMSMessageManager::GenerateMessageIndexRecordKey(const TMessagePersonRecordPtr& contact,
                                                         const QString& addressKey)
{
    if (contact && !contact->Key().isEmpty()) {
        // An unset option counts as "1". With contact key "12" and address key "57" the result is
        // "12"; with the option at "2" it is "57".
        const QString threadUnder =
            commonController::sharedInstance().getVar(QStringLiteral("CONST_CURRENTTHREADUNDER"), QStringLiteral("1"))
                .toString();
        if (threadUnder != QLatin1String("2"))
            return contact->Key();
    }
    return addressKey;
}

QString SMSMessageManager::GenerateMessageIndexRecordKeyForHandle(const QString& handleID)
{
    // value() gives a null pointer for an unknown id and, unlike operator[], adds no entry.
    const THandleRecordPtr handle = HandleIDToAddressDictionary().value(handleID);
    if (!handle)
        return {};
    QString addressKey;
    // This call also fills addressKey, so it must come before the key is chosen.
    const TMessagePersonRecordPtr person = GetABPersonObjectFromAddress(handle->value(), handleID, true, &addressKey);
    return GenerateMessageIndexRecordKey(person, addressKey);
}

bool SMSMessageManager::ReadHandleTable(const SqliteDb& db, const std::function<void()>& onRow)
{
    return TableRowReader(db, &readReport(), QStringLiteral("handle"), {QStringLiteral("handle")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("SELECT ROWID,id FROM handle WHERE %1 ORDER BY ROWID")
                    .arg(f.rows(QStringLiteral("handle"), QStringLiteral("ROWID")));
            },
            [&](const SqliteStatement& st) {
                auto handle = std::make_shared<THandleRecord>();
                handle->setKey(st.textAt(0));
                handle->setvalue(addressClean(st.textAt(1)));
                // Filed under the row id as text; a row id met again replaces the earlier handle.
                HandleIDToAddressDictionary().insert(handle->Key(), handle);
                if (onRow)
                    onRow();
                return true;
            });
}

void SMSMessageManager::progressSetup(unsigned sectionIndex, unsigned sectionPercent, double max, unsigned notifyType)
{
    mainThreadProgress().setupProgressSection(sectionIndex, sectionPercent, max, notifyType);
}

void SMSMessageManager::progressPos(unsigned sectionIndex, double pos, unsigned notifyType)
{
    mainThreadProgress().setProgressPos(sectionIndex, pos, notifyType);
}

void SMSMessageManager::progressInc(unsigned sectionIndex, unsigned notifyType)
{
    mainThreadProgress().setProgressInc(sectionIndex, 1.0, notifyType);
}

} // namespace velmor
