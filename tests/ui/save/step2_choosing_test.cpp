// Step 2's two conversation lists and the rules of choosing in them, without widgets: the
// lists are given as a store sorts them, clicks arrive as the window sends them.
#include "ui/save/step2_models.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The defaults describe a conversation that was read and holds one text message, so a test names
// only what differs.
struct Conv {
    QString key;
    qint64 mmsCount = 0;                 // MMSCountInTable
    quint64 readStatus = 0;              // ReadMessageStatus (1: list row only)
    // The list may be empty, as for a conversation known only by its database count.
    QList<quint64> kinds = {MessageTypeText}; // one message of each kind
};

// The order given is kept, so row numbers in the tests follow from the order of the keys. Each
// entry shares its record with the list the test holds, which lets a test read afterwards what the
// model wrote on it.
MessageIndexSortList sortedList(const QList<Conv>& convs)
{
    MessageIndexSortList list;
    for (const Conv& c : convs) {
        auto r = std::make_shared<TMessageIndexRecord>();
        r->setKey(c.key);
        // Name and key are the same text, so a name shown in a cell can be compared with the key
        // directly.
        r->setDisplayName(c.key);
        r->setMMSCountInTable(c.mmsCount);
        r->setReadMessageStatus(c.readStatus);
        for (quint64 kind : c.kinds)
            r->IncMessageCount(kind);
        list.append({0, c.key, r});
    }
    return list;
}

MessageIndexSortList named(const QStringList& keys)
{
    QList<Conv> convs;
    for (const QString& k : keys)
        convs << Conv{k};
    return sortedList(convs);
}

// Reads the choice back through row numbers, so a wrong link between row and conversation shows up
// as a wrong key.
QStringList chosenKeys(const Step2ListModel& m)
{
    QStringList keys;
    for (int row : m.selectedRows())
        keys << m.conversationAt(row)->Key();
    return keys;
}

// The two models are declared before choosing, which is built on them: members are constructed in
// this order and destroyed in reverse, so choosing never outlives its models.
struct Step2 : ::testing::Test {
    Step2ContactNormalModel normal;
    Step2ContactDeletedModel deleted;
    Step2Choosing choosing{normal, deleted};

    // Runs only the first half of the opening sequence, start and then the normal list's finish
    // with a, b and c. A test that needs the deleted list calls deletedListFinish itself
    // afterwards. With deletedRead false the source counts as not carved yet, which decides where
    // a choice meant for the deleted list goes.
    Step2ListShape startWith(SaveFileType type, bool deletedReading, const QString& open = {},
                             MessageDBType list = MessageDBTypeNormal, bool deletedRead = false)
    {
        choosing.start({.type = type, .source = MessageSourceiOSSMS, .deletedReading = deletedReading,
                        .list = list, .openConversationKey = open});
        return choosing.normalListFinish(named({"a", "b", "c"}), deletedRead);
    }
};

} // namespace

TEST(Step2Rules, DeletedReadingOnlyForThePhoneSources)
{
    EXPECT_TRUE(step2DeletedReading(true, MessageSourceiOSSMS));
    EXPECT_TRUE(step2DeletedReading(true, MessageSourceiOSWhatsApp));
    EXPECT_TRUE(step2DeletedReading(true, MessageSourceiOSWABusiness));
    // The setting is on here, so it is the source that rules deleted reading out; in the next line
    // the source would allow it and the setting does not.
    EXPECT_FALSE(step2DeletedReading(true, MessageSourceMessenger));
    EXPECT_FALSE(step2DeletedReading(false, MessageSourceiOSSMS));
}

TEST(Step2Rules, CountTextIsSingularOrPlural)
{
    // Zero has a sentence of its own instead of a number, and it is also what the count shows
    // after the last row is unticked.
    EXPECT_EQ(step2CountText(0), "No Contact Selected!");
    EXPECT_EQ(step2CountText(1), "1 Contact Selected");
    EXPECT_EQ(step2CountText(2), "2 Contacts Selected");
    EXPECT_EQ(step2CountText(31), "31 Contacts Selected");
}

// The list model as a table: names in column "2", check states in column "1", 18-point rows.
TEST_F(Step2, ListModelShowsNamesAndChecks)
{
    // No conversation is open, so a text export starts with all three rows chosen; the Checked
    // state of row 1 below comes from that.
    startWith(SaveFileTXT, false);
    ASSERT_EQ(normal.rowCount(), 3);
    EXPECT_EQ(normal.columnCount(), 2);
    EXPECT_EQ(normal.data(normal.index(1, Step2ListModel::NameColumn)).toString(), "b");
    EXPECT_EQ(normal.data(normal.index(1, Step2ListModel::CheckColumn), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(normal.data(normal.index(0, 0), Qt::SizeHintRole).toSize().height(), 18);
    EXPECT_EQ(normal.data(normal.index(2, 0), Step2ListModel::ConversationKeyRole).toString(), "c");
    // There are three rows, so 5, 9 and -1 lie outside. The model answers with an invalid value,
    // an empty name and a null conversation rather than reading past its list.
    EXPECT_FALSE(normal.data(normal.index(5, 1)).isValid());
    EXPECT_EQ(normal.nameAt(9), QString());
    EXPECT_EQ(normal.conversationAt(-1), nullptr);

    // Unticking a check cell is a Ctrl-click on its row.
    QSignalSpy changed(&normal, &Step2ListModel::dataChanged);
    EXPECT_TRUE(normal.setData(normal.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    // The choice was a, b and c; toggling row 1 takes away only b, where a plain click would have
    // left b alone.
    EXPECT_EQ(chosenKeys(normal), (QStringList{"a", "c"}));
    // At least one signal is enough: the number of them is left to the model, as long as its views
    // learn of the change.
    EXPECT_GE(changed.count(), 1);
}

// The first choice by output type, the open conversation and deleted reading.
TEST_F(Step2, FirstChoiceByTypeAndOpenConversation)
{
    // Each case gives the output type and the open conversation, then the keys chosen and how the
    // list presents itself. An open key that is in the list is chosen alone; without one, printing
    // falls back to the first row and the other types to every row.
    struct Case {
        const char* what;
        SaveFileType type;
        QString open;
        QStringList chosen;
        bool multiple, ignoreSelect, selectAllShown, noteShown;
        QString note, selectAllTitle;
    };
    const Case cases[] = {
        {"archive: every row, refusing clicks", SaveFileVMSB, "b", {"a", "b", "c"}, true, true, false, true,
         "Copy All Messages", "Select All"},
        {"text with a conversation open: that one", SaveFileTXT, "b", {"b"}, true, false, true, true,
         "Ctrl + Click for Multi Select", "Select All"},
        {"PDF with the list shown: every row", SaveFilePDF, "", {"a", "b", "c"}, true, false, true, true,
         "Ctrl + Click for Multi Select", "Deselect All"},
        {"an open conversation of another list: every row", SaveFileTXT, "zz", {"a", "b", "c"}, true, false, true,
         true, "Ctrl + Click for Multi Select", "Deselect All"},
        {"printing: the open one, radio cells", SaveFilePrinter, "c", {"c"}, false, false, false, false, "",
         "Select All"},
        {"printing with none open: the first row", SaveFilePrinter, "", {"a"}, false, false, false, false, "",
         "Select All"},
    };
    // Models and rules are built anew for each case, so neither a choice nor a selection mode
    // carries over from the one before.
    for (const Case& c : cases) {
        Step2ContactNormalModel n;
        Step2ContactDeletedModel d;
        Step2Choosing s(n, d);
        s.start({.type = c.type, .deletedReading = false, .openConversationKey = c.open});
        const Step2ListShape shape = s.normalListFinish(named({"a", "b", "c"}), false);
        EXPECT_EQ(chosenKeys(n), c.chosen) << c.what;
        EXPECT_EQ(n.allowsMultipleSelection(), c.multiple) << c.what;
        EXPECT_EQ(n.ignoreSelect(), c.ignoreSelect) << c.what;
        EXPECT_TRUE(shape.tableShown) << c.what;
        EXPECT_FALSE(shape.busyShown) << c.what;
        EXPECT_EQ(shape.selectAllShown, c.selectAllShown) << c.what;
        EXPECT_EQ(shape.noteShown, c.noteShown) << c.what;
        // The text of the note is compared only where the note is shown; for printing it is
        // hidden.
        if (c.noteShown) {
            EXPECT_EQ(shape.noteText, c.note) << c.what;
        }
        // The title reads "Deselect All" where every row is chosen and the button is shown. The
        // archive chooses every row too, but its button is hidden and the title stays "Select
        // All".
        EXPECT_EQ(shape.selectAllTitle, c.selectAllTitle) << c.what;
        EXPECT_EQ(s.list(), MessageDBTypeNormal) << c.what;
        EXPECT_EQ(s.countText(), step2CountText(c.chosen.size())) << c.what;
        EXPECT_EQ(s.step3Enabled(), c.type != SaveFileVMSB) << c.what;
    }
}

TEST_F(Step2, EmptyListsShowTheirNotices)
{
    choosing.start({.type = SaveFileTXT, .deletedReading = true});
    // No list at all and, below, a list without entries lead to the same kind of notice, so a
    // caller may hand over either.
    const Step2ListShape n = choosing.normalListFinish(std::nullopt, false);
    EXPECT_TRUE(n.busyShown);
    EXPECT_EQ(n.busyText, "No Message Found");
    // The three flags are joined so that any one of them being set fails the check: an empty list
    // shows its notice and nothing else.
    EXPECT_FALSE(n.tableShown || n.selectAllShown || n.noteShown);
    const Step2ListShape d = choosing.deletedListFinish(MessageIndexSortList{}, true);
    EXPECT_EQ(d.busyText, "No Deleted Message Found");
    EXPECT_FALSE(d.tableShown || d.selectAllShown || d.noteShown);
    EXPECT_EQ(choosing.countText(), "No Contact Selected!");
    EXPECT_FALSE(choosing.nextEnabled());
    EXPECT_FALSE(choosing.step3Enabled());
}

// An archive takes every conversation of both lists: clicks and Ctrl-clicks change nothing.
TEST_F(Step2, ArchiveListsRefuseClicks)
{
    startWith(SaveFileVMSB, true);
    // For an archive the deleted list's finish chooses its rows as well, although the normal list
    // already holds a choice. Other types leave the deleted list unchosen in that situation.
    choosing.deletedListFinish(named({"x", "y"}), true);
    EXPECT_EQ(normal.selectedCount(), 3);
    EXPECT_EQ(deleted.selectedCount(), 2);
    EXPECT_TRUE(deleted.ignoreSelect());

    choosing.normalClick(1, false);
    choosing.normalClick(0, true);
    // The tick cell follows the same refusal as a click: setData answers false and the row stays
    // chosen.
    EXPECT_FALSE(normal.setData(normal.index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(normal.selectedCount(), 3);
    EXPECT_EQ(deleted.selectedCount(), 2) << "the other list refuses being cleared too";
    // The click leaves both choices as they were but still makes the deleted list the current one.
    // The count then reads 2, that list's rows, not the 5 chosen in all.
    choosing.deletedClick(0, false);
    EXPECT_EQ(normal.selectedCount(), 3);
    EXPECT_EQ(deleted.selectedCount(), 2);
    EXPECT_EQ(choosing.list(), MessageDBTypeDeleted);
    EXPECT_EQ(choosing.countText(), "2 Contacts Selected");
    EXPECT_TRUE(choosing.nextEnabled());
    EXPECT_FALSE(choosing.step3Enabled()) << "an archive is written from step 2";
}

// A choice lies in one list only; the deleted list takes a click only once it was carved.
TEST_F(Step2, ChoosingInOneListClearsTheOther)
{
    startWith(SaveFileTXT, true);
    // Made after the start, so it gathers only the list changes that the clicks below cause.
    QSignalSpy lists(&choosing, &Step2Choosing::listChanged);

    // Deleted reading is on, but startWith reported the source as not carved and no deleted list
    // has finished, so there is nothing to click in.
    choosing.deletedClick(0, false);
    EXPECT_EQ(choosing.list(), MessageDBTypeNormal) << "nothing carved yet: the click is refused";
    EXPECT_EQ(normal.selectedCount(), 3);

    choosing.deletedListFinish(named({"x", "y"}), true);
    EXPECT_EQ(deleted.selectedCount(), 0) << "the normal list keeps the choice";
    EXPECT_EQ(choosing.deletedSelectAllTitle(), "Select All");

    // A plain click in the other list does two things: it empties the normal list's three rows and
    // chooses y alone, so the count drops from 3 to 1.
    choosing.deletedClick(1, false);
    EXPECT_EQ(choosing.list(), MessageDBTypeDeleted);
    EXPECT_EQ(normal.selectedCount(), 0);
    EXPECT_EQ(chosenKeys(deleted), QStringList{"y"});
    EXPECT_EQ(choosing.countText(), "1 Contact Selected");
    // One signal so far means that neither the refused click nor the deleted list's finish
    // announced a change. It is an assertion because the next line reads the first entry.
    ASSERT_EQ(lists.count(), 1);
    EXPECT_EQ(lists[0][0].value<MessageDBType>(), MessageDBTypeDeleted);

    // With Ctrl in the list that is already current, x joins y and nothing is cleared.
    choosing.deletedClick(0, true);
    EXPECT_EQ(choosing.countText(), "2 Contacts Selected");
    choosing.normalClick(2, false);
    EXPECT_EQ(choosing.list(), MessageDBTypeNormal);
    EXPECT_EQ(deleted.selectedCount(), 0);
    EXPECT_EQ(chosenKeys(normal), QStringList{"c"});
    EXPECT_EQ(choosing.chosenConversations().size(), 1);
    EXPECT_EQ(choosing.chosenConversations()[0]->Key(), "c");

    // Ctrl-click takes a row away again; the count follows the current list only.
    choosing.normalClick(2, true);
    EXPECT_EQ(choosing.countText(), "No Contact Selected!");
    EXPECT_FALSE(choosing.nextEnabled());
}

TEST_F(Step2, SelectAllButtonsSwitchListsAndTitles)
{
    // With b open, one row of three is chosen, and a partial choice leaves the title at "Select
    // All".
    startWith(SaveFileTXT, true, "b");
    choosing.deletedListFinish(named({"x", "y"}), true);
    EXPECT_EQ(choosing.normalSelectAllTitle(), "Select All");

    choosing.deletedSelectAllClick();
    EXPECT_EQ(choosing.list(), MessageDBTypeDeleted);
    EXPECT_EQ(deleted.selectedCount(), 2);
    EXPECT_EQ(normal.selectedCount(), 0);
    EXPECT_EQ(choosing.deletedSelectAllTitle(), "Deselect All");

    // The normal list was just emptied by the other button, so this press selects its three rows.
    // Both titles swap along with the choice.
    choosing.normalSelectAllClick();
    EXPECT_EQ(choosing.list(), MessageDBTypeNormal);
    EXPECT_EQ(normal.selectedCount(), 3);
    EXPECT_EQ(deleted.selectedCount(), 0);
    EXPECT_EQ(choosing.normalSelectAllTitle(), "Deselect All");
    EXPECT_EQ(choosing.deletedSelectAllTitle(), "Select All");

    // Pressed again with every row chosen, the same button clears them. The normal list stays
    // current, which is why the count reads as none.
    choosing.normalSelectAllClick();
    EXPECT_EQ(normal.selectedCount(), 0);
    EXPECT_EQ(choosing.normalSelectAllTitle(), "Select All");
    EXPECT_EQ(choosing.countText(), "No Contact Selected!");
}

// The deleted list's finish chooses when the choice lies there; the open conversation of
// the deleted list is found by its key.
TEST_F(Step2, DeletedListFinishChoosesInTheDeletedList)
{
    // The key y is not among a, b and c, and the deleted list has not arrived yet. The normal
    // finish must leave its rows unchosen here instead of falling back to every row.
    startWith(SaveFileTXT, true, "y", MessageDBTypeDeleted, true);
    EXPECT_EQ(choosing.list(), MessageDBTypeDeleted);
    EXPECT_EQ(normal.selectedCount(), 0) << "the deleted list's finish makes the choice";
    const Step2ListShape d = choosing.deletedListFinish(named({"x", "y"}), true);
    EXPECT_EQ(chosenKeys(deleted), QStringList{"y"});
    EXPECT_EQ(normal.selectedCount(), 0);
    EXPECT_TRUE(d.selectAllShown);
    EXPECT_TRUE(d.noteShown);
    EXPECT_EQ(d.noteText, "Ctrl + Click for Multi Select");

    // The same object is started a second time: y alone was chosen before, and without an open
    // conversation both deleted rows are chosen now, so nothing of the first start may remain.
    startWith(SaveFilePDF, true, "", MessageDBTypeDeleted, true);
    choosing.deletedListFinish(named({"x", "y"}), true);
    EXPECT_EQ(deleted.selectedCount(), 2);
    EXPECT_EQ(choosing.deletedSelectAllTitle(), "Deselect All");
    EXPECT_EQ(choosing.normalSelectAllTitle(), "Select All");
}

// A choice that lay in the deleted list of a source not carved (or with deleted reading
// off) starts in the normal list, where the rows are chosen and counted.
TEST_F(Step2, DeletedChoiceWithoutDeletedListMovesToTheNormalList)
{
    // The spy is set before startWith because the move to the normal list happens inside it. Start
    // and finish together must announce exactly one change.
    QSignalSpy lists(&choosing, &Step2Choosing::listChanged);
    startWith(SaveFileTXT, true, "", MessageDBTypeDeleted, false);
    EXPECT_EQ(choosing.list(), MessageDBTypeNormal);
    EXPECT_EQ(lists.count(), 1);
    EXPECT_EQ(normal.selectedCount(), 3);
    EXPECT_EQ(choosing.countText(), "3 Contacts Selected");
    EXPECT_TRUE(choosing.nextEnabled());
}

// Printing chooses one conversation: a Ctrl-click replaces the choice.
TEST_F(Step2, PrintingChoosesOneRow)
{
    startWith(SaveFilePrinter, false, "b");
    // Row b was chosen at the start. Where several rows may be chosen, this Ctrl-click would give
    // a and b; here a takes the place of b.
    choosing.normalClick(0, true);
    EXPECT_EQ(chosenKeys(normal), QStringList{"a"});
    // Called on the model directly, past the hidden button: the limit of one row is kept by the
    // model itself.
    normal.selectAll();
    EXPECT_EQ(normal.selectedCount(), 1);
}

// The attachments type lists only conversations with attachments: by the database's count,
// or by the kinds of its messages once they are read; never deleted conversations. Every
// conversation's CellRowID2 is its row in that list.
TEST_F(Step2, AttachmentsTypeListsConversationsWithAttachments)
{
    // The conversation "unread" has an image among its kinds but only its list row was read, so
    // the database's count of 0 decides and it is left out. The conversation "counted" has no
    // kinds at all and is listed for its count of 2.
    const MessageIndexSortList list = sortedList({
        {"counted", 2, 1, {}},                                  // list row only, counted by the database
        {"texts", 0, 0, {MessageTypeText}},                     // read, no attachment
        {"photo", 0, 0, {MessageTypeText, MessageTypeImage}},   // read, an image
        {"unread", 0, 1, {MessageTypeImage}},                   // list row only, no count
        {"place", 0, 0, {MessageTypeLocation}},                 // read, a location
    });
    // Deleted reading is on, so the empty deleted list at the end comes from the output type and
    // not from the setting.
    choosing.start({.type = SaveFileAttachments, .deletedReading = true});
    choosing.normalListFinish(list, false);
    choosing.deletedListFinish(named({"x"}), true);

    QStringList listed;
    for (const TMessageIndexRecordPtr& r : normal.MessageIndexListSortMMS())
        listed << r->Key();
    EXPECT_EQ(listed, (QStringList{"counted", "photo", "place"}));
    EXPECT_EQ(normal.rowCount(), 3);
    QList<qint64> rowIds;
    for (const MessageIndexSortEntry& e : list)
        rowIds << e.MessageIndexRecord->CellRowID2();
    // A conversation left out carries the row of the last one listed before it: texts keeps 0 from
    // counted, unread keeps 1 from photo, and place gets 2. The number alone therefore doesn't
    // tell whether a conversation is listed.
    EXPECT_EQ(rowIds, (QList<qint64>{0, 0, 1, 1, 2}));
    EXPECT_EQ(deleted.rowCount(), 0) << "deleted conversations are never saved as attachments";
}
