#include "output_file.h"

#include "cancel_signals.h"
#include "temp_names.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel2 {
namespace {

// What a file system without unnamed files answers: EOPNOTSUPP today, EISDIR
// from kernels that predate O_TMPFILE (it includes O_DIRECTORY), EINVAL or
// ENOSYS from some network and user-space file systems.
bool refusesUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS; }

// In a sticky folder (/tmp, shared project folders) only the owner of a file,
// or of the folder, may replace it: the final rename would fail after all the
// work.
bool stickyFolderForbidsReplacing(const std::string &folder, const struct stat &existing)
{
    struct stat dir;
    const uid_t me = ::geteuid();
    return me != 0 && ::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && existing.st_uid != me &&
           dir.st_uid != me;
}

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    if (from.empty())
        return;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::unique_ptr<OutputFile> OutputFile::open(const std::string &finalPath, const std::string &role, std::string &error)
{
    std::unique_ptr<OutputFile> f(new OutputFile(finalPath, role));
    struct stat st;
    if (::lstat(finalPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = f->cannotWrite("it is a folder");
            return nullptr;
        }
        if (stickyFolderForbidsReplacing(folderOf(finalPath), st)) {
            error = f->cannotWrite(std::string(std::strerror(EPERM)) +
                                   " (in this shared folder only its owner may replace it)");
            return nullptr;
        }
    }
    bool unsupported = false;
    error = f->openUnnamed(unsupported);
    if (unsupported)
        error = f->openNamed();
    if (!error.empty())
        return nullptr;
    return f;
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_cleanupSlot >= 0) {
        ::unlink(m_temp.c_str());
        forgetCleanup(m_cleanupSlot);
    }
}

std::string OutputFile::procPath() const { return "/proc/self/fd/" + std::to_string(m_fd); }

// The kernel applies the umask (or the folder's default ACL) to an unnamed
// file as to any new file, so it needs no fchmod of its own.
std::string OutputFile::openUnnamed(bool &unsupported)
{
    m_fd = ::open(folderOf(m_final).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        unsupported = refusesUnnamedFiles(errno);
        return unsupported ? std::string() : cannotWrite(std::strerror(errno));
    }
    // Writers reach the file, and linkat names it, only through /proc.
    if (::access(procPath().c_str(), F_OK) != 0) {
        ::close(m_fd);
        m_fd = -1;
        unsupported = true;
        return {};
    }
    m_writerPath = procPath();
    return {};
}

std::string OutputFile::openNamed()
{
    for (int n = 0; n < 100; ++n) {
        const std::string temp = temporaryPathFor(m_final, n);
        // Remembered before it exists: a cancel right after the open finds it.
        const int slot = rememberForCleanup(temp);
        if (slot < 0)
            return cannotWrite(std::strerror(ENAMETOOLONG));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temp = temp;
            m_cleanupSlot = slot;
            m_writerPath = ::access(procPath().c_str(), F_OK) == 0 ? procPath() : temp;
            return {};
        }
        const int err = errno;
        forgetCleanup(slot);
        if (err != EEXIST)
            return cannotWrite(std::strerror(err));
    }
    return cannotWrite("no free temporary name beside it");
}

std::string OutputFile::aboutOutput(std::string message) const
{
    replaceAll(message, m_writerPath, m_final);
    replaceAll(message, m_temp, m_final);
    return message;
}

std::string OutputFile::cannotWrite(const std::string &reason) const
{
    return "cannot write " + m_role + " " + m_final + ": " + reason;
}

std::string OutputFile::sync() const
{
    if (!isUnnamed()) {
        struct stat mine, named;
        if (::fstat(m_fd, &mine) != 0 || ::lstat(m_temp.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
            mine.st_ino != named.st_ino)
            return cannotWrite("its temporary file " + m_temp + " was removed or replaced meanwhile");
    }
    if (::fsync(m_fd) != 0)
        return cannotWrite(std::strerror(errno));
    return {};
}

bool OutputFile::linkAs(const std::string &path) const
{
    return ::linkat(AT_FDCWD, procPath().c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void OutputFile::temporaryNameTaken()
{
    forgetCleanup(m_cleanupSlot);
    m_cleanupSlot = -1;
}

} // namespace quorvel2
