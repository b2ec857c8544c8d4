#include "QuorvelApp.h"

#include "WindowCascade.h"

#include "views/ContentView.h"
#include "views/FilePicker.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QScreen>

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

int QuorvelApp::exec(const QList<FileLocation> &files)
{
    openWindow(files);
    return QApplication::exec();
}

} // namespace Quorvel
