// Small helpers shared by the engine tests: checks that count failures, a
// temporary folder, process launching, and synthetic sky images.
#pragma once

#include "quorvel2/image.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

// One counter for the whole program: the local static of an inline function is shared by every
// source file that includes it. The reference lets the macros and runCase() add to it.
inline int &failures()
{
    static int n = 0;
    return n;
}
inline std::string &currentCase()
{
    static std::string s;
    return s;
}

// A failed check prints and counts but does not leave the case, so the lines after it still run
// and must cope with the condition being false. The do/while wrapper makes the macro one
// statement, usable in an if without braces.
#define CHECK(cond)                                                                                       \
    do {                                                                                                  \
        if (!(cond)) {                                                                                    \
            std::fprintf(stderr, "FAIL [%s] %s:%d: %s\n", testkit::currentCase().c_str(), __FILE__,       \
                         __LINE__, #cond);                                                                \
            ++testkit::failures();                                                                        \
        }                                                                                                 \
    } while (0)

// msg is evaluated only when the check fails, so building a costly text here is free on success.
#define CHECK_MSG(cond, msg)                                                                              \
    do {                                                                                                  \
        if (!(cond)) {                                                                                    \
            std::fprintf(stderr, "FAIL [%s] %s:%d: %s -- %s\n", testkit::currentCase().c_str(), __FILE__, \
                         __LINE__, #cond, std::string(msg).c_str());                                      \
            ++testkit::failures();                                                                        \
        }                                                                                                 \
    } while (0)

// Runs one named case; a thrown exception counts as a failure of that case.
inline void runCase(const std::string &name, const std::function<void()> &fn)
{
    currentCase() = name;
    // The verdict compares with this starting value because the counter runs across cases: with 2
    // failures before and 2 after, this case still prints ok.
    const int before = failures();
    try {
        fn();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "FAIL [%s] exception: %s\n", name.c_str(), e.what());
        ++failures();
    }
    std::printf("%s %s\n", failures() == before ? "ok  " : "FAIL", name.c_str());
}

inline int finish()
{
    std::printf("%d failure(s)\n", failures());
    // Gives 0 or 1 rather than the count, since an exit status keeps only 8 bits and 256 failures
    // would read as success.
    return failures() == 0 ? 0 : 1;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp replaces the six X in place, so this must be a writable array, and its result
        // points into that array. Copying it to path keeps the name after the constructor returns.
        char tmpl[] = "/tmp/quorvel2-test-XXXXXX";
        const char *p = mkdtemp(tmpl);
        if (!p)
            throw std::runtime_error("mkdtemp failed");
        path = p;
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    // Hidden files are listed too. readdir promises no order, so the names are sorted to make
    // results comparable. A folder that cannot be opened gives an empty list.
    std::vector<std::string> list() const
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A missing file reads as an empty string, just like an empty one; use exists() to tell them
// apart.
inline std::string readFile(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void writeFile(const std::string &p, const std::string &bytes)
{
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// stat follows symbolic links, so a dangling link counts as absent, while a folder counts as
// present.
inline bool exists(const std::string &p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

struct ProcResult {
    int exitCode = -1;   // when it exited
    int signal = 0;      // when a signal ended it
    std::string out, err;
};

// Starts a program with the given arguments (no shell); stdout/stderr go to files.
struct Proc {
    pid_t pid = -1;
    std::string outPath, errPath;
    Proc(const std::string &exe, const std::vector<std::string> &args, const std::string &scratch,
         const std::string &cwd = {})
    {
        // Numbers the file pairs so that processes sharing a scratch folder do not overwrite each
        // other. Only the second use increments it, which gives both files of a pair the same
        // number.
        static int counter = 0;
        outPath = scratch + "/.proc-out-" + std::to_string(::getpid()) + "-" + std::to_string(counter);
        errPath = scratch + "/.proc-err-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // With files instead of pipes, a child that prints a lot cannot block while the parent has
        // yet to call wait().
        pid = fork();
        if (pid == 0) {
            // Opened before the chdir below, so a relative scratch path still refers to the
            // parent's folder. A relative exe, by contrast, is looked up from cwd.
            const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(127);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(exe.c_str()));
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // inherited from the parent, which would otherwise run or be flushed twice.
            _exit(127);
        }
    }
    // Call once: it blocks until the child ends, reaps it, then reads and deletes the two files.
    // After a normal exit signal stays 0; after a fatal signal exitCode stays -1.
    ProcResult wait()
    {
        ProcResult r;
        int st = 0;
        waitpid(pid, &st, 0);
        if (WIFEXITED(st))
            r.exitCode = WEXITSTATUS(st);
        if (WIFSIGNALED(st))
            r.signal = WTERMSIG(st);
        r.out = readFile(outPath);
        r.err = readFile(errPath);
        ::unlink(outPath.c_str());
        ::unlink(errPath.c_str());
        return r;
    }
};

inline ProcResult run(const std::string &exe, const std::vector<std::string> &args, const std::string &scratch)
{
    Proc p(exe, args, scratch);
    return p.wait();
}

inline bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

// Deterministic pseudo-random numbers for synthetic data.
struct Rng {
    std::uint64_t s;
    // The + 1 turns seed 0 into state 1; a state of 0 would stay 0 through all the shifts and
    // yield nothing but zeros.
    explicit Rng(std::uint64_t seed) : s(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    double uniform()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the
        // result is at least 0 and below 1.
        return double(s >> 11) / 9007199254740992.0;
    }
    double normal()
    {
        // Box-Muller transform: two uniform draws make one normal value. The small offset keeps
        // log() away from 0. Separate declarators fix the order of the draws, which keeps the
        // sequence repeatable.
        const double u1 = uniform() + 1e-12, u2 = uniform();
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    }
};

struct SkyStar {
    double x, y, peak, fwhm;
    double spike = 0; // peak of its diffraction spikes (0: none)
    double halo = 0;  // peak of its broad scattering halo (0: none)
};
struct SkyKnot {
    double x, y, peak, sigma;
};

// A linear sky in physical units: pedestal + gentle gradient + knots + Moffat stars + noise.
struct Sky {
    int w = 128, h = 128, channels = 1;
    double pedestal = 1000, noise = 20, beta = 3.0;
    // Spikes: two lines through each star at spikeAngle and a quarter turn on,
    // Gaussian across, fading as 1 / (1 + (d / 5)^2) along and cut off near spikeLength.
    double spikeAngle = 0.5, spikeWidth = 1.3, spikeLength = 80, haloSigma = 20;
    std::vector<SkyStar> stars;
    std::vector<SkyKnot> knots;
    std::uint64_t seed = 1;

    // The exact sky without stars or noise, which render() builds on. With the default pedestal
    // and no knots, (10, 20) gives 1000 + 5 + 6 = 1011.
    double background(double x, double y) const
    {
        double v = pedestal + 0.5 * x + 0.3 * y;
        for (const auto &k : knots)
            v += k.peak * std::exp(-0.5 * ((x - k.x) * (x - k.x) + (y - k.y) * (y - k.y)) / (k.sigma * k.sigma));
        return v;
    }
    double starLight(double x, double y) const
    {
        double v = 0;
        for (const auto &s : stars) {
            // Turns the full width at half maximum into the Moffat radius. For beta 3 and fwhm 4,
            // a is about 3.92, and at r = 2 the profile is (1 + 4 / 15.4)^-3, which is one half.
            const double a = s.fwhm / (2 * std::sqrt(std::pow(2.0, 1 / beta) - 1));
            const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
            v += s.peak * std::pow(1 + r2 / (a * a), -beta);
            v += s.halo * std::exp(-0.5 * r2 / (haloSigma * haloSigma));
            if (s.spike > 0)
                for (int k = 0; k < 2; ++k) {
                    const double ang = spikeAngle + k * M_PI / 2;
                    const double along = std::cos(ang) * (x - s.x) + std::sin(ang) * (y - s.y);
                    const double across = -std::sin(ang) * (x - s.x) + std::cos(ang) * (y - s.y);
                    // Along the spike the light halves by 5 pixels. The fourth power keeps the
                    // cut-off late but steep: with length 80 the factor is 0.94 at 40, 0.37 at 80
                    // and nearly 0 at 160.
                    v += s.spike * std::exp(-0.5 * across * across / (spikeWidth * spikeWidth)) /
                         (1 + along * along / 25.0) * std::exp(-std::pow(std::fabs(along) / spikeLength, 4));
                }
        }
        return v;
    }
    // Fills an image (format fields set by the caller) with values clamped to [lo, hi].
    void render(quorvel2::Image &img, double lo, double hi) const
    {
        // A new generator for each call makes repeated renders of the same sky identical, while
        // the channels within one render get different noise.
        Rng rng(seed);
        img.width = w;
        img.height = h;
        img.channels = channels;
        img.data.assign(std::size_t(w) * h * channels, 0.f);
        for (int c = 0; c < channels; ++c)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Only starlight changes with the channel, by a tenth each: channel 2 gets 0.8
                    // of it. The background stays the same in all channels.
                    double v = background(x, y) + starLight(x, y) * (1.0 - 0.1 * c) + noise * rng.normal();
                    v = std::clamp(v, lo, hi);
                    // Planes follow one another, each stored row by row. Values are rounded to
                    // whole numbers, so lo and hi belong in sample units; a range of 0 to 1 would
                    // leave just 0 and 1.
                    img.data[std::size_t(c) * w * h + std::size_t(y) * w + x] = float(std::nearbyint(v));
                }
    }
};

// Samples start at zero and are floats whatever bits and isFloat say; those two only describe the
// file format.
inline quorvel2::Image makeImage(quorvel2::FileFormat f, int bits, bool isFloat, int channels, int w, int h)
{
    quorvel2::Image img;
    img.format = f;
    img.bitsPerSample = bits;
    img.isFloat = isFloat;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.data.assign(std::size_t(w) * h * channels, 0.f);
    return img;
}

} // namespace testkit
