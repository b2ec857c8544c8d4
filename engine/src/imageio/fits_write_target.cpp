#include "fits_write_target.h"

extern "C" {
#include <fitsio2.h>
}

#include <cstdlib>
#include <map>
#include <mutex>

namespace quorvel2 {
namespace {

// The driver's "file names" are keys into this table, so that no part of a
// real path is ever read as cfitsio syntax (brackets, parentheses, ".gz").
std::mutex g_pathsMutex;
std::map<long, std::string> g_paths;
long g_nextKey = 0;

int createOrEmpty(char *key, int *handle)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        const auto it = g_paths.find(std::strtol(key, nullptr, 10));
        if (it == g_paths.end())
            return FILE_NOT_CREATED;
        path = it->second;
    }
    if (file_open(path.data(), READWRITE, handle) == 0)
        return file_truncate(*handle, 0);
    return file_create(path.data(), handle);
}

constexpr const char *kPrefix = "q2write://";

int registerDriver()
{
    int status = 0;
    // No init function: the disk driver's would forget every file it has open.
    status = fits_register_driver(const_cast<char *>(kPrefix), nullptr, file_shutdown, file_setoptions,
                                  file_getoptions, file_getversion, nullptr, file_open, createOrEmpty, file_truncate,
                                  file_close, file_remove, file_size, file_flush, file_seek, file_read, file_write);
    return status;
}

} // namespace

int createFitsFile(fitsfile **f, const std::string &path, int *status)
{
    static std::once_flag once;
    static int registered = 0;
    std::call_once(once, [] {
        fits_init_cfitsio();
        registered = registerDriver();
    });
    if (*status > 0)
        return *status;
    if (registered)
        return *status = registered;
    long key = 0;
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        key = g_nextKey++;
        g_paths[key] = path;
    }
    fits_create_file(f, (kPrefix + std::to_string(key)).c_str(), status);
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    g_paths.erase(key);
    return *status;
}

} // namespace quorvel2
