// The chat database ChatStorage.sqlite read in one pass: profile pictures, media items,
// chat sessions (conversations, each also copied into the deleted list for carved rows),
// group members, receipts, then every message row in the app's own order.
#include "model/app_services.h"
#include "model/read_report.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/chat/whatsapp_rows.h"
#include "readers/sms/message_rows.h"
#include "platform/apple_time.h"

namespace velmor {

namespace {

// Opens the chat database, sizes one progress section from row counts and fills the store's
// dictionaries table by table. The order matters: group members and messages look their
// conversation up by session row id, and messages also look up media items by row id, so those
// walks come first. Row ids serve as text keys throughout, while pictures and contacts are keyed
// by normalised JID. The small walks' results are ignored; the value returned comes from the
// message walk alone.
qint64 countOf(const SqliteDb& db, const QString& sql)
{
    SqliteStatement st(db, sql);
    // A query that can't be prepared or gives no row counts as 0, so a database without the
    // receipt table still gets a usable progress maximum.
    return st.isValid() && st.step() ? st.integerAt(0) : 0;
}

// Positions of the message columns (-1: absent), taken at the first row.
struct MessageColumnPositions {
    // Resolves every name once, so that the per-row code reads by number instead of searching the
    // column names again for each message. The -1 of an absent column is handled by textAt and
    // int32At.
    explicit MessageColumnPositions(const SqliteStatement& st)
    {
        const auto at = [&](const char* name) { return st.indexOf(QLatin1String(name)); };
        Z_PK = at("Z_PK");
        ZISFROMME = at("ZISFROMME");
        ZTOJID = at("ZTOJID");
        ZMESSAGEDATE = at("ZMESSAGEDATE");
        ZTEXT = at("ZTEXT");
        ZMESSAGESTATUS = at("ZMESSAGESTATUS");
        ZMESSAGETYPE = at("ZMESSAGETYPE");
        ZGROUPEVENTTYPE = at("ZGROUPEVENTTYPE");
        ZSTARRED = at("ZSTARRED");
        ZGROUPMEMBER = at("ZGROUPMEMBER");
        ZFROMJID = at("ZFROMJID");
        ZSTANZAID = at("ZSTANZAID");
        ZCHATSESSION = at("ZCHATSESSION");
        ZMEDIAITEM = at("ZMEDIAITEM");
    }
    int Z_PK, ZISFROMME, ZTOJID, ZMESSAGEDATE, ZTEXT, ZMESSAGESTATUS, ZMESSAGETYPE, ZGROUPEVENTTYPE, ZSTARRED,
        ZGROUPMEMBER, ZFROMJID, ZSTANZAID, ZCHATSESSION, ZMEDIAITEM;
};

// Keys of a message's additional info. Each is written only when its column holds a non-empty text
// or a number above 0, so a missing key stands for absent, empty, zero and negative alike.
const QString kToJid = QStringLiteral("ToJid");
const QString kFromJid = QStringLiteral("FromJid");
const QString kStanzaID = QStringLiteral("StanzaID");
const QString kMessageStatus = QStringLiteral("MessageStatus");
const QString kMessageType = QStringLiteral("MessageType");
const QString kGroupEventType = QStringLiteral("GroupEventType");
const QString kStarred = QStringLiteral("Starred");
const QString kGroupMember = QStringLiteral("GroupMember");

// Walks "SELECT * FROM table" in row id order, reading on past damage; rows until row
// answers false.
bool walkTable(const SqliteDb& db, ReadReport& report, const QString& table,
               const std::function<bool(const SqliteStatement&)>& row)
{
    return TableRowReader(db, &report, table, {table})
        .run(
            [&](const RowFilter& f) {
                // The filter supplies the condition on ROWID, and ordering by that same column
                // gives a read that resumes after damage a definite place to go on from.
                return QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY ROWID").arg(table, f.rows(table, QStringLiteral("ROWID")));
            },
            row);
}

QString textAt(const SqliteStatement& st, int i) { return i < 0 ? QString("") : st.textAt(i); }
// Keeps only the low 32 bits of the stored integer: 4294967299 would read as 3. A missing column
// can't be told from a stored 0.
qint32 int32At(const SqliteStatement& st, int i) { return i < 0 ? 0 : qint32(st.integerAt(i)); }

} // namespace

// Returns false when the database doesn't open or has no message table; otherwise the outcome of
// the message walk. The flag fromBackupOrZipFile changes nothing but the extract status of the
// media items.
bool WhatsappMessageManager::readSMSDBiOS(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType,
                                          bool fromBackupOrZipFile)
{
    if (!OpenDBMessage())
        return false;
    // Created only after a successful open, so every return below closes the connection while a
    // failed open does not try to.
    const ScopedClose closer([this] { CloseDBMessage(); });
    const SqliteDb& db = databaseMessage();
    // The message table is the only one whose absence ends the read. The test comes before the
    // progress section is set up, so this return leaves no section begun.
    if (reportMissingTable(db, QStringLiteral("ZWAMESSAGE"), &readReport()))
        return false;

    const qint64 messageCount = countOf(db, QStringLiteral("SELECT count(*) FROM ZWAMESSAGE"));
    const qint64 receiptCount = countOf(db, QStringLiteral("SELECT count(*) FROM ZWAMESSAGEINFO"));
    // One step per message and per receipt, plus five for the inc() calls made outside the row
    // loops: one below, two after the pictures, one after the media items and one after the
    // sessions. With 1000 messages and 400 receipts the maximum is 1405. A walk added with its own
    // step must raise the 5.
    const double sectionMax = double(messageCount + receiptCount + 5);
    mainThreadProgress().setupProgressSection(sectionIndex, sectionPercent, sectionMax, notifyType);
    ProgressBatch progress(sectionIndex, notifyType, sectionMax);
    progress.inc();

    // Profile pictures by JID; a later row of one JID overwrites the fields.
    {
        RowColumns c;
        walkTable(db, readReport(), QStringLiteral("ZWAPROFILEPICTUREITEM"), [&](const SqliteStatement& st) {
            // find() sets found even when it fails, but the false returned here ends the walk, so
            // no later row is read with a required column missing. The other walks using
            // RowColumns follow the same pattern.
            if (!c.found && !c.find(st, {"ZPATH", "ZJID"}, {"ZPICTUREID"}))
                return false;
            const QString jid = normalJid(c.text(st, "ZJID"));
            if (jid.isEmpty())
                return true;
            // operator[] inserts a null pointer for a new JID, which the next test replaces with a
            // record. The reference points into the dictionary, so nothing may be inserted there
            // while it is in use.
            TWhatsappProfilePictureItemRecordPtr& picture = WhatsappProfilePictureItemDictionary()[jid];
            if (!picture)
                picture = std::make_shared<TWhatsappProfilePictureItemRecord>();
            picture->setZPATH(c.text(st, "ZPATH"));
            // Without the column the record keeps the id it has, instead of having it overwritten
            // with "".
            if (c.has("ZPICTUREID"))
                picture->setZPICTUREID(c.text(st, "ZPICTUREID"));
            return true;
        });
    }
    progress.inc();
    progress.inc();

    // Media items by row key.
    {
        RowColumns c;
        // The positions are copied out of RowColumns because its lookup by name hashes the name on
        // every call, which would be repeated for eleven columns on each media row.
        int pk = -1, latitude = -1, longitude = -1, fileSize = -1, localPath = -1, url = -1, title = -1,
            vcardName = -1, vcardString = -1, thumbPath = -1, metadata = -1;
        walkTable(db, readReport(), QStringLiteral("ZWAMEDIAITEM"), [&](const SqliteStatement& st) {
            if (!c.found) {
                if (!c.find(st, {"Z_PK"},
                            {"ZLATITUDE", "ZLONGITUDE", "ZFILESIZE", "ZMEDIALOCALPATH", "ZMEDIAURL", "ZTITLE",
                             "ZVCARDNAME", "ZVCARDSTRING", "ZXMPPTHUMBPATH", "ZMETADATA"}))
                    return false;
                pk = c.at("Z_PK");
                latitude = c.at("ZLATITUDE");
                longitude = c.at("ZLONGITUDE");
                fileSize = c.at("ZFILESIZE");
                localPath = c.at("ZMEDIALOCALPATH");
                url = c.at("ZMEDIAURL");
                title = c.at("ZTITLE");
                vcardName = c.at("ZVCARDNAME");
                vcardString = c.at("ZVCARDSTRING");
                thumbPath = c.at("ZXMPPTHUMBPATH");
                metadata = c.at("ZMETADATA");
            }
            // The row id as text, such as "42". The message walk builds the same form with
            // QString::number, so the two must stay alike for a message to find its media item.
            const QString key = st.textAt(pk);
            if (key.isEmpty())
                return true;
            auto item = std::make_shared<TWhatsappMediaItemRecord>();
            item->setZLATITUDE(latitude < 0 ? 0.0 : st.realAt(latitude));
            item->setZLONGITUDE(longitude < 0 ? 0.0 : st.realAt(longitude));
            // Read as a real and then truncated, so 1234.7 gives 1234. Whole sizes stay exact up
            // to 2^53 bytes.
            item->setZFILESIZE(fileSize < 0 ? 0 : qint64(st.realAt(fileSize)));
            item->setZMEDIALOCALPATH(textAt(st, localPath));
            item->setZMEDIAURL(textAt(st, url));
            item->setZTITLE(textAt(st, title));
            item->setZVCARDNAME(textAt(st, vcardName));
            item->setZVCARDSTRING(textAt(st, vcardString));
            item->setZXMPPTHUMBPATH(textAt(st, thumbPath));
            item->setZMETADATA(metadata < 0 ? QByteArray("") : st.blobAt(metadata));
            // For any other source the record keeps its default "0".
            if (fromBackupOrZipFile)
                item->setBackupExtractStatus(QStringLiteral("1"));
            // The variant holds the shared pointer and not a copy of the fields, so whoever takes
            // the record out sees later changes to its extract status.
            AttachmentDictionary().insert(key, QVariant::fromValue(item));
            return true;
        });
    }
    progress.inc();

    // Chat sessions: one conversation each, and its copy in the deleted list.
    {
        RowColumns c;
        walkTable(db, readReport(), QStringLiteral("ZWACHATSESSION"), [&](const SqliteStatement& st) {
            if (!c.found && !c.find(st, {"Z_PK", "ZCONTACTJID"}, {"ZSESSIONTYPE", "ZPARTNERNAME"}))
                return false;
            const QString key = c.text(st, "Z_PK");
            if (key.isEmpty())
                return false;
            auto conversation = std::make_shared<TMessageIndexRecord>();
            conversation->setKey(key);
            conversation->setMessageSource(MessageSource());
            conversation->setDBTypeMain(MessageDBTypeNormal);
            const QString partner = c.text(st, "ZPARTNERNAME");
            if (!partner.isEmpty())
                conversation->setDisplayName(partner);
            if (c.has("ZSESSIONTYPE")) {
                const qint32 type = c.integer32(st, "ZSESSIONTYPE");
                // Returns before the conversation enters either list. The session's members and
                // messages then find no conversation and are left out as well.
                if (type == 3)
                    return true; // a session the app does not list
                // Session types 0, 1 and 2 become index types 1, 2 and 3. Any other value, or a
                // missing column, leaves the record's default.
                if (type >= 0 && type <= 2)
                    conversation->setIndexType(type + 1);
            }
            const QString jid = normalJid(c.text(st, "ZCONTACTJID"));
            // Called before the copy is taken, so that what it sets on the conversation is already
            // there for the deleted list's record too.
            if (!jid.isEmpty())
                GetMessageIndexIcon_iOS(jid, conversation);
            GetMessageIndexList(MessageDBTypeNormal).insert(key, conversation);
            // The copy belongs to the deleted list: the walk looks its messages up there.
            const TMessageIndexRecordPtr copy = conversation->copy();
            // Only the database type is changed. The copy goes in under its own key, and the group
            // member walk expects to find it there by the same session id as the original.
            copy->setDBTypeMain(MessageDBTypeDeleted);
            GetMessageIndexList(MessageDBTypeDeleted).insert(copy->Key(), copy);
            // A group is also entered as a contact under its JID, with the chat's display name as
            // the full name, so that the group's JID can be resolved to a name like a person's.
            if (conversation->IndexType() == ConversationIndexGroup) {
                auto person = std::make_shared<TMessagePersonRecord>();
                person->setFullName(conversation->GetDisplayName());
                auto account = std::make_shared<TMessageAccountRecord>();
                account->setKey(jid);
                account->setABPersonRecord(person);
                // constFind adds no entry for an unknown JID, as operator[] would. The accounts
                // are copied into a list of their own, which stays valid if the call below changes
                // the dictionary.
                const auto found = AddressBookContactTDictionary().constFind(jid);
                const QList<TMessageAccountRecordPtr> existing =
                    found == AddressBookContactTDictionary().constEnd() ? QList<TMessageAccountRecordPtr>() : *found;
                AddToAddressBookContactDictionary(&existing, account);
            }
            return true;
        });
    }
    progress.inc();

    // Group members: participants of their conversation and of its deleted copy.
    {
        RowColumns c;
        walkTable(db, readReport(), QStringLiteral("ZWAGROUPMEMBER"), [&](const SqliteStatement& st) {
            if (!c.found
                && !c.find(st, {"ZCHATSESSION", "ZMEMBERJID"},
                           {"Z_PK", "ZCONTACTNAME", "ZFIRSTNAME", "ZISACTIVE", "ZISADMIN"}))
                return false;
            // Z_PK is listed as optional above, yet a table without it yields an empty key for
            // every row, and so no member is taken.
            const QString key = c.text(st, "Z_PK");
            const QString session = c.text(st, "ZCHATSESSION");
            if (key.isEmpty() || session.isEmpty())
                return true;
            // Members of a session that was not listed, such as one of type 3, are skipped here
            // without ending the walk.
            const TMessageIndexRecordPtr conversation = GetMessageIndexList(MessageDBTypeNormal).value(session);
            if (!conversation)
                return true;
            QVariantMap member;
            const QString contactName = c.text(st, "ZCONTACTNAME");
            if (!contactName.isEmpty())
                member.insert(QStringLiteral("ZCONTACTNAME"), contactName);
            const QString firstName = c.text(st, "ZFIRSTNAME");
            if (!firstName.isEmpty())
                member.insert(QStringLiteral("ZFIRSTNAME"), firstName);
            // integer32 gives 0 for a missing column, so has() is needed to keep that apart from a
            // stored 0. A stored 0 is recorded, while a negative value or an absent column leaves
            // the key out.
            if (c.has("ZISACTIVE") && c.integer32(st, "ZISACTIVE") >= 0)
                member.insert(QStringLiteral("ZISACTIVE"), qint64(c.integer32(st, "ZISACTIVE")));
            if (c.has("ZISADMIN") && c.integer32(st, "ZISADMIN") >= 0)
                member.insert(QStringLiteral("ZISADMIN"), qint64(c.integer32(st, "ZISADMIN")));
            const QString jid = normalJid(c.text(st, "ZMEMBERJID"));
            if (jid.isEmpty())
                return true;
            member.insert(QStringLiteral("ZMEMBERJID"), jid);
            const TMessageAccountRecordPtr account = GroupMemberRecordToAddressRecord(member);
            account->setKey(jid);
            // The same account object goes to the conversation and to its deleted copy, so a later
            // change to it shows in both.
            conversation->AddAccountRecord(account);
            if (const TMessageIndexRecordPtr copy = GetMessageIndexList(MessageDBTypeDeleted).value(session))
                copy->AddAccountRecord(account);
            // Keyed by the member's row id, the number that a message's ZGROUPMEMBER column refers
            // to. Rows skipped above never get here, so each entry holds a JID.
            GroupMemberDictionary().insert(key, member);
            return true;
        });
    }

    // Receipts: one step per row.
    messageSectionMax_ = sectionMax;
    // Must follow the assignment of messageSectionMax_, from which the receipt walk sizes its own
    // ProgressBatch on this same section. Running it before the message walk means all reactions
    // are counted by the time the first message is parsed.
    readSMSDBiOS_MessageInfo(sectionIndex, notifyType);

    // Room for every row at once, which avoids repeated rehashing. It is an upper estimate, as
    // rows without a listed conversation are not stored.
    GetMessageRecordList(MessageDBTypeNormal).reserve(qsizetype(messageCount));
    // Empty until the first row, because the positions can only be taken from a prepared
    // statement.
    std::optional<MessageColumnPositions> c;
    qint64 lastMyID = 0;
    QString lastSession;
    TMessageIndexRecordPtr conversation;
    const MessageIndexDictionary& conversations = GetMessageIndexList(MessageDBTypeNormal);
    // Rows in the app's order, the row id last so that a read past damage finds its place.
    return TableRowReader(db, &readReport(), QStringLiteral("ZWAMESSAGE"), {QStringLiteral("ZWAMESSAGE")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("SELECT * FROM ZWAMESSAGE WHERE %1 order by ZCHATSESSION,ZSORT,ROWID")
                    .arg(f.rows(QStringLiteral("ZWAMESSAGE"), QStringLiteral("ROWID")));
            },
            [&](const SqliteStatement& st) {
                if (!c)
                    c.emplace(st);
                progress.inc();
                auto m = std::make_shared<TMessageRecord>();
                const QString rowid = textAt(st, c->Z_PK);
                if (!rowid.isEmpty())
                    m->setROWID(rowid);
                // Only the value 1 means sent; NULL, a missing column or any other number makes
                // the message received.
                m->setDirection(int32At(st, c->ZISFROMME) == 1 ? MessageDirectionSent : MessageDirectionReceived);
                // Starts from the own account seen last, since only a received row with a ZTOJID
                // names it. If a received row yields id 4, the sent rows after it get 4 too, even
                // in the next session; rows before the first such one get 0.
                m->setMyIDIndex(lastMyID);
                const QString toJid = normalJid(textAt(st, c->ZTOJID));
                if (m->Direction() == MessageDirectionReceived && !toJid.isEmpty()) {
                    lastMyID = AddMyID(toJid);
                    m->setMyIDIndex(lastMyID);
                }
                if (!toJid.isEmpty())
                    m->SetAdditionalInfo(kToJid, toJid);
                const qint32 date = int32At(st, c->ZMESSAGEDATE);
                // ZMESSAGEDATE counts seconds from 2001-01-01 UTC, so 700000000 becomes Unix time
                // 1678307200. A missing or NULL date reads as 0 and gives the start of 2001, while
                // a negative one leaves the time unset.
                if (date >= 0)
                    m->setUnixTime(double(date) + double(apple_time::kEpoch2001));
                m->setMSG(textAt(st, c->ZTEXT));
                const auto positive = [&](int column, const QString& key) {
                    const qint32 v = int32At(st, column);
                    if (v > 0)
                        m->SetAdditionalInfo(key, qint64(v));
                };
                positive(c->ZMESSAGESTATUS, kMessageStatus);
                positive(c->ZMESSAGETYPE, kMessageType);
                positive(c->ZGROUPEVENTTYPE, kGroupEventType);
                positive(c->ZSTARRED, kStarred);
                // Gets nothing but the message, so the status, type, group event and star have to
                // be in its additional info before this call.
                ParseMessageType_iOS(*m);
                positive(c->ZGROUPMEMBER, kGroupMember);
                const QString fromJid = normalJid(textAt(st, c->ZFROMJID));
                if (!fromJid.isEmpty())
                    m->SetAdditionalInfo(kFromJid, fromJid);
                const QString stanza = textAt(st, c->ZSTANZAID);
                if (!stanza.isEmpty())
                    m->SetAdditionalInfo(kStanzaID, stanza);

                const QString session = textAt(st, c->ZCHATSESSION);
                // The row is dropped but the read goes on. Its progress step and any AddMyID call
                // above have already taken effect, so even a dropped row can set the own account
                // for the rows after it.
                if (session.isEmpty())
                    return true;
                m->setMessageIndexRecordKey(session);
                // Rows come grouped by session: the conversation is looked up once per session.
                if (session != lastSession) {
                    // For sessions 5, 5, 5, 8 this runs twice. An unknown session leaves a null
                    // pointer in conversation, so its remaining rows are skipped without another
                    // lookup.
                    lastSession = session;
                    conversation = conversations.value(session);
                }
                if (!conversation)
                    return true;
                ParseMessageAddon_iOS(*m);
                const qint32 media = int32At(st, c->ZMEDIAITEM);
                if (media > 0) {
                    const QString mediaKey = QString::number(media);
                    TWhatsappMediaItemRecordPtr item;
                    // The attachment key is set only when the media item is found, so a message
                    // never refers to one the store lacks.
                    if (GetAttachmentRecord_iOS(mediaKey, &item)) {
                        m->setAttachmentFullKey(mediaKey);
                        ParseMessageMediaItem_iOS(*m, *item);
                    }
                }
                ParseMessageIndexRecord_iOS(m, conversation);
                ParseMessageTypeContent_iOS(*m);
                // Comes last, so that only messages with a listed conversation and with all
                // parsing done enter the store.
                AddMessageRecord(m);
                return true;
            });
}

} // namespace velmor
