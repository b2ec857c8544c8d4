#include "moffat_fit.h"

#include "linear_solve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace quorvel2 {

namespace {

// Four floats, one SSE register.  The sums over a window step by two of
// them, eight partial sums at once, so windows are padded to kStep floats.
using Lanes = float __attribute__((vector_size(16)));
constexpr int kStep = 8;

[[gnu::always_inline]] inline Lanes lanesAt(const float *p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Sum over n (a multiple of kStep) of a[l] * b[l], in float lanes, totalled in double.
[[gnu::always_inline]] inline double dot(const float *a, const float *b, std::size_t n)
{
    Lanes s0 = {}, s1 = {};
    for (std::size_t l = 0; l < n; l += kStep) {
        s0 += lanesAt(a + l) * lanesAt(b + l);
        s1 += lanesAt(a + l + 4) * lanesAt(b + l + 4);
    }
    double t = 0;
    for (int k = 0; k < 4; ++k)
        t += double(s0[k]) + double(s1[k]);
    return t;
}

// One Levenberg-Marquardt fit of the profile over a window.  The
// background's shape and the ellipticity are template flags, so the common
// round, flat case pays nothing for them in its inner loops.  Every member
// is always inlined, so each entry point below compiles all of it for its
// own instruction set.
//
// The parameters: x, y, amp, the plane (b0, bx, by), alpha, beta, the
// curvature (cuu, cuv, cvv, in units of the window half-size) and the
// ellipticity (e1, e2).
template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
class LmFit {
public:
    static constexpr int kParams = 13;
    // The parameters fitted: position, amplitude and plane always.
    static constexpr int np = 6 + (freeAlpha ? 1 : 0) + (freeBeta ? 1 : 0) + (curved ? 3 : 0) + (freeEll ? 2 : 0);

    [[gnu::always_inline]] inline LmFit(const Window &win, double x, double y, double alpha, double beta);
    // Steps until the fit stops improving, `iters` steps at the most.
    [[gnu::always_inline]] inline void run(int iters, double margin);
    [[gnu::always_inline]] inline FitResult result() const;

private:
    // The window as flat arrays padded to whole steps: each pixel's offset
    // from the window's centre, its data and the square root of its weight;
    // u and the profile at the current and at the tried point; the Jacobian.
    // Kept per thread from one fit to the next.
    struct Arrays {
        std::vector<float> U, V, D, SW, curU, curM, tryU, tryM, cols;
    };
    [[gnu::always_inline]] static Arrays &arrays()
    {
        thread_local Arrays a;
        return a;
    }
    [[gnu::always_inline]] inline void background(const double *q, float *out) const;
    [[gnu::always_inline]] inline double chi2(const double *q, std::vector<float> &uOut, std::vector<float> &mOut) const;
    [[gnu::always_inline]] inline void jacobian() const;
    [[gnu::always_inline]] inline bool step(double margin, bool &converged);
    [[gnu::always_inline]] inline double coreRms() const;

    const Window &win_;
    const double cx_, cy_;
    // Quadratic background terms are in units of the window half-size.
    const double qs_;
    std::size_t n_ = 0;
    Arrays &a_;
    double p_[kParams];
    double lambda_ = 1e-3, cur_ = 0;
};

template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
LmFit<curved, freeEll, freeAlpha, freeBeta>::LmFit(const Window &win, double x, double y, double alpha, double beta)
    : win_(win), cx_(win.x0 + win.w * 0.5), cy_(win.y0 + win.h * 0.5), qs_(2.0 / std::max(1, std::max(win.w, win.h))),
      a_(arrays())
{
    const double e1 = 0, e2 = 0;
    // Start: plane = window median-ish (min of border mean), amp from the centre pixel.
    double border = 0, nb = 0;
    for (int j = 0; j < win.h; ++j)
        for (int i = 0; i < win.w; ++i)
            if ((i == 0 || j == 0 || i == win.w - 1 || j == win.h - 1) && win.wt[j * win.w + i] > 0) {
                border += win.d[j * win.w + i];
                nb += 1;
            }
    border = nb > 0 ? border / nb : 0;
    const int ci = std::clamp(int(std::lround(x)) - win.x0, 0, win.w - 1), cj = std::clamp(int(std::lround(y)) - win.y0, 0, win.h - 1);
    const double start[kParams] = {x, y, std::max(win.d[cj * win.w + ci] - border, 1e-6), border, 0, 0, alpha, beta, 0, 0, 0, e1, e2};
    std::copy(start, start + kParams, p_);

    // Padding and ignored pixels carry zero weight and zero data, so every
    // sum below runs over whole steps with no test per pixel.
    const std::size_t npx = win.d.size();
    const std::size_t n = (npx + kStep - 1) / kStep * kStep;
    n_ = n;
    a_.U.assign(n, 0.f);
    a_.V.assign(n, 0.f);
    a_.D.assign(n, 0.f);
    a_.SW.assign(n, 0.f);
    for (int j = 0; j < win.h; ++j)
        for (int i = 0; i < win.w; ++i) {
            const std::size_t l = std::size_t(j) * win.w + i;
            a_.U[l] = float(win.x0 + i - cx_);
            a_.V[l] = float(win.y0 + j - cy_);
            if (win.wt[l] > 0) {
                a_.SW[l] = std::sqrt(win.wt[l]);
                a_.D[l] = win.d[l];
            }
        }
    a_.curU.resize(n);
    a_.curM.resize(n);
    a_.tryU.resize(n);
    a_.tryM.resize(n);
    // np columns of the weighted Jacobian, then the weighted residual.
    a_.cols.resize((np + 1) * n);
}

// The background at every pixel, into `out`.
template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
void LmFit<curved, freeEll, freeAlpha, freeBeta>::background(const double *q, float *out) const
{
    const std::size_t n = n_;
    const float *U = a_.U.data(), *V = a_.V.data();
    const double qs = qs_;
    const float b0 = float(q[3]), bx = float(q[4]), by = float(q[5]);
    const float cuu = float(q[8] * qs * qs), cuv = float(q[9] * qs * qs), cvv = float(q[10] * qs * qs);
#pragma GCC ivdep
    for (std::size_t l = 0; l < n; ++l) {
        float b = b0 + bx * U[l] + by * V[l];
        if constexpr (curved)
            b += cuu * U[l] * U[l] + cuv * U[l] * V[l] + cvv * V[l] * V[l];
        out[l] = b;
    }
}

// Each chi-square pass keeps u and the profile per pixel, so the next
// Jacobian, at the accepted point, needs no transcendental calls.
template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
double LmFit<curved, freeEll, freeAlpha, freeBeta>::chi2(const double *q, std::vector<float> &uOut,
                                                        std::vector<float> &mOut) const
{
    const std::size_t n = n_;
    const float *U = a_.U.data(), *V = a_.V.data(), *D = a_.D.data(), *SW = a_.SW.data();
    // The profile in single precision, in a loop the compiler vectorises.
    const float inv = float(1.0 / (q[6] * q[6]));
    const float fb = float(q[7]), fe1 = float(q[11]), fe2 = float(q[12]);
    const float ox = float(cx_ - q[0]), oy = float(cy_ - q[1]);
    float *uo = uOut.data(), *mo = mOut.data();
#pragma GCC ivdep
    for (std::size_t l = 0; l < n; ++l) {
        const float dx = U[l] + ox, dy = V[l] + oy;
        float r2;
        if constexpr (freeEll)
            r2 = dx * dx * (1 + fe1) + dy * dy * (1 - fe1) + 2 * fe2 * dx * dy;
        else
            r2 = dx * dx + dy * dy;
        const float u = 1.f + r2 * inv;
        uo[l] = u;
        mo[l] = powNeg(u, fb);
    }
    float *e = &a_.cols[std::size_t(np) * n];
    background(q, e);
    const float amp = float(q[2]);
#pragma GCC ivdep
    for (std::size_t l = 0; l < n; ++l)
        e[l] = SW[l] * (D[l] - (amp * mo[l] + e[l]));
    return dot(e, e, n);
}

// The weighted Jacobian at the current point, a column per parameter, and
// the weighted residual; the profile's derivatives share one factor.
template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
void LmFit<curved, freeEll, freeAlpha, freeBeta>::jacobian() const
{
    const std::size_t n = n_;
    const double *p = p_;
    const float *U = a_.U.data(), *V = a_.V.data(), *D = a_.D.data(), *SW = a_.SW.data();
    const float *curU = a_.curU.data(), *curM = a_.curM.data();
    float *J = a_.cols.data();
    float *e = J + std::size_t(np) * n;
    const float c0 = float(p[2] * 2.0 * p[7] / (p[6] * p[6])), cAlpha = float(p[2] * 2.0 * p[7] / (p[6] * p[6] * p[6]));
    const float ox = float(cx_ - p[0]), oy = float(cy_ - p[1]);
    const float pe1 = float(p[11]), pe2 = float(p[12]), amp = float(p[2]), fqs = float(qs_ * qs_);
    background(p, e);
    // Columns, inputs and residual are separate arrays: no iteration feeds another.
#pragma GCC ivdep
    for (std::size_t l = 0; l < n; ++l) {
        const float sw = SW[l];
        const float dx = U[l] + ox, dy = V[l] + oy;
        const float u = curU[l], m = curM[l];
        const float cmu = sw * c0 * m / u;
        int k = 0;
        if constexpr (freeEll) {
            J[k++ * n + l] = cmu * (dx * (1 + pe1) + pe2 * dy);
            J[k++ * n + l] = cmu * (dy * (1 - pe1) + pe2 * dx);
        } else {
            J[k++ * n + l] = cmu * dx;
            J[k++ * n + l] = cmu * dy;
        }
        J[k++ * n + l] = sw * m;
        J[k++ * n + l] = sw;
        J[k++ * n + l] = sw * U[l];
        J[k++ * n + l] = sw * V[l];
        if constexpr (freeAlpha) {
            float r2;
            if constexpr (freeEll)
                r2 = dx * dx * (1 + pe1) + dy * dy * (1 - pe1) + 2 * pe2 * dx * dy;
            else
                r2 = dx * dx + dy * dy;
            J[k++ * n + l] = sw * cAlpha * r2 * (m / u);
        }
        if constexpr (freeBeta)
            J[k++ * n + l] = -sw * amp * m * std::log(u);
        if constexpr (curved) {
            J[k++ * n + l] = sw * U[l] * U[l] * fqs;
            J[k++ * n + l] = sw * U[l] * V[l] * fqs;
            J[k++ * n + l] = sw * V[l] * V[l] * fqs;
        }
        if constexpr (freeEll) {
            J[k++ * n + l] = -0.5f * cmu * (dx * dx - dy * dy);
            J[k++ * n + l] = -cmu * dx * dy;
        }
        e[l] = sw * (D[l] - (amp * m + e[l]));
    }
}

// One step from the Jacobian: the damped normal equations solved, the
// damping raised until the step improves the fit (six tries at the most).
// False when no try improved it; `converged` when the step improved it by
// too little to go on.
template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
bool LmFit<curved, freeEll, freeAlpha, freeBeta>::step(double margin, bool &converged)
{
    const std::size_t n = n_;
    const Window &win = win_;
    const float *J = a_.cols.data();
    const float *e = J + std::size_t(np) * n;
    double A[169], g[13];
    for (int a = 0; a < np; ++a) {
        g[a] = dot(J + a * n, e, n);
        for (int b = 0; b <= a; ++b)
            A[a * np + b] = A[b * np + a] = dot(J + a * n, J + b * n, n);
    }
    for (int tries = 0; tries < 6; ++tries) {
        double M[169], d[13];
        for (int a = 0; a < np * np; ++a)
            M[a] = A[a];
        for (int a = 0; a < np; ++a) {
            M[a * np + a] *= (1.0 + lambda_);
            M[a * np + a] += 1e-12;
            d[a] = g[a];
        }
        if (!solve(M, d, np))
            return false;
        double q[13];
        std::copy(p_, p_ + 13, q);
        for (int a = 0; a < 6; ++a)
            q[a] += d[a];
        int k = 6;
        if constexpr (freeAlpha)
            q[6] = std::clamp(q[6] + d[k++], 0.3, 60.0);
        if constexpr (freeBeta)
            q[7] = std::clamp(q[7] + d[k++], 1.2, 8.0);
        if constexpr (curved)
            for (int a = 8; a < 11; ++a)
                q[a] += d[k++];
        if constexpr (freeEll) {
            q[11] = std::clamp(q[11] + d[k++], -0.5, 0.5);
            q[12] = std::clamp(q[12] + d[k++], -0.5, 0.5);
            // Keep the quadratic form positive definite.
            const double el = std::hypot(q[11], q[12]);
            if (el > 0.5) {
                q[11] *= 0.5 / el;
                q[12] *= 0.5 / el;
            }
        }
        // A clipped star may be centred just off the image; others must stay inside the window.
        q[0] = std::clamp(q[0], win.x0 - margin, win.x0 + win.w - 1 + margin);
        q[1] = std::clamp(q[1], win.y0 - margin, win.y0 + win.h - 1 + margin);
        const double c2 = chi2(q, a_.tryU, a_.tryM);
        if (c2 <= cur_) {
            const double rel = (cur_ - c2) / std::max(cur_, 1e-300);
            std::copy(q, q + 13, p_);
            a_.curU.swap(a_.tryU);
            a_.curM.swap(a_.tryM);
            cur_ = c2;
            lambda_ = std::max(lambda_ * 0.3, 1e-7);
            converged = rel < 1e-4;
            return true;
        }
        lambda_ *= 10;
    }
    return false;
}

template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
void LmFit<curved, freeEll, freeAlpha, freeBeta>::run(int iters, double margin)
{
    cur_ = chi2(p_, a_.curU, a_.curM);
    for (int it = 0; it < iters; ++it) {
        jacobian();
        bool converged = false;
        if (!step(margin, converged) || converged)
            break;
    }
}

// The rms of the residual within one FWHM of the centre.
template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
double LmFit<curved, freeEll, freeAlpha, freeBeta>::coreRms() const
{
    const Window &win = win_;
    const double *p = p_;
    const double qs = qs_;
    const auto ellR2 = [](double dx, double dy, double a, double b) __attribute__((always_inline)) {
        if constexpr (freeEll)
            return dx * dx * (1 + a) + dy * dy * (1 - a) + 2 * b * dx * dy;
        else
            return dx * dx + dy * dy;
    };
    const double fw = fwhmOf(p[6], p[7]);
    double s = 0, cnt = 0;
    for (int j = 0; j < win.h; ++j)
        for (int i = 0; i < win.w; ++i) {
            if (win.wt[j * win.w + i] <= 0)
                continue;
            const double px = win.x0 + i, py = win.y0 + j;
            const double r2 = ellR2(px - p[0], py - p[1], p[11], p[12]);
            if (r2 > fw * fw)
                continue;
            const double u = px - cx_, v = py - cy_;
            double bg = p[3] + p[4] * u + p[5] * v;
            if constexpr (curved)
                bg += (p[8] * u * u + p[9] * u * v + p[10] * v * v) * qs * qs;
            const double e = win.d[j * win.w + i] - (p[2] * moffat(r2, p[6], p[7]) + bg);
            s += e * e;
            cnt += 1;
        }
    return cnt > 0 ? std::sqrt(s / cnt) : 0;
}

template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
FitResult LmFit<curved, freeEll, freeAlpha, freeBeta>::result() const
{
    const double *p = p_;
    FitResult f;
    f.x = p[0];
    f.y = p[1];
    f.amp = p[2];
    f.b0 = p[3];
    f.bx = p[4];
    f.by = p[5];
    f.alpha = p[6];
    f.beta = p[7];
    f.e1 = p[11];
    f.e2 = p[12];
    f.coreRms = coreRms();
    f.chi2 = cur_;
    f.curved = curved;
    f.ok = std::isfinite(cur_) && std::isfinite(p[2]);
    return f;
}

template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
[[gnu::always_inline]] inline FitResult fitMoffatT(const Window &win, double x, double y, double alpha, double beta,
                                                   int iters, double margin)
{
    LmFit<curved, freeEll, freeAlpha, freeBeta> fit(win, x, y, alpha, beta);
    fit.run(iters, margin);
    return fit.result();
}

using FitFn = FitResult (*)(const Window &, double, double, double, double, int, double);

// The fit for the build's baseline instruction set, and again for processors
// with AVX2, where the profile and Jacobian loops run eight floats at a time.
// Both do the same operations on each element in the same order (AVX2 brings
// no fused multiply-add), and the sums keep their four-float lanes, so both
// give the same result to the bit.
template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
FitResult fitBaseline(const Window &win, double x, double y, double alpha, double beta, int iters, double margin)
{
    return fitMoffatT<curved, freeEll, freeAlpha, freeBeta>(win, x, y, alpha, beta, iters, margin);
}

#if defined(__x86_64__) || defined(__i386__)
template <bool curved, bool freeEll, bool freeAlpha, bool freeBeta>
[[gnu::target("avx2")]] FitResult fitAvx2(const Window &win, double x, double y, double alpha, double beta, int iters,
                                          double margin)
{
    return fitMoffatT<curved, freeEll, freeAlpha, freeBeta>(win, x, y, alpha, beta, iters, margin);
}
#endif

// Every combination of the four flags, indexed curved * 8 + freeEll * 4 + freeAlpha * 2 + freeBeta.
template <bool avx2, int... K>
constexpr std::array<FitFn, sizeof...(K)> fitTable(std::integer_sequence<int, K...>)
{
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (avx2)
        return {&fitAvx2<bool(K & 8), bool(K & 4), bool(K & 2), bool(K & 1)>...};
#endif
    return {&fitBaseline<bool(K & 8), bool(K & 4), bool(K & 2), bool(K & 1)>...};
}

int flagIndex(bool curved, bool freeEll, bool freeAlpha, bool freeBeta)
{
    return (curved ? 8 : 0) + (freeEll ? 4 : 0) + (freeAlpha ? 2 : 0) + (freeBeta ? 1 : 0);
}

bool hasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace

FitResult fitMoffat(const Window &win, double x, double y, double alpha, double beta, bool freeAlpha, bool freeBeta,
                    int iters, double margin, bool curved, bool freeEll)
{
    static const std::array<FitFn, 16> table =
        hasAvx2() ? fitTable<true>(std::make_integer_sequence<int, 16>()) : fitTable<false>(std::make_integer_sequence<int, 16>());
    return table[flagIndex(curved, freeEll, freeAlpha, freeBeta)](win, x, y, alpha, beta, iters, margin);
}

FitResult fitMoffatBaseline(const Window &win, double x, double y, double alpha, double beta, bool freeAlpha,
                            bool freeBeta, int iters, double margin, bool curved, bool freeEll)
{
    static constexpr std::array<FitFn, 16> table = fitTable<false>(std::make_integer_sequence<int, 16>());
    return table[flagIndex(curved, freeEll, freeAlpha, freeBeta)](win, x, y, alpha, beta, iters, margin);
}

double fitAmplitude(const Window &win, const std::vector<float> &prof)
{
    const double cx = win.x0 + win.w * 0.5, cy = win.y0 + win.h * 0.5;
    double A[16] = {0}, b[4] = {0};
    for (int j = 0; j < win.h; ++j)
        for (int i = 0; i < win.w; ++i) {
            const float wt = win.wt[j * win.w + i];
            if (wt <= 0)
                continue;
            const double px = win.x0 + i, py = win.y0 + j;
            const double J[4] = {prof[j * win.w + i], 1, px - cx, py - cy};
            for (int a = 0; a < 4; ++a) {
                b[a] += wt * J[a] * win.d[j * win.w + i];
                for (int c = 0; c < 4; ++c)
                    A[a * 4 + c] += wt * J[a] * J[c];
            }
        }
    for (int a = 0; a < 4; ++a)
        A[a * 4 + a] += 1e-12;
    if (!solve(A, b, 4))
        return 0;
    return b[0];
}

} // namespace quorvel2
