// The halo around a star filled over its own extent: light that stands above
// the sky evenly all round and fades outward comes off, in each channel by
// its own colour, and the sky beyond it is left as it was; light to one
// side of the disc (a nebula beside the star) is no halo and stays; and a
// star looked at from several candidates loses its halo once.
#include "testkit.h"

#include "own_halos.h"

#include <cmath>
#include <string>
#include <vector>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSide = 320;
constexpr double kCentre = 160.3, kDisc = 15, kSky = 0.01, kNoise = 0.0005;
constexpr double kHalo = 0.05, kHaloScale = 18; // exp(-r / scale) above the sky
const double kColour[3] = {1.0, 0.8, 0.6};

NoiseMap flatNoise()
{
    NoiseMap m;
    m.tile = 32;
    m.gw = m.gh = kSide / m.tile;
    m.g.assign(std::size_t(m.gw) * m.gh, float(kNoise));
    return m;
}

// Three channels of sky and noise, with a halo round the centre; with
// `oneSide`, only right of it, as a nebula beside a star would be.
std::vector<Plane> scene(bool oneSide)
{
    std::vector<Plane> ch;
    Rng rng(4);
    for (int c = 0; c < 3; ++c) {
        Plane p(kSide, kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double r = std::hypot(x - kCentre, y - kCentre);
                const double halo = oneSide && x < kCentre ? 0.0 : kHalo * kColour[c] * std::exp(-r / kHaloScale);
                p.at(x, y) = float(kSky + halo + kNoise * rng.normal());
            }
        ch.push_back(std::move(p));
    }
    return ch;
}

std::vector<std::uint8_t> discFlags()
{
    std::vector<std::uint8_t> f(std::size_t(kSide) * kSide, 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            f[std::size_t(y) * kSide + x] = std::hypot(x - kCentre, y - kCentre) <= kDisc;
    return f;
}

// The mean of channel c above the sky over the ring [from, to) round the centre.
double ringAbove(const Plane &p, double from, double to)
{
    double s = 0;
    int n = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double r = std::hypot(x - kCentre, y - kCentre);
            if (r >= from && r < to) {
                s += p.at(x, y) - kSky;
                ++n;
            }
        }
    return s / n;
}

struct Result {
    std::vector<Plane> before, after;
    Plane taken;
};

Result run(bool oneSide, std::vector<Disc> discs)
{
    Result r;
    r.before = scene(oneSide);
    r.after = r.before;
    const std::vector<std::uint8_t> filled = discFlags();
    const NoiseMap noise = flatNoise();
    RemovedLight light(r.after);
    removeOwnHalos({discs, filled, nullptr, noise, 2}, light);
    r.taken = light.releaseModel();
    return r;
}

} // namespace

int main()
{
    const Disc disc{kCentre, kCentre, kDisc};
    runCase("an even halo comes off, in its own colour, and the sky beyond stays", [&] {
        const Result r = run(false, {disc});
        for (int c = 0; c < 3; ++c)
            for (const auto &[from, to] : {std::pair{16.0, 30.0}, std::pair{30.0, 60.0}}) {
                const double was = ringAbove(r.before[c], from, to), left = ringAbove(r.after[c], from, to);
                CHECK_MSG(std::fabs(left) < 0.1 * was, "channel " + std::to_string(c) + " from " + std::to_string(from) +
                                                         " px: " + std::to_string(left) + " of " + std::to_string(was));
            }
        std::size_t changedFar = 0;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    changedFar += std::hypot(x - kCentre, y - kCentre) > 150 && r.after[c].at(x, y) != r.before[c].at(x, y);
        CHECK_MSG(changedFar == 0, std::to_string(changedFar) + " pixels changed past the halo");
        // What came off is counted as star light taken, for the mask.
        CHECK(r.taken.at(int(kCentre) + 25, int(kCentre)) > 0.f);
    });
    runCase("light to one side of the disc is no halo", [&] {
        const Result r = run(true, {disc});
        std::size_t changed = 0;
        for (int c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < r.after[c].v.size(); ++i)
                changed += r.after[c].v[i] != r.before[c].v[i];
        CHECK_MSG(changed == 0, std::to_string(changed) + " pixels changed");
    });
    runCase("a star found twice loses its halo once", [&] {
        const Result once = run(false, {disc}), twice = run(false, {disc, {kCentre + 0.5, kCentre, kDisc - 1}});
        for (int c = 0; c < 3; ++c)
            CHECK(once.after[c].v == twice.after[c].v);
    });
    return finish();
}
