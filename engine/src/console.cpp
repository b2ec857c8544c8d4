/*
 * All printing here goes through say(), which turns itself off for the rest of the run after a
 * failed write. The progress line prints through it, while the summary and tuning lines are only
 * built as strings, without a line feed, for the caller to print.
 */
#include "console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace quorvel2 {
namespace {

std::atomic<bool> g_nobodyListening{false};

std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char *format, ...)
{
    // Text beyond 255 characters is cut off by vsnprintf, not written past the buffer.
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

} // namespace

void say(const char *format, ...)
{
    if (g_nobodyListening.load())
        return;
    va_list args;
    va_start(args, format);
    const int written = std::vprintf(format, args);
    va_end(args);
    // Buffered output can seem to succeed, so the flush is tested too.
    if (written < 0 || std::fflush(stdout) != 0)
        g_nobodyListening.store(true);
}

void ProgressLine::show(double fraction)
{
    // Rounds to the nearest percent: 0.996 gives 100.1, cut to 100.
    const int pct = int(fraction * 100.0 + 0.5);
    if (pct == m_last)
        return;
    m_last = pct;
    say("\r%3d%%", pct);
}

void ProgressLine::end() { say("\n"); }

std::string summaryLine(const RemovalStats &stats)
{
    std::string line = stats.stretched ? "stretched data" : "linear data";
    if (stats.psfFwhm > 0)
        line += formatted(", star width %.1f px (FWHM)", stats.psfFwhm);
    line += formatted(", %d %s removed", stats.stars, stats.stars == 1 ? "star" : "stars");
    return line;
}

std::string tuningLine(const RemovalStats &stats)
{
    return formatted("%s data, PSF FWHM %.2f px beta %.2f, %d candidates, %d stars, %d threads",
                     stats.stretched ? "stretched" : "linear", stats.psfFwhm, stats.psfBeta, stats.candidates,
                     stats.stars, stats.threads);
}

} // namespace quorvel2
