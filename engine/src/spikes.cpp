#include "spikes.h"

#include "gaussian.h"
#include "linear_solve.h"
#include "median.h"
#include "plane.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quorvel2 {

namespace {

constexpr int kAngles = 360;         // half-degree bins over [0, pi)
constexpr int kAngleStars = 8;       // brightest sources that vote on the angles
constexpr int kRayStars = 40;        // brightest sources whose rays are measured
constexpr double kSignificance = 1.5;  // a direction must stand this far out of the angular scatter
constexpr double kStarVote = 2;      // ... and stand out this much (noise units) around two stars at least
constexpr double kComparable = 0.4;  // a further direction, or a ray's other half, is at least this share of the first
constexpr double kWidestRay = 1.5;   // a ray's Gaussian sigma across is below this many star FWHMs
constexpr double kSpacing = 0.035;   // radians: how far from a quarter or a sixth of a turn a further direction may lie
// A ray's first stretch stands this far above the noise of its smoothed
// amplitude and of the sky for the ray to count; it goes on while it stays
// this far above the noise.
constexpr double kClearRay = 5.0, kClearSky = 3.0, kGoesOn = 1.5;

// Bilinear samples of the residual.  The samples along and across a ray
// share their pixels many times over, and a pixel worked out from the
// stored samples costs several look-ups, so a sampler keeps the pixels it
// read last in a small table.  A copy starts with a table of its own: each
// worker samples through its own copy.
class Sampler {
public:
    Sampler(Pixels v, const std::uint8_t *skip_, int w_, int h_)
        : skip(skip_), w(w_), h(h_), v_(v), keys_(kSlots, kNoPixel), values_(kSlots)
    {
    }
    Sampler(const Sampler &o) : Sampler(o.v_, o.skip, o.w, o.h) {}
    Sampler &operator=(const Sampler &) = delete;

    // Bilinear sample; false off the image or next to a skipped pixel.
    bool at(double x, double y, double &out) const
    {
        if (!(x >= 0 && y >= 0 && x <= w - 1.001 && y <= h - 1.001))
            return false;
        const int ix = int(x), iy = int(y);
        const double fx = x - ix, fy = y - iy;
        const std::size_t k = std::size_t(iy) * w + ix;
        if (skip[k] || skip[k + 1] || skip[k + w] || skip[k + w + 1])
            return false;
        out = (pixel(k) * (1 - fx) + pixel(k + 1) * fx) * (1 - fy) + (pixel(k + w) * (1 - fx) + pixel(k + w + 1) * fx) * fy;
        return true;
    }

    const std::uint8_t *skip;
    int w, h;

private:
    float pixel(std::size_t k) const
    {
        const std::size_t s = k & (kSlots - 1);
        if (keys_[s] != k) {
            keys_[s] = k;
            values_[s] = v_[k];
        }
        return values_[s];
    }

    static constexpr std::size_t kSlots = 4096;
    static constexpr std::size_t kNoPixel = ~std::size_t(0);
    Pixels v_;
    mutable std::vector<std::size_t> keys_;
    mutable std::vector<float> values_;
};

// Directional profile around one source: for each direction, how far the
// ray stands above two parallel lines beside it (which cancels gradients and
// smooth light), in noise units, summed over both signs of the direction.
std::vector<double> angularProfile(const Sampler &s, const SpikeSource &src, double r0, double r1, double side)
{
    std::vector<double> prof(kAngles, 0.0);
    const double noise = std::max(src.noise, 1e-12);
    for (int a = 0; a < kAngles; ++a) {
        const double t = a * M_PI / kAngles;
        double sum = 0;
        int n = 0;
        for (int sign = -1; sign <= 1; sign += 2) {
            const double cx = sign * std::cos(t), cy = sign * std::sin(t);
            for (double r = r0; r <= r1; r += 1.0) {
                const double x = src.x + r * cx, y = src.y + r * cy;
                double v, l, rr;
                if (!s.at(x, y, v) || !s.at(x - side * cy, y + side * cx, l) || !s.at(x + side * cy, y - side * cx, rr))
                    continue;
                sum += std::clamp((v - 0.5 * (l + rr)) / noise, -10.0, 10.0);
                ++n;
            }
        }
        prof[a] = n > 0 ? sum / n : 0.0;
    }
    return prof;
}

// Where a ray's measure starts: past the core, and past the clipped area.
double rayStart(const SpikeSource &src, double fwhm)
{
    return std::max(src.inner, 3.0 * fwhm);
}

// Each of the brightest sources' directional profile, and their sum.
struct Votes {
    std::vector<double> total;
    std::vector<std::vector<double>> each;
};

Votes directionVotes(const Sampler &smp, const std::vector<SpikeSource> &sources, const std::vector<int> &order,
                     double fwhm, int threads)
{
    const double span = 6.0 * fwhm; // spikes fade fast: their first stretch tells their direction
    Votes votes;
    votes.each.resize(std::size_t(std::min<int>(kAngleStars, int(order.size()))));
    parallelFor(threads, votes.each.size(), [&](std::size_t i0, std::size_t i1) {
        const Sampler own(smp);
        for (std::size_t i = i0; i < i1; ++i) {
            const SpikeSource &src = sources[order[i]];
            const double r0 = rayStart(src, fwhm);
            votes.each[i] = angularProfile(own, src, r0, std::min(r0 + span, 0.3 * std::min(smp.w, smp.h)),
                                           std::max(2.5, 1.5 * fwhm));
        }
    });
    votes.total.assign(kAngles, 0.0);
    for (const auto &p : votes.each)
        for (int a = 0; a < kAngles; ++a)
            votes.total[a] += p[a];
    return votes;
}

// The summed profile smoothed over three bins, less the median of the
// directions around each: a ray is narrow in angle, so broad features (a
// neighbour's glow, nebula across the field) do not count.
std::vector<double> narrowProfile(const std::vector<double> &total)
{
    constexpr int kAroundFrom = 12, kAroundTo = 48; // bins: 6 to 24 degrees away
    std::vector<double> smooth(kAngles);
    for (int a = 0; a < kAngles; ++a)
        smooth[a] = (total[(a + kAngles - 1) % kAngles] + total[a] + total[(a + 1) % kAngles]) / 3.0;
    std::vector<double> hp(kAngles), around;
    for (int a = 0; a < kAngles; ++a) {
        around.clear();
        for (int d = kAroundFrom; d <= kAroundTo; ++d) {
            around.push_back(smooth[(a + d) % kAngles]);
            around.push_back(smooth[(a - d + kAngles) % kAngles]);
        }
        hp[a] = smooth[a] - median(around);
    }
    return hp;
}

// Whether directions a and b (radians, of lines) lie `turn` apart, within
// `tolerance`.
bool spacedBy(double a, double b, double turn, double tolerance)
{
    return std::fabs(std::fabs(std::remainder(a - b, M_PI)) - turn) < tolerance;
}

// The spike directions, radians in [0, pi): up to three, each standing out
// of the angular scatter and seen around two stars at least.
std::vector<double> spikeDirections(const Votes &votes)
{
    constexpr std::size_t kMostDirections = 3;
    const std::vector<double> smooth = narrowProfile(votes.total);
    std::vector<double> tmp(smooth);
    const double base = median(tmp);
    for (auto &x : tmp)
        x = std::fabs(x - base);
    const double spread = std::max(kMadToSigma * median(tmp), 1e-9);
    std::vector<double> angles;
    std::vector<std::uint8_t> taken(kAngles, 0);
    double first = 0;
    for (int pass = 0; pass < 3 * kAngles && angles.size() < kMostDirections; ++pass) {
        int best = -1;
        for (int a = 0; a < kAngles; ++a)
            if (!taken[a] && (best < 0 || smooth[a] > smooth[best]))
                best = a;
        if (best < 0)
            break;
        const double height = smooth[best] - base;
        int stars = 0;
        for (const auto &p : votes.each) {
            double m = 0;
            for (int d = -2; d <= 2; ++d)
                m = std::max(m, p[(best + d + kAngles) % kAngles]);
            stars += m > kStarVote;
        }
        // The first direction must stand out of the scatter; once spikes are
        // known to be there, a further one need only be comparable to it.
        // Spider vanes are evenly spaced: a further direction lies a quarter
        // or a sixth of a turn from each one found, the same for all.
        bool quarter = true, sixth = true;
        for (double found : angles) {
            quarter = quarter && spacedBy(best * M_PI / kAngles, found, M_PI / 2, kSpacing);
            sixth = sixth && spacedBy(best * M_PI / kAngles, found, M_PI / 3, kSpacing);
        }
        const bool spaced = pass == 0 || quarter || sixth;
        if (stars < 2 || (pass == 0 ? height < kSignificance * spread : height < kComparable * first)) {
            if (pass == 0)
                break;
            taken[best] = 1;
            continue;
        }
        if (!spaced) {
            taken[best] = 1;
            continue;
        }
        if (pass == 0)
            first = height;
        // Refine to a fraction of a bin with a parabola through the neighbours.
        const double l = smooth[(best + kAngles - 1) % kAngles], c = smooth[best], r = smooth[(best + 1) % kAngles];
        const double den = l - 2 * c + r;
        const double off = den < 0 ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
        angles.push_back(std::fmod((best + off + kAngles) * M_PI / kAngles, M_PI));
        // A further direction is at least ten degrees away.
        for (int d = -20; d <= 20; ++d)
            taken[(best + d + kAngles) % kAngles] = 1;
    }
    return angles;
}

// Whether `angles` are the directions of evenly spaced vanes: two a
// quarter of a turn apart, or three a sixth.
bool wholeSet(const std::vector<double> &angles)
{
    // Wider than kSpacing, which was checked on whole bins before each
    // direction was refined.
    constexpr double kSetSpacing = 1.5 * kSpacing;
    const auto apart = [&](std::size_t i, std::size_t j, double turn) {
        return spacedBy(angles[i], angles[j], turn, kSetSpacing);
    };
    if (angles.size() == 2)
        return apart(0, 1, M_PI / 2);
    return angles.size() == 3 && apart(0, 1, M_PI / 3) && apart(1, 2, M_PI / 3) && apart(0, 2, M_PI / 3);
}

// The median of the samples along a line through the source at angle th,
// both halves, from r0 to r1 px out; NaN without samples.  A median, so a
// neighbour on the line does not count.
double lineLight(const Sampler &s, const SpikeSource &src, double r0, double r1, double th)
{
    std::vector<double> v;
    for (int sign = -1; sign <= 1; sign += 2)
        for (double r = r0; r <= r1; r += 1.0) {
            double x;
            if (s.at(src.x + sign * r * std::cos(th), src.y + sign * r * std::sin(th), x))
                v.push_back(x);
        }
    return medianOrNaN(v);
}

// Whether the source's own light stands out along every direction, and
// about as far along each: a narrow peak of its angular profile within a
// degree of each direction, and a line brighter along each direction than
// along every one halfway between two.  The first is met by a star's rays;
// the symmetry axes of an elongated galaxy lined up with the directions meet
// it too, but along its minor axis its light is fainter than halfway round.
bool showsCross(const Sampler &smp, const SpikeSource &src, const std::vector<double> &angles, double fwhm)
{
    constexpr int kNear = 2; // bins: a degree
    const double r0 = rayStart(src, fwhm);
    const double r1 = std::min(r0 + 6.0 * fwhm, 0.3 * std::min(smp.w, smp.h));
    const std::vector<double> narrow = narrowProfile(angularProfile(smp, src, r0, r1, std::max(2.5, 1.5 * fwhm)));
    std::vector<double> sorted(angles);
    std::sort(sorted.begin(), sorted.end());
    double least = std::numeric_limits<double>::infinity(), most = 0, faintestRay = least, brightestBetween = -least;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const int at = int(std::lround(sorted[k] * kAngles / M_PI));
        double m = -std::numeric_limits<double>::infinity();
        for (int d = -kNear; d <= kNear; ++d)
            m = std::max(m, narrow[std::size_t((at + d + 2 * kAngles) % kAngles)]);
        least = std::min(least, m);
        most = std::max(most, m);
        const double next = k + 1 < sorted.size() ? sorted[k + 1] : sorted.front() + M_PI;
        faintestRay = std::min(faintestRay, lineLight(smp, src, r0, r1, sorted[k]));
        brightestBetween = std::max(brightestBetween, lineLight(smp, src, r0, r1, 0.5 * (sorted[k] + next)));
    }
    return least > kStarVote && least >= kComparable * most && faintestRay > brightestBetween;
}

// The sources among the first `count` of `order` that show the cross (see
// showsCross): only a star does; a galaxy's or a knot's light changes with
// the angle more broadly, and a filament through a source lies along one
// direction at most.
std::vector<int> crossedSources(const Sampler &smp, const std::vector<SpikeSource> &sources, const std::vector<int> &order,
                                int count, const std::vector<double> &angles, double fwhm, int threads)
{
    std::vector<std::uint8_t> crossed(std::size_t(count), 0);
    parallelFor(threads, std::size_t(count), [&](std::size_t i0, std::size_t i1) {
        const Sampler own(smp);
        for (std::size_t i = i0; i < i1; ++i)
            crossed[i] = showsCross(own, sources[order[i]], angles, fwhm);
    });
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        if (crossed[std::size_t(i)])
            out.push_back(order[i]);
    return out;
}

// The width across a ray (Gaussian sigma, px), from the cross-sections of
// the brightest sources' rays along direction `th` stacked together.
double rayWidth(const Sampler &smp, const std::vector<SpikeSource> &sources, const std::vector<int> &order, double th,
                double fwhm)
{
    const double du = 0.25, uMax = 4.0 * fwhm;
    const int nu = int(2 * uMax / du) + 1;
    std::vector<double> cross(nu, 0.0);
    for (int i = 0; i < std::min<int>(kAngleStars, int(order.size())); ++i) {
        const SpikeSource &src = sources[order[i]];
        const double r0 = rayStart(src, fwhm);
        for (int sign = -1; sign <= 1; sign += 2) {
            // Samples lie on circles around the source, so its own glow,
            // falling with distance, is the same on and beside the ray.
            const double dir = sign > 0 ? th : th + M_PI;
            for (double t = r0; t <= r0 + 15 * fwhm; t += 1.0) {
                std::vector<double> row(nu);
                bool good = true;
                for (int j = 0; j < nu && good; ++j) {
                    const double u = -uMax + j * du;
                    good = smp.at(src.x + t * std::cos(dir + u / t), src.y + t * std::sin(dir + u / t), row[j]);
                }
                if (!good)
                    continue;
                double side = 0;
                int ns = 0;
                for (int j = 0; j < nu; ++j)
                    if (std::fabs(-uMax + j * du) >= 3.0 * fwhm) {
                        side += row[j];
                        ++ns;
                    }
                side /= std::max(1, ns);
                for (int j = 0; j < nu; ++j)
                    cross[j] += (row[j] - side) / std::max(src.noise, 1e-12);
            }
        }
    }
    // Half-maximum width of the stacked cross-section.
    std::vector<double> side;
    for (int j = 0; j < nu; ++j)
        if (std::fabs(-uMax + j * du) >= 3.0 * fwhm)
            side.push_back(cross[j]);
    const double floor = side.empty() ? 0.0 : median(side);
    const int mid = nu / 2;
    int top = mid;
    for (int j = 0; j < nu; ++j)
        if (std::fabs(-uMax + j * du) <= 0.5 * fwhm && cross[j] > cross[top])
            top = j;
    const double half = 0.5 * (cross[top] - floor);
    int lo = top, hi = top;
    while (lo > 0 && cross[lo - 1] - floor > half)
        --lo;
    while (hi < nu - 1 && cross[hi + 1] - floor > half)
        ++hi;
    const double fw = (hi - lo + 1) * du;
    return half > 0 ? std::clamp(fw / kFwhmPerSigma, 0.3 * fwhm, 2.0 * fwhm) : 0.5 * fwhm;
}

// How a ray is measured across: a Gaussian of sigma `sc` out to uCore, a
// straight background from both sides between uSide0 and uSide1 (px, arc
// length off the ray), along the ray out to tLimit.
struct RayShape {
    double sc, uCore, uSide0, uSide1, tLimit;
    static constexpr int kRun = 7; // px along the ray that the running median and mean span

    RayShape(double width, double fwhm, int w, int h)
        : sc(width), uCore(2.5 * width), uSide0(uCore + 1.0), uSide1(uSide0 + 2.0 * fwhm),
          tLimit(std::min(400.0, 0.3 * std::max(w, h)))
    {
    }
};

// One half of a spike, measured along its length.
struct Ray {
    double dir = 0;
    std::vector<double> sm; // smoothed amplitude from r0 outward, 1 px steps
    int end = 0;            // the last step still clearly above the noise
    double head = 0, sig = 0; // mean amplitude of its first stretch, and the noise of a smoothed step
};

// The ray's amplitude across one step: a least-squares fit of the cross
// profile, sampled every half pixel, as the ray's Gaussian over a curved
// background.  Nebula bends across so wide a profile (an edge, the flank
// of a filament), and a straight background from both sides would take
// the bend up as ray.  False when a core sample or a whole side is lost.
bool crossAmplitude(const Sampler &smp, const SpikeSource &src, double t, double dir, const RayShape &shape,
                    double &amp, double &var)
{
    constexpr int kTerms = 4; // the Gaussian, and 1, u, u^2 of the background
    NormalEquations<kTerms> eq;
    int nl = 0, nr = 0;
    for (double u = -shape.uSide1; u <= shape.uSide1; u += 0.5) {
        double v;
        if (!smp.at(src.x + t * std::cos(dir + u / t), src.y + t * std::sin(dir + u / t), v)) {
            if (std::fabs(u) <= shape.uCore)
                return false; // a lost side sample is tolerable
            continue;
        }
        nl += u <= -shape.uSide0;
        nr += u >= shape.uSide0;
        eq.add({std::exp(-0.5 * u * u / (shape.sc * shape.sc)), 1.0, u, u * u}, v);
    }
    if (nl == 0 || nr == 0)
        return false;
    // The amplitude's variance is the first diagonal term of the inverse;
    // half-pixel samples share their pixels, which doubles it.
    double m[kTerms * kTerms], e0[kTerms] = {1, 0, 0, 0};
    std::copy(eq.a, eq.a + kTerms * kTerms, m);
    if (!eq.solve() || !solve(m, e0, kTerms) || !(e0[0] > 0))
        return false;
    amp = eq.b[0];
    var = 2 * src.noise * src.noise * e0[0];
    return true;
}

// The mean amplitude of a ray's first stretch, three running windows long.
double firstStretch(const std::vector<double> &sm)
{
    constexpr int kStretch = 3 * RayShape::kRun;
    return std::accumulate(sm.begin(), sm.begin() + kStretch, 0.0) / kStretch;
}

// Amplitude along a ray, step by step across it (crossAmplitude), then a
// running median and a running mean (the ray's light changes slowly along
// it; noise and crossing stars do not).
Ray measureRay(const Sampler &smp, const SpikeSource &src, double r0, double dir, const RayShape &shape)
{
    constexpr int win = RayShape::kRun;
    Ray ray;
    ray.dir = dir;
    std::vector<double> amp, var;
    for (double t = r0; t <= shape.tLimit; t += 1.0) {
        double a = 0, v = 0;
        if (!crossAmplitude(smp, src, t, dir, shape, a, v))
            break;
        amp.push_back(a);
        var.push_back(v);
    }
    const int n = int(amp.size());
    if (n < 3 * win)
        return ray;
    std::vector<double> med(n), buf;
    ray.sm.resize(n);
    for (int k = 0; k < n; ++k) {
        buf.assign(amp.begin() + std::max(0, k - win / 2), amp.begin() + std::min(n, k + win / 2 + 1));
        med[k] = median(buf);
    }
    for (int k = 0; k < n; ++k) {
        double sum = 0;
        int c = 0;
        for (int q = std::max(0, k - win / 2); q <= std::min(n - 1, k + win / 2); ++q) {
            sum += med[q];
            ++c;
        }
        ray.sm[k] = sum / c;
    }
    ray.sig = std::sqrt(var[0] / win);
    ray.head = firstStretch(ray.sm);
    for (int k = 0, low = 0; k < n; ++k) {
        if (ray.sm[k] > std::max(kGoesOn * std::sqrt(var[k] / win), src.noise)) {
            ray.end = k;
            low = 0;
        } else if (++low >= 2 * win) {
            break;
        }
    }
    return ray;
}

// Hands each pixel's share of the ray's light to `add`.
void drawRay(const SpikeSource &src, int id, double r0, const Ray &ray, const RayShape &shape, int w, int h,
             const std::function<void(int, int, int, double)> &add)
{
    constexpr int win = RayShape::kRun;
    const double uCore = shape.uCore, sc = shape.sc;
    const int n = int(ray.sm.size());
    const double tEnd = r0 + ray.end;
    const double cx = std::cos(ray.dir), cy = std::sin(ray.dir);
    const double ex = src.x + tEnd * cx, ey = src.y + tEnd * cy;
    const double sx = src.x + r0 * cx, sy = src.y + r0 * cy;
    const int x0 = std::max(0, int(std::floor(std::min(sx, ex) - uCore - 1)));
    const int x1 = std::min(w - 1, int(std::ceil(std::max(sx, ex) + uCore + 1)));
    const int y0 = std::max(0, int(std::floor(std::min(sy, ey) - uCore - 1)));
    const int y1 = std::min(h - 1, int(std::ceil(std::max(sy, ey) + uCore + 1)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - src.x, dy = y - src.y;
            // Distance from the source, and arc length off the ray.
            const double t = std::hypot(dx, dy);
            const double u = t * std::remainder(std::atan2(dy, dx) - ray.dir, 2 * M_PI);
            if (std::fabs(u) > uCore || t < r0 - 0.5 || t > tEnd + 0.5)
                continue;
            const double kf = std::clamp(t - r0, 0.0, double(n - 1));
            const int k0 = int(kf);
            const int k1 = std::min(n - 1, k0 + 1);
            double a = ray.sm[k0] + (ray.sm[k1] - ray.sm[k0]) * (kf - k0);
            if (t > tEnd - win) // fade out over the last stretch
                a *= std::clamp((tEnd + 0.5 - t) / win, 0.0, 1.0);
            if (a > 0)
                add(x, y, id, a * std::exp(-0.5 * u * u / (sc * sc)));
        }
}

// The faintest of two measures at each distance, never rising outward, in
// `into`; where one has run out, the other goes on alone.  The end is the
// last distance still clearly above the noise, and the first stretch is
// measured again.
void keepFainter(Ray &into, const Ray &other, double noise)
{
    const int n = int(std::max(into.sm.size(), other.sm.size()));
    const int nInto = int(into.sm.size()), nOther = int(other.sm.size());
    into.sm.resize(n);
    into.end = 0;
    for (int k = 0; k < n; ++k) {
        const bool inA = k < nInto, inB = k < nOther;
        into.sm[k] = inA && inB ? std::min(into.sm[k], other.sm[k]) : (inA ? into.sm[k] : other.sm[k]);
        if (k > 0)
            into.sm[k] = std::min(into.sm[k], into.sm[k - 1]);
        if (into.sm[k] > std::max(kGoesOn * into.sig, noise))
            into.end = k;
        else
            break;
    }
    into.head = firstStretch(into.sm);
}

// The spike of `src` along direction th, both halves as one ray `both`
// (left empty when a half could not be measured); false when it has no
// clear spike there.
bool measureSpike(const Sampler &smp, const SpikeSource &src, double r0, double th, const RayShape &shape, Ray &both)
{
    constexpr int win = RayShape::kRun;
    const int w = smp.w, h = smp.h;
    // A spike is a line through the star: both halves must be there,
    // clearly and about equally bright.  A one-sided streak is
    // something else (a neighbour, a misfit core).
    Ray a = measureRay(smp, src, r0, th, shape), b = measureRay(smp, src, r0, th + M_PI, shape);
    const auto clear = [&](const Ray &r) { return !r.sm.empty() && r.head >= std::max(kClearRay * r.sig, kClearSky * src.noise); };
    // Near the image's edge one half may leave the image before it
    // could be measured: then the other half speaks for both.
    const auto offImage = [&](double dir) {
        const double t = r0 + 3 * win;
        const double x = src.x + t * std::cos(dir), y = src.y + t * std::sin(dir);
        return x < shape.uSide1 || y < shape.uSide1 || x > w - 1 - shape.uSide1 || y > h - 1 - shape.uSide1;
    };
    if (a.sm.empty() && offImage(a.dir) && clear(b))
        a = b;
    if (b.sm.empty() && offImage(b.dir) && clear(a))
        b = a;
    if (a.sm.empty() || b.sm.empty())
        return false;
    // The halves of one spike are alike and fade with distance: take
    // the fainter half at each distance, so a filament or a neighbour
    // along one half is left alone.
    both = a;
    both.dir = th;
    keepFainter(both, b, src.noise);
    return clear(a) && clear(b) && std::min(a.head, b.head) >= kComparable * std::max(a.head, b.head) &&
           both.end >= win;
}

} // namespace

SpikeReport findSpikes(Pixels resid, const std::uint8_t *skip, int w, int h, std::vector<SpikeSource> sources,
                       double fwhm, const std::function<void(int, int, int, double)> &add, int threads,
                       const SpikeSearch &search)
{
    // Below this side an image holds no ray long enough to measure.
    constexpr int kLeastSide = 16;
    SpikeReport rep;
    if (sources.empty() || fwhm <= 0 || w < kLeastSide || h < kLeastSide)
        return rep;
    std::vector<int> order(sources.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sources[a].brightness > sources[b].brightness; });
    const Sampler smp{resid, skip, w, h};
    rep.angles = search.angles.empty() ? spikeDirections(directionVotes(smp, sources, order, fwhm, threads)) : search.angles;
    if (search.crossesOnly && !wholeSet(rep.angles))
        rep.angles.clear();
    if (rep.angles.empty())
        return rep;
    rep.width = rayWidth(smp, sources, order, rep.angles[0], fwhm);
    // A diffraction spike is about as narrow as the stars' cores.  Light
    // as broad as this across the rays is something else lined up around
    // the brightest stars (nebula, a gradient), and taking it off would
    // dig a trench.
    if (rep.width >= kWidestRay * fwhm) {
        rep.angles.clear();
        return rep;
    }
    const int stars = std::min<int>(kRayStars, int(order.size()));
    if (rep.angles.size() >= 2)
        rep.crossed = crossedSources(smp, sources, order, stars, rep.angles, fwhm, threads);
    if (search.crossesOnly)
        return rep;
    const RayShape shape(rep.width, fwhm, w, h);
    // Taking a ray off does not change the residual it is measured on: the
    // rays are measured on the workers, each in its own slot, and taken off
    // in order here, so the result does not depend on the thread count.
    const std::size_t dirs = rep.angles.size();
    std::vector<Ray> rays(std::size_t(stars) * dirs);
    std::vector<std::uint8_t> found(rays.size(), 0);
    parallelFor(threads, std::size_t(stars), [&](std::size_t i0, std::size_t i1) {
        const Sampler own(smp);
        for (std::size_t i = i0; i < i1; ++i) {
            const SpikeSource &src = sources[order[i]];
            for (std::size_t d = 0; d < dirs; ++d)
                found[i * dirs + d] = measureSpike(own, src, rayStart(src, fwhm), rep.angles[d], shape, rays[i * dirs + d]);
        }
    });
    for (int i = 0; i < stars; ++i) {
        const int id = order[i];
        const SpikeSource &src = sources[id];
        const double r0 = rayStart(src, fwhm);
        const Ray *const own = &rays[i * dirs];
        if (std::none_of(found.begin() + i * dirs, found.begin() + (i + 1) * dirs, [](std::uint8_t f) { return f; }))
            continue;
        // A star's vanes make rays alike in every direction.  Where the
        // star's measured directions are not alike, something else lies
        // along one of them (a nebula's edge, a filament through the
        // star): each ray then takes the faintest of them at each
        // distance, and the rest is not taken for the star's light.
        Ray common;
        double least = std::numeric_limits<double>::infinity(), most = 0;
        for (std::size_t d = 0; d < dirs; ++d) {
            if (own[d].sm.empty())
                continue;
            least = std::min(least, own[d].head);
            most = std::max(most, own[d].head);
            if (common.sm.empty())
                common = own[d];
            else
                keepFainter(common, own[d], src.noise);
        }
        const bool alike = least >= kComparable * most;
        if (!alike && common.end < RayShape::kRun)
            continue;
        for (std::size_t d = 0; d < dirs; ++d) {
            if (own[d].sm.empty() || (alike && !found[i * dirs + d]))
                continue;
            Ray ray = alike ? own[d] : common;
            ray.dir = own[d].dir;
            drawRay(src, id, r0, ray, shape, w, h, add);
            ray.dir += M_PI;
            drawRay(src, id, r0, ray, shape, w, h, add);
        }
        ++rep.stars;
        rep.rayed.push_back(id);
    }
    return rep;
}

} // namespace quorvel2
