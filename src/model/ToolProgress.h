#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace Quorvel {

// The progress a tool reports in its own words: the last "NN%" it printed.
//
// Tools draw progress in every style ("\r 42%", "[####    ] 73%", "tile 12/96 12%"), redrawing
// the line with carriage returns, and the pipe cuts their output at arbitrary points, even
// between the digits and the "%". So an unfinished number is carried from one chunk to the
// next; no line is buffered.
//
// Numbers above 100 are not progress (a zoom, a stretch) and are passed over.
//
// A chatty tool prints hundreds of megabytes, all of it on the main thread's way to the
// console, so a chunk is not read character by character: only the number right before each
// "%" and the last line feed matter.
class ToolProgress
{
public:
    void append(QStringView chunk);
    void reset();

    // The last percentage on the line the tool is writing (since its last line feed), 0 to 100;
    // none when that line has none yet.
    std::optional<double> currentLine() const { return m_currentLine; }
    // The last percentage printed since reset(), on any line: a finished progress line keeps
    // counting after the tool moves on to its next message.
    std::optional<double> lastPrinted() const { return m_lastPrinted; }

private:
    // Reads the characters of a number (digits and dots only) into the one being collected.
    void readNumber(QStringView characters);
    void takeNumber();

    // Digits (and one decimal point) read just before the current character; a number longer
    // than fits is no percentage, and once full the rest of its digits are not kept.
    std::array<char, 16> m_number{};
    qsizetype m_numberLength = 0;
    bool m_numberHasDot = false;
    std::optional<double> m_currentLine;
    std::optional<double> m_lastPrinted;
};

} // namespace Quorvel
