/*
 * Checks what a ConsoleView displays against the text it should hold, using the start and end
 * offsets of its shown rows. The other checks build on those offsets, and showsModelText combines
 * the joined rows with the text size and line count.
 */
#include "ConsoleProbe.h"

#include "views/ConsoleView.h"

namespace Quorvel::Testing {

QString shownText(const ConsoleView &console)
{
    const QList<ConsoleView::ShownRow> &rows = console.shownRows();
    const QStringList texts = console.shownText();
    QString text;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            // A gap of one offset is the line feed between two lines: a row ending at 10 is
            // followed by one starting at 11. A wrapped line continues at 10 itself.
            if (rows[i].start == rows[i - 1].end + 1)
                text += QLatin1Char('\n');
            else if (rows[i].start != rows[i - 1].end)
                return QString();
        }
        text += texts[i];
    }
    return text;
}

qsizetype shownFrom(const ConsoleView &console)
{
    return console.shownRows().isEmpty() ? 0 : console.shownRows().first().start;
}

bool endIsVisible(const ConsoleView &console)
{
    const QList<ConsoleView::ShownRow> &rows = console.shownRows();
    return !rows.isEmpty() && rows.last().end == console.textSize() && rows.last().rect.top() >= 0
           && rows.last().rect.bottom() < console.viewport()->height();
}

bool showsModelText(const ConsoleView &console, const QString &modelText)
{
    const qsizetype from = shownFrom(console);
    const QStringView expected = QStringView(modelText).sliced(from);
    const QString shown = shownText(console);
    // The rows in view reach as far as the view does: all the rest, or until the bottom edge.
    const bool reachesEnd = !console.shownRows().isEmpty() && console.shownRows().last().end == modelText.size();
    const bool matches = reachesEnd ? QStringView(shown) == expected : expected.startsWith(shown);
    // Lines are counted as line feeds plus one, so "a\nb" has two and an empty text has one.
    return matches && console.textSize() == modelText.size() && console.lineCount() == modelText.count(QLatin1Char('\n')) + 1;
}

} // namespace Quorvel::Testing
