// Display settings of a source and the theme pictures of the conversation view.
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "ui/conversation/conversation_host.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/shown_state.h"

#include <QRegularExpression>

#include <cmath>

namespace velmor {

namespace {

commonController& settings()
{
    return commonController::sharedInstance();
}

// Returns the value as text whatever type it was stored with, so callers compare with strings such
// as "0" even when a number was written.
QString textSetting(const char* key, const char* defaultValue)
{
    return settings().getVar(QString::fromLatin1(key), QString::fromLatin1(defaultValue)).toString();
}

void store(const char* key, const QVariant& value)
{
    settings().setVar(QString::fromLatin1(key), value);
}

// State suffixes of the picture names in the order of SmsBubbleState.
const char* const kStateNames[4] = {"n", "p", "ep", "s"};

} // namespace

// Gives the number before the first dot, or 0 for a text that doesn't start with a number (leading
// blanks are allowed). Callers take 0 as "version unknown".
int SSMessageViewController::majorVersion(const QString& productVersion)
{
    // Takes at most one dotted part, so that "14.4.1" yields "14.4", which toFloat can read; the
    // whole text would not convert. Static, so the pattern is built once.
    static const QRegularExpression leading(QStringLiteral(R"(^\s*([0-9]+(\.[0-9]*)?))"));
    const QRegularExpressionMatch m = leading.match(productVersion);
    if (!m.hasMatch())
        return 0;
    // Read as a single-precision number and rounded down, as the phone's version texts
    // have always been read ("7.1.2" -> 7).
    const float value = m.captured(1).toFloat();
    // A long run of digits reads as infinity or as a number too big for int, and converting that
    // would be undefined. Such a value counts as unknown too.
    if (!std::isfinite(value) || value < 0 || value > 1e6f)
        return 0;
    return int(std::floor(value));
}

// Turns the user's choices and the phone's version into the CONST_CURRENT... settings. The choice
// "0" means automatic, for the theme as for the grouping; the CONST_DEFAULT... settings are only
// read here, so the choice survives a change of phone.
void SSMessageViewController::ApplySettings_iOSSMS()
{
    const int v = majorVersion(shownWindowState().productVersion);

    const QString choice = textSetting("CONST_DEFAULTTHEME_IOSSMS", "0");
    QString theme;
    int versionNumber = v;
    // Automatic: versions 1 to 7 get theme "1", later ones and the unknown version 0 get "2". A
    // chosen theme also replaces the version stored below: with "7.1.2", automatic stores "1" and
    // 7, while the choice "2" stores "2" and 9.
    if (choice == QLatin1String("0")) {
        theme = (v >= 1 && v <= 7) ? QStringLiteral("1") : QStringLiteral("2");
    } else {
        theme = choice;
        versionNumber = choice == QLatin1String("1") ? 6 : 9;
    }
    // updateiOSSMSTheme reads the theme from this setting and takes no argument, so it has to be
    // stored before that method runs.
    store("CONST_CURRENTTHEME_IOSSMS", theme);
    store("CONST_CURRENTIOSVERSION", versionNumber);

    // The lambda holds theme by reference, so this call must not return before the lambda has run.
    dispatchMainSync([&] { conversationHost().updateThemesIOSSMS(*this, theme); });

    // The automatic grouping follows the phone's own version, even under a chosen theme.
    const QString grouping = textSetting("CONST_DEFAULTTHREADUNDER", "0");
    // Uses v and not versionNumber: a phone on 16 with theme "1" chosen stores version 6 above but
    // still gets grouping "1". Version 14 and below, and an unknown one, get "2".
    if (grouping != QLatin1String("0"))
        store("CONST_CURRENTTHREADUNDER", grouping);
    else
        store("CONST_CURRENTTHREADUNDER", v > 14 ? QStringLiteral("1") : QStringLiteral("2"));

    ApplySettings_Common();
}

// As for SMS, but the automatic choice is always "2": the phone's version plays no part.
void SSMessageViewController::ApplySettings_iOSWhatsAppWABusiness()
{
    const QString choice = textSetting("CONST_DEFAULTTHEME_IOSWHATSAPP", "0");
    const QString theme = choice == QLatin1String("0") ? QStringLiteral("2") : choice;
    store("CONST_CURRENTTHEME_IOSWHATSAPP", theme);
    dispatchMainSync([&] { conversationHost().updateThemesIOSWhatsApp(*this, theme); });
    ApplySettings_Common();
}

// Fills the colour tables that getBubbleColorFrom looks up by style and colour key. Only "s2" has
// border colours; asking "s1" for one gives an invalid colour, which getBubbleConfigKey writes as
// "__".
void SSMessageViewController::ApplySettings_Messenger()
{
    auto rgb = [](int r, int g, int b) { return QColor(r, g, b); };
    QMap<QString, QColor> s1{
        {QStringLiteral("bc.i.n"), rgb(242, 243, 245)}, {QStringLiteral("tc.i.n"), rgb(32, 33, 37)},
        {QStringLiteral("bc.i.p"), rgb(23, 79, 166)},   {QStringLiteral("tc.i.p"), rgb(254, 255, 255)},
        {QStringLiteral("bc.o.n"), rgb(210, 228, 252)}, {QStringLiteral("tc.o.n"), rgb(23, 79, 166)},
        {QStringLiteral("bc.o.p"), rgb(23, 79, 166)},   {QStringLiteral("tc.o.p"), rgb(254, 255, 255)},
    };
    QMap<QString, QColor> s2{
        {QStringLiteral("bc.i.n"), rgb(255, 255, 255)},   {QStringLiteral("tc.i.n"), rgb(32, 33, 37)},
        {QStringLiteral("bc.i.p"), rgb(23, 79, 166)},     {QStringLiteral("tc.i.p"), rgb(254, 255, 255)},
        {QStringLiteral("bc.o.n"), rgb(255, 255, 255)},   {QStringLiteral("tc.o.n"), rgb(23, 79, 166)},
        {QStringLiteral("bc.o.p"), rgb(23, 79, 166)},     {QStringLiteral("tc.o.p"), rgb(254, 255, 255)},
        {QStringLiteral("border.n"), rgb(219, 220, 224)}, {QStringLiteral("border.p"), rgb(23, 79, 166)},
    };
    currentBubbleStyle_.clear();
    currentBubbleStyle_.insert(QStringLiteral("s1"), s1);
    currentBubbleStyle_.insert(QStringLiteral("s2"), s2);
    ApplySettings_Common();
}

// Last step of the three ApplySettings methods above. The flag is first reset to "0", since a "1"
// left from the source shown before would otherwise stay; then either of two independent
// conditions can set it.
void SSMessageViewController::ApplySettings_Common()
{
    store("CONST_HideMMSPanel", QStringLiteral("0"));
    if (textSetting("CONST_IgnoreMMS", "0") == QLatin1String("1"))
        store("CONST_HideMMSPanel", QStringLiteral("1"));
    // An archive written without its attachments says so in its description.
    const WindowState window = shownWindowState();
    if (window.historyType == HistoryIndexCellArchive &&
        window.deviceInfo.value(QStringLiteral("mms")).toString() == QLatin1String("NOMMS"))
        store("CONST_HideMMSPanel", QStringLiteral("1"));
}

// Loads the 3 x 4 x 9 bubble parts and the edit pictures, then takes the part sizes from them. The
// sizes must be read after the loading loop.
void SSMessageViewController::updateiOSSMSTheme()
{
    const QString theme = textSetting("CONST_CURRENTTHEME_IOSSMS", "2");
    store("NSColor_SMSBUBBLETEXTIN_NORMAL", QColor(Qt::black));
    store("NSColor_SMSBUBBLETEXTOUT_NORMAL", theme == QLatin1String("2") ? QColor(Qt::white) : QColor(Qt::black));

    const QString bmp = QStringLiteral("bmp");
    // Indexed by SmsBubbleSet, as smsBubblePart does, so the order must follow that enum. Sets 1
    // and 2 share the prefix and differ only in the suffix: set 2, state 2, part 5 is the picture
    // "o5ep_i".
    const char* const setPrefix[3] = {"i", "o", "o"};
    const char* const setSuffix[3] = {"", "", "_i"};
    for (int set = 0; set < 3; ++set) {
        for (int state = 0; state < 4; ++state) {
            for (int part = 1; part <= 9; ++part) {
                const QString name = QStringLiteral("%1%2%3%4")
                                         .arg(QLatin1String(setPrefix[set]))
                                         .arg(part)
                                         .arg(QLatin1String(kStateNames[state]), QLatin1String(setSuffix[set]));
                smsBubbles_[set][state][part - 1] = settings().getResourceByName(name, bmp);
            }
        }
    }
    editCheckN_ = settings().getResourceByName(QStringLiteral("ecn"), bmp);
    editCheckS_ = settings().getResourceByName(QStringLiteral("ecs"), bmp);
    editLine_ = settings().getResourceByName(QStringLiteral("el"), bmp);
    backEdit_ = settings().getResourceByName(QStringLiteral("backe"), bmp);

    // Only the pictures of state 0 are measured; a different size in another state would not show
    // in these rectangles. A null picture gives an empty one.
    for (int part = 0; part < 9; ++part) {
        const QImage& in = smsBubbles_[int(SmsBubbleSet::Received)][0][part];
        const QImage& out = smsBubbles_[int(SmsBubbleSet::SentSMS)][0][part];
        rectSMSI_[size_t(part)] = QRectF(0, 0, in.width(), in.height());
        rectSMSO_[size_t(part)] = QRectF(0, 0, out.width(), out.height());
    }
}

void SSMessageViewController::updateiOSWhatsAppTheme()
{
    const QString png = QStringLiteral("png");
    whatsAppIn_ = settings().getResourceByName(QStringLiteral("whatsappin"), png);
    whatsAppOut_ = settings().getResourceByName(QStringLiteral("whatsappout"), png);
    whatsAppArrowIn_ = settings().getResourceByName(QStringLiteral("whatsapparrowin"), png);
    whatsAppArrowOut_ = settings().getResourceByName(QStringLiteral("whatsapparrowout"), png);
    whatsAppReplyIn_ = settings().getResourceByName(QStringLiteral("whatsappreplyin"), png);
    whatsAppReplyOut_ = settings().getResourceByName(QStringLiteral("whatsappreplyout"), png);
    // Only the size of this picture is needed, for rectInfo_; the picture itself is not kept.
    const QImage blue = settings().getResourceByName(QStringLiteral("whatsappblue"), png);

    rectInfo_ = bandSplit(blue.size(), 4, false);
    // The outgoing arrow and bubble reuse the rectangles measured on the incoming ones, so each
    // pair of pictures must have the same size.
    rectWAArrowI_ = bandSplit(whatsAppArrowIn_.size(), 2, false);
    rectWAArrowO_ = rectWAArrowI_;
    rectWAI_ = bandSplit(whatsAppIn_.size(), 2, false);
    rectWAO_ = rectWAI_;
    rectWAReply_ = bandSplit(whatsAppReplyIn_.size(), 3, true);
}

// Parts count from 1, as in the picture names, while the array counts from 0. A part outside 1 to
// 9 gives a null picture; set and state are not checked.
QImage SSMessageViewController::smsBubblePart(SmsBubbleSet set, SmsBubbleState state, int part) const
{
    if (part < 1 || part > 9)
        return {};
    return smsBubbles_[int(set)][int(state)][part - 1];
}

// Cuts the top band of a picture made of equal bands stacked vertically into nine parts, row by
// row, with a middle column and row one pixel thick for stretching. For 40 x 80 and 2 bands, the
// band is 40 high, a and b are 20, and the columns are 20, 1 and 19 wide.
NineRects bandSplit(QSizeF pictureSize, int bands, bool replyLayout)
{
    const double wp = pictureSize.width();
    const double hp = pictureSize.height();
    double hb = 0;
    switch (bands) {
    case 4: hb = std::round(hp * 0.25); break;
    case 2: hb = std::round(hp * 0.5); break;
    case 3: hb = std::round(hp / 3.0); break;
    default: hb = hp; break;
    }
    const double a = std::floor(wp * 0.5);
    const double b = std::floor(hb * 0.5);
    // The far side gives up one pixel to the middle when the size is even (20 + 1 + 19 = 40). The
    // reply layout keeps the full half, which fills an odd size: 41 is 20 + 1 + 20.
    const double farW = replyLayout ? a : a - 1;
    const double farH = replyLayout ? b : b - 1;
    return NineRects{
        QRectF(0, 0, a, b),         QRectF(a, 0, 1, b),         QRectF(a + 1, 0, farW, b),
        QRectF(0, b, a, 1),         QRectF(a, b, 1, 1),         QRectF(a + 1, b, farW, 1),
        QRectF(0, b + 1, a, farH),  QRectF(a, b + 1, 1, farH),  QRectF(a + 1, b + 1, farW, farH),
    };
}

} // namespace velmor
