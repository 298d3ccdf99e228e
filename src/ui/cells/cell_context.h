#pragma once
// What a row cell asks of the controller that serves its rows, and nothing more: the
// theme pictures and their nine parts, the drawn-bubble cache, the edit mode, the font
// offset of printed output and the source the window shows. SSMessageViewController
// answers them for the conversation view; a cell never needs the controller itself.
#include "model/enums.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

class QPainter;

namespace velmor {

class TMessageRecord;

// Nine rectangles of a picture cut into nine parts: 1 to 3 along the origin edge, 4 to 6
// across the middle, 7 to 9 along the far edge (index 0 is part 1).
using NineRects = std::array<QRectF, 9>;

// The iPhone SMS bubble sets of the picture look.
enum class SmsBubbleSet { Received = 0, SentSMS = 1, SentiMessage = 2 };
enum class SmsBubbleState { Normal = 0, Pressed = 1, PressedSelected = 2, Selected = 3 };

class CellContext {
public:
    virtual ~CellContext() = default;

    // Points every output cell adds to its font sizes (0 on the screen).
    virtual double printFontSizeOffset() const = 0;
    // The conversation is in edit mode (bubbles show their check boxes).
    virtual bool edit() const = 0;
    // The MessageSourceType the window shows.
    virtual MessageSourceType shownSource() const = 0;
    // GetContactNames:MessageRecord:formats:LengthLimit: of the source's store. While a
    // walk builds rows the answers are remembered: the store does not change under the
    // interface lock, and every sent bubble of a large group asks for the same long list.
    virtual QString participantNames(MessageSourceType source, const TMessageRecord& message, int formats,
                                     qsizetype lengthLimit) = 0;

    // Edit-mode pictures: check box off and on, the row's separator line, the back of a row.
    virtual const QImage& editCheckN() const = 0;
    virtual const QImage& editCheckS() const = 0;
    virtual const QImage& editLine() const = 0;
    virtual const QImage& backEdit() const = 0;
    // The nine parts of the received and sent iPhone SMS bubbles and of the info bubble.
    virtual const NineRects& rectMessageCellSMSI() const = 0;
    virtual const NineRects& rectMessageCellSMSO() const = 0;
    virtual const NineRects& rectMessageCellInfo() const = 0;
    // One of the nine parts (1 to 9) of an iPhone SMS bubble picture set; null when the
    // bundle lacks it.
    virtual QImage smsBubblePart(SmsBubbleSet set, SmsBubbleState state, int part) const = 0;
    // The WhatsApp bubble pictures of the picture look (two bands: normal, pressed) and
    // the reply box (three bands), with their nine parts.
    virtual const QImage& whatsAppIn() const = 0;
    virtual const QImage& whatsAppOut() const = 0;
    virtual const QImage& whatsAppArrowIn() const = 0;
    virtual const QImage& whatsAppArrowOut() const = 0;
    virtual const QImage& whatsAppReplyIn() const = 0;
    virtual const QImage& whatsAppReplyOut() const = 0;
    virtual const NineRects& rectMessageCellWhatsAppArrowI() const = 0;
    virtual const NineRects& rectMessageCellWhatsAppArrowO() const = 0;
    virtual const NineRects& rectMessageCellWhatsAppI() const = 0;
    virtual const NineRects& rectMessageCellWhatsAppO() const = 0;
    virtual const NineRects& rectMessageCellWhatsAppReply() const = 0;

    // The drawn-bubble cache: the key of a template, rendering it first when the cache
    // lacks it; and drawing the template under a key (false, nothing drawn, without one).
    virtual QString useBubblesConfig(const QColor& fill, const QColor& border, const QColor& back, quint64 tail,
                                     bool hideTail, const TMessageRecord* message, QSizeF resolution,
                                     QSizeF bubbleSize, double cornerRadius) = 0;
    virtual bool drawBubbleConfig(QPainter& painter, const QString& key, const QRectF& dest) const = 0;
    // A colour of a drawn-bubble style ("s1" and the like) by its key; invalid when unknown.
    virtual QColor getBubbleColorFrom(const QString& style, const QString& colourKey) const = 0;

    static QColor getWhiteColor() { return QColor(255, 255, 255); }
};

// Draws a theme picture cut into nine parts into dest (downward coordinates): the source
// rectangles address the picture as it shows (mirrored top to bottom against the stored
// one); corners keep their size, edges stretch along one axis and the centre along both.
// Parts without area are skipped.
void drawNineParts(QPainter& painter, const QImage& shown, const NineRects& source, const QRectF& dest);

// The output resolution: CURRENT_RESOLUTION of the settings store read as a size text
// ("{300, 300}"), 72 x 72 when absent, empty or unreadable.
QSizeF currentOutputResolution();
// A size text of the form "{w, h}"; nullopt when the text is not one.
std::optional<QSizeF> sizeFromString(const QString& text);

// A side-column setting of the conversation view ("NSNumber_SHOWINFO_SENDER",
// "NSNumber_SHOWINFO_DATE"): 0 hidden, 1 short, 2 full (the default).
qint64 showInfo(const char* key);
// How far the side columns move a bubble along x: a received bubble right past the
// sender column (108 full, 98 short), a sent one left of the date column (92, 72).
double sideColumnsShift(bool received);

} // namespace velmor
