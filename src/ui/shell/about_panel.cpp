/*
 * Builds the whole dialog in its constructor: five centred labels stacked above one OK button,
 * each created with the dialog as parent so that Qt deletes it along with the dialog. The texts
 * are set once and stay as given; what leaves the panel is the homePageClicked signal and the
 * dialog's result.
 */
#include "ui/shell/about_panel.h"

#include "ui/shell/shell_fonts.h"
#include "ui/shell/trust_guide_view.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmor {

AboutPanel::AboutPanel(const QString& name, const QString& version, const QString& credits, const QString& homePage,
                       QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About %1").arg(name));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 20, 32, 16);
    layout->setSpacing(6);

    mark_ = new QLabel(this);
    mark_->setPixmap(QPixmap::fromImage(guidePicture(QStringLiteral("vmsb"), QStringLiteral("icns"))));
    name_ = new QLabel(name, this);
    name_->setFont(boldSystemFont(14));
    version_ = new QLabel(QStringLiteral("Version %1").arg(version), this);
    version_->setFont(systemFont(11));
    credits_ = new QLabel(credits, this);
    credits_->setFont(systemFont(10));
    credits_->setForegroundRole(QPalette::WindowText);
    // The address is shown as it is opened; its text is never markup of its own.
    home_ = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(homePage.toHtmlEscaped(), homePage.toHtmlEscaped()),
                       this);
    home_->setFont(systemFont(11));
    home_->setTextFormat(Qt::RichText);
    home_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // QLabel does not open links itself unless told to, so activating the link only emits this
    // signal; its address argument is dropped because homePageClicked takes none.
    connect(home_, &QLabel::linkActivated, this, &AboutPanel::homePageClicked);
    // The order of this list is the order from top to bottom.
    for (QLabel* label : {mark_, name_, version_, credits_, home_}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addSpacing(8);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    // As the default button, OK also answers the Enter key.
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok_, 0, Qt::AlignCenter);
    setMinimumWidth(300);
}

} // namespace velmor
