// Order statistics of a sample, the robust measures the engine leans on.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace quorvel2 {

// The k-th smallest of many floats, by bands of bits: floats that are not
// NaN order as a simple remapping of their bits does, so a histogram of the
// top bits finds the narrow band that holds the k-th value, and only that
// band is sorted out.  For the thousands of values a robust scale is taken
// over, several times faster than a selection over all of them, whose
// comparisons the processor cannot predict.
inline float bandedOrderStatistic(std::vector<float> &v, std::size_t k)
{
    // Bands by the sign, the exponent and three bits of the mantissa.
    constexpr int kShift = 20;
    constexpr std::size_t kBands = std::size_t(1) << (32 - kShift);
    const auto band = [](float f) {
        const auto u = std::bit_cast<std::uint32_t>(f);
        return std::size_t((u & 0x80000000u ? ~u : u | 0x80000000u) >> kShift);
    };
    std::array<std::uint32_t, kBands> count{};
    for (float f : v)
        ++count[band(f)];
    std::size_t b = 0, below = 0;
    while (below + count[b] <= k)
        below += count[b++];
    // The band's values to the front, then the selection among them alone.
    std::size_t n = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (band(v[i]) == b)
            std::swap(v[i], v[n++]);
    const auto kth = v.begin() + std::ptrdiff_t(k - below);
    std::nth_element(v.begin(), kth, v.begin() + std::ptrdiff_t(n));
    return *kth;
}

// The k-th smallest value of `v` (k from 0); reorders `v`.  `v` must hold
// more than k values, none of them NaN.
template <class T>
T orderStatistic(std::vector<T> &v, std::size_t k)
{
    // Below this many, the histogram costs more than it saves.
    constexpr std::size_t kBandedFrom = 256;
    if constexpr (std::is_same_v<T, float>)
        if (v.size() >= kBandedFrom)
            return bandedOrderStatistic(v, k);
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

// The middle value of `v`, the upper one of the two middle values when its
// size is even; reorders `v`, which must not be empty.
template <class T>
T median(std::vector<T> &v)
{
    return orderStatistic(v, v.size() / 2);
}

// The median of a copy of `v`, which keeps its order.
template <class T>
T medianOf(std::vector<T> v)
{
    return median(v);
}

// The median of a copy of `v` as medianOf gives it, or NaN when `v` is empty.
template <class T>
double medianOrNaN(std::vector<T> v)
{
    return v.empty() ? std::numeric_limits<double>::quiet_NaN() : double(median(v));
}

// The lower one of the two middle values when the size is even.
template <class T>
T lowerMedian(std::vector<T> &v)
{
    return orderStatistic(v, (v.size() - 1) / 2);
}

// The factor that turns a median absolute deviation into the standard
// deviation of normally distributed data.
inline constexpr double kMadToSigma = 1.4826;

} // namespace quorvel2
