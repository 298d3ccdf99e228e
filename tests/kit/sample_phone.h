#pragma once
// A small phone as a backup folder, for the end-to-end tests of the window and for
// bench/ui_walk: a message database with a few conversations in several scripts (emoji,
// Arabic, Japanese), an address book naming their people, written into a backup folder,
// plain or encrypted. No GoogleTest here: the bench tools use it too.
#include <QString>
#include <QStringList>

namespace velmor::kit {

struct SamplePhoneOptions {
    QString password;                      // empty: a plain backup
    QString productVersion = QStringLiteral("16.1");
    bool emptyDatabase = false;            // a message database without messages
    // A page in the middle of the message table overwritten (the bank's conversation gets
    // enough messages for the table to span many pages).
    bool damagedMessageTable = false;
    // Messages of Layla's conversation deleted from the database (their rows stay in its
    // free space, as on a phone): texts "Deleted note 1" to "Deleted note N", each with
    // some words after it so that a few hundred span many pages.
    int deletedMessages = 0;
    // Deleted messages without a date: the bank's only deleted message, whose date was lost
    // (its attributedBody ran into an overflow page that became the head of the free-page
    // list), and one in Layla's conversation dated before any phone could have written it.
    // Their texts: samplePhoneUndatedTexts.
    bool undatedMessages = false;
    // Three messages the phone lists as recently deleted (chat_recoverable_message_join; no
    // longer in their chats): one in the group, one in Anna's conversation, one in Sato's.
    // Their texts: samplePhoneRecentlyDeletedTexts.
    bool recentlyDeletedMessages = false;
    // Two photos in Sato's conversation, stored in the backup as the phone keeps them
    // (MediaDomain, Library/SMS/Attachments/...): a wide PNG and a tall JPEG.
    bool pictures = false;
    // One more conversation (with "+1 555 010 7777") of this many messages, each a photo of
    // its own (a 160 x 120 JPEG of its own colours in MediaDomain) or, with manyAsText, a
    // text: conversations of many pictures against as many texts, for bench/ui_walk.
    int manyMessages = 0;
    bool manyAsText = false;
    QString deviceName = QStringLiteral("Test iPhone");
    QString udid = QStringLiteral("00008030-000000000000001E");
};

// The conversation names of the sample, newest first, as the conversation list shows them.
QStringList samplePhoneConversationNames();
// The text of the n-th deleted message (from 1) of SamplePhoneOptions::deletedMessages.
QString samplePhoneDeletedText(int n);
// The texts of SamplePhoneOptions::undatedMessages: the bank's, then Layla's.
QStringList samplePhoneUndatedTexts();
// The texts of SamplePhoneOptions::recentlyDeletedMessages: the group's, Anna's, Sato's.
QStringList samplePhoneRecentlyDeletedTexts();
// The text messages of the largest conversation of the sample (its name is the first one).
int samplePhoneLargestConversationMessages();

// Writes the backup into folder (a folder named by the device, ending in "/" or not);
// answers false with a reason.
bool writeSamplePhoneBackup(const QString& folder, const SamplePhoneOptions& options = {}, QString* error = nullptr);

} // namespace velmor::kit
