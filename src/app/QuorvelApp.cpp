#include "QuorvelApp.h"

#include "WindowCascade.h"

#include "views/BackgroundBatchTray.h"
#include "views/BackgroundBatchWindow.h"
#include "views/ContentView.h"
#include "views/FilePicker.h"

#include "model/ProcessingViewModel.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// A batch cancelled as its window closes ends within moments: no need to flash a window for it.
constexpr int backgroundGrace = 400;
} // namespace

namespace Quorvel {

QuorvelApp::QuorvelApp(PickerFactory pickerFactory, QObject *parent)
    : QObject(parent), m_pickerFactory(std::move(pickerFactory))
{
}

ContentView *QuorvelApp::openWindow(const QList<FileLocation> &files)
{
    auto *window = new ContentView(m_pickerFactory ? m_pickerFactory() : nullptr);
    window->startWith(files);
    placeBesideActiveWindow(window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_windows.append(window);
    connect(window, &QObject::destroyed, this,
            [this, model = std::weak_ptr<ProcessingViewModel>(window->model())](QObject *gone) {
                windowGone(gone, model);
            });
    auto *newWindow = new QAction(tr("New Window"), window);
    newWindow->setObjectName(QStringLiteral("newWindowAction"));
    newWindow->setShortcut(QKeySequence::New);
    newWindow->setShortcutContext(Qt::WindowShortcut);
    window->addAction(newWindow);
    connect(newWindow, &QAction::triggered, this, [this] { openWindow(); });
    window->show();
    return window;
}

void QuorvelApp::placeBesideActiveWindow(ContentView *window) const
{
    const auto *active = qobject_cast<const ContentView *>(QApplication::activeWindow());
    if (!active || !active->screen())
        return;
    // The new window has its default size and the same frame as the active one.
    const QSize frame = active->frameGeometry().size() - active->size() + window->size();
    window->move(WindowCascade::next(active->frameGeometry(), active->screen()->availableGeometry(), frame));
}

void QuorvelApp::windowGone(QObject *window, const std::weak_ptr<ProcessingViewModel> &model)
{
    m_windows.removeAll(window);
    m_windows.removeAll(nullptr);
    if (const std::shared_ptr<ProcessingViewModel> alive = model.lock(); alive && alive->isProcessing())
        m_unshownBatches.append(model);
    // Also when this window had no batch: it may have been the last one left beside another's.
    if (!m_unshownBatches.isEmpty())
        QTimer::singleShot(backgroundGrace, this, &QuorvelApp::showBackgroundBatches);
}

void QuorvelApp::showBackgroundBatches()
{
    // Another window still shows that the app is at work.
    m_windows.removeAll(nullptr);
    if (!m_windows.isEmpty())
        return;
    const QList<std::weak_ptr<ProcessingViewModel>> batches = std::exchange(m_unshownBatches, {});
    for (const std::weak_ptr<ProcessingViewModel> &batch : batches) {
        const std::shared_ptr<ProcessingViewModel> model = batch.lock();
        if (!model || !model->isProcessing())
            continue;
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            new BackgroundBatchTray(model, this);
        } else {
            auto *window = new BackgroundBatchWindow(model);
            window->show();
        }
    }
}

int QuorvelApp::exec(const QList<FileLocation> &files)
{
    openWindow(files);
    return QApplication::exec();
}

} // namespace Quorvel
