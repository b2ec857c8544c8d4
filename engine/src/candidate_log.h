// Every candidate source and what became of it, for tuning the engine on
// fields whose stars are known (QUORVEL2_CANDIDATES names the file).
#pragma once

#include "quorvel2/starless.h"

#include <vector>

namespace quorvel2 {

// One line per candidate, tab-separated under a header.  False when the file
// cannot be written (errno tells why).
bool writeCandidateLog(const char *path, const std::vector<Candidate> &candidates);

} // namespace quorvel2
