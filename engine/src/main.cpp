// quorvel2: removes the stars from one image.
//
//   quorvel2 -s STRIDE -i IN -o OUT -m MASK -w WEIGHTS
//
// Outputs are written to temporary files next to their final names and renamed
// into place only when complete; SIGINT/SIGTERM remove the temporaries and end
// the process by the same signal.
#include "arguments.h"
#include "candidate_log.h"
#include "console.h"
#include "distinct_files.h"
#include "exit_codes.h"

#include "quorvel2/image.h"
#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace quorvel2;

namespace {

// Temporary files the signal handler removes: fixed storage, async-signal-safe.
constexpr int kMaxTemps = 2;
char g_temps[kMaxTemps][4096];
volatile std::sig_atomic_t g_tempUsed[kMaxTemps] = {0, 0};

extern "C" void onSignal(int sig)
{
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_tempUsed[i])
            ::unlink(g_temps[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installSignals()
{
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void blockSignals(bool block)
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &s, nullptr);
}

// Reserves a unique temporary name beside `finalPath` and registers it for clean-up.
bool reserveTemp(int slot, const std::string &finalPath, std::string &tmp, std::string &err)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = finalPath + ".q2tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (tmp.size() >= sizeof g_temps[0]) {
            err = "output path too long: " + finalPath;
            return false;
        }
        blockSignals(true);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            std::memcpy(g_temps[slot], tmp.c_str(), tmp.size() + 1);
            g_tempUsed[slot] = 1;
        }
        blockSignals(false);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EEXIST) {
            err = "cannot create a file beside " + finalPath + ": " + std::strerror(errno);
            return false;
        }
    }
    err = "cannot create a temporary file beside " + finalPath;
    return false;
}

void releaseTemps()
{
    blockSignals(true);
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_tempUsed[i]) {
            ::unlink(g_temps[i]);
            g_tempUsed[i] = 0;
        }
    blockSignals(false);
}

int fail(int code, const std::string &message)
{
    std::fprintf(stderr, "quorvel2: %s\n", message.c_str());
    return code;
}

} // namespace

int main(int argc, char **argv)
{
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

    installSignals();
    say("quorvel2: processing %s\n", a.input.c_str());
    auto read = readImageAs(a.input, *inFormat);
    if (!read.image)
        return fail(kExitInput, read.error);
    Image img = std::move(*read.image);

    // Reserve the temporary outputs before the long work: an unwritable folder
    // fails at once, and a cancel at any point has something definite to clean.
    std::string tmpOut, tmpMask, err;
    if (!reserveTemp(0, a.output, tmpOut, err) || !reserveTemp(1, a.mask, tmpMask, err)) {
        releaseTemps();
        return fail(kExitOutput, err);
    }

    ProgressLine progress;
    Image mask;
    RemovalStats stats;
    std::vector<Candidate> candidates;
    const char *candidatePath = std::getenv("QUORVEL2_CANDIDATES");
    if (candidatePath && *candidatePath)
        stats.candidateLog = &candidates;
    try {
        err = removeStars(img, mask, *params.params, [&](double f) { progress.show(f); }, &stats);
    } catch (const std::bad_alloc &) {
        err = "out of memory";
    } catch (const std::exception &e) {
        err = e.what();
    }
    progress.end();
    if (std::getenv("QUORVEL2_VERBOSE"))
        say("%s\n", tuningLine(stats).c_str());
    if (!err.empty()) {
        releaseTemps();
        return fail(kExitProcessing, "processing " + a.input + " failed: " + err);
    }
    if (stats.candidateLog && !writeCandidateLog(candidatePath, candidates))
        std::fprintf(stderr, "quorvel2: cannot write the candidate list %s: %s\n", candidatePath, std::strerror(errno));

    // The two files share nothing: the mask is written beside the result.
    std::string maskErr;
    std::thread maskWriter;
    try {
        maskWriter = std::thread([&] { maskErr = writeImage(mask, tmpMask, *inFormat); });
    } catch (const std::system_error &) { // no thread to be had: the mask first, then the result
        maskErr = writeImage(mask, tmpMask, *inFormat);
    }
    err = writeImage(img, tmpOut, *inFormat);
    if (maskWriter.joinable())
        maskWriter.join();
    if (err.empty())
        err = maskErr;
    if (err.empty()) {
        // Both files are complete; the renames are the only step left.
        blockSignals(true);
        if (std::rename(tmpOut.c_str(), a.output.c_str()) != 0)
            err = "cannot replace " + a.output + ": " + std::strerror(errno);
        else {
            g_tempUsed[0] = 0;
            if (std::rename(tmpMask.c_str(), a.mask.c_str()) != 0)
                err = "cannot replace " + a.mask + ": " + std::strerror(errno);
            else
                g_tempUsed[1] = 0;
        }
        blockSignals(false);
    }
    if (!err.empty()) {
        releaseTemps();
        return fail(kExitOutput, err);
    }
    say("wrote %s\nwrote %s\n", a.output.c_str(), a.mask.c_str());
    return kExitOk;
}
