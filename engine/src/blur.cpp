#include "blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel2 {

// The three passes along the rows run on each row while it sits in the
// cache; the three down the columns on a strip of columns copied out, so
// that no image-size buffer is needed besides `out`, which may be `in`.
void boxBlur3(const Plane &in, Plane &out, double sigma, int threads)
{
    const int r = std::max(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    const int w = in.w, h = in.h;
    if (&out != &in && (out.w != w || out.h != h))
        out = Plane::unfilled(w, h);
    const float inv = 1.f / float(2 * r + 1);
    // Rows go four at a time: each running sum is a chain of dependent
    // additions, and four independent chains keep the core busy.  A row is
    // copied out before any pass writes it back.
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
                        float *dst = p == 2 ? &out.v[std::size_t(y0 + k) * w] : &pass[std::size_t(k) * w];
                        dst[x] = float(acc[k]) * inv;
                        acc[k] += row[x + 2 * r + 1] - row[x];
                    }
            }
        }
    });
    out.ox = in.ox;
    out.oy = in.oy;
    // Down the columns, a strip of columns at a time: each row's part of a
    // strip is one short contiguous read, and the strip stays in the cache
    // through its three passes.
    constexpr int kCols = 64;
    parallelFor(threads, std::size_t((w + kCols - 1) / kCols), [&](std::size_t b0, std::size_t b1) {
        std::vector<double> acc(kCols);
        std::vector<float> a(std::size_t(h) * kCols), b(std::size_t(h) * kCols);
        for (std::size_t blk = b0; blk < b1; ++blk) {
            const int x0 = int(blk) * kCols, cw = std::min(w, x0 + kCols) - x0;
            for (int y = 0; y < h; ++y)
                std::copy_n(&out.v[std::size_t(y) * w + x0], cw, &a[std::size_t(y) * kCols]);
            for (int p = 0; p < 3; ++p) {
                const std::vector<float> &src = p == 1 ? b : a;
                std::vector<float> &dst = p == 1 ? a : b;
                std::fill(acc.begin(), acc.end(), 0.0);
                auto rowAt = [&](int y) { return &src[std::size_t(std::clamp(y, 0, h - 1)) * kCols]; };
                for (int y = -r; y <= r; ++y) {
                    const float *q = rowAt(y);
                    for (int i = 0; i < cw; ++i)
                        acc[i] += q[i];
                }
                for (int y = 0; y < h; ++y) {
                    float *d = &dst[std::size_t(y) * kCols];
                    const float *add = rowAt(y + r + 1), *sub = rowAt(y - r);
                    for (int i = 0; i < cw; ++i) {
                        d[i] = float(acc[i]) * inv;
                        acc[i] += double(add[i]) - double(sub[i]);
                    }
                }
            }
            for (int y = 0; y < h; ++y)
                std::copy_n(&b[std::size_t(y) * kCols], cw, &out.v[std::size_t(y) * w + x0]);
        }
    });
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
    // The pass along the rows reads a row whole before writing it.
    if (&out != &in)
        out = Plane::unfilled(w, h);
    parallelFor(threads, std::size_t(h), [&](std::size_t y0, std::size_t y1) {
        std::vector<float> row(std::size_t(w) + 2 * std::size_t(r));
        for (std::size_t y = y0; y < y1; ++y) {
            // The row with its ends extended: no tap needs clamping.
            const float *line = &in.v[y * w];
            std::fill_n(row.begin(), r, line[0]);
            std::copy_n(line, w, row.begin() + r);
            std::fill_n(row.begin() + r + w, r, line[w - 1]);
            const float *src = row.data() + r;
            float *dst = &out.v[y * w];
            for (int x = 0; x < w; ++x) {
                float a = 0;
                for (int i = -r; i <= r; ++i)
                    a += k[i + r] * src[x + i];
                dst[x] = a;
            }
        }
    });
    // Down the columns on a strip copied out, as in boxBlur3.
    constexpr int kCols = 64;
    parallelFor(threads, std::size_t((w + kCols - 1) / kCols), [&](std::size_t b0, std::size_t b1) {
        std::vector<float> strip(std::size_t(h) * kCols), d(kCols);
        for (std::size_t blk = b0; blk < b1; ++blk) {
            const int x0 = int(blk) * kCols, cw = std::min(w, x0 + kCols) - x0;
            for (int y = 0; y < h; ++y)
                std::copy_n(&out.v[std::size_t(y) * w + x0], cw, &strip[std::size_t(y) * kCols]);
            for (int y = 0; y < h; ++y) {
                std::fill(d.begin(), d.end(), 0.f);
                for (int i = -r; i <= r; ++i) {
                    const float *p = &strip[std::size_t(std::clamp(y + i, 0, h - 1)) * kCols];
                    const float kk = k[i + r];
                    for (int x = 0; x < cw; ++x)
                        d[x] += kk * p[x];
                }
                std::copy_n(d.begin(), cw, &out.v[std::size_t(y) * w + x0]);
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
