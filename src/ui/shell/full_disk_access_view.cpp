/*
 * Shows what to do when the iPhone backup folder cannot be read: four steps, with a row of
 * numbered segments and a figure below them. The constructor builds the widgets with empty step
 * texts, and showFullDiskAccessView fills them in, selects the first figure and shows the panel,
 * so it is the call to open it with. Hovering a step goes through the event filter to stepEntered,
 * which ends in stepsSegmentedControlClick just as a click on a segment does. That method is the
 * one place where the figure changes.
 */
#include "ui/shell/full_disk_access_view.h"

#include "platform/files.h"
#include "platform/workspace.h"
#include "ui/shell/trust_guide_view.h"

#include <QButtonGroup>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmor {

namespace {

// Indexed by segment id from 0, so the button labelled 1 shows the first name. The ids given to
// the button group have to stay in step with this order.
const char* const kFigures[] = {"trustvelmor.13.1", "trustvelmor.13.2", "trustvelmor.13.3", "trustvelmor.13.4"};
// The figure segment of each hovered step.
const int kStepSegment[] = {0, 0, 1, 2, 3};

} // namespace

fullDiskAccessView::fullDiskAccessView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fullDiskAccessView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("The iPhone backup folder cannot be read"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    buttonStep1 = new QPushButton(this);
    connect(buttonStep1, &QPushButton::clicked, this, [this] { openPreferenceClick(); });
    layout->addWidget(buttonStep1, 0, Qt::AlignLeft);
    textFileStep2 = new QLabel(this);
    textFileStep3 = new QLabel(this);
    textFileStep4 = new QLabel(this);
    for (QLabel* l : {textFileStep2, textFileStep3, textFileStep4}) {
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setAutoFillBackground(false);
        layout->addWidget(l);
    }
    // The property carries the step number to the event filter. Steps start at 1 because a widget
    // without the property reads as 0, which the filter takes as no step.
    buttonStep1->setProperty("stepUserData", 1);
    textFileStep2->setProperty("stepUserData", 2);
    textFileStep3->setProperty("stepUserData", 3);
    textFileStep4->setProperty("stepUserData", 4);
    // Enter and Leave events go to the hovered child, not to this view, so the view has to filter
    // them on each of the four widgets.
    for (QWidget* w : {static_cast<QWidget*>(buttonStep1), static_cast<QWidget*>(textFileStep2),
                       static_cast<QWidget*>(textFileStep3), static_cast<QWidget*>(textFileStep4)})
        w->installEventFilter(this);

    stepsSegmentedControl = new QWidget(this);
    auto* segmentLayout = new QHBoxLayout(stepsSegmentedControl);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    segments_ = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(QString::number(i + 1), stepsSegmentedControl);
        b->setCheckable(true);
        b->setFixedWidth(44);
        segments_->addButton(b, i);
        segmentLayout->addWidget(b);
    }
    // idClicked comes from user clicks and not from setChecked, so code that checks a button
    // itself also has to call stepsSegmentedControlClick to change the figure.
    connect(segments_, &QButtonGroup::idClicked, this, [this](int id) { stepsSegmentedControlClick(id); });
    layout->addWidget(stepsSegmentedControl, 0, Qt::AlignHCenter);

    stepsImage = new QLabel(this);
    stepsImage->setAlignment(Qt::AlignCenter);
    stepsImage->setMinimumSize(360, 260);
    layout->addWidget(stepsImage, 0, Qt::AlignHCenter);
    layout->addStretch();
}

QString fullDiskAccessView::folderToOpen() const
{
    // Climbs one parent at a time until a directory exists. The root is its own parent, so if even
    // that is no directory the loop ends with an empty string, and openPreferenceClick opens
    // nothing.
    QString folder = files::mobileSyncFolder();
    // The nearest folder that exists, so that the file manager opens somewhere useful.
    while (!folder.isEmpty() && !QFileInfo(folder).isDir())
        folder = QFileInfo(folder).path() == folder ? QString() : QFileInfo(folder).path();
    return folder;
}

void fullDiskAccessView::showFullDiskAccessView()
{
    // The guide of a system from 13 on, where a step holds here: the password prompt and
    // the restart. There is no privacy pane to switch on: the button opens the folder, and
    // step 2 gives the folder back to the user (the usual cause is a tool run as root).
    const QString mobileSync = QDir::toNativeSeparators(files::mobileSyncFolder());
    buttonStep1->setText(QStringLiteral("Open the folder that holds the iPhone backups"));
    // One arg call fills both places marked %1 with the same path. The quotes keep a path with
    // spaces in one piece, and $USER is left for the user's shell to fill in. The capital X adds
    // the search right to directories without making plain files executable.
    textFileStep2->setText(QStringLiteral("Make 'MobileSync' yours again: in a terminal run sudo chown -R \"$USER\" "
                                          "\"%1\" && chmod -R u+rwX \"%1\" (Fig 2)")
                               .arg(mobileSync));
    textFileStep3->setText(QStringLiteral("Enter your password (Fig 3)"));
    textFileStep4->setText(QStringLiteral("Quit & Reopen 'Velmor Handset Message Keeper' (Fig 4)"));
    if (QAbstractButton* b = segments_->button(0))
        b->setChecked(true);
    stepsSegmentedControlClick(0);
    // In a parent of 1000 by 700 the panel gets 860 by 680. It never goes below 480 by 400, even
    // if the parent is smaller.
    if (QWidget* parent = parentWidget())
        setGeometry(70, 10, qMax(480, parent->width() - 140), qMax(400, parent->height() - 20));
    show();
}

void fullDiskAccessView::openPreferenceClick()
{
    const QString folder = folderToOpen();
    if (!folder.isEmpty())
        workspace().openFolder(folder);
}

void fullDiskAccessView::stepsSegmentedControlClick(int segment)
{
    if (segment < 0 || segment >= 4)
        return;
    shownFigure_ = QString::fromLatin1(kFigures[segment]);
    stepsImage->setPixmap(QPixmap::fromImage(guidePicture(shownFigure_)));
}

QLabel* fullDiskAccessView::stepField(int step) const
{
    switch (step) {
    case 2:
        return textFileStep2;
    case 3:
        return textFileStep3;
    case 4:
        return textFileStep4;
    default:
        // Step 1 is a button and has no label to highlight, so it ends here too; callers test for
        // null.
        return nullptr;
    }
}

void fullDiskAccessView::stepEntered(int step)
{
    // Keeps the index into kStepSegment within 1 to 4. Steps 1 and 2 both map to segment 0, so
    // hovering either shows the first figure, while step 4 shows the third segment's successor, id
    // 3.
    if (step < 1 || step > 4)
        return;
    if (QLabel* field = stepField(step)) {
        field->setStyleSheet(QStringLiteral("background-color: #d9d9d9;"));
    }
    if (QAbstractButton* b = segments_->button(kStepSegment[step]))
        b->setChecked(true);
    stepsSegmentedControlClick(kStepSegment[step]);
}

void fullDiskAccessView::stepExited(int step)
{
    // Only the highlight goes away; the segment and the figure stay on the step last hovered.
    if (QLabel* field = stepField(step))
        field->setStyleSheet(QString());
}

// The group answers -1 while no segment is checked, as before the panel is first shown.
int fullDiskAccessView::selectedSegment() const { return segments_->checkedId(); }

int fullDiskAccessView::segmentCount() const { return int(segments_->buttons().size()); }

bool fullDiskAccessView::eventFilter(QObject* watched, QEvent* event)
{
    const int step = watched->property("stepUserData").toInt();
    if (step && event->type() == QEvent::Enter)
        stepEntered(step);
    else if (step && event->type() == QEvent::Leave)
        stepExited(step);
    // The event is passed on and not consumed, so the button and the labels still get their own
    // hover handling.
    return QWidget::eventFilter(watched, event);
}

} // namespace velmor
