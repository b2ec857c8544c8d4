// The command line: five options, each given once, checked before any file is touched.
#pragma once

#include <optional>
#include <string>

namespace quorvel2 {

struct Arguments {
    int stride = 0;
    std::string input, output, mask, weights;
};

// What the command line asks for.  A usage error is printed here, with the usage lines.
struct ParsedCommandLine {
    std::optional<Arguments> arguments; // set when there is work to do
    int exitCode = 0;                   // when not: 0 after --help or --version, else a usage error
};

ParsedCommandLine parseCommandLine(int argc, char **argv);

// Prints "quorvel2: WHY" (when given) and the usage lines on standard error.
void printUsageError(const std::string &why);

} // namespace quorvel2
