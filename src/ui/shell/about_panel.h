#pragma once
// The About panel in the window's own look: the application's mark, its name in bold, its
// version, the one-line credits centred in the system font of 10 points and the control
// text colour, and the maker's home page as a link. Modal over the window; OK or Escape
// closes it. Main thread only.
#include <QDialog>

class QLabel;
class QPushButton;

namespace velmor {

class AboutPanel : public QDialog {
    Q_OBJECT
public:
    AboutPanel(const QString& name, const QString& version, const QString& credits, const QString& homePage,
               QWidget* parent = nullptr);

    QLabel* mark() const { return mark_; }
    QLabel* nameLine() const { return name_; }
    QLabel* versionLine() const { return version_; }
    QLabel* creditsLine() const { return credits_; }
    QLabel* homePageLink() const { return home_; }
    QPushButton* okButton() const { return ok_; }

Q_SIGNALS:
    // The home page link was clicked: the window opens it in the default browser.
    void homePageClicked();

private:
    QLabel* mark_;
    QLabel* name_;
    QLabel* version_;
    QLabel* credits_;
    QLabel* home_;
    QPushButton* ok_;
};

} // namespace velmor
