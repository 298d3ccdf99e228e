#pragma once
// The bubble copy popup. For a text the popup shows over the bubble and a click on it puts
// the text on the clipboard; for an attachment a save panel opens at once and the file is
// copied where the user chooses and revealed in the file manager. The root view hosts it
// (myCopyView) and removes it whenever its right-hand area switches. Main thread only.
#include <QImage>
#include <QLabel>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

#include <functional>

namespace velmor {

// The desktop services the popup uses: the clipboard, the save panel and the alert. The
// application uses Qt's; tests answer them.
class CopyViewDesktop {
public:
    virtual ~CopyViewDesktop() = default;
    // Puts text on the clipboard as plain text only.
    virtual void setClipboardText(const QString& text);
    struct SavePanel {
        QString title;
        QString message;
        QString proposedName;
        QStringList allowedFileTypes; // extensions without the dot
        QString directory;            // the folder the panel opens in
    };
    // Where a save panel opens: the user's Pictures folder when there is one, else home.
    static QString saveFolder();
    // Runs the save panel modally; the chosen path, or empty when cancelled.
    virtual QString runSavePanel(const SavePanel& panel, QWidget* parent);
    // A modal warning with the picture "warning2x", a message, an informative text and one button.
    virtual void runAlert(const QString& message, const QString& informative, const QString& button,
                          QWidget* parent);
    // Reveals the file in the file manager.
    virtual void revealFile(const QString& path);
};

class CopyView : public QWidget {
    Q_OBJECT
public:
    explicit CopyView(QWidget* parent = nullptr);

    // Not owned; nullptr restores the desktop's own services.
    void setDesktop(CopyViewDesktop* desktop);
    CopyViewDesktop& desktop() const;
    // The busy overlay shown around the save panel ("Saving File..."), and its end, which
    // hides the overlay and shows the bubbles again. Set by the root view.
    std::function<void()> onSaveBegins;
    std::function<void()> onSaveEnds;

    // Loads the popup's pictures for the displayed source: the flat look ("_ios7") unless the
    // iPhone SMS source shows in the picture look (CONST_CURRENTTHEME_IOSSMS "1").
    void updateTheme(int messageSourceDisplay);
    // Hides the popup, then carries out the first entry that acts: "3" with an existing
    // file shows the popup at origin offering "Save", whose click opens the save panel;
    // "1" shows the popup at origin (the root view's bottom-left system) offering its
    // text; any other type ends the request.
    void showCopyView(QPointF origin, const QVariantList& actions);

    QLabel* imageCopy() const { return image_; }
    const QImage& copyN() const { return copyN_; }
    const QImage& copyP() const { return copyP_; }
    const QImage& saveN() const { return saveN_; }
    const QImage& saveP() const { return saveP_; }
    const QString& textCopy() const { return textCopy_; }
    // The file the shown popup offers to save; empty when it offers a text.
    const QString& fileToSave() const { return saveFile_; }

    // Copies source to destination for the save panel: the same file (by canonical path
    // or identity) is only revealed; a file at the destination is replaced (keeping its
    // mode) once the copy is whole, and left as it was when the copy fails; a new file gets
    // 0666 less the umask. Answers whether the destination holds the file (and was
    // revealed); on failure errorNumber gets the system's error number of the failed write.
    bool saveFileTo(const QString& source, const QString& destination, int* errorNumber = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void saveFile(const QString& file, const QString& namePath);
    void showAt(QPointF origin, const QImage& picture);
    const QImage& normalPicture() const { return saveFile_.isEmpty() ? copyN_ : saveN_; }

    CopyViewDesktop ownDesktop_;
    CopyViewDesktop* desktop_ = nullptr;
    QLabel* image_;
    QImage copyN_, copyP_, saveN_, saveP_;
    QString textCopy_;
    QString saveFile_, saveNamePath_;
};

} // namespace velmor
