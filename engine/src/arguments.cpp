/*
 * Turns the command line into either a filled Arguments or an exit code, printing the help,
 * version or usage text itself on the way. Help and version are answered first; otherwise the
 * words are gathered as option and value pairs in a map, checked for completeness, and only then
 * converted. The first problem found ends the parse through usageError, so one message is printed
 * per run. No file is opened here.
 */
#include "arguments.h"

#include "exit_codes.h"
#include "quorvel2/image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#ifndef QUORVEL2_VERSION
// Fallback for a build that doesn't define the version; the help text and --version both print it.
#define QUORVEL2_VERSION "0.0.0"
#endif

namespace quorvel2 {
namespace {

void printHelp()
{
    // The size limits come from the constants in image.h, so 100'000'000 pixels prints as 100
    // megapixels. The stride range and the exit codes are plain text and have to be kept in step
    // by hand with parseStride and exit_codes.h.
    std::printf(
        "quorvel2 %s - removes the stars from an astronomical image (classical engine)\n"
        "\n"
        "usage: quorvel2 -s STRIDE -i IN -o OUT -m MASK -w WEIGHTS\n"
        "       quorvel2 --help | --version\n"
        "\n"
        "  -s STRIDE   even number from 2 to 512; accepted for compatibility: this engine\n"
        "              works on the whole image and the result does not depend on it\n"
        "  -i IN       input image: TIFF (8/16-bit unsigned, 32-bit float), PNG (8/16-bit),\n"
        "              JPEG (8-bit) or FITS (BITPIX 8, 16, 32, -32, -64), mono or RGB,\n"
        "              chosen by the extension (.tif .tiff .png .jpg .jpeg .fits .fit .fts)\n"
        "  -o OUT      starless image, same format, size, depth and channels as IN\n"
        "  -m MASK     star mask (one plane, same format, size and depth): full scale where\n"
        "              star light was removed, 0 elsewhere, feathered at the edges\n"
        "  -w WEIGHTS  engine parameter file (key = value lines, # comments)\n"
        "\n"
        "IN, OUT and MASK must be three different files.\n"
        "Images above %llu megapixels or %d pixels per side are refused.\n"
        "Linear and stretched data are both handled; outputs keep the input's scale.\n"
        "Outputs appear only when complete, both together; existing files are replaced\n"
        "only on success.\n"
        "\n"
        "exit codes:\n"
        "  0  success\n"
        "  2  usage error (bad or missing arguments)\n"
        "  3  parameter file missing, unreadable or malformed\n"
        "  4  input missing, unsupported, damaged or too large\n"
        "  5  processing failed\n"
        "  6  an output could not be written\n"
        "  killed by SIGINT, SIGTERM, SIGHUP or SIGQUIT when cancelled (no output left behind)\n",
        QUORVEL2_VERSION, static_cast<unsigned long long>(kMaxPixels / 1'000'000), kMaxSide);
}

// On false, out may already hold the rejected number, so callers must not use it then.
bool parseStride(const std::string &s, int &out)
{
    // Four digits at most keep the value within 9999, so atoi can't overflow. Leading zeros count:
    // "0064" gives 64, "00064" is refused.
    if (s.empty() || s.size() > 4)
        return false;
    // Refuses signs, spaces and trailing text, which atoi would let through: "64px" would
    // otherwise read as 64.
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    out = std::atoi(s.c_str());
    return out >= 2 && out <= 512 && out % 2 == 0;
}

ParsedCommandLine usageError(const std::string &why)
{
    printUsageError(why);
    return {std::nullopt, kExitUsage};
}

} // namespace

// An empty why leaves just the usage lines.
void printUsageError(const std::string &why)
{
    if (!why.empty())
        std::fprintf(stderr, "quorvel2: %s\n", why.c_str());
    std::fprintf(stderr, "usage: quorvel2 -s STRIDE -i IN -o OUT -m MASK -w WEIGHTS\n"
                         "       quorvel2 --help | --version\n");
}

ParsedCommandLine parseCommandLine(int argc, char **argv)
{
    // Recognised only as the sole argument: "--help -s 64" falls through to the loop below and
    // fails as an unknown argument.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printHelp();
        return {std::nullopt, kExitOk};
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quorvel2 %s\n", QUORVEL2_VERSION);
        return {std::nullopt, kExitOk};
    }
    std::map<std::string, std::string> opt;
    // Steps by two, option then value. A value is taken as it stands even if it looks like an
    // option: "-s -i in.tif" stores "-i" as the stride, then stops at "in.tif" as unknown.
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key != "-s" && key != "-i" && key != "-o" && key != "-m" && key != "-w")
            return usageError("unknown argument '" + key + "'");
        // Has to come before argv[i + 1] is used as a value below.
        if (i + 1 >= argc)
            return usageError("missing value after " + key);
        if (opt.count(key))
            return usageError(key + " given twice");
        opt[key] = argv[i + 1];
    }
    // An empty value, such as -m "", counts as missing. Past this loop all five keys exist, so the
    // opt[...] lookups below can't insert blank entries.
    for (const char *k : {"-s", "-i", "-o", "-m", "-w"})
        if (!opt.count(k) || opt[k].empty())
            return usageError(std::string("missing ") + k);
    Arguments a;
    if (!parseStride(opt["-s"], a.stride))
        return usageError("stride must be an even number from 2 to 512, got '" + opt["-s"] + "'");
    a.input = opt["-i"];
    a.output = opt["-o"];
    a.mask = opt["-m"];
    a.weights = opt["-w"];
    return {std::move(a), kExitOk};
}

} // namespace quorvel2
