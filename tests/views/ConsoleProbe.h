#pragma once

#include <QString>

namespace Quorvel {
class ConsoleView;
}

namespace Quorvel::Testing {

// The text the console shows, rebuilt from the rows in view: rows that continue one another
// are joined as they are, rows of successive lines with a line feed between them. Empty when
// the rows do not follow one another through the text (a row missing, or out of order).
QString shownText(const ConsoleView &console);

// Where the shown text starts in the model's text.
qsizetype shownFrom(const ConsoleView &console);

// True when the last row in view ends the text and lies wholly inside the console.
bool endIsVisible(const ConsoleView &console);

// True when the console shows the model's text faithfully: the shown rows are exactly the
// text from the first of them on, and the view counts as many lines as the text has.
bool showsModelText(const ConsoleView &console, const QString &modelText);

} // namespace Quorvel::Testing
