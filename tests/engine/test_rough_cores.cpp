// A star whose core has structure of its own in linear data (an undersampled
// core with a ripple from pixel to pixel, as infrared arrays give), or a
// bright one whose light is lopsided (coma, a wide star the field's profile
// does not follow): no smooth profile describes it, and what a model leaves
// there would stay as specks or blotches darker and brighter than the sky.
// Its core is filled from the sky around.
#include "testkit.h"

#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <algorithm>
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
    runCase("a bright lopsided star leaves no blotches", [] {
        Sky sky;
        sky.w = 220;
        sky.h = 200;
        sky.noise = 20;
        sky.seed = 5;
        const double cx = 110.3, cy = 100.6, fwhm = 6.0;
        // A core with a fainter lobe half a width to one side, among round stars.
        sky.stars = {{cx, cy, 3000, fwhm}, {cx + 3.0, cy + 1.0, 1500, fwhm}};
        Rng rng(11);
        for (int i = 0; i < 30; ++i)
            sky.stars.push_back({12 + rng.uniform() * (sky.w - 24), 12 + rng.uniform() * (sky.h - 24),
                                 300 + 1500 * rng.uniform(), fwhm});
        std::erase_if(sky.stars, [&](const SkyStar &s) {
            return s.peak < 1500 && std::hypot(s.x - cx, s.y - cy) < 5 * fwhm;
        });
        Image img = makeImage(FileFormat::Tiff, 16, false, 1, sky.w, sky.h);
        sky.render(img, 0, 65535);
        Image mask;
        CHECK(removeStars(img, mask, Params{}, nullptr).empty());
        // What is left within two widths, in units of the sky's noise.
        double ss = 0, lowest = 0;
        int n = 0;
        for (int y = int(cy) - 12; y <= int(cy) + 12; ++y)
            for (int x = int(cx) - 12; x <= int(cx) + 12; ++x) {
                if (std::hypot(x - cx, y - cy) > 2 * fwhm)
                    continue;
                const double e = (img.data[std::size_t(y) * sky.w + x] - sky.background(x, y)) / sky.noise;
                ss += e * e;
                lowest = std::min(lowest, e);
                ++n;
            }
        const double rms = std::sqrt(ss / n);
        CHECK_MSG(rms < 1.6 && lowest > -4.5, "left " + std::to_string(rms) + " times the noise, down to " +
                                                   std::to_string(lowest));
    });
    return finish();
}
