/*
 * Paints a simple list of keys and builds a blank bubble area, an empty-state panel and a password
 * prompt from plain widgets. The list stores what addIndex hands it, resizes itself to fit and
 * paints from those keys, the cell size and the selected row. The prompt checks nothing itself: it
 * only emits signals, and whoever handles them reads the field and sets the message through the
 * accessors.
 */
#include "ui/shell/standin_panels.h"

#include "ui/shell/shell_fonts.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace velmor {

// ---- StandInConversationList

StandInConversationList::StandInConversationList(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

void StandInConversationList::clear()
{
    keys_.clear();
    update();
}

void StandInConversationList::addIndex(int, const QStringList& keys)
{
    // The new keys replace the old list rather than extend it, and the source number is ignored.
    keys_ = keys;
    sizeToCells();
}

void StandInConversationList::sizeToCells()
{
    // The height follows the number of keys: 3 keys at the default cell size make the widget 400
    // by 183. setCellSize does not resize by itself, so this has to be called after it.
    resize(int(cellSize_.width()), int(cellSize_.height() * keys_.size()));
    update();
}

void StandInConversationList::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(boldSystemFont(13));
    const double h = cellSize_.height();
    for (int i = 0; i < keys_.size(); ++i) {
        const QRectF row(0, i * h, width(), h);
        // Selected rows are numbered from 1, so the initial 0 highlights nothing.
        if (i + 1 == selected_)
            p.fillRect(row, QColor(0xe3, 0xe7, 0xee));
        p.setPen(QColor(0, 0, 0, 204));
        p.drawText(row.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, keys_[i]);
        p.setPen(QColor(0xe0, 0xe0, 0xe0));
        // Half a point above the row's bottom is the middle of its last pixel line: 60.5 for the
        // first 61-point row.
        p.drawLine(QPointF(16, row.bottom() - 0.5), QPointF(width(), row.bottom() - 0.5));
    }
}

// ---- StandInBubbleView

StandInBubbleView::StandInBubbleView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

// ---- panels

StandInPanel::StandInPanel(const QString& title, const QString& note, QWidget* parent)
    : QWidget(parent), box_(new NullView(this))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xf5, 0xf6, 0xf8));
    setPalette(pal);
    box_->nullViewTextMain()->setText(title);
    box_->nullViewTextNote()->setText(note);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box_);
}

NeedBackupPasswordView::NeedBackupPasswordView(QWidget* parent)
    : QWidget(parent), password_(new QLineEdit(this)), notification_(new QLabel(this))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xf5, 0xf6, 0xf8));
    setPalette(pal);
    password_->setEchoMode(QLineEdit::Password);
    password_->setFixedWidth(260);
    notification_->setFont(systemFont(13));
    // Three lines tall whatever it says, bottom-aligned: the one-line error and the
    // three-line prompt take turns without moving the field and the buttons under the
    // user's pointer.
    notification_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    notification_->setWordWrap(true);
    // Reads the label's font, so the font has to be set before this. A line spacing of 16 would
    // give a minimum height of 52.
    notification_->setMinimumHeight(QFontMetrics(notification_->font()).lineSpacing() * 3 + 4);
    auto* ok = unlock_ = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = clear_ = new QPushButton(QStringLiteral("Clear"), this);
    ok->setDefault(true);
    // OK and Return in the field both end in okClicked, which carries no password. Clear only
    // emits cancelClicked and leaves the field as it is.
    connect(ok, &QPushButton::clicked, this, &NeedBackupPasswordView::okClicked);
    connect(cancel, &QPushButton::clicked, this, &NeedBackupPasswordView::cancelClicked);
    connect(password_, &QLineEdit::returnPressed, this, &NeedBackupPasswordView::okClicked);
    // Typing after a failed check brings the prompt back.
    connect(password_, &QLineEdit::textEdited, this, [this] {
        // textEdited fires for the user's typing but not for setText, so emptying the field from
        // code leaves an error message in place.
        notification_->setText(QStringLiteral("Backup Password Required\n\nPlease enter the password when you backup "
                                              "this iDevice"));
    });
    auto* layout = new QVBoxLayout(this);
    // The stretches above and below, and those at both ends of the row, keep the prompt centred at
    // any panel size.
    layout->addStretch();
    layout->addWidget(notification_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(password_);
    row->addWidget(cancel);
    row->addWidget(ok);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    resize(600, 200);
}


} // namespace velmor
