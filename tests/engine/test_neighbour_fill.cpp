// A filled disc beside a source that stays: the source's light neither
// smears across the disc as a pale patch nor leaves a bite where its skirt
// reaches in, and the sky's own glow around the disc is filled as before.
#include "testkit.h"

#include "inpainting.h"

#include <cmath>
#include <string>
#include <vector>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSize = 96;
constexpr double kSky = 100, kNoise = 1.0;
constexpr double kCentre = kSize / 2.0, kDisc = 7.0;

struct Blob {
    double dx, dy, peak, sigma; // from the disc's centre
};

struct Scene {
    const char *name;
    std::vector<Blob> beside; // sources that stay, or the glow the disc sits in
    double edge = 0;          // the height of a straight nebula edge running past the disc, or none
};

// The noiseless sky with what stays in it.
double truth(const Scene &s, int x, int y)
{
    double v = kSky + s.edge / (1 + std::exp(-(x - kCentre - 10.0) / 3.0));
    for (const Blob &b : s.beside) {
        const double dx = x - kCentre - b.dx, dy = y - kCentre - b.dy;
        v += b.peak * std::exp(-0.5 * (dx * dx + dy * dy) / (b.sigma * b.sigma));
    }
    return v;
}

bool inDisc(int x, int y) { return std::hypot(x - kCentre, y - kCentre) <= kDisc; }

struct Error {
    double rms = 0, mean = 0;
};

// Fills the disc of `s`, whose pixels hold a removed star's remains, and
// measures the fill against the truth, in noise units.
Error fillError(const Scene &s)
{
    Rng rng(5);
    std::vector<Plane> channels{Plane(kSize, kSize)};
    std::vector<std::uint8_t> fill(std::size_t(kSize) * kSize, 0), unseen(fill.size(), 0);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const std::size_t k = std::size_t(y) * kSize + x;
            channels[0].v[k] = float(truth(s, x, y) + kNoise * rng.normal() + (inDisc(x, y) ? 500.0 : 0.0));
            fill[k] = inDisc(x, y);
        }
    NoiseMap noise;
    noise.gw = noise.gh = 3;
    noise.g.assign(9, float(kNoise));
    inpaint(fill, {unseen.data(), kSize}, {noise}, channels, 1);
    Error e;
    int n = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (inDisc(x, y)) {
                const double d = (channels[0].v[std::size_t(y) * kSize + x] - truth(s, x, y)) / kNoise;
                e.rms += d * d;
                e.mean += d;
                ++n;
            }
    e.rms = std::sqrt(e.rms / n);
    e.mean /= n;
    return e;
}

} // namespace

int main()
{
    const Scene scenes[] = {
        {"a star beside the disc", {{11, 1, 300, 1.8}}},
        {"a star whose skirt reaches into the disc", {{8, -1, 300, 2.2}}},
        {"two stars on either side", {{10, 2, 250, 1.8}, {-3, -10, 200, 1.6}}},
        {"a bright star whose halo covers the disc", {{13, 0, 800, 6.0}}},
        // Light that does not fall off round a point of its own is the
        // sky's, and the fill follows it as it did.
        {"the glow of nebula all round the disc", {{0, 0, 100, 40.0}}},
        {"a soft nebula edge beside the disc", {}, 30},
    };
    for (const Scene &s : scenes)
        runCase(s.name, [&] {
            const Error e = fillError(s);
            // The fill's grain alone makes an RMS of about one noise unit.
            // Smeared into the disc, the stars above made 8.6-16.5 and a
            // mean of 4.6-11.2.
            CHECK_MSG(e.rms < 4.0 && std::fabs(e.mean) < 2.0,
                      "RMS " + std::to_string(e.rms) + ", mean " + std::to_string(e.mean));
        });
    return finish();
}
