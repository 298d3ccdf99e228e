#pragma once
// SSMessageViewController: the rows of the one conversation being rendered (for the
// screen, the printer or a PDF file), served to the message table; the display settings
// and theme pictures of the current source; the drawn-bubble cache; and the row
// generators that turn messages into rows.
//
// Threads. The walk and the generators run on a worker; every cell is created and measured
// on the main thread through a synchronous hop, and the registry is appended to on the
// worker. Nothing is locked: the window's interface lock lets one job run at a time and the
// registry is read only after the walk. Theme pictures, the drawn-bubble cache and the
// bubble styles are used on the main thread only.
#include "model/conversation_record.h"
#include "model/message_record.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/cells/cell_context.h"
#include "ui/cells/message_cell.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace velmor {

// The nine parts of a picture holding `bands` looks stacked vertically, cut from the band
// at the picture's origin: the split is at the middle column and row, one unit wide; in the
// standard layout the right and far parts are one unit narrower than the left and near
// ones (fits even sizes), in the reply layout as wide (fits odd sizes).
NineRects bandSplit(QSizeF pictureSize, int bands, bool replyLayout);

// One drawn bubble template of the cache: the picture (pixels at the output resolution,
// tail along its top edge as stored), its nine parts in pixels and in points.
struct BubbleConfigEntry {
    QImage image;
    QImage shown;         // image as it shows in the downward views: mirrored top to bottom
    NineRects pixelRects; // "1S" .. "9S"
    NineRects pointRects; // "1SO" .. "9SO"
};

// Draws a cached template into dest (downward coordinates) in nine parts: corners keep
// their size in points, edges and centre stretch and reach one point under their
// neighbours; stretched parts whose size is not positive are skipped. The bubble shows
// mirrored top to bottom against the stored picture, so its tail is at the bottom edge.
void drawBubbleEntry(QPainter& painter, const BubbleConfigEntry& entry, const QRectF& dest);

// The save options a print or PDF job took on the main thread when it started. While a
// job has set them, the rows and pages it makes read these instead of asking the window.
struct OutputOptions {
    int fontSizeSliderPosition = 2; // the PDF font-size slider (0 to 3)
    bool leaveOutAttachments = false;
    bool logo = false;
};

class SSMessageViewController : public CellContext {
public:
    SSMessageViewController();
    ~SSMessageViewController() override;
    SSMessageViewController(const SSMessageViewController&) = delete;
    SSMessageViewController& operator=(const SSMessageViewController&) = delete;

    // ---- row registry

    // Drops every row and the pressed row. The table is not told.
    void clear();
    // Appends a row under the next row number (its Key); for a bubble the message's CellKey
    // becomes that number as well. Answers the row number.
    quint64 addRow(const MessageCellPtr& cell, const TMessageRecordPtr& message = {});
    // Row number -> cell, dense from 0 in the order rows were added.
    const std::vector<MessageCellPtr>& MessageCellsDictionary() const { return rows_; }

    // The table's data source: row count, the cell of a row (null past the end), its height
    // (1 past the end; the height stored when the cell was measured), its text value.
    qsizetype numberOfRows() const { return qsizetype(rows_.size()); }
    MessageCellPtr cellAt(qsizetype row) const;
    double heightOfRow(qsizetype row) const;
    QString objectValueOfRow(qsizetype row) const;
    // The table's own row selection is never used; bubble selection is the cells' flag.
    bool shouldSelectRow(qsizetype) const { return false; }

    std::optional<quint64> pressedCellKey() const { return pressedCellKey_; }
    void setPressedCellKey(std::optional<quint64> key) { pressedCellKey_ = key; }
    bool edit() const override { return edit_; }
    void setEdit(bool edit) { edit_ = edit; }
    const QString& CurrentMessageRecordIndex() const { return currentMessageRecordIndex_; }
    void setCurrentMessageRecordIndex(const QString& key) { currentMessageRecordIndex_ = key; }

    // Points every output cell adds to its font sizes: 0 unless a print or PDF job runs;
    // then -4, -2, 0 or +2 by the slider position 0 to 3 (0 for any other position).
    double printFontSizeOffset() const override;
    // The source the window shows (the views' copy of the window's state).
    MessageSourceType shownSource() const override;
    QString participantNames(MessageSourceType source, const TMessageRecord& message, int formats,
                             qsizetype lengthLimit) override;
    // Remembers participantNames while it lives (a walk's rows being built); forgets them
    // when it ends.
    class NamesMemo {
    public:
        explicit NamesMemo(SSMessageViewController& view);
        ~NamesMemo();
        NamesMemo(const NamesMemo&) = delete;
        NamesMemo& operator=(const NamesMemo&) = delete;

    private:
        SSMessageViewController& view_;
    };
    // The options of the print or PDF job rendering now (nullopt: none; the window is asked).
    const std::optional<OutputOptions>& outputOptions() const { return outputOptions_; }
    void setOutputOptions(std::optional<OutputOptions> options) { outputOptions_ = options; }

    // ---- display settings and themes (display_settings.cpp)

    void ApplySettings_iOSSMS();
    void ApplySettings_iOSWhatsAppWABusiness();
    void ApplySettings_Messenger();
    void ApplySettings_Common();
    // Main thread: reloads the theme pictures and their rectangles.
    void updateiOSSMSTheme();
    void updateiOSWhatsAppTheme();

    // The iOS major version in a "ProductVersion" text (16.4.1 -> 16); 0 without one.
    static int majorVersion(const QString& productVersion);

    // One of the nine parts (1 to 9) of an iPhone SMS bubble picture set; null when the
    // bundle lacks it.
    QImage smsBubblePart(SmsBubbleSet set, SmsBubbleState state, int part) const override;
    // rectMessageCellSMSI1S .. 9S (received) and rectMessageCellSMSO1S .. 9S (both sent sets).
    const NineRects& rectMessageCellSMSI() const override { return rectSMSI_; }
    const NineRects& rectMessageCellSMSO() const override { return rectSMSO_; }
    const NineRects& rectMessageCellInfo() const override { return rectInfo_; }
    const NineRects& rectMessageCellWhatsAppArrowI() const override { return rectWAArrowI_; }
    const NineRects& rectMessageCellWhatsAppArrowO() const override { return rectWAArrowO_; }
    const NineRects& rectMessageCellWhatsAppI() const override { return rectWAI_; }
    const NineRects& rectMessageCellWhatsAppO() const override { return rectWAO_; }
    const NineRects& rectMessageCellWhatsAppReply() const override { return rectWAReply_; }
    const QImage& editCheckN() const override { return editCheckN_; }
    const QImage& editCheckS() const override { return editCheckS_; }
    const QImage& editLine() const override { return editLine_; }
    const QImage& backEdit() const override { return backEdit_; }
    const QImage& whatsAppIn() const override { return whatsAppIn_; }
    const QImage& whatsAppOut() const override { return whatsAppOut_; }
    const QImage& whatsAppArrowIn() const override { return whatsAppArrowIn_; }
    const QImage& whatsAppArrowOut() const override { return whatsAppArrowOut_; }
    const QImage& whatsAppReplyIn() const override { return whatsAppReplyIn_; }
    const QImage& whatsAppReplyOut() const override { return whatsAppReplyOut_; }

    // ---- drawn bubble cache and bubble styles (drawn_bubbles.cpp)

    // The cache key of a template: direction ("i" received, "o" sent, "n" no record), the
    // fill, border and back colours ("%f_%f_%f" or "__"), tail side ("l", "r", "n"), hidden
    // tail ("t", "n"), resolution width and height and corner radius in points.
    static QString getBubbleConfigKey(const QColor& fill, const QColor& border, const QColor& back, quint64 tail,
                                      bool hideTail, const TMessageRecord* message, QSizeF resolution,
                                      double cornerRadius);
    // Renders the template of size bubbleSize points at the resolution and stores it under
    // its key, replacing an entry there. Answers the entry.
    const BubbleConfigEntry& setupBubblesConfig(const QColor& fill, const QColor& border, const QColor& back,
                                                quint64 tail, bool hideTail, const TMessageRecord* message,
                                                QSizeF resolution, QSizeF bubbleSize, double cornerRadius);
    // The key of a template, rendering it first when the cache lacks it. The key answered
    // is the cache's own (shared): rows keep it, and a conversation has tens of thousands of
    // rows but a handful of templates.
    QString useBubblesConfig(const QColor& fill, const QColor& border, const QColor& back, quint64 tail, bool hideTail,
                             const TMessageRecord* message, QSizeF resolution, QSizeF bubbleSize,
                             double cornerRadius) override;
    // Draws the entry under key into dest; false (nothing drawn) without one.
    bool drawBubbleConfig(QPainter& painter, const QString& key, const QRectF& dest) const override;
    // The entry under key; nullptr when there is none.
    const BubbleConfigEntry* bubbleConfig(const QString& key) const;
    const QHash<QString, BubbleConfigEntry>& bubblesConfig() const { return bubblesConfig_; }
    // currentBubbleStyle[style][colourKey]; invalid when either is missing.
    QColor getBubbleColorFrom(const QString& style, const QString& colourKey) const override;
    const QMap<QString, QMap<QString, QColor>>& currentBubbleStyle() const { return currentBubbleStyle_; }

    // ---- the first step of every row generator

    // Where the walk goes after message and whether message itself gives rows. The walk
    // moves on along the conversation's list whatever the answer; printed and PDF output
    // leave out a message not chosen in the save wizard and, when attachments are left
    // out, one that has an attachment; every target leaves out a message outside the period.
    struct WalkStep {
        TMessageRecordPtr successor; // null at the end of the list
        bool makesRows = false;
    };
    WalkStep walkStep(MessageSourceType source, const TMessageIndexRecordPtr& conversation,
                      const TMessageRecordPtr& message, quint64 target, const WalkPeriod& period) const;

    // ---- the iPhone SMS row generator (sms_row_generator.cpp)

    // All rows of message (with its neighbour previous, null at the start): service change,
    // number change, date and bubble, or date and event for a group event. Sets *next to
    // the message's successor and answers whether it has one.
    bool GenerateMessagePaneliOSSMS(const TMessageIndexRecordPtr& conversation, const TMessageRecordPtr& previous,
                                    const TMessageRecordPtr& message, TMessageRecordPtr* next, quint64 target,
                                    const CellControlView* controlView, const WalkPeriod& period);
    void GenerateMessagePaneliOSSMS_Date(const TMessageRecordPtr& message, const CellControlView* controlView,
                                         quint64 target);
    void GenerateMessagePaneliOSSMS_NumberChanged(const TMessageRecordPtr& message,
                                                  const CellControlView* controlView, quint64 target);
    void GenerateMessagePaneliOSSMS_ItemType(const TMessageRecordPtr& message, const CellControlView* controlView,
                                             quint64 target);
    void GenerateMessagePaneliOSSMS_iMessageSMSChanged(const TMessageRecordPtr& message,
                                                       const CellControlView* controlView, quint64 target);

    // ---- the Messenger row generator (messenger_row_generator.cpp)

    // One generic bubble ("s1") for a message that passes the save and period filters; no
    // day or notice rows. Sets *next to the message's successor and answers whether it has one.
    bool GenerateMessagePanelMessenger(const TMessageIndexRecordPtr& conversation, const TMessageRecordPtr& previous,
                                       const TMessageRecordPtr& message, TMessageRecordPtr* next, quint64 target,
                                       const CellControlView* controlView, const WalkPeriod& period);

    // ---- the WhatsApp and WhatsApp Business row generator (whatsapp_row_generator.cpp)

    // All rows of message of source 1 or 2 (previous: the list neighbour before it, null at
    // the start): a day row when its day differs from previousDay (which it then holds),
    // then a notice or the bubble, whose sender-name and tail flags it decides first. Sets
    // *next to the message's successor and answers whether it has one.
    bool GenerateMessagePaneliOSWhatsAppWABusiness(quint64 source, const TMessageIndexRecordPtr& conversation,
                                                   const TMessageRecordPtr& previous, const TMessageRecordPtr& message,
                                                   TMessageRecordPtr* next, quint64 target,
                                                   const CellControlView* controlView,
                                                   std::optional<QString>& previousDay, const WalkPeriod& period);

private:
    std::vector<MessageCellPtr> rows_;
    std::optional<quint64> pressedCellKey_;
    bool edit_ = false;
    QString currentMessageRecordIndex_;
    std::optional<OutputOptions> outputOptions_;
    // participantNames' answers while a NamesMemo lives, by everything the stores read of
    // the message.
    struct NamesKey {
        MessageSourceType source;
        quint64 dbTypeMain;
        QString conversationKey;
        quint64 direction;
        QString accountKey;
        bool hasDataString1;
        int formats;
        qsizetype lengthLimit;
        bool operator==(const NamesKey&) const = default;
        friend size_t qHash(const NamesKey& k, size_t seed = 0)
        {
            return qHashMulti(seed, int(k.source), k.dbTypeMain, k.conversationKey, k.direction, k.accountKey,
                              k.hasDataString1, k.formats, k.lengthLimit);
        }
    };
    std::mutex namesMutex_;
    int namesMemoDepth_ = 0;
    QHash<NamesKey, QString> names_;

    // [set][state][part - 1]
    QImage smsBubbles_[3][4][9];
    NineRects rectSMSI_{};
    NineRects rectSMSO_{};
    NineRects rectInfo_{};
    NineRects rectWAArrowI_{};
    NineRects rectWAArrowO_{};
    NineRects rectWAI_{};
    NineRects rectWAO_{};
    NineRects rectWAReply_{};
    QImage editCheckN_, editCheckS_, editLine_, backEdit_;
    QImage whatsAppIn_, whatsAppOut_, whatsAppArrowIn_, whatsAppArrowOut_, whatsAppReplyIn_, whatsAppReplyOut_;

    QHash<QString, BubbleConfigEntry> bubblesConfig_;
    QMap<QString, QMap<QString, QColor>> currentBubbleStyle_;
};

} // namespace velmor
