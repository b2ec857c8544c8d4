/*
 * Looks up QUORVEL2_DEBUG once, on the first call, and keeps the answer, so setting it later
 * changes nothing.
 */
#include "debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace quorvel2 {

bool debugLogOn()
{
    static const bool on = std::getenv("QUORVEL2_DEBUG") != nullptr;
    return on;
}

void debugLog(const char *format, ...)
{
    if (!debugLogOn())
        return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

} // namespace quorvel2
