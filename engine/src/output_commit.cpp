#include "output_commit.h"

#include "cancel_signals.h"
#include "temp_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel2 {
namespace {

// A name this process holds for a moment, removed by a cancel if it comes
// meanwhile (and by a later run if a kill does).
struct HeldName {
    std::string path;
    int slot = -1;

    bool empty() const { return path.empty(); }
    void forget()
    {
        forgetCleanup(slot);
        slot = -1;
        path.clear();
    }
};

// Runs `make` on fresh temporary names beside `finalPath` until one is free.
template <class Make>
bool onFreeTemporaryName(const std::string &finalPath, int &counter, HeldName &held, Make make)
{
    for (int tries = 0; tries < 100; ++tries) {
        const std::string path = temporaryPathFor(finalPath, 100 + counter++);
        const int slot = rememberForCleanup(path);
        if (slot < 0) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (make(path)) {
            held = {path, slot};
            return true;
        }
        const int err = errno;
        forgetCleanup(slot);
        errno = err;
        if (err != EEXIST)
            return false;
    }
    return false;
}

// How one output took its name, and what it needs to be undone.
struct Placement {
    bool placed = false;
    HeldName earlier; // the file it replaced, kept until the pair is complete
};

class Committer {
public:
    // Gives the output its name; on failure its destination is as it was.
    std::string place(OutputFile &f, Placement &p)
    {
        const std::string &final = f.finalPath();
        HeldName incoming;
        if (f.isUnnamed()) {
            if (f.linkAs(final)) {
                p.placed = true;
                return {};
            }
            if (errno != EEXIST)
                return f.cannotWrite(std::strerror(errno));
            // An earlier file: the new one needs a name of its own to be renamed over it.
            if (!onFreeTemporaryName(final, m_counter, incoming, [&](const std::string &t) { return f.linkAs(t); }))
                return f.cannotWrite(std::strerror(errno));
        }
        const std::string source = f.isUnnamed() ? incoming.path : f.temporaryPath();
        std::string error = replace(f, source, p);
        if (!incoming.empty()) {
            if (!error.empty())
                ::unlink(incoming.path.c_str());
            incoming.forget();
        }
        if (error.empty() && !f.isUnnamed())
            f.temporaryNameTaken();
        return error;
    }

    // Puts back what was at the output's name before place().
    std::string undo(OutputFile &f, Placement &p)
    {
        if (!p.placed)
            return {};
        p.placed = false;
        const std::string &final = f.finalPath();
        const bool ok = p.earlier.empty() ? ::unlink(final.c_str()) == 0
                                          : ::rename(p.earlier.path.c_str(), final.c_str()) == 0;
        const int err = errno;
        if (!p.earlier.empty())
            p.earlier.forget();
        return ok ? std::string() : "; the earlier " + f.role() + " could not be put back: " + std::strerror(err);
    }

    // The pair is complete: the files it replaced can go.
    void finish(Placement &p)
    {
        if (!p.earlier.empty()) {
            ::unlink(p.earlier.path.c_str());
            p.earlier.forget();
        }
    }

private:
    // Renames `source` over the output's name, keeping what was there under
    // a temporary name so that undo() can put it back.
    std::string replace(OutputFile &f, const std::string &source, Placement &p)
    {
        const std::string &final = f.finalPath();
        struct stat st;
        if (::lstat(final.c_str(), &st) != 0) {
            if (::rename(source.c_str(), final.c_str()) != 0)
                return f.cannotWrite(std::strerror(errno));
            p.placed = true;
            return {};
        }
        if (S_ISDIR(st.st_mode))
            return f.cannotWrite("it is a folder");
        // A second hard link keeps the earlier file while the new one replaces
        // it in one atomic rename; without hard links it moves aside first.
        bool linked = onFreeTemporaryName(final, m_counter, p.earlier,
                                          [&](const std::string &t) { return ::link(final.c_str(), t.c_str()) == 0; });
        if (!linked &&
            !onFreeTemporaryName(final, m_counter, p.earlier,
                                 [&](const std::string &t) { return ::rename(final.c_str(), t.c_str()) == 0; }))
            return f.cannotWrite(std::strerror(errno));
        if (::rename(source.c_str(), final.c_str()) != 0) {
            const int err = errno;
            if (linked)
                ::unlink(p.earlier.path.c_str());
            else
                ::rename(p.earlier.path.c_str(), final.c_str());
            p.earlier.forget();
            return f.cannotWrite(err == EISDIR ? "it is a folder" : std::strerror(err));
        }
        p.placed = true;
        return {};
    }

    int m_counter = 0;
};

// Makes the new names themselves durable.  Some file systems cannot sync a
// folder (EINVAL): there the names are as safe as that file system makes them.
std::string syncFolder(const OutputFile &f)
{
    const int fd = ::open(folderOf(f.finalPath()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return f.cannotWrite(std::strerror(errno));
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    const int err = errno;
    ::close(fd);
    return ok ? std::string() : f.cannotWrite(std::strerror(err));
}

} // namespace

std::string commitOutputs(OutputFile &output, OutputFile &mask)
{
    for (const OutputFile *f : {&output, &mask})
        if (std::string error = f->sync(); !error.empty())
            return error;

    CancelsHeld held;
    Committer committer;
    Placement placedOutput, placedMask;
    if (std::string error = committer.place(output, placedOutput); !error.empty())
        return error;
    std::string error = committer.place(mask, placedMask);
    if (error.empty()) {
        error = syncFolder(output);
        if (error.empty() && folderOf(mask.finalPath()) != folderOf(output.finalPath()))
            error = syncFolder(mask);
        if (!error.empty())
            error += committer.undo(mask, placedMask);
    }
    if (!error.empty())
        return error + committer.undo(output, placedOutput);
    committer.finish(placedOutput);
    committer.finish(placedMask);
    return {};
}

} // namespace quorvel2
