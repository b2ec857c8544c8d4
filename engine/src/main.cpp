// quorvel2: removes the stars from one image.
//
//   quorvel2 -s STRIDE -i IN -o OUT -m MASK -w WEIGHTS
//
// Outputs are written to temporary files next to their final names and renamed
// into place only when complete; SIGINT/SIGTERM remove the temporaries and end
// the process by the same signal.

#include "quorvel2/image.h"
#include "quorvel2/image_file.h"
#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#ifndef QUORVEL2_VERSION
#define QUORVEL2_VERSION "0.0.0"
#endif

namespace {

enum Exit { kOk = 0, kUsage = 2, kParams = 3, kInput = 4, kProcessing = 5, kOutput = 6 };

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

void usage(const char *why)
{
    if (why && *why)
        std::fprintf(stderr, "quorvel2: %s\n", why);
    std::fprintf(stderr, "usage: quorvel2 -s STRIDE -i IN -o OUT -m MASK -w WEIGHTS\n"
                         "       quorvel2 --help | --version\n");
}

void help()
{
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
        "Images above %llu megapixels or %d pixels per side are refused.\n"
        "Linear and stretched data are both handled; outputs keep the input's scale.\n"
        "Outputs appear only when complete; an existing file is replaced only on success.\n"
        "\n"
        "exit codes:\n"
        "  0  success\n"
        "  2  usage error (bad or missing arguments)\n"
        "  3  parameter file missing, unreadable or malformed\n"
        "  4  input missing, unsupported, damaged or too large\n"
        "  5  processing failed\n"
        "  6  an output could not be written\n"
        "  killed by SIGINT/SIGTERM when cancelled (no output left behind)\n",
        QUORVEL2_VERSION, static_cast<unsigned long long>(quorvel2::kMaxPixels / 1'000'000), quorvel2::kMaxSide);
}

// Every candidate source and what became of it, one per line, tab-separated
// under a header: for tuning the engine on fields whose stars are known.
bool writeCandidates(const char *path, const std::vector<quorvel2::Candidate> &candidates)
{
    std::FILE *f = std::fopen(path, "w");
    if (!f)
        return false;
    std::fprintf(f, "peak_x\tpeak_y\tlook\tverdict\tx\ty\tfirst_snr\tsnr\twidth_ratio\n");
    for (const auto &c : candidates)
        std::fprintf(f, "%d\t%d\t%d\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%.4f\n", c.peakX, c.peakY, c.secondLook ? 2 : 1,
                     quorvel2::verdictName(c.verdict), c.x, c.y, c.firstSnr, c.snr, c.widthRatio);
    const bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

bool parseStride(const std::string &s, int &out)
{
    if (s.empty() || s.size() > 4)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    out = std::atoi(s.c_str());
    return out >= 2 && out <= 512 && out % 2 == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        help();
        return kOk;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quorvel2 %s\n", QUORVEL2_VERSION);
        return kOk;
    }
    std::map<std::string, std::string> opt;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key != "-s" && key != "-i" && key != "-o" && key != "-m" && key != "-w") {
            usage(("unknown argument '" + key + "'").c_str());
            return kUsage;
        }
        if (i + 1 >= argc) {
            usage(("missing value after " + key).c_str());
            return kUsage;
        }
        if (opt.count(key)) {
            usage((key + " given twice").c_str());
            return kUsage;
        }
        opt[key] = argv[i + 1];
    }
    for (const char *k : {"-s", "-i", "-o", "-m", "-w"})
        if (!opt.count(k) || opt[k].empty()) {
            usage((std::string("missing ") + k).c_str());
            return kUsage;
        }
    int stride = 0;
    if (!parseStride(opt["-s"], stride)) {
        usage(("stride must be an even number from 2 to 512, got '" + opt["-s"] + "'").c_str());
        return kUsage;
    }
    const std::string in = opt["-i"], out = opt["-o"], maskPath = opt["-m"], weights = opt["-w"];
    if (out == maskPath) {
        usage("OUT and MASK must be different files");
        return kUsage;
    }
    const auto inFormat = quorvel2::formatForPath(in);
    if (!inFormat) {
        std::fprintf(stderr, "quorvel2: unsupported input file type: %s\n", in.c_str());
        return kInput;
    }
    for (const auto &p : {out, maskPath})
        if (quorvel2::formatForPath(p) != inFormat) {
            usage(("output " + p + " must have the input's format (" + quorvel2::formatName(*inFormat) + ")").c_str());
            return kUsage;
        }

    const auto params = quorvel2::loadParams(weights);
    if (!params.params) {
        std::fprintf(stderr, "quorvel2: %s\n", params.error.c_str());
        return kParams;
    }

    installSignals();
    std::printf("quorvel2: processing %s\n", in.c_str());
    std::fflush(stdout);

    auto read = quorvel2::readImageFileAs(in, *inFormat);
    if (!read.file) {
        std::fprintf(stderr, "quorvel2: %s\n", read.error.c_str());
        return kInput;
    }
    quorvel2::ImageFile file = std::move(*read.file);

    // Reserve the temporary outputs before the long work: an unwritable folder
    // fails at once, and a cancel at any point has something definite to clean.
    std::string tmpOut, tmpMask, err;
    if (!reserveTemp(0, out, tmpOut, err) || !reserveTemp(1, maskPath, tmpMask, err)) {
        releaseTemps();
        std::fprintf(stderr, "quorvel2: %s\n", err.c_str());
        return kOutput;
    }

    int lastPct = -1;
    auto progress = [&](double f) {
        const int pct = int(f * 100.0 + 0.5);
        if (pct == lastPct)
            return;
        lastPct = pct;
        std::printf("\r%3d%%", pct);
        std::fflush(stdout);
    };
    std::vector<quorvel2::Image> masks(file.images.size());
    quorvel2::RemovalStats stats;
    std::vector<quorvel2::Candidate> candidates;
    const char *candidatePath = std::getenv("QUORVEL2_CANDIDATES");
    if (candidatePath && *candidatePath)
        stats.candidateLog = &candidates;
    try {
        // Each image of a file of several is its own removal; progress runs once over them all.
        const double share = 1.0 / double(file.images.size());
        for (std::size_t k = 0; k < file.images.size() && err.empty(); ++k)
            err = quorvel2::removeStars(
                file.images[k], masks[k], *params.params, [&](double f) { progress((double(k) + f) * share); },
                &stats);
    } catch (const std::bad_alloc &) {
        err = "out of memory";
    } catch (const std::exception &e) {
        err = e.what();
    }
    std::printf("\n");
    if (std::getenv("QUORVEL2_VERBOSE"))
        std::printf("%s data, PSF FWHM %.2f px beta %.2f, %d candidates, %d stars, %d threads\n",
                    stats.stretched ? "stretched" : "linear", stats.psfFwhm, stats.psfBeta, stats.candidates,
                    stats.stars, stats.threads);
    std::fflush(stdout);
    if (!err.empty()) {
        releaseTemps();
        std::fprintf(stderr, "quorvel2: processing %s failed: %s\n", in.c_str(), err.c_str());
        return kProcessing;
    }
    if (stats.candidateLog && !writeCandidates(candidatePath, candidates))
        std::fprintf(stderr, "quorvel2: cannot write the candidate list %s: %s\n", candidatePath, std::strerror(errno));

    // The two files share nothing: the mask is written beside the result.
    const quorvel2::ImageFile maskFile = quorvel2::maskFileOf(file, std::move(masks));
    std::string maskErr;
    std::thread maskWriter;
    try {
        maskWriter = std::thread([&] { maskErr = quorvel2::writeImageFile(maskFile, tmpMask, *inFormat); });
    } catch (const std::system_error &) { // no thread to be had: the mask first, then the result
        maskErr = quorvel2::writeImageFile(maskFile, tmpMask, *inFormat);
    }
    err = quorvel2::writeImageFile(file, tmpOut, *inFormat);
    if (maskWriter.joinable())
        maskWriter.join();
    if (err.empty())
        err = maskErr;
    if (err.empty()) {
        // Both files are complete; the renames are the only step left.
        blockSignals(true);
        if (std::rename(tmpOut.c_str(), out.c_str()) != 0)
            err = "cannot replace " + out + ": " + std::strerror(errno);
        else {
            g_tempUsed[0] = 0;
            if (std::rename(tmpMask.c_str(), maskPath.c_str()) != 0)
                err = "cannot replace " + maskPath + ": " + std::strerror(errno);
            else
                g_tempUsed[1] = 0;
        }
        blockSignals(false);
    }
    if (!err.empty()) {
        releaseTemps();
        std::fprintf(stderr, "quorvel2: %s\n", err.c_str());
        return kOutput;
    }
    std::printf("wrote %s\nwrote %s\n", out.c_str(), maskPath.c_str());
    std::fflush(stdout);
    return kOk;
}
