// The WhatsApp bubble's content kinds: pictures and videos (round videos without a
// bubble), locations, the audio player, contact cards, files, attachments still to
// download, empty bubbles and call boxes, with the parts several kinds share (music and
// call pictures, forward button, play button, GIF badge).
#include "ui/cells/message_cell_whatsapp.h"

#include "ui/cells/message_cell_whatsapp_parts.h"
#include "ui/cells/bubble_picture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmor {

using namespace wa_cell;

namespace {

QRectF box(double x, double y, double w, double h)
{
    return QRectF(x, y, w, h);
}

StyledText styled(const QString& text, const QFont& font)
{
    return StyledText{text, TextStyle{font, Qt::black}};
}

} // namespace

// Prepares only the bubble's config and leaves textRect_ alone, unlike the kinds that set a fixed
// text box themselves, such as CalcPanelSize_Start_Unknown.
void SSMessageCellWhatsApp::CalcPanelSize_Start_Text(TMessageRecord& m, QSizeF resolution)
{
    SetupTheme_BubbleConfig(m, resolution);
}

void SSMessageCellWhatsApp::CalcPanelSize_Start_UrlWithText(TMessageRecord& m, QSizeF resolution)
{
    SetupTheme_BubbleConfig(m, resolution);
}

// A kind the cell can't show gets a fixed 240 x 68 text box whatever the message holds. Only the
// size is written; the box's borders stay as they were, and no bubble config is set up here.
void SSMessageCellWhatsApp::CalcPanelSize_Start_Unknown(TMessageRecord&, QSizeF)
{
    textRect_.size = QSizeF(240, 68);
}

// ---------------------------------------------------------------- composed pictures

QString SSMessageCellWhatsApp::composedPicture(const QString& circle, const QString& symbol, QSizeF resolution) const
{
    // The key joins both names and the resolution with six decimals, for example
    // "whatsappcircle-musicmusic-note-beamed144.000000144.000000", so the screen and a printer of
    // another resolution each keep their own picture.
    const QString key = QStringLiteral("whatsapp%1%2%3%4")
                            .arg(circle, symbol)
                            .arg(resolution.width(), 0, 'f', 6)
                            .arg(resolution.height(), 0, 'f', 6);
    // A picture already in the store is reused as it is. A change to the drawing below therefore
    // shows only where the store has no picture under the key yet.
    if (settings().getVar(key, {}).isValid())
        return key;
    // Sizes are in points, 72 to the inch, turned into pixels: at a resolution of 144 the circle
    // is 104 pixels wide and the symbol 40, which puts the symbol 32 pixels in from each side.
    const int w = int(std::round(52 * resolution.width() / 72)), h = int(std::round(52 * resolution.height() / 72));
    const int sw = int(std::round(20 * resolution.width() / 72)), sh = int(std::round(20 * resolution.height() / 72));
    // At least one pixel each way, since a QImage of zero width or height is null and can't be
    // painted on.
    QImage picture(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it has to be cleared before the round picture
    // leaves its corners uncovered.
    picture.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the picture before the
        // picture goes into the store.
        QPainter p(&picture);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QImage back = settings().getResourceByName(circle, QSizeF(w, h), QStringLiteral("svg"));
        // A resource that can't be had just leaves its layer out; the picture is still stored and
        // its key answered.
        if (!back.isNull())
            p.drawImage(QRectF(0, 0, w, h), back);
        const QImage front = settings().getResourceByName(symbol, QSizeF(sw, sh), QStringLiteral("svg"));
        if (!front.isNull())
            p.drawImage(QRectF((w - sw) / 2.0, (h - sh) / 2.0, sw, sh), front);
    }
    settings().setVar(key, picture);
    return key;
}

// ---------------------------------------------------------------- pictures

bool SSMessageCellWhatsApp::loadMediaPicture(TMessageRecord& m, QSizeF resolution, double cornerValue)
{
    // Reads the quote box's height to choose the top border, so a quoted reply must be measured
    // before this runs. Whatever mainBitmap_ held is replaced.
    const double Ls = GetBorderInBubbleLeft(m, 2), Rs = GetBorderInBubbleRight(m, 2);
    const double Ts = GetBorderInBubbleTop(m, 2), Bs = GetBorderInBubbleBottom(m, 2);
    mainBitmap_ = std::make_unique<TMessageBitmap>();
    // Under a quote box the picture gets no top border of its own. The size starts at 0 x 0, as
    // only the borders are known before a file is found.
    mainBitmap_->setDestRect2(CGRect2Make(Ls, Rs, bubbleInBubble_.size.height() != 0 ? 0 : Ts, Bs, 0, 0));
    // The media file itself first, then its thumbnail; measured by the preview's size told
    // from the headers, the preview made when the row is drawn.
    for (const bool full : {true, false}) {
        QString path, destPath;
        attachmentLoaders().loadAttachmentiOSWhatsApp(MessageSourceType(messageSource_), m.AttachmentFullKey(), full,
                                                      &path, &destPath);
        // No path for the full file isn't a failure yet: the loop goes on to the thumbnail. The
        // same holds when a file is found but can't be loaded.
        if (path.isEmpty())
            continue;
        const QSize preview = BubblePicture::previewSize(path, destPath, QString(), resolution);
        if (mainBitmap_->loadAttachmentPicture(path, destPath, resolution, preview, cornerValue))
            return true;
    }
    // mainBitmap_ stays allocated after a failure, because keepMissingPictureBox builds the empty
    // box from its borders.
    return false;
}

void SSMessageCellWhatsApp::keepMissingPictureBox(const TMessageRecord& m)
{
    // An empty 180 x 80 box in place of the picture. Without a caption it is the text box;
    // a caption would replace that, so then the box is the picture's, with the caption
    // below it as under a picture (and a play button or GIF badge over the box, never over
    // the caption).
    if (m.MSG().isEmpty() || simpleBubble_ || !mainBitmap_) {
        // emptyPictureBox_ stays false on this path. As long as the bitmap has no height,
        // pictureCentre falls back to the middle of the bubble.
        textRect_.size = QSizeF(180, 80);
        return;
    }
    CGRect2 D = mainBitmap_->destRect2();
    // The size of a CGRect2 includes its borders, so they are added around the 180 x 80: with 4 on
    // the left and right the whole width is 188.
    D.size = QSizeF(D.leftBorder + 180 + D.rightBorder, D.topBorder + 80 + D.bottomBorder);
    mainBitmap_->setDestRect2(D);
    // Tells pictureCentre to centre a badge on the bubble's width rather than on this box, which
    // can be narrower than the caption makes the bubble.
    emptyPictureBox_ = true;
}

void SSMessageCellWhatsApp::CalcPanelSize_Start_Image(TMessageRecord& m, QSizeF resolution)
{
    SetupTheme_BubbleConfig(m, resolution);
    // Cleared on each measuring, so that a picture which can be had now isn't treated as the empty
    // box of an earlier attempt.
    emptyPictureBox_ = false;
    if (!loadMediaPicture(m, resolution, 10))
        keepMissingPictureBox(m);
}

void SSMessageCellWhatsApp::CalcPanelSize_Start_Video(TMessageRecord& m, QSizeF resolution)
{
    SetupTheme_BubbleConfig(m, resolution);
    // A round video is a circle drawn without a bubble.
    const bool round = whatsappType(m) == 54;
    // Has to be set before the picture is loaded: keepMissingPictureBox reads it and gives a round
    // video the plain text box even when the message has a caption.
    if (round)
        simpleBubble_ = true;
    emptyPictureBox_ = false;
    if (!loadMediaPicture(m, resolution, round ? 0.5 : 10))
        keepMissingPictureBox(m);
}

void SSMessageCellWhatsApp::CalcPanelSize_Start_Location(TMessageRecord& m, QSizeF resolution)
{
    SetupTheme_BubbleConfig(m, resolution);
    const QString name = QStringLiteral("whatsappunknownlocation");
    // Loaded here only for its width and height; mainBitmap_ loads the same resource by name for
    // itself. A missing resource gives a size of 0 x 0.
    const QImage picture = settings().getResourceByName(name, QStringLiteral("png"));
    mainBitmap_ = std::make_unique<TMessageBitmap>();
    mainBitmap_->loadImageFromResource(name);
    mainBitmap_->setDestRect2(CGRect2Make(GetBorderInBubbleLeft(m, 2), GetBorderInBubbleRight(m, 2),
                                          GetBorderInBubbleTop(m, 2), GetBorderInBubbleBottom(m, 2), picture.width(),
                                          picture.height()));
}

void SSMessageCellWhatsApp::CalcPanelSize_Finish_Location(TMessageRecord& m)
{
    CalcPanelSize_AddForward(m);
}

// Runs once mainBubbleSize_ is known, as every icon is placed from it. It serves pictures and
// videos alike; the video flag and the WhatsApp type decide whether a play button or a GIF badge
// is added.
void SSMessageCellWhatsApp::CalcPanelSize_Finish_Image(TMessageRecord& m, bool showBubbleMask)
{
    const double W = mainBubbleSize_.width(), H = mainBubbleSize_.height();
    const CGRect2 D = mainBitmap_ ? mainBitmap_->destRect2() : CGRect2{};
    // Without a bubble the picture stands above the part that remains, so that part is moved down
    // by the picture, name and quote heights. Icons are placed relative to its top, which is why
    // those on such a picture have a negative y.
    if (simpleBubble_)
        mainBubbleOffset_.setY(GetBorderInBubbleTop(m) + D.size.height() + contactRect_.size.height() +
                               bubbleInBubble_.size.height());
    if (showBubbleMask) {
        // A shade behind the white time over the picture.
        const QImage mask = settings().getResourceByName(QStringLiteral("whatsappbubblemask"), QStringLiteral("png"));
        const double mw = mask.width(), mh = mask.height();
        // The shade ends at the bubble's right border. If it would start left of 8 it is cut at
        // the left and its right edge stays: with W 150, a border of 2 and a mask 160 wide, x is
        // -12, so it becomes 8 with a width of 140 and still ends at 148.
        double x = W - mw - GetBorderInBubbleRight(m, 2);
        double w = mw;
        if (x < 8) {
            w = mw + x - 8;
            x = 8;
        }
        // Icons are painted in key order, and "png:" sorts before "svg:" and "wxt:", so the shade
        // lies below the play button, the GIF badge and the forward button.
        AddtoPngIconDictionary(QStringLiteral("png:whatsappbubblemask"),
                               box(x, H - mh - GetBorderInBubbleBottom(m, 2), w, mh));
    }
    if (m.MessageType() & MessageTypeVideo) {
        const qint64 type = whatsappType(m);
        // Types 2 and 54 get the play button and type 11 the GIF badge; a video of another type
        // gets neither.
        if (type == 2 || type == 54)
            CalcPanelSize_AddPlayTriangle(m);
        else if (type == 11)
            CalcPanelSize_AddGif(m);
    }
    CalcPanelSize_AddForward(m);
}

void SSMessageCellWhatsApp::CalcPanelSize_Finish_Video(TMessageRecord& m, bool showBubbleMask)
{
    CalcPanelSize_Finish_Image(m, showBubbleMask);
}

// The forward button belongs to the drawn look only. It stands outside the bubble, to the right of
// a received message and to the left of a sent one, centred on its height, and needs
// mainBubbleSize_ to be final.
void SSMessageCellWhatsApp::CalcPanelSize_AddForward(TMessageRecord& m)
{
    if (pictureLook())
        return;
    const double W = mainBubbleSize_.width(), H = mainBubbleSize_.height();
    if (simpleBubble_) {
        const CGRect2 D = mainBitmap_ ? mainBitmap_->destRect2() : CGRect2{};
        // The picture of a sent message ends at W, so with W 80 and a picture 200 wide it starts
        // at -120. The button's x is -168, and its 32 end 16 short of the picture.
        const double x = received(m) ? D.size.width() + 16 : W - D.size.width() - 32 - 16;
        // The picture is above the origin: with a height of 200, y is -116 and the button's middle
        // is at -100, half way up the picture.
        AddtoPngIconDictionary(QStringLiteral("svg:link-out"), box(x, (-D.size.height() - 32) / 2, 32, 32));
    } else {
        // The gap to the bubble is 8 on both sides; on the left, -40 is the button's 32 plus that
        // gap.
        AddtoPngIconDictionary(QStringLiteral("svg:link-out"), box(received(m) ? W + 8 : -40, (H - 32) / 2, 32, 32));
    }
}

QPointF SSMessageCellWhatsApp::pictureCentre() const
{
    // In a bubble the picture lies under the sender's name and a quoted reply; a caption
    // lies below it. Without a picture the bubble is the empty box; the empty box above a
    // caption spans the bubble's width, as nothing is drawn in it.
    const CGRect2 D = mainBitmap_ ? mainBitmap_->destRect2() : CGRect2{};
    // No bitmap, or one without height, means there is no picture area to aim at, so the whole
    // bubble counts.
    if (D.size.height() <= 0)
        return {mainBubbleSize_.width() / 2, mainBubbleSize_.height() / 2};
    // Takes the middle between the inner borders, not of the whole box: left 4, width 200 and
    // right 10 give 97, half way between 4 and 190. The name and quote heights are then added to
    // y, as the picture lies below them.
    return {emptyPictureBox_ ? mainBubbleSize_.width() / 2 : (D.leftBorder + D.size.width() - D.rightBorder) / 2,
            contactRect_.size.height() + bubbleInBubble_.size.height() +
                (D.topBorder + D.size.height() - D.bottomBorder) / 2};
}

// Places the 36 x 36 play button on the picture: through pictureCentre inside a bubble, or by its
// own sums for a round video, whose picture lies above the origin.
void SSMessageCellWhatsApp::CalcPanelSize_AddPlayTriangle(TMessageRecord& m)
{
    const double W = mainBubbleSize_.width();
    const QString key = QStringLiteral("svg:play-circle-fill");
    if (!simpleBubble_) {
        const QPointF c = pictureCentre();
        AddtoPngIconDictionary(key, box(c.x() - 18, c.y() - 18, 36, 36));
        return;
    }
    const CGRect2 D = mainBitmap_ ? mainBitmap_->destRect2() : CGRect2{};
    // Received pictures are measured from the left edge and sent ones back from W, since a sent
    // picture can reach left of the bubble's origin.
    const double x = received(m) ? (D.size.width() + D.leftBorder - 36) / 2 : W - D.rightBorder - (D.size.width() + 36) / 2;
    // With a picture 200 high and a top border of 4, y is -122.
    AddtoPngIconDictionary(key, box(x, (-D.size.height() - 36) / 2 - D.topBorder, 36, 36));
}

void SSMessageCellWhatsApp::CalcPanelSize_AddGif(TMessageRecord& m)
{
    const double W = mainBubbleSize_.width();
    const StyledText gif = styled(QStringLiteral("GIF"), cellfonts::boldSystemFont(12 + fontOffset()));
    // The huge width limit keeps the label on one line. It is measured because the font offset
    // changes its size, while the circle stays 36 x 36.
    const QSizeF g = measure(gif.text, gif.style, 1e6);
    const QString circle = QStringLiteral("svg:circle-c8c8c8"), label = QStringLiteral("wxt:whatsappcirclegif");
    if (!simpleBubble_) {
        const QPointF c = pictureCentre();
        AddtoPngIconDictionary(circle, box(c.x() - 18, c.y() - 18, 36, 36));
        // The label lies over the circle because "wxt:" sorts after "svg:"; renaming either key
        // could change that order.
        AddtoPngIconDictionary(label, box(c.x() - g.width() / 2, c.y() - g.height() / 2, g.width(), g.height()), gif);
        return;
    }
    const CGRect2 D = mainBitmap_ ? mainBitmap_->destRect2() : CGRect2{};
    const double dw = D.size.width(), dh = D.size.height();
    // Circle and label share one centre: for a sent picture 200 wide and W 80 the circle starts at
    // -38, so both are centred at -20, the middle of the picture.
    const double cx = received(m) ? (dw - 36) / 2 : W - (dw + 36) / 2;
    const double tx = received(m) ? (dw - g.width()) / 2 : W - (dw + g.width()) / 2;
    AddtoPngIconDictionary(circle, box(cx, (-dh - 36) / 2, 36, 36));
    AddtoPngIconDictionary(label, box(tx, (-dh - g.height()) / 2, g.width(), g.height()), gif);
}

// ---------------------------------------------------------------- audio

void SSMessageCellWhatsApp::CalcPanelSize_Start_Audio(TMessageRecord& m, QSizeF resolution)
{
    // Lays out the player below the name, the quote and any picture. These must be measured
    // already, because their heights give its top edge.
    SetupTheme_BubbleConfig(m, resolution);
    const double D = mainBitmap_ ? mainBitmap_->destRect2().size.height() : 0;
    double y0 = std::trunc(contactRect_.size.height() + bubbleInBubble_.size.height() + D);
    const double dx = received(m) ? 0 : -4;
    textRect_.size = QSizeF(240, 68);
    // Below a quote the player is 6 lower in height and moves up by 6, closing part of the gap to
    // the quote box.
    if (bubbleInBubble_.size.height() > 0) {
        y0 -= 6;
        textRect_.size.setHeight(62);
    }
    // The text box's height must be settled before this call, which centres the music picture in
    // it. CalcPanelSize_AddMusic works out the same top edge and sent shift again, so a change to
    // either belongs in both methods.
    CalcPanelSize_AddMusic(m, resolution);
    const double h = textRect_.size.height();
    const double x0 = GetBorderInBubbleLeft(m) + dx;
    // Button, bar and knob share one centre line: at a height of 68 they start 16, 30 and 28 below
    // y0, all centred 34 below it.
    AddtoPngIconDictionary(QStringLiteral("svg:play-fill"), box(x0, y0 + (h - 36) / 2, 36, 36));
    AddtoPngIconDictionary(QStringLiteral("svg:arect-c8c8c8"), box(x0 + 36, y0 + (h - 8) / 2, 128, 8));
    // The knob is placed at the bar's left end, and its key sorts after "svg:arect-c8c8c8", so it
    // is painted over the bar.
    AddtoPngIconDictionary(QStringLiteral("svg:circle-64b1f8"), box(x0 + 36, y0 + (h - 12) / 2, 12, 12));
    timeRect_.rightBorder = 48 + dx; // the time ends left of the music picture
}

void SSMessageCellWhatsApp::CalcPanelSize_AddMusic(TMessageRecord& m, QSizeF resolution)
{
    const double D = mainBitmap_ ? mainBitmap_->destRect2().size.height() : 0;
    double y0 = std::trunc(contactRect_.size.height() + bubbleInBubble_.size.height() + D);
    if (bubbleInBubble_.size.height() > 0)
        y0 -= 6;
    const double dx = received(m) ? 0 : -4;
    const QString key = composedPicture(QStringLiteral("circle-music"), QStringLiteral("music-note-beamed"), resolution);
    const double h = textRect_.size.height();
    // The entry's name carries the key that composedPicture answered. In a box 240 wide the
    // picture starts at 182, or 178 when sent, leaving 6 to the right before the sent shift.
    AddtoPngIconDictionary(QStringLiteral("cac:") + key,
                           box(textRect_.size.width() - 52 - 6 + dx, y0 + (h - 52) / 2, 52, 52));
}

// ---------------------------------------------------------------- contact cards

void SSMessageCellWhatsApp::CalcPanelSize_Start_Contact(TMessageRecord& m, QSizeF resolution)
{
    SetupTheme_BubbleConfig(m, resolution);
    // The card picture is shown at half its pixel size, so one of 96 pixels takes up 48.
    const QImage picture = settings().getResourceByName(QStringLiteral("whatsappcontact22x"), QStringLiteral("png"));
    const double L = GetBorderInBubbleLeft(m), Ts = GetBorderInBubbleTop(m, 2), B = GetBorderInBubbleBottom(m);
    // The size holds the icon plus its borders; CalcPanelSize_Finish_Contact subtracts the same
    // borders to get the icon back, so the two must agree.
    pngIconRect_ = CGRect2Make(L, 0, Ts, B, picture.width() / 2.0 + L, picture.height() / 2.0 + Ts + B);
}

void SSMessageCellWhatsApp::CalcPanelSize_Finish_Contact(TMessageRecord& m)
{
    const double W = mainBubbleSize_.width(), H = mainBubbleSize_.height();
    const CGRect2& P = pngIconRect_;
    const double C = contactRect_.size.height(), I = bubbleInBubble_.size.height();
    // Centres the icon's box in what remains below the name and quote: with H 120, a name of 20,
    // no quote, a box 60 high and a top border of 4, yc is 20 + 4 + 20 = 44.
    const double yc = (H - C - P.size.height() - I) / 2 + P.topBorder + C + I;
    AddtoPngIconDictionary(QStringLiteral("png:whatsappcontact22x"),
                           box(P.leftBorder, yc, P.size.width() - P.leftBorder - P.rightBorder,
                               P.size.height() - P.topBorder - P.bottomBorder));
    // The arrow follows the icon's top, not the bubble's middle, and ends at the right border.
    AddtoPngIconDictionary(QStringLiteral("svg:chevron-right"), box(W - GetBorderInBubbleRight(m) - 16, yc + 12, 16, 16));
}

// ---------------------------------------------------------------- files

void SSMessageCellWhatsApp::CalcPanelSize_Start_File(TMessageRecord& m, QSizeF resolution)
{
    SetupTheme_BubbleConfig(m, resolution);
    const double offset = fontOffset();
    const double x0 = GetBorderInBubbleLeft(m, 2);
    const double T = GetBorderInBubbleTop(m), B = GetBorderInBubbleBottom(m), Ts = GetBorderInBubbleTop(m, 2);
    // The box lies under a group sender's name; its content moves down with it (the box's
    // own background is drawn below the name, so content placed from the bubble's top would
    // cover the name).
    const double C = contactRect_.size.height();
    const double y0 = T + Ts + C;
    AddtoPngIconDictionary(QStringLiteral("svg:file"), box(x0, y0, 46, 46));

    const StyledText title =
        styled(m.GetAdditionalInfo(QStringLiteral("MEDIANAME"), QString()).toString(),
               cellfonts::boldSystemFont(12 + offset));
    // Title and description wrap at 180, so a long file name makes the box taller rather than ever
    // wider.
    const QSizeF s1 = measure(title.text, title.style, 180);
    // The text starts 54 from x0: the 46 of the file icon and a gap of 8.
    AddtoPngIconDictionary(QStringLiteral("wxt:whatsappfiletitle"), box(x0 + 54, 20 + C, s1.width(), s1.height()), title);

    const QVariant size = m.GetAdditionalInfo(QStringLiteral("ZFILESIZE"));
    const QVariant extension = m.GetAdditionalInfo(QStringLiteral("ZVCARDSTRING"));
    QSizeF s2(0, 0);
    // With both values present they are joined by a dot, as in "12 KB · PDF"; with one, it stands
    // alone without the dot, since an invalid QVariant turns into an empty string. With neither
    // there is no line and s2 stays zero.
    if (size.isValid() || extension.isValid()) {
        QString line = size.toString();
        if (size.isValid() && extension.isValid())
            line += QStringLiteral(" · ");
        line += extension.toString();
        const StyledText desc = styled(line, cellfonts::systemFont(12 + offset));
        s2 = measure(desc.text, desc.style, 180);
        // The line starts 4 below the title: a title 15 high from 20 ends at 35, and this begins
        // at 39.
        AddtoPngIconDictionary(QStringLiteral("wxt:whatsappfiledesc"),
                               box(x0 + 54, s1.height() + 24 + C, s2.width(), s2.height()), desc);
    }
    if (extension.isValid()) {
        const StyledText badge = styled(extension.toString(), cellfonts::systemFont(10 + offset));
        // The extension is repeated on the file icon, wrapped at 36 to stay within its 46 and
        // centred by its measured size.
        const QSizeF s3 = measure(badge.text, badge.style, 36);
        AddtoPngIconDictionary(QStringLiteral("wxt:whatsappfileext"),
                               box(x0 + (46 - s3.width()) / 2, y0 + (46 - s3.height()) / 2, s3.width(), s3.height()),
                               badge);
    }
    // The box is at least 180 wide and 46 high inside its borders, so a short name can't make it
    // smaller than the icon. With x0 4 and a title 150 wide the width is 208.
    const double width = std::max({180.0, x0 + 54 + s1.width(), x0 + 54 + s2.width()});
    const double height = T + std::max(s1.height() + s2.height(), 46.0) + B + Ts;
    // Overwrites the whole inner box, so its size is set only after all the texts are measured;
    // the config call that follows comes after it.
    bubbleInBubble_ = CGRect2Make(GetBorderInBubbleLeft(m, 2), GetBorderInBubbleRight(m, 2), Ts, 0, width, height);
    SetupTheme_BubbleInBubbleConfig(m, resolution);
}

void SSMessageCellWhatsApp::CalcPanelSize_Finish_File(TMessageRecord& m)
{
    CalcPanelSize_AddForward(m);
}

// ---------------------------------------------------------------- attachments to download

void SSMessageCellWhatsApp::CalcPanelSize_Start_NeedDownload(TMessageRecord& m, QSizeF resolution)
{
    SetupTheme_BubbleConfig(m, resolution);
    const double L = GetBorderInBubbleLeft(m), T = GetBorderInBubbleTop(m), B = GetBorderInBubbleBottom(m);
    // Reserves room for a 28 x 28 icon with its left, top and bottom borders.
    // CalcPanelSize_Finish_NeedDownload places the icon from these once the bubble's height is
    // known.
    pngIconRect_ = CGRect2Make(L, 0, T, B, L + 28, T + 28 + B);
}

void SSMessageCellWhatsApp::CalcPanelSize_Finish_NeedDownload(TMessageRecord&)
{
    const CGRect2& P = pngIconRect_;
    // The reserved box is centred in the bubble, then its top border added: with a height of 60
    // and borders of 6 the box is 40 high and the icon starts at 16.
    AddtoPngIconDictionary(QStringLiteral("svg:clock-fill"),
                           box(P.leftBorder, (mainBubbleSize_.height() - P.size.height()) / 2 + P.topBorder, 28, 28));
}

// ---------------------------------------------------------------- other kinds and calls

void SSMessageCellWhatsApp::CalcPanelSize_Start_Other(TMessageRecord& m, QSizeF resolution)
{
    const qint64 type = whatsappType(m);
    // These two types get a fixed text box of 90 x 36 with the normal borders. A type matched by
    // neither branch leaves the cell's measures untouched.
    if (type == 26 || type == 46) {
        SetupTheme_BubbleConfig(m, resolution);
        textRect_ = CGRect2Make(GetBorderInBubbleLeft(m), GetBorderInBubbleRight(m), GetBorderInBubbleTop(m),
                                GetBorderInBubbleBottom(m), 90, 36);
    } else if (type == 59) {
        SetupTheme_BubbleConfig(m, resolution);
        // Only the borders are set here; CalcPanelSize_AddMissedCall fills in the size, so it has
        // to run before the inner box's config is set up.
        bubbleInBubble_.leftBorder = GetBorderInBubbleLeft(m, 2);
        bubbleInBubble_.rightBorder = GetBorderInBubbleRight(m, 2);
        bubbleInBubble_.topBorder = GetBorderInBubbleTop(m, 2);
        bubbleInBubble_.bottomBorder = GetBorderInBubbleBottom(m, 2);
        CalcPanelSize_AddMissedCall(m, resolution);
        SetupTheme_BubbleInBubbleConfig(m, resolution);
    }
}

void SSMessageCellWhatsApp::CalcPanelSize_AddMissedCall(TMessageRecord& m, QSizeF resolution)
{
    const bool video = infoNumber(m, "ZWAMEDIAITEM_ZMETADATA_CALL_CALLTYPE") == 1;
    const qint64 d = infoNumber(m, "ZWAMEDIAITEM_ZMETADATA_CALL_DURATION");
    const qint64 g = infoNumber(m, "ZWAMEDIAITEM_ZMETADATA_CALL_GROUPCALL");
    const bool in = received(m);

    // A group call of two or more wins over the other cases with 240. A missed received video call
    // gets 200, as its title "Missed video call" is the longest of the rest.
    const double width = g >= 2 ? 240 : (in && video && d < 1) ? 200 : 180;
    bubbleInBubble_.size = QSizeF(width, 80);

    QString symbol;
    // Only a received video call has a symbol of its own for a missed call; the other three look
    // the same whether answered or not.
    if (in)
        symbol = video ? (d > 0 ? QStringLiteral("camera-video-fill-in") : QStringLiteral("camera-video-fill-in-missed"))
                       : QStringLiteral("telephone-inbound-fill");
    else
        symbol = video ? QStringLiteral("camera-video-fill-out") : QStringLiteral("telephone-outbound-fill");
    const QString key =
        composedPicture(in ? QStringLiteral("circle-ffffff") : QStringLiteral("circle-effae9"), symbol, resolution);
    // The circle is centred in the height of 80, giving 14. For a received call it moves 6 to the
    // right, to 20, and the texts move with it.
    const double c = (bubbleInBubble_.size.height() - 52) / 2;
    const double px = in ? c + 6 : c, py = c + contactRect_.size.height();
    AddtoPngIconDictionary(QStringLiteral("cac:") + key, box(px, py, 52, 52));

    // The duration stays in plain seconds, so a call of 125 seconds reads "125 sec" and not
    // "2:05".
    const QString seconds = QStringLiteral("%1 sec").arg(d);
    const QString plain = d > 0 ? seconds : in ? QStringLiteral("Tap to call back") : QStringLiteral("No answer");
    QString title, second;
    // The group case is tested first, so an unanswered sent group call of 3 reads "Group call" and
    // "3 invited · No answer", whether it was voice or video.
    if (g >= 2) {
        title = QStringLiteral("Group call");
        second = QStringLiteral("%1 invited · %2").arg(g).arg(plain);
    } else if (in && video) {
        title = d > 0 ? QStringLiteral("Video call") : QStringLiteral("Missed video call");
        second = plain;
    } else {
        title = video ? QStringLiteral("Video call") : QStringLiteral("Voice call");
        second = plain;
    }
    const double offset = fontOffset();
    // Both text boxes have a fixed size and aren't measured; the second line starts 20 below the
    // first whatever the font offset.
    AddtoPngIconDictionary(QStringLiteral("wxt:whatsappcall1"), box(px + 56, py + 8, 128, 60),
                           styled(title, cellfonts::boldSystemFont(12 + offset)));
    AddtoPngIconDictionary(QStringLiteral("wxt:whatsappcall2"), box(px + 56, py + 28, 128, 60),
                           styled(second, cellfonts::systemFont(12 + offset)));
}

} // namespace velmor
