#include "model/ConsoleText.h"

#include <sys/mman.h>

namespace {
// Chunks of at least this many characters get the memory they are written to readied at once.
constexpr qsizetype largeChunk = 1 << 16;
constexpr quintptr pageSize = 4096;
} // namespace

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
    if (chunk.size() >= largeChunk)
        makeRoom(chunk.size());
    bool changed = false;
    qsizetype start = 0;
    while (start < chunk.size()) {
        if (lineIsEmpty()) {
            // Whole lines up to the next carriage return show as they are: one copy for all.
            const qsizetype cr = chunk.indexOf(u'\r', start);
            const qsizetype lf = chunk.first(cr < 0 ? chunk.size() : cr).lastIndexOf(u'\n');
            if (lf >= start) {
                m_text.append(chunk.sliced(start, lf + 1 - start));
                m_finishedLength = m_text.size();
                m_lineHasCR = false;
                changed = true;
                start = lf + 1;
                continue;
            }
        }
        const qsizetype lf = chunk.indexOf(u'\n', start);
        const qsizetype end = lf < 0 ? chunk.size() : lf;
        changed = appendToLine(chunk.sliced(start, end - start)) || changed;
        if (lf < 0)
            break;
        finishLine();
        changed = true;
        start = lf + 1;
    }
    if (changed)
        ++m_revision;
}

void ConsoleText::makeRoom(qsizetype characters)
{
    const qsizetype needed = m_text.size() + characters;
    if (m_text.capacity() < needed)
        m_text.reserve(qMax(needed, 2 * m_text.capacity()));
#ifdef MADV_POPULATE_WRITE
    // The system hands a growing buffer its memory one page at a time, each on a fault of its
    // own, and for a tool that floods the console those faults cost more than copying the text.
    // One call readies the pages the chunk is about to fill (a kernel that does not know the
    // call refuses it, and the faults happen as before).
    const auto from = reinterpret_cast<quintptr>(m_text.constData() + m_text.size()) & ~(pageSize - 1);
    const auto to = reinterpret_cast<quintptr>(m_text.constData() + needed);
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

bool ConsoleText::appendToLine(QStringView piece)
{
    const qsizetype firstCr = piece.indexOf(u'\r');
    if (firstCr < 0)
        return extendOpenSegment(piece);

    // Only three segments can still be shown: the open one up to the first CR, the last
    // non-empty one between two CRs, and the one after the last CR.
    const qsizetype lastCr = piece.lastIndexOf(u'\r');
    QStringView closed;
    for (qsizetype cr = lastCr; cr > firstCr && closed.isEmpty();) {
        const qsizetype previous = piece.lastIndexOf(u'\r', cr - 1);
        closed = piece.sliced(previous + 1, cr - previous - 1);
        cr = previous;
    }
    if (!closed.isEmpty()) {
        m_lastSegment = closed.toString();
    } else {
        QString open = m_tailIsOpen ? m_text.sliced(m_finishedLength) : QString();
        open += piece.first(firstCr);
        if (!open.isEmpty())
            m_lastSegment = std::move(open);
    }
    m_lineHasCR = true;

    const QStringView after = piece.sliced(lastCr + 1);
    m_tailIsOpen = !after.isEmpty();
    const QStringView shown = m_tailIsOpen ? after : QStringView(m_lastSegment);
    if (QStringView(m_text).sliced(m_finishedLength) == shown)
        return false;
    m_text.truncate(m_finishedLength);
    m_text.append(shown);
    return true;
}

bool ConsoleText::extendOpenSegment(QStringView piece)
{
    if (piece.isEmpty())
        return false;
    if (m_tailIsOpen) {
        m_text.append(piece);
        return true;
    }
    // The open segment starts: it replaces the redraw the line showed until now.
    m_tailIsOpen = true;
    if (QStringView(m_text).sliced(m_finishedLength) == piece)
        return false;
    m_text.truncate(m_finishedLength);
    m_text.append(piece);
    return true;
}

void ConsoleText::finishLine()
{
    m_text.append(u'\n');
    m_finishedLength = m_text.size();
    m_lastSegment.clear();
    m_tailIsOpen = false;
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
    m_tailIsOpen = false;
    m_lineHasCR = false;
}

QString ConsoleText::currentLineRaw() const
{
    const QString open = m_tailIsOpen ? m_text.sliced(m_finishedLength) : QString();
    if (!m_lineHasCR)
        return open;
    return m_lastSegment + u'\r' + open;
}

} // namespace Quorvel
