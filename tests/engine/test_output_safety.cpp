// The engine never loses a user's files.  Every way a run can end badly (a
// refusal at once, a failure at the very end, a kill at any moment, its reader
// gone) is run here with real quorvel2 processes on real files, and what is on
// disk afterwards is compared with what was there before: every entry of the
// folder, with the checksum of its content.
//
// Folders without unnamed files (O_TMPFILE) are given to the engine by a
// preloaded fixture (fs_faults.cpp) that refuses such opens as those file
// systems do, so the engine's own detection and fallback run unchanged.
#include "testkit.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <optional>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>

using namespace quorvel2;
using namespace testkit;

namespace {

const std::string kExe = QUORVEL2_EXE;
const std::string kWeights = QUORVEL2_WEIGHTS;
const std::string kFsFaults = QUORVEL2_FS_FAULTS;

// ---------------------------------------------------------------------------
// What is on disk

std::string checksum(const std::string &path)
{
    std::uint64_t h = 1469598103934665603ULL; // FNV-1a
    for (unsigned char c : readFile(path)) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Every entry of a folder, hidden ones included: name -> checksum, or "folder".
using Listing = std::map<std::string, std::string>;

Listing listing(const std::string &folder)
{
    Listing out;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st;
            const std::string path = folder + "/" + name;
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            out[name] = S_ISDIR(st.st_mode) ? "folder" : S_ISLNK(st.st_mode) ? "link" : checksum(path);
        }
        closedir(d);
    }
    return out;
}

std::string describe(const Listing &l)
{
    std::string s;
    for (const auto &[name, sum] : l)
        s += "\n  " + (name.size() > 40 ? name.substr(0, 37) + "..." : name) + " " + sum;
    return s.empty() ? " (empty)" : s;
}

bool isTemporaryName(const std::string &name) { return contains(name, ".q2tmp-"); }

// ---------------------------------------------------------------------------
// Images

Image field(FileFormat fmt, int w, int h, int stars, std::uint64_t seed)
{
    Sky sky;
    sky.w = w;
    sky.h = h;
    sky.seed = seed;
    Rng rng(seed);
    for (int i = 0; i < stars; ++i)
        sky.stars.push_back({8 + (w - 16) * rng.uniform(), 8 + (h - 16) * rng.uniform(), 500 + 8000 * rng.uniform(), 3});
    const int bits = fmt == FileFormat::Jpeg ? 8 : 16;
    Image img = makeImage(fmt, bits, false, 1, w, h);
    // Stars rendered only near their centres: a whole-field sum per pixel is slow.
    Rng noise(seed + 1);
    for (auto &v : img.data)
        v = float(std::nearbyint(1000 + 20 * noise.normal()));
    for (const auto &s : sky.stars)
        for (int y = int(s.y) - 8; y <= int(s.y) + 8; ++y)
            for (int x = int(s.x) - 8; x <= int(s.x) + 8; ++x)
                if (x >= 0 && y >= 0 && x < w && y < h) {
                    const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                    img.data[std::size_t(y) * w + x] += float(std::nearbyint(s.peak * std::pow(1 + r2 / 4.0, -3)));
                }
    for (auto &v : img.data)
        v = bits == 8 ? std::min(255.f, std::nearbyint(v / 64)) : std::min(65535.f, v);
    if (fmt == FileFormat::Fits) {
        img.fits.bitpix = 16;
        img.fits.bzero = 32768;
        img.fits.hasScaleCards = true;
    }
    return img;
}

// ---------------------------------------------------------------------------
// Running the engine

// How the engine's folders behave, and who runs it.
struct Setting {
    bool noUnnamedFiles = false; // the folder's file system refuses O_TMPFILE
    bool fsyncFails = false;     // fsync of a file fails with EIO
    int slowWritesMs = 0;        // each write() to a file waits this long first
    std::string syscallLog;      // record the file-system calls here
    bool asOtherUser = false;    // run as "nobody" (the test runs as root)
};

// A running quorvel2 whose standard output is read as it comes.
class Engine {
public:
    Engine(const std::vector<std::string> &args, const Setting &s, const std::string &scratch)
    {
        static int counter = 0;
        m_errPath = scratch + "/.engine-err-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const int errFd = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid = fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(errFd, 2);
            const rlimit noCore{0, 0}; // SIGQUIT would dump core into the working folder
            ::setrlimit(RLIMIT_CORE, &noCore);
            const bool preload = s.noUnnamedFiles || s.fsyncFails || s.slowWritesMs || !s.syscallLog.empty();
            if (preload) {
                ::setenv("LD_PRELOAD", kFsFaults.c_str(), 1);
                // A sanitizer build wants its runtime first; the fixture is harmless before it.
                const char *asan = std::getenv("ASAN_OPTIONS");
                ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0").c_str(), 1);
            }
            if (s.noUnnamedFiles)
                ::setenv("FS_FAULTS_NO_TMPFILE", "1", 1);
            if (s.fsyncFails)
                ::setenv("FS_FAULTS_FSYNC_EIO", "1", 1);
            if (!s.syscallLog.empty())
                ::setenv("FS_FAULTS_LOG", s.syscallLog.c_str(), 1);
            if (s.slowWritesMs)
                ::setenv("FS_FAULTS_SLOW_WRITES", std::to_string(s.slowWritesMs).c_str(), 1);
            if (s.asOtherUser && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                _exit(126);
            std::vector<char *> argv{const_cast<char *>(kExe.c_str())};
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(kExe.c_str(), argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        ::close(errFd);
        m_out = fds[0];
    }
    ~Engine()
    {
        if (pid > 0 && !m_reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
        ::unlink(m_errPath.c_str());
    }

    // Reads standard output until `done` holds for what came so far, or it ends.
    bool readUntil(const std::function<bool(const std::string &)> &done, int timeoutMs = 300000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done(out)) {
            if (m_out < 0 || std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0) {
                ::close(m_out);
                m_out = -1;
                return done(out);
            }
            out.append(buf, std::size_t(n));
        }
        return true;
    }

    // The app that read its output is gone.
    void closeOutput()
    {
        ::close(m_out);
        m_out = -1;
    }

    ProcResult wait()
    {
        readUntil([](const std::string &) { return false; });
        ProcResult r;
        int st = 0;
        ::waitpid(pid, &st, 0);
        m_reaped = true;
        if (WIFEXITED(st))
            r.exitCode = WEXITSTATUS(st);
        if (WIFSIGNALED(st))
            r.signal = WTERMSIG(st);
        r.out = out;
        r.err = readFile(m_errPath);
        return r;
    }

    pid_t pid = -1;
    std::string out;

private:
    int m_out = -1;
    std::string m_errPath;
    bool m_reaped = false;
};

std::vector<std::string> args(const std::string &in, const std::string &out, const std::string &mask)
{
    return {"-s", "384", "-i", in, "-o", out, "-m", mask, "-w", kWeights};
}

ProcResult runEngine(const std::vector<std::string> &a, const Setting &s, const std::string &scratch)
{
    Engine e(a, s, scratch);
    return e.wait();
}

// The last percentage of the progress line ("\r 42%"), or -1.
int lastPercent(const std::string &out)
{
    const auto cr = out.rfind('\r');
    if (cr == std::string::npos)
        return -1;
    const auto pct = out.find('%', cr);
    return pct == std::string::npos ? -1 : std::atoi(out.substr(cr + 1, pct - cr - 1).c_str());
}

// The files the engine holds open in `folder` whose content has begun: the
// outputs being written, unnamed ("(deleted)") or under temporary names.
std::vector<std::string> outputsBeingWritten(pid_t pid, const std::string &folder)
{
    std::vector<std::string> found;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(fds.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string fd = fds + "/" + e->d_name;
            char target[4096];
            const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = 0;
            const std::string t = target;
            struct stat st;
            if (t.rfind(folder + "/", 0) == 0 && (contains(t, "(deleted)") || contains(t, ".q2tmp-")) &&
                ::stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
                found.push_back(t);
        }
        closedir(d);
    }
    return found;
}

bool stillRunning(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Waits, after the progress line has reached 100%, for the moment the outputs
// are being written.
bool waitForWriting(Engine &e, const std::string &folder)
{
    if (!e.readUntil([](const std::string &o) { return contains(o, "\r100%"); }))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && stillRunning(e.pid)) {
        if (!outputsBeingWritten(e.pid, folder).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// A test folder the other user can enter and read (the engine runs as
// "nobody" in some cases).
struct CaseFolder {
    std::string path;
    CaseFolder(TempDir &root, const std::string &name) : path(root / name)
    {
        ::mkdir(path.c_str(), 0755);
        ::chmod(path.c_str(), 0755);
    }
    std::string operator/(const std::string &n) const { return path + "/" + n; }
};

bool canRunAsOtherUser() { return ::geteuid() == 0; }

// ---------------------------------------------------------------------------
// Refusals: found before anything is read or written, and nothing changes.

void refusalCases(TempDir &root)
{
    const Image img = field(FileFormat::Tiff, 64, 48, 3, 1);
    struct Row {
        const char *name;
        // Prepares the folder; returns {input, output, mask} as given on the command line.
        std::function<std::vector<std::string>(const CaseFolder &)> setUp;
        int exitCode;
        const char *says;
        bool asOtherUser = false;
    };
    auto input = [&](const CaseFolder &f) {
        writeImage(img, f / "in.tif", FileFormat::Tiff);
        return f / "in.tif";
    };
    const std::vector<Row> rows = {
        {"folder at the mask's name, earlier output kept",
         [&](const CaseFolder &f) {
             writeFile(f / "in-quorvel.tif", "earlier starless image");
             ::mkdir((f / "in-quorvel-mask.tif").c_str(), 0755);
             return std::vector<std::string>{input(f), f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "is a folder"},
        {"folder at the output's name",
         [&](const CaseFolder &f) {
             ::mkdir((f / "in-quorvel.tif").c_str(), 0755);
             writeFile(f / "in-quorvel-mask.tif", "earlier mask");
             return std::vector<std::string>{input(f), f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "is a folder"},
        {"output folder missing",
         [&](const CaseFolder &f) {
             return std::vector<std::string>{input(f), f / "gone/in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "No such file or directory"},
        {"output is the input",
         [&](const CaseFolder &f) {
             return std::vector<std::string>{input(f), f / "in.tif", f / "in-quorvel-mask.tif"};
         },
         2, "is the input file"},
        {"mask is the input through a symbolic link",
         [&](const CaseFolder &f) {
             const std::string in = input(f);
             ::symlink("in.tif", (f / "link.tif").c_str());
             return std::vector<std::string>{in, f / "in-quorvel.tif", f / "link.tif"};
         },
         2, "is the input file"},
        {"output is a hard link of the input",
         [&](const CaseFolder &f) {
             const std::string in = input(f);
             ::link(in.c_str(), (f / "same.tif").c_str());
             return std::vector<std::string>{in, f / "same.tif", f / "in-quorvel-mask.tif"};
         },
         2, "is the input file"},
        {"input spelled dir/../dir/name as the output",
         [&](const CaseFolder &f) {
             const std::string in = input(f);
             const std::string name = f.path.substr(f.path.rfind('/') + 1);
             return std::vector<std::string>{in, f / ("../" + name + "/in.tif"), f / "in-quorvel-mask.tif"};
         },
         2, "is the input file"},
        {"mask is the output spelled dir/./name",
         [&](const CaseFolder &f) {
             return std::vector<std::string>{input(f), f / "out.tif", f / "./out.tif"};
         },
         2, "are the same file"},
        {"mask is the output spelled dir/../dir/name",
         [&](const CaseFolder &f) {
             ::mkdir((f / "sub").c_str(), 0755);
             return std::vector<std::string>{input(f), f / "sub/out.tif", f / "sub/../sub/out.tif"};
         },
         2, "are the same file"},
        {"mask is the output through a linked folder",
         [&](const CaseFolder &f) {
             ::mkdir((f / "real").c_str(), 0755);
             ::symlink("real", (f / "alias").c_str());
             return std::vector<std::string>{input(f), f / "real/out.tif", f / "alias/out.tif"};
         },
         2, "are the same file"},
        {"mask is an earlier output through a symbolic link",
         [&](const CaseFolder &f) {
             writeFile(f / "out.tif", "earlier starless image");
             ::symlink("out.tif", (f / "mask.tif").c_str());
             return std::vector<std::string>{input(f), f / "out.tif", f / "mask.tif"};
         },
         2, "are the same file"},
        {"folder not writable for its user",
         [&](const CaseFolder &f) {
             return std::vector<std::string>{input(f), f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "Permission denied", true},
        {"earlier mask of another user in a shared sticky folder",
         [&](const CaseFolder &f) {
             ::chmod(f.path.c_str(), 01777);
             writeFile(f / "in-quorvel-mask.tif", "another user's mask");
             return std::vector<std::string>{input(f), f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "Operation not permitted", true},
    };
    int n = 0;
    for (const Row &r : rows)
        runCase(std::string("refused at once: ") + r.name, [&] {
            if (r.asOtherUser && !canRunAsOtherUser()) {
                std::printf("     (skipped: needs root to run the engine as another user)\n");
                return;
            }
            const CaseFolder f(root, "refusal" + std::to_string(n++));
            const std::vector<std::string> files = r.setUp(f);
            const Listing before = listing(f.path);
            Setting s;
            s.asOtherUser = r.asOtherUser;
            const ProcResult p = runEngine(args(files[0], files[1], files[2]), s, root.path);
            CHECK_MSG(p.exitCode == r.exitCode, "exit " + std::to_string(p.exitCode) + ": " + p.err);
            CHECK_MSG(contains(p.err, r.says), p.err);
            CHECK_MSG(r.exitCode != 2 || contains(p.err, "usage: quorvel2"), p.err);
            CHECK_MSG(!contains(p.out, "processing"), p.out); // refused before reading the input
            const Listing after = listing(f.path);
            CHECK_MSG(after == before, "before:" + describe(before) + "\nafter:" + describe(after));
        });
}

// ---------------------------------------------------------------------------
// The pair is replaced together or not at all: the mask's name is taken by a
// folder while the engine works, after its checks passed.

void pairCases(TempDir &root)
{
    const Image img = field(FileFormat::Tiff, 200, 150, 10, 2);
    struct Row {
        const char *name;
        bool earlierOutput, noUnnamedFiles;
    };
    const Row rows[] = {
        {"earlier output restored", true, false},
        {"no earlier output: none left", false, false},
        {"earlier output restored, named temporaries", true, true},
        {"no earlier output: none left, named temporaries", false, true},
    };
    int n = 0;
    for (const Row &r : rows)
        runCase(std::string("mask's name taken by a folder during the run: ") + r.name, [&] {
            const CaseFolder f(root, "pair" + std::to_string(n++));
            writeImage(img, f / "in.tif", FileFormat::Tiff);
            if (r.earlierOutput)
                writeImage(field(FileFormat::Tiff, 320, 240, 5, 9), f / "in-quorvel.tif", FileFormat::Tiff);
            const Listing before = listing(f.path);
            Setting s;
            s.noUnnamedFiles = r.noUnnamedFiles;
            Engine e(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), s, root.path);
            CHECK(e.readUntil([](const std::string &o) { return lastPercent(o) >= 50; }));
            CHECK(::mkdir((f / "in-quorvel-mask.tif").c_str(), 0755) == 0);
            const ProcResult p = e.wait();
            CHECK_MSG(p.exitCode == 6, "exit " + std::to_string(p.exitCode) + ": " + p.err);
            CHECK_MSG(contains(p.err, "the mask") && contains(p.err, "is a folder"), p.err);
            Listing expected = before;
            expected["in-quorvel-mask.tif"] = "folder";
            const Listing after = listing(f.path);
            CHECK_MSG(after == expected, "expected:" + describe(expected) + "\nafter:" + describe(after));
        });

    runCase("mask's temporary file removed during the run: nothing replaced", [&] {
        const CaseFolder f(root, "pair-gone");
        writeImage(img, f / "in.tif", FileFormat::Tiff);
        writeFile(f / "in-quorvel.tif", "earlier starless image");
        writeFile(f / "in-quorvel-mask.tif", "earlier mask");
        Setting s;
        s.noUnnamedFiles = true;
        Engine e(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), s, root.path);
        CHECK(e.readUntil([](const std::string &o) { return lastPercent(o) >= 50; }));
        // The mask's temporary is the later of the two the engine holds open.
        std::vector<std::string> temps;
        const std::string fds = "/proc/" + std::to_string(e.pid) + "/fd";
        for (int fd = 0; fd < 64; ++fd) {
            char target[4096];
            const ssize_t len = ::readlink((fds + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
            if (len > 0 && contains(std::string(target, std::size_t(len)), ".q2tmp-"))
                temps.emplace_back(target, std::size_t(len));
        }
        CHECK(temps.size() == 2);
        const Listing before = [&] {
            Listing l = listing(f.path);
            for (auto it = l.begin(); it != l.end();)
                it = isTemporaryName(it->first) ? l.erase(it) : std::next(it);
            return l;
        }();
        if (temps.size() == 2)
            CHECK(::unlink(temps[1].c_str()) == 0);
        const ProcResult p = e.wait();
        CHECK_MSG(p.exitCode == 6, "exit " + std::to_string(p.exitCode) + ": " + p.err);
        CHECK_MSG(contains(p.err, "the mask") && contains(p.err, "removed or replaced"), p.err);
        const Listing after = listing(f.path);
        CHECK_MSG(after == before, "before:" + describe(before) + "\nafter:" + describe(after));
    });
}

// ---------------------------------------------------------------------------
// No leftovers, whatever ends the run.

enum class Moment { Percent10, Percent50, Percent90, Writing };

const char *momentName(Moment m)
{
    switch (m) {
    case Moment::Percent10: return "at 10%";
    case Moment::Percent50: return "at 50%";
    case Moment::Percent90: return "at 90%";
    case Moment::Writing: return "while writing";
    }
    return "?";
}

void killCases(TempDir &root)
{
    // Small, so that a run is quick.  After 90% little is left but writing:
    // on a slow disk (a TIFF, whose writer's write() calls the fixture slows
    // down) the kill finds the engine there, and finds it while it writes.
    const Image small = field(FileFormat::Tiff, 200, 150, 10, 3);
    struct Row {
        int sig;
        Moment moment;
        bool noUnnamedFiles;
    };
    std::vector<Row> rows;
    for (int sig : {SIGKILL, SIGHUP, SIGQUIT})
        for (Moment m : {Moment::Percent10, Moment::Percent50, Moment::Percent90, Moment::Writing})
            rows.push_back({sig, m, false});
    for (const Row &r : {Row{SIGHUP, Moment::Percent50, true}, Row{SIGQUIT, Moment::Writing, true},
                         Row{SIGTERM, Moment::Writing, true}, Row{SIGINT, Moment::Percent90, true}})
        rows.push_back(r);
    int n = 0;
    for (const Row &r : rows) {
        const std::string name = std::string(strsignal(r.sig)) + " " + momentName(r.moment) +
                                 (r.noUnnamedFiles ? ", named temporaries" : "");
        runCase("killed by " + name + ": nothing new on disk", [&] {
            const CaseFolder f(root, "kill" + std::to_string(n++));
            writeImage(small, f / "in.tif", FileFormat::Tiff);
            writeFile(f / "in-quorvel.tif", "earlier starless image");
            writeFile(f / "in-quorvel-mask.tif", "earlier mask");
            const Listing before = listing(f.path);
            Setting s;
            s.noUnnamedFiles = r.noUnnamedFiles;
            const bool late = r.moment == Moment::Percent90 || r.moment == Moment::Writing;
            s.slowWritesMs = late ? 20 : 0;
            Engine e(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), s, root.path);
            const int target = r.moment == Moment::Percent10 ? 10 : r.moment == Moment::Percent50 ? 50 : 90;
            const bool reached = r.moment == Moment::Writing
                                     ? waitForWriting(e, f.path)
                                     : e.readUntil([&](const std::string &o) { return lastPercent(o) >= target; });
            CHECK_MSG(reached, e.out);
            ::kill(e.pid, r.sig);
            const ProcResult p = e.wait();
            CHECK_MSG(p.signal == r.sig, "exit " + std::to_string(p.exitCode) + " signal " + std::to_string(p.signal));
            CHECK(!contains(p.out, "wrote"));
            const Listing after = listing(f.path);
            CHECK_MSG(after == before, "before:" + describe(before) + "\nafter:" + describe(after));
        });
    }

    // A kill no handler sees leaves the named temporaries behind; the next run
    // for the same outputs clears them, and only those of processes gone.
    runCase("SIGKILL with named temporaries: the next run removes what it left", [&] {
        const CaseFolder f(root, "kill-named");
        writeImage(small, f / "in.tif", FileFormat::Tiff);
        const Listing before = listing(f.path);
        Setting s;
        s.noUnnamedFiles = true;
        const auto a = args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif");
        Engine e(a, s, root.path);
        CHECK(e.readUntil([](const std::string &o) { return lastPercent(o) >= 50; }));
        ::kill(e.pid, SIGKILL);
        const pid_t gone = e.pid;
        CHECK(e.wait().signal == SIGKILL);
        std::vector<std::string> left;
        for (const auto &[name, sum] : listing(f.path))
            if (!before.count(name))
                left.push_back(name);
        CHECK_MSG(left.size() == 2, describe(listing(f.path)));
        for (const auto &name : left)
            CHECK_MSG(isTemporaryName(name) && name[0] == '.', name);
        // The same temporary of a process still running (this one) stays, and
        // an earlier version's longer name for a process gone goes.
        std::string live;
        if (!left.empty()) {
            live = left[0];
            const std::string pid = "-" + std::to_string(gone) + "-";
            live.replace(live.find(pid), pid.size(), "-" + std::to_string(::getpid()) + "-");
            writeFile(f / live, "a running engine's temporary");
        }
        const std::string older = "in-quorvel.tif.q2tmp-" + std::to_string(gone) + "-0";
        writeFile(f / older, "an earlier version's leftover");
        const ProcResult p = runEngine(a, Setting{}, root.path);
        CHECK_MSG(p.exitCode == 0, p.err);
        const Listing after = listing(f.path);
        for (const auto &name : left)
            CHECK_MSG(!after.count(name), name);
        CHECK(!after.count(older));
        CHECK(after.count(live) == 1);
        CHECK(after.count("in-quorvel.tif") && after.count("in-quorvel-mask.tif"));
        CHECK_MSG(after.size() == before.size() + 3, describe(after));
    });

    runCase("reader of standard output gone: the run completes", [&] {
        const CaseFolder f(root, "pipe");
        writeImage(small, f / "in.tif", FileFormat::Tiff);
        Engine e(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), Setting{}, root.path);
        CHECK(e.readUntil([](const std::string &o) { return lastPercent(o) >= 5; }));
        e.closeOutput();
        const ProcResult p = e.wait();
        CHECK_MSG(p.exitCode == 0 && p.signal == 0,
                  "exit " + std::to_string(p.exitCode) + " signal " + std::to_string(p.signal) + ": " + p.err);
        CHECK_MSG(p.err.empty(), p.err);
        const auto out = readImage(f / "in-quorvel.tif"), mask = readImage(f / "in-quorvel-mask.tif");
        CHECK_MSG(out.image && mask.image, out.error + mask.error);
        CHECK(listing(f.path).size() == 3);
    });
}

// ---------------------------------------------------------------------------
// Outputs through unnamed files, or named temporaries, in every format; and
// names as long as the file system allows.

void formatCases(TempDir &root)
{
    struct Row {
        const char *name, *ext;
        FileFormat fmt;
    };
    const Row rows[] = {
        {"TIFF", "tif", FileFormat::Tiff},
        {"PNG", "png", FileFormat::Png},
        {"JPEG", "jpg", FileFormat::Jpeg},
        {"FITS", "fits", FileFormat::Fits},
    };
    int n = 0;
    for (bool named : {false, true})
        for (const Row &r : rows)
            runCase(std::string(r.name) + (named ? " through named temporaries" : " through unnamed files") +
                        ", replacing earlier outputs",
                    [&] {
                        const CaseFolder f(root, "format" + std::to_string(n++));
                        const std::string ext = r.ext;
                        writeImage(field(r.fmt, 96, 72, 6, 5), f / ("in." + ext), r.fmt);
                        writeFile(f / ("in-quorvel." + ext), "earlier starless image");
                        Setting s;
                        s.noUnnamedFiles = named;
                        const ProcResult p = runEngine(
                            args(f / ("in." + ext), f / ("in-quorvel." + ext), f / ("in-quorvel-mask." + ext)), s,
                            root.path);
                        CHECK_MSG(p.exitCode == 0, p.err);
                        const auto out = readImage(f / ("in-quorvel." + ext));
                        const auto mask = readImage(f / ("in-quorvel-mask." + ext));
                        CHECK_MSG(out.image && mask.image, out.error + mask.error);
                        if (out.image)
                            CHECK(out.image->width == 96 && out.image->height == 72 && out.image->format == r.fmt);
                        const Listing after = listing(f.path);
                        CHECK_MSG(after.size() == 3, describe(after));
                    });

    for (bool named : {false, true})
        runCase(std::string("255-byte output names") + (named ? ", named temporaries" : ""), [&] {
            const CaseFolder f(root, named ? "long-named" : "long");
            const std::string stem(255 - std::string("-quorvel-mask.tif").size(), 'n');
            writeImage(field(FileFormat::Tiff, 64, 48, 3, 6), f / "in.tif", FileFormat::Tiff);
            const std::string out = stem + "-quorvel.tif", mask = stem + "-quorvel-mask.tif";
            CHECK(mask.size() == 255);
            Setting s;
            s.noUnnamedFiles = named;
            for (int run = 0; run < 2; ++run) { // new outputs, then replacing them
                const ProcResult p = runEngine(args(f / "in.tif", f / out, f / mask), s, root.path);
                CHECK_MSG(p.exitCode == 0, p.err);
                const Listing after = listing(f.path);
                CHECK_MSG(after.size() == 3 && after.count(out) && after.count(mask), describe(after));
            }
        });
}

// ---------------------------------------------------------------------------
// Durable once reported: each output is on disk before it has its name, and
// the folder after.

struct LoggedCall {
    std::string what, inode, rest;
};

std::vector<LoggedCall> readLog(const std::string &path)
{
    std::vector<LoggedCall> calls;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        LoggedCall c;
        l >> c.what >> c.inode;
        std::getline(l, c.rest);
        if (!c.rest.empty() && c.rest[0] == ' ')
            c.rest.erase(0, 1);
        calls.push_back(c);
    }
    return calls;
}

std::string inodeOf(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "?";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void durabilityCases(TempDir &root)
{
    struct Row {
        const char *name;
        bool earlierOutputs, noUnnamedFiles;
    };
    const Row rows[] = {
        {"new outputs", false, false},
        {"replacing earlier outputs", true, false},
        {"new outputs, named temporaries", false, true},
        {"replacing earlier outputs, named temporaries", true, true},
    };
    const Image img = field(FileFormat::Tiff, 96, 72, 6, 7);
    int n = 0;
    for (const Row &r : rows)
        runCase(std::string("synced before named, folder synced after: ") + r.name, [&] {
            const CaseFolder f(root, "durable" + std::to_string(n++));
            writeImage(img, f / "in.tif", FileFormat::Tiff);
            if (r.earlierOutputs) {
                writeFile(f / "in-quorvel.tif", "earlier starless image");
                writeFile(f / "in-quorvel-mask.tif", "earlier mask");
            }
            Setting s;
            s.noUnnamedFiles = r.noUnnamedFiles;
            s.syscallLog = root / ("durable-log" + std::to_string(n));
            const std::vector<std::string> finals = {f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
            const ProcResult p = runEngine(args(f / "in.tif", finals[0], finals[1]), s, root.path);
            CHECK_MSG(p.exitCode == 0, p.err);
            const std::vector<LoggedCall> calls = readLog(s.syscallLog);
            std::size_t lastNaming = 0;
            for (const std::string &final : finals) {
                const std::string inode = inodeOf(final);
                std::optional<std::size_t> named, synced;
                for (std::size_t i = 0; i < calls.size(); ++i) {
                    if (calls[i].what == "name" && calls[i].rest == final && calls[i].inode == inode)
                        named = i;
                    if (calls[i].what == "fsync" && calls[i].inode == inode && !synced)
                        synced = i;
                }
                CHECK_MSG(named && synced && *synced < *named, final + ": " + readFile(s.syscallLog));
                lastNaming = std::max(lastNaming, named.value_or(0));
            }
            bool folderSynced = false;
            for (std::size_t i = lastNaming + 1; i < calls.size(); ++i)
                folderSynced |= calls[i].what == "fsync" && calls[i].rest == "folder" && calls[i].inode == inodeOf(f.path);
            CHECK_MSG(folderSynced, readFile(s.syscallLog));
        });

    for (bool named : {false, true})
        runCase(std::string("fsync fails: nothing replaced") + (named ? ", named temporaries" : ""), [&] {
            const CaseFolder f(root, named ? "eio-named" : "eio");
            writeImage(img, f / "in.tif", FileFormat::Tiff);
            writeFile(f / "in-quorvel.tif", "earlier starless image");
            writeFile(f / "in-quorvel-mask.tif", "earlier mask");
            const Listing before = listing(f.path);
            Setting s;
            s.noUnnamedFiles = named;
            s.fsyncFails = true;
            const ProcResult p = runEngine(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), s,
                                           root.path);
            CHECK_MSG(p.exitCode == 6, "exit " + std::to_string(p.exitCode) + ": " + p.err);
            CHECK_MSG(contains(p.err, "Input/output error"), p.err);
            CHECK(!contains(p.out, "wrote"));
            const Listing after = listing(f.path);
            CHECK_MSG(after == before, "before:" + describe(before) + "\nafter:" + describe(after));
        });
}

} // namespace

int main()
{
    TempDir root;
    ::chmod(root.path.c_str(), 0755); // the other user's cases enter it
    refusalCases(root);
    pairCases(root);
    killCases(root);
    formatCases(root);
    durabilityCases(root);
    return finish();
}
