#include "wings.h"

#include "gaussian.h"
#include "linear_solve.h"
#include "median.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quorvel2 {

double WingProfile::at(double r2) const
{
    if (coef.empty() || r2 > rMax * rMax)
        return 0;
    r2 = std::max(r2, rIn * rIn);
    double v = 0;
    for (std::size_t j = 0; j < coef.size(); ++j)
        v += coef[j] * std::exp(-0.5 * r2 / (sigma[j] * sigma[j]));
    return v;
}

double WingProfile::reach(double flux, double level) const
{
    if (coef.empty())
        return 0;
    for (double r = rMax; r > rIn; r -= 1.0)
        if (std::fabs(flux * at(r * r)) > level)
            return r;
    return std::fabs(flux * at(0)) > level ? rIn : 0;
}

namespace {

constexpr int kPlane = 3; // per-source background: offset and tilt
constexpr int kNear = 2;  // the first terms shape the near wings and may take either sign
constexpr int kMinSources = 8;     // stars needed to tell wings from nebula
constexpr double kMaxHalo = 0.25;  // most halo light believed, per unit core flux
constexpr double kPriorSpread = 0.5; // how far a frame's halo may stray from the expected amount, relative
constexpr std::size_t kMostSources = 24; // the brightest sources carry nearly all of the signal
// The wings are measured from this many PSF widths out (the core fit
// explains the data inside) to this many, at least kLeastReach px, and no
// further than a quarter of the image.
constexpr double kInnerFwhms = 2.0, kOuterFwhms = 30.0, kLeastReach = 32.0;
// A part of the profile stays only when the stars show this many times what
// the nebula alone makes up.
constexpr double kClearlyMore = 3.0;

// Sources whose residuals give no robust scale are left out with this one;
// any scale above kLeftOut marks one.
constexpr double kNoScale = 1e30, kLeftOut = 1e29;
// The fewest samples around a source that give its residuals a robust scale.
constexpr std::size_t kLeastSamples = 16;

// The least-squares fit of a profile's terms to the residual around the
// sources, each source with a plane of its own, reweighted in rounds that
// clip outliers.
class TermFit {
public:
    TermFit(Pixels resid, const std::uint8_t *skip, int w, int h, const std::vector<WingSource> &sources,
            const WingProfile &prof);
    bool empty() const { return samples_.empty(); }
    // One round: the terms and planes from the current weights, then new
    // weights.  False when the data do not determine the terms.
    bool round(bool measure);
    // One source on a bright patch of nebula can drag the broad terms with
    // it.  Scales them by the weighted median of what each source alone
    // supports, not by the joint mean.
    void scaleBroad(bool measure);
    const std::vector<double> &coef() const { return coef_; }

private:
    struct Sample {
        int source;
        float dx, dy, v; // offset from the source, in units of rMax, and the residual
        int t;           // place on the basis table
    };
    // Normal equations of the terms (a) and each source's plane (s).
    struct Normal {
        std::vector<double> Aaa, ba, Aas, Ass, bs;
    };
    // The terms' normal equations with the planes eliminated (Schur complement).
    struct Reduced {
        std::vector<double> M, rhs;
        std::vector<std::vector<double>> inv; // A_ss^-1 A_sa and A_ss^-1 b_s, per source
        std::vector<std::uint8_t> ok;         // whether the source's plane is determined
    };

    double basis(int t, int j) const { return tab_[std::size_t(t) * J_ + j]; }
    Normal normalEquations() const;
    Reduced eliminatePlanes(const Normal &n) const;
    bool solveTerms(const Reduced &r, bool measure);
    void reweigh(const std::vector<std::uint8_t> &ok);
    bool sourceVote(int s, bool ownCoef, double &lambda, double &weight) const;

    const std::vector<WingSource> &sources_;
    int J_ = 0, S_ = 0;
    std::vector<double> tab_;              // the radial basis on a fine table of r
    std::vector<Sample> samples_;
    std::vector<std::size_t> first_;       // each source's samples are samples_[first_[s], first_[s + 1])
    std::vector<double> weight_, srcScale_, coef_, plane_;
};

TermFit::TermFit(Pixels resid, const std::uint8_t *skip, int w, int h, const std::vector<WingSource> &sources,
                 const WingProfile &prof)
    : sources_(sources), J_(int(prof.sigma.size())), S_(int(sources.size()))
{
    const int J = J_, S = S_;
    const int R = int(std::ceil(prof.rMax));
    // At most this many samples along a radius: the terms are smooth, and
    // denser sampling only costs time (the fits are most of a small frame's).
    constexpr int kPerRadius = 48;
    const int step = std::max(1, (R + kPerRadius - 1) / kPerRadius);
    const double dr = 0.25;
    const int nTab = int(prof.rMax / dr) + 2;
    tab_.resize(std::size_t(nTab) * J);
    for (int t = 0; t < nTab; ++t) {
        const double r = std::max(t * dr, prof.rIn);
        for (int j = 0; j < J; ++j)
            tab_[std::size_t(t) * J + j] = std::exp(-0.5 * r * r / (prof.sigma[j] * prof.sigma[j]));
    }
    first_.assign(S + 1, 0);
    // About pi/4 of each source's square of samples lies in its ring.
    const std::size_t side = std::size_t(2 * R / step + 1);
    samples_.reserve(std::size_t(S) * side * side * 4 / 5);
    for (int s = 0; s < S; ++s) {
        first_[s] = samples_.size();
        const WingSource &src = sources[s];
        const int cx = int(std::lround(src.x)), cy = int(std::lround(src.y));
        for (int y = std::max(0, cy - R); y <= std::min(h - 1, cy + R); y += step)
            for (int x = std::max(0, cx - R); x <= std::min(w - 1, cx + R); x += step) {
                const double dx = x - src.x, dy = y - src.y;
                const double r = std::sqrt(dx * dx + dy * dy);
                if (r > prof.rMax || r < std::max(src.inner, prof.rIn))
                    continue;
                const std::size_t k = std::size_t(y) * w + x;
                if (skip[k])
                    continue;
                samples_.push_back({s, float(dx / prof.rMax), float(dy / prof.rMax), resid[k], int(r / dr)});
            }
    }
    first_[S] = samples_.size();
    weight_.assign(samples_.size(), 1.0);
    srcScale_.assign(S, 1.0);
    coef_.assign(J, 0.0);
    plane_.assign(std::size_t(S) * kPlane, 0.0);
}

TermFit::Normal TermFit::normalEquations() const
{
    const int J = J_, S = S_;
    Normal n{std::vector<double>(std::size_t(J) * J, 0.0), std::vector<double>(J, 0.0),
             std::vector<double>(std::size_t(S) * J * kPlane, 0.0), std::vector<double>(std::size_t(S) * kPlane * kPlane, 0.0),
             std::vector<double>(std::size_t(S) * kPlane, 0.0)};
    // A source's samples at one place on the basis table share the terms'
    // values, so their weights, offsets and residuals are summed per place
    // first and the terms are multiplied in once per place, not per sample.
    const int T = int(tab_.size()) / J;
    std::vector<double> sumW(T), sumX(T), sumY(T), sumV(T);
    for (int s = 0; s < S; ++s) {
        std::fill(sumW.begin(), sumW.end(), 0.0);
        std::fill(sumX.begin(), sumX.end(), 0.0);
        std::fill(sumY.begin(), sumY.end(), 0.0);
        std::fill(sumV.begin(), sumV.end(), 0.0);
        double *Ass = &n.Ass[std::size_t(s) * kPlane * kPlane];
        double *bs = &n.bs[std::size_t(s) * kPlane];
        const double scale2 = srcScale_[s] * srcScale_[s];
        for (std::size_t i = first_[s]; i < first_[s + 1]; ++i) {
            const Sample &q = samples_[i];
            const double wt = weight_[i] / scale2;
            if (wt <= 0)
                continue;
            const double psi[kPlane] = {1.0, q.dx, q.dy};
            sumW[q.t] += wt;
            sumX[q.t] += wt * q.dx;
            sumY[q.t] += wt * q.dy;
            sumV[q.t] += wt * q.v;
            for (int a = 0; a < kPlane; ++a) {
                bs[a] += wt * psi[a] * q.v;
                for (int b = 0; b < kPlane; ++b)
                    Ass[a * kPlane + b] += wt * psi[a] * psi[b];
            }
        }
        const double F = sources_[s].flux;
        double *Aas = &n.Aas[std::size_t(s) * J * kPlane];
        for (int t = 0; t < T; ++t) {
            if (sumW[t] <= 0)
                continue;
            double phi[8];
            for (int j = 0; j < J; ++j)
                phi[j] = F * basis(t, j);
            for (int a = 0; a < J; ++a) {
                n.ba[a] += phi[a] * sumV[t];
                for (int b = 0; b < J; ++b)
                    n.Aaa[a * J + b] += phi[a] * phi[b] * sumW[t];
                Aas[a * kPlane + 0] += phi[a] * sumW[t];
                Aas[a * kPlane + 1] += phi[a] * sumX[t];
                Aas[a * kPlane + 2] += phi[a] * sumY[t];
            }
        }
    }
    return n;
}

TermFit::Reduced TermFit::eliminatePlanes(const Normal &n) const
{
    const int J = J_, S = S_;
    Reduced r{n.Aaa, n.ba, std::vector<std::vector<double>>(S), std::vector<std::uint8_t>(S, 0)};
    for (int s = 0; s < S; ++s) {
        // Columns: the J coupling columns, then b_s.
        std::vector<double> X(std::size_t(kPlane) * (J + 1));
        bool good = true;
        for (int col = 0; col <= J && good; ++col) {
            std::vector<double> A(n.Ass.begin() + std::size_t(s) * kPlane * kPlane,
                                  n.Ass.begin() + std::size_t(s + 1) * kPlane * kPlane);
            for (int d = 0; d < kPlane; ++d)
                A[d * kPlane + d] += 1e-12 * (1.0 + A[d * kPlane + d]);
            std::vector<double> rhsCol(kPlane);
            for (int k = 0; k < kPlane; ++k)
                rhsCol[k] = col < J ? n.Aas[(std::size_t(s) * J + col) * kPlane + k] : n.bs[std::size_t(s) * kPlane + k];
            good = solve(A.data(), rhsCol.data(), kPlane);
            for (int k = 0; k < kPlane; ++k)
                X[std::size_t(k) * (J + 1) + col] = rhsCol[k];
        }
        if (!good)
            continue;
        r.ok[s] = 1;
        for (int a = 0; a < J; ++a) {
            for (int b = 0; b < J; ++b) {
                double v = 0;
                for (int k = 0; k < kPlane; ++k)
                    v += n.Aas[(std::size_t(s) * J + a) * kPlane + k] * X[std::size_t(k) * (J + 1) + b];
                r.M[a * J + b] -= v;
            }
            double v = 0;
            for (int k = 0; k < kPlane; ++k)
                v += n.Aas[(std::size_t(s) * J + a) * kPlane + k] * X[std::size_t(k) * (J + 1) + J];
            r.rhs[a] -= v;
        }
        r.inv[s] = std::move(X);
    }
    // A light ridge keeps nearly collinear widths from trading huge opposite coefficients.
    double tr = 0;
    for (int a = 0; a < J; ++a)
        tr += r.M[a * J + a];
    for (int a = 0; a < J; ++a)
        r.M[a * J + a] += 1e-6 * tr / J;
    return r;
}

bool TermFit::solveTerms(const Reduced &r, bool measure)
{
    const int J = J_;
    // The broad terms are scattered light, which cannot be negative: a
    // negative one only follows the nebula, so it is dropped and the rest refitted.
    std::vector<std::uint8_t> freeTerm(J, 1);
    for (;;) {
        std::vector<int> ids;
        for (int a = 0; a < J; ++a)
            if (freeTerm[a])
                ids.push_back(a);
        const int n = int(ids.size());
        std::vector<double> m2(std::size_t(n) * n), r2(n);
        for (int a = 0; a < n; ++a) {
            r2[a] = r.rhs[ids[a]];
            for (int b = 0; b < n; ++b)
                m2[a * n + b] = r.M[ids[a] * J + ids[b]];
        }
        if (!solve(m2.data(), r2.data(), n))
            return false;
        std::fill(coef_.begin(), coef_.end(), 0.0);
        int worst = -1;
        for (int a = 0; a < n; ++a) {
            coef_[ids[a]] = r2[a];
            if (!measure && ids[a] >= kNear && r2[a] < 0 && (worst < 0 || r2[a] < coef_[worst]))
                worst = ids[a];
        }
        if (worst < 0)
            return true;
        freeTerm[worst] = 0;
    }
}

void TermFit::reweigh(const std::vector<std::uint8_t> &ok)
{
    // Samples this many robust sigma off their source's fit are outliers.
    constexpr double kClip = 3.0;
    const int J = J_, S = S_;
    // The profile per unit flux at each place on the basis table.
    const int T = int(tab_.size()) / J;
    std::vector<double> profile(T, 0.0);
    for (int t = 0; t < T; ++t)
        for (int j = 0; j < J; ++j)
            profile[t] += coef_[j] * basis(t, j);
    std::vector<float> e(samples_.size()), size;
    for (int s = 0; s < S; ++s) {
        const double *pl = &plane_[std::size_t(s) * kPlane];
        const double F = sources_[s].flux;
        for (std::size_t i = first_[s]; i < first_[s + 1]; ++i) {
            const Sample &q = samples_[i];
            e[i] = float(q.v - (pl[0] + pl[1] * q.dx + pl[2] * q.dy + F * profile[q.t]));
        }
        if (first_[s + 1] - first_[s] < kLeastSamples || !ok[s]) {
            srcScale_[s] = kNoScale;
            continue;
        }
        size.clear();
        for (std::size_t i = first_[s]; i < first_[s + 1]; ++i)
            size.push_back(std::fabs(e[i]));
        srcScale_[s] = std::max(1e-12, kMadToSigma * double(median(size)));
    }
    for (std::size_t i = 0; i < samples_.size(); ++i)
        weight_[i] = std::fabs(e[i]) < kClip * srcScale_[samples_[i].source] ? 1.0 : 0.0;
}

bool TermFit::round(bool measure)
{
    const int J = J_, S = S_;
    const Reduced r = eliminatePlanes(normalEquations());
    if (!solveTerms(r, measure))
        return false;
    for (int s = 0; s < S; ++s) {
        if (!r.ok[s])
            continue;
        for (int k = 0; k < kPlane; ++k) {
            double v = r.inv[s][std::size_t(k) * (J + 1) + J];
            for (int b = 0; b < J; ++b)
                v -= r.inv[s][std::size_t(k) * (J + 1) + b] * coef_[b];
            plane_[std::size_t(s) * kPlane + k] = v;
        }
    }
    reweigh(r.ok);
    return true;
}

// What source s alone supports: lambda * broad + near (fixed) + plane fitted
// to its samples, and the weight of that vote.  False when it has none.
bool TermFit::sourceVote(int s, bool ownCoef, double &lambda, double &weight) const
{
    const int J = J_;
    if (srcScale_[s] >= kLeftOut)
        return false;
    double A[16] = {0}, b[4] = {0};
    for (std::size_t i = first_[s]; i < first_[s + 1]; ++i) {
        const Sample &q = samples_[i];
        if (weight_[i] <= 0)
            continue;
        const double F = sources_[s].flux;
        double nearPart = 0, broad = 0;
        for (int j = 0; j < J; ++j)
            (j < kNear ? nearPart : broad) += F * (j >= kNear && ownCoef ? 1.0 : coef_[j]) * basis(q.t, j);
        const double phi[4] = {broad, 1.0, q.dx, q.dy};
        const double v = q.v - nearPart;
        for (int a = 0; a < 4; ++a) {
            b[a] += phi[a] * v;
            for (int c = 0; c < 4; ++c)
                A[a * 4 + c] += phi[a] * phi[c];
        }
    }
    if (A[0] <= 0)
        return false;
    std::vector<double> av(A, A + 16), bv(b, b + 4);
    for (int d = 0; d < 4; ++d)
        av[d * 4 + d] += 1e-12 * (1.0 + av[d * 4 + d]);
    if (!solve(av.data(), bv.data(), 4))
        return false;
    lambda = bv[0];
    weight = A[0] / (srcScale_[s] * srcScale_[s]);
    return true;
}

void TermFit::scaleBroad(bool measure)
{
    const int J = J_;
    bool anyBroad = false;
    for (int j = kNear; j < J; ++j)
        anyBroad |= coef_[j] != 0;
    // A measure votes on the broad term's own coefficient, not on a scale of the joint one.
    const bool ownCoef = measure && J == kNear + 1;
    if (!anyBroad && !ownCoef)
        return;
    struct Vote {
        double lambda, weight;
    };
    std::vector<Vote> votes;
    for (int s = 0; s < S_; ++s) {
        Vote v{};
        if (sourceVote(s, ownCoef, v.lambda, v.weight))
            votes.push_back(v);
    }
    double lambda = 0;
    if (!votes.empty()) {
        std::sort(votes.begin(), votes.end(), [](const Vote &a, const Vote &b) { return a.lambda < b.lambda; });
        double total = 0;
        for (const Vote &v : votes)
            total += v.weight;
        double acc = 0;
        for (const Vote &v : votes) {
            acc += v.weight;
            if (acc >= 0.5 * total) {
                lambda = v.lambda;
                break;
            }
        }
    }
    if (ownCoef) {
        coef_[kNear] = lambda;
    } else {
        lambda = std::clamp(lambda, 0.0, 1.0);
        for (int j = kNear; j < J; ++j)
            coef_[j] *= lambda;
    }
}

// Least-squares coefficients of `prof`'s terms around `sources`; false when
// the data do not determine them.  With `measure`, the profile's one broad
// term is a measure of the halo rather than light to take off: it keeps its
// sign, and is what the sources support each alone, weighed together.
bool fitTerms(Pixels resid, const std::uint8_t *skip, int w, int h, const std::vector<WingSource> &sources,
              WingProfile &prof, bool measure = false)
{
    constexpr int kRounds = 4;
    TermFit fit(resid, skip, w, h, sources, prof);
    if (fit.empty())
        return false;
    for (int round = 0; round < kRounds; ++round)
        if (!fit.round(measure))
            return false;
    fit.scaleBroad(measure);
    prof.coef = fit.coef();
    return true;
}

// Light per unit core flux in terms j0 .. j1-1, counted without the
// profile's flat centre.
double termsFlux(const WingProfile &p, std::size_t j0, std::size_t j1)
{
    double f = 0;
    for (std::size_t j = j0; j < std::min(j1, p.coef.size()); ++j)
        f += p.coef[j] * 2.0 * M_PI * p.sigma[j] * p.sigma[j];
    return f;
}
double broadFlux(const WingProfile &p) { return termsFlux(p, kNear, p.coef.size()); }
double nearFlux(const WingProfile &p) { return termsFlux(p, 0, kNear); }

// The near terms' light at the inner radius, per unit core flux: what they
// add to or take from the wings just outside the fitted core.
double nearLevel(const WingProfile &p)
{
    double v = 0;
    for (std::size_t j = 0; j < std::min<std::size_t>(kNear, p.coef.size()); ++j)
        v += p.coef[j] * std::exp(-0.5 * p.rIn * p.rIn / (p.sigma[j] * p.sigma[j]));
    return v;
}

struct NullSpread {
    double broad = 0, near = 0; // rms over the shifted fits
    bool ok = false;
};

// The same fit as `prof` at places shifted away from the sources: how much
// broad light, and near-wing level, the nebula alone makes up.
NullSpread nullSpread(Pixels resid, const std::uint8_t *skip, int w, int h,
                      const std::vector<WingSource> &sources, const WingProfile &prof, int threads,
                      bool measure = false)
{
    // The shifted fits are independent: share them among the workers, each
    // result in its own slot, so the outcome does not depend on the split.
    constexpr int kNulls = 8;
    std::vector<double> nullFlux(kNulls, 0.0), nullNear(kNulls, 0.0);
    std::vector<std::uint8_t> nullOk(kNulls, 0);
    auto runNulls = [&](int k0, int k1) {
        for (int k = k0; k < k1; ++k) {
            const double a = k * M_PI / 4 + M_PI / 8;
            std::vector<WingSource> moved = sources;
            for (auto &m : moved) {
                m.x = std::clamp(m.x + 1.5 * prof.rMax * std::cos(a), 0.0, w - 1.0);
                m.y = std::clamp(m.y + 1.5 * prof.rMax * std::sin(a), 0.0, h - 1.0);
                m.inner = 0;
            }
            WingProfile np = prof;
            if (fitTerms(resid, skip, w, h, moved, np, measure)) {
                nullFlux[k] = broadFlux(np);
                nullNear[k] = nearLevel(np);
                nullOk[k] = 1;
            }
        }
    };
    const int workers = std::clamp(threads, 1, kNulls);
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t)
        pool.emplace_back(runNulls, t * kNulls / workers, (t + 1) * kNulls / workers);
    runNulls(0, kNulls / workers);
    for (auto &t : pool)
        t.join();
    NullSpread out;
    double null2 = 0, near2 = 0;
    int nulls = 0;
    for (int k = 0; k < kNulls; ++k)
        if (nullOk[k]) {
            null2 += nullFlux[k] * nullFlux[k];
            near2 += nullNear[k] * nullNear[k];
            ++nulls;
        }
    if (nulls) {
        out.broad = std::sqrt(null2 / nulls);
        out.near = std::sqrt(near2 / nulls);
        out.ok = true;
    }
    return out;
}

} // namespace

WingProfile fitWings(Pixels resid, const std::uint8_t *skip, int w, int h, std::vector<WingSource> sources,
                     double fwhm, const HaloPrior &prior, int threads)
{
    WingProfile prof;
    // A few stars can share one patch of nebula, and then nothing tells the
    // patch from a halo around each of them: the shape needs many stars.
    if (sources.size() < std::size_t(kMinSources) || fwhm <= 0)
        return prof;
    // The brightest sources carry nearly all of the signal.
    std::stable_sort(sources.begin(), sources.end(), [](const WingSource &a, const WingSource &b) { return a.flux > b.flux; });
    if (sources.size() > kMostSources)
        sources.resize(kMostSources);
    prof.rIn = kInnerFwhms * fwhm;
    prof.rMax = std::clamp(kOuterFwhms * fwhm, kLeastReach, 0.25 * std::max(w, h));
    // The terms' widths, in PSF widths: the first kNear shape the near wings.
    for (double m : {2.0, 4.0, 8.0, 16.0, 24.0})
        prof.sigma.push_back(m * fwhm / kFwhmPerSigma);
    if (!fitTerms(resid, skip, w, h, sources, prof))
        return WingProfile{};
    // Nebula under a few bright stars can pass for wing or halo light.  The
    // same fit at places shifted away from the stars shows how much of each
    // the nebula alone makes up; a part stays only when the stars show
    // clearly more.
    const double found = broadFlux(prof), foundNear = nearLevel(prof);
    const NullSpread spread = nullSpread(resid, skip, w, h, sources, prof, threads);
    const double nullRms = spread.ok ? spread.broad : std::fabs(found);
    const double nearRms = spread.ok ? spread.near : std::fabs(foundNear);
    prof.broadFound = found;
    prof.broadNull = nullRms;
    // A halo holds a few percent of a star's light; one many times that is
    // nebula the stars happen to sit in.  With an expected halo, its amount
    // is measured below instead: this test drops negative terms at the stars
    // and at the shifted places alike, which narrows the nebula's spread and
    // can pass a halo far too faint.
    const bool keepBroad = prior.fraction <= 0 && found > 0 && found >= kClearlyMore * nullRms && found <= kMaxHalo;
    bool keepNear = std::fabs(foundNear) >= kClearlyMore * nearRms && std::fabs(nearFlux(prof)) <= kMaxHalo;
    if (!keepBroad) {
        for (std::size_t j = kNear; j < prof.coef.size(); ++j)
            prof.coef[j] = 0;
        // Refit the near terms alone.
        WingProfile near = prof;
        near.sigma.resize(kNear);
        if (keepNear && fitTerms(resid, skip, w, h, sources, near) && std::fabs(nearFlux(near)) <= kMaxHalo)
            for (int j = 0; j < kNear; ++j)
                prof.coef[j] = near.coef[j];
        else
            keepNear = false;
    }
    if (!keepNear)
        for (int j = 0; j < kNear; ++j)
            prof.coef[j] = 0;
    // Measure only the halo's amount, at the expected width, and lean on the
    // expected amount as far as the nebula makes that measure uncertain.
    if (!keepBroad && found <= kMaxHalo && prior.fraction > 0 && prior.width > 0) {
        WingProfile one = prof;
        one.sigma.resize(kNear);
        one.sigma.push_back(prior.width * fwhm / kFwhmPerSigma);
        if (fitTerms(resid, skip, w, h, sources, one, true)) {
            const double got = broadFlux(one);
            const NullSpread s1 = nullSpread(resid, skip, w, h, sources, one, threads, true);
            const double err = s1.ok ? s1.broad : std::fabs(got);
            const double tau = kPriorSpread * prior.fraction;
            const double halo = (got * tau * tau + prior.fraction * err * err) / (tau * tau + err * err);
            prof.haloFound = got;
            prof.haloNull = err;
            if (got <= kMaxHalo && halo > 0) {
                const double sg = one.sigma.back();
                prof.sigma.resize(kNear);
                prof.coef.resize(kNear);
                // Near wings as fitted beside the halo they sit on.
                if (keepNear)
                    for (int j = 0; j < kNear; ++j)
                        prof.coef[j] = one.coef[j];
                prof.sigma.push_back(sg);
                prof.coef.push_back(std::min(halo, kMaxHalo) / (2.0 * M_PI * sg * sg));
                return prof;
            }
        }
    }
    if (!keepBroad && !keepNear)
        return WingProfile{};
    return prof;
}

} // namespace quorvel2
