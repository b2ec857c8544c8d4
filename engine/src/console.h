// What the engine tells the person watching, on standard output.
//
// The reader may go away (the app killed while the engine runs): SIGPIPE is
// ignored (cancel_signals.h), and the first failed write means nobody is
// listening, so the engine stops printing and finishes its work.
#pragma once

#include "quorvel2/starless.h"

#include <string>

namespace quorvel2 {

// printf to standard output, flushed at once; nothing once a write has failed.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The progress line, redrawn with a carriage return ("\r 42%") whenever the
// whole percentage changes; end() closes it with a line feed.
class ProgressLine {
public:
    void show(double fraction);
    void end();

private:
    int m_last = -1;
};

// One line a person can read about what the engine found, for example
// "stretched data, star width 3.2 px (FWHM), 1234 stars removed".
std::string summaryLine(const RemovalStats &stats);

// The figures behind it and a few more, for tuning the engine.
std::string tuningLine(const RemovalStats &stats);

} // namespace quorvel2
