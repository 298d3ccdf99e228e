#pragma once
// facebookView: the panel of the right-hand area that takes the user through getting
// Messenger chats into the application. Step 1 explains, page by page, how to download
// the two kinds of data (the information download in JSON form, 8 pages; the export of
// end-to-end encrypted chats, 6 pages); step 2 has a row per kind where the user picks the
// downloaded folder or ZIP file, shows each kind's state, the panel's own bar in the row
// being imported, and the button that starts the reading. The file work of step 2 is
// FacebookImport's (export/facebook_import.h); the panel is its window.
#include "export/facebook_import.h"
#include "ui/shell/progress_sections.h"
#include "ui/shell/themed_controls.h"

#include <QFrame>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

namespace velmor {

class MessengerMessageManager;

// One page of a guide: its picture (a bundle PNG) and its instruction.
struct FacebookGuidePage {
    QString picture;
    QString text;
};
// The pages of guide kind 1 (information download, 8) or 2 (encrypted chats, 6).
const QList<FacebookGuidePage>& facebookGuidePages(unsigned kind);
// The web page the instruction of a page opens; empty for pages that open none.
QString facebookGuidePageURL(unsigned kind, int page);

class FacebookView : public QWidget, public GuideProgressTarget, public FacebookImportPorts {
    Q_OBJECT
public:
    explicit FacebookView(QWidget* parent = nullptr);
    ~FacebookView() override;

    // The store whose properties hold the import's state, and what the window does for
    // the import: the lock, the history row, the reading (app/ sets them).
    void setStore(MessengerMessageManager* store);
    std::function<bool()> lockState;
    std::function<void(bool)> lockSetter;
    std::function<void(const QString&)> historyRowText;
    std::function<void()> readingStarter;
    // The open panel and the alert (the application's dialogs unless a test or tool
    // answers them).
    std::function<QString(const QString& title, bool folders)> chooser;
    std::function<int(const QString& icon, const QString& message, const QString& informative,
                      const QStringList& buttons)>
        alerter;

    FacebookImport* importer() const { return import_.get(); }

    // ---- the panel
    void showFacebookView();
    void showFacebookViewStep1();
    void showFacebookViewStepGuide(unsigned kind);
    void showFacebookViewStep2();
    void step1GuideMainTabClick();
    void step1GuideStepsClick();
    void step1GuideContentClick();
    void step1GuideForwardClick();
    void step1GuideBackwardClick();
    void step1GoClick() { showFacebookViewStep2(); }
    void step2Line0Click();
    void step2GoClick();

    // The guide shown: kind 1 or 2, and the selected page (from 0).
    unsigned guideKind() const;
    int selectedPage() const;
    int pageCount() const;
    QString shownPicture() const { return shownPicture_; }

    // ---- GuideProgressTarget: the panel's own bar
    void setupProgressSection(unsigned index, unsigned percent, double max) override;
    void setProgressPos(unsigned index, double pos) override;

    // ---- FacebookImportPorts
    QString choosePath(const QString& title, bool folders) override;
    int alert(const QString& icon, const QString& message, const QString& informative,
              const QStringList& buttons) override;
    bool interfaceLocked() const override;
    void setInterfaceLocked(bool locked) override;
    void importStarted(FacebookDownloadKind kind) override;
    void importFinished(FacebookDownloadKind kind) override;
    void showStep2() override { showFacebookViewStep2(); }
    void setHistoryRowText(const QString& text) override;
    void startReading() override;

    // Outlets.
    QFrame* PanelFacebookStep1 = nullptr;
    QLabel* step1Line1 = nullptr;
    QLabel* step1Line2Key = nullptr;
    QLabel* step1Line2Value = nullptr;
    QLabel* step1Line3Key = nullptr;
    QLabel* step1Line3Value = nullptr;
    QLabel* step1Line4 = nullptr;
    QLabel* step1Image1 = nullptr;
    QLabel* step1Image2 = nullptr;
    QPushButton* step1Go = nullptr;
    QFrame* PanelFacebookStep2 = nullptr;
    LinkTextField* step2Line0 = nullptr;
    QLabel* step2Line1 = nullptr;
    LinkTextField* step2Line2Directory = nullptr;
    LinkTextField* step2Line3Directory = nullptr;
    QLabel* step2Line2Or = nullptr;
    QLabel* step2Line3Or = nullptr;
    LinkTextField* step2Line2 = nullptr;
    LinkTextField* step2Line3 = nullptr;
    QLabel* step2Line2Kind = nullptr;
    QLabel* step2Line3Kind = nullptr;
    QLabel* step2Line4 = nullptr;
    QLabel* step2Image1 = nullptr;
    QLabel* step2Image2 = nullptr;
    QPushButton* step2Go = nullptr;
    QProgressBar* step2Progress = nullptr;
    QFrame* PanelFacebookStep1Guide = nullptr;
    SegmentedControl* step1GuideMainTab = nullptr;
    QLabel* step1GuideImage = nullptr;
    SegmentedControl* step1GuideSteps = nullptr;
    QLabel* step1GuideTitle = nullptr;
    LinkTextField* step1GuideContent = nullptr;
    QPushButton* step1GuideForward = nullptr;
    QPushButton* step1GuideBackward = nullptr;

    // The panel's bar sections (index from 1).
    const QMap<unsigned, ProgressSections::Section>& mainProgressDictionary() const { return sections_; }
    // The state icon a row shows ("facebookselect", "messengerselect" or "exclamation-circle-fill").
    QString rowIconName(FacebookDownloadKind kind) const;

private:
    void buildStep1();
    void buildStep2();
    void buildGuide();
    void setPageControl(int pages);
    void showPage(int page);
    void setStateIcon(QLabel* label, const QString& name, int side);
    void setLinksEnabled(bool enabled);

    MessengerMessageManager* store_ = nullptr;
    std::unique_ptr<FacebookImport> import_;
    QMap<unsigned, ProgressSections::Section> sections_;
    QString shownPicture_;
    QString rowIcon_[2];
};

} // namespace velmor
