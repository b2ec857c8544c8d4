// Order statistics of a sample, the robust measures the engine leans on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quorvel2 {

// The k-th smallest value of `v` (k from 0); reorders `v`.  `v` must hold more than k values.
template <class T>
T orderStatistic(std::vector<T> &v, std::size_t k)
{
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
