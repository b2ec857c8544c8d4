/*
 * Convolves a plane with a Gaussian less its own least-squares fit by a constant and x^2 + y^2, so
 * a quadratic background gives zero but for rounding. The constructor works out the taps, both
 * coefficients and the noise gain once, and apply only reads them. The kernel is a sum of
 * separable terms, so apply makes three row sums per band and joins them down the columns.
 */
#include "quad_blind_filter.h"

#include "linear_solve.h"

#include <cmath>

namespace quorvel2 {

QuadBlindFilter::QuadBlindFilter(double s, int R) : R_(R)
{
    double sum = 0;
    for (int i = -R; i <= R; ++i) {
        g_.push_back(float(std::exp(-0.5 * i * i / (s * s))));
        sum += g_.back();
        sq_.push_back(float(i * i));
    }
    for (auto &v : g_)
        v = float(v / sum);
    // Least squares of the Gaussian on {1, x^2, y^2} over the box (x, y and
    // xy drop out by symmetry); x^2 and y^2 share one coefficient.
    NormalEquations<3> eq;
    for (int y = -R; y <= R; ++y)
        for (int x = -R; x <= R; ++x)
            eq.add({1.0, double(x * x), double(y * y)}, double(g_[x + R]) * g_[y + R]);
    eq.solve();
    b0_ = float(eq.b[0]);
    // The box treats x and y alike, so the two differ by rounding at most.
    b2_ = float(0.5 * (eq.b[1] + eq.b[2]));
    double k2 = 0;
    for (int y = -R; y <= R; ++y)
        for (int x = -R; x <= R; ++x) {
            const double k = double(g_[x + R]) * g_[y + R] - b0_ - b2_ * double(x * x + y * y);
            k2 += k * k;
        }
    gain_ = std::sqrt(k2);
}

void QuadBlindFilter::apply(const Plane &in, Plane &out, int threads) const
{
    const int W = in.w, H = in.h, R = R_, n = 2 * R + 1;
    // This replaces `out` before `in` is read, so the two must be different planes.
    out = Plane(W, H);
    constexpr int kBand = 64;
    parallelFor(threads, std::size_t((H + kBand - 1) / kBand), [&](std::size_t b0i, std::size_t b1i) {
        // Row passes of the band and its margin: Gaussian, box and x^2-weighted box.
        std::vector<float> rg, rb, rx;
        for (std::size_t b = b0i; b < b1i; ++b) {
            const int y0 = int(b) * kBand, y1 = std::min(H, y0 + kBand);
            // With R = 8, the band of rows 64 to 127 needs image rows 56 to 135, 80 row passes.
            const int ry0 = y0 - R, rows = (y1 - y0) + 2 * R;
            // Every element is written by the row pass below.
            rg.resize(std::size_t(rows) * W);
            rb.resize(rg.size());
            rx.resize(rg.size());
            for (int j = 0; j < rows; ++j) {
                const float *src = &in.v[std::size_t(std::clamp(ry0 + j, 0, H - 1)) * W];
                float *og = &rg[std::size_t(j) * W], *ob = &rb[std::size_t(j) * W], *ox = &rx[std::size_t(j) * W];
                for (int x = 0; x < W; ++x) {
                    float sg = 0, sb = 0, sx = 0;
                    // Here no tap leaves the row, so the clamp can be skipped; when W <= 2R every
                    // pixel takes the other branch.
                    if (x >= R && x < W - R) {
                        const float *p = src + x - R;
                        for (int t = 0; t < n; ++t) {
                            sg += g_[t] * p[t];
                            sb += p[t];
                            sx += sq_[t] * p[t];
                        }
                    } else {
                        for (int t = 0; t < n; ++t) {
                            const float v = src[std::clamp(x - R + t, 0, W - 1)];
                            sg += g_[t] * v;
                            sb += v;
                            sx += sq_[t] * v;
                        }
                    }
                    og[x] = sg;
                    ob[x] = sb;
                    ox[x] = sx;
                }
            }
            // Column passes, combined into the filter.
            for (int y = y0; y < y1; ++y) {
                float *o = &out.v[std::size_t(y) * W];
                for (int x = 0; x < W; ++x)
                    o[x] = 0.f;
                for (int t = 0; t < n; ++t) {
                    // Buffer row 0 stands for image row y0 - R, so tap t reads image row y - R +
                    // t.
                    const std::size_t row = std::size_t(y - y0 + t) * W;
                    // The kernel is g(x)g(y) - b0 - b2(x^2 + y^2): its y^2 part weights the plain
                    // box sum, while its x^2 part is already summed in px.
                    const float cg = g_[t], cb = -b0_ - b2_ * sq_[t], cx = -b2_;
                    const float *pg = &rg[row], *pb = &rb[row], *px = &rx[row];
                    for (int x = 0; x < W; ++x)
                        o[x] += cg * pg[x] + cb * pb[x] + cx * px[x];
                }
            }
        }
    });
}

} // namespace quorvel2
