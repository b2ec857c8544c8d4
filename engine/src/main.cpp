// quorvel2: removes the stars from one image.
//
//   quorvel2 -s STRIDE -i IN -o OUT -m MASK -w WEIGHTS
//
// Every check that can fail quickly runs before the long work; the outputs
// take their names only when both are complete (output_commit.h).
#include "arguments.h"
#include "cancel_signals.h"
#include "candidate_log.h"
#include "console.h"
#include "distinct_files.h"
#include "exit_codes.h"
#include "output_commit.h"
#include "output_file.h"
#include "temp_names.h"

#include "quorvel2/image.h"
#include "quorvel2/image_file.h"
#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace quorvel2;

namespace {

// The two files share nothing: the mask is written beside the result.
std::string writeOutputs(const ImageFile &img, const ImageFile &mask, FileFormat format, const OutputFile &imgFile,
                         const OutputFile &maskFile)
{
    std::string maskError;
    auto writeMask = [&] { maskError = maskFile.aboutOutput(writeImageFile(mask, maskFile.writerPath(), format)); };
    std::thread maskWriter;
    try {
        maskWriter = std::thread(writeMask);
    } catch (const std::system_error &) { // no thread to be had: the mask first, then the result
        writeMask();
    }
    std::string error = imgFile.aboutOutput(writeImageFile(img, imgFile.writerPath(), format));
    if (maskWriter.joinable())
        maskWriter.join();
    return error.empty() ? maskError : error;
}

int fail(int code, const std::string &message)
{
    std::fprintf(stderr, "quorvel2: %s\n", message.c_str());
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    installCancelHandlers();
    const ParsedCommandLine commandLine = parseCommandLine(argc, argv);
    if (!commandLine.arguments)
        return commandLine.exitCode;
    const Arguments &a = *commandLine.arguments;
    if (const std::string clash = distinctFilesError(a); !clash.empty()) {
        printUsageError(clash);
        return kExitUsage;
    }
    const auto inFormat = formatForPath(a.input);
    if (!inFormat)
        return fail(kExitInput, "unsupported input file type: " + a.input);
    for (const auto &p : {a.output, a.mask})
        if (formatForPath(p) != inFormat) {
            printUsageError("output " + p + " must have the input's format (" + formatName(*inFormat) + ")");
            return kExitUsage;
        }

    const auto params = loadParams(a.weights);
    if (!params.params)
        return fail(kExitParams, params.error);

    // Both destinations are checked, and their files opened, before the long work.
    removeStaleTemporaries(a.output);
    removeStaleTemporaries(a.mask);
    std::string err;
    const auto outFile = OutputFile::open(a.output, "the starless image", err);
    if (!outFile)
        return fail(kExitOutput, err);
    const auto maskFile = OutputFile::open(a.mask, "the mask", err);
    if (!maskFile)
        return fail(kExitOutput, err);

    say("quorvel2: processing %s\n", a.input.c_str());
    auto read = readImageFileAs(a.input, *inFormat);
    if (!read.file)
        return fail(kExitInput, read.error);
    ImageFile file = std::move(*read.file);

    ProgressLine progress;
    std::vector<Image> masks(file.images.size());
    RemovalStats stats;
    std::vector<Candidate> candidates;
    const char *candidatePath = std::getenv("QUORVEL2_CANDIDATES");
    if (candidatePath && *candidatePath)
        stats.candidateLog = &candidates;
    try {
        // Each image of a file of several is its own removal; progress runs once over them all.
        const double share = 1.0 / double(file.images.size());
        for (std::size_t k = 0; k < file.images.size() && err.empty(); ++k)
            err = removeStars(
                file.images[k], masks[k], *params.params, [&](double f) { progress.show((double(k) + f) * share); },
                &stats);
    } catch (const std::bad_alloc &) {
        err = "out of memory";
    } catch (const std::exception &e) {
        err = e.what();
    }
    progress.end();
    if (!err.empty())
        return fail(kExitProcessing, "processing " + a.input + " failed: " + err);
    say("%s\n", summaryLine(stats).c_str());
    if (std::getenv("QUORVEL2_VERBOSE"))
        say("%s\n", tuningLine(stats).c_str());
    if (stats.candidateLog && !writeCandidateLog(candidatePath, candidates))
        std::fprintf(stderr, "quorvel2: cannot write the candidate list %s: %s\n", candidatePath, std::strerror(errno));

    err = writeOutputs(file, maskFileOf(file, std::move(masks)), *inFormat, *outFile, *maskFile);
    if (err.empty())
        err = commitOutputs(*outFile, *maskFile);
    if (!err.empty())
        return fail(kExitOutput, err);
    say("wrote %s\nwrote %s\n", a.output.c_str(), a.mask.c_str());
    return kExitOk;
}
