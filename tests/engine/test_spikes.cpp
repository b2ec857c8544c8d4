// Diffraction spikes in what the star fits leave: their directions found from
// the brightest stars together, their width, and each star's rays taken off
// where both halves of a line through the star are there; the sources whose
// rays cross are named.  Nothing is
// invented on a frame without spikes, a streak on one side only is left, and
// so is a filament lined up with one of a star's rays.
#include "testkit.h"

#include "spikes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSide = 400;
constexpr double kFwhm = 3.0;
constexpr double kNoise = 1.0;
constexpr double kAngle = 0.5;  // radians; the second spike a quarter turn on
constexpr double kWidth = 1.2;  // Gaussian sigma across a ray, px

enum class Rays { None, Spikes, OneSided, OneDirection };

struct Frame {
    std::vector<float> resid;
    std::vector<std::uint8_t> skip;
    std::vector<SpikeSource> sources;
    std::vector<double> light; // the spikes' own light, without the noise
};

// Twelve bright stars, their cores already taken off; what is left is their
// rays (if any) and noise of sigma 1.
Frame makeFrame(Rays rays, std::uint64_t seed = 5)
{
    Frame f;
    const std::size_t n = std::size_t(kSide) * kSide;
    f.resid.assign(n, 0.f);
    f.skip.assign(n, 0);
    f.light.assign(n, 0.0);
    Rng rng(seed);
    for (int i = 0; i < 12; ++i) {
        SpikeSource s;
        s.x = 60 + (i % 4) * 95 + rng.uniform() * 10;
        s.y = 70 + (i / 4) * 120 + rng.uniform() * 10;
        s.brightness = 1e5 * (1 + i);
        s.inner = 3 * kFwhm;
        s.noise = kNoise;
        f.sources.push_back(s);
    }
    if (rays != Rays::None)
        for (const SpikeSource &s : f.sources) {
            const double peak = 2e-4 * s.brightness; // 20 to 240 sigma
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    for (int k = 0; k < (rays == Rays::OneDirection ? 1 : 2); ++k) {
                        const double a = kAngle + k * M_PI / 2;
                        const double along = std::cos(a) * (x - s.x) + std::sin(a) * (y - s.y);
                        const double across = -std::sin(a) * (x - s.x) + std::cos(a) * (y - s.y);
                        if (std::fabs(along) < s.inner || (rays == Rays::OneSided && along < 0))
                            continue;
                        f.light[std::size_t(y) * kSide + x] += peak * std::exp(-0.5 * across * across / (kWidth * kWidth)) /
                                                               (1 + along * along / 400.0) *
                                                               std::exp(-std::pow(std::fabs(along) / 45.0, 4));
                    }
        }
    for (std::size_t i = 0; i < n; ++i)
        f.resid[i] = float(f.light[i] + kNoise * rng.normal());
    return f;
}

struct Result {
    SpikeReport report;
    std::vector<double> taken; // the light handed back per pixel
    std::vector<int> perSource;
};

Result find(const Frame &f, int w = kSide, int h = kSide, int threads = 1, const SpikeSearch &search = {})
{
    Result r;
    r.taken.assign(f.resid.size(), 0.0);
    r.perSource.assign(f.sources.size(), 0);
    r.report = findSpikes(
        f.resid.data(), f.skip.data(), w, h, f.sources, kFwhm,
        [&](int x, int y, int k, double v) {
            r.taken[std::size_t(y) * w + x] += v;
            ++r.perSource[std::size_t(k)];
        },
        threads, search);
    return r;
}

// Over the pixels where `where` stands above five times the noise: the
// spikes' own light there, and the light taken.
struct Light {
    double there = 0, taken = 0;
};

Light lightOver(const std::vector<double> &where, const Frame &f, const Result &r)
{
    Light l;
    for (std::size_t i = 0; i < where.size(); ++i)
        if (where[i] > 5 * kNoise) {
            l.there += f.light[i];
            l.taken += r.taken[i];
        }
    return l;
}

// Where the spikes are bright, most of their light comes off, and hardly
// more than is there.
void checkBrightRaysTaken(const Frame &f, const Result &r)
{
    const Light l = lightOver(f.light, f, r);
    CHECK_MSG(l.taken > 0.6 * l.there && l.taken < 1.2 * l.there,
              std::to_string(l.taken) + " taken of " + std::to_string(l.there));
}

// The distance between two directions of a line, radians.
double apart(double a, double b)
{
    return std::fabs(std::remainder(a - b, M_PI));
}

} // namespace

int main()
{
    runCase("spikes at a quarter turn: both directions, their width, and most of their light taken", [] {
        const Frame f = makeFrame(Rays::Spikes);
        const Result r = find(f);
        CHECK_MSG(r.report.angles.size() == 2, std::to_string(r.report.angles.size()) + " directions");
        for (double a : r.report.angles)
            CHECK_MSG(std::min(apart(a, kAngle), apart(a, kAngle + M_PI / 2)) < 0.06, std::to_string(a));
        CHECK_MSG(std::fabs(r.report.width / kWidth - 1) < 0.3, "width " + std::to_string(r.report.width));
        CHECK_MSG(r.report.stars >= 8, std::to_string(r.report.stars) + " stars");
        checkBrightRaysTaken(f, r);
    });

    runCase("the rays found and the light taken are the same for any number of threads", [] {
        const Frame f = makeFrame(Rays::Spikes);
        const Result one = find(f);
        CHECK(one.report.stars > 0);
        for (int threads : {2, 3, 7}) {
            const Result r = find(f, kSide, kSide, threads);
            CHECK_MSG(r.report.angles == one.report.angles && r.report.width == one.report.width &&
                          r.report.stars == one.report.stars && r.report.crossed == one.report.crossed,
                      std::to_string(threads) + " threads");
            CHECK_MSG(r.taken == one.taken && r.perSource == one.perSource, std::to_string(threads) + " threads");
        }
    });

    runCase("spikes over nebula that bends across them: their light taken, not the bend's", [] {
        Frame f = makeFrame(Rays::Spikes);
        // Ripples of nebula about as wide as the profile across a ray.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                f.resid[std::size_t(y) * kSide + x] += float(40 * (std::sin(x / 5.0) + std::cos(y / 6.0)));
        const Result r = find(f);
        CHECK(r.report.angles.size() == 2);
        checkBrightRaysTaken(f, r);
    });

    runCase("a filament through a star along one spike direction is not taken for its rays", [] {
        Frame f = makeFrame(Rays::Spikes);
        // Through the brightest star, along the first spike direction,
        // a filament brighter than its rays (a spike's peak is 240 sigma).
        const SpikeSource &s = f.sources.back();
        std::vector<double> filament(f.resid.size(), 0.0);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double along = std::cos(kAngle) * (x - s.x) + std::sin(kAngle) * (y - s.y);
                const double across = -std::sin(kAngle) * (x - s.x) + std::cos(kAngle) * (y - s.y);
                const std::size_t k = std::size_t(y) * kSide + x;
                filament[k] = std::fabs(along) < 70 ? 500 * std::exp(-0.5 * across * across / 4.0) : 0.0;
                f.resid[k] += float(filament[k]);
            }
        const Result r = find(f);
        CHECK(r.report.angles.size() == 2);
        const Light l = lightOver(filament, f, r);
        CHECK_MSG(l.taken < 1.2 * l.there,
                  std::to_string(l.taken) + " taken where the star's rays have " + std::to_string(l.there));
    });

    runCase("sources whose rays cross are told apart, and told only", [] {
        const Frame spiked = makeFrame(Rays::Spikes);
        const Result found = find(spiked);
        CHECK_MSG(found.report.crossed.size() >= 8, std::to_string(found.report.crossed.size()) + " of 12 crossed");
        const std::vector<double> both{kAngle, kAngle + M_PI / 2};
        struct Row {
            const char *name;
            Rays rays;
            std::vector<double> angles;
            std::size_t least, most; // sources crossed
        };
        const std::vector<Row> rows = {
            {"spikes, their directions given", Rays::Spikes, both, 8, 12},
            {"spikes, their directions found", Rays::Spikes, {}, 8, 12},
            {"spikes, one direction given: not a whole set", Rays::Spikes, {kAngle}, 0, 0},
            {"lines along one direction only", Rays::OneDirection, both, 0, 0},
            {"no rays", Rays::None, both, 0, 0},
        };
        for (const Row &row : rows) {
            const Result r = find(makeFrame(row.rays), kSide, kSide, 1, {row.angles, true});
            const std::size_t n = r.report.crossed.size();
            CHECK_MSG(n >= row.least && n <= row.most, std::string(row.name) + ": " + std::to_string(n) + " crossed");
            CHECK_MSG(std::all_of(r.taken.begin(), r.taken.end(), [](double v) { return v == 0; }),
                      std::string(row.name) + ": light taken");
        }
    });

    runCase("a galaxy whose axes lie along the spikes does not show their cross", [] {
        // Among the spiked stars, an elongated galaxy with its major axis
        // along the first spike direction and thin lines of light along
        // both: its angular profile peaks at both directions, but along its
        // minor axis it is fainter than halfway between them.
        Frame f = makeFrame(Rays::Spikes);
        const SpikeSource g{112, 135, 1e7, 3 * kFwhm, kNoise};
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double along = std::cos(kAngle) * (x - g.x) + std::sin(kAngle) * (y - g.y);
                const double across = -std::sin(kAngle) * (x - g.x) + std::cos(kAngle) * (y - g.y);
                double v = 300 * std::exp(-std::hypot(along / 12, across / 4));
                for (double d : {across, along})
                    v += 8 * std::exp(-0.5 * d * d / (kWidth * kWidth)) / (1 + (along * along + across * across) / 400.0);
                f.resid[std::size_t(y) * kSide + x] += float(v);
            }
        f.sources.push_back(g);
        const Result r = find(f, kSide, kSide, 1, {{kAngle, kAngle + M_PI / 2}, true});
        const int galaxy = int(f.sources.size()) - 1;
        CHECK(std::find(r.report.crossed.begin(), r.report.crossed.end(), galaxy) == r.report.crossed.end());
        CHECK_MSG(r.report.crossed.size() >= 8, std::to_string(r.report.crossed.size()) + " crossed");
    });

    runCase("a frame without spikes: none found, nothing taken", [] {
        const Result r = find(makeFrame(Rays::None));
        CHECK_MSG(r.report.angles.empty(), std::to_string(r.report.angles.size()) + " directions");
        CHECK(r.report.stars == 0);
        for (double v : r.taken)
            if (v != 0) {
                CHECK_MSG(false, "light taken");
                break;
            }
    });

    runCase("streaks on one side of each star only are not spikes", [] {
        const Result r = find(makeFrame(Rays::OneSided));
        CHECK_MSG(r.report.stars == 0, std::to_string(r.report.stars) + " stars' rays taken");
    });

    runCase("nothing to look at: no sources, no width, an image too small", [] {
        Frame f = makeFrame(Rays::Spikes);
        struct Row {
            const char *name;
            std::vector<SpikeSource> sources;
            double fwhm;
            int w, h;
        };
        const std::vector<Row> rows = {
            {"no sources", {}, kFwhm, kSide, kSide},
            {"no PSF width", f.sources, 0.0, kSide, kSide},
            {"an image 15 px wide", f.sources, kFwhm, 15, kSide},
        };
        for (const Row &row : rows) {
            int calls = 0;
            const SpikeReport rep = findSpikes(f.resid.data(), f.skip.data(), row.w, row.h, row.sources, row.fwhm,
                                               [&](int, int, int, double) { ++calls; });
            CHECK_MSG(rep.angles.empty() && rep.stars == 0 && calls == 0, row.name);
        }
    });

    runCase("skipped pixels are never measured: a frame all skipped has no spikes", [] {
        Frame f = makeFrame(Rays::Spikes);
        std::fill(f.skip.begin(), f.skip.end(), std::uint8_t(1));
        const Result r = find(f);
        CHECK(r.report.angles.empty() && r.report.stars == 0);
    });
    return finish();
}
