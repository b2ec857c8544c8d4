#pragma once

#include <QList>
#include <QStringView>

namespace Quorvel {

// Where a console line wraps onto further rows, counted in the cells of a monospaced font.
//
// A row ends after its last space or tab when the next word does not fit, and anywhere when a
// single word is wider than the row, as text editors wrap. Most characters take one cell; East
// Asian wide characters and emoji take two, combining marks none, and a tab reaches the next
// multiple of tabCells. Breaks never fall inside a surrogate pair or before a combining mark.
//
// Breaking depends only on the text of the row itself, so a line of any length is wrapped row
// by row from any row start, and a row's breaks stay where they are when the line grows.
class ConsoleWrap
{
public:
    static constexpr int tabCells = 8;

    // Where the row that starts at from ends in line; line.size() when the rest fits.
    static qsizetype rowEnd(QStringView line, qsizetype from, int columns);
    // The start of every row of line (an empty line has one row, starting at 0).
    static QList<qsizetype> rowStarts(QStringView line, int columns);
    // Cells a character takes (not for tabs, which depend on where they stand).
    static int cellWidth(char32_t codePoint);
};

} // namespace Quorvel
