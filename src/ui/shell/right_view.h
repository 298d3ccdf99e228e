#pragma once
// The right-hand container of the main window. From the bottom: a themed bottom panel,
// one content view (the conversation list, the bubbles or the busy overlay), a themed
// top panel holding the normal/deleted switch, the conversation title and the Search
// control, and above it either the message-source bar or the search panel. Frames are
// computed in the bottom-left system of the container. Main thread only.
#include "model/enums.h"
#include "ui/shell/loader_view.h"
#include "ui/shell/search_list_view.h"
#include "ui/shell/themed_controls.h"
#include "ui/shell/view_ports.h"

#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <array>

namespace velmor {

// One source button of the message-source bar: a tab with the source's name; the
// selected source's tab is the taller one.
class SourceButton : public QWidget {
    Q_OBJECT
public:
    SourceButton(int source, const QString& title, QWidget* parent = nullptr);
    int tag() const { return source_; }
    QString title() const { return title_; }
    bool isSelectedSource() const { return height() > 32; }

Q_SIGNALS:
    void clicked(int source);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    int source_;
    QString title_;
    bool pressed_ = false;
};

class RightView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopPanelHeight = 42;
    static constexpr int kBottomPanelHeight = 30;
    static constexpr int kSourceBarHeight = 44;
    static constexpr int kSearchPanelHeight = SearchListView::kPanelHeight;

    explicit RightView(QWidget* parent = nullptr);

    // One-time set-up: panel types, scroll views, the two controls placed in the top panel.
    void awakeFromNib();
    // Lays the container out for a RightViewType and the search mode.
    void showRightView(int type, bool inSearchMode);
    void hideMessageSourceButtons();
    void showMessageSourceButtons(bool smsiOS, bool whatsAppiOS, bool waBusinessiOS, bool smsAndroid,
                                  bool whatsAppAndroid, bool waBusinessAndroid, bool messenger);
    void updateMessageSourceButtonsSize(int source);
    void updateMessageSourceButtonsOrigin();
    qint64 currentMessageSourceButtonsCombination() const { return combination_; }

    // The content rectangle of the last layout (bottom-left system).
    QRectF contentRect() const { return content_; }

    QWidget* messageSourceBox() const { return sourceBox_; }
    SourceButton* buttoniOSSMS() const { return sources_[0]; }
    SourceButton* buttoniOSWhatsApp() const { return sources_[1]; }
    SourceButton* buttoniOSWABusiness() const { return sources_[2]; }
    SourceButton* buttonMessenger() const { return sources_[3]; }
    SourceButton* sourceButton(int source) const { return source >= 0 && source < 4 ? sources_[source] : nullptr; }
    QPushButton* contactName() const { return contactName_; }
    SegmentedControl* segmentControlDBTypeMain() const { return dbTypeMain_; }
    SegmentedControl* buttonSearch() const { return search_; }
    SmsPanelView* bubbleTopPanel() const { return topPanel_; }
    SmsPanelView* bubbleBottomPanel() const { return bottomPanel_; }
    QScrollArea* smsIndexScrollView() const { return indexScroll_; }
    QWidget* messageScrollView() const { return bubbleScroll_; }
    LoaderView* myLoaderView() const { return loader_; }
    SearchListView* mySearchListView() const { return searchList_; }

    // Hosts the conversation list inside the list's scroll view, and the bubble view
    // (a scroll view of its own) in the bubble area; the container keeps their frames.
    void setConversationList(ConversationListPort* list);
    void setBubbleWidget(QWidget* bubbles);
    // The list's document view (the conversation list), sized by the layout.
    ConversationListPort* conversationList() const { return list_; }

    // Whether a content view is in the container now (views leave by being hidden).
    static bool isShown(const QWidget* w) { return w && !w->isHidden(); }

Q_SIGNALS:
    void messageSourceClicked(int source);
    void dbTypeMainClicked(int segment);
    void searchClicked();
    void contactNameClicked();

protected:
    // The content area is white under whatever view shows there.
    void paintEvent(QPaintEvent*) override;

private:
    void placeContent(QWidget* w);

    QWidget* sourceBox_;
    std::array<SourceButton*, 4> sources_{};
    QPushButton* contactName_;
    SegmentedControl* dbTypeMain_;
    SegmentedControl* search_;
    SmsPanelView* topPanel_;
    SmsPanelView* bottomPanel_;
    QScrollArea* indexScroll_;
    QWidget* bubbleScroll_;
    LoaderView* loader_;
    SearchListView* searchList_;
    ConversationListPort* list_ = nullptr;
    qint64 combination_ = -1;
    QRectF content_;
};

} // namespace velmor
