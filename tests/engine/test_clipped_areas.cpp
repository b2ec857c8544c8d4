// Clipped areas that are no star's core: the core of a bright nebula that
// reaches full scale is kept as it is and left out of the mask, while the
// clipped stars around it are taken off, close pairs included.
#include "testkit.h"

#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <algorithm>

using namespace quorvel2;
using namespace testkit;

int main()
{
    Sky sky;
    sky.w = 300;
    sky.h = 300;
    sky.noise = 20;
    // A broad nebula core, clipped over about 35 px around its centre.
    sky.knots = {{150, 150, 120000, 30}};
    sky.stars = {{60.3, 60.6, 200000, 3.2}, {240.7, 62.2, 150000, 3.2}, {250.4, 240.8, 3000, 3.2},
                 {60.2, 230.5, 1500, 3.2}};
    Image img = makeImage(FileFormat::Tiff, 16, false, 1, sky.w, sky.h);
    sky.render(img, 0, 65535);
    const Image input = img;
    Image mask;
    CHECK(removeStars(img, mask, Params{}, nullptr).empty());
    const int W = sky.w;
    auto clippedNebula = [&](int x, int y) { return sky.background(x, y) >= 65535 + 5 * sky.noise; };

    runCase("a clipped nebula core is kept and left unmasked", [&] {
        // The far wings of the bright stars reach into it, and are taken off
        // there too: a few units, far below the noise.
        int area = 0, changed = 0, masked = 0;
        for (int y = 0; y < sky.h; ++y)
            for (int x = 0; x < W; ++x) {
                if (!clippedNebula(x, y))
                    continue;
                const std::size_t i = std::size_t(y) * W + x;
                ++area;
                changed += std::fabs(img.data[i] - input.data[i]) > 0.25 * sky.noise;
                masked += mask.data[i] != 0.f;
            }
        CHECK_MSG(area > 1000, "the core clips over " + std::to_string(area) + " pixels only");
        CHECK_MSG(changed == 0 && masked == 0, std::to_string(changed) + " of its " + std::to_string(area) +
                                                   " pixels changed, " + std::to_string(masked) + " masked");
    });

    runCase("the clipped and faint stars around it are taken off", [&] {
        for (const SkyStar &s : sky.stars) {
            double sum = 0;
            int n = 0;
            for (int y = int(s.y) - 8; y <= int(s.y) + 8; ++y)
                for (int x = int(s.x) - 8; x <= int(s.x) + 8; ++x) {
                    const double e = img.data[std::size_t(y) * W + x] - sky.background(x, y);
                    sum += e * e;
                    ++n;
                }
            const double rms = std::sqrt(sum / n) / sky.noise;
            CHECK_MSG(rms < 2.0, "star of peak " + std::to_string(int(s.peak)) + " leaves an RMS of " +
                                     std::to_string(rms) + " noise");
        }
    });

    // Two clipped stars so close that only one of them is fitted: the other's
    // clipped core belongs to that star too, and is filled with it.
    runCase("a close pair of clipped stars is taken off", [&] {
        Sky pair;
        pair.w = 200;
        pair.h = 200;
        pair.noise = 20;
        pair.seed = 5;
        pair.stars = {{100.3, 100.6, 300000, 3.2}, {108.3, 103.0, 300000, 3.2}, {40.5, 150.2, 5000, 3.2},
                      {150.2, 40.7, 2000, 3.2}};
        Image in = makeImage(FileFormat::Tiff, 16, false, 1, pair.w, pair.h);
        pair.render(in, 0, 65535);
        Image out = in, pairMask;
        CHECK(removeStars(out, pairMask, Params{}, nullptr).empty());
        double sum = 0, worst = 0;
        int n = 0;
        for (int y = 85; y <= 125; ++y)
            for (int x = 85; x <= 125; ++x) {
                const double e = out.data[std::size_t(y) * pair.w + x] - pair.background(x, y);
                sum += e * e;
                worst = std::max(worst, std::fabs(e));
                ++n;
            }
        // Neither star is left: what remains is a small share of their light.
        CHECK_MSG(worst < 0.05 * pair.stars[0].peak, "the pair leaves an RMS of " + std::to_string(std::sqrt(sum / n)) +
                                                         ", at worst " + std::to_string(worst));
    });
    return finish();
}
