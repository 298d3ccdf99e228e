#include "ui/shell/copy_view.h"

#include "export/output_names.h"
#include "model/common_controller.h"
#include "platform/files.h"
#include "platform/workspace.h"
#include "ui/shell/appkit_geometry.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace velmor {

void CopyViewDesktop::setClipboardText(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data);
}

QString CopyViewDesktop::runSavePanel(const SavePanel& panel, QWidget* parent)
{
    // Qt's dialog has no message line: the title carries the panel's purpose.
    QFileDialog dialog(parent, panel.message.isEmpty() ? panel.title : panel.message);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList filters;
    for (const QString& type : panel.allowedFileTypes)
        filters << QStringLiteral("*.%1").arg(type);
    if (!filters.isEmpty()) {
        dialog.setNameFilter(filters.join(QLatin1Char(' ')));
        dialog.setDefaultSuffix(panel.allowedFileTypes.first());
    }
    if (!panel.directory.isEmpty())
        dialog.setDirectory(panel.directory);
    dialog.selectFile(panel.proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void CopyViewDesktop::runAlert(const QString& message, const QString& informative, const QString& button,
                               QWidget* parent)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    const QImage icon =
        commonController::sharedInstance().getResourceByName(QStringLiteral("warning2x"), QStringLiteral("png"));
    if (!icon.isNull())
        box.setIconPixmap(QPixmap::fromImage(icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    box.setText(message);
    box.setInformativeText(informative);
    box.addButton(button, QMessageBox::AcceptRole);
    box.exec();
}

void CopyViewDesktop::revealFile(const QString& path) { workspace().revealFile(path); }

QString CopyViewDesktop::saveFolder()
{
    // The program's working folder means nothing to the user: a picture goes where
    // pictures are kept.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

CopyView::CopyView(QWidget* parent) : QWidget(parent), image_(new QLabel(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    image_->setAttribute(Qt::WA_TransparentForMouseEvents);
    image_->move(0, 0);
    updateTheme(0);
    hide();
}

void CopyView::setDesktop(CopyViewDesktop* desktop) { desktop_ = desktop; }

CopyViewDesktop& CopyView::desktop() const
{
    return desktop_ ? *desktop_ : const_cast<CopyViewDesktop&>(ownDesktop_);
}

void CopyView::updateTheme(int messageSourceDisplay)
{
    bool flat = true;
    if (messageSourceDisplay == 0)
        flat = commonController::sharedInstance()
                   .getVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("2"))
                   .toString() == QLatin1String("2");
    const QString suffix = flat ? QStringLiteral("_ios7") : QString();
    commonController& cache = commonController::sharedInstance();
    copyN_ = cache.getResourceByName(QStringLiteral("%1%2").arg(QStringLiteral("copyn"), suffix), QStringLiteral("png"));
    copyP_ = cache.getResourceByName(QStringLiteral("%1%2").arg(QStringLiteral("copyp"), suffix), QStringLiteral("png"));
    saveN_ = cache.getResourceByName(QStringLiteral("%1%2").arg(QStringLiteral("saven"), suffix), QStringLiteral("png"));
    saveP_ = cache.getResourceByName(QStringLiteral("%1%2").arg(QStringLiteral("savep"), suffix), QStringLiteral("png"));
    image_->setPixmap(QPixmap::fromImage(normalPicture()));
    // The popup is as large as its picture.
    if (!copyN_.isNull()) {
        image_->resize(copyN_.size());
        resize(copyN_.size());
    }
}

void CopyView::showCopyView(QPointF origin, const QVariantList& actions)
{
    hide();
    saveFile_.clear();
    saveNamePath_.clear();
    for (const QVariant& entry : actions) {
        const QVariantMap action = entry.toMap();
        const QString type = action.value(QStringLiteral("actionType")).toString();
        if (type == QLatin1String("3")) {
            const QString file = action.value(QStringLiteral("actionValue1")).toString();
            if (file.isEmpty() || !QFileInfo(file).isFile())
                continue;
            // The popup first, as for a text: the save panel opens when the user asks.
            saveFile_ = file;
            saveNamePath_ = action.value(QStringLiteral("actionValue2")).toString();
            showAt(origin, saveN_);
            return;
        }
        if (type == QLatin1String("1")) {
            textCopy_ = action.value(QStringLiteral("actionValue1")).toString();
            showAt(origin, copyN_);
            return;
        }
        return;
    }
}

void CopyView::showAt(QPointF origin, const QImage& picture)
{
    image_->setPixmap(QPixmap::fromImage(picture));
    setBottomLeftOrigin(this, origin);
    show();
    raise();
}

void CopyView::saveFile(const QString& file, const QString& namePath)
{
    if (onSaveBegins)
        onSaveBegins();
    CopyViewDesktop::SavePanel panel;
    // The phone's name is data like a conversation's: proposed as the exports name their
    // files (no hidden file, nothing that shows the name reordered), else the file's own.
    panel.proposedName = safeOutputName(QFileInfo(namePath).fileName());
    if (panel.proposedName.isEmpty())
        panel.proposedName = safeOutputName(QFileInfo(file).fileName());
    panel.title = QStringLiteral("Title");
    panel.message = QStringLiteral("Saving File...");
    panel.directory = CopyViewDesktop::saveFolder();
    const QString extension = QFileInfo(panel.proposedName).suffix();
    if (!extension.isEmpty())
        panel.allowedFileTypes << extension;
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    const QString destination = desktop().runSavePanel(panel, window);
    int errorNumber = 0;
    if (!destination.isEmpty() && !saveFileTo(file, destination, &errorNumber)) {
        // A full disk and the file-size limit are told as such: another directory of the same
        // disk, or any directory under the same limit, would fare no better.
        if (errorNumber == ENOSPC || errorNumber == EDQUOT)
            desktop().runAlert(QStringLiteral("The Disk Is Full"),
                               QStringLiteral("Nothing was saved: there is no space left on the disk of the chosen "
                                              "folder. Free some space or choose another directory, and try again"),
                               QStringLiteral("Ok"), window);
        else if (errorNumber == EFBIG)
            desktop().runAlert(QStringLiteral("The File Is Too Large"),
                               QStringLiteral("Nothing was saved: the file is larger than the system lets this "
                                              "program write (its file-size limit). Ask for a higher limit, and try "
                                              "again"),
                               QStringLiteral("Ok"), window);
        else
            desktop().runAlert(QStringLiteral("Access Denied"),
                               QStringLiteral("Please choose another directory, try again"), QStringLiteral("Ok"),
                               window);
    }
    if (onSaveEnds)
        onSaveEnds();
}

bool CopyView::saveFileTo(const QString& source, const QString& destination, int* errorNumber)
{
    // Saving a file onto itself (the same path, a link to it, or another name of it) must
    // not remove the existing file first: that file is the source.
    const QString canonicalSource = QFileInfo(source).canonicalFilePath();
    const QString canonicalDestination = QFileInfo(destination).canonicalFilePath();
    std::error_code ec;
    const bool sameFile = (!canonicalDestination.isEmpty() && canonicalDestination == canonicalSource) ||
                          std::filesystem::equivalent(QFile::encodeName(source).toStdString(),
                                                      QFile::encodeName(destination).toStdString(), ec);
    if (sameFile) {
        desktop().revealFile(destination);
        return true;
    }
    // Written whole beside the destination and renamed over it only once whole: a copy that
    // fails leaves a file there as it was (removing it first lost it with nothing in its
    // place). A link there is written through to its file.
    if (!files::copyFile(source, destination, nullptr, errorNumber))
        return false;
    desktop().revealFile(destination);
    return true;
}

void CopyView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (!saveFile_.isEmpty()) {
        image_->setPixmap(QPixmap::fromImage(saveP_));
        return;
    }
    image_->setPixmap(QPixmap::fromImage(copyP_));
    desktop().setClipboardText(textCopy_);
}

void CopyView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    image_->setPixmap(QPixmap::fromImage(normalPicture()));
    image_->update();
    hide();
    if (!saveFile_.isEmpty()) {
        const QString file = std::exchange(saveFile_, QString());
        saveFile(file, std::exchange(saveNamePath_, QString()));
    }
}

} // namespace velmor
