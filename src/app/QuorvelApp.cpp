#include "QuorvelApp.h"

#include "views/ContentView.h"
#include "views/FilePicker.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>

namespace Quorvel {

QuorvelApp::QuorvelApp(PickerFactory pickerFactory, QObject *parent)
    : QObject(parent), m_pickerFactory(std::move(pickerFactory))
{
}

ContentView *QuorvelApp::openWindow(const QList<FileLocation> &files)
{
    auto *window = new ContentView(m_pickerFactory ? m_pickerFactory() : nullptr);
    window->startWith(files);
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

int QuorvelApp::exec(const QList<FileLocation> &files)
{
    openWindow(files);
    return QApplication::exec();
}

} // namespace Quorvel
