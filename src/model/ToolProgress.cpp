#include "model/ToolProgress.h"

namespace Quorvel {

namespace {
// Long enough for "100.000000%"; longer runs of digits are no percentage anyway.
constexpr qsizetype longestNumber = 12;
} // namespace

void ToolProgress::append(QStringView chunk)
{
    for (const QChar c : chunk) {
        if (c >= u'0' && c <= u'9') {
            if (m_number.size() < longestNumber + 1)
                m_number.append(c);
        } else if (c == u'.' && !m_number.isEmpty() && !m_number.contains(u'.')) {
            m_number.append(c);
        } else {
            if (c == u'%')
                takeNumber();
            else if (c == u'\n')
                m_currentLine.reset();
            m_number.clear();
        }
    }
}

void ToolProgress::takeNumber()
{
    if (m_number.isEmpty() || m_number.size() > longestNumber || m_number.endsWith(u'.'))
        return;
    bool ok = false;
    const double value = m_number.toDouble(&ok);
    if (!ok || value > 100.0)
        return;
    m_currentLine = value;
    m_lastPrinted = value;
}

void ToolProgress::reset()
{
    m_number.clear();
    m_currentLine.reset();
    m_lastPrinted.reset();
}

} // namespace Quorvel
