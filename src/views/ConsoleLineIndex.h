#pragma once

#include <QList>
#include <QStringView>

namespace Quorvel {

class ConsoleText;

// Where each line of the console text starts, kept up to date as the text grows.
//
// The console's finished lines never change until it is cleared, so the index only ever looks
// at text that is new since the last update: appending costs time in proportion to what was
// appended. It holds one offset per line and no text.
class ConsoleLineIndex
{
public:
    // Catches up with console; starts over when the console was cleared since the last update.
    void update(const ConsoleText &console);

    // The finished lines and the unfinished last one, which is there even when empty.
    qsizetype lineCount() const { return m_lineEnds.size() + 1; }
    qsizetype lineStart(qsizetype line) const { return line == 0 ? 0 : m_lineEnds[line - 1] + 1; }
    // Where the line's text ends (its line feed, or the end of the text for the last line).
    qsizetype lineEnd(qsizetype line, qsizetype textSize) const
    {
        return line < m_lineEnds.size() ? m_lineEnds[line] : textSize;
    }
    // The line that holds offset (a line feed belongs to the line it ends).
    qsizetype lineAt(qsizetype offset) const;

private:
    QList<qsizetype> m_lineEnds; // offset of each finished line's line feed
    qsizetype m_indexedUpTo = 0;
    quint64 m_clearCount = 0;
};

} // namespace Quorvel
