/*
 * Checks that the readers and writers run around their libraries, plus the clearing of pixels
 * without data. The text-returning checks answer with an empty string when there is nothing to
 * object to, and otherwise with a reason that the caller puts into its own message.
 */
#include "io_guards.h"

#include <algorithm>
#include <cmath>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace quorvel2::io {

std::string checkSize(std::uint64_t w, std::uint64_t h)
{
    if (w == 0 || h == 0)
        return "image has no pixels";
    // The sides are tested before the product, so huge values cannot wrap w * h around to a small
    // number.
    if (w > std::uint64_t(kMaxSide) || h > std::uint64_t(kMaxSide) || w * h > kMaxPixels)
        return "image of " + std::to_string(w) + "x" + std::to_string(h) + " pixels exceeds the limit of " +
               std::to_string(kMaxPixels / 1'000'000) + " megapixels (" + std::to_string(kMaxSide) + " per side)";
    return {};
}

std::string checkPlausible(const std::string &path, std::uint64_t rawBytes, double ratio)
{
    struct stat st {};
    // A failed stat() raises no objection here. Below, an empty file counts as one byte.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    if (double(rawBytes) > ratio * double(std::max<off_t>(st.st_size, 1)))
        return "file of " + std::to_string(st.st_size) + " bytes is too small for the image size in its header";
    return {};
}

bool markNoData(Image &img, std::string &err)
{
    const std::size_t n = img.planeSize();
    // Planes follow each other, so k % n is the pixel: with n = 100, sample 250 is pixel 50 of the
    // third channel. The marks are allocated at the first bad sample only.
    for (std::size_t k = 0; k < img.data.size(); ++k) {
        if (std::isfinite(img.data[k]))
            continue;
        if (img.noData.empty() && !tryResize(img.noData, n, err))
            return false;
        img.noData[k % n] = 1;
    }
    if (!img.noData.empty())
        for (std::size_t i = 0; i < n; ++i)
            if (img.noData[i])
                for (int c = 0; c < img.channels; ++c)
                    img.data[std::size_t(c) * n + i] = 0.f;
    return true;
}

std::string checkRegularFile(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "is a folder";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file (a pipe, a device or a socket)";
    return {};
}

std::string checkWritable(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "is a folder";
    return {};
}

std::string writeCause(int savedErrno, const std::string &libraryText)
{
    if (savedErrno != 0)
        return std::strerror(savedErrno);
    return libraryText;
}

} // namespace quorvel2::io
