// Preloaded into a real quorvel2 process (LD_PRELOAD) to give it a file
// system the test machine does not have.  Driven by the environment:
//
//   FS_FAULTS_NO_TMPFILE=1  open(O_TMPFILE) fails with EOPNOTSUPP, as on file
//                           systems without unnamed files
//   FS_FAULTS_SLOW_WRITES=MS  write() to a regular file first waits MS
//                           milliseconds, as on a slow disk (reaches the TIFF
//                           writer, which calls write() itself)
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

} // extern "C"
