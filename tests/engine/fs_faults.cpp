// Preloaded into a real quorvel2 process (LD_PRELOAD) to give it a file
// system the test machine does not have, and to record what it asks of the
// file system, in order.  Driven by the environment:
//
//   FS_FAULTS_NO_TMPFILE=1  open(O_TMPFILE) fails with EOPNOTSUPP, as on file
//                           systems without unnamed files
//   FS_FAULTS_FSYNC_EIO=1   fsync of a regular file fails with EIO
//   FS_FAULTS_SLOW_WRITES=MS  write() to a regular file first waits MS
//                           milliseconds, as on a slow disk (reaches the TIFF
//                           writer, which calls write() itself)
//   FS_FAULTS_LOG=PATH      appends one line per call, after it returned:
//                             fsync DEV:INO file|folder
//                             name DEV:INO PATH        (link, linkat, rename...)
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

template <class F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool enabled(const char *var)
{
    const char *v = std::getenv(var);
    return v && *v && std::strcmp(v, "0") != 0;
}

void logLine(const char *line)
{
    const char *path = std::getenv("FS_FAULTS_LOG");
    if (!path || !*path)
        return;
    using OpenFn = int (*)(const char *, int, ...);
    static OpenFn realOpen = next<OpenFn>("open");
    const int fd = realOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    static auto realWrite = next<ssize_t (*)(int, const void *, size_t)>("write");
    const ssize_t ignored = realWrite(fd, line, std::strlen(line));
    (void)ignored;
    ::close(fd);
}

void logName(const char *path)
{
    struct stat st;
    if (::lstat(path, &st) != 0)
        return;
    char line[4200];
    std::snprintf(line, sizeof line, "name %llu:%llu %s\n", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino, path);
    logLine(line);
}

void logSync(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return;
    char line[128];
    std::snprintf(line, sizeof line, "fsync %llu:%llu %s\n", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino, S_ISDIR(st.st_mode) ? "folder" : "file");
    logLine(line);
}

bool refused(int flags)
{
    if ((flags & O_TMPFILE) == O_TMPFILE && enabled("FS_FAULTS_NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return true;
    }
    return false;
}

mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags))
        return -1;
    static auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags))
        return -1;
    static auto real = next<int (*)(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags))
        return -1;
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

int fsync(int fd)
{
    struct stat st;
    if (enabled("FS_FAULTS_FSYNC_EIO") && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    static auto real = next<int (*)(int)>("fsync");
    const int r = real(fd);
    if (r == 0)
        logSync(fd);
    return r;
}

ssize_t write(int fd, const void *buf, size_t count)
{
    static const char *slow = std::getenv("FS_FAULTS_SLOW_WRITES");
    struct stat st;
    if (slow && *slow && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const long ms = std::atol(slow);
        const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    return real(fd, buf, count);
}

int link(const char *from, const char *to)
{
    static auto real = next<int (*)(const char *, const char *)>("link");
    const int r = real(from, to);
    if (r == 0)
        logName(to);
    return r;
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    const int r = real(fromDir, from, toDir, to, flags);
    if (r == 0 && toDir == AT_FDCWD)
        logName(to);
    return r;
}

int rename(const char *from, const char *to)
{
    static auto real = next<int (*)(const char *, const char *)>("rename");
    const int r = real(from, to);
    if (r == 0)
        logName(to);
    return r;
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    const int r = real(fromDir, from, toDir, to);
    if (r == 0 && toDir == AT_FDCWD)
        logName(to);
    return r;
}

} // extern "C"
