// App balloons of the iPhone SMS bubble (Digital Touch, handwriting, iMessage app
// extensions) and rich link previews: cards, icon rows, compact links and photo
// collections.
#include "model/app_services.h"
#include "model/bubble_pictures.h"
#include "model/common_controller.h"
#include "platform/image_decode.h"
#include "ui/cells/attachment_texts.h"
#include "ui/cells/cell_context.h"
#include "ui/cells/message_cell_sms.h"
#include "ui/cells/message_cell_sms_parts.h"
#include "ui/cells/text_measurer.h"

#include <QPainter>

#include <algorithm>
#include <utility>
#include <cmath>

namespace velmor {

using namespace sms_cell;

namespace {

// A balloon text, or a null string when the balloon has none.
QString text(const QVariantMap& balloon, const char* key)
{
    // The callers test these texts with isNull, so a value that is present but empty still counts
    // as a text, while a missing one takes no room and is not drawn.
    const QVariant v = balloon.value(QLatin1String(key));
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

// The link kinds, by the balloon's "type2".
enum LinkKind {
    LinkApp,
    LinkSong,
    LinkAlbum,
    LinkPlaylist,
    LinkSharedDocument,
    LinkBook,
    LinkAudioBook,
    LinkRadio,
    LinkPhotos,
    LinkMap,
    LinkStocks,
    LinkOnlyURL1,
    LinkOnlyURL2,
    LinkOnlyURL3,
    LinkOther,
};

// One row of the table below. The box is the size a link starts from when neither picture nor icon
// loads, and the limit handed to fitPictureIntoBox when one does; the mask goes to
// roundCornerImage for the main picture.
struct LinkKindRow {
    const char* type2;
    LinkKind kind;
    quint64 mask;
    QSizeF box;
};

const LinkKindRow kLinkKinds[] = {
    {"LPiTunesMediaSoftwareMetadata", LinkApp, 10, {320, 390}},
    {"LPiTunesMediaSongMetadata", LinkSong, 30, {60, 60}},
    {"LPiTunesMediaAlbumMetadata", LinkAlbum, 30, {320, 390}},
    {"LPiTunesMediaPlaylistMetadata", LinkPlaylist, 10, {320, 390}},
    {"LPiCloudSharingMetadata", LinkSharedDocument, 30, {60, 60}},
    {"LPiTunesMediaBookMetadata", LinkBook, 10, {320, 390}},
    {"LPiTunesMediaAudioBookMetadata", LinkAudioBook, 10, {320, 390}},
    {"LPiTunesMediaRadioMetadata", LinkRadio, 10, {320, 390}},
    {"LPApplePhotosMomentMetadata", LinkPhotos, 30, {320, 390}},
    {"LPMapMetadata", LinkMap, 10, {320, 390}},
    {"LPStocksMetadata", LinkStocks, 30, {280, 40}},
    {"onlyurl1", LinkOnlyURL1, 30, {280, 40}},
    {"onlyurl2", LinkOnlyURL2, 30, {280, 40}},
    {"onlyurl3", LinkOnlyURL3, 10, {320, 390}},
};

LinkKindRow linkKind(const QVariantMap& balloon)
{
    // The match is exact and case-sensitive. Measuring and painting both look the kind up again
    // from the balloon, so the same balloon has to reach both.
    const QString type2 = balloon.value(QStringLiteral("type2")).toString();
    for (const LinkKindRow& row : kLinkKinds)
        if (type2 == QLatin1String(row.type2))
            return row;
    // A missing or unlisted "type2" ends here. LinkOther keeps the size of its box, icon or
    // picture, and the paint method draws nothing for it.
    return {"", LinkOther, 30, {280, 40}};
}

// Chooses the layout with a picture above a text strip. measureLinkKind and the paint method both
// branch on it, so a kind added here changes both and also needs its lines in cardLines.
bool isCard(LinkKind k)
{
    // The album has no layout of the phone's own; it is shown as a card of its artwork with
    // its name and artist, like a playlist.
    return k == LinkApp || k == LinkAlbum || k == LinkPlaylist || k == LinkBook || k == LinkAudioBook ||
           k == LinkRadio || k == LinkMap || k == LinkOnlyURL3;
}

// Line 1 (bold) and line 2 of a card or an icon row.
std::pair<QString, QString> cardLines(LinkKind k, const QVariantMap& balloon)
{
    // The second key is tried when the first is null, not when it is merely empty.
    auto first = [&](const char* a, const char* b) {
        const QString v = text(balloon, a);
        return v.isNull() ? text(balloon, b) : v;
    };
    // Measuring and painting both take their lines from here, which keeps the sizes in textSize_
    // and textSize2_ valid for the texts drawn. A null line means no line.
    switch (k) {
    case LinkApp: return {text(balloon, "name"), first("genre", "subtitle")};
    case LinkSong: return {text(balloon, "name"), text(balloon, "artist")};
    case LinkAlbum: return {text(balloon, "name"), text(balloon, "artist")};
    case LinkPlaylist: return {text(balloon, "name"), text(balloon, "curator")};
    case LinkSharedDocument: return {text(balloon, "title"), text(balloon, "application")};
    case LinkBook:
    case LinkAudioBook: return {text(balloon, "name"), text(balloon, "author")};
    case LinkRadio: return {text(balloon, "name"), QString()};
    case LinkMap: return {text(balloon, "name"), first("address", "title")};
    case LinkOnlyURL3: {
        // The callers leave out a line by isNull, so an empty site is turned into a null string;
        // otherwise it would be measured and drawn as an empty line.
        const QString site = linkSiteText(balloon, true);
        return {text(balloon, "title"), site.isEmpty() ? QString() : site};
    }
    // Stocks and the first two onlyurl kinds compose their own texts where they are measured and
    // drawn, and photo collections have none.
    default: return {};
    }
}

// Draws the upright copy of a prepared picture into target.
void drawUpright(QPainter& painter, const QImage& upright, const QRectF& target)
{
    if (upright.isNull() || target.isEmpty())
        return;
    // The save and restore keep the smoothing hint from leaking into whatever the caller draws
    // next.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, upright);
    painter.restore();
}

} // namespace

// Resolves an attachment key to a decoded picture in three steps: find the file, have a preview
// made for the resolution, decode that preview. A null image comes back for an empty key or when
// no preview results, so callers check width and height before using it. With loaderMustFind
// false, a failed lookup does not end the attempt: the preview is still requested with whatever
// paths the loader filled in.
QImage SSMessageCellSMS::loadBalloonPicture(const QString& key, QSizeF resolution, bool loaderMustFind) const
{
    if (key.isEmpty())
        return {};
    QVariantMap row;
    QString path, destPath;
    const bool found =
        attachmentLoaders().loadAttachmentiOSSMS(QStringLiteral("MediaDomain"), key, &row, &path, &destPath);
    if (loaderMustFind && !found)
        return {};
    QString preview;
    attachmentLoaders().loadAttachmentPreview(path, destPath, row.value(QStringLiteral("mimetype")).toString(),
                                              &preview, resolution);
    if (preview.isEmpty())
        return {};
    return imagedecode::decodeFile(preview).image;
}

// ---------------------------------------------------------------- dispatch

void SSMessageCellSMS::CalcPanelSize_Other(TMessageRecord& message, QSizeF resolution)
{
    // A hidden row stops here, before any attachment is loaded or any size is set.
    if (attachmentRowsHidden()) {
        hide_ = true;
        return;
    }
    const QVariant value = message.GetAdditionalInfo(QStringLiteral("balloon"));
    if (!value.isValid())
        return;
    // The one-letter type picks the provider. A type outside these four leaves mainBubbleSize_ as
    // it was.
    const QVariantMap balloon = value.toMap();
    const QString type = balloon.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("d"))
        CalcPanelSize_Other_digitaltouchballoonprovider(message, resolution);
    else if (type == QLatin1String("m"))
        CalcPanelSize_Other_MSMessageExtensionBalloonPlugin(message, balloon, resolution);
    else if (type == QLatin1String("l"))
        CalcPanelSize_Other_urlballoonprovider(message, balloon, resolution);
    else if (type == QLatin1String("h"))
        CalcPanelSize_Other_handwritingprovider(message, resolution);
}

// Repeats the dispatch of CalcPanelSize_Other on the same "balloon" value. The paint methods rely
// on the images and text sizes that the measuring pass left in the cell, so that pass has to come
// first.
void SSMessageCellSMS::PaintOnCanvas_OtherMessage(QPainter& painter, const TMessageRecord& message, const QRectF& b,
                                                  QSizeF resolution)
{
    const QVariant value = message.GetAdditionalInfo(QStringLiteral("balloon"));
    if (!value.isValid())
        return;
    const QVariantMap balloon = value.toMap();
    const QString type = balloon.value(QStringLiteral("type")).toString();
    // Digital Touch and handwriting draw nothing inside their bubble.
    if (type == QLatin1String("m"))
        PaintOnCanvas_OtherMessage_MSMessageExtensionBalloonPlugin(painter, message, b, balloon);
    else if (type == QLatin1String("l"))
        PaintOnCanvas_OtherMessage_urlballoonprovider(painter, message, b, balloon, resolution);
}

// ---------------------------------------------------------------- Digital Touch and handwriting

void SSMessageCellSMS::CalcPanelSize_Other_digitaltouchballoonprovider(TMessageRecord& message, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, getBubbleColorStyle3(message), getBubbleColorStyle3P(message), {},
                            {});
    // A constant size is enough because the paint dispatch has no branch for this type.
    mainBubbleSize_ = QSizeF(136, 169);
}

void SSMessageCellSMS::CalcPanelSize_Other_handwritingprovider(TMessageRecord& message, QSizeF resolution)
{
    SetupTheme_BubbleConfig(message, resolution, getBubbleColorStyle2(message), getBubbleColorStyle2P(message), {},
                            {});
    mainBubbleSize_ = QSizeF(136, 169);
}

// ---------------------------------------------------------------- iMessage app extensions

namespace {

// The measured texts of an extension balloon. The subcaption and the tertiary subcaption share the
// bottom row, and m is the height of that row.
struct ExtensionTexts {
    QSizeF caption{0, 0};
    QSizeF sub{0, 0};
    QSizeF tertiary{0, 0};
    double m = 0;
};

// The caption may wrap at 180, while the other two stay on one line. The fonts have to match those
// of the paint method, which reuses these sizes. A null text keeps its zero size and so adds no
// height.
ExtensionTexts measureExtensionTexts(const QVariantMap& balloon, double offset)
{
    ExtensionTexts t;
    const QString caption = text(balloon, "caption");
    const QString sub = text(balloon, "subcaption");
    const QString tertiary = text(balloon, "tertiary-subcaption");
    if (!caption.isNull())
        t.caption = measured(caption, {cellfonts::boldSystemFont(12 + offset)}, 180);
    // Single lines: measured without a width limit.
    if (!sub.isNull())
        t.sub = measured(sub, {cellfonts::systemFont(12 + offset)}, 1e6);
    if (!tertiary.isNull())
        t.tertiary = measured(tertiary, {cellfonts::systemFont(12 + offset)}, 1e6);
    t.m = std::max(t.sub.height(), t.tertiary.height());
    return t;
}

} // namespace

// Sizes the panel as a picture area with the caption and the shared subcaption row added to its
// height, and leaves the rounded picture and three text sizes in the cell for painting.
void SSMessageCellSMS::CalcPanelSize_Other_MSMessageExtensionBalloonPlugin(TMessageRecord& message,
                                                                           const QVariantMap& balloon,
                                                                           QSizeF resolution)
{
    bubbleConfigKey_ = QStringLiteral("nobubble");
    const QImage picture = loadBalloonPicture(message.AttachmentFullKey(), resolution, false);
    // This area stands in when no picture can be loaded, so the texts still get a panel.
    double pw = 280, ph = 40;
    if (picture.width() > 0 && picture.height() > 0) {
        // The picture is rounded at its own pixel size, and that size also becomes the picture
        // area: unlike the link previews, nothing is fitted into a box here.
        attachmentImage_ = roundCornerImage(picture, 30, true, true, picture.width(), picture.height(), 8);
        pw = picture.width();
        ph = picture.height();
    }
    const ExtensionTexts t = measureExtensionTexts(balloon, view_.printFontSizeOffset());
    // Kept for the paints: measured once per cell.
    textSize_ = t.caption;
    textSize2_ = t.sub;
    textSize3_ = t.tertiary;
    // The height adds 4 above the texts and the 6 that the paint method leaves below them. A 300
    // by 200 picture with a caption 15 high and a row 14 high gives 308 by 239.
    mainBubbleSize_ = QSizeF(pw + 8, ph + t.caption.height() + t.m + 4 + 6);
}

void SSMessageCellSMS::PaintOnCanvas_OtherMessage_MSMessageExtensionBalloonPlugin(QPainter& painter,
                                                                                  const TMessageRecord& message,
                                                                                  const QRectF& b,
                                                                                  const QVariantMap& balloon)
{
    // Incoming bubbles shift their content 4 points to the right; the same shift appears in the
    // link previews.
    const double x0 = received(message) ? b.x() + 4 : b.x();
    const double y = b.y(), w = b.width(), h = b.height();
    // The picture goes first because the texts are laid over the lower part of the same rectangle.
    if (!attachmentImage_.isNull())
        drawUpright(painter, attachmentUpright_.of(attachmentImage_), QRectF(x0, y, mainBubbleSize_.width(), mainBubbleSize_.height()));
    const double o = view_.printFontSizeOffset();
    const QColor colour =
        settingColour(received(message) ? "NSColor_SMSBUBBLETEXTIN_NORMAL" : "NSColor_SMSBUBBLETEXTOUT_NORMAL");
    // The sizes come from the measuring pass; m was not kept, so it is worked out again from the
    // two row texts.
    ExtensionTexts t;
    t.caption = textSize_;
    t.sub = textSize2_;
    t.tertiary = textSize3_;
    t.m = std::max(t.sub.height(), t.tertiary.height());
    // The texts are placed upwards from the bottom edge: a margin of 6, then the shared row of
    // height m, then the caption directly above it. A missing row makes m zero and lets the
    // caption sink to the margin.
    const QString caption = text(balloon, "caption");
    const QString sub = text(balloon, "subcaption");
    const QString tertiary = text(balloon, "tertiary-subcaption");
    if (!caption.isNull())
        textMeasurer().draw(painter, caption, {cellfonts::boldSystemFont(12 + o), colour},
                            QRectF(x0 + 46, y + h - t.caption.height() - t.m - 6, t.caption.width(),
                                   t.caption.height()));
    // The subcaption keeps its own width, up to the bubble's right edge less 10 points.
    if (!sub.isNull())
        textMeasurer().draw(painter, sub, {cellfonts::systemFont(12 + o), colour},
                            QRectF(x0 + 46, y + h - t.m - 6, std::max(0.0, std::min(t.sub.width(), x0 - b.x() + w - 46 - 10)), t.m));
    // The tertiary subcaption is aligned to the right by subtracting its measured width, ending 10
    // points before the bubble's edge.
    if (!tertiary.isNull())
        textMeasurer().draw(painter, tertiary, {cellfonts::systemFont(12 + o), colour},
                            QRectF(b.x() + w - t.tertiary.width() - 10, y + h - t.m - 6, t.tertiary.width(), t.m));
}

// ---------------------------------------------------------------- rich link previews

void SSMessageCellSMS::CalcPanelSize_Other_urlballoonprovider(TMessageRecord& message, const QVariantMap& balloon,
                                                              QSizeF resolution)
{
    // The size starts as the kind's box, is replaced by the fitted icon, and then by the fitted
    // picture if there is one. measureLinkKind finally adds the room for texts and margins.
    const LinkKindRow kind = linkKind(balloon);
    QSizeF s = kind.box;

    bool haveIcon = false;
    const QString iconKey = message.GetAdditionalInfo(QStringLiteral("BalloonIconAttachmentKey")).toString();
    if (!iconKey.isEmpty()) {
        // Here the loader must find the file, so an icon that cannot be located leaves the kind's
        // box as the size.
        const QImage icon = loadBalloonPicture(iconKey, resolution, true);
        if (icon.width() > 0 && icon.height() > 0) {
            // The rounded icon travels to the paint method inside the message, not in a field of
            // the cell.
            message.SetAdditionalInfo(QStringLiteral("BalloonIcon"), roundCornerImage(icon, 30, true, true, 36, 36, 6));
            // The icon's own size, kept within the kind's box (a large artwork would
            // otherwise stretch the bubble far beyond the icon drawn in it).
            s = fitPictureIntoBox(QSizeF(icon.size()), kind.box);
            haveIcon = true;
        }
    }

    bool havePicture = false;
    const QImage picture = loadBalloonPicture(message.AttachmentFullKey(), resolution, false);
    const double pw = picture.width(), ph = picture.height();
    if (pw > 0 && ph > 0) {
        const QSizeF fitted = fitPictureIntoBox(QSizeF(pw, ph), kind.box);
        // The corners are cut at the picture's full pixel size and shrink with it when drawn, so
        // the radius is scaled up beforehand to look like about 14 points. A 640 by 480 picture
        // fitted to 320 by 240 has a scale of 2 and gets a radius of 28.
        const double radius = std::round(std::max(pw / fitted.width(), ph / fitted.height()) * 14);
        attachmentImage_ = roundCornerImage(picture, kind.mask, true, true, pw, ph, radius);
        // A picture overrides the size taken from the icon; the icon itself stays in the message
        // and can still be drawn.
        s = fitted;
        havePicture = true;
    }
    // With no image at all, this kind starts from zero so that its texts alone decide the bubble,
    // instead of keeping the empty 280 by 40 box.
    if (kind.kind == LinkOnlyURL1 && !havePicture && !haveIcon)
        s = QSizeF(0, 0);
    if (kind.kind != LinkOther)
        measureLinkKind(message, balloon, kind.kind, s, resolution);
    mainBubbleSize_ = s;
}

// Turns the image size in s into the bubble size and leaves the text sizes needed for painting.
// The kind arrives as an int because LinkKind lives in this file's unnamed namespace and cannot be
// named in the class declaration.
void SSMessageCellSMS::measureLinkKind(TMessageRecord& message, const QVariantMap& balloon, int k, QSizeF& s,
                                       QSizeF resolution)
{
    const LinkKind kind = LinkKind(k);
    const double o = view_.printFontSizeOffset();
    // The incoming size is copied because s is overwritten below.
    const double W = s.width(), H = s.height();
    // A photo collection is just its picture: the size stays as it is, and the return comes before
    // a bubble theme is set up.
    if (kind == LinkPhotos) {
        bubbleConfigKey_ = QStringLiteral("nobubble");
        return;
    }
    SetupTheme_BubbleConfig(message, resolution, getBubbleColorStyle2(message), getBubbleColorStyle2P(message), {},
                            {});
    if (isCard(kind)) {
        // An app card keeps 48 points back because its text starts at 44, right of the icon. With
        // a picture 320 wide its lines wrap at 272, those of a book at 308.
        const double limit = (kind == LinkApp || kind == LinkRadio) ? W - 48 : W - 12;
        const auto [line1, line2] = cardLines(kind, balloon);
        // A missing line must reset its size to zero, since linkStripHeight and the paint method
        // read both fields whether or not the line exists.
        textSize_ = line1.isNull() ? QSizeF(0, 0) : measured(line1, {cellfonts::boldSystemFont(12 + o)}, limit);
        textSize2_ = line2.isNull() ? QSizeF(0, 0) : measured(line2, {cellfonts::systemFont(11 + o)}, limit);
        // Both text sizes must be set before linkStripHeight is called. The extra 6 points of
        // width are taken off again as the inset when the picture is drawn. A 320 by 240 picture
        // over a strip of 52 gives 326 by 292.
        s = QSizeF(W + 6, H + linkStripHeight());
        return;
    }
    switch (kind) {
    case LinkSong:
    // These rows reserve a fixed 160 points for the text beside the icon instead of measuring it:
    // the default 60 by 60 box becomes 220 by 72.
    case LinkSharedDocument: s = QSizeF(W + 160, H + 12); break;
    case LinkStocks: {
        const double siteW = measured(linkSiteText(balloon, false), {cellfonts::systemFont(12 + o)}, 280).width();
        s = QSizeF(W + siteW + 24, H + 8 + 9);
        break;
    }
    case LinkOnlyURL1: {
        const QString host = text(balloon, "host"), title = text(balloon, "title");
        const QSizeF a = host.isNull() ? QSizeF() : measured(host, {cellfonts::boldSystemFont(12 + o)}, 280);
        const QSizeF c = title.isNull() ? QSizeF() : measured(title, {cellfonts::systemFont(12 + o)}, 280);
        const double tw = std::round(std::max(a.width(), c.width()));
        const double th = std::round(a.height() + c.height());
        // The icon and the texts stand side by side, so widths add up while the taller of the two
        // sets the height. An icon area of 40 by 40 with texts 120 wide and 30 high in total gives
        // 184 by 57.
        s = QSizeF(W + tw + 24, std::max(H, th) + 8 + 9);
        break;
    }
    case LinkOnlyURL2: {
        // This kind is sized from its texts alone; the incoming W and H are not used, so a loaded
        // picture or icon has no effect on the bubble.
        const QString title = text(balloon, "title");
        const QString site = linkSiteText(balloon, true);
        textSize_ = title.isNull() ? QSizeF(0, 0) : measured(title, {cellfonts::boldSystemFont(12 + o)}, 180);
        textSize2_ = site.isEmpty() ? QSizeF(0, 0) : measured(site, {cellfonts::systemFont(11 + o)}, 180);
        // The width holds the wider text, the 24 points of the compass and 24 of margins. The gap
        // of 6 between the lines counts only when there is a site. A title of 150 by 15 over a
        // site of 100 by 13 gives 198 by 46.
        s = QSizeF(std::max(textSize_.width(), textSize2_.width()) + 24 + 6 + 6 + 12,
                   textSize_.height() + (textSize2_.height() != 0 ? 6 + textSize2_.height() : 0) + 6 + 6);
        break;
    }
    default: break;
    }
}

// Height of the text strip of a card, shared by measuring and painting so that the two agree; it
// reads textSize_ and textSize2_, which must be set first. The content is at least 36 high, with 8
// above and below. Lines of 15 and 13 come to 34 with their gap, so the strip is 52; lines of 20
// and 18 come to 44 and give 60.
double SSMessageCellSMS::linkStripHeight() const
{
    return std::max(textSize_.height() + (textSize2_.height() > 0 ? 6 + textSize2_.height() : 0), 36.0) + 8 + 8;
}

void SSMessageCellSMS::PaintOnCanvas_OtherMessage_urlballoonprovider(QPainter& painter, const TMessageRecord& message,
                                                                     const QRectF& b, const QVariantMap& balloon,
                                                                     QSizeF resolution)
{
    const LinkKind kind = linkKind(balloon).kind;
    const double x = b.x(), y = b.y(), w = b.width(), h = b.height();
    const double x0 = received(message) ? x + 4 : x;
    const double bw = mainBubbleSize_.width(), bh = mainBubbleSize_.height();
    const double o = view_.printFontSizeOffset();
    const QColor colour = settingColour("NSColor_SMSBUBBLETEXTIN_NORMAL");
    // This is a null image when no icon was stored, and the branches below test for that.
    const QImage icon = message.GetAdditionalInfo(QStringLiteral("BalloonIcon")).value<QImage>();
    const TextStyle bold12{cellfonts::boldSystemFont(12 + o), colour};
    const TextStyle regular11{cellfonts::systemFont(11 + o), colour};

    // The picture drawn whole: across the bubble's width above the strip, or its height.
    auto drawPicture = [&](double strip, double inset) {
        if (attachmentImage_.isNull() || !(bw > 0) || !(bh > 0))
            return;
        const double iw = attachmentImage_.width(), ih = attachmentImage_.height();
        // The ratios tell which side of the picture limits it. For a 640 by 480 picture in a 326
        // by 292 bubble they are about 1.96 and 1.64, so it spans the width less the inset, 320,
        // and stops above the strip of 52 at a height of 240. Otherwise it takes the full height
        // and a width in proportion.
        const float rw = float(iw / bw), rh = float(ih / bh);
        if (rw > rh)
            drawUpright(painter, attachmentUpright_.of(attachmentImage_), QRectF(x0 + 1, y, bw - inset, bh - strip));
        else
            drawUpright(painter, attachmentUpright_.of(attachmentImage_), QRectF(x0 + 1, y, iw / rh - inset, bh));
    };

    if (isCard(kind)) {
        // The strip is measured up from the bubble's bottom, so its content stays there however
        // tall the picture is.
        const double P = std::trunc(linkStripHeight());
        drawPicture(P, 6);
        if (kind == LinkApp && !icon.isNull())
            drawUpright(painter, balloonIconUpright_.of(icon),
                         QRectF(x0 + 6, y + h - P + std::round((P - icon.height()) / 2), icon.width(), icon.height()));
        // The app's text clears the icon, which begins at 6; other cards have no icon in the strip
        // and start near the edge.
        const double tx = kind == LinkApp ? x0 + 44 : x0 + 8;
        const auto [line1, line2] = cardLines(kind, balloon);
        if (!line1.isNull())
            textMeasurer().draw(painter, line1, bold12, QRectF(QPointF(tx, y + h - P + 8), textSize_));
        if (!line2.isNull())
            textMeasurer().draw(painter, line2, regular11,
                                QRectF(QPointF(tx, y + h - P + 8 + textSize_.height() + 6), textSize2_));
        return;
    }
    switch (kind) {
    case LinkPhotos:
        drawPicture(0, 0);
        return;
    case LinkSong:
    case LinkSharedDocument: {
        // A missing icon counts as zero wide, which moves the text left into its place and widens
        // the text box by the same amount.
        const double iw = icon.isNull() ? 0 : icon.width(), ih = icon.isNull() ? 0 : icon.height();
        if (!icon.isNull())
            drawUpright(painter, balloonIconUpright_.of(icon), QRectF(x0 + 8, y + (h - ih) / 2 - 1, iw, ih));
        const double tx = x0 + 8 + iw + 4;
        const double tw = w - (x0 - x) - iw - 8 - 6;
        // The two lines sit 14 points apart and are centred as a block 24 high, then raised by 2.
        // In a bubble 72 high they start at 22 and 36.
        const double y1 = y + (h - 24) / 2 - 2;
        const auto [line1, line2] = cardLines(kind, balloon);
        if (!line1.isNull())
            textMeasurer().draw(painter, line1, bold12, QRectF(tx, y1, tw, 16));
        if (!line2.isNull())
            textMeasurer().draw(painter, line2, regular11, QRectF(tx, y1 + 12 + 2, tw, 16));
        return;
    }
    case LinkStocks:
    case LinkOnlyURL1: {
        // Here the icon stands at the right edge, and its width is taken from the text box on the
        // left.
        const double iw = icon.isNull() ? 0 : icon.width();
        if (!icon.isNull())
            drawUpright(painter, balloonIconUpright_.of(icon), QRectF(x0 + w - iw - 14, y + h - 36 - 10, iw, icon.height()));
        const double tx = x0 + 6;
        const double tw = w - (x0 - x) - iw - 24;
        // Without an icon a text box is one line of its font high.
        auto boxHeight = [&](const QString& t, const TextStyle& style) {
            // The lower bound of 1 keeps the measuring width positive when the icon and margins
            // use up a narrow bubble.
            return icon.isNull() ? measured(t, style, std::max(1.0, tw)).height() : double(icon.height());
        };
        if (kind == LinkStocks) {
            const QString site = linkSiteText(balloon, false);
            const double B = boxHeight(site, bold12);
            textMeasurer().draw(painter, site, bold12, QRectF(tx, y + (h - B) / 2 - 4, tw, B));
            return;
        }
        const QString title = text(balloon, "title"), host = text(balloon, "host");
        // With both texts present, each gets a box of 16 and the second starts 14 below the first.
        // In a bubble 57 high they start at 12.5 and 26.5.
        double B = 16, y1 = y + (h - 24) / 2 - 4;
        if (title.isNull() || host.isNull()) {
            B = title.isNull() ? boxHeight(host, regular11) : boxHeight(title, bold12);
            y1 = y + (h - B) / 2 - 4;
        }
        if (!title.isNull())
            textMeasurer().draw(painter, title, bold12, QRectF(tx, y1, tw, B));
        if (!host.isNull())
            textMeasurer().draw(painter, host, regular11, QRectF(tx, y1 + 12 + 2, tw, B));
        return;
    }
    case LinkOnlyURL2: {
        // Both texts are placed by the sizes from measureLinkKind, the site below the title's
        // measured height, so the same title and site must be built here.
        const QString title = text(balloon, "title");
        const QString site = linkSiteText(balloon, true);
        if (!title.isNull())
            textMeasurer().draw(painter, title, bold12, QRectF(QPointF(x0 + 10, y + 6), textSize_));
        if (!site.isEmpty())
            textMeasurer().draw(painter, site, regular11,
                                QRectF(QPointF(x0 + 10, y + 6 + textSize_.height() + 6), textSize2_));
        // The compass is rendered in device pixels for a 24 point square, counting 72 points to
        // the inch: at a resolution of 144 the side is 48 pixels. That keeps it sharp when it is
        // drawn into 24 by 24.
        const double side = std::round(resolution.width() / 72 * 24);
        const QImage compass =
            settings().getResourceByName(QStringLiteral("safari.fill"), QSizeF(side, side), QStringLiteral("svg"));
        if (!compass.isNull()) {
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(x + w - 4 - 24 - (received(message) ? 0 : 4), y + (h - 24) / 2, 24, 24), compass);
            painter.restore();
        }
        return;
    }
    default: return;
    }
}

} // namespace velmor
