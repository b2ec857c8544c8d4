/*
 * Makes the hidden names an output has before its final one, and later finds such names in the
 * output's folder and deletes those whose process no longer exists. Both directions share the
 * marker and the hash of the output's file name, so whatever temporaryPathFor appends must stay
 * readable by processOfSuffix, or leftovers would no longer be recognised.
 */
#include "temp_names.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel2 {
namespace {

constexpr const char *kMarker = ".q2tmp-";

std::string nameHash(const std::string &name)
{
    std::uint32_t h = 2166136261u; // FNV-1a
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    // Zero-padded to eight digits, with the ninth byte for the terminator.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", h);
    return buf;
}

// Reads "PID-N" to its end; the process id, or 0 when the text is not that.
long processOfSuffix(const char *s)
{
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(s, &end, 10);
    // For "4711-0" strtol stops at the dash and gives 4711; "4711", "4711-" and "-5-0" all end in
    // 0.
    if (errno || end == s || *end != '-' || pid <= 0)
        return 0;
    const char *n = end + 1;
    if (!*n)
        return 0;
    for (const char *p = n; *p; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    return pid;
}

bool processGone(long pid)
{
    // Signal 0 delivers nothing and only tests for existence. ESRCH alone means gone: EPERM means
    // the process runs under another user, so its file must stay.
    return pid != long(::getpid()) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

std::string folderOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryPathFor(const std::string &finalPath, int n)
{
    const std::string name = kMarker + nameHash(fileNameOf(finalPath)) + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(n);
    const auto slash = finalPath.find_last_of('/');
    return slash == std::string::npos ? name : finalPath.substr(0, slash + 1) + name;
}

void removeStaleTemporaries(const std::string &finalPath)
{
    const std::string folder = folderOf(finalPath);
    const std::string ours = kMarker + nameHash(fileNameOf(finalPath)) + "-";
    const std::string older = fileNameOf(finalPath) + kMarker;
    DIR *d = ::opendir(folder.c_str());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        const char *name = e->d_name;
        long pid = 0;
        if (std::strncmp(name, ours.c_str(), ours.size()) == 0)
            pid = processOfSuffix(name + ours.size());
        else if (std::strncmp(name, older.c_str(), older.size()) == 0)
            pid = processOfSuffix(name + older.size());
        if (!pid || !processGone(pid))
            continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        // lstat does not follow links, so a symbolic link with a matching name is left alone, as
        // is a directory.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.c_str());
    }
    ::closedir(d);
}

} // namespace quorvel2
