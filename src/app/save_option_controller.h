#pragma once
// The save and print wizard (SaveOptionController): a window of its own, not modal, with
// three steps: the output type and its options, the message source and the conversations
// (with the deleted list beside them), then the days and messages of each chosen
// conversation. Its last step hands the job to the save dispatcher (files) or the
// printer through WizardHandOff; the writers read the step-1 options and the step-3
// conversation table when their job starts. The step-2 lists, their reading and carving
// jobs and the step-3 models are the wizard's data pieces (ui/save/); this class builds
// nothing of them, it shows them and routes the user's clicks to them.
// Main thread only; nothing here lets the event loop run inside a handler.
#include "export/export_job.h"
#include "model/enums.h"
#include "app/wizard_reading.h"
#include "ui/save/save_option_view.h"
#include "ui/save/step2_models.h"
#include "ui/save/step3_models.h"
#include "ui/save/wizard_progress.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmor {

class MainWindowController;

// Where the wizard's last step goes: the save dispatcher in the application, a recording
// fake in tests.
class WizardHandOff {
public:
    virtual ~WizardHandOff() = default;
    // The conversations the text, PDF, attachment and print jobs take (the step-3 table).
    virtual void setChosenConversations(const ChosenConversations* chosen) = 0;
    // copyMessageToFile: with the SaveFileType (0 archive, 1 text, 2 PDF, 3 attachments).
    virtual void copyMessageToFile(int saveFileType) = 0;
    // copyMessageToPrinter_ThreadStart.
    virtual void copyMessageToPrinter() = 0;
};

// Which sources the selected history item holds (the window controller's source check).
struct SourceCheck {
    bool sms = false;
    bool whatsApp = false;
    bool business = false;
    bool messenger = false;
};

// The cells of the message-source matrix: titles, top to bottom, and the source each
// stands for (its tag).
struct SourceCells {
    QStringList titles;
    QList<int> tags;
    bool operator==(const SourceCells&) const = default;
};
// A phone or a backup offers the three iPhone sources; an archive those three when it holds
// them, else Messenger when it holds Messenger, else nothing; a Facebook download Messenger;
// any other row nothing.
SourceCells messageSourceCells(int historyType, const SourceCheck& check);

// NextButton's title in a step (0, 1, 2) for an output type: "Save" where the step's Next
// writes, "Start Print" where it prints, "Next" where it goes on.
QString nextButtonTitle(int step, SaveFileType type);

// Which option groups step 1 shows for an output type, and the logo label's text.
struct OptionGroups {
    bool attachments = false; // ButtonIgnoreMMS, TextIgnoreMMS
    bool fontAndLogo = false; // the slider, its labels, the logo box and its label
    bool split = false;       // RadioBoxSaveToFile, textSaveToFile
    QString logoText;         // TextVelmorLogo (unchanged when empty)
    bool operator==(const OptionGroups&) const = default;
};
OptionGroups optionGroups(SaveFileType type);

// What the first choice of a step-2 list is made from, taken from the main window when
// step 2 starts.
struct OpenConversationFacts {
    SaveFileType type = SaveFileVMSB;
    // The main window's right-hand area shows a conversation (RightViewType 2).
    bool showsConversation = false;
    // The source and list the main window shows, and those the wizard lists.
    MessageSourceType shownSource = MessageSourceiOSSMS;
    MessageDBType shownList = MessageDBTypeNormal;
    MessageSourceType wizardSource = MessageSourceiOSSMS;
    MessageDBType wizardList = MessageDBTypeNormal;
    // The key of the conversation selected in the main window's list (empty: none).
    QString selectedKey;
};
// The conversation a list chooses first, by its key: the one open in the main window when
// saving text, PDF or attachments while a conversation is shown, the one selected in its
// list when printing; and only while the wizard lists the source and list the window
// shows, since a conversation of the window's list names nothing in another source's
// list. Empty: every row (printing: the first row).
QString openConversationKey(const OpenConversationFacts& facts);

class SaveOptionController : public QObject, public WizardBars {
    Q_OBJECT
public:
    SaveOptionController(MainWindowController& controller, WizardHandOff& handOff, QObject* parent = nullptr);
    ~SaveOptionController() override;

    QWidget* saveOptionWindow() const { return window_; }
    SaveOptionView* mySaveOptionView() const { return view_; }
    WizardProgress& progress() { return progress_; }
    WizardJobs& jobs() { return jobs_; }
    Step2ContactNormalModel& step2NormalModel() { return normalModel_; }
    Step2ContactDeletedModel& step2DeletedModel() { return deletedModel_; }
    Step2Choosing& step2Choosing() { return choosing_; }
    Step3ContactsModel& step3ContactsModel() { return contacts_; }
    Step3DaysModel& step3DaysModel() { return days_; }
    Step3MessagesModel& step3MessagesModel() { return messages_; }
    Step3Selection& step3Selection() { return step3_; }

    SaveFileType CurrentSaveFileType() const { return type_; }
    void setCurrentSaveFileType(SaveFileType type) { type_ = type; }

    // showSaveOptionView: opens the wizard at step 1 for printing or for saving.
    void open(bool print);
    // hidePrintOrSaveOptionView: closes the window.
    void close();

    // The options the writers read when their job starts (leave attachments out, font
    // size position, logo, PDF split).
    ExportOptions options() const;
    int fontSizeSliderPosition() const;
    bool ignoreMMSChecked() const;
    bool logoChecked() const;

    // The row of the main window's list selected now, by its conversation key (empty: none).
    std::function<QString()> openConversationKey;

    // ---- steps
    void ShowBoxStep1();
    void RadioBoxFileTypeClick();
    void SegmentedControlClick(int segment);
    void NextButtonClick();
    void setupRadioBoxMessageSource();
    // ShowBoxStep2Normal_ThreadStart: step 2 for the wizard's source (Next, segment 1, a
    // source click): the list area laid out, the controls disabled, the list read.
    void ShowBoxStep2Normal_ThreadStart();
    // ShowBoxStep3: step 3 built from the step-2 choice.
    void ShowBoxStep3();
    // The conversations step 3 lists, as the writers take them.
    const ChosenConversations* chosenConversations() const;
    // ShowBoxStep2Normal_ThreadFinish, ShowBoxStep2Deleted_ThreadFinish: the lists shown.
    void ShowBoxStep2Normal_ThreadFinish();
    void ShowBoxStep2Deleted_ThreadFinish();
    // The normal list again from its store, which a recovery read anew; its choice kept.
    void showNormalListAgain();
    // Step2ContactActionDeleteClick: Start or Stop of the recovery.
    void Step2ContactActionDeleteClick();
    void ShowBoxStep2Deleted_ThreadStart();
    // UpdateStep2Text: the count, Next and the step-3 segment.
    void UpdateStep2Text();
    // copyMessageSourceClick: a cell of the source matrix (ignored under the interface lock).
    void copyMessageSourceClick(int cell);

    // ---- busy boxes
    void ShowBoxLoader(bool show, bool showProgress);
    void ShowBoxLoaderText(const QString& text);
    void ShowBoxLoaderPercent(double percent);
    void ShowStep2BoxLoaderNormal(bool show, bool showProgress);
    void ShowStep2BoxLoaderNormalText(const QString& text);
    void ShowStep2BoxLoaderNormalPercent(double percent);
    void ShowStep2BoxLoaderDeleted(bool show, bool showText, bool showProgress,
                                   std::optional<bool> showActionButton = std::nullopt);
    void ShowStep2BoxLoaderDeletedText(const QString& text);
    void ShowStep2BoxLoaderDeletedPercent(double percent);

    // ---- WizardBars
    void resetBar(ProgressNotifyType bar) override;
    int barValue(ProgressNotifyType bar) const override;
    void showBarValue(ProgressNotifyType bar, int value) override;

Q_SIGNALS:
    // Step 2 or step 3 finished building its lists (tools wait for these).
    void step2Shown();
    void step2DeletedShown();
    void step3Shown();

private:
    void connectView();
    // Deleted-record reading is on in the options and the wizard's source can be carved.
    bool deletedReadingOn() const;
    void ShowBoxStep2Common_ThreadStart();
    void ShowBoxStep2Common_ThreadFinish();
    // The deleted recovery's data of the wizard's source is read (or carved) already.
    bool deletedDataRead() const;
    void updateDeletedAction();
    void applyListShape(const Step2ListShape& shape, WizardTable* table, QPushButton* selectAll, QLabel* note,
                        bool deleted);
    void step2SelectAll(bool deleted);
    void showStep3Counts();
    void step3SelectAll(bool messages);
    // A step's box hidden under the general busy box hands the focus on to a control
    // outside it; the control that held it takes it back when the box shows again.
    void coverStep(QWidget* box);
    void uncoverStep(QWidget* box);
    // Step 3 shown on entering: the keys start at its first list (the conversations), not
    // at Save, which a Return would press unseen.
    void focusStep3();
    // The window placed inside the available area of its screen, over the main window when
    // it opens the first time.
    void placeWindow();
    SourceCheck sourceCheck() const;
    WizardBusyBox* boxOf(ProgressNotifyType bar) const;
    void showPercent(WizardBusyBox* box, double percent);

    MainWindowController& c_;
    WizardHandOff& handOff_;
    QPointer<QWidget> window_;
    SaveOptionView* view_;
    QPointer<QWidget> refocus_;
    // Step 3 is entered under the general busy box: it takes the focus when the box goes.
    bool focusStep3OnShow_ = false;
    // The window was placed once (afterwards it opens where the user left it).
    bool placed_ = false;
    SaveFileType type_ = SaveFileVMSB;
    // loadTextBackup: the base text all three busy boxes share.
    QString loadTextBackup_;
    WizardJobs jobs_;
    WizardProgress progress_{this};
    Step2ContactNormalModel normalModel_;
    Step2ContactDeletedModel deletedModel_;
    Step2Choosing choosing_{normalModel_, deletedModel_};
    Step3ContactsModel contacts_;
    Step3DaysModel days_;
    Step3MessagesModel messages_;
    Step3Selection step3_{contacts_, days_, messages_, &jobs_};
};

} // namespace velmor
