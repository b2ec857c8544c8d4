// A real quorvel2 process run by the output-safety test, and what is on disk
// around it: the folder's full listing with checksums, small synthetic sky
// images, the engine's settings (the fs_faults fixture preloaded), its
// standard output read as it comes, and the moments a kill aims at.
#pragma once

#include "testkit.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>

namespace enginerun {

using namespace quorvel2;
using namespace testkit;

inline const std::string kExe = QUORVEL2_EXE;
inline const std::string kWeights = QUORVEL2_WEIGHTS;
inline const std::string kFsFaults = QUORVEL2_FS_FAULTS;

// ---------------------------------------------------------------------------
// What is on disk

inline std::string checksum(const std::string &path)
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

inline Listing listing(const std::string &folder)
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

inline std::string describe(const Listing &l)
{
    std::string s;
    for (const auto &[name, sum] : l)
        s += "\n  " + (name.size() > 40 ? name.substr(0, 37) + "..." : name) + " " + sum;
    return s.empty() ? " (empty)" : s;
}

inline bool isTemporaryName(const std::string &name) { return contains(name, ".q2tmp-"); }

// ---------------------------------------------------------------------------
// Images

inline Image field(FileFormat fmt, int w, int h, int stars, std::uint64_t seed)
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

inline std::vector<std::string> args(const std::string &in, const std::string &out, const std::string &mask)
{
    return {"-s", "384", "-i", in, "-o", out, "-m", mask, "-w", kWeights};
}

inline ProcResult runEngine(const std::vector<std::string> &a, const Setting &s, const std::string &scratch)
{
    Engine e(a, s, scratch);
    return e.wait();
}

// The last percentage of the progress line ("\r 42%"), or -1.
inline int lastPercent(const std::string &out)
{
    const auto cr = out.rfind('\r');
    if (cr == std::string::npos)
        return -1;
    const auto pct = out.find('%', cr);
    return pct == std::string::npos ? -1 : std::atoi(out.substr(cr + 1, pct - cr - 1).c_str());
}

// The files the engine holds open in `folder` whose content has begun: the
// outputs being written, unnamed ("(deleted)") or under temporary names.
inline std::vector<std::string> outputsBeingWritten(pid_t pid, const std::string &folder)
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

inline bool stillRunning(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Waits, after the progress line has reached 100%, for the moment the outputs
// are being written.
inline bool waitForWriting(Engine &e, const std::string &folder)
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

inline bool canRunAsOtherUser() { return ::geteuid() == 0; }

} // namespace enginerun
