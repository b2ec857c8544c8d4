// Star light beyond the cores: the broad halo around bright stars and their
// diffraction spikes are taken off, while a straight nebula filament, which
// looks like a spike but runs through no star, is kept.
#include "testkit.h"

#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <algorithm>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr double kFilamentAngle = 0.5; // the spikes' own direction, to make it hard

struct Field {
    Sky sky;
    double filamentX = 0, filamentY = 0, filamentPeak = 120, filamentSigma = 2.0;

    double filament(double x, double y) const
    {
        const double across = -std::sin(kFilamentAngle) * (x - filamentX) + std::cos(kFilamentAngle) * (y - filamentY);
        return filamentPeak * std::exp(-0.5 * across * across / (filamentSigma * filamentSigma));
    }
    double truth(double x, double y) const { return sky.background(x, y) + filament(x, y); }
};

Field makeField()
{
    Field f;
    Sky &sky = f.sky;
    sky.w = 420;
    sky.h = 400;
    sky.noise = 15;
    sky.spikeAngle = kFilamentAngle;
    // Bright clipped stars with spikes and halos in proportion to their light.
    const double bright[][3] = {{70.3, 80.6, 150000}, {300.7, 70.2, 300000}, {210.4, 200.8, 400000},
                                {90.6, 300.3, 250000}, {330.2, 250.7, 200000}, {350.5, 360.4, 350000}};
    for (const auto &b : bright)
        sky.stars.push_back({b[0], b[1], b[2], 3.0, 0.02 * b[2], 5e-4 * b[2]});
    Rng rng(11);
    for (int i = 0; i < 150; ++i)
        sky.stars.push_back({rng.uniform() * sky.w, rng.uniform() * sky.h, 60 + 3000 * std::pow(rng.uniform(), 3), 3.0});
    // The filament runs through empty sky between the bright stars.
    f.filamentX = 40;
    f.filamentY = 345;
    return f;
}

bool nearBrightStar(const Field &f, double x, double y, double r)
{
    for (const auto &s : f.sky.stars)
        if (s.spike > 0 && std::hypot(x - s.x, y - s.y) < r)
            return true;
    return false;
}

} // namespace

int main()
{
    const Field f = makeField();
    Image img = makeImage(FileFormat::Tiff, 16, false, 1, f.sky.w, f.sky.h);
    f.sky.render(img, 0, 65535);
    const int W = f.sky.w, H = f.sky.h;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float &v = img.data[std::size_t(y) * W + x];
            v = float(std::min(65535.0, std::nearbyint(v + f.filament(x, y))));
        }
    const Image input = img;
    Image mask;
    const std::string err = removeStars(img, mask, Params{}, nullptr);
    CHECK_MSG(err.empty(), err);
    auto out = [&](int x, int y) { return double(img.data[std::size_t(y) * W + x]); };
    auto in = [&](int x, int y) { return double(input.data[std::size_t(y) * W + x]); };

    // Visits the pixels between rIn and rOut from a star, with their distance
    // and their distance across from the nearest of its rays.
    auto forRing = [&](const SkyStar &s, double rIn, double rOut,
                       const std::function<void(int, int, double, double)> &fn) {
        const int R = int(std::ceil(rOut));
        for (int y = std::max(0, int(s.y) - R); y <= std::min(H - 1, int(s.y) + R); ++y)
            for (int x = std::max(0, int(s.x) - R); x <= std::min(W - 1, int(s.x) + R); ++x) {
                const double dx = x - s.x, dy = y - s.y, r = std::hypot(dx, dy);
                if (r < rIn || r > rOut)
                    continue;
                double offRay = 1e30;
                for (int k = 0; k < 2; ++k) {
                    const double a = f.sky.spikeAngle + k * M_PI / 2;
                    offRay = std::min(offRay, std::fabs(-std::sin(a) * dx + std::cos(a) * dy));
                }
                fn(x, y, r, offRay);
            }
    };

    // Sums over pixels on a ray (within 2 px across) at 12 to 40 px from each
    // bright star: the spike light put in, and what is left of it.
    runCase("spikes of bright stars taken off", [&] {
        for (const auto &s : f.sky.stars) {
            if (s.spike <= 0)
                continue;
            double put = 0, left = 0;
            forRing(s, 12, 40, [&](int x, int y, double, double offRay) {
                if (offRay > 2.0)
                    return;
                put += in(x, y) - f.truth(x, y);
                left += out(x, y) - f.truth(x, y);
            });
            CHECK_MSG(put > 0 && left < 0.25 * put,
                      "star at " + std::to_string(s.x) + "," + std::to_string(s.y) + ": " + std::to_string(left) +
                          " of " + std::to_string(put) + " left");
        }
    });

    // Between 12 and 45 px from each bright star, off its rays.
    runCase("halos of bright stars taken off", [&] {
        double put = 0, left = 0;
        for (const auto &s : f.sky.stars) {
            if (s.halo <= 0)
                continue;
            forRing(s, 12, 45, [&](int x, int y, double r, double offRay) {
                if (offRay <= 5.0)
                    return;
                put += s.halo * std::exp(-0.5 * r * r / (f.sky.haloSigma * f.sky.haloSigma));
                left += out(x, y) - f.truth(x, y);
            });
        }
        CHECK_MSG(put > 0 && std::fabs(left) < 0.4 * put, std::to_string(left) + " of " + std::to_string(put) + " left");
    });

    runCase("a straight filament through no star kept", [&] {
        double before = 0, after = 0;
        int n = 0;
        for (double t = -400; t <= 400; t += 1.0) {
            const int x = int(std::lround(f.filamentX + t * std::cos(kFilamentAngle)));
            const int y = int(std::lround(f.filamentY + t * std::sin(kFilamentAngle)));
            if (x < 0 || y < 0 || x >= W || y >= H || nearBrightStar(f, x, y, 50))
                continue;
            before += in(x, y) - f.sky.background(x, y);
            after += out(x, y) - f.sky.background(x, y);
            ++n;
        }
        CHECK(n > 100);
        CHECK_MSG(after > 0.85 * before, std::to_string(after / std::max(1, n)) + " kept of " +
                                             std::to_string(before / std::max(1, n)) + " per pixel");
    });
    return finish();
}
