/*
 * Turns the search panel's clicks and hovers into searches, opened conversations and a short flash
 * of the found row. A start takes the interface lock, searches on the global queue and posts
 * Search_ThreadFinish to the main thread with the same hold, so the lock is given back there. Both
 * kinds of search leave their hits in the one result dictionary of the store access, where the
 * grid handlers look a hit up by its row. The flash keeps its target and its tick count in the
 * shared settings rather than in members, so the target has to be stored before the timer starts.
 */
#include "app/search_jobs.h"

#include "app/conversation_display_job.h"
#include "app/main_window_controller.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "model/participant_record.h"
#include "platform/dispatch.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/conversation/conversation_ports.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/search_list_view.h"

#include <QScrollBar>

#include <utility>

namespace velmor {

namespace {

// The row to flash: a map whose "type" is "message" (with the message's key) or "messageindex"
// (with the row's y position). An invalid QVariant means there is nothing to flash.
const QString kFlickerObject = QStringLiteral("NSDictionary_SCROLL_TIMER_FLICKEROBJECT");
// The number of the coming tick; when it is unset, scrollTimerOnTime counts from 1.
const QString kTimerCount = QStringLiteral("NSNumber_SCROLL_TIMER_COUNT");

commonController& settings() { return commonController::sharedInstance(); }

// One replace pass only shortens a run, so it repeats until no pair is left: four spaces become
// two, then one. A single space at either end of the text stays.
QString collapseSpaces(QString text)
{
    while (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));
    return text;
}

// An empty term is contained in any text, so callers must skip empty terms before asking.
bool containsIgnoringCase(const QString& text, const QString& term)
{
    return text.contains(term, Qt::CaseInsensitive);
}

} // namespace

void QtRepeatingTimer::start(int intervalMs, std::function<void()> tick)
{
    timer_.stop();
    // Without this, a second start would leave the earlier tick connected and each timeout would
    // run both.
    QObject::disconnect(connection_);
    connection_ = QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
    timer_.start(intervalMs);
}

QString searchMessageQuery(const QString& text, bool words)
{
    if (!words)
        return text;
    // For example, "big  red car" becomes "big red car" and then "big%%red%%car".
    return collapseSpaces(text).replace(QLatin1Char(' '), QLatin1String("%%"));
}

QStringList searchContactTerms(const QString& text, bool words)
{
    if (!words)
        return {text};
    // The split keeps empty parts, so " anna" gives an empty term and "anna";
    // conversationMatchesTerms passes over the empty one.
    return collapseSpaces(text).split(QLatin1Char(' '));
}

// One matching term is enough: "anna bob" finds a conversation that has only Bob in it. The
// display name is tried with all terms before the participants are looked at.
bool conversationMatchesTerms(const TMessageIndexRecord& conversation, const QStringList& terms)
{
    for (const QString& term : terms)
        if (!term.isEmpty() && containsIgnoringCase(conversation.DisplayName(), term))
            return true;
    for (const TMessageAccountRecordPtr& participant : conversation.MessageAccountRecordDictionary()) {
        if (!participant)
            continue;
        const TMessagePersonRecordPtr person = participant->ABPersonRecord();
        for (const QString& term : terms) {
            if (term.isEmpty())
                continue;
            // Addresses are tried before the contact record is needed, so a participant who has
            // none can still be found by number or mail address.
            for (const QString& address : participant->Addresses())
                if (address.contains(term, Qt::CaseSensitive))
                    return true;
            if (!person)
                continue;
            for (const QString& field : {person->FirstName(), person->LastName(), person->FullName(),
                                         person->NickName(), person->Organization(), person->Department()})
                if (containsIgnoringCase(field, term))
                    return true;
        }
    }
    return false;
}

void searchConversations(const MessageIndexSortList& conversations, const QStringList& terms,
                         SearchResultDictionary& results)
{
    for (const MessageIndexSortEntry& entry : conversations) {
        const TMessageIndexRecordPtr& conversation = entry.MessageIndexRecord;
        // A count of 0 rules a conversation out unless its read status is 1; with that status it
        // is matched whatever its count says.
        if (!conversation ||
            (conversation->ReadMessageStatus() != 1 && conversation->GetMessageCounts(MessageTypeMaskAll) == 0))
            continue;
        if (conversationMatchesTerms(*conversation, terms))
            results.addConversationHit(conversation->Key(), double(entry.date));
    }
}

// The panel and the right view must exist already, because their signals are connected here.
SearchJobs::SearchJobs(MainWindowController& controller, ConversationDisplayJob& display,
                       SSMessageViewController& view, ConversationListPane& list, MessageTablePane& table,
                       QObject* parent)
    : QObject(parent), c_(controller), display_(display), view_(view), list_(list), table_(table),
      timer_(std::make_unique<QtRepeatingTimer>())
{
    SearchListView* p = panel();
    connect(p, &SearchListView::startClicked, this, &SearchJobs::SearchStartClick);
    connect(p, &SearchListView::backClicked, this, &SearchJobs::SearchBackClick);
    connect(p, &SearchListView::closeClicked, this, &SearchJobs::SearchListCloseClick);
    connect(p, &SearchListView::messageGridClicked, this, &SearchJobs::SearchMessageGridClick);
    connect(p, &SearchListView::contactGridClicked, this, &SearchJobs::SearchContactGridClick);
    connect(c_.view()->myRightView(), &RightView::searchClicked, this, &SearchJobs::searchClick);
    // A hit opened in search mode: the panel's controls come back with the bubbles.
    connect(&display_, &ConversationDisplayJob::conversationShown, this, [this] {
        // The exchange clears the flag as it reads it, so conversations shown for other reasons
        // than a clicked hit leave the panel's controls alone.
        if (std::exchange(openingHit_, false))
            panel()->searchListGridClick_Finish();
    });
}

SearchJobs::~SearchJobs() { stopScrollTimer(); }

SearchListView* SearchJobs::panel() const { return c_.view()->myRightView()->mySearchListView(); }

// The old clock is stopped while it is still owned. The new one must not be null, since
// startScrollTimer and scrollTimerActive use it without a check.
void SearchJobs::setFlashTimer(std::unique_ptr<RepeatingTimer> timer)
{
    stopScrollTimer();
    timer_ = std::move(timer);
}

// ---- the panel

void SearchJobs::searchClick()
{
    if (c_.dontClick())
        return;
    // The hover handlers are set at each opening, before the panel shows; they do their work only
    // while the conversation list is on the right.
    panel()->searchMessageGrid()->setMouseEnterRowCallback([this](int row) { SearchMessageGridRowEntered(row); });
    panel()->searchContactGrid()->setMouseEnterRowCallback([this](int row) { SearchContactGridRowEntered(row); });
    c_.view()->showSearchListView();
}

void SearchJobs::SearchStartClick()
{
    SearchListView* p = panel();
    const QString text = p->searchEdit()->text();
    const int source = c_.state().shownSource;
    // The refusals come before the page changes, the hits are cleared or the lock is taken, so a
    // refused click leaves the panel as it was. The source test relies on the searchable sources
    // lying between these two enum values.
    if (text.isEmpty() || c_.dontClick() || source < MessageSourceiOSSMS || source > MessageSourceMessenger)
        return;
    p->showPage2Start();
    // A new search never shows an older one's hits, whatever its store manages to do.
    storeAccess().searchResults()->clear();
    // Taken on the main thread before the job is queued, so no click can get in between. The hold
    // travels by value through the job to Search_ThreadFinish, which releases it.
    const InterfaceLock::Hold hold = c_.takeLock();
    const bool words = p->searchType()->selectedTag() == 1;
    if (p->searchIn()->selectedTag() == 1)
        SearchMessage_ThreadStart(source, searchMessageQuery(text, words), hold);
    else
        SearchContact_ThreadStart(source, searchContactTerms(text, words), hold);
}

void SearchJobs::SearchBackClick()
{
    // Back to the query page keeps the panel's title and the word searched for, so the
    // user can change the search instead of typing it again.
    SearchListView* p = panel();
    // Both texts are read before showPage1Start, and the word is put back after it, so they do not
    // depend on what that call does to the fields.
    const QString title = p->searchTitle()->text();
    const QString word = p->searchEdit()->text();
    p->showPage1Start(title);
    p->searchEdit()->setText(word);
    p->showPage1();
}

void SearchJobs::SearchListCloseClick() { c_.view()->hideSearchListView(); }

// ---- the searches

void SearchJobs::SearchMessage_ThreadStart(int source, const QString& text, InterfaceLock::Hold hold)
{
    // The store is looked up on the main thread; the job gets the pointer and its own copies of
    // the query and the hold.
    MessageManager* store = storeAccess().messageManager(MessageSourceType(source));
    dispatchGlobalAsync([this, store, source, text, hold] {
        // The store's actual class decides which search runs. If none of the three fits, nothing
        // is searched, the hits stay empty and the finish reports no results.
        if (auto* sms = dynamic_cast<SMSMessageManager*>(store); sms && source == MessageSourceiOSSMS)
            sms->searchSMSDB(text);
        else if (auto* wa = dynamic_cast<WhatsappMessageManager*>(store))
            wa->searchSMSDB_iOS(text);
        else if (auto* messenger = dynamic_cast<MessengerMessageManager*>(store))
            messenger->searchSMSDB(1, 100, text);
        // Posted whether or not a store was searched, because the hold is released nowhere else.
        dispatchMainAsync([this, hold] { Search_ThreadFinish(true, hold); });
    });
}

void SearchJobs::SearchContact_ThreadStart(int source, const QStringList& terms, InterfaceLock::Hold hold)
{
    dispatchGlobalAsync([this, source, terms, hold] {
        // The answer is not needed here: a source without conversations leaves no hits, which the
        // finish shows as no results.
        SearchContact(source, terms);
        dispatchMainAsync([this, hold] { Search_ThreadFinish(false, hold); });
    });
}

// Works in two steps: the main thread clears the hits and fetches the sorted conversation list,
// then the calling thread does the slower matching on that list.
bool SearchJobs::SearchContact(int source, const QStringList& terms)
{
    SearchResultDictionary* results = nullptr;
    // Stays empty for a source outside the searchable range, which makes the method return false.
    std::optional<MessageIndexSortList> conversations;
    dispatchMainSync([&] {
        results = storeAccess().searchResults();
        if (results)
            results->clear();
        // Newest first, as the conversation list shows them.
        if (source >= MessageSourceiOSSMS && source <= MessageSourceMessenger)
            conversations = storeAccess().GetMessageIndexListSort(MessageSourceType(source), MessageDBTypeNormal);
    });
    if (!results || !conversations)
        return false;
    searchConversations(*conversations, terms, *results);
    return true;
}

void SearchJobs::Search_ThreadFinish(bool messageSearch, InterfaceLock::Hold hold)
{
    // Released before the alert, which is modal: otherwise the interface would stay locked for as
    // long as the box is open.
    c_.releaseLock(hold);
    SearchListView* p = panel();
    const int hits = storeAccess().searchResults()->count();
    if (hits > 0) {
        p->showPage2(messageSearch);
    } else {
        const QString text = messageSearch
            ? QStringLiteral("No results were found in 'Message'.\r\nYou can try research in 'Contact'")
            : QStringLiteral("No results were found in 'Contact'.\r\nYou can try research in 'Message'");
        // An unset std::function throws when called, so the alert is optional.
        if (alert)
            alert(text);
        p->showPage1();
    }
    // Emitted last, after the page has changed and an alert has been closed.
    Q_EMIT searchFinished(messageSearch, hits);
}

// ---- hits

void SearchJobs::openConversationAtHit(const QString& conversationKey)
{
    MainWindowView* v = c_.view();
    // The conversation is on screen already, so scrolling to the hit is enough and no display job
    // starts.
    if (v->currentRightViewType() == RightViewBubble && view_.CurrentMessageRecordIndex() == conversationKey) {
        v->scrollBubbleView(true);
        return;
    }
    panel()->searchListGridClick_Start();
    // Set before the display starts, so that a conversationShown emitted during that call already
    // finds it.
    openingHit_ = true;
    display_.displayMessage_ThreadStart(conversationKey, true);
    // A display that did not start (no such conversation, the lock held) gives the
    // controls back at once.
    if (!c_.dontClick() && openingHit_) {
        openingHit_ = false;
        panel()->searchListGridClick_Finish();
    }
}

void SearchJobs::SearchMessageGridClick(int row)
{
    const QVariantMap hit = storeAccess().searchResults()->hit(row);
    const QString messageKey = hit.value(QStringLiteral("messagerecordkey")).toString();
    if (messageKey.isEmpty() || c_.dontClick())
        return;
    const int source = c_.state().shownSource;
    QString conversationKey;
    MessageManager* store = storeAccess().messageManager(MessageSourceType(source));
    // In this mode the hit itself names its conversation. Otherwise the message is looked up among
    // the source's messages and its record gives the key; a message not found there leaves the key
    // empty and the click does nothing.
    if (source == MessageSourceiOSSMS && store && store->MessageReadModeVersion() != 0) {
        conversationKey = hit.value(QStringLiteral("messageindexrecordkey")).toString();
    } else {
        MessageRecordDictionary* messages =
            storeAccess().GetMessageRecordList(MessageSourceType(source), MessageDBTypeNormal);
        const TMessageRecordPtr record = messages ? messages->value(messageKey) : nullptr;
        if (record)
            conversationKey = record->MessageIndexRecordKey();
    }
    if (conversationKey.isEmpty())
        return;
    // Stored before the conversation opens and only once its key is known, so a click that fails
    // keeps the earlier target. The timer is not started here.
    settings().setVar(kFlickerObject,
                      QVariantMap{{QStringLiteral("type"), QStringLiteral("message")},
                                  {QStringLiteral("messagerecordkey"), messageKey}});
    openConversationAtHit(conversationKey);
}

void SearchJobs::SearchContactGridClick(int row)
{
    const QString key = storeAccess().searchResults()->hit(row).value(QStringLiteral("messageindexrecordkey")).toString();
    if (key.isEmpty() || c_.dontClick())
        return;
    MessageIndexDictionary* list =
        storeAccess().GetMessageIndexList(c_.state().shownSource, MessageDBTypeNormal);
    if (!list || !list->contains(key))
        return;
    // A conversation hit has no message to flash. Clearing the target also ends a flash still
    // running, at its next tick.
    settings().setVar(kFlickerObject, QVariant());
    openConversationAtHit(key);
}

// Scrolls the conversation list to the row's top edge and starts the flash there. The same y
// position later finds the row again, so it is stored unrounded while the scroll bar gets whole
// pixels. A null conversation, as from a key the list lacks, changes nothing.
void SearchJobs::pointAtConversation(const TMessageIndexRecordPtr& conversation)
{
    if (!conversation)
        return;
    const double y = conversation->CellYPos();
    c_.view()->myRightView()->smsIndexScrollView()->verticalScrollBar()->setValue(int(y));
    settings().setVar(kFlickerObject,
                      QVariantMap{{QStringLiteral("type"), QStringLiteral("messageindex")}, {QStringLiteral("CellYPos"), y}});
    startScrollTimer();
}

void SearchJobs::SearchMessageGridRowEntered(int row)
{
    // Pointing scrolls the conversation list, which makes sense only while that list is the view
    // on the right.
    if (c_.view()->currentRightViewType() != RightViewIndex)
        return;
    const QVariantMap hit = storeAccess().searchResults()->hit(row);
    const int source = c_.state().shownSource;
    MessageRecordDictionary* messages = storeAccess().GetMessageRecordList(MessageSourceType(source), MessageDBTypeNormal);
    MessageIndexDictionary* list = storeAccess().GetMessageIndexList(MessageSourceType(source), MessageDBTypeNormal);
    if (!list)
        return;
    const TMessageRecordPtr record =
        messages ? messages->value(hit.value(QStringLiteral("messagerecordkey")).toString()) : nullptr;
    // A hit of a conversation whose messages are not read yet names its conversation itself.
    const QString key = record ? record->MessageIndexRecordKey()
                               : hit.value(QStringLiteral("messageindexrecordkey")).toString();
    pointAtConversation(list->value(key));
}

void SearchJobs::SearchContactGridRowEntered(int row)
{
    if (c_.view()->currentRightViewType() != RightViewIndex)
        return;
    const QString key = storeAccess().searchResults()->hit(row).value(QStringLiteral("messageindexrecordkey")).toString();
    MessageIndexDictionary* list =
        storeAccess().GetMessageIndexList(c_.state().shownSource, MessageDBTypeNormal);
    if (list)
        pointAtConversation(list->value(key));
}

// ---- flash

void SearchJobs::startScrollTimer()
{
    // A hover during a flash starts the count over, so the newly pointed row gets its full run of
    // ticks.
    stopScrollTimer();
    settings().setVar(kTimerCount, QVariant());
    timer_->start(kFlashIntervalMs, [this] { scrollTimerOnTime(); });
}

void SearchJobs::stopScrollTimer()
{
    if (timer_ && timer_->isActive())
        timer_->stop();
}

// Each tick toggles the row. Starting unpressed, it is pressed at ticks 1 and 3 and released at 2
// and 4; tick 5 only cleans up, one second after the start at 200 ms a tick.
void SearchJobs::scrollTimerOnTime()
{
    const int count = settings().getVar(kTimerCount, QVariant()).isValid()
        ? settings().getVar(kTimerCount, QVariant()).toInt()
        : 1;
    auto finish = [this] {
        stopScrollTimer();
        settings().setVar(kFlickerObject, QVariant());
        settings().setVar(kTimerCount, QVariant());
    };
    if (count >= kFlashTicks) {
        finish();
        return;
    }
    // Counted before the row is looked up, so ticks that find no cell are used up too and the
    // flash still ends.
    settings().setVar(kTimerCount, count + 1);
    const QVariantMap flicker = settings().getVar(kFlickerObject, QVariant()).toMap();
    if (flicker.isEmpty()) {
        finish();
        return;
    }
    const QString type = flicker.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("messageindex")) {
        SSMessageIndexView* list = list_.list();
        // The row is found by position each time, so no cell pointer is kept between ticks.
        // Without a list the row is -1, which also keeps the next line from using the null list.
        const int row = list ? list->rowAtPoint(QPointF(20, flicker.value(QStringLiteral("CellYPos")).toDouble())) : -1;
        SSMessageIndexCell* cell = row >= 0 ? list->cellAtRow(row) : nullptr;
        if (!cell)
            return;
        if (list->MessageIndexCellPress() == cell)
            list->setMessageIndexCellPress(nullptr);
        else if (count <= 3)
            list->setMessageIndexCellPress(cell);
        list->update();
    } else if (type == QLatin1String("message")) {
        MessageRecordDictionary* messages = storeAccess().GetMessageRecordList(
            c_.state().shownSource, MessageDBTypeNormal);
        const TMessageRecordPtr record =
            messages ? messages->value(flicker.value(QStringLiteral("messagerecordkey")).toString()) : nullptr;
        // The cell is looked up anew at each tick through the record's cell key; until the opened
        // conversation has it, the tick passes without effect.
        const MessageCellPtr cell = record ? view_.cellAt(qsizetype(record->CellKey())) : nullptr;
        SSMessageTableView* table = table_.table();
        if (!cell || !table)
            return;
        // Pressing with no key releases the row; the table's own pressed key tells which half of
        // the toggle is due.
        if (view_.pressedCellKey() && *view_.pressedCellKey() == cell->Key())
            table->actions().pressCellWithKey(std::nullopt, false);
        else
            table->actions().pressCellWithKey(cell->Key(), false);
    }
}

} // namespace velmor
