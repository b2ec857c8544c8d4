// What the stages found, on standard error when QUORVEL2_DEBUG is set: for
// tuning and profiling, never part of the tool's normal output.
#pragma once

namespace quorvel2 {

bool debugLogOn();

// printf-style; prints nothing unless debugLogOn().
[[gnu::format(printf, 1, 2)]] void debugLog(const char *format, ...);

} // namespace quorvel2
