#include "blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel2 {

// The three passes along the rows run on each row while it sits in the
// cache; the three down the columns each walk the plane in blocks of
// columns.  `out` may be `in`.
void boxBlur3(const Plane &in, Plane &out, double sigma, int threads)
{
    const int r = std::max(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    const int w = in.w, h = in.h;
    Plane tmp(w, h);
    const float inv = 1.f / float(2 * r + 1);
    // Rows go four at a time: each running sum is a chain of dependent
    // additions, and four independent chains keep the core busy.
    constexpr int kRows = 4;
    const int padded = w + 2 * r + 1;
    parallelFor(threads, std::size_t((h + kRows - 1) / kRows), [&](std::size_t g0, std::size_t g1) {
        std::vector<float> rows(std::size_t(padded) * kRows), pass(std::size_t(w) * kRows);
        for (std::size_t g = g0; g < g1; ++g) {
            const int y0 = int(g) * kRows, n = std::min(kRows, h - y0);
            for (int p = 0; p < 3; ++p) {
                double acc[kRows] = {};
                for (int k = 0; k < n; ++k) {
                    const float *src = p == 0 ? &in.v[std::size_t(y0 + k) * w] : &pass[std::size_t(k) * w];
                    float *row = &rows[std::size_t(k) * padded];
                    for (int i = 0; i < r; ++i)
                        row[i] = src[0];
                    std::copy(src, src + w, row + r);
                    for (int i = r + w; i < padded; ++i)
                        row[i] = src[w - 1];
                    for (int i = 0; i < 2 * r + 1; ++i)
                        acc[k] += row[i];
                }
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < n; ++k) {
                        const float *row = &rows[std::size_t(k) * padded];
                        float *dst = p == 2 ? &tmp.v[std::size_t(y0 + k) * w] : &pass[std::size_t(k) * w];
                        dst[x] = float(acc[k]) * inv;
                        acc[k] += row[x + 2 * r + 1] - row[x];
                    }
            }
        }
    });
    if (out.w != w || out.h != h)
        out = Plane(w, h);
    out.ox = in.ox;
    out.oy = in.oy;
    // Down the columns in blocks as wide as a few cache lines: each row's
    // part of a block is one short contiguous read.
    constexpr int kCols = 256;
    for (int p = 0; p < 3; ++p) {
        const Plane &src = p == 1 ? out : tmp;
        Plane &dst = p == 1 ? tmp : out;
        parallelFor(threads, std::size_t((w + kCols - 1) / kCols), [&](std::size_t b0, std::size_t b1) {
            std::vector<double> acc(kCols);
            for (std::size_t blk = b0; blk < b1; ++blk) {
                const int x0 = int(blk) * kCols, cw = std::min(w, x0 + kCols) - x0;
                std::fill(acc.begin(), acc.end(), 0.0);
                auto rowAt = [&](int y) { return &src.v[std::size_t(std::clamp(y, 0, h - 1)) * w + x0]; };
                for (int y = -r; y <= r; ++y) {
                    const float *q = rowAt(y);
                    for (int i = 0; i < cw; ++i)
                        acc[i] += q[i];
                }
                for (int y = 0; y < h; ++y) {
                    float *d = &dst.v[std::size_t(y) * w + x0];
                    const float *add = rowAt(y + r + 1), *sub = rowAt(y - r);
                    for (int i = 0; i < cw; ++i) {
                        d[i] = float(acc[i]) * inv;
                        acc[i] += double(add[i]) - double(sub[i]);
                    }
                }
            }
        });
    }
}

void gaussBlur(const Plane &in, Plane &out, double sigma, int threads)
{
    const int r = std::max(1, int(std::ceil(3.0 * sigma)));
    std::vector<float> k(2 * r + 1);
    double s = 0;
    for (int i = -r; i <= r; ++i)
        s += k[i + r] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (auto &x : k)
        x = float(x / s);
    const int w = in.w, h = in.h;
    Plane tmp(w, h);
    out = Plane(w, h);
    parallelFor(threads, std::size_t(h), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float *src = &in.v[y * w];
            float *dst = &tmp.v[y * w];
            auto edge = [&](int x) {
                float a = 0;
                for (int i = -r; i <= r; ++i)
                    a += k[i + r] * src[std::clamp(x + i, 0, w - 1)];
                dst[x] = a;
            };
            // Away from the ends no tap needs clamping, and the loop over x vectorises.
            const int lo = std::min(r, w), hi = std::max(lo, w - r);
            for (int x = 0; x < lo; ++x)
                edge(x);
            for (int x = lo; x < hi; ++x) {
                float a = 0;
                for (int i = -r; i <= r; ++i)
                    a += k[i + r] * src[x + i];
                dst[x] = a;
            }
            for (int x = hi; x < w; ++x)
                edge(x);
        }
    });
    parallelFor(threads, std::size_t(h), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            float *d = &out.v[y * w];
            for (int i = -r; i <= r; ++i) {
                const float *p = &tmp.v[std::size_t(std::clamp(int(y) + i, 0, h - 1)) * w];
                const float kk = k[i + r];
                for (int x = 0; x < w; ++x)
                    d[x] += kk * p[x];
            }
        }
    });
}

double gaussNoiseGain(double sigma)
{
    // The same taps as gaussBlur's kernel, in double precision.
    const int r = std::max(1, int(std::ceil(3.0 * sigma)));
    double sum = 0, sum2 = 0;
    for (int i = -r; i <= r; ++i) {
        const double g = std::exp(-0.5 * i * i / (sigma * sigma));
        sum += g;
        sum2 += g * g;
    }
    return sum2 / (sum * sum); // the 2-D kernel is separable: this is its noise gain
}

} // namespace quorvel2
