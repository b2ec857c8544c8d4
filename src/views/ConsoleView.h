#pragma once

#include <QPlainTextEdit>

namespace Quorvel {

class ConsoleText;

// Shows the console text: read-only, selectable, wrapped at the widget's width.
//
// The tool can print for hours, so an update costs time in proportion to what changed, never
// to the whole text: the finished lines shown stay in the document, and only the unfinished
// tail after them is replaced. The view keeps no copy of the text (holding one would make the
// model's next append copy its whole buffer).
class ConsoleView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit ConsoleView(QWidget *parent = nullptr);

    // Brings the document up to date with console and, when the text really changed, scrolls
    // to the end, wherever the user had scrolled to.
    void refresh(const ConsoleText &console);

private:
    void replaceAll(const ConsoleText &console);
    void replaceTail(const ConsoleText &console);
    void scrollToEnd();

    bool m_loaded = false;
    quint64 m_shownClearCount = 0;
    quint64 m_shownRevision = 0;
    qsizetype m_shownFinishedLength = 0;
};

} // namespace Quorvel
