// The scattering halo measured around bright stars: what the frame shows
// decides it, and the expected halo is leaned on only where nebula hides it.
#include "testkit.h"

#include "wings.h"

#include <cmath>
#include <string>
#include <vector>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSide = 640;
constexpr double kFwhm = 3.0;
constexpr double kFraction = 0.04; // halo light per unit core flux
constexpr double kWidth = 20.0;    // halo FWHM in core FWHMs
const double kHaloSigma = kWidth * kFwhm / 2.3548;

struct Frame {
    std::vector<float> resid;
    std::vector<std::uint8_t> skip;
    std::vector<WingSource> sources;
};

// Ten bright stars with their cores already taken off: what is left is
// their halo (if any), the nebula and noise of sigma 1.
Frame makeFrame(double fraction, double nebula)
{
    Frame f;
    f.resid.assign(std::size_t(kSide) * kSide, 0.f);
    f.skip.assign(f.resid.size(), 0);
    Rng rng(7);
    for (int i = 0; i < 10; ++i) {
        WingSource s;
        s.x = 80 + (i % 4) * 160 + rng.uniform() * 20;
        s.y = 100 + (i / 4) * 200 + rng.uniform() * 20;
        s.flux = 5e4 + 4.5e5 * rng.uniform();
        s.inner = 3 * kFwhm;
        f.sources.push_back(s);
    }
    // Nebula: blobs of the halo's own scale, several times its peak.
    struct Blob {
        double x, y, amp, sigma;
    };
    std::vector<Blob> blobs;
    for (int i = 0; nebula > 0 && i < 90; ++i)
        blobs.push_back({rng.uniform() * kSide, rng.uniform() * kSide, nebula * (rng.uniform() - 0.3),
                         12 + 20 * rng.uniform()});
    const double norm = fraction / (2 * M_PI * kHaloSigma * kHaloSigma);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            double v = rng.normal();
            for (const auto &s : f.sources) {
                const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                v += s.flux * norm * std::exp(-0.5 * r2 / (kHaloSigma * kHaloSigma));
            }
            for (const auto &b : blobs)
                v += b.amp * std::exp(-0.5 * ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (b.sigma * b.sigma));
            f.resid[std::size_t(y) * kSide + x] = float(v);
        }
    return f;
}

// Light per unit core flux the profile takes off between 4 and 80 px, and
// what a halo of `fraction` holds there.
double profileLight(const WingProfile &p)
{
    double sum = 0;
    for (double r = 4.0; r < 80.0; r += 0.25)
        sum += 2 * M_PI * r * 0.25 * p.at(r * r);
    return sum;
}
double haloLight(double fraction)
{
    const double s2 = kHaloSigma * kHaloSigma;
    return fraction * (std::exp(-0.5 * 16.0 / s2) - std::exp(-0.5 * 6400.0 / s2));
}

WingProfile fit(const Frame &f, double priorFraction)
{
    return fitWings(f.resid.data(), f.skip.data(), kSide, kSide, f.sources, kFwhm, {priorFraction, kWidth}, 2);
}

std::string show(double got, double want) { return std::to_string(got) + " taken off, halo holds " + std::to_string(want); }

} // namespace

int main()
{
    runCase("halo on clean sky: the frame's own measure", [] {
        // The stars show their halo plainly; an expected halo of half the
        // size must not pull the result down.
        const Frame f = makeFrame(kFraction, 0);
        const WingProfile p = fit(f, 0.5 * kFraction);
        const double got = profileLight(p), want = haloLight(kFraction);
        CHECK_MSG(std::fabs(got - want) < 0.15 * want, show(got, want));
    });
    runCase("no halo on clean sky: none is invented", [] {
        const Frame f = makeFrame(0, 0);
        const WingProfile p = fit(f, kFraction);
        const double got = profileLight(p), want = haloLight(kFraction);
        CHECK_MSG(std::fabs(got) < 0.1 * want, show(got, 0));
    });
    runCase("halo hidden by nebula: the expected halo is taken off", [] {
        const Frame f = makeFrame(kFraction, 200);
        // Without an expectation the nebula hides the halo from the fit.
        const WingProfile alone = fit(f, 0);
        const double want = haloLight(kFraction);
        CHECK_MSG(profileLight(alone) < 0.5 * want, show(profileLight(alone), want));
        const WingProfile p = fit(f, kFraction);
        CHECK_MSG(p.haloNull > 0.5 * kFraction, "nebula spread " + std::to_string(p.haloNull));
        const double got = profileLight(p);
        CHECK_MSG(got > 0.6 * want && got < 1.3 * want, show(got, want));
    });
    return finish();
}
