/*
 * Opens a file dialog without blocking and turns its result into a FilePickerOutcome for the
 * caller's callback. A dismissed dialog gives an empty list; an accepted one goes through
 * outcomeOf.
 */
#include "views/FileDialogPicker.h"

#include "views/DialogFolder.h"
#include "views/ImageTypes.h"

#include <QFileDialog>
#include <QUrl>

namespace Quorvel {

namespace {
// One location that is not local fails the whole choice: if the second of three is remote, none of
// the three is returned.
FilePickerOutcome outcomeOf(const QList<QUrl> &urls)
{
    QList<FileLocation> chosen;
    for (const QUrl &url : urls) {
        // A desktop portal can hand back locations the tool could never open.
        if (!url.isLocalFile()) {
            return FilePickerFailure{
                FileDialogPicker::tr("%1 is not a file on this computer.").arg(url.toDisplayString())};
        }
        chosen.append(FileLocation(url.toLocalFile()));
    }
    return chosen;
}
} // namespace

void FileDialogPicker::open(QWidget *window, Completion done)
{
    auto *dialog = new QFileDialog(window, tr("Add Files"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters(ImageTypes::nameFilters());
    dialog->setDirectory(DialogFolder::startFolder());
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog is a child of window and also the connection's context, so destroying the window
    // takes the dialog and the stored callback with it.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        if (result != QDialog::Accepted) {
            done(QList<FileLocation>());
            return;
        }
        done(outcomeOf(dialog->selectedUrls()));
    });
    dialog->open();
}

} // namespace Quorvel
