// The last step of a run: the complete outputs take their names.
#pragma once

#include "output_file.h"

#include <string>

namespace quorvel2 {

// Gives both outputs their names.  Returns an error naming the output and
// the cause, or an empty string.
std::string commitOutputs(OutputFile &output, OutputFile &mask);

} // namespace quorvel2
