#include "model/ToolProgress.h"

#include <charconv>

namespace Quorvel {

namespace {
// Long enough for "100.000000%"; longer runs of digits are no percentage anyway.
constexpr qsizetype longestNumber = 12;

bool isNumberCharacter(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == u'.';
}
} // namespace

void ToolProgress::append(QStringView chunk)
{
    // Between two signs only two things count: whether a line feed ends the line, and the run
    // of number characters right before the next sign. Everything before that run is some
    // other character, which forgets any number begun.
    qsizetype from = 0;
    for (;;) {
        const qsizetype sign = chunk.indexOf(u'%', from);
        const qsizetype end = sign < 0 ? chunk.size() : sign;
        const QStringView stretch = chunk.sliced(from, end - from);
        if (stretch.contains(u'\n'))
            m_currentLine.reset();
        qsizetype run = stretch.size();
        while (run > 0 && isNumberCharacter(stretch[run - 1]))
            --run;
        if (run > 0) {
            m_numberLength = 0;
            m_numberHasDot = false;
        }
        readNumber(stretch.sliced(run));
        if (sign < 0)
            return;
        takeNumber();
        m_numberLength = 0;
        m_numberHasDot = false;
        from = sign + 1;
    }
}

void ToolProgress::readNumber(QStringView characters)
{
    for (const QChar c : characters) {
        if (c != u'.') {
            if (m_numberLength <= longestNumber)
                m_number[m_numberLength++] = char(c.unicode());
        } else if (m_numberLength > 0 && !m_numberHasDot) {
            m_number[m_numberLength++] = '.';
            m_numberHasDot = true;
        } else {
            // A dot where none can be: the number so far was something else (a version, an ellipsis).
            m_numberLength = 0;
            m_numberHasDot = false;
        }
    }
}

void ToolProgress::takeNumber()
{
    if (m_numberLength == 0 || m_numberLength > longestNumber || m_number[m_numberLength - 1] == '.')
        return;
    double value = 0;
    const char *first = m_number.data();
    const auto [end, error] = std::from_chars(first, first + m_numberLength, value);
    if (error != std::errc() || end != first + m_numberLength || value > 100.0)
        return;
    m_currentLine = value;
    m_lastPrinted = value;
}

void ToolProgress::reset()
{
    m_numberLength = 0;
    m_numberHasDot = false;
    m_currentLine.reset();
    m_lastPrinted.reset();
}

} // namespace Quorvel
