#include "views/ConsoleLineIndex.h"

#include "model/ConsoleText.h"

#include <algorithm>

namespace Quorvel {

void ConsoleLineIndex::update(const ConsoleText &console)
{
    if (console.clearCount() != m_clearCount) {
        m_clearCount = console.clearCount();
        m_lineEnds.clear();
        m_indexedUpTo = 0;
    }
    // Only the finished part is indexed: the unfinished line can still be redrawn, and it never
    // holds a line feed anyway.
    const QStringView finished = console.renderedPrefix();
    for (qsizetype lf = finished.indexOf(u'\n', m_indexedUpTo); lf >= 0; lf = finished.indexOf(u'\n', lf + 1))
        m_lineEnds.append(lf);
    m_indexedUpTo = finished.size();
}

qsizetype ConsoleLineIndex::lineAt(qsizetype offset) const
{
    return std::lower_bound(m_lineEnds.cbegin(), m_lineEnds.cend(), offset) - m_lineEnds.cbegin();
}

} // namespace Quorvel
