// The last step of a run: the two complete outputs take their names together.
//
// Either both the starless image and the mask get their names, or both
// destinations are left exactly as they were: an earlier output that was
// already replaced when the mask could not be placed is put back, the same
// file byte for byte (or removed again when there was none), so an earlier
// pair never ends up half replaced.
#pragma once

#include "output_file.h"

#include <string>

namespace quorvel2 {

// Syncs both files, names them, then syncs their folders, so that once this
// returns success the outputs survive a power cut.  Returns an error naming
// the output and the cause, or an empty string.
std::string commitOutputs(OutputFile &output, OutputFile &mask);

} // namespace quorvel2
