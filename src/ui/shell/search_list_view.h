#pragma once
// The search panel of the right-hand container: a query page (the query, Start, the query
// kind and the target as two radio groups) and a results page holding one of two grids,
// the message hits or the contact hits, with Back and Close. The grid model serves both
// grids from the hits the searches fill (SearchResultDictionary): the message grid shows
// the hit's conversation, the text cut to 36 characters and the time; the contact grid the
// conversation and the time of its last message. The panel runs no search: its buttons go
// to the window controller. Main thread only.
#include "model/search_result.h"
#include "ui/shell/select_table_view.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <memory>
#include <vector>

namespace velmor {

// A radio group whose buttons carry tags; the selected tag is read as a cell matrix's.
class RadioGroup : public QWidget {
    Q_OBJECT
public:
    explicit RadioGroup(QWidget* parent = nullptr);
    // Adds a button with its title and tag; the first one added is selected.
    QRadioButton* addButton(const QString& title, int tag);
    int selectedTag() const;
    void selectTag(int tag);

private:
    std::vector<std::pair<QRadioButton*, int>> buttons_;
};

class SearchListGridModel {
public:
    enum class Grid { Message, Contact };
    static constexpr int kRowHeight = 18;
    static constexpr qsizetype kMessageTextLimit = 36;

    // The hits every search empties and fills; the model keeps the same map all its life.
    SearchResultDictionary& searchResultDictionary() { return results_; }
    const SearchResultDictionary& searchResultDictionary() const { return results_; }

    int numberOfRows() const { return results_.count(); }
    // The text of a column ("1", "2", "3") of a row of a grid; empty for a row without hit,
    // a hit without its key, or a column the grid does not have.
    QString objectValue(Grid grid, const QString& column, int row) const;
    // A message hit's columns in the displayed source: the conversation's name, the text
    // (cut to 36 characters), the hit's time. In the SMS source while it reads messages on
    // demand the hit carries its conversation and text; otherwise the message record is
    // looked up (none: every column empty).
    QString objectValueForMessage(const QString& column, const QString& messageRecordKey,
                                  const QVariantMap& hit) const;
    // A contact hit's columns: the conversation's name and the time of its last message.
    QString objectValueForContact(const QString& column, const QString& messageIndexRecordKey) const;

private:
    SearchResultDictionary results_;
};

// One grid's rows drawn from the model: three (message) or two (contact) columns, the row
// under the pointer on a grid-coloured background.
class SearchGridSource : public SelectTableDataSource {
public:
    SearchGridSource(SearchListGridModel& model, SearchListGridModel::Grid grid, SelectTableView& table)
        : model_(model), grid_(grid), table_(table)
    {
    }
    int numberOfRows() const override { return model_.numberOfRows(); }
    int heightOfRow(int) const override { return SearchListGridModel::kRowHeight; }
    void drawRow(QPainter& painter, int row, const QRect& frame) override;
    // The columns' share of the grid's width, left to right.
    std::vector<double> columnShares() const;

private:
    SearchListGridModel& model_;
    SearchListGridModel::Grid grid_;
    SelectTableView& table_;
};

class SearchListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelHeight = 232;

    explicit SearchListView(QWidget* parent = nullptr);
    ~SearchListView() override;

    // ---- pages
    // Removes both result boxes, titles the panel and empties the query.
    void showPage1Start(const QString& title);
    // The query page, its controls enabled and the query focused.
    void showPage1();
    // The running state: the query controls disabled.
    void showPage2Start();
    // The results page with the message grid (true) or the contact grid; the grid takes
    // the keyboard focus when the query had it.
    void showPage2(bool messages);
    // While a clicked hit opens: Back, Close and both grids disabled; then enabled again,
    // the focus back in the grid that had it.
    void searchListGridClick_Start();
    void searchListGridClick_Finish();

    SearchListGridModel& gridModel() { return model_; }

    // ---- outlets
    QLabel* searchTitle() const { return searchTitle_; }
    QLineEdit* searchEdit() const { return searchEdit_; }
    QPushButton* searchStart() const { return searchStart_; }
    // Tag 1: words; tag 2: the text as one phrase.
    RadioGroup* searchType() const { return searchType_; }
    // Tag 1: message text; tag 2: contact names.
    RadioGroup* searchIn() const { return searchIn_; }
    QLabel* searchLabel1() const { return label1_; }
    QLabel* searchLabel2() const { return label2_; }
    QLabel* searchLable2Value() const { return label2Value_; }
    QLabel* searchLabel3() const { return label3_; }
    QPushButton* searchBack() const { return searchBack_; }
    QPushButton* searchClose() const { return searchClose_; }
    QFrame* searchMessageGridBox() const { return messageBox_; }
    SelectTableView* searchMessageGrid() const { return messageGrid_; }
    QFrame* searchContactGridBox() const { return contactBox_; }
    SelectTableView* searchContactGrid() const { return contactGrid_; }

    // Whether a result box is in the panel now (boxes leave by being hidden).
    bool hasResultBox(bool messages) const;

Q_SIGNALS:
    void startClicked();
    void backClicked();
    void closeClicked();
    void messageGridClicked(int row);
    void contactGridClicked(int row);

protected:
    void resizeEvent(QResizeEvent*) override;
    // Presses and drags on the background stay in the panel.
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QFrame* makeBox(SelectTableView** grid, std::unique_ptr<SearchGridSource>* source, SearchListGridModel::Grid kind,
                    const QStringList& columnTitles);
    void layoutQueryPage();
    void layoutTitle();
    void layoutBoxes();
    void setQueryPageVisible(bool visible);

    SearchListGridModel model_;
    QLabel* searchTitle_;
    QLineEdit* searchEdit_;
    QPushButton* searchStart_;
    RadioGroup* searchType_;
    RadioGroup* searchIn_;
    QLabel* label1_;
    QLabel* label2_;
    QLabel* label2Value_;
    QLabel* label3_;
    QPushButton* searchBack_;
    QPushButton* searchClose_;
    QFrame* messageBox_;
    SelectTableView* messageGrid_ = nullptr;
    QFrame* contactBox_;
    SelectTableView* contactGrid_ = nullptr;
    std::unique_ptr<SearchGridSource> messageSource_;
    std::unique_ptr<SearchGridSource> contactSource_;
    // Where the keyboard focus goes back to once the controls disabled for a job are
    // enabled: disabling the focused control hands the focus on to the next one, the
    // history list, where Down and Enter would read another backup.
    QPointer<QWidget> refocus_;
};

} // namespace velmor
