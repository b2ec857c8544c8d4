#include "model/ConsoleText.h"

namespace Quorvel {

QString ConsoleText::processCarriageReturns(QStringView rawLine)
{
    qsizetype end = rawLine.size();
    while (end > 0) {
        const qsizetype cr = rawLine.lastIndexOf(u'\r', end - 1);
        if (cr + 1 < end)
            return rawLine.sliced(cr + 1, end - cr - 1).toString();
        end = cr;
    }
    return QString();
}

void ConsoleText::append(QStringView chunk)
{
    const qsizetype finishedBefore = m_finishedLength;
    const QString tailBefore = m_text.sliced(m_finishedLength);
    // Drop the shown form of the unfinished line; it is written again below.
    m_text.truncate(m_finishedLength);

    qsizetype start = 0;
    while (start < chunk.size()) {
        const qsizetype lf = chunk.indexOf(u'\n', start);
        const qsizetype end = lf < 0 ? chunk.size() : lf;
        QStringView piece = chunk.sliced(start, end - start);
        // Split the piece at its carriage returns: only the last non-empty segment before the
        // last CR and the segment after it can still be shown.
        qsizetype segStart = 0;
        for (qsizetype cr = piece.indexOf(u'\r'); cr >= 0; cr = piece.indexOf(u'\r', segStart)) {
            m_openSegment.append(piece.sliced(segStart, cr - segStart));
            if (!m_openSegment.isEmpty())
                m_lastSegment.swap(m_openSegment);
            m_openSegment.clear();
            m_lineHasCR = true;
            segStart = cr + 1;
        }
        m_openSegment.append(piece.sliced(segStart));
        if (lf < 0)
            break;
        finishLine();
        start = lf + 1;
    }

    m_text.append(m_openSegment.isEmpty() ? m_lastSegment : m_openSegment);
    if (m_finishedLength != finishedBefore || QStringView(m_text).sliced(m_finishedLength) != tailBefore)
        ++m_revision;
}

void ConsoleText::finishLine()
{
    m_text.append(m_openSegment.isEmpty() ? m_lastSegment : m_openSegment);
    m_text.append(u'\n');
    m_finishedLength = m_text.size();
    m_lastSegment.clear();
    m_openSegment.clear();
    m_lineHasCR = false;
}

void ConsoleText::clear()
{
    ++m_clearCount;
    if (!m_text.isEmpty())
        ++m_revision;
    m_text.clear();
    m_finishedLength = 0;
    m_lastSegment.clear();
    m_openSegment.clear();
    m_lineHasCR = false;
}

QString ConsoleText::currentLineRaw() const
{
    if (!m_lineHasCR)
        return m_openSegment;
    return m_lastSegment + u'\r' + m_openSegment;
}

} // namespace Quorvel
