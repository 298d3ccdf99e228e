// App balloons: link previews, Digital Touch, handwriting and iMessage apps from
// message.balloon_bundle_id and the keyed archive in message.payload_data.
#include "sms_store_fixture.h"

#include "kit/keyed_archive_builder.h"

#include <gtest/gtest.h>

using namespace velmor;
using kit::KeyedArchiveBuilder;
using test::SmsStoreFixture;

namespace {

const QString kUrlProvider = QStringLiteral("com.apple.messages.URLBalloonProvider");

// Each test builds a keyed archive, runs it through decode and checks the record the store filed,
// mostly through its "balloon" map. The archive, the bundle id and the attachment list are the
// only inputs that vary; the row and the sender stay the same.
class AppBalloons : public ::testing::Test, protected SmsStoreFixture {
protected:
    // Handle 4 is the sender decode passes in. Attachments "a" and "b" hold identical data, so
    // only their keys tell which one a balloon took. Tests that decode more than once call this
    // again after store.clear().
    void SetUp() override
    {
        handle("4", "+15550100004");
        for (const char* key : {"a", "b"})
            store.AttachmentDictionary().insert(QString::fromLatin1(key),
                                                QVariantMap{{"attachmentpath", "~/Library/SMS/x.jpg"},
                                                            {"mimetype", "image/jpeg"}});
    }

    // An LPLinkMetadata with a URL and a title, plus extra fields.
    static QVariant linkMetadata(KeyedArchiveBuilder& b, QVariantMap fields = {})
    {
        // QVariantMap::insert replaces an existing value, so a "URL" or "title" passed in fields
        // is overwritten here. Tests that need another URL or none build the LPLinkMetadata
        // themselves.
        fields.insert("URL", b.addURL("https://www.example.com/page"));
        fields.insert("title", b.addString("Example"));
        return b.addObject("LPLinkMetadata", fields);
    }
    // The index is a position in the message's attachment list, not a key: with {"a", "b"}, index
    // 1 means "b". The archive holds only this reference, never the picture's bytes.
    static QVariant picture(KeyedArchiveBuilder& b, qint64 index, const QString& mime = "image/jpeg")
    {
        return b.addObject("RichLinkImageAttachmentSubstitute",
                           {{"MIMEType", b.addString(mime)}, {"richLinkImageAttachmentSubstituteIndex", index}});
    }

    // Runs the decoder on a fresh row 9 and answers the filed copy (null when none).
    TMessageRecordPtr decode(const QString& bundleID, const QByteArray& payload, const QStringList& attachments,
                             bool* result = nullptr)
    {
        // The row id is fixed at 9, so the keys expected below start with "1-9-", and a second
        // decode in one test needs a cleared store first.
        auto m = message(9, 1000, false, {}, {});
        const bool ok = store.ParseMessageRecord_balloon(m, bundleID, payload, attachments, account("4"));
        if (result)
            *result = ok;
        // The search goes by row id because the end of the key depends on the payload: "1-9-3:0"
        // in most tests, "1-9-3:1" when the first screenshot is attachment 1. The first match is
        // returned.
        for (const auto& r : store.MessageRecordListNormal())
            if (r->ROWID() == QLatin1String("9"))
                return r;
        return nullptr;
    }
    // The pointer is dereferenced unchecked, so tests assert the copy before calling this. If the
    // stored value is no map, toMap() gives an empty one and the value checks fail instead of
    // crashing.
    static QVariantMap balloonOf(const TMessageRecordPtr& m) { return m->GetAdditionalInfo("balloon").toMap(); }
};

} // namespace

// The plainest link: the root is the LPLinkMetadata itself, with no specialization. "type2" then
// holds "onlyurl2" where the later tests find the class name of the specialization.
TEST_F(AppBalloons, LinkWithoutSpecialisationOrPictures)
{
    KeyedArchiveBuilder b;
    b.setRoot(linkMetadata(b));
    // The archive refers to no picture, yet the message has one attachment, and that one is
    // expected as the balloon's attachment.
    const auto copy = decode(kUrlProvider, b.binary(), {"a"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Key(), QStringLiteral("1-9-3:0"));
    EXPECT_EQ(copy->MessageType(), quint64(MessageTypeOther));
    EXPECT_EQ(copy->AttachmentFullKey(), QStringLiteral("a"));
    const QVariantMap balloon = balloonOf(copy);
    EXPECT_EQ(balloon.value("type"), QStringLiteral("l"));
    EXPECT_EQ(balloon.value("type2"), QStringLiteral("onlyurl2"));
    EXPECT_EQ(balloon.value("host"), QStringLiteral("example.com"));
    EXPECT_EQ(balloon.value("url"), QStringLiteral("https://www.example.com/page"));
    EXPECT_EQ(balloon.value("title"), QStringLiteral("Example"));
}

TEST_F(AppBalloons, RowWithoutBundleIdIsALinkPreviewOnlyThroughARichLinkRoot)
{
    // Older phones leave balloon_bundle_id empty on link previews; only a RichLink root
    // makes such a payload a balloon.
    KeyedArchiveBuilder rich;
    // The metadata is the same as in the bare half below; only the RichLink object around it
    // differs, so the root's class alone decides the outcome.
    rich.setRoot(rich.addObject("RichLink", {{"richLinkMetadata", linkMetadata(rich)}}));
    bool ok = false;
    const auto copy = decode(QString(), rich.binary(), {}, &ok);
    ASSERT_TRUE(ok && copy);
    EXPECT_EQ(balloonOf(copy).value("type"), QStringLiteral("l"));
    EXPECT_EQ(balloonOf(copy).value("title"), QStringLiteral("Example"));

    // The first copy of row 9 has to go, or decode would find it again and return it for the bare
    // payload.
    store.clear();
    SetUp();
    KeyedArchiveBuilder bare;
    bare.setRoot(linkMetadata(bare));
    // With kUrlProvider this same root is accepted, as the first test shows. Without a bundle id
    // it is refused: the call returns false and no record is filed.
    EXPECT_FALSE(decode(QString(), bare.binary(), {}, &ok));
    EXPECT_FALSE(ok);
}

TEST_F(AppBalloons, HostOfAPlainLinkAsWritten)
{
    struct Case {
        const char* url;         // nullptr: no "URL"
        const char* originalURL; // nullptr: no "originalURL"
        const char* host;
    };
    const Case cases[] = {
        {"https://www.example.com/page", nullptr, "example.com"},
        {"https://m.www.example.org/x", nullptr, "example.org"},
        {"https://Shop.Example.COM:8080/a?b=www.", nullptr, "Shop.Example.COM"},
        {"https://WWW.Example.com/p", nullptr, "WWW.Example.com"}, // "www." is matched as written
        {"page.html", "https://www.example.net/", "example.net"},  // no host in the URL: the original's
    };
    for (const Case& c : cases) {
        // Each case decodes row 9 again, so the store is emptied and refilled to keep decode from
        // returning the previous case's record.
        store.clear();
        SetUp();
        KeyedArchiveBuilder b;
        // No title is set, so these cases also show that a link is filed without one. A link with
        // a title but no URL is refused in the last test.
        QVariantMap fields;
        if (c.url)
            fields.insert("URL", b.addURL(c.url));
        if (c.originalURL)
            fields.insert("originalURL", b.addURL(c.originalURL));
        b.setRoot(b.addObject("LPLinkMetadata", fields));
        const auto copy = decode(kUrlProvider, b.binary(), {});
        ASSERT_TRUE(copy) << c.url;
        EXPECT_EQ(balloonOf(copy).value("host").toString(), QString::fromUtf8(c.host)) << c.url;
    }
}

// Song artwork goes to a different place than other pictures: index 1 selects "b" as the icon key,
// while the record's own attachment key stays empty. The record key still ends in ":0" although
// the artwork's index is 1.
TEST_F(AppBalloons, SongArtworkIsTheIconAttachment)
{
    KeyedArchiveBuilder b;
    const QVariant song =
        b.addObject("LPiTunesMediaSongMetadata", {{"name", b.addString("Tune")}, {"artwork", picture(b, 1)}});
    // The song hangs from "specialization", the map and stock tests use "specialization2"; the
    // decoder has to look under both names.
    b.setRoot(b.addObject("RichLink", {{"richLinkMetadata", linkMetadata(b, {{"specialization", song}})}}));
    const auto copy = decode(kUrlProvider, b.binary(), {"a", "b"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Key(), QStringLiteral("1-9-3:0"));
    EXPECT_EQ(copy->GetAdditionalInfo("BalloonIconAttachmentKey"), QStringLiteral("b"));
    EXPECT_TRUE(copy->AttachmentFullKey().isEmpty());
    EXPECT_EQ(balloonOf(copy).value("type2"), QStringLiteral("LPiTunesMediaSongMetadata"));
    EXPECT_EQ(balloonOf(copy).value("name"), QStringLiteral("Tune"));
}

// Unlike song artwork, a map's image becomes the record's own attachment: index 0 selects "a", and
// "b" is not used.
TEST_F(AppBalloons, MapImageIsTheAttachment)
{
    KeyedArchiveBuilder b;
    const QVariant map = b.addObject("LPMapMetadata", {{"name", b.addString("Harbour")}, {"image", picture(b, 0)}});
    // This is the third accepted root. An LPSharingMetadataWrapper keeps the link under
    // "metadata", where a RichLink keeps it under "richLinkMetadata".
    b.setRoot(b.addObject("LPSharingMetadataWrapper", {{"metadata", linkMetadata(b, {{"specialization2", map}})}}));
    const auto copy = decode(kUrlProvider, b.binary(), {"a", "b"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Key(), QStringLiteral("1-9-3:0"));
    EXPECT_EQ(copy->AttachmentFullKey(), QStringLiteral("a"));
    EXPECT_EQ(balloonOf(copy).value("type2"), QStringLiteral("LPMapMetadata"));
    EXPECT_EQ(balloonOf(copy).value("name"), QStringLiteral("Harbour"));
}

// The specialization gives only "type2"; the URL still comes from the link metadata around it. An
// LPStocksMetadata object that is itself the root is refused in the last test.
TEST_F(AppBalloons, StockQuoteIsNamedForTheLinkPreview)
{
    KeyedArchiveBuilder b;
    const QVariant stocks = b.addObject("LPStocksMetadata", {{"symbol", b.addString("AAPL")}});
    b.setRoot(b.addObject("RichLink", {{"richLinkMetadata", linkMetadata(b, {{"specialization2", stocks}})}}));
    const auto copy = decode(kUrlProvider, b.binary(), {});
    ASSERT_TRUE(copy);
    EXPECT_EQ(balloonOf(copy).value("type2"), QStringLiteral("LPStocksMetadata"));
    EXPECT_EQ(balloonOf(copy).value("url"), QStringLiteral("https://www.example.com/page"));
}

TEST_F(AppBalloons, AppPreviewUsesItsFirstScreenshotThroughASharedObject)
{
    // LPSharedObjectMetadata hands its own specialization back to be decoded.
    KeyedArchiveBuilder b;
    // The pictures are listed in reverse on purpose. The first screenshot has index 1, so "b" is
    // expected; a decoder that simply took the first attachment would answer "a" and fail.
    const QVariant shots = b.addArray({picture(b, 1), picture(b, 0)});
    const QVariant software = b.addObject("LPiTunesMediaSoftwareMetadata",
                                          {{"name", b.addString("App")}, {"screenshots", shots}});
    const QVariant shared = b.addObject("LPSharedObjectMetadata", {{"specialization", software}});
    b.setRoot(linkMetadata(b, {{"specialization2", shared}}));
    const auto copy = decode(kUrlProvider, b.binary(), {"a", "b"});
    ASSERT_TRUE(copy);
    // The part after the colon is the index of the chosen screenshot, here 1.
    EXPECT_EQ(copy->Key(), QStringLiteral("1-9-3:1"));
    EXPECT_EQ(copy->AttachmentFullKey(), QStringLiteral("b"));
    const QVariantMap balloon = balloonOf(copy);
    // The type is that of the inner software object, not of the LPSharedObjectMetadata around it,
    // which shows that the wrapper was followed.
    EXPECT_EQ(balloon.value("type2"), QStringLiteral("LPiTunesMediaSoftwareMetadata"));
    EXPECT_EQ(balloon.value("name"), QStringLiteral("App"));
    // Only the first screenshot becomes the attachment, but both stay listed in the balloon.
    EXPECT_EQ(balloon.value("screenshots").toList().size(), 2);
}

TEST_F(AppBalloons, OtherAppBalloons)
{
    bool ok = false;
    // These two bytes are no archive. Digital Touch data is kept as it is under "payloaddata", so
    // the bytes must come back unchanged.
    const QByteArray touch("\x01\x02", 2);
    auto copy = decode("com.apple.DigitalTouchBalloonProvider", touch, {}, &ok);
    ASSERT_TRUE(ok && copy);
    EXPECT_EQ(balloonOf(copy).value("type"), QStringLiteral("d"));
    EXPECT_EQ(balloonOf(copy).value("payloaddata").toByteArray(), touch);
    EXPECT_EQ(copy->GetAdditionalInfo("digitaltouchballoonprovider"), true);

    store.clear();
    SetUp();
    // The payload "x" is no property list either, and the row is still filed: for handwriting the
    // bundle id is enough.
    copy = decode("com.apple.Handwriting.HandwritingProvider", "x", {}, &ok);
    ASSERT_TRUE(ok && copy);
    EXPECT_EQ(balloonOf(copy).value("type"), QStringLiteral("h"));

    store.clear();
    SetUp();
    KeyedArchiveBuilder b;
    // The caption sits one level down in "userInfo" but is expected beside "an" in the balloon.
    // The empty subcaption must be left out, not stored as an empty string.
    const QVariant userInfo = b.addDictionary({{b.addString("caption"), b.addString("Let's play")},
                                               {b.addString("subcaption"), b.addString("")}});
    b.setRoot(b.addDictionary({{b.addString("an"), b.addString("Game")}, {b.addString("userInfo"), userInfo}}));
    // The id continues after the plugin name with a part that names the app, so it cannot be
    // compared as a whole; the start has to identify an iMessage app.
    copy = decode("com.apple.messages.MSMessageExtensionBalloonPlugin:0000000000:com.example.game", b.binary(), {},
                  &ok);
    ASSERT_TRUE(ok && copy);
    const QVariantMap app = balloonOf(copy);
    EXPECT_EQ(app.value("type"), QStringLiteral("m"));
    EXPECT_EQ(app.value("an"), QStringLiteral("Game"));
    EXPECT_EQ(app.value("caption"), QStringLiteral("Let's play"));
    EXPECT_FALSE(app.contains("subcaption"));
}

TEST_F(AppBalloons, WhatIsNotUnderstoodFilesNothing)
{
    KeyedArchiveBuilder other;
    // The same archive serves two cases: under the link provider its root has the wrong class, and
    // under an empty bundle id it is no RichLink.
    other.setRoot(other.addObject("LPStocksMetadata"));
    KeyedArchiveBuilder noURL;
    noURL.setRoot(noURL.addObject("LPLinkMetadata", {{"title", noURL.addString("t")}}));
    struct Case {
        const char* name;
        QString bundleID;
        QByteArray payload;
    };
    const Case cases[] = {
        {"unknown bundle id", "com.example.unknown", "x"},
        {"link root of another class", kUrlProvider, other.binary()},
        {"link without any URL", kUrlProvider, noURL.binary()},
        {"payload that is no property list", kUrlProvider, "not a plist"},
        {"empty bundle id, root not a RichLink", QString(), other.binary()},
        {"iMessage app without payload", "com.apple.messages.MSMessageExtensionBalloonPlugin:x", QByteArray()},
    };
    for (const Case& c : cases) {
        // Starting from true means the check below passes only if decode really reported a
        // failure.
        bool ok = true;
        EXPECT_FALSE(decode(c.bundleID, c.payload, {"a"}, &ok)) << c.name;
        EXPECT_FALSE(ok) << c.name;
    }
    // The store is not cleared between the cases, so this covers them together. It would also
    // catch a record filed under another row id, which decode does not look for.
    EXPECT_TRUE(store.MessageRecordListNormal().isEmpty());
}
