// What every reader shares: size guards taken before anything is allocated for
// a file's pixels, rounding to a stored type, and the marking of pixels without data.
#pragma once

#include "quorvel2/image.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace quorvel2::io {

std::string checkSize(std::uint64_t w, std::uint64_t h);

// Why a path cannot be read as an image file, before it is opened: a FIFO or a
// device would block in open(), or read forever.  Empty when it is a regular file.
std::string checkRegularFile(const std::string &path);

// Why a path cannot be written as an image file before anything is written:
// a folder stands there.  Empty otherwise.
std::string checkWritable(const std::string &path);

// What to say of a failed write: the system's cause when one was recorded
// (errno, cleared before the library's writing calls), else the library's words.
std::string writeCause(int savedErrno, const std::string &libraryText);

// A file far too small for the pixels its header claims is damaged or
// hostile: refuse it before allocating for those pixels.  `ratio` is the
// largest expansion the format's coding can achieve.
std::string checkPlausible(const std::string &path, std::uint64_t rawBytes, double ratio);

// Rounds and clamps a physical value to an integer range.
inline double quantise(double v, double lo, double hi)
{
    // lo and hi are whole numbers, so clamping before rounding gives the
    // same as after; a NaN becomes lo.
    if (!(v >= lo))
        return lo;
    if (v > hi)
        return hi;
    // Half to even, as nearbyint in the default rounding mode, without a
    // library call per sample: past 2^52 a double holds whole numbers only.
    constexpr double k = 4503599627370496.0;
    return v >= 0 ? (v + k) - k : (v - k) + k;
}

// Allocation guarded against exceptions: a failed allocation is an error, not a crash.
template <class T>
bool tryResize(std::vector<T> &v, std::size_t n, std::string &err)
{
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc &) {
        err = "out of memory";
        return false;
    }
    return true;
}

// Pixels with a sample that is not finite hold no data: NaN and infinities
// carry no light, and would poison every statistic downstream.  They are
// marked in img.noData and read as 0 in every channel.
bool markNoData(Image &img, std::string &err);

} // namespace quorvel2::io
