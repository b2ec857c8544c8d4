/*
 * Shows a ContentView with a fake file picker and lets tests look up its widgets by object name,
 * queue files and wait for redraws. Queueing answers the pending picker request, then waits for
 * the view to redraw before comparing the model's files.
 */
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace Quorvel::Testing {

WindowUnderTest::WindowUnderTest()
    : m_picker(std::make_shared<FakePicker::Requests>()),
      m_view(std::make_unique<ContentView>(std::make_unique<FakePicker>(m_picker)))
{
    m_view->show();
    m_exposed = QTest::qWaitForWindowExposed(m_view.get());
}

bool WindowUnderTest::shows(const QString &name) const
{
    const QWidget *widget = m_view->findChild<QWidget *>(name);
    // isVisibleTo leaves the window's own visibility out, but a hidden ancestor below the window
    // still makes this false.
    return widget && widget->isVisibleTo(m_view.get());
}

QWidget *WindowUnderTest::fileRow(const QString &fileName) const
{
    const QList<QWidget *> rows = m_view->findChildren<QWidget *>(QStringLiteral("fileRow"));
    for (QWidget *row : rows) {
        // With duplicate file names the first matching row is returned.
        if (labelText(row, QStringLiteral("fileName")) == fileName)
            return row;
    }
    return nullptr;
}

bool WindowUnderTest::showsIn(QWidget *parent, const QString &child)
{
    const QWidget *widget = parent->findChild<QWidget *>(child);
    return widget && widget->isVisibleTo(parent);
}

QString WindowUnderTest::labelText(QWidget *parent, const QString &child)
{
    const auto *label = parent->findChild<QLabel *>(child);
    return label ? label->text() : QString();
}

bool WindowUnderTest::queue(const QList<FileLocation> &files)
{
    if (!m_exposed || !QTest::qWaitFor([this] { return m_picker->isOpen(); }))
        return false;
    QSignalSpy redrawn(m_view.get(), &ContentView::redrawn);
    // wait() only notices signals emitted after it starts, so the redraw has to come from the
    // event loop and not from within answer().
    if (!m_picker->answer(files) || !redrawn.wait())
        return false;
    // The whole list is compared in order, so files queued earlier would make this false.
    return model().selectedFileURLs() == files;
}

bool WindowUnderTest::nextRedraw()
{
    QSignalSpy redrawn(m_view.get(), &ContentView::redrawn);
    return redrawn.wait();
}

FileLocation WindowUnderTest::touch(const QString &name)
{
    const QString path = QDir(m_folder.path()).filePath(name);
    QFile file(path);
    // Opening for writing is enough to create the file, and empties one that already exists.
    file.open(QIODevice::WriteOnly);
    return FileLocation(path);
}

QList<FileLocation> WindowUnderTest::touchAll(const QStringList &names)
{
    QList<FileLocation> files;
    for (const QString &name : names)
        files.append(touch(name));
    return files;
}

} // namespace Quorvel::Testing
