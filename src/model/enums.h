/*
 * Gives the numeric codes that records and views exchange as plain integers: the enums are
 * unscoped with an int base, so a value converts without a cast into fields such as the quint64
 * MessageSource. Most are codes to compare for equality, while MessageTypeFlag, ContactNameFlags
 * and RoundedCornerMask are single bits to combine and test with a mask. Renumbering a value
 * changes the meaning of numbers already stored.
 */
#pragma once
// Enumerations shared by every subsystem, with the values stored files and the views rely on.

namespace velmor {

// Zero is a real source, so a conversation record whose MessageSource was not set reads as iOS
// SMS. Each Android value is its iOS counterpart plus 4, with Messenger at 3 between the two
// groups.
enum MessageSourceType : int {
    MessageSourceiOSSMS = 0,
    MessageSourceiOSWhatsApp = 1,
    MessageSourceiOSWABusiness = 2,
    MessageSourceMessenger = 3,
    MessageSourceAndroidSMS = 4,
    MessageSourceAndroidWhatsApp = 5,
    MessageSourceAndroidWABusiness = 6,
};

// One bit per kind, so that a kind can be tested against the masks below; a new kind needs an
// unused power of two and a decision for each mask.
enum MessageTypeFlag : int {
    MessageTypeText = 2,
    MessageTypeImage = 4,
    MessageTypeAudio = 8,
    MessageTypeVideo = 16,
    MessageTypeContact = 32,
    MessageTypeLocation = 64,
    MessageTypeFile = 128,
    MessageTypeLinkText = 256,
    MessageTypeOther = 512,
    MessageTypeUndetermined = 1024,
    MessageTypeNeedDownload = 2048,
};
// Kinds that may end a conversation preview, all kinds, text kinds, attachment kinds.
constexpr int MessageTypeMaskPreview = 0x37e;
// The sum of the bits 2 to 512. Undetermined (1024) and NeedDownload (2048) lie outside, so a
// count taken with this mask can be lower than the number of linked messages. The preview mask is
// this one without File: 1022 - 128 = 894 = 0x37e.
constexpr int MessageTypeMaskAll = 1022;
// 2 + 256, plain text and link text.
constexpr int MessageTypeMaskText = 258;
// 4 + 8 + 16 + 32 + 64 + 128. Together with the text mask this gives 510, so Other (512) belongs
// to neither.
constexpr int MessageTypeMaskAttachment = 252;

enum MessageDirectionType : int {
    MessageDirectionSent = 1,
    MessageDirectionReceived = 2,
};

enum MessageDBType : int {
    MessageDBTypeNormal = 0,
    MessageDBTypeDeleted = 1,
};

enum MessageDBTypeDetail : int {
    MessageDBTypeDetailLive = 0,
    MessageDBTypeDetailRecentlyDeleted = 1,
    MessageDBTypeDetailFreeBlock = 2,
    MessageDBTypeDetailUnallocated = 3,
};

// Removals are given as a range by its two ends: 3000 to 3005 are the reactions 2000 to 2005 plus
// 1000. Emoji and sticker plus 1000 would fall past the end of that range.
enum AssociatedMessageType : int {
    AssociatedMessageLoved = 2000,
    AssociatedMessageLiked = 2001,
    AssociatedMessageDisliked = 2002,
    AssociatedMessageLaughed = 2003,
    AssociatedMessageEmphasized = 2004,
    AssociatedMessageQuestioned = 2005,
    AssociatedMessageEmoji = 2006,
    AssociatedMessageSticker = 2007,
    AssociatedMessageRemoveFirst = 3000,
    AssociatedMessageRemoveLast = 3005,
};

enum ConversationIndexType : int {
    ConversationIndexOneToOne = 1,
    ConversationIndexGroup = 2,
    ConversationIndexWhatsAppBroadcast = 3,
};

// Bits that combine: 2 | 8 = 10 puts names on separate lines and also leaves out repeated
// addresses.
enum ContactNameFlags : int {
    ContactNameAddressInParentheses = 1,
    ContactNameNewlineAfterComma = 2,
    ContactNameAddressOnly = 4,
    ContactNameSkipRepeatedAddress = 8,
    ContactNameOmitAppAdded = 0x10,
};

enum HistoryIndexCellType : int {
    HistoryIndexCellGroupiDevice = 1,
    HistoryIndexCellGroupBackup = 2,
    HistoryIndexCellGroupArchive = 3,
    HistoryIndexCellGroupAndroid = 4,
    HistoryIndexCellGroupMessenger = 5,
    HistoryIndexCelliDevice = 6,
    HistoryIndexCellBackup = 7,
    HistoryIndexCellArchive = 8,
    HistoryIndexCellAndroidDevice = 9,
    HistoryIndexCellFacebook = 10,
};

enum HistoryIndexCellSubType : int {
    HistoryIndexCellSubTypeSystemBackup = 0,
    HistoryIndexCellSubTypeFastBackup = 1,
};

enum ProgressNotifyType : int {
    ProgressNotifyMain = 1,
    ProgressNotifySaveStep2Normal = 2,
    ProgressNotifySaveStep2Deleted = 3,
    ProgressNotifySaveStep3 = 4,
    ProgressNotifyNone = 5,
    ProgressNotifyFacebookGuide = 6,
};

enum ProgressSectionType : int {
    ProgressSectionProportional = 0,
    ProgressSectionWhole = 1,
};

// 0 is a real view, hence -1 for none; 7 is unassigned, so the values are not a gapless index.
enum RightViewType : int {
    RightViewNone = -1,
    RightViewLoader = 0,
    RightViewIndex = 1,
    RightViewBubble = 2,
    RightViewBackupPassword = 3,
    RightViewOptions = 4,
    RightViewTrustGuide = 5,
    RightViewFullDiskAccessGuide = 6,
    RightViewFacebookGuide = 8,
};

enum MessagePaintTarget : int {
    MessagePaintTargetScreen = 0,
    MessagePaintTargetPrinter = 1,
    MessagePaintTargetPDF = 2,
};

enum ConversationSplitMode : int {
    ConversationSplitWhole = 0,
    ConversationSplitYear = 1,
    ConversationSplitMonth = 2,
};

enum SaveFileType : int {
    SaveFileVMSB = 0,
    SaveFileTXT = 1,
    SaveFilePDF = 2,
    SaveFileAttachments = 3,
    SaveFilePrinter = 4,
};

enum BackupEncryptionState : int {
    BackupNotEncrypted = 1,
    BackupEncryptedLocked = 2,
    BackupUnlocked = 3,
};

// 0 stands for a link whose target exists, so the value must be compared by name, not tested as
// true or false.
enum BackupFolderLinkStatus : int {
    BackupFolderLinkTargetExists = 0,
    BackupFolderRealFolder = 1,
    BackupFolderMissing = 2,
    BackupFolderLinkTargetMissing = 3,
};

enum TrustGuideMode : int {
    TrustGuideDeviceNotDetected = 1,
    TrustGuideEnterPasscode = 2,
};

// Bits starting at 2; all four corners together are 30.
enum RoundedCornerMask : int {
    RoundedCornerUpperLeft = 2,
    RoundedCornerLowerLeft = 4,
    RoundedCornerUpperRight = 8,
    RoundedCornerLowerRight = 16,
};

} // namespace velmor
