// A star whose core has structure of its own in linear data (an undersampled
// core with a ripple from pixel to pixel, as infrared arrays give): no smooth
// profile describes it, and what a model leaves there would stay as a
// chequer of specks darker and brighter than the sky.  Its core is filled
// from the sky around.
#include "testkit.h"

#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <cmath>
#include <string>

using namespace quorvel2;
using namespace testkit;

int main()
{
    runCase("a star with a rippled core leaves no specks", [] {
        Sky sky;
        sky.w = 220;
        sky.h = 200;
        sky.noise = 20;
        sky.seed = 3;
        const double cx = 110.3, cy = 100.6, peak = 4000;
        sky.stars = {{cx, cy, peak, 3.6}};
        Rng rng(9);
        for (int i = 0; i < 40; ++i)
            sky.stars.push_back({10 + rng.uniform() * (sky.w - 20), 10 + rng.uniform() * (sky.h - 20),
                                 300 + 1500 * rng.uniform(), 3.6});
        Image img = makeImage(FileFormat::Tiff, 16, false, 1, sky.w, sky.h);
        sky.render(img, 0, 65535);
        // The ripple: every other pixel of the core up, the others down, by a
        // tenth of the star's light there.
        for (int y = int(cy) - 4; y <= int(cy) + 4; ++y)
            for (int x = int(cx) - 4; x <= int(cx) + 4; ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                const double light = peak * std::pow(1 + r2 / 4.0, -3.0);
                img.data[std::size_t(y) * sky.w + x] += float(((x + y) % 2 ? 0.1 : -0.1) * light);
            }
        Image mask;
        CHECK(removeStars(img, mask, Params{}, nullptr).empty());
        // The ripple left behind: the residual's chequered part over the
        // core, in units of the sky's noise (the ripple itself was about 15).
        double chequer = 0;
        int n = 0;
        for (int y = int(cy) - 3; y <= int(cy) + 3; ++y)
            for (int x = int(cx) - 3; x <= int(cx) + 3; ++x) {
                const double e = img.data[std::size_t(y) * sky.w + x] - sky.background(x, y);
                chequer += (x + y) % 2 ? e : -e;
                ++n;
            }
        chequer = std::fabs(chequer) / n / sky.noise;
        CHECK_MSG(chequer < 1.0, "the core keeps a chequered ripple of " + std::to_string(chequer) + " times the noise");
    });
    return finish();
}
