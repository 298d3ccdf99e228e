/*
 * Shows a guide whose pictures advance on a timer, in one of two modes: three steps for connecting
 * a device, or a single passcode step. showTrustIDeviceView resets the position, fills in the
 * texts and arms the timer. Each tick goes through timerOnTime, which has runImages show the
 * current picture and re-arm the timer for that picture's duration, then moves on to the next
 * picture or step. A click on a step or arrow jumps there and makes the animation loop within that
 * step until the guide is shown again. guidePicture supplies the images, drawing one when the
 * resources have none.
 */
#include "ui/shell/trust_guide_view.h"

#include "model/common_controller.h"
#include "model/enums.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace velmor {

namespace {

// One frame of an animation; seconds is how long it stays before the next tick.
struct Picture {
    QString name;
    double seconds;
};
// A step's caption and its frames in playing order. timerOnTime repeats the number of frames as
// constants, so a change to the list needs a change there.
struct Step {
    QString note;
    std::vector<Picture> pictures;
};

// Both ends are included: 3 to 8 gives six pictures. A range with from above to gives an empty
// list.
std::vector<Picture> numbered(const QString& prefix, int from, int to, double seconds)
{
    std::vector<Picture> out;
    for (int i = from; i <= to; ++i)
        out.push_back({prefix + QString::number(i), seconds});
    return out;
}

// The animation of (mode, step); nullptr when there is none.
const Step* animationStep(int mode, int step)
{
    // Built on the first call and not changed afterwards, so the pointers handed out stay valid
    // for the rest of the program.
    static const std::vector<Step> modeOne = [] {
        std::vector<Step> steps;
        steps.push_back({QStringLiteral("Step 1: Plug iDevice to this computer using USB cable"),
                         {{QStringLiteral("iDeviceWaiting1"), 2}, {QStringLiteral("iDeviceWaiting2"), 3}}});
        steps.push_back({QStringLiteral("Step 2: Unlock Your iDevice"),
                         numbered(QStringLiteral("iDeviceWaiting"), 3, 8, 0.5)});
        // Eight frames in all: number 9 for 2 seconds, 10 to 15 for half a second each, and 16 for
        // 5 seconds, together 10 seconds.
        Step trust{QStringLiteral("Step 3: Click 'Trust' on your iDevice"), {{QStringLiteral("iDeviceWaiting9"), 2}}};
        for (const Picture& p : numbered(QStringLiteral("iDeviceWaiting"), 10, 15, 0.5))
            trust.pictures.push_back(p);
        trust.pictures.push_back({QStringLiteral("iDeviceWaiting16"), 5});
        steps.push_back(trust);
        return steps;
    }();
    static const Step modeTwo = [] {
        Step s{QStringLiteral("Enter passcode on your iDevice to start Backup"),
               numbered(QStringLiteral("iDeviceWaitingTrustBackup"), 1, 5, 0.5)};
        s.pictures.push_back({QStringLiteral("iDeviceWaitingTrustBackup6"), 5});
        return s;
    }();
    // Steps count from 1 while the vector counts from 0.
    if (mode == TrustGuideDeviceNotDetected && step >= 1 && step <= 3)
        return &modeOne[size_t(step - 1)];
    if (mode == TrustGuideEnterPasscode && step == 1)
        return &modeTwo;
    return nullptr;
}

// Must agree with the segment counts set in showTrustIDeviceView, since the arrows wrap around by
// this number.
int stepsOfMode(int mode) { return mode == TrustGuideEnterPasscode ? 1 : 3; }

} // namespace

QImage guidePicture(const QString& name, const QString& type)
{
    QImage bundled = commonController::sharedInstance().getResourceByName(name, type);
    if (!bundled.isNull())
        return bundled;
    // A drawn stand-in: a phone whose screen shows what the picture is about.
    const QRegularExpression numberAtEnd(QStringLiteral("(\\d+)$"));
    // "iDeviceWaiting12" gives 12. A name without digits at the end gives 0, because the empty
    // capture converts to 0.
    const int frame = numberAtEnd.match(name).captured(1).toInt();
    if (name == QLatin1String("vmsb") || name.startsWith(QLatin1String("warning"))) {
        QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing);
        const bool warning = name != QLatin1String("vmsb");
        q.setBrush(warning ? QColor(0xf0, 0xa0, 0x20) : QColor(0x2f, 0x7d, 0xf6));
        q.setPen(Qt::NoPen);
        if (warning) {
            QPainterPath tri;
            tri.moveTo(32, 4);
            tri.lineTo(62, 58);
            tri.lineTo(2, 58);
            tri.closeSubpath();
            q.drawPath(tri);
        } else {
            q.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
        }
        q.setPen(Qt::white);
        QFont f = q.font();
        f.setBold(true);
        f.setPixelSize(30);
        q.setFont(f);
        // The "!" gets a rectangle 12 lower, centred at y 38 instead of 26, which puts it in the
        // wide part of the triangle.
        q.drawText(QRectF(0, warning ? 12 : 0, 64, 52), Qt::AlignCenter, warning ? QStringLiteral("!") : QStringLiteral("V"));
        return img;
    }
    // The same size as the minimum of stepsImage, so a drawn frame fits without scaling.
    QImage img(360, 260, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    if (name.startsWith(QLatin1String("trustvelmor"))) {
        // The access guide's figures: a folder, its lock opening in the later figures.
        const int fig = name.section(QLatin1Char('.'), -1).toInt();
        p.setPen(QPen(QColor(0x30, 0x30, 0x30), 3));
        p.setBrush(QColor(0x8c, 0xb8, 0xf0));
        p.drawRoundedRect(QRectF(80, 70, 200, 140), 10, 10);
        p.drawRoundedRect(QRectF(80, 52, 80, 30), 6, 6);
        p.setBrush(fig >= 3 ? QColor(0x3c, 0xb3, 0x71) : QColor(0xd9, 0x53, 0x4f));
        p.drawRoundedRect(QRectF(160, 130, 40, 34), 4, 4);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the
        // ellipse.
        p.drawArc(QRectF(166, fig >= 3 ? 98 : 108, 28, 40), 0, 180 * 16);
        QFont f = p.font();
        f.setPixelSize(16);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(0, 222, 360, 30), Qt::AlignCenter, QStringLiteral("Fig %1").arg(fig));
        p.end();
        return img;
    }
    const QRectF phone(130, 20, 100, 200);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 4));
    p.setBrush(QColor(0xf4, 0xf6, 0xf9));
    p.drawRoundedRect(phone, 16, 16);
    // Leaves a screen from x 138 to 222 and y 40 to 200; the drawings below are placed from it.
    const QRectF screen = phone.adjusted(8, 20, -8, -20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xdd, 0xe6, 0xf3));
    p.drawRect(screen);
    p.setPen(QPen(QColor(0x2f, 0x7d, 0xf6), 3));
    QFont f = p.font();
    f.setPixelSize(14);
    p.setFont(f);
    // Tested before the frame ranges, because these names also end in 1 to 6 and would otherwise
    // be drawn as the cable or unlock frames.
    if (name.startsWith(QLatin1String("iDeviceWaitingTrustBackup"))) {
        // The passcode screen filling one dot per frame.
        p.drawText(screen.adjusted(0, 10, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Passcode"));
        for (int i = 0; i < 6; ++i) {
            // Frame 3 fills dots 0, 1 and 2; frame 6 fills all six.
            p.setBrush(i < frame ? QColor(0x2f, 0x7d, 0xf6) : Qt::transparent);
            p.drawEllipse(QPointF(screen.left() + 14 + i * 11, screen.center().y()), 4, 4);
        }
    } else if (frame <= 2) {
        // The cable's plug held below the phone, then plugged in.
        const double plugTop = frame == 1 ? 236 : 214;
        p.drawLine(QPointF(180, img.height()), QPointF(180, plugTop + 10));
        p.drawRect(QRectF(172, plugTop, 16, 10));
    } else if (frame <= 8) {
        // The unlock swipe moving up.
        const double y = screen.bottom() - 10 - (frame - 3) * 22;
        p.drawLine(QPointF(screen.center().x() - 20, y), QPointF(screen.center().x() + 20, y));
        p.drawText(screen, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Unlock"));
    } else {
        // The Trust question, its button lit in the later frames.
        QRectF box = screen.adjusted(4, 40, -4, -40);
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 6, 6);
        p.setPen(QColor(0x30, 0x30, 0x30));
        p.drawText(box.adjusted(0, 6, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Trust?"));
        // Frames 9 to 11 show the button grey; from 12 on it is blue.
        p.setBrush(frame >= 12 ? QColor(0x2f, 0x7d, 0xf6) : QColor(0xcc, 0xcc, 0xcc));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(box.left() + 8, box.bottom() - 26, box.width() - 16, 18), 4, 4);
        p.setPen(Qt::white);
        p.drawText(QRectF(box.left() + 8, box.bottom() - 26, box.width() - 16, 18), Qt::AlignCenter,
                   QStringLiteral("Trust"));
    }
    p.end();
    return img;
}

// Builds the widgets once, with no segments and no texts of a mode; showTrustIDeviceView fills
// those in and must run before the guide means anything.
trustiDeviceView::trustiDeviceView(QWidget* parent) : QWidget(parent), timer_(makeMainThreadBackupTimer())
{
    setObjectName(QStringLiteral("trustiDeviceView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto* head = new QHBoxLayout;
    icon = new QLabel(this);
    icon->setFixedSize(64, 64);
    icon->setScaledContents(true);
    textFieldTitle = new QLabel(this);
    QFont titleFont = textFieldTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    textFieldTitle->setFont(titleFont);
    head->addWidget(icon);
    head->addWidget(textFieldTitle, 1);
    layout->addLayout(head);

    textFieldDesc = new QLabel(this);
    textFieldDesc->setWordWrap(true);
    layout->addWidget(textFieldDesc);

    backupPreparing = new QProgressBar(this);
    backupPreparing->setRange(0, 0); // indeterminate
    backupPreparing->setTextVisible(false);
    backupPreparing->setMaximumWidth(240);
    layout->addWidget(backupPreparing, 0, Qt::AlignHCenter);

    stepsSegmentedControl = new QWidget(this);
    segmentLayout_ = new QHBoxLayout(stepsSegmentedControl);
    segmentLayout_->setContentsMargins(0, 0, 0, 0);
    segmentLayout_->setSpacing(0);
    segments_ = new QButtonGroup(this);
    // The exclusive group makes the push buttons act like a segmented control, with at most one
    // checked.
    segments_->setExclusive(true);
    // idClicked comes from real clicks and not from setChecked, so selectSegment can move the
    // highlight during the animation without being taken for a user's choice.
    connect(segments_, &QButtonGroup::idClicked, this, [this](int id) { stepsSegmentedControlClick(id); });
    layout->addWidget(stepsSegmentedControl, 0, Qt::AlignHCenter);

    textFieldNote = new QLabel(this);
    QFont noteFont = textFieldNote->font();
    noteFont.setBold(true);
    textFieldNote->setFont(noteFont);
    layout->addWidget(textFieldNote, 0, Qt::AlignHCenter);

    stepsImage = new QLabel(this);
    stepsImage->setAlignment(Qt::AlignCenter);
    stepsImage->setMinimumSize(360, 260);
    layout->addWidget(stepsImage, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    guideBackward = new QPushButton(QStringLiteral("<"), this);
    guideForward = new QPushButton(QStringLiteral(">"), this);
    guideBackward->setFixedWidth(48);
    guideForward->setFixedWidth(48);
    connect(guideBackward, &QPushButton::clicked, this, [this] { guideBackwardClick(); });
    connect(guideForward, &QPushButton::clicked, this, [this] { guideForwardClick(); });
    buttons->addStretch();
    buttons->addWidget(guideBackward);
    buttons->addWidget(guideForward);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
}

trustiDeviceView::~trustiDeviceView() = default;

// The previous timer is destroyed, and the new one stays idle until the next createTimer. Null is
// accepted: the guide then shows but does not advance by itself.
void trustiDeviceView::setTimer(std::unique_ptr<BackupTimer> timer) { timer_ = std::move(timer); }

void trustiDeviceView::setSegments(int count)
{
    // buttons() returns a copy of the list, so removing while looping is fine. The buttons are
    // deleted at once, so this must not run from a click on one of them.
    for (QAbstractButton* b : segments_->buttons()) {
        segments_->removeButton(b);
        delete b;
    }
    for (int i = 0; i < count; ++i) {
        auto* b = new QPushButton(QString::number(i + 1), stepsSegmentedControl);
        b->setCheckable(true);
        b->setFixedWidth(44);
        // The id is the index from 0, while the label counts from 1.
        segments_->addButton(b, i);
        segmentLayout_->addWidget(b);
    }
    selectSegment(0);
}

void trustiDeviceView::selectSegment(int segment)
{
    // An unknown id is ignored. Checking one button makes the exclusive group uncheck the other.
    if (QAbstractButton* b = segments_->button(segment))
        b->setChecked(true);
}

// The id is -1 when no segment is checked.
int trustiDeviceView::selectedSegment() const { return segments_->checkedId(); }

int trustiDeviceView::segmentCount() const { return int(segments_->buttons().size()); }

bool trustiDeviceView::timerRunning() const { return timer_ && timer_->active(); }

void trustiDeviceView::showTrustIDeviceView(int mode)
{
    // Leaves 280 free on the left and 10 at the top: a parent of 1000 by 700 gives a guide of 720
    // by 690. Without a parent the geometry is left as it is.
    if (QWidget* parent = parentWidget())
        setGeometry(280, 10, parent->width() - 280, parent->height() - 10);
    // An earlier click on a step leaves this set, which would keep the new run in its first step.
    onlyLoopInCurrentStep_ = false;
    mode_ = mode;
    currentStep_ = 1;
    currentImage_ = 1;
    const bool passcode = mode == TrustGuideEnterPasscode;
    guideBackward->setVisible(!passcode);
    guideForward->setVisible(!passcode);
    backupPreparing->setVisible(passcode);
    if (passcode) {
        // The one segment is needed although it is hidden: with it selectedSegment() is 0, which
        // matches step 1 in runImages.
        setSegments(1);
        stepsSegmentedControl->hide();
        icon->setPixmap(QPixmap::fromImage(guidePicture(QStringLiteral("warning2x"))));
        textFieldTitle->setText(QStringLiteral("Action Required"));
        textFieldDesc->setText(QStringLiteral(
            "Please enter the passcode to trust this computer in order to start the backup on your iPhone.\n\nNote:\n1. If "
            "the 'trust' prompt doesn't appear, please reconnect your iPhone to this computer.\n2. If 'trust' has already "
            "been granted, please wait for the process to move on to loading messages (expect a longer time if the "
            "iPhone contains a large amount of data)."));
        textFieldNote->setText(QStringLiteral("Enter passcode on your iDevice to start Backup"));
    } else {
        setSegments(3);
        stepsSegmentedControl->show();
        icon->setPixmap(QPixmap::fromImage(guidePicture(QStringLiteral("vmsb"), QStringLiteral("icns"))));
        textFieldTitle->setText(QStringLiteral("iDevice Not Detected?"));
        textFieldDesc->setText(QStringLiteral("Please connect your iDevice to this computer with USB cable. If your iDevice not "
                                              "detected, please follow steps below:"));
        textFieldNote->setText(QStringLiteral("Step 1: Plug iDevice to this computer using USB cable"));
    }
    show();
    // The texts are there at once, but the first picture comes with the first tick, 2 seconds
    // later.
    createTimer(2);
}

void trustiDeviceView::hideTrustIDeviceView()
{
    if (timer_)
        timer_->stop();
    hide();
    // Takes the view out of its parent, which then no longer deletes it; whoever holds the pointer
    // must. A parent has to be set again before the next show, or the guide opens as a window of
    // its own.
    setParent(nullptr);
}

void trustiDeviceView::createTimer(double seconds)
{
    if (!timer_)
        return;
    // Stopping first leaves one pending tick at most. This also runs inside the timer's own
    // callback, by way of runImages, so a timer given to setTimer must allow being restarted from
    // there.
    timer_->stop();
    timer_->start(seconds, [this] { timerOnTime(); });
}

void trustiDeviceView::runImages()
{
    // The animation moves currentStep_ by itself, so the highlighted segment is brought into line
    // here, without a click signal.
    if (currentStep_ != selectedSegment() + 1)
        selectSegment(currentStep_ - 1);
    const Step* step = animationStep(mode_, currentStep_);
    if (!step)
        return;
    textFieldNote->setText(step->note);
    // An index outside the step's frames shows nothing and does not re-arm the timer.
    if (currentImage_ < 1 || currentImage_ > int(step->pictures.size()))
        return;
    const Picture& picture = step->pictures[size_t(currentImage_ - 1)];
    shownPicture_ = picture.name;
    stepsImage->setPixmap(QPixmap::fromImage(guidePicture(picture.name)));
    createTimer(picture.seconds);
}

void trustiDeviceView::timerOnTime()
{
    runImages();
    // n is the number of the picture just shown, and currentImage_ already names the next. In step
    // 1, n = 1 moves on to picture 2, and n = 2 starts step 2 at picture 1.
    const int n = currentImage_++;
    auto restart = [this](int nextStep) {
        // After a click the step stays put and only the picture index returns to 1, so the step
        // repeats.
        if (!onlyLoopInCurrentStep_)
            currentStep_ = nextStep;
        currentImage_ = 1;
    };
    if (mode_ == TrustGuideEnterPasscode) {
        // Six is the number of passcode frames; after the last the single step starts over.
        if (currentStep_ == 1 && n < 6)
            return;
        restart(1);
    } else if (mode_ == TrustGuideDeviceNotDetected) {
        // The limits 2, 6 and 8 are the frame counts of the three steps in animationStep. A limit
        // below the count would cut frames off the end.
        switch (currentStep_) {
        case 1:
            if (n >= 2)
                restart(2);
            break;
        case 2:
            if (n >= 6)
                restart(3);
            break;
        case 3:
            if (n >= 8)
                restart(1);
            break;
        default:
            restart(1);
        }
    }
}

void trustiDeviceView::stepsSegmentedControlClick(int segment)
{
    // The arrows come through here too, and for them the highlight has not moved yet. After a
    // direct click the segment is already checked and this changes nothing.
    selectSegment(segment);
    currentStep_ = segment + 1;
    currentImage_ = 1;
    runImages();
    onlyLoopInCurrentStep_ = true;
}

void trustiDeviceView::guideForwardClick()
{
    const int steps = stepsOfMode(mode_);
    // The remainder wraps the last step to the first: from segment 2 of 3, (2 + 1) % 3 is 0.
    stepsSegmentedControlClick((selectedSegment() + 1) % steps);
}

void trustiDeviceView::guideBackwardClick()
{
    const int steps = stepsOfMode(mode_);
    // Adding steps before subtracting keeps the value from going negative: from segment 0 of 3, (0
    // + 3 - 1) % 3 is 2.
    stepsSegmentedControlClick((selectedSegment() + steps - 1) % steps);
}

} // namespace velmor
