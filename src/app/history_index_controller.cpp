/*
 * Keeps the rows of the history list and answers the table view's questions about them. The order
 * of rows lives in one list of keys, the cells in a map per group; a row number becomes a key, and
 * the key's prefix leads to the map that has the cell. Keys and cells have to be added and removed
 * together, or a row has nothing to draw. The selection is remembered as a key as well, so it
 * survives rebuilt groups. Each change of rows or selection ends in tellSelection, with or without
 * a view attached.
 */
#include "app/history_index_controller.h"

#include "model/common_controller.h"
#include "model/enums.h"
#include "platform/dates.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace velmor {

namespace {

const QString kUnknownDevice = QStringLiteral("Unknown Device");

// A missing or unreadable date gives an empty text. A valid one is turned into local time and
// written with the default locale's month names, in English for example "Mar 5, 2021 14:07".
QString formatCreateDate(const QVariant& date)
{
    const QDateTime when = date.toDateTime();
    if (!when.isValid())
        return {};
    return QLocale().toString(when.toLocalTime(), QStringLiteral("MMM d, yyyy HH:mm"));
}

} // namespace

HistoryIndexController::HistoryIndexController() = default;
HistoryIndexController::~HistoryIndexController() = default;

void HistoryIndexController::setMyTableView(HistoryIndexView* view)
{
    view_ = view;
    if (view_) {
        view_->setController(this);
        view_->setDataSource(this);
        // The view is the connection's context, so the connection ends with the view. A row of -1
        // is outside the key list, for which value gives a null key, meaning no selection.
        QObject::connect(view_, &SelectTableView::selectionChanged, view_,
                         [this](int row) {
                             selectedKey_ = sort_.value(row);
                             tellSelection();
                         });
    }
}

// The prefix "0-" matches no group in groupOf, which is how getCellByKey knows that it has to
// search the headers.
QString HistoryIndexController::headerKey(int type)
{
    switch (type) {
    case HistoryIndexCellGroupiDevice:
        return QStringLiteral("0-ideviceparent");
    case HistoryIndexCellGroupBackup:
        return QStringLiteral("0-itunesparent");
    case HistoryIndexCellGroupArchive:
        return QStringLiteral("0-velmorparent");
    case HistoryIndexCellGroupAndroid:
        return QStringLiteral("0-adeviceparent");
    case HistoryIndexCellGroupMessenger:
        return QStringLiteral("0-facebookparent");
    default:
        return {};
    }
}

QString HistoryIndexController::headerTitle(int type)
{
    switch (type) {
    case HistoryIndexCellGroupiDevice:
        return QStringLiteral("iDevice");
    case HistoryIndexCellGroupBackup:
        return QStringLiteral("iTunes/Velmor Backups");
    case HistoryIndexCellGroupArchive:
        return QStringLiteral("Velmor VMSB Files");
    case HistoryIndexCellGroupAndroid:
        return QStringLiteral("Android");
    case HistoryIndexCellGroupMessenger:
        return QStringLiteral("Facebook Messenger");
    default:
        return {};
    }
}

// The caller owns the returned cell and puts it into a CellPtr at once. Only item rows get the
// picture rectangles; headers are made without them, and updateTheme leaves headers out for the
// same reason.
HistoryIndexCell* HistoryIndexController::makeCell(int type, const QString& alias, const QString& path,
                                                   const QString& date, bool item)
{
    auto* cell = new HistoryIndexCell;
    cell->setController(this);
    cell->setIndexAlias(alias);
    cell->setIndexPath(path);
    cell->setIndexDate(date);
    if (item) {
        cell->setIndexFrameS(indexFrameS_);
        cell->setDeleteButton1S(button1S_);
        cell->setDeleteButton2S(button2S_);
        cell->setDeleteButton3S(button3S_);
        cell->setDeleteBubbleFrameS(deleteBubbleFrameS_);
    }
    cell->setIndexCellType(type);
    return cell;
}

// Headers appear in the order of their first call. A repeated call replaces the cell but keeps the
// row where it is, and a type without a header key is ignored.
void HistoryIndexController::addHistoryIndexParent(int type)
{
    const QString key = headerKey(type);
    if (key.isEmpty())
        return;
    headers_[type] = CellPtr(makeCell(type, headerTitle(type), QString(), QString(), false));
    if (!sort_.contains(key))
        sort_.append(key);
}

std::map<QString, HistoryIndexController::CellPtr>* HistoryIndexController::groupOf(const QString& key)
{
    // The lookup is written once, in the const version; the cast is sound because this object is
    // not const here.
    return const_cast<std::map<QString, CellPtr>*>(std::as_const(*this).groupOf(key));
}

const std::map<QString, HistoryIndexController::CellPtr>* HistoryIndexController::groupOf(const QString& key) const
{
    if (key.startsWith(QLatin1String("1-")))
        return &iDevice_;
    if (key.startsWith(QLatin1String("2-")))
        return &iTunes_;
    if (key.startsWith(QLatin1String("3-")))
        return &velmor_;
    if (key.startsWith(QLatin1String("4-")))
        return &aDevice_;
    if (key.startsWith(QLatin1String("5-")))
        return &facebook_;
    return nullptr;
}

// Removes a group's item rows and leaves its header standing. The numbers are not those of the key
// prefixes: 10 stands for the group whose keys begin with "5-". An unknown number changes nothing
// and tells nobody.
void HistoryIndexController::delHistoryIndexParent(int type)
{
    std::map<QString, CellPtr>* group = nullptr;
    switch (type) {
    case 1:
        group = &iDevice_;
        break;
    case 2:
        group = &iTunes_;
        break;
    case 3:
        group = &velmor_;
        break;
    case 4:
        group = &aDevice_;
        break;
    case 10:
        group = &facebook_;
        break;
    default:
        return;
    }
    // The keys come from the group itself, so the rows must leave the order list before the group
    // is cleared.
    for (const auto& [key, cell] : *group)
        sort_.removeAll(key);
    group->clear();
    restoreSelection();
}

// There is one row for a connected device, under a fixed key: another call renames that row
// instead of adding one. Both the map entry and the place in the order are created on first use,
// and a row already placed does not move.
void HistoryIndexController::updateHistoryIndexiDevice(const QString& text, const QString& path, bool isSelected)
{
    const QString key = QStringLiteral("1-idevice");
    CellPtr& cell = iDevice_[key];
    if (!cell)
        cell = CellPtr(makeCell(HistoryIndexCelliDevice, text, path, QString(), true));
    cell->setIndexAlias(text);
    cell->setIndexPath(path);
    cell->setIndexDate(QString());
    cell->setIndexCellType(HistoryIndexCelliDevice);
    if (!sort_.contains(key)) {
        // Right under its header (appended when the header is missing).
        const qsizetype at = sort_.indexOf(headerKey(HistoryIndexCellGroupiDevice));
        sort_.insert(at >= 0 ? at + 1 : sort_.size(), key);
    }
    if (isSelected)
        selectRow(sort_.indexOf(key));
    redraw();
}

void HistoryIndexController::updateHistoryIndexFacebook(const QString& text, bool isSelected)
{
    const QString key = QStringLiteral("5-facebook");
    CellPtr& cell = facebook_[key];
    if (!cell)
        cell = CellPtr(makeCell(HistoryIndexCellFacebook, text, QString(), QString(), true));
    cell->setIndexAlias(text);
    cell->setIndexDate(QString());
    cell->setIndexCellType(HistoryIndexCellFacebook);
    if (!sort_.contains(key)) {
        const qsizetype at = sort_.indexOf(headerKey(HistoryIndexCellGroupMessenger));
        sort_.insert(at >= 0 ? at + 1 : sort_.size(), key);
    }
    if (isSelected)
        selectRow(sort_.indexOf(key));
    redraw();
}

// Adds or replaces rows, one for each path. Rows of the group that are not among the entries stay,
// so a full rebuild needs delHistoryIndexParent first.
void HistoryIndexController::addRows(const QMap<QString, QVariantMap>& entries, int type)
{
    const bool backups = type == HistoryIndexCellBackup;
    const QString prefix = backups ? QStringLiteral("2-") : QStringLiteral("3-");
    std::map<QString, CellPtr>& group = backups ? iTunes_ : velmor_;
    const QString header = headerKey(backups ? HistoryIndexCellGroupBackup : HistoryIndexCellGroupArchive);
    auto insertUnderHeader = [&](const QString& key) {
        // Removing the key first moves a known row instead of doubling it. The header is looked up
        // after that, because the removal may have shifted it.
        sort_.removeAll(key);
        const qsizetype at = sort_.indexOf(header);
        sort_.insert(at >= 0 ? at + 1 : sort_.size(), key);
    };
    if (backups && entries.isEmpty()) {
        // The placeholder's key is the bare prefix "2-". Its path is empty, so getRowIdOfCell
        // builds the same key and finds the row.
        const QString key = prefix;
        group[key] = CellPtr(makeCell(type, QStringLiteral("No iTunes Backup"), QString(), QString(), true));
        insertUnderHeader(key);
    }
    // Oldest first, each under the header: the newest ends on top. Equal dates keep
    // the paths' order.
    QStringList paths = entries.keys();
    // With dates in January, February and March, January is inserted under the header first, then
    // February above it, then March above both: the list reads March, February, January.
    std::stable_sort(paths.begin(), paths.end(), [&](const QString& a, const QString& b) {
        return entries[a].value(QStringLiteral("createdate")).toDateTime() <
               entries[b].value(QStringLiteral("createdate")).toDateTime();
    });
    for (const QString& path : paths) {
        const QVariantMap& e = entries[path];
        QString alias = e.value(QStringLiteral("alias")).toString();
        if (alias.isEmpty())
            alias = kUnknownDevice;
        HistoryIndexCell* cell =
            makeCell(type, alias, path, formatCreateDate(e.value(QStringLiteral("createdate"))), true);
        if (backups && e.value(QStringLiteral("backupmode")).toString() == QLatin1String("1"))
            cell->setIndexCellSubType(HistoryIndexCellSubTypeFastBackup);
        const QString key = prefix + path;
        // A cell already stored for this path is replaced, so pointers from getCellByKey or
        // getCellSelected should not be kept across a rebuild.
        group[key] = CellPtr(cell);
        insertUnderHeader(key);
    }
    restoreSelection();
}

void HistoryIndexController::addHistoryIndexiTunes(const QMap<QString, QVariantMap>& backups)
{
    addRows(backups, HistoryIndexCellBackup);
}

void HistoryIndexController::addHistoryIndexVelmor(const QVariantMap& history)
{
    QMap<QString, QVariantMap> entries;
    for (auto it = history.cbegin(); it != history.cend(); ++it)
        entries.insert(it.key(), it.value().toMap());
    addRows(entries, HistoryIndexCellArchive);
}

// A key with a group's prefix is looked up in that group alone; the search through the headers
// serves the remaining keys. Null means that no such cell exists, and the callers here check for
// it.
HistoryIndexCell* HistoryIndexController::getCellByKey(const QString& key) const
{
    if (const auto* group = groupOf(key)) {
        auto it = group->find(key);
        return it != group->end() ? it->second.get() : nullptr;
    }
    for (const auto& [type, cell] : headers_)
        if (headerKey(type) == key)
            return cell.get();
    return nullptr;
}

HistoryIndexCell* HistoryIndexController::getCellByRowID(qint64 row) const
{
    if (row < 0 || row >= sort_.size())
        return nullptr;
    return getCellByKey(sort_.at(row));
}

// Works backwards from the cell's type and path to its key, so the cases must build keys exactly
// as the methods that add rows do. A backup with path P, for example, is looked for as "2-"
// followed by P. Headers and null give kNotFound.
qint64 HistoryIndexController::getRowIdOfCell(const HistoryIndexCell* cell) const
{
    if (!cell)
        return kNotFound;
    QString key;
    switch (cell->indexCellType()) {
    case HistoryIndexCelliDevice:
        key = QStringLiteral("1-idevice");
        break;
    case HistoryIndexCellAndroidDevice:
        key = QStringLiteral("4-adevice");
        break;
    case HistoryIndexCellFacebook:
        key = QStringLiteral("5-facebook");
        break;
    case HistoryIndexCellBackup:
        key = QStringLiteral("2-") + cell->indexPath();
        break;
    case HistoryIndexCellArchive:
        key = QStringLiteral("3-") + cell->indexPath();
        break;
    default:
        return kNotFound;
    }
    const qsizetype at = sort_.indexOf(key);
    return at >= 0 ? at : kNotFound;
}

// With a view attached, the view's own selection counts; the stored row serves only while there is
// none.
int HistoryIndexController::selectedRow() const
{
    return view_ ? view_->selectedRow() : int(selectedWithoutView_);
}

HistoryIndexCell* HistoryIndexController::getCellSelected() const { return getCellByRowID(selectedRow()); }

// A row out of range clears the selection: it becomes -1 and the remembered key becomes null.
void HistoryIndexController::selectRow(qint64 row)
{
    const qint64 next = row >= 0 && row < sort_.size() ? row : -1;
    selectedKey_ = sort_.value(next);
    if (view_)
        view_->selectRow(int(next));
    else
        selectedWithoutView_ = next;
    tellSelection();
}

void HistoryIndexController::restoreSelection()
{
    // Rows move when groups are rebuilt: the selection stays on its key.
    const QString key = selectedKey_;
    const qsizetype at = key.isNull() ? -1 : sort_.indexOf(key);
    if (view_)
        view_->selectRow(int(at));
    else
        selectedWithoutView_ = at;
    // Selecting in the view may run the selectionChanged handler, which overwrites the key, with
    // null if the row is gone. Putting it back lets the selection return later: after
    // delHistoryIndexParent(2) nothing is selected, but once addRows brings the same path back,
    // its row is selected again.
    selectedKey_ = key;
    // Another row may now stand at the selected index: told even when the index is the same.
    tellSelection();
}

// May run several times for one change and also when nothing changed: a selected device update
// passes here from selectRow and again from redraw. The listener has to cope with repeats.
void HistoryIndexController::tellSelection()
{
    if (onSelectionChanged)
        onSelectionChanged();
}

// The early return keeps the counter a count of real changes, not of calls.
void HistoryIndexController::setShowdeletebubble(bool on)
{
    if (on == showDelete_)
        return;
    ++counter_;
    showDelete_ = on;
    redraw();
}

void HistoryIndexController::setDeleteButtonRowID(qint64 row)
{
    if (row == deleteRow_)
        return;
    const qint64 old = deleteRow_;
    // Stored before the rows are updated, so that code asking for the delete row during the update
    // gets the new one. Both rows need it: the old one loses the button and the new one gains it.
    // A number without a row, such as -1, finds no cell in the branch without a view and is
    // skipped.
    deleteRow_ = row;
    if (view_) {
        view_->updateCellWithRowID(old, true);
        view_->updateCellWithRowID(row, true);
    } else {
        if (HistoryIndexCell* c = getCellByRowID(old))
            c->calcRectInfo();
        if (HistoryIndexCell* c = getCellByRowID(row))
            c->calcRectInfo();
    }
}

void HistoryIndexController::setDeleteButtonPressed(bool pressed)
{
    if (pressed == deletePressed_)
        return;
    deletePressed_ = pressed;
    if (view_)
        view_->updateCellWithRowID(deleteRow_, false);
}

void HistoryIndexController::updateTheme()
{
    commonController& s = commonController::sharedInstance();
    s.setVar(QStringLiteral("NSColor_HISTORYINDEXFILENAME_NORMAL"), QColor::fromRgbF(0, 0, 0, 0.8f));
    s.setVar(QStringLiteral("NSColor_HISTORYINDEXDATE_NORMAL"), QColor(Qt::gray));
    s.setVar(QStringLiteral("NSColor_HISTORYINDEXFILENAME_CLICKED"), QColor(Qt::black));
    s.setVar(QStringLiteral("NSColor_HISTORYINDEXDATE_CLICKED"), QColor(Qt::black));
    s.setVar(QStringLiteral("NSColor_HISTORYINDEXFILENAME_DELETE"), QColor(Qt::gray));
    s.setVar(QStringLiteral("NSColor_HISTORYINDEXDATE_DELETE"), QColor(Qt::gray));
    // Builds the resource name from the base name and a fixed ending: "r11n" becomes "r11n_ios7"
    // with the type bmp.
    auto pic = [&](const char* name) {
        return s.getResourceByName(QString::fromLatin1(name) + QStringLiteral("_ios7"), QStringLiteral("bmp"));
    };
    pictures_.indexBack1 = pic("indexback1");
    pictures_.indexBack2 = pic("indexback2");
    pictures_.indexBack3 = pic("indexback3");
    pictures_.indexDeleteBubble1 = pic("indexdeletebubble1");
    pictures_.indexDeleteBubble2 = pic("indexdeletebubble2");
    pictures_.indexDeleteButton1N = pic("r11n");
    pictures_.indexDeleteButton2N = pic("r12n");
    pictures_.indexDeleteButton3N = pic("r13n");
    pictures_.indexDeleteButton1P = pic("r11p");
    pictures_.indexDeleteButton2P = pic("r12p");
    pictures_.indexDeleteButton3P = pic("r13p");
    // The rectangles start at 0,0 and take the size of the first or normal picture. None is made
    // for the pressed buttons or the other backgrounds, so a picture set should keep the sizes
    // equal within each kind.
    indexFrameS_ = QRectF(QPointF(0, 0), QSizeF(pictures_.indexBack1.size()));
    deleteBubbleFrameS_ = QRectF(QPointF(0, 0), QSizeF(pictures_.indexDeleteBubble1.size()));
    button1S_ = QRectF(QPointF(0, 0), QSizeF(pictures_.indexDeleteButton1N.size()));
    button2S_ = QRectF(QPointF(0, 0), QSizeF(pictures_.indexDeleteButton2N.size()));
    button3S_ = QRectF(QPointF(0, 0), QSizeF(pictures_.indexDeleteButton3N.size()));
    // makeCell copied the rectangles into the cells, so rows made before this call still carry the
    // old ones and are brought up to date here.
    for (auto* group : {&iDevice_, &iTunes_, &velmor_, &aDevice_, &facebook_}) {
        for (auto& [key, cell] : *group) {
            cell->setIndexFrameS(indexFrameS_);
            cell->setDeleteBubbleFrameS(deleteBubbleFrameS_);
            cell->setDeleteButton1S(button1S_);
            cell->setDeleteButton2S(button2S_);
            cell->setDeleteButton3S(button3S_);
        }
    }
    redraw();
}

int HistoryIndexController::heightOfRow(int row) const
{
    const HistoryIndexCell* cell = getCellByRowID(row);
    return cell ? cell->normalHeight() : 0;
}

void HistoryIndexController::drawRow(QPainter& painter, int row, const QRect& frame)
{
    if (HistoryIndexCell* cell = getCellByRowID(row))
        cell->drawWithFrame(painter, frame, frame.width());
}

bool HistoryIndexController::shouldSelectRow(int row) const
{
    // Nothing can be selected while the delete buttons show or the lock callback answers true. A
    // callback that was never set counts as unlocked.
    if (showDelete_ || (locked_ && locked_()))
        return false;
    // Item types are recognised as a range, so this depends on the order of the enumeration: a new
    // kind of row between the two ends becomes selectable without any change here.
    const HistoryIndexCell* cell = getCellByRowID(row);
    return cell && cell->indexCellType() >= HistoryIndexCelliDevice &&
           cell->indexCellType() <= HistoryIndexCellFacebook;
}

void HistoryIndexController::trackMouseDown(int row, const QPoint& pos, const QRect&)
{
    if (HistoryIndexCell* cell = getCellByRowID(row))
        cell->trackMouseDown(pos);
}

void HistoryIndexController::redraw()
{
    if (view_)
        view_->reloadData();
    // Rows inserted or renamed change what the selected index stands for.
    tellSelection();
}

} // namespace velmor
