#pragma once

#include <QString>

namespace Quorvel {

// The console text built from the tool's output stream, rendered as a terminal shows it:
// finished lines stay as they are, the unfinished last line shows its latest non-empty
// carriage-return redraw.
//
// The tool can print for hours, so the console grows without limit. Appending a chunk costs
// time proportional to the chunk, never to the whole text nor to the unfinished line: the
// rendered text lives in one buffer whose finished part is never copied or rewritten. Whole
// lines without a carriage return go in with one copy; the unfinished line is extended in
// place and only written anew when a carriage return replaces what it shows. Keep that in mind
// when holding a copy of text(): the next append then has to detach, which copies the whole
// buffer once.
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
    // The current line shows nothing and holds no redraw to fall back to.
    bool lineIsEmpty() const { return !m_tailIsOpen && m_lastSegment.isEmpty(); }
    // Adds a piece of the current line (no line feed in it); true when what it shows changed.
    bool appendToLine(QStringView piece);
    bool extendOpenSegment(QStringView piece);
    void finishLine();
    // Readies the text's buffer for characters more.
    void makeRoom(qsizetype characters);

    QString m_text;
    qsizetype m_finishedLength = 0;
    // Last non-empty segment of the current line before its last CR.
    QString m_lastSegment;
    // True when the current line has a non-empty segment after its last CR (the whole line if it
    // has none), which is then what the line shows: the tail of m_text after the finished part.
    bool m_tailIsOpen = false;
    bool m_lineHasCR = false;
    quint64 m_clearCount = 0;
    quint64 m_revision = 0;
};

} // namespace Quorvel
