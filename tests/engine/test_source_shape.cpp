// Star or not, from the shape of a source's own light: round, a compact core,
// a quick fall.  A star on nebula has the nebula's slope and clumps beside it,
// which must not pass for its shape; a galaxy's tilted disc must not pass for
// a star, whatever lies under it.
#include "testkit.h"

#include "ring_profile.h"
#include "sectors.h"
#include "source_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSize = 96;
constexpr double kFwhm = 2.0, kNoise = 2.0;

struct Blob {
    double x, y, peak, sigmaMajor, sigmaMinor, angle;
    bool exponential = false; // a galaxy's disc: light falling as exp(-r / scale), sigma the scale
};

struct Scene {
    const char *name;
    std::vector<Blob> blobs;   // the source first, then what lies around it
    double slopeX = 0, slopeY = 0; // the sky's tilt, per pixel
    bool star;                 // what the source is
    bool clippedCore = false;  // measured as a source with a clipped core, from its joined light only
};

std::vector<float> render(const Scene &s)
{
    std::vector<float> p(std::size_t(kSize) * kSize);
    Rng rng(7);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            double v = 100 + s.slopeX * (x - kSize / 2) + s.slopeY * (y - kSize / 2) + kNoise * rng.normal();
            for (const Blob &b : s.blobs) {
                const double c = std::cos(b.angle), sn = std::sin(b.angle);
                const double u = (x - b.x) * c + (y - b.y) * sn, w = -(x - b.x) * sn + (y - b.y) * c;
                const double q = u * u / (b.sigmaMajor * b.sigmaMajor) + w * w / (b.sigmaMinor * b.sigmaMinor);
                v += b.peak * (b.exponential ? std::exp(-std::sqrt(q)) : std::exp(-0.5 * q));
            }
            p[std::size_t(y) * kSize + x] = float(v);
        }
    return p;
}

// Clips the picture at `level` round the centre (cx, cy): those pixels are
// capped there and flagged in `clipped`; returns the clipped core's radius.
int clipAt(std::vector<float> &p, double level, double cx, double cy, std::vector<std::uint8_t> &clipped)
{
    clipped.assign(p.size(), 0);
    int radius = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const std::size_t k = std::size_t(y) * kSize + x;
            if (p[k] >= level) {
                p[k] = float(level);
                clipped[k] = 1;
                radius = std::max(radius, int(std::ceil(std::hypot(x - cx, y - cy))));
            }
        }
    return radius;
}

} // namespace

int main()
{
    const double c = kSize / 2.0, star = kFwhm / 2.3548;
    const Scene scenes[] = {
        {"star on flat sky", {{c, c, 400, star, star, 0}}, 0, 0, true},
        {"small star, a few pixels wide", {{c + 0.3, c - 0.2, 60, 0.6, 0.6, 0}}, 0, 0, true},
        {"star on a steep slope", {{c, c, 400, star, star, 0}}, 3.0, 1.5, true},
        // Clumps of nebula close beside a star, each a quarter of its height.
        {"star with nebula clumps beside it, on a slope",
         {{c, c, 100, star, star, 0}, {c + 4, c + 1, 30, 2.0, 2.0, 0}, {c + 3, c - 3, 25, 2.0, 2.0, 0},
          {c + 5, c - 1, 25, 2.5, 2.5, 0}},
         1.0, 0.5, true},
        {"round galaxy, its light fading slowly", {{c, c, 300, 4.0, 4.0, 0, true}}, 0, 0, false},
        {"galaxy with a tilted disc", {{c, c, 300, 6.0, 2.0, 0.5}}, 0, 0, false},
        {"galaxy with a tilted disc, on a slope", {{c, c, 300, 6.0, 2.0, 0.5}}, 1.5, 0.5, false},
        // A crowded field: a bright star the stretch widened, and another
        // beside it that stands apart from it above a quarter of its light.
        {"bright wide star with a bright neighbour standing apart",
         {{c, c, 900, 2.5, 2.5, 0}, {c + 8, c + 3, 700, 1.5, 1.5, 0}}, 0, 0, true, true},
        {"galaxy with a tilted disc and a star beside it",
         {{c, c, 300, 6.0, 2.0, 0.5}, {c - 6, c + 7, 400, star, star, 0}}, 0, 0, false},
    };
    // A display stretch flattens a bright star's core, and processing can
    // leave it a shallow dip at the centre: the rings then rise from the
    // centre out before they fall, which is no neighbour beginning.
    runCase("a star with a dip in its flattened core reaches as far as its light", [&] {
        const Scene dipped{"", {{c + 0.2, c - 0.3, 900, 2.5, 2.5, 0}, {c + 0.2, c - 0.3, -300, 0.8, 0.8, 0}}, 0, 0, true};
        const std::vector<float> p = render(dipped);
        const RingProfile prof = ringProfile(p.data(), nullptr, kSize, kSize, c + 0.2, c - 0.3, 40);
        CHECK(prof.level[1] > prof.level[0]);
        const LightExtent e = lightExtent(prof, kNoise, int(std::ceil(kFwhm)));
        // 900 * exp(-r^2 / 12.5) meets the noise (2) a little beyond 8 px.
        CHECK_MSG(e.radius >= 7, "radius " + std::to_string(e.radius));
    });
    // Beyond the core a rise is another source: the extent stops before it.
    runCase("a star inside a ring of nebula stops where the ring begins", [&] {
        std::vector<float> p = render({"", {{c, c, 400, star, star, 0}}, 0, 0, true});
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double d = std::hypot(x - c, y - c);
                p[std::size_t(y) * kSize + x] += float(60 * std::exp(-0.5 * (d - 9) * (d - 9)));
            }
        const RingProfile prof = ringProfile(p.data(), nullptr, kSize, kSize, c, c, 40);
        const LightExtent e = lightExtent(prof, kNoise, int(std::ceil(kFwhm)));
        CHECK_MSG(e.radius >= 2 && e.radius <= 7, "radius " + std::to_string(e.radius));
    });
    // In a crowded field faint stars all round a bright star's halo lift the
    // rings they sit on by a little of the halo's light: the halo goes on
    // beyond them, and so does the star's extent.
    runCase("a bright star's halo reaches past the faint stars around it", [&] {
        Scene crowded{"", {{c, c, 900, 2.5, 2.5, 0}, {c, c, 120, 10.0, 10.0, 0}}, 0, 0, true};
        for (int k = 0; k < 8; ++k) {
            const double a = (k + 0.3) * 3.14159265 / 4;
            crowded.blobs.push_back({c + 12 * std::cos(a), c + 12 * std::sin(a), 100, star, star, 0});
        }
        const std::vector<float> p = render(crowded);
        const RingProfile prof = ringProfile(p.data(), nullptr, kSize, kSize, c, c, 45);
        CHECK(prof.level[12] > prof.level[11]);
        const LightExtent e = lightExtent(prof, kNoise, int(std::ceil(kFwhm)));
        // The halo, 120 * exp(-r^2 / 200), stays above the noise past 20 px.
        CHECK_MSG(e.radius >= 16, "radius " + std::to_string(e.radius));
    });
    // On a nebula's fine structure a ring can rise past the pixel noise by a
    // sliver of a bright star's halo: the extent stops there, which keeps
    // any neighbour out of the star's shape, and the halo goes on under the
    // ripple.  A neighbour to one side, lifting some sectors of its ring and
    // not the others, ends the halo there.
    runCase("a halo goes on under a ripple of nebula, not under a neighbour", [&] {
        constexpr double kSky = 8, kPixelNoise = 0.3;
        auto halo = [&](double rise, double lopsided) {
            RingProfile prof;
            for (int r = 0; r <= 40; ++r) {
                prof.level.push_back(kSky + 60 * std::exp(-r / 4.0) + (r == 12 ? rise : 0.0));
                prof.count.push_back(std::max(1, int(2 * M_PI * r)));
                // The nebula's structure shows in the sectors beyond the halo.
                prof.spread.push_back((r < 18 ? 1.0 : 4.0) + (r == 12 ? lopsided : 0.0));
            }
            return prof;
        };
        const RingProfile ripple = halo(1.2, 0.0), neighbour = halo(1.2, 6.0);
        const LightExtent e = lightExtent(ripple, kPixelNoise, int(std::ceil(kFwhm)));
        CHECK_MSG(e.radius == 11, "extent " + std::to_string(e.radius));
        // 60 * exp(-r / 4) stays twice the halo's sector spread out to 13 px.
        CHECK_MSG(haloReach(ripple, e) == 14, "halo reach " + std::to_string(haloReach(ripple, e)));
        const LightExtent n = lightExtent(neighbour, kPixelNoise, int(std::ceil(kFwhm)));
        CHECK_MSG(n.radius == 11 && haloReach(neighbour, n) == 12,
                  "extent " + std::to_string(n.radius) + ", halo reach " + std::to_string(haloReach(neighbour, n)));
    });
    // A clipped core leaves in the rings it reaches only their dimmest
    // pixels, between its spikes; the rings just outside hold the spikes'
    // bright roots.  That rise is the star's own.
    runCase("a clipped star with spikes reaches as far as its light", [&] {
        std::vector<float> p = render({"", {{c, c, 50000, 0.5, 0.5, 0}, {c, c, 300, 4.0, 4.0, 0}}, 0, 0, true});
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double dx = x - c, dy = y - c, r = std::hypot(dx, dy);
                const double across = std::min(std::fabs(dx), std::fabs(dy));
                p[std::size_t(y) * kSize + x] += float(2500 * std::exp(-0.5 * across * across / 0.16) * std::exp(-r / 4));
            }
        std::vector<std::uint8_t> clipped;
        const int clippedRadius = clipAt(p, 1500, c, c, clipped);
        CHECK(clippedRadius >= 2);
        const RingProfile prof = ringProfile(p.data(), clipped.data(), kSize, kSize, c, c, 40);
        const LightExtent e = lightExtent(prof, kNoise, int(std::ceil(kFwhm)), clippedRadius);
        // The halo, 300 * exp(-r^2 / 32), stays above the noise past 10 px.
        CHECK_MSG(e.radius >= 7, "radius " + std::to_string(e.radius) + ", clipped " + std::to_string(clippedRadius));
    });
    // A very bright star's clipped core is wide, and its wings, falling as a
    // power of the radius, fall to a tenth of the clip level within twice
    // that radius; a galaxy's light beyond a clipped nucleus falls at its own
    // slow scale.  Both with the field PSF at a pixel, as a display stretch
    // leaves it.
    runCase("a wide clipped star is a star, a galaxy's clipped nucleus is not", [&] {
        constexpr double kClip = 1500, kPsf = 1.0;
        auto measured = [&](auto light) {
            std::vector<float> p = render({"", {}, 0, 0, true});
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    p[std::size_t(y) * kSize + x] += float(light(std::hypot(x - c, y - c)));
            std::vector<std::uint8_t> clipped;
            const int clippedRadius = clipAt(p, 100 + kClip, c, c, clipped);
            const RingProfile prof = ringProfile(p.data(), clipped.data(), kSize, kSize, c, c, 45);
            const LightExtent e = lightExtent(prof, kNoise, 1, clippedRadius);
            const SourceShape shape = measureShape(p.data(), clipped.data(), kSize, kSize, c, c, prof, e, true);
            return std::pair{looksLikeStar(shape, kPsf, clippedRadius, false),
                             "clipped " + std::to_string(clippedRadius) + ", r50 " + std::to_string(shape.r50) +
                                 ", r10 " + std::to_string(shape.r10) + ", roundness " + std::to_string(shape.roundness)};
        };
        // Wings as (1 + r^2)^-2, clipped out to 6 px.
        const auto star = measured([&](double r) { return kClip * 37 * 37 * std::pow(1 + r * r, -2.0); });
        // A disc fading as exp(-r / 3), clipped out to 2 px.
        const auto galaxy = measured([&](double r) { return kClip * std::exp((2 - r) / 3.0); });
        CHECK_MSG(star.first, "star: " + star.second);
        CHECK_MSG(!galaxy.first, "galaxy: " + galaxy.second);
    });
    for (const Scene &s : scenes)
        runCase(s.name, [&] {
            const std::vector<float> p = render(s);
            const Blob &b = s.blobs.front();
            const RingProfile prof = ringProfile(p.data(), nullptr, kSize, kSize, b.x, b.y, 40);
            const LightExtent e = lightExtent(prof, kNoise, int(std::ceil(kFwhm)));
            const SourceShape shape = measureShape(p.data(), nullptr, kSize, kSize, b.x, b.y, prof, e, s.clippedCore);
            CHECK_MSG(looksLikeStar(shape, kFwhm, 0, false) == s.star,
                      "roundness " + std::to_string(shape.roundness) + ", r50 " + std::to_string(shape.r50) +
                          ", r10 " + std::to_string(shape.r10));
        });
    // A star whose rays cross may fall to a tenth further out than others,
    // not as far as a galaxy seen edge on, nor be as flat.  Shapes as a
    // picture at a 1 px PSF measured them: its fall limit is 4.5 px.
    runCase("a star with spikes may fall further, a flat galaxy still may not", [] {
        const struct {
            const char *name;
            SourceShape shape;
            bool rayed, star;
        } rows[] = {
            {"a bright star's glow, no spikes", {1, 3, 4, 5, 0.89}, false, false},
            {"the same with spikes", {1, 3, 4, 5, 0.89}, true, true},
            {"spikes, beside a neighbour", {1, 3, 4, 6, 0.66}, true, true},
            {"spikes, a glow three times the fall", {1, 3, 4, 14, 0.87}, true, false},
            {"spikes crossing a flat galaxy", {1, 3, 4, 6, 0.5}, true, false},
        };
        for (const auto &row : rows)
            CHECK_MSG(looksLikeStar(row.shape, 1.0, 0, false, row.rayed) == row.star, row.name);
    });
    // The rings are judged sector by sector: eighths of a turn counted from
    // the negative x axis, the same on the axes and diagonals between them
    // as inside them.
    runCase("a ring's eight sectors, boundaries included", [] {
        const struct {
            double dx, dy;
            int sector;
        } offsets[] = {{-2, -1, 0}, {-1, -2, 1}, {1, -2, 2}, {2, -1, 3}, {2, 1, 4},   {1, 2, 5},
                       {-1, 2, 6},  {-2, 1, 7},  {-1, 0, 7}, {-3, -3, 1}, {0, -2, 2}, {4, -4, 3},
                       {1, 0, 4},   {1, 1, 5},   {0, 3, 6},  {-2, 2, 7}, {-0.5, -0.4999999, 0}};
        for (const auto &o : offsets)
            CHECK_MSG(sectorOf(o.dx, o.dy, 8) == o.sector, "offset " + std::to_string(o.dx) + "," + std::to_string(o.dy) +
                                                              " in sector " + std::to_string(sectorOf(o.dx, o.dy, 8)));
    });
    return finish();
}
