/*
 * Lays out the right-hand area: source tabs or the search list at the top, then a panel of
 * controls, the content and a bottom panel. showRightView computes the content rectangle, places
 * the widget for the requested type in it and stands the upper parts on its top edge. Positions
 * are worked out from the bottom-left corner and converted by the geometry helpers. Tabs have to
 * be shown or hidden before updateMessageSourceButtonsOrigin runs, since it centres only those not
 * hidden. Clicks leave as signals, and nothing here switches the view in response.
 */
#include "ui/shell/right_view.h"

#include "ui/shell/appkit_geometry.h"
#include "ui/shell/shell_fonts.h"
#include "ui/shell/standin_panels.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmor {

// ---- SourceButton

SourceButton::SourceButton(int source, const QString& title, QWidget* parent)
    : QWidget(parent), source_(source), title_(title)
{
    resize(160, 32);
    setCursor(Qt::PointingHandCursor);
}

void SourceButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isSelectedSource();
    // A tab: rounded at the top, open at the bottom where it meets the top panel.
    QRectF r = QRectF(rect()).adjusted(1.5, 0.5, -1.5, 4);
    QPainterPath tab;
    // The rectangle ends 4 below the widget, where painting is clipped, so the tab's bottom line
    // does not appear.
    tab.addRoundedRect(r, 7, 7);
    QColor fill = selected ? QColor(0xff, 0xff, 0xff) : QColor(0xe9, 0xec, 0xf1);
    if (pressed_)
        fill = fill.darker(108);
    p.fillPath(tab, fill);
    p.setPen(QColor(0xb8, 0xbd, 0xc6));
    p.drawPath(tab);
    p.setFont(selected ? boldSystemFont(12) : systemFont(12));
    p.setPen(selected ? themeBlue() : QColor(0x55, 0x5a, 0x63));
    p.drawText(QRectF(rect()).adjusted(4, 0, -4, 0), Qt::AlignCenter, title_);
}

void SourceButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
}

void SourceButton::mouseReleaseEvent(QMouseEvent* e)
{
    // A click counts only if the left button went down on this tab and is released inside it. Qt
    // delivers the release to the pressed widget even when the pointer has left, hence the
    // rectangle test.
    const bool was = pressed_;
    pressed_ = false;
    update();
    if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        Q_EMIT clicked(source_);
}

// ---- RightView

RightView::RightView(QWidget* parent)
    : QWidget(parent), sourceBox_(new QWidget(this)), contactName_(nullptr), dbTypeMain_(nullptr), search_(nullptr),
      topPanel_(new SmsPanelView(this)), bottomPanel_(new SmsPanelView(this)), indexScroll_(new QScrollArea(this)),
      bubbleScroll_(new QWidget(this)), loader_(new LoaderView(this)), searchList_(new SearchListView(this))
{
    // A tab's place in this array is the number it emits when clicked, and
    // showMessageSourceButtons relies on the same order.
    const char* titles[] = {"iPhone SMS", "iPhone WhatsApp", "WhatsApp Business", "Messenger"};
    for (int i = 0; i < 4; ++i) {
        sources_[i] = new SourceButton(i, QString::fromLatin1(titles[i]), sourceBox_);
        // The explicit hide keeps a tab from appearing with the bar until showMessageSourceButtons
        // asks for it.
        sources_[i]->hide();
        connect(sources_[i], &SourceButton::clicked, this, &RightView::messageSourceClicked);
    }
    contactName_ = new QPushButton(topPanel_);
    contactName_->setFlat(true);
    contactName_->setFont(boldSystemFont(13));
    connect(contactName_, &QPushButton::clicked, this, &RightView::contactNameClicked);
    dbTypeMain_ = new SegmentedControl({QStringLiteral("Messages"), QStringLiteral("Deleted")}, 80,
                                       SegmentedControl::Tracking::SelectOne, topPanel_);
    dbTypeMain_->setSelectedSegment(0);
    connect(dbTypeMain_, &SegmentedControl::clicked, this, &RightView::dbTypeMainClicked);
    search_ = new SegmentedControl({QStringLiteral("Search")}, 80, SegmentedControl::Tracking::Momentary, topPanel_);
    // The control has a single segment, so its number is dropped.
    connect(search_, &SegmentedControl::clicked, this, [this](int) { Q_EMIT searchClicked(); });

    indexScroll_->setFrameShape(QFrame::NoFrame);
    // The list inside takes the keys and shows the focus mark, not its scroll area.
    indexScroll_->setFocusPolicy(Qt::NoFocus);
    bubbleScroll_->setObjectName(QStringLiteral("MessageScrollView"));
    searchList_->resize(400, kSearchPanelHeight);
    sourceBox_->resize(400, kSourceBarHeight);
    for (QWidget* w : {static_cast<QWidget*>(indexScroll_), bubbleScroll_, static_cast<QWidget*>(loader_),
                       static_cast<QWidget*>(searchList_), sourceBox_})
        w->hide();
    resize(800, 600);
}

void RightView::awakeFromNib()
{
    topPanel_->setPanelType(1);
    bottomPanel_->setPanelType(2);
    indexScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    indexScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = indexScroll_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    indexScroll_->setPalette(pal);
    indexScroll_->setAutoFillBackground(true);
    // The two controls sit in the vertical middle of the top panel, the switch at the
    // left and Search at the right (placed again when the panel changes width).
    const double ph = kTopPanelHeight;
    // The panel gets its size before the two controls are placed, because Search is measured from
    // the panel's right edge.
    topPanel_->resize(width(), kTopPanelHeight);
    setBottomLeftOrigin(dbTypeMain_, QPointF(8, std::round(ph - dbTypeMain_->height()) / 2));
    setBottomLeftOrigin(search_, QPointF(topPanel_->width() - search_->width() - 8,
                                         std::round(ph - search_->height()) / 2));
}

// The list must not be null. Its widget passes to the scroll area, which deletes it when another
// widget is set or when the area itself goes.
void RightView::setConversationList(ConversationListPort* list)
{
    list_ = list;
    indexScroll_->setWidget(list->widget());
    // The list keeps the size that sizeToCells gives it; a resizable widget would be stretched to
    // the viewport instead.
    indexScroll_->setWidgetResizable(false);
}

void RightView::setBubbleWidget(QWidget* bubbles)
{
    bubbles->setParent(bubbleScroll_);
    bubbles->setGeometry(bubbleScroll_->rect());
    // Giving a widget a new parent hides it, so it has to be shown again.
    bubbles->show();
}

void RightView::paintEvent(QPaintEvent*)
{
    // The content rectangle stays empty until showRightView has run once.
    if (content_.isEmpty())
        return;
    QPainter p(this);
    p.fillRect(qtRectFromBottomLeft(content_, height()), Qt::white);
}

void RightView::placeContent(QWidget* w)
{
    setBottomLeftFrame(w, content_);
}

void RightView::showRightView(int type, bool inSearchMode)
{
    // The container: right of the 280-point left column with margins of 32, above a
    // 50-point strip at the bottom of the window.
    if (QWidget* sup = parentWidget()) {
        // The left edge at 296 leaves 16 beside the column, and the width leaves another 16 at the
        // right. A parent of 1112 by 750 gives a view of 800 by 700.
        resize(sup->width() - 312, sup->height() - 50);
        setBottomLeftOrigin(this, QPointF(296, 50));
    }
    const double h = height();
    setBottomLeftFrame(bottomPanel_, QRectF(0, 0, width(), kBottomPanelHeight));
    const QRectF bottom = bottomLeftFrame(bottomPanel_);
    const QRectF top0 = bottomLeftFrame(topPanel_);
    // The last term is the room above the top panel: the search list's height, or 38, the height a
    // selected tab gets. Outside search mode the panel's upper edge therefore ends 45 below the
    // view's top, whatever the two panel heights are: in a view 700 high it is at 655.
    const double contentHeight = h - kTopPanelHeight - bottom.y() - bottom.height() - 2 -
                                 (inSearchMode ? searchList_->height() : 38);
    content_ = QRectF(bottom.x(), bottom.y() + bottom.height() - 4, bottom.width(), contentHeight);

    auto moveTopPanel = [&](double contentTop) {
        setBottomLeftFrame(topPanel_, QRectF(top0.x(), contentTop - 1, width(), kTopPanelHeight));
    };
    auto addBelowBottomPanel = [&](QWidget* w) {
        w->show();
        // The content reaches 4 into the bottom panel, so it has to lie beneath it for the panel's
        // edge to stay visible.
        w->stackUnder(bottomPanel_);
    };
    switch (type) {
    case RightViewLoader:
        placeContent(loader_);
        moveTopPanel(topOf(content_));
        addBelowBottomPanel(loader_);
        break;
    case RightViewIndex:
        placeContent(indexScroll_);
        // The loader is placed but not shown, so it already has the right frame if it is shown
        // over the list later.
        placeContent(loader_);
        // The list takes the scroll view's width, its rows 61 points high.
        if (list_) {
            // (the content's width: a hidden scroll view lays its viewport out only later)
            list_->setCellSize(QSizeF(content_.width(), 61));
            list_->sizeToCells();
        }
        moveTopPanel(topOf(content_));
        addBelowBottomPanel(indexScroll_);
        break;
    case RightViewBubble:
        placeContent(indexScroll_);
        placeContent(bubbleScroll_);
        placeContent(loader_);
        // The container has no layout, so the bubble widget has to be stretched by hand. Only
        // direct children are touched; anything deeper keeps its own geometry.
        for (QWidget* child : bubbleScroll_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setGeometry(bubbleScroll_->rect());
        moveTopPanel(topOf(content_));
        addBelowBottomPanel(bubbleScroll_);
        break;
    default:
        // An unknown type moves no content and leaves the top panel where it was, but the controls
        // and tabs below are still laid out.
        break;
    }
    // Controls of the top panel follow its width.
    const QRectF top = bottomLeftFrame(topPanel_);
    setBottomLeftOrigin(search_, QPointF(top.width() - search_->width() - 8,
                                         std::round(kTopPanelHeight - search_->height()) / 2));
    // The same distance is kept free on both sides, which centres the name in the panel. A switch
    // at 8 that is 160 wide gives 180, so a panel 800 wide leaves 440 for the name.
    const int nameLeft = dbTypeMain_->x() + dbTypeMain_->width() + 12;
    contactName_->setGeometry(nameLeft, 6, qMax(0, int(top.width()) - 2 * nameLeft), kTopPanelHeight - 12);

    if (inSearchMode) {
        sourceBox_->hide();
        searchList_->resize(width(), searchList_->height());
        // The search list starts 1 below the panel's upper edge and is raised over it, so no gap
        // shows between them.
        setBottomLeftOrigin(searchList_, QPointF(top.x(), topOf(content_) + kTopPanelHeight - 2));
        searchList_->show();
        searchList_->raise();
    } else {
        searchList_->hide();
        setBottomLeftFrame(sourceBox_, QRectF(top.x(), topOf(top), top.width(), kSourceBarHeight));
        sourceBox_->show();
    }
    // The tabs are centred from the bar's frame, so this has to follow the bar's placement.
    updateMessageSourceButtonsOrigin();
}

void RightView::hideMessageSourceButtons()
{
    for (SourceButton* b : sources_)
        b->hide();
}

void RightView::showMessageSourceButtons(bool smsiOS, bool whatsAppiOS, bool waBusinessiOS, bool, bool, bool,
                                         bool messenger)
{
    // This only shows tabs and hides none, so hideMessageSourceButtons has to run first when the
    // set shrinks. The unnamed flags have no tab.
    const bool show[4] = {smsiOS, whatsAppiOS, waBusinessiOS, messenger};
    for (int i = 0; i < 4; ++i)
        if (show[i])
            sources_[i]->show();
}

void RightView::updateMessageSourceButtonsSize(int source)
{
    combination_ = source;
    auto size = [&](int i, int h) {
        // Sizes change from the bottom edge: the tabs stand on the top panel.
        const QRectF f = bottomLeftFrame(sources_[i]);
        setBottomLeftFrame(sources_[i], QRectF(f.x(), f.y(), 160, h));
    };
    if (source >= 0 && source <= 2)
        for (int i = 0; i < 3; ++i)
            size(i, i == source ? 38 : 32);
    else if (source == MessageSourceMessenger)
        size(3, 38);
}

void RightView::updateMessageSourceButtonsOrigin()
{
    int n = 0;
    // The tab's own hidden flag is counted, so the result is right even while the bar is not on
    // screen.
    for (SourceButton* b : sources_)
        n += b->isHidden() ? 0 : 1;
    if (n == 0)
        return;
    const QRectF bar = bottomLeftFrame(sourceBox_);
    const double x = bar.x(), w = bar.width();
    // For a bar 800 wide at 0, a single tab starts at 321, two start at 242 and 399, and three at
    // 163, 320 and 477.
    double start = 0;
    if (n == 1)
        start = roundHalfAway((w - 158) / 2) + x;
    else if (n == 2)
        start = roundHalfAway(w / 2) + x - 158;
    else
        start = roundHalfAway((w - 158) / 2) + x - 158;
    start = std::trunc(start);
    for (SourceButton* b : sources_) {
        if (b->isHidden())
            continue;
        // Buttons stand 2 points below the bar's bottom edge, over the top panel's rim.
        setBottomLeftOrigin(b, QPointF(start, -2));
        // The step is 3 less than a tab's width of 160, so neighbouring tabs overlap slightly.
        start += 157;
    }
}

} // namespace velmor
