/*
 * Gives each path an identity, by device and inode if stat finds it and by its normalised absolute
 * path otherwise, then compares the three in pairs. The path is walked part by part, asking the
 * file system for each folder until one cannot be resolved, and from there on it is handled as
 * text.
 */
#include "distinct_files.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel2 {
namespace {

std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further slash the end is the path's length, which also ends the loop. Empty
        // parts are dropped: "/a//b/" gives "a" and "b".
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string resolved(const std::string &path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string joined(const std::string &dir, const std::string &name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// Folders are resolved one step at a time, so that ".." after a linked folder
// goes where the kernel would go; past the first folder that does not exist
// the rest can only be tidied up as text.
std::string normalisedPath(const std::string &path)
{
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        absolute = std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
    }
    const std::vector<std::string> parts = components(absolute);
    std::string current = "/";
    bool onDisk = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        const bool last = i + 1 == parts.size();
        if (part == ".")
            continue;
        // The last part is the file itself, which need not exist, so it is never put through
        // realpath.
        if (onDisk && !last) {
            const std::string real = resolved(joined(current, part));
            if (!real.empty()) {
                current = real;
                continue;
            }
            // Once one folder fails, the later ones are not looked up either, as they would lie
            // below it.
            onDisk = false;
        }
        // If /data exists but /data/new does not, "/data/new/../out" becomes /data/new, then
        // /data, then /data/out. At the root, ".." stays at "/".
        if (part == "..") {
            const std::size_t slash = current.rfind('/');
            current = slash == 0 || slash == std::string::npos ? "/" : current.substr(0, slash);
        } else {
            current = joined(current, part);
        }
    }
    return current;
}

} // namespace

FileIdentity identityOf(const std::string &path)
{
    FileIdentity id;
    struct stat st;
    // stat follows symbolic links, so a link and its target get the same identity.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    } else {
        id.path = normalisedPath(path);
    }
    return id;
}

std::string distinctFilesError(const Arguments &a)
{
    const FileIdentity in = identityOf(a.input), out = identityOf(a.output), mask = identityOf(a.mask);
    // The order decides which clash is reported when all three are one file.
    if (out == in)
        return "the output " + a.output + " is the input file " + a.input;
    if (mask == in)
        return "the mask " + a.mask + " is the input file " + a.input;
    if (out == mask)
        return "the output " + a.output + " and the mask " + a.mask + " are the same file";
    return {};
}

} // namespace quorvel2
