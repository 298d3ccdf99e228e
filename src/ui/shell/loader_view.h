#pragma once
// The busy overlay of the right-hand area: a spinner, a main text centred across the
// overlay, an optional bar whose value is appended to the text as a percentage, an
// optional note below, an optional SVG picture left of the text, and the button that
// starts or stops reading deleted messages. Positions are computed in the overlay's
// bottom-left system (y upwards). Main thread only.
#include "ui/shell/progress_sections.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace velmor {

// A small spinning indicator.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer timer_;
    int step_ = 0;
};

class LoaderView : public QWidget, public ProgressBarTarget {
    Q_OBJECT
public:
    explicit LoaderView(QWidget* parent = nullptr);

    // Fill: the text, the note (empty hides it), the bar (shown when asked, set to 0),
    // the spinner when asked, the picture named by an SVG resource (empty hides it).
    void showLoaderView(bool showProgress, bool showSpinner, const QString& text, const QString& note,
                        const QString& imageSVG);
    // Percentage: the kept text followed by " %d%%" of the value's whole part.
    void showLoaderView(double value);
    // The note in a box of exactly that size (not moved); empty hides it.
    void showLoaderViewNote(const QString& note, QSizeF size);
    // Removes the overlay from its parent and hides the spinner, the text and the bar.
    void hideLoaderView();
    // The start/stop button by its request code: 0 hides it, 1 "Start Reading Deleted
    // Message", any other positive code "Stop Reading Deleted Message".
    void showStartStopButton(qint64 code);

    // ProgressBarTarget: bar 0 of 100; a value not above the current one is refused.
    void initProgress() override;
    bool setProgress(int value) override;
    bool setProgress(double value);
    double progressValue() const { return barValue_; }

    Spinner* mainLoader() const { return spinner_; }
    QLabel* mainLoaderText() const { return text_; }
    QProgressBar* mainProgress() const { return bar_; }
    QLabel* noteLoaderText() const { return note_; }
    QLabel* mainImageView() const { return picture_; }
    QPushButton* startStopReadDeletedMessage() const { return button_; }
    // The request code (the button's tag).
    qint64 startStopCode() const { return code_; }
    QString mainLoaderTextBackup() const { return textBackup_; }

Q_SIGNALS:
    // The start/stop button was clicked; the code says which.
    void startStopClicked(qint64 code);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutBase();
    void centreText(double width);
    void placeNoteBelow(double referenceY);
    void placeAfterText();
    void redraw();
    // The kept text with the whole percent of value after it.
    QString percentText(double value) const;

    Spinner* spinner_;
    QLabel* text_;
    QProgressBar* bar_;
    QLabel* note_;
    QLabel* picture_;
    QPushButton* button_;
    QString textBackup_;
    bool hasBackup_ = false;
    double barValue_ = 0;
    qint64 code_ = 0;
};

} // namespace velmor
