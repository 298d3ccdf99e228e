// A phone database holding every attachment kind, app balloon and link preview with real
// small files (JPEG, HEIC, QuickTime video, audio, vCards, PDF), read by the SMS store and
// walked into rows: each kind reaches its bubble with its file read.
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "kit/kinds_phone.h"
#include "kit/media_fixtures.h"
#include "kit/sms_cell_rows.h"
#include "kit/sms_db.h"
#include "export/text_export.h"
#include "model/bubble_pictures.h"
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/cells/message_cell_sms.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/bubble_press.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_view_controller.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace velmor {
namespace {

void set(const char* key, const QVariant& value)
{
    commonController::sharedInstance().setVar(QString::fromLatin1(key), value);
}

// Attachments found under the phone's home folder; previews made as the window makes
// them (pictures reduced to 320 x 390, a video's still frame).
class FileLoaders : public kit::FakeAppServices {
public:
    FileLoaders(SMSMessageManager& store, QString home) : store_(store), home_(std::move(home))
    {
        managers[0] = &store_;
    }
    bool loadAttachmentiOSSMS(const QString&, const QString& key, QVariantMap* record, QString* path,
                              QString* destPath) override
    {
        QVariantMap row;
        if (!store_.GetAttachmentRecord(key, &row))
            return false;
        QString file = row.value(QStringLiteral("attachmentpath")).toString();
        if (file.startsWith(QLatin1String("~/")))
            file = home_ + file.mid(1);
        *record = row;
        *path = file;
        *destPath = file;
        return QFileInfo(file).isFile();
    }
    bool loadAttachmentPreview(const QString& path, const QString& destPath, const QString& mime, QString* preview,
                               QSizeF) override
    {
        return kit::makeAttachmentPreview(path, destPath, mime, preview);
    }
    QSize attachmentPreviewSize(const QString& path, const QString& destPath, const QString& mime, QSizeF) override
    {
        return kit::attachmentPreviewSize(path, destPath, mime);
    }

private:
    SMSMessageManager& store_;
    QString home_;
};

struct Row {
    QString kind;
    QSizeF size;
    bool picture;
    TMessageRecordPtr record;
};

// The phone of every kind read by the SMS store, its files under a home folder of their
// own, shown in the newer look (iOS 17) with the attachment rows shown.
class AttachmentKindsWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            kit::SmsDb db(home.filePath("sms.db"));
            qint64 t = 1700000000;
            kit::addAttachmentKindConversations(db, home.path(), t);
            db.close();
        }
        installTextMeasurer(&measurer);
        store.setFMessageDBPath(home.filePath("sms.db"));
        store.setMessageReadModeVersion(0);
        ASSERT_TRUE(store.readSMSDB_mrmv1(2, 94, ProgressNotifyNone));
        store.setDataLoadedNormalMessage(true);
        set("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
        set("CONST_CURRENTIOSVERSION", 17);
        set("CONST_HideMMSPanel", QStringLiteral("0"));
    }
    void TearDown() override
    {
        installTextMeasurer(nullptr);
        set("CONST_CURRENTIOSVERSION", 0);
    }

    // The conversation of every attachment kind (with kai@example.com), the messages choose
    // answers true for chosen in the wizard's last step; null when it is not there.
    TMessageIndexRecordPtr kindsConversation(const std::function<bool(const TMessageRecord&)>& choose)
    {
        TMessageIndexRecordPtr found;
        for (const TMessageIndexRecordPtr& conversation : store.GetMessageIndexList(MessageDBTypeNormal))
            if (conversation->GetDisplayName().contains("kai@example.com"))
                found = conversation;
        if (found) {
            found->setSelectVersionMin_Message(2);
            for (const TMessageRecordPtr& m : store.GetMessageRecordList(MessageDBTypeNormal))
                m->setSelectVersion(choose(*m) ? 2 : 1);
        }
        return found;
    }
    // The conversation's TXT save.
    QString savedText(const TMessageIndexRecord& conversation)
    {
        return QString::fromUtf8(conversationText(conversation, store.GetMessageRecordList(MessageDBTypeNormal),
                                                  MessageSourceiOSSMS, 0));
    }
    // The walk the window makes when the conversation is opened: its rows made and measured
    // in view.
    void show(const TMessageIndexRecord& conversation)
    {
        WalkState state;
        displayOrSaveMessage_iOS_SMS(view, conversation.Key(), MessageDBTypeNormal, MessagePaintTargetScreen, 1,
                                     state, ConversationSplitWhole, &table);
    }

    QTemporaryDir home;
    SMSMessageManager store;
    FileLoaders services{store, home.path()};
    kit::FakeConversationHost host;
    FakeTextMeasurer measurer;
    SSMessageViewController view;
    FixedControlView table{700};
};

TEST_F(AttachmentKindsWalk, EveryKindReachesItsBubbleWithItsFile)
{
    QList<Row> rows;
    QMap<QString, int> kinds;
    for (const auto& entry : store.GetMessageIndexListSort(MessageDBTypeNormal).value_or(MessageIndexSortList())) {
        WalkState state;
        displayOrSaveMessage_iOS_SMS(view, entry.MessageIndexRecordKey, MessageDBTypeNormal, MessagePaintTargetScreen,
                                     1, state, ConversationSplitWhole, &table);
        for (const MessageCellPtr& cell : view.MessageCellsDictionary()) {
            auto* sms = dynamic_cast<SSMessageCellSMS*>(cell.get());
            if (!sms)
                continue;
            const TMessageRecordPtr record = sms->lookupRecord();
            QString kind = sms->rowKind();
            if (kind == QLatin1String("sms-balloon-l"))
                kind += QLatin1Char(':') + record->GetAdditionalInfo("balloon").toMap().value("type2").toString();
            rows.append({kind, sms->MainBubbleSize(), !sms->attachmentImage().isNull(), record});
            ++kinds[kind];
        }
    }

    const bool heic = kit::canWriteHeic();
    const QMap<QString, int> expected{
        {"sms-text", 1},
        {"sms-picture", heic ? 2 : 1},
        {"sms-video", 1},
        {"sms-audio", 2},
        {"sms-contact", 3},
        {"sms-file", 2},
        {"sms-location", 1},
        {"sms-need-download", 2},
        {"sms-balloon-d", 1},
        {"sms-balloon-h", 1},
        {"sms-balloon-m", 2},
        {"sms-balloon-l:onlyurl1", 1},
        {"sms-balloon-l:onlyurl2", 1},
        {"sms-balloon-l:onlyurl3", 1},
        {"sms-balloon-l:LPiTunesMediaSoftwareMetadata", 1},
        {"sms-balloon-l:LPiTunesMediaSongMetadata", 1},
        {"sms-balloon-l:LPiTunesMediaAlbumMetadata", 1},
        {"sms-balloon-l:LPiTunesMediaPlaylistMetadata", 1},
        {"sms-balloon-l:LPiTunesMediaBookMetadata", 1},
        {"sms-balloon-l:LPiTunesMediaAudioBookMetadata", 1},
        {"sms-balloon-l:LPiTunesMediaRadioMetadata", 1},
        {"sms-balloon-l:LPiCloudSharingMetadata", 1},
        {"sms-balloon-l:LPMapMetadata", 1},
        {"sms-balloon-l:LPApplePhotosMomentMetadata", 1},
        {"sms-balloon-l:LPStocksMetadata", 1},
    };
    EXPECT_EQ(kinds, expected);

    QStringList contacts;
    for (const Row& row : rows) {
        EXPECT_GT(row.size.width(), 0) << row.kind.toStdString();
        EXPECT_GT(row.size.height(), 0) << row.kind.toStdString();
        const QString name = row.record->GetAdditionalInfo("MESSAGE_FILE_FILENAME").toString();
        const QString line2 = row.record->GetAdditionalInfo("MESSAGE_FILE_LINE2").toString();
        if (row.kind == "sms-picture" || row.kind == "sms-video") {
            EXPECT_TRUE(row.picture) << row.kind.toStdString();
        } else if (row.kind == "sms-contact") {
            contacts << row.record->MSG();
        } else if (row.kind == "sms-file") {
            EXPECT_TRUE(name == "Quarterly_Report_2023.pdf" || name == QString::fromUtf8("京都の旅程表.pdf")) << name.toStdString();
            EXPECT_TRUE(line2.contains(" KB") || line2.endsWith(QString::fromUtf8(" \u00B7 3 MB"))) << line2.toStdString();
        } else if (row.kind == "sms-need-download") {
            EXPECT_TRUE(line2.endsWith(" 48 MB") || line2.endsWith(" 2 GB")) << line2.toStdString();
        } else if (row.kind == "sms-audio") {
            const bool transcribed = !row.record->GetAdditionalInfo("audiotranscription").toString().isEmpty();
            EXPECT_EQ(row.size.height() > 40, transcribed);
        }
    }
    contacts.sort();
    EXPECT_EQ(contacts, QStringList({"Harbour Caf\u00E9", "Jane Doe", QString::fromUtf8("عمر الحسن")}));
    // The cards with a picture keep it for painting.
    int photos = 0;
    for (const Row& row : rows)
        photos += row.kind == "sms-contact" && !row.record->GetAdditionalInfo("VCARD_PhotoStream").toByteArray().isEmpty();
    EXPECT_EQ(photos, 2);
    // Link previews with pictures have them prepared; those with icons keep the icon.
    for (const Row& row : rows) {
        if (!row.kind.startsWith("sms-balloon-l:"))
            continue;
        const QString type2 = row.kind.mid(14);
        const bool picture = type2 != "onlyurl1" && type2 != "onlyurl2" && type2 != "LPStocksMetadata" &&
                             type2 != "LPiTunesMediaSongMetadata" && type2 != "LPiCloudSharingMetadata";
        EXPECT_EQ(row.picture, picture) << type2.toStdString();
        const bool icon = type2 == "onlyurl1" || type2 == "LPiTunesMediaSongMetadata" ||
                          type2 == "LPiCloudSharingMetadata" || type2 == "LPiTunesMediaSoftwareMetadata";
        EXPECT_EQ(!row.record->GetAdditionalInfo("BalloonIcon").value<QImage>().isNull(), icon) << type2.toStdString();
    }
}

// The TXT save names a contact card as its bubble does, whether or not the conversation
// was shown first: the bubble writes the card's name into the message when it is measured,
// and the save once took the text as it stood, an empty block before that.
TEST_F(AttachmentKindsWalk, TextSaveNamesContactCardsWhetherOrNotTheConversationWasShown)
{
    // Its texts and cards chosen in the wizard's last step.
    const TMessageIndexRecordPtr cards = kindsConversation([](const TMessageRecord& m) {
        return m.MessageType() == MessageTypeContact || m.MessageType() == MessageTypeText;
    });
    ASSERT_TRUE(cards);
    const QString before = savedText(*cards);
    show(*cards);
    const QString after = savedText(*cards);

    EXPECT_EQ(before.toStdString(), after.toStdString());
    for (const QString& name : {QStringLiteral("Jane Doe"), QStringLiteral("Harbour Caf\u00E9"),
                                QString::fromUtf8("عمر الحسن")})
        EXPECT_TRUE(before.contains("\n" + name + "\n\n")) << name.toStdString();
}

// An audio message whose recording the backup lacks is named by its file in the TXT save,
// as the other attachments the backup lacks are; its block was empty. The recording that
// is there gives no name.
TEST_F(AttachmentKindsWalk, TextSaveNamesAnAudioMessageWhoseRecordingIsMissing)
{
    const TMessageIndexRecordPtr kinds = kindsConversation([](const TMessageRecord&) { return true; });
    ASSERT_TRUE(kinds);
    int audio = 0;
    for (const TMessageRecordPtr& m : store.GetMessageRecordList(MessageDBTypeNormal)) {
        QVariantMap row;
        if (m->MessageType() != MessageTypeAudio || !store.GetAttachmentRecord(m->AttachmentFullKey(), &row))
            continue;
        ++audio;
        const QString file = home.path() + row.value("attachmentpath").toString().mid(1);
        if (QFileInfo(file).fileName() == "Audio Message 2.caf") {
            ASSERT_TRUE(QFile::remove(file)) << file.toStdString();
        }
    }
    ASSERT_EQ(audio, 2);
    const QString text = savedText(*kinds);
    EXPECT_TRUE(text.contains("\nAudio Message 2.caf\n\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("Audio Message.caf")) << text.toStdString();
}

// An attachment the backup lacks shows "Tap to Download" under its file name, and the TXT
// save names it so whether or not its conversation was shown and its rows drawn, in
// either look: the bubble once wrote the name into the message when it was measured (and
// the older look its shortened name when it was drawn), so the save gave an empty block
// before the conversation was opened.
class TextSaveOfMissingAttachments : public AttachmentKindsWalk, public ::testing::WithParamInterface<int> {};

TEST_P(TextSaveOfMissingAttachments, NamesTheFileWhetherOrNotTheConversationWasShown)
{
    set("CONST_CURRENTIOSVERSION", GetParam());
    const TMessageIndexRecordPtr kinds = kindsConversation([](const TMessageRecord&) { return true; });
    ASSERT_TRUE(kinds);
    const QString before = savedText(*kinds);
    show(*kinds);
    QStringList shown, copied;
    for (const MessageCellPtr& cell : view.MessageCellsDictionary()) {
        auto* sms = dynamic_cast<SSMessageCellSMS*>(cell.get());
        if (!sms)
            continue;
        kit::paintedSmsRow(*sms, 0);
        if (sms->rowKind() != "sms-need-download")
            continue;
        const TMessageRecordPtr record = sms->lookupRecord();
        copied << bubbleCopyText(*sms, *record).section('\n', -1);
        if (GetParam() >= 16)
            shown << record->GetAdditionalInfo("MESSAGE_FILE_FILENAME").toString();
    }
    const QString after = savedText(*kinds);

    const QStringList names{"IMG_0199.MOV", "Presentation_final_v7.key"};
    EXPECT_EQ(before.toStdString(), after.toStdString());
    for (const QString& name : names)
        EXPECT_TRUE(before.contains("\n" + name + "\n\n")) << name.toStdString();
    // The bubbles' copy gives the same names, and the newer look draws them (from the
    // attachment row).
    copied.sort();
    EXPECT_EQ(copied, names);
    if (GetParam() >= 16) {
        shown.sort();
        EXPECT_EQ(shown, names);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLooks, TextSaveOfMissingAttachments, ::testing::Values(17, 15),
                         [](const ::testing::TestParamInfo<int>& info) { return "iOS" + std::to_string(info.param); });

} // namespace
} // namespace velmor
