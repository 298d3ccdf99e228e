// Media items attached to their messages, and the ZMETADATA blob in both of its forms.
#include "src/schemas/whatsapp_media_metadata.pb.h"
#include "whatsapp_fixture.h"

using namespace velmor;
using namespace velmor::test;

namespace {

using MediaItemsTest = WhatsappTest;

// The copy goes by length, not up to a terminator, so zero bytes inside the serialized message
// survive.
QByteArray bytesOf(const google::protobuf::MessageLite& m) { return QByteArray::fromStdString(m.SerializeAsString()); }

// Builds a blob around one quoted message. The callback fills only the quoted part; the sender is
// fixed to Ben, so a test can tell a JID taken from the blob from the owner's JID used as the
// fallback.
QByteArray withQuote(const std::function<void(ZQuotedMessageData&)>& fill)
{
    ZMETADATA metadata;
    // Taking the mutable pointer already marks the quoted message as present, so even a callback
    // that sets only an unhandled field still yields a blob with a quote in it.
    fill(*metadata.mutable_quotedmessagedata());
    metadata.set_senderjidmaybe(kBen.toStdString());
    return bytesOf(metadata);
}

// Runs the whole path: media and message rows go into a database, the store reads it, and the
// checks look at the resulting records. A check's index is the position in the rows table, so a
// new row belongs at the end or the numbers below it shift.
TEST_F(MediaItemsTest, EachKindOfMediaItemFromAChatDatabase)
{
    // A plain call: type and duration are set but the group flag is not, and the checks expect no
    // group entry at all rather than a zero.
    ZMETADATA call;
    call.mutable_u87()->mutable_u1()->set_calltype(1);
    call.mutable_u87()->mutable_u1()->set_duration(95);
    // The group entry is expected to be 3, the number of u5 elements, although the flag itself is
    // 1. Three elements are used so that the two cannot be confused.
    ZMETADATA groupCall;
    groupCall.mutable_u87()->set_groupcall(1);
    groupCall.mutable_u87()->mutable_u1()->add_u5()->set_u1("a");
    groupCall.mutable_u87()->mutable_u1()->add_u5()->set_u1("b");
    groupCall.mutable_u87()->mutable_u1()->add_u5()->set_u1("c");
    // The duration is set explicitly to 0, and the checks expect it to be left out of the
    // message's info.
    ZMETADATA silent;
    silent.mutable_u87()->mutable_u1()->set_duration(0);

    kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
    const qint64 s = chats.addSession({.jid = kAnna, .name = "Anna"});
    struct Row {
        int type;
        QString text;
        kit::WaMedia media;
        // Filled in when the message is inserted; the checks use it to find the message the store
        // made from this row.
        qint64 row = 0;
    };
    Row rows[] = {
        {1, "", {.title = "Sunset at the lake", .localPath = "Media/a.jpg"}},
        {1, "typed text", {.title = "caption"}},
        {3, "", {.title = ""}},
        {2, "", {.title = "clip"}},
        {4, "", {.vcardName = "Dora_$!<Name-Separator>!$_Mobile", .vcardString = "BEGIN:VCARD\nEND:VCARD"}},
        {5, "", {.latitude = 52.52, .longitude = 13.405}},
        {5, "", {.latitude = 0, .longitude = 13.405}},
        {8, "", {.title = "report.pdf", .vcardString = "application/pdf", .fileSize = 1048576}},
        {8, "", {.title = "empty.txt", .vcardString = "text/plain", .fileSize = 0}},
        {0, "quoting", {.metadata = withQuote([](ZQuotedMessageData& q) { q.set_u1("the quoted text"); })}},
        {59, "", {.metadata = bytesOf(call)}},
        {59, "", {.metadata = bytesOf(groupCall)}},
        {59, "", {.metadata = bytesOf(silent)}},
    };
    for (Row& r : rows) {
        // The media row goes in first because the message has to carry its key. That key also
        // spaces the times ten seconds apart.
        const qint64 media = chats.addMedia(r.media);
        r.row = chats.addMessage({.session = s, .text = r.text, .time = 1600000000 + 10 * media, .type = r.type,
                                  .media = media, .fromJid = kAnna, .toJid = kOwner});
    }
    // No media row has the key 999. The message must still be listed, only with an empty
    // attachment key.
    const qint64 unknownMedia = chats.addMessage({.session = s, .text = "gone", .time = 1700000000, .media = 999,
                                                  .fromJid = kAnna, .toJid = kOwner});
    chats.close();
    ASSERT_TRUE(readChats(true));

    // Goes from a table position to the row id and from there to the store's key: row id 5 is
    // looked up as "1-5-0".
    const auto m = [&](int i) { return live(rows[i].row); };
    // The media title stands in for a message without text; the next row has both, and there the
    // typed text wins.
    EXPECT_EQ(m(0)->MSG(), "Sunset at the lake");
    EXPECT_EQ(m(0)->MessageType(), quint64(MessageTypeImage));
    EXPECT_EQ(m(0)->AttachmentFullKey(), "1");
    EXPECT_EQ(m(1)->MSG(), "typed text");
    EXPECT_EQ(m(2)->MessageType(), quint64(MessageTypeAudio));
    EXPECT_EQ(m(3)->MSG(), "clip");
    // The separator inside the vCard name turns into a line break.
    EXPECT_EQ(m(4)->MSG(), "Dora\r\nMobile");
    EXPECT_EQ(m(4)->GetAdditionalInfo("ZVCARDSTRING"), "BEGIN:VCARD\nEND:VCARD");
    EXPECT_EQ(m(5)->URL(), WhatsappMessageManager::kMapURLPrefix + "52.520000+13.405000");
    // A latitude of 0 gives no map link, even with a longitude present.
    EXPECT_EQ(m(6)->URL(), "");
    EXPECT_EQ(m(7)->GetAdditionalInfo("MEDIANAME"), "report.pdf");
    // Of the MIME type only the part after the slash is kept: "application/pdf" becomes "pdf".
    EXPECT_EQ(m(7)->GetAdditionalInfo("ZVCARDSTRING"), "pdf");
    EXPECT_EQ(m(7)->GetAdditionalInfo("ZFILESIZE"), "1 MB");
    // A size of 0 leaves the entry out instead of showing "0 Bytes".
    EXPECT_FALSE(m(8)->GetAdditionalInfo("ZFILESIZE").isValid());
    EXPECT_EQ(m(9)->GetAdditionalInfo("Reply_Type"), "<0a>");
    EXPECT_EQ(m(9)->GetAdditionalInfo("Reply_Content_Caption"), "the quoted text");
    EXPECT_EQ(m(9)->GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_Jid"), kBen);
    EXPECT_EQ(m(10)->GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_CALL_CALLTYPE"), 1);
    EXPECT_EQ(m(10)->GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_CALL_DURATION"), 95);
    EXPECT_FALSE(m(10)->GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_CALL_GROUPCALL").isValid());
    EXPECT_EQ(m(11)->GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_CALL_GROUPCALL"), 3);
    EXPECT_FALSE(m(12)->GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_CALL_DURATION").isValid());
    // Without a sender in the blob, the owner's own JID.
    EXPECT_EQ(m(10)->GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_Jid"), kOwner);

    EXPECT_EQ(live(unknownMedia)->AttachmentFullKey(), "");
    TWhatsappMediaItemRecordPtr item;
    ASSERT_TRUE(store.GetAttachmentRecord_iOS("1", &item));
    EXPECT_EQ(item->BackupExtractStatus(), "1");
    EXPECT_EQ(item->ZMEDIALOCALPATH(), "Media/a.jpg");
    EXPECT_FALSE(store.GetAttachmentRecord_iOS("999", &item));
    // The pointer still held item 1 from the lookup above, so this shows that a failed lookup also
    // clears its output.
    EXPECT_FALSE(item);

    // From an unpacked archive the files are in place already.
    ASSERT_TRUE(readChats(false));
    // The second read goes into the same store without a clear, and the record under key 1 must
    // now show the new status.
    ASSERT_TRUE(store.GetAttachmentRecord_iOS("1", &item));
    EXPECT_EQ(item->BackupExtractStatus(), "0");
}

// Calls the blob parser directly, without a database, once for each kind of quoted content.
TEST_F(MediaItemsTest, QuotedMessageKinds)
{
    // The kinds are tried in a fixed order and the first one present ends the search: a picture
    // with only a width yields nothing, and the video set beside it is not reported. Codes are not
    // unique, since a sticker gives "<1a>" just as a picture does. A caption that is not valid
    // UTF-8 is dropped while its type stays.
    const struct {
        const char* name;
        std::function<void(ZQuotedMessageData&)> fill;
        // An empty initializer is an invalid QVariant, meaning that the parser must not have set
        // that entry.
        QVariant type, caption;
        bool thumb;
    } cases[] = {
        {"text", [](ZQuotedMessageData& q) { q.set_u1("quoted"); }, "<0a>", "quoted", false},
        {"picture", [](ZQuotedMessageData& q) { q.mutable_u3()->set_notsure("pic"); q.mutable_u3()->set_thumb("T"); },
         "<1a>", "pic", true},
        {"picture without caption or thumbnail stops the walk",
         [](ZQuotedMessageData& q) { q.mutable_u3()->set_width(3); q.mutable_u9()->set_u7("video"); }, {}, {}, false},
        {"link", [](ZQuotedMessageData& q) { q.mutable_u4()->set_u1("link text"); }, "<22>", "link text", false},
        {"location", [](ZQuotedMessageData& q) { q.mutable_u5()->set_latitude(1.5); }, "<2a>", {}, false},
        {"document", [](ZQuotedMessageData& q) { q.mutable_u7()->set_filename("a.pdf"); }, "<3a>", "a.pdf", false},
        {"voice note", [](ZQuotedMessageData& q) { q.mutable_u8()->set_movieduration(12); }, "<42>", {}, false},
        {"video", [](ZQuotedMessageData& q) { q.mutable_u9()->set_thumb("T"); }, "<4a>", {}, true},
        {"u18", [](ZQuotedMessageData& q) { q.mutable_u18()->set_u1(1); }, "<4c>", {}, false},
        {"sticker", [](ZQuotedMessageData& q) { q.mutable_u26()->set_mime("image/webp"); }, "<1a>", {}, false},
        {"gif", [](ZQuotedMessageData& q) { q.mutable_u66()->set_thumb("T"); }, "<4b>", {}, true},
        {"caption that is not UTF-8", [](ZQuotedMessageData& q) { q.set_u1("\xff\xfe"); }, "<0a>", {}, false},
        {"nothing known", [](ZQuotedMessageData& q) { q.set_u12("x"); }, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMessageRecord m;
        m.setMessageType(MessageTypeText);
        // True means that the blob could be parsed, not that a known quote was found: the "nothing
        // known" case passes here too.
        ASSERT_TRUE(store.parseMessageMediaItem_iOS_ZMETADATAProtobuffer(m, withQuote(c.fill)));
        EXPECT_EQ(m.GetAdditionalInfo("Reply_Type"), c.type);
        EXPECT_EQ(m.GetAdditionalInfo("Reply_Content_Caption"), c.caption);
        EXPECT_EQ(m.GetAdditionalInfo("Reply_Content_ThumbData").isValid(), c.thumb);
    }
    TMessageRecord voice;
    store.parseMessageMediaItem_iOS_ZMETADATAProtobuffer(
        voice, withQuote([](ZQuotedMessageData& q) { q.mutable_u8()->set_movieduration(12); }));
    // The length of a voice note has its own entry; the table above expects no caption for it.
    EXPECT_EQ(voice.GetAdditionalInfo("Reply_Content_MOVIEDURATION"), 12);

    // Field 57 is read as "u67"; numbers no message lists are skipped.
    ZMETADATA odd;
    odd.set_u67("x");
    // The tag is field number times 8 plus wire type: 100 * 8 + 0 = 800, which as a varint is A0
    // 06. The value 1 follows.
    QByteArray blob = bytesOf(odd) + QByteArray("\xA0\x06\x01", 3); // field 100, varint 1
    ZMETADATA back;
    ASSERT_TRUE(back.ParseFromArray(blob.constData(), int(blob.size())));
    EXPECT_EQ(back.u67(), "x");
    TMessageRecord m;
    EXPECT_TRUE(store.parseMessageMediaItem_iOS_ZMETADATAProtobuffer(m, blob));

    // Written byte by byte against the wire format: 6 the quoted sender, 19 {1: text},
    // 87 {1 {1: 1, 3: 95}, 4: 1}.
    const QByteArray jid = kBen.toUtf8();
    // Each part is a tag, a length and a payload. The tags, with wire type 2, are 6 * 8 + 2 = 50
    // (32), 19 * 8 + 2 = 154 (9A 01) and 87 * 8 + 2 = 698 (BA 05). The JID has 25 bytes, so its
    // length fits one byte; from 128 on a varint would need two.
    const QByteArray wire = QByteArray("\x32", 1) + char(jid.size()) + jid + QByteArray("\x9A\x01\x07\x0A\x05hello", 10)
        + QByteArray("\xBA\x05\x08\x0A\x04\x08\x01\x18\x5F\x20\x01", 11);
    TMessageRecord w;
    ASSERT_TRUE(store.parseMessageMediaItem_iOS_ZMETADATAProtobuffer(w, wire));
    EXPECT_EQ(w.GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_Jid"), kBen);
    EXPECT_EQ(w.GetAdditionalInfo("Reply_Type"), "<0a>");
    EXPECT_EQ(w.GetAdditionalInfo("Reply_Content_Caption"), "hello");
    EXPECT_EQ(w.GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_CALL_CALLTYPE"), 1);
    EXPECT_EQ(w.GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_CALL_DURATION"), 95);
    // The group flag is set but the blob has no u5 elements, so the count is 0.
    EXPECT_EQ(w.GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_CALL_GROUPCALL"), 0);
    // Each byte has its continuation bit set, so the first tag never ends and parsing fails.
    EXPECT_FALSE(store.parseMessageMediaItem_iOS_ZMETADATAProtobuffer(m, QByteArray("\xff\xff\xff", 3)));
}

// Goes in one level higher, through the method that tells a keyed archive from a Protocol Buffers
// blob.
TEST_F(MediaItemsTest, KeyedArchiveForm)
{
    const qint64 own = store.AddMyID(kOwner);
    // The group's name comes from the address book, so an account under the group's JID must exist
    // before the first archive is parsed.
    auto account = std::make_shared<TMessageAccountRecord>();
    account->setKey(kGroup);
    auto person = std::make_shared<TMessagePersonRecord>();
    person->setFullName("Climbing");
    account->setABPersonRecord(person);
    store.AddToAddressBookContactDictionary(nullptr, account);

    // Message and item are new on each call, so no entry carries over from one case to the next.
    // The owner's index is set because the fallback JID depends on it.
    const auto parse = [&](quint64 kind, const QByteArray& blob) {
        TMessageRecord m;
        m.setMessageType(kind);
        m.setMyIDIndex(own);
        TWhatsappMediaItemRecord item;
        item.setZMETADATA(blob);
        store.ParseMessageMediaItem_iOS(m, item);
        return m;
    };
    const TMessageRecord group = parse(MessageTypeText, kit::mediaMetadataArchive({{"remoteJID", kGroup}}));
    EXPECT_EQ(group.GetAdditionalInfo("Reply_Type"), "<01>");
    // The literal is split because C is a hex digit: joined up, it would be read as part of the
    // \xB7 escape.
    EXPECT_EQ(group.GetAdditionalInfo("Reply_Content_Caption"), QString::fromUtf8("Group\xC2\xB7" "Climbing"));
    EXPECT_EQ(group.GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_Jid"), kOwner);

    ZQuotedMessageData quoted;
    quoted.set_u1("earlier words");
    const TMessageRecord reply = parse(
        MessageTypeText, kit::mediaMetadataArchive({{"quotedMessageData", bytesOf(quoted)}, {"senderJID", kBen},
                                                    {"remoteJID", kGroup}}));
    // With both a quoted message and a remote JID in the archive, the quoted message decides the
    // type and caption.
    EXPECT_EQ(reply.GetAdditionalInfo("Reply_Type"), "<0a>");
    EXPECT_EQ(reply.GetAdditionalInfo("Reply_Content_Caption"), "earlier words");
    EXPECT_EQ(reply.GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_Jid"), kBen);

    const QVariantMap preview{{"matchedText", "https://example.org/a"}, {"snippet", "An example page"}};
    const TMessageRecord link = parse(MessageTypeLinkText, kit::mediaMetadataArchive(preview));
    EXPECT_EQ(link.URL(), "https://example.org/a");
    EXPECT_EQ(link.Subject(), "An example page");
    // The same archive on a plain text message sets no URL; the preview counts only for the link
    // type.
    EXPECT_EQ(parse(MessageTypeText, kit::mediaMetadataArchive(preview)).URL(), "");

    // An archive of another class, or a broken one: only the owner's JID.
    const TMessageRecord other = parse(MessageTypeText, kit::mediaMetadataArchive({{"senderJID", kBen}}, "NSObject"));
    EXPECT_EQ(other.GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_Jid"), kOwner);
    const TMessageRecord broken = parse(MessageTypeText, QByteArray("bplist00garbage"));
    EXPECT_EQ(broken.GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_Jid"), kOwner);
    // Five bytes are never an archive: read as a Protocol Buffers message, which fails.
    const TMessageRecord five = parse(MessageTypeText, QByteArray("bplis"));
    // Not even the owner's JID is set here, unlike for the broken archive above. Read as a
    // message, "b" (0x62) is field 12 with a length, and "p" announces 112 bytes where only three
    // follow.
    EXPECT_FALSE(five.GetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_Jid").isValid());
}

// The sizes sit on both sides of each unit's limit. Units step by 1024 and the quotient is cut,
// not rounded: 1048575 / 1024 is just under 1024 and reads "1023 KB".
TEST_F(MediaItemsTest, DocumentSizes)
{
    const struct {
        qint64 size;
        QString text;
    } cases[] = {{1, "1 Bytes"},           {1023, "1023 Bytes"},     {1024, "1 KB"},
                 {1048575, "1023 KB"},     {1048576, "1 MB"},        {1073741823, "1023 MB"},
                 {1073741824, "1 GB"},     {5368709120LL, "5 GB"}};
    for (const auto& c : cases)
        EXPECT_EQ(WhatsappMessageManager::fileSizeText(c.size), c.text) << c.size;
}

} // namespace
