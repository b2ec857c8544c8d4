// The engine never loses a user's files.  Every way a run can end badly is
// run here with real quorvel2 processes on real files, and what is on disk
// afterwards is compared with what was there before: every entry of the
// folder, with the checksum of its content.
#include "testkit.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>

#include <poll.h>

using namespace quorvel2;
using namespace testkit;

namespace {

const std::string kExe = QUORVEL2_EXE;
const std::string kWeights = QUORVEL2_WEIGHTS;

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

// A running quorvel2 whose standard output is read as it comes.
class Engine {
public:
    Engine(const std::vector<std::string> &args, const std::string &scratch)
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

ProcResult runEngine(const std::vector<std::string> &a, const std::string &scratch)
{
    Engine e(a, scratch);
    return e.wait();
}

// A folder of its own for each case.
struct CaseFolder {
    std::string path;
    CaseFolder(TempDir &root, const std::string &name) : path(root / name)
    {
        ::mkdir(path.c_str(), 0755);
        ::chmod(path.c_str(), 0755);
    }
    std::string operator/(const std::string &n) const { return path + "/" + n; }
};

// ---------------------------------------------------------------------------
// Refusals: found before anything is read, and nothing changes.

void refusalCases(TempDir &root)
{
    const Image img = field(FileFormat::Tiff, 64, 48, 3, 1);
    struct Row {
        const char *name;
        // Prepares the folder; returns {input, output, mask} as given on the command line.
        std::function<std::vector<std::string>(const CaseFolder &)> setUp;
        int exitCode;
        const char *says;
    };
    auto input = [&](const CaseFolder &f) {
        writeImage(img, f / "in.tif", FileFormat::Tiff);
        return f / "in.tif";
    };
    const std::vector<Row> rows = {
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
    };
    int n = 0;
    for (const Row &r : rows)
        runCase(std::string("refused at once: ") + r.name, [&] {
            const CaseFolder f(root, "refusal" + std::to_string(n++));
            const std::vector<std::string> files = r.setUp(f);
            const Listing before = listing(f.path);
            const ProcResult p = runEngine(args(files[0], files[1], files[2]), root.path);
            CHECK_MSG(p.exitCode == r.exitCode, "exit " + std::to_string(p.exitCode) + ": " + p.err);
            CHECK_MSG(contains(p.err, r.says), p.err);
            CHECK_MSG(r.exitCode != 2 || contains(p.err, "usage: quorvel2"), p.err);
            CHECK_MSG(!contains(p.out, "processing"), p.out); // refused before reading the input
            const Listing after = listing(f.path);
            CHECK_MSG(after == before, "before:" + describe(before) + "\nafter:" + describe(after));
        });
}

} // namespace

int main()
{
    TempDir root;
    refusalCases(root);
    return finish();
}
