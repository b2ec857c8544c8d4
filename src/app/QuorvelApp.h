#pragma once

#include "model/FileLocation.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace Quorvel {

class ContentView;
class FilePicker;
class ProcessingViewModel;

// The application: opens the first window, and another independent one on Ctrl+N. A batch
// whose window was closed runs on; once no window is left, a system tray entry (or, without a
// tray, a small window) shows its progress and offers Cancel.
class QuorvelApp : public QObject
{
    Q_OBJECT

public:
    // Makes the file-open dialog for each new window; the desktop's dialog when empty.
    using PickerFactory = std::function<std::unique_ptr<FilePicker>()>;

    explicit QuorvelApp(PickerFactory pickerFactory = {}, QObject *parent = nullptr);

    // A new window over a new model, shown, with files queued as the file-open dialog would
    // queue them; without files the dialog opens by itself.
    ContentView *openWindow(const QList<FileLocation> &files = {});
    // Opens the first window with files and runs the event loop until the application quits.
    int exec(const QList<FileLocation> &files = {});

private:
    // Cascades window from the active one, fully on its screen; the first window is left to
    // the window manager.
    void placeBesideActiveWindow(ContentView *window) const;
    void windowGone(QObject *window, const std::weak_ptr<ProcessingViewModel> &model);
    void showBackgroundBatches();

    PickerFactory m_pickerFactory;
    // QObject, not ContentView: the list is searched while a window is being destroyed, when it
    // is no longer a ContentView.
    QList<QPointer<QObject>> m_windows;
    // Running batches of closed windows that nothing shows yet.
    QList<std::weak_ptr<ProcessingViewModel>> m_unshownBatches;
};

} // namespace Quorvel
