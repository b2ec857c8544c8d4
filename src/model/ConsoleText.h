#pragma once

#include <QString>

namespace Quorvel {

// The console text built from the tool's output stream, rendered as a terminal shows it:
// finished lines stay as they are, the unfinished last line shows its latest non-empty
// carriage-return redraw.
//
// The tool can print for hours, so the console grows without limit. Appending a chunk costs
// time proportional to the chunk and to the unfinished line, never to the whole text: the
// rendered text lives in one buffer whose finished part is never copied or rewritten, only
// the unfinished tail after it is cut off and written again. Keep that in mind when holding a
// copy of text(): the next append then has to detach, which copies the whole buffer once.
class ConsoleText
{
public:
    // The text shown for one raw line: its last non-empty carriage-return segment.
    static QString processCarriageReturns(QStringView rawLine);

    void append(QStringView chunk);
    void clear();

    // Every finished line followed by the shown form of the unfinished one.
    const QString &text() const { return m_text; }
    // How much of text() is finished lines (each already reduced, each ending in "\n").
    qsizetype finishedLength() const { return m_finishedLength; }
    // The finished lines alone.
    QStringView renderedPrefix() const { return QStringView(m_text).first(m_finishedLength); }
    // The unfinished line, reduced to a form that renders and continues exactly as the raw
    // line received since the last line feed: its last non-empty carriage-return segment,
    // a carriage return, then the segment still being written.
    QString currentLineRaw() const;
    // Counts clear() calls, so an incremental view can tell a cleared console from a grown one.
    quint64 clearCount() const { return m_clearCount; }
    // Grows whenever text() ends up different from before a call, so views can tell a real
    // change from an append that left the text as it was.
    quint64 revision() const { return m_revision; }

private:
    void finishLine();

    QString m_text;
    qsizetype m_finishedLength = 0;
    QString m_lastSegment; // last non-empty segment of the current line before its last CR
    QString m_openSegment; // text after the current line's last CR (the whole line if none)
    bool m_lineHasCR = false;
    quint64 m_clearCount = 0;
    quint64 m_revision = 0;
};

} // namespace Quorvel
