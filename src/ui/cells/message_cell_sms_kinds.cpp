// The attachment kinds of the iPhone SMS bubble besides text and pictures: audio
// messages, contact cards, files, videos, locations and attachments not fetched yet, in
// the looks of phones before and since iOS 16.
#include "model/app_services.h"
#include "model/bubble_pictures.h"
#include "model/common_controller.h"
#include "model/mime_checker.h"
#include "model/vcard_reader.h"
#include "platform/image_decode.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/cells/attachment_texts.h"
#include "ui/cells/cell_context.h"
#include "ui/cells/contact_card.h"
#include "ui/cells/message_cell_sms.h"
#include "ui/cells/message_cell_sms_parts.h"
#include "ui/cells/text_measurer.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velmor {

using namespace sms_cell;

bool SSMessageCellSMS::olderLook()
{
    // A missing version setting reads as 0 and so selects the older look. Each kind asks this both
    // when measuring and when painting, and the setting must not change in between, or the paint
    // would use sizes that were not computed.
    return settings().getVar(QStringLiteral("CONST_CURRENTIOSVERSION"), 0).toLongLong() < 16;
}

// ---------------------------------------------------------------- audio

void SSMessageCellSMS::CalcPanelSize_Audio(TMessageRecord& message, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, getBubbleColorStyle1(message), getBubbleColorStyle1P(message), {},
                            {});
    // The theme is set up before this check, so a hidden row returns with its bubble configured
    // but without a size.
    if (attachmentRowsHidden()) {
        hide_ = true;
        return;
    }
    if (olderLook()) {
        mainBubbleSize_ = QSizeF(100, 32);
        return;
    }
    const QString t = message.GetAdditionalInfo(QStringLiteral("audiotranscription")).toString();
    // Without a transcription the bubble holds just the play button and the wave, and textSize_ is
    // left alone.
    if (t.isEmpty()) {
        mainBubbleSize_ = QSizeF(108, 40);
        return;
    }
    // The font has to match the one used when painting, which places the text by this size.
    textSize_ = measured(t, {cellfonts::systemFont(12 + view_.printFontSizeOffset())}, 180);
    // The 36 points above the text hold the button and the wave, and 8 stay free below. A text of
    // 60 by 15 is narrower than the minimum and gives 108 by 59; one of 180 by 45 gives 196 by 89.
    mainBubbleSize_ = QSizeF(std::max(100.0, textSize_.width() + 8) + 8, textSize_.height() + 36 + 8);
}

// The bars are derived from the message's number and the bar's position, not from the sound. The
// same number therefore gives the same wave at every repaint.
std::array<int, 7> SSMessageCellSMS::audioWave(const TMessageRecord& message)
{
    std::array<int, 7> bars{};
    const quint32 v = stableMessageNumber(message);
    for (int i = 1; i <= 7; ++i)
        bars[size_t(i - 1)] = audioWaveBar(v, i);
    return bars;
}

void SSMessageCellSMS::PaintOnCanvas_Audio(QPainter& painter, const TMessageRecord& message, const QRectF& b)
{
    // Theme "1" colours by direction alone. Otherwise the detail types 1 to 3 are grey in both
    // directions, and this test has to come before the one for received messages.
    const QString theme = settings().getVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("2")).toString();
    const QColor grey(85, 85, 85);
    QColor ring, wave;
    if (theme == QLatin1String("1")) {
        ring = wave = received(message) ? grey : QColor(Qt::white);
    } else if (message.DBTypeDetail() >= 1 && message.DBTypeDetail() <= 3) {
        ring = wave = grey;
    } else if (received(message)) {
        ring = QColor(66, 178, 250);
        wave = grey;
    } else {
        ring = wave = QColor(Qt::white);
    }
    const bool newer = !olderLook();
    // The older look leaves the transcription out even if there is one, because its measuring
    // branch reserves no room and sets no textSize_.
    const QString transcription =
        newer ? message.GetAdditionalInfo(QStringLiteral("audiotranscription")).toString() : QString();
    const double x0 = newer ? b.x() + (received(message) ? 10 : 5) : b.x() + (received(message) ? 6 : 1);
    const double cx = x0 + 3;
    // With a transcription the circle stays 8 below the top and the text goes underneath;
    // otherwise it is centred and raised by 1. A height of 40 gives round(8.5) - 1 = 8, the older
    // 32 gives round(4.5) - 1 = 4.
    const double cy = newer && !transcription.isEmpty() ? b.y() + 8 : b.y() + std::round((b.height() - 23) / 2) - 1;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ring, 2));
    painter.drawEllipse(QRectF(cx, cy, 23, 23));
    QPainterPath triangle;
    triangle.moveTo(cx + 8, cy + 4);
    triangle.lineTo(cx + 18, cy + 11.5);
    triangle.lineTo(cx + 8, cy + 19);
    triangle.closeSubpath();
    painter.fillPath(triangle, ring);
    painter.setPen(QPen(wave, 2));
    // Half of the circle's 23 points: the wave's axis runs level with the centre of the button.
    const double mid = cy + 11.5;
    painter.drawLine(QPointF(cx + 29, mid), QPointF(cx + 81, mid));
    const std::array<int, 7> bars = audioWave(message);
    // The bars stand 6 points apart and reach equally far above and below the axis. They lie
    // between 35 and 71 from cx, inside the line that runs from 29 to 81.
    for (int i = 1; i <= 7; ++i) {
        const double x = cx + 29 + 6 * i;
        painter.drawLine(QPointF(x, mid - bars[size_t(i - 1)]), QPointF(x, mid + bars[size_t(i - 1)]));
    }
    painter.restore();

    if (!transcription.isEmpty())
        textMeasurer().draw(painter, transcription, {cellfonts::systemFont(12 + view_.printFontSizeOffset()), ring},
                            QRectF(x0, b.y() + b.height() - textSize_.height() - 8, textSize_.width(),
                                   textSize_.height()));
}

// ---------------------------------------------------------------- contact card

void SSMessageCellSMS::CalcPanelSize_Contact(TMessageRecord& message, QSizeF resolution)
{
    QVariantMap row;
    QString path, destPath;
    // Without the file there is no card to read, so the message is handed to the download fallback
    // before any contact theme or size is set.
    if (!attachmentLoaders().loadAttachmentiOSSMS(QStringLiteral("MediaDomain"), message.AttachmentFullKey(), &row,
                                                  &path, &destPath)) {
        needDownloadFallback(message, destPath, resolution);
        return;
    }
    SetupTheme_BubbleConfig(message, resolution, getBubbleColorStyle1(message), getBubbleColorStyle1P(message), {},
                            {});
    // The size is set before the file is read, so a card that cannot be opened or holds no contact
    // still gets a bubble.
    mainBubbleSize_ = QSizeF(190, 60);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<VCardContact> contacts = readVCards(file.readAll());
    if (contacts.isEmpty())
        return;
    // A file may hold several contacts; the first one represents them all.
    const VCardContact& contact = contacts.first();
    // The name replaces the text of the message record itself, so later readers of the message see
    // it too. An empty name leaves the old text in place.
    if (const QString name = contactCardName(contact); !name.isEmpty())
        message.setMSG(name);
    // The photo's data is passed on through the message, and the key is left unset when the
    // contact has none.
    if (!contact.photo.isEmpty())
        message.SetAdditionalInfo(QStringLiteral("VCARD_PhotoStream"), contact.photo);
}

void SSMessageCellSMS::PaintOnCanvas_ContactMessage(QPainter& painter, const TMessageRecord& message,
                                                    const QRectF& b)
{
    const TextStyle style{cellfonts::systemFont(12 + view_.printFontSizeOffset()),
                          settingColour(received(message) ? "NSColor_SMSBUBBLETEXTIN_NORMAL"
                                                          : "NSColor_SMSBUBBLETEXTOUT_NORMAL")};
    paintContactCard(painter, message, b, style, 12, contactPhoto_);
}

// ---------------------------------------------------------------- file

void SSMessageCellSMS::CalcPanelSize_File(TMessageRecord& message, QSizeF resolution)
{
    QVariantMap row;
    QString path, destPath;
    if (!attachmentLoaders().loadAttachmentiOSSMS(QStringLiteral("MediaDomain"), message.AttachmentFullKey(), &row,
                                                  &path, &destPath)) {
        needDownloadFallback(message, destPath, resolution);
        return;
    }
    SetupTheme_BubbleConfig(message, resolution, getBubbleColorStyle2(message), getBubbleColorStyle2P(message), {},
                            {});
    if (olderLook()) {
        mainBubbleSize_ = QSizeF(180, 100);
        message.SetAdditionalInfo(QStringLiteral("MESSAGE_FILE_FILENAME"),
                                  shortenedFileName(QFileInfo(destPath).fileName(), 17, QStringLiteral("...")));
        return;
    }
    // The newer look shares its panel with attachments not fetched yet, and PaintOnCanvas_File_a16
    // draws both.
    CalcPanelSize_NeedDownload_a16(message);
}

void SSMessageCellSMS::PaintOnCanvas_File(QPainter& painter, const TMessageRecord& message, const QRectF& b,
                                          QSizeF resolution)
{
    if (!olderLook()) {
        PaintOnCanvas_File_a16(painter, message, b, resolution);
        return;
    }
    const QString name = message.GetAdditionalInfo(QStringLiteral("MESSAGE_FILE_FILENAME")).toString();
    // Incoming bubbles start 4 points further right, and the same amount comes off the text's
    // width so that the right margin stays equal.
    const double s = received(message) ? 4 : 0;
    textMeasurer().draw(painter, name,
                        {cellfonts::boldSystemFont(12 + view_.printFontSizeOffset()),
                         settingColour("NSColor_SMSBUBBLETEXTIN_NORMAL")},
                        QRectF(b.x() + s + 4, b.y() + (b.height() - 16) / 2 - 4, b.width() - s - 4 - 6, 16));
}

// Draws the newer panel for files and for attachments not fetched yet. It depends on
// CalcPanelSize_NeedDownload_a16 for the two text sizes and the two entries in the message; where
// that method returned early, the missing lines are skipped and the icon stands alone.
void SSMessageCellSMS::PaintOnCanvas_File_a16(QPainter& painter, const TMessageRecord& message, const QRectF& b,
                                              QSizeF resolution)
{
    const double X = b.x(), Y = b.y(), H = b.height();
    const double g = received(message) ? 12 : 8;
    // The icon is rendered in pixels for 39 points, so a resolution of 144 asks for 78, and is
    // then drawn into a 39 point square.
    const double side = std::round(resolution.width() / 72 * 39);
    const QImage icon = settings().getResourceByName(QStringLiteral("document"), QSizeF(side, side), QStringLiteral("svg"));
    if (!icon.isNull()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(X + g + 4, Y + (H - 39) / 2, 39, 39), icon);
        painter.restore();
    }
    const double tx = X + g + 39 + 6;
    const double o = view_.printFontSizeOffset();
    // In a panel 79 high with two lines of 15, the name starts at 22.5 and the second line at
    // 43.5, which leaves 6 points between them.
    const QSizeF t1 = textSize_, t2 = textSize2_;
    const QString name = message.GetAdditionalInfo(QStringLiteral("MESSAGE_FILE_FILENAME")).toString();
    const QString line2 = message.GetAdditionalInfo(QStringLiteral("MESSAGE_FILE_LINE2")).toString();
    if (!name.isEmpty())
        textMeasurer().draw(painter, name, {cellfonts::boldSystemFont(12 + o), Qt::black},
                            QRectF(tx, Y + (H - (t1.height() + t2.height() + 4)) / 2, t1.width(), t1.height()));
    if (!line2.isEmpty())
        textMeasurer().draw(painter, line2, {cellfonts::systemFont(12 + o), Qt::black},
                            QRectF(tx, Y + (H - (t1.height() + t2.height())) / 2 + t1.height() + 4, t2.width(),
                                   t2.height()));
}

// ---------------------------------------------------------------- video and location

void SSMessageCellSMS::CalcPanelSize_Video(TMessageRecord& message, QSizeF resolution)
{
    // The controller's preview of a video is its still frame; the bubble is a picture bubble.
    CalcPanelSize_Image(message, resolution);
}

void SSMessageCellSMS::CalcPanelSize_Location(TMessageRecord& message, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, getBubbleColorStyle2(message), getBubbleColorStyle2P(message), {},
                            {});
    // Nothing is loaded or measured for a location, so its size does not depend on the message.
    mainBubbleSize_ = QSizeF(163, 127);
}

// ---------------------------------------------------------------- attachment not fetched

void SSMessageCellSMS::CalcPanelSize_NeedDownload(TMessageRecord& message, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, getBubbleColorStyle2(message), getBubbleColorStyle2P(message), {},
                            {});
    if (attachmentRowsHidden()) {
        hide_ = true;
        return;
    }
    if (olderLook()) {
        mainBubbleSize_ = QSizeF(160, 90);
        return;
    }
    CalcPanelSize_NeedDownload_a16(message);
}

// Measures the newer panel from the attachment's database record, not from the file, so it also
// works when the file is absent. The entries and sizes are filled in step by step, and each early
// return leaves a usable size behind.
void SSMessageCellSMS::CalcPanelSize_NeedDownload_a16(TMessageRecord& message)
{
    mainBubbleSize_ = QSizeF(160, 90);
    QVariantMap row;
    // The cast gives null when the manager is of another type or there is none; the plain 160 by
    // 90 panel then stays.
    auto* store = dynamic_cast<SMSMessageManager*>(storeAccess().messageManager(MessageSourceiOSSMS));
    if (!store || !store->GetAttachmentRecord(message.AttachmentFullKey(), &row))
        return;
    QString name = row.value(QStringLiteral("orifilename")).toString();
    const QString phonePath = row.value(QStringLiteral("attachmentpath")).toString();
    // The original name is preferred; the last part of the path on the phone serves when there is
    // none.
    if (name.isEmpty() && !phonePath.isEmpty())
        name = QFileInfo(phonePath).fileName();
    if (name.isEmpty())
        return;
    message.SetAdditionalInfo(QStringLiteral("MESSAGE_FILE_FILENAME"), name);
    const double o = view_.printFontSizeOffset();
    textSize_ = measured(name, {cellfonts::boldSystemFont(12 + o)}, 180);
    // The width adds 67 points to the text for the icon and margins, the height 24. Both have a
    // minimum, so a name of 120 by 15 gives 247 by 60.
    mainBubbleSize_ = QSizeF(std::max(textSize_.width(), 180.0) + 39 + 8 + 8 + 12,
                             std::max(textSize_.height(), 36.0) + 12 + 12);
    // The second line depends on a known description for the extension. Without one the size is
    // not shown either, and the panel keeps the height for the name alone.
    QString line2 = TMimeChecker::sharedInstance()->descriptionFromExt(QFileInfo(name).suffix());
    if (line2.isEmpty())
        return;
    const QVariant total = row.value(QStringLiteral("totalbytes"));
    // A null byte count means the size is unknown, and the description then stands by itself.
    if (total.isValid() && !total.isNull()) {
        const QString size = attachmentSizeText(total.toLongLong());
        if (!size.isEmpty())
            line2 += QStringLiteral(" \u00B7 %1").arg(size);
    }
    message.SetAdditionalInfo(QStringLiteral("MESSAGE_FILE_LINE2"), line2);
    textSize2_ = measured(line2, {cellfonts::systemFont(12 + o)}, 180);
    mainBubbleSize_.setHeight(mainBubbleSize_.height() + textSize2_.height() + 4);
}

void SSMessageCellSMS::PaintOnCanvas_NeedDownload(QPainter& painter, const TMessageRecord& message, const QRectF& b,
                                                  QSizeF resolution)
{
    // The newer measuring path prepares the file panel, so the painting has to take the same turn.
    if (!olderLook()) {
        PaintOnCanvas_File_a16(painter, message, b, resolution);
        return;
    }
    const double offset = view_.printFontSizeOffset();
    // Both lines are placed around the middle: in a bubble 90 high the prompt's box starts at 25
    // and the name's at 53.
    const double mid = b.y() + std::round(b.height()) / 2;
    TextStyle tap{cellfonts::boldSystemFont(12 + offset), QColor(48, 147, 255)};
    tap.alignment = Qt::AlignHCenter;
    textMeasurer().draw(painter, QStringLiteral("Tap to Download"), tap, QRectF(b.x(), mid - 20, b.width(), 30));
    // The name of an attachment that could not be had, else the text of a record that came
    // as a need-download one. Shortened for the drawing only: the record keeps its text.
    const QString name = shownKind_ == MessageTypeNeedDownload ? shownFileName_ : message.MSG();
    // Without a name the prompt stands alone, at the same place as it would with one.
    if (name.isEmpty())
        return;
    TextStyle nameStyle{cellfonts::boldSystemFont(11 + offset), QColor(121, 121, 121)};
    nameStyle.alignment = Qt::AlignHCenter;
    textMeasurer().draw(painter, shortenedFileName(name, 16, QStringLiteral("..")), nameStyle,
                        QRectF(b.x(), mid + 8, b.width(), 30));
}

} // namespace velmor
