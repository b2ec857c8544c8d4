/*
 * Splits a console line into rows by adding up character widths from a row's start until the next
 * character would pass the column limit. rowStarts chains calls to rowEnd, handing each row's end
 * back as the next start, and rowEnd asks cellWidth about characters outside ASCII. Nothing is
 * stored between calls.
 */
#include "views/ConsoleWrap.h"

#include <QChar>

namespace Quorvel {

int ConsoleWrap::cellWidth(char32_t c)
{
    if (c < 0x300)
        return 1;
    // Combining marks sit on the character before them.
    if ((c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF)
        || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200D)
        return 0;
    // East Asian wide and fullwidth forms, and emoji.
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

qsizetype ConsoleWrap::rowEnd(QStringView line, qsizetype from, int columns)
{
    int cells = 0;
    qsizetype afterLastSpace = -1;
    for (qsizetype i = from; i < line.size();) {
        const char16_t unit = line[i].unicode();
        qsizetype next = i + 1;
        int width;
        if (unit < 0x80) {
            // A tab's width depends on the cells already used: after 3 cells it takes 8 - 3 = 5,
            // after 8 it takes a full 8.
            width = unit == u'\t' ? tabCells - cells % tabCells : 1;
        } else if (QChar::isHighSurrogate(unit) && next < line.size() && line[next].isLowSurrogate()) {
            width = cellWidth(QChar::surrogateToUcs4(unit, line[next].unicode()));
            ++next;
        } else {
            width = cellWidth(unit);
        }
        // A row takes its first character even when that is wider than columns; otherwise
        // rowStarts would get the same position back and loop forever. With 5 columns, "ab cdef"
        // overflows at the e (i = 5) and breaks at 3, just after the space.
        if (cells + width > columns && i > from)
            return afterLastSpace > from ? afterLastSpace : i;
        cells += width;
        if (unit == u' ' || unit == u'\t')
            afterLastSpace = next;
        i = next;
    }
    return line.size();
}

QList<qsizetype> ConsoleWrap::rowStarts(QStringView line, int columns)
{
    QList<qsizetype> starts{0};
    for (qsizetype end = rowEnd(line, 0, columns); end < line.size(); end = rowEnd(line, end, columns))
        starts.append(end);
    return starts;
}

} // namespace Quorvel
