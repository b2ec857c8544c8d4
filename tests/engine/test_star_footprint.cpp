// What a fitted profile leaves of a star in a picture stretched for display
// is judged as the picture shows it: a faint skirt that is a trace of the
// star's light in the working scale is a disc around it once stretched, and
// is filled; a model that leaves only noise is not.
#include "testkit.h"

#include "star_footprint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSize = 96;
constexpr double kFwhm = 2.0, kBeta = 3.0;
// The working scale: a linear sky and its noise, and a star's core above it.
constexpr double kSky = 0.003, kNoise = 0.00015, kCore = 0.5;
// The skirt: a broad halo at a third of a per cent of the core's peak.
constexpr double kSkirt = 0.0016, kSkirtSigma = 5.0;
// The display stretch the picture was made with, as asinh(k x) / k.
constexpr double kStretch = 5.0;

double core(double r2)
{
    const double a = kFwhm / (2 * std::sqrt(std::pow(2.0, 1 / kBeta) - 1));
    return kCore * std::pow(1 + r2 / (a * a), -kBeta);
}

struct Planes {
    std::vector<float> lum, resid; // the luminance, and what the fitted core leaves of it
};

// A star at the centre; its fitted core comes off exactly, its skirt (when
// `skirt`) stays in the residual.
Planes render(bool skirt)
{
    Planes p;
    p.lum.resize(std::size_t(kSize) * kSize);
    p.resid.resize(p.lum.size());
    Rng rng(11);
    const double c = kSize / 2.0 + 0.2;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double r2 = (x - c) * (x - c) + (y - c) * (y - c);
            const double rest = kSky + kNoise * rng.normal() + (skirt ? kSkirt * std::exp(-0.5 * r2 / (kSkirtSigma * kSkirtSigma)) : 0.0);
            p.lum[std::size_t(y) * kSize + x] = float(rest + core(r2));
            p.resid[std::size_t(y) * kSize + x] = float(rest);
        }
    return p;
}

std::vector<Disc> footprints(const Planes &p, bool stretched)
{
    FootprintInput in;
    in.lum = p.lum.data();
    in.resid = p.resid.data();
    in.w = kSize;
    in.h = kSize;
    in.fwhm = kFwhm;
    in.sigmaAt = [](double, double) { return kNoise; };
    if (stretched)
        in.stored = [](double v) { return std::asinh(v * std::sinh(kStretch)) / kStretch; };
    const double peakShown = std::asinh((kSky + kCore) * std::sinh(kStretch)) / kStretch;
    in.sources.push_back({kSize / 2.0 + 0.2, kSize / 2.0 + 0.2, true, 0, peakShown});
    return starFootprints(in);
}

// A star no profile fitted, its core clipped at `clipAt` (those pixels
// flagged), its brightest pixel shown at `shown` of the file's range (the
// mean of its channels: a deep blue star's stays low though its blue
// clipped).
std::vector<Disc> unfittedClipped(double shown, bool clipped)
{
    const Planes p = render(true);
    constexpr double kClipAt = kSky + 0.3;
    std::vector<std::uint8_t> skip(p.lum.size(), 0);
    int radius = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (clipped && p.lum[std::size_t(y) * kSize + x] >= kClipAt) {
                skip[std::size_t(y) * kSize + x] = 1;
                radius = std::max(radius, int(std::ceil(std::hypot(x - kSize / 2.0 - 0.2, y - kSize / 2.0 - 0.2))));
            }
    FootprintInput in;
    in.lum = p.lum.data();
    in.resid = p.lum.data();
    in.skip = skip.data();
    in.w = kSize;
    in.h = kSize;
    in.fwhm = kFwhm;
    in.sigmaAt = [](double, double) { return kNoise; };
    in.stored = [](double v) { return std::asinh(v * std::sinh(kStretch)) / kStretch; };
    in.sources.push_back({kSize / 2.0 + 0.2, kSize / 2.0 + 0.2, false, radius, shown});
    return starFootprints(in);
}

} // namespace

int main()
{
    runCase("a skirt the stretch lifts into view is filled", [] {
        const std::vector<Disc> d = footprints(render(true), true);
        CHECK_MSG(d.size() == 1, std::to_string(d.size()) + " discs");
        // The skirt meets the noise about 2.5 of its sigmas out.
        if (!d.empty())
            CHECK_MSG(d[0].r >= 1.6 * kSkirtSigma, "radius " + std::to_string(d[0].r));
    });
    // The same skirt is a few per cent of the star's light in the working
    // scale: in linear data that is the model's to leave.
    runCase("the same skirt in linear data is left to the model", [] {
        CHECK(footprints(render(true), false).empty());
    });
    runCase("a model that leaves only noise fills nothing, stretched or not", [] {
        CHECK(footprints(render(false), true).empty());
        CHECK(footprints(render(false), false).empty());
    });
    // A wide source that no profile fitted is a star only where the stretch
    // compressed its core: in the upper half of the range, or clipped.
    runCase("an unfitted clipped star is filled whatever the mean of its channels", [] {
        CHECK(unfittedClipped(0.45, true).size() == 1);
        CHECK(unfittedClipped(0.9, false).size() == 1);
        CHECK(unfittedClipped(0.45, false).empty());
    });
    return finish();
}
