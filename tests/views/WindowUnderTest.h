#pragma once

#include "FakePicker.h"

#include "views/ContentView.h"

#include <QTemporaryDir>

#include <memory>

namespace Quorvel::Testing {

// A shown window with a stand-in file dialog, for driving the view as a user would.
class WindowUnderTest
{
public:
    WindowUnderTest();

    ContentView &view() { return *m_view; }
    ProcessingViewModel &model() { return *m_view->model(); }
    FakePicker::Requests &picker() { return *m_picker; }

    template<typename T>
    T *find(const QString &name) const
    {
        return m_view->findChild<T *>(name);
    }

    // True when the widget is shown as part of the window (not merely not hidden itself).
    bool shows(const QString &name) const;
    // The row of the queued file with this name, or null.
    QWidget *fileRow(const QString &fileName) const;
    // Whether the named child of parent is shown as part of it.
    static bool showsIn(QWidget *parent, const QString &child);
    static QString labelText(QWidget *parent, const QString &child);

    // Answers the open dialog with files and waits until the window shows them; false if the
    // window never appeared, no dialog was open or the files did not arrive.
    [[nodiscard]] bool queue(const QList<FileLocation> &files);
    // Waits for the next redraw; false on timeout.
    [[nodiscard]] bool nextRedraw();

    // An empty file in a temporary folder that lives as long as this object.
    FileLocation touch(const QString &name);
    // One such file for each name, in order.
    QList<FileLocation> touchAll(const QStringList &names);

private:
    std::shared_ptr<FakePicker::Requests> m_picker;
    std::unique_ptr<ContentView> m_view;
    QTemporaryDir m_folder;
    bool m_exposed = false;
};

} // namespace Quorvel::Testing
