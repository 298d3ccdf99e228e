#pragma once
// The window controller's side of the search panel: opening and closing the panel, the
// query made from the panel's text and radio groups, the search of the displayed source
// on the global queue (message text by the source's store, conversation names and
// participants here), the finish that shows the hits or says there are none, opening a
// hit, pointing at the hovered hit's conversation, and the flash of the found row: five
// ticks of 0.2 s that press and release it.
//
// A search runs under the interface lock like every other job: it enumerates the stores a
// history click would clear. Its finish releases the hold it took, on every path.
// Main thread, except the search itself.
#include "app/interface_lock.h"
#include "model/conversation_record.h"
#include "model/message_manager.h"
#include "model/search_result.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace velmor {

class MainWindowController;
class ConversationDisplayJob;
class SSMessageViewController;
class ConversationListPane;
class MessageTablePane;
class SearchListView;

// The flash timer's clock: a repeating timer on the main run loop. Tests drive a manual one.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void start(int intervalMs, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class QtRepeatingTimer : public RepeatingTimer {
public:
    void start(int intervalMs, std::function<void()> tick) override;
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    QMetaObject::Connection connection_;
};

// The LIKE text of a message search: in words mode runs of spaces become one and each
// space "%%", so that the words match in order with anything between them (the stores wrap
// it in "%"); a phrase is searched as typed.
QString searchMessageQuery(const QString& text, bool words);
// The terms of a conversation search: the words (runs of spaces collapsed, split at each
// space) or the whole text as one term.
QStringList searchContactTerms(const QString& text, bool words);
// Whether a conversation matches one of the terms: its display name (ignoring case), a
// participant's address (case-sensitive), or the matched contact's names, organisation or
// department (ignoring case). An empty term matches nothing.
bool conversationMatchesTerms(const TMessageIndexRecord& conversation, const QStringList& terms);
// Adds a hit {"messageindexrecordkey", "unixtime"} for each conversation of the list, in its
// order, that matches a term once; only conversations with messages, or whose messages are
// still to be read, count.
void searchConversations(const MessageIndexSortList& conversations, const QStringList& terms,
                         SearchResultDictionary& results);

class SearchJobs : public QObject {
    Q_OBJECT
public:
    static constexpr int kFlashIntervalMs = 200;
    static constexpr int kFlashTicks = 5;

    SearchJobs(MainWindowController& controller, ConversationDisplayJob& display, SSMessageViewController& view,
               ConversationListPane& list, MessageTablePane& table, QObject* parent = nullptr);
    ~SearchJobs() override;

    // ---- the panel
    // The Search control: hover callbacks for both grids, then the panel's query page.
    void searchClick();
    // Start: nothing for an empty query, under the lock, or for a source without search.
    void SearchStartClick();
    void SearchBackClick();
    void SearchListCloseClick();

    // ---- the searches (each answers at once; the work runs on the global queue)
    void SearchMessage_ThreadStart(int source, const QString& text, InterfaceLock::Hold hold);
    void SearchContact_ThreadStart(int source, const QStringList& terms, InterfaceLock::Hold hold);
    // The conversation search of a source into the hits (any thread); false for a source
    // without conversations.
    bool SearchContact(int source, const QStringList& terms);
    // Main thread: releases the hold, then the results page or the alert and the query page.
    void Search_ThreadFinish(bool messageSearch, InterfaceLock::Hold hold);

    // ---- hits
    void SearchMessageGridClick(int row);
    void SearchContactGridClick(int row);
    void SearchMessageGridRowEntered(int row);
    void SearchContactGridRowEntered(int row);

    // ---- the flash of the found row
    void startScrollTimer();
    void stopScrollTimer();
    void scrollTimerOnTime();
    bool scrollTimerActive() const { return timer_->isActive(); }
    // Replaces the clock (tests); the running flash stops.
    void setFlashTimer(std::unique_ptr<RepeatingTimer> timer);

    // The no-hits alert, modal: the informative text (the application shows a warning box
    // with the "warning2x" picture and one "Ok" button; tests record it).
    std::function<void(const QString& informative)> alert;

    SearchListView* panel() const;

Q_SIGNALS:
    // A search's finish ran (hits: the number of hits shown).
    void searchFinished(bool messageSearch, int hits);

private:
    // Shows a conversation at the found hit: scrolls when the bubbles show it already,
    // else opens it in search mode with the panel's hit controls disabled meanwhile.
    void openConversationAtHit(const QString& conversationKey);
    void pointAtConversation(const TMessageIndexRecordPtr& conversation);

    MainWindowController& c_;
    ConversationDisplayJob& display_;
    SSMessageViewController& view_;
    ConversationListPane& list_;
    MessageTablePane& table_;
    std::unique_ptr<RepeatingTimer> timer_;
    bool openingHit_ = false;
};

} // namespace velmor
