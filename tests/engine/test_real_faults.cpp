// Faults real pictures showed, each in a small synthetic field: hot pixels
// among the stars must neither set the star width nor stay, nor a sharp spot
// that reaches the image's corner break the run, nor a star centred past
// the image's edge stay; in a picture
// stretched for display the bright stars, which the stretch made wider than
// the faint ones, must go, and so must a star close beside a clipped one,
// and the halo a very bright one spreads around its filled disc, and bright
// stars with diffraction spikes whose glow spreads wider than a star's
// light falls elsewhere.
// In every field the mask covers every pixel that changed.
#include "testkit.h"

#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

using namespace quorvel2;
using namespace testkit;

namespace {

struct Field {
    std::string name;
    Sky sky;
    struct Hot {
        int x, y;
        double level; // above the truth, stored units
    };
    std::vector<Hot> hotPixels; // single pixels far brighter than their neighbours
    double stretch = 0; // > 0: stored as an 8-bit display picture, asinh-stretched this much
    double fwhm = 0;    // of the stars; 0: several widths
};

// The linear scene without noise, stars left out.
double sceneWithoutStars(const Field &f, double x, double y) { return f.sky.background(x, y); }

// A linear level (16-bit units) as an 8-bit display picture stores it: the
// sky's pedestal goes to black, and asinh compresses the bright end.
double displayOf(const Field &f, double v)
{
    const double x = std::max(0.0, v - 0.9 * f.sky.pedestal) / 65535.0;
    return std::min(255.0, 255.0 * std::asinh(f.stretch * x) / std::asinh(f.stretch));
}

double truthAt(const Field &f, int x, int y);

Image render(const Field &f)
{
    Image img = f.stretch > 0 ? makeImage(FileFormat::Png, 8, false, 1, f.sky.w, f.sky.h)
                              : makeImage(FileFormat::Tiff, 16, false, 1, f.sky.w, f.sky.h);
    Image lin = img;
    f.sky.render(lin, 0, 1e9);
    const int W = f.sky.w;
    for (int y = 0; y < f.sky.h; ++y)
        for (int x = 0; x < W; ++x) {
            const double v = lin.data[std::size_t(y) * W + x];
            img.data[std::size_t(y) * W + x] =
                float(f.stretch > 0 ? std::nearbyint(displayOf(f, v)) : std::min(65535.0, std::nearbyint(v)));
        }
    for (const auto &p : f.hotPixels)
        img.data[std::size_t(p.y) * W + p.x] = float(std::nearbyint(truthAt(f, p.x, p.y) + p.level));
    return img;
}

// The truth (the scene without stars or hot pixels) as stored.
double truthAt(const Field &f, int x, int y)
{
    const double v = sceneWithoutStars(f, x, y);
    return f.stretch > 0 ? displayOf(f, v) : v;
}

Field hotPixelField()
{
    Field f{"hot pixels among real stars", {}, {}, 0, 4.0};
    f.sky.w = 240;
    f.sky.h = 200;
    f.sky.noise = 12;
    f.sky.seed = 3;
    Rng rng(5);
    // Few stars, many more hot pixels: a raw frame of a sparse field.
    for (int i = 0; i < 14; ++i)
        f.sky.stars.push_back({20 + rng.uniform() * 200, 20 + rng.uniform() * 160, 800 + 8000 * rng.uniform(), f.fwhm});
    // Off the stars: a hot pixel on a star's own light is another matter.
    while (f.hotPixels.size() < 60) {
        const int x = 8 + int(rng.uniform() * 224), y = 8 + int(rng.uniform() * 184);
        const double level = 400 + 20000 * rng.uniform();
        if (std::none_of(f.sky.stars.begin(), f.sky.stars.end(),
                         [&](const SkyStar &s) { return std::hypot(s.x - x, s.y - y) < 3 * f.fwhm; }))
            f.hotPixels.push_back({x, y, level});
    }
    // And on the image's outermost rows and columns, corners included.
    for (const auto &[x, y] : {std::pair{0, 50}, std::pair{239, 120}, std::pair{100, 0}, std::pair{150, 199},
                               std::pair{1, 1}, std::pair{239, 199}, std::pair{2, 140}})
        f.hotPixels.push_back({x, y, 3000});
    return f;
}

// A cosmic-ray hit by the image's corner: a sharp spot whose pixels run to
// the first row and the first column.
struct Hit {
    int x, y;
    double level; // above the truth, stored units
};

const std::vector<Hit> cornerHit = {{3, 3, 20000}, {3, 2, 6000}, {3, 1, 3000}, {3, 0, 2000},
                                    {2, 3, 6000},  {1, 3, 3000}, {0, 3, 2000}, {0, 2, 1500}};

// An 8-bit display picture of a sky without stars yet, asinh-stretched
// 400 times over its pedestal.
Field displayPicture(std::string name, std::uint64_t seed)
{
    Field f{std::move(name), {}, {}, 400, 0};
    f.sky.w = 256;
    f.sky.h = 224;
    f.sky.noise = 15;
    f.sky.pedestal = 800;
    f.sky.seed = seed;
    return f;
}

Field stretchedField()
{
    Field f = displayPicture("stretched picture, bright stars wider than faint", 9);
    Rng rng(17);
    // Light over four decades: the stretch flattens and widens the bright ones.
    for (int i = 0; i < 90; ++i)
        f.sky.stars.push_back({12 + rng.uniform() * 232, 12 + rng.uniform() * 200,
                               150 * std::pow(10.0, 2.6 * rng.uniform()), 2.6});
    return f;
}

// A display picture's bright stars with a fainter one close beside each:
// the bright cores clip, and the companion's own light must still go.
Field companionField()
{
    Field f = displayPicture("stretched picture, a star beside each clipped bright one", 13);
    for (int i = 0; i < 6; ++i) {
        const double x = 40 + 85 * (i % 3), y = 55 + 110 * (i / 3), a = 0.9 * i;
        const double apart = 6.0 + 0.5 * i;
        f.sky.stars.push_back({x, y, 300000, 2.6});
        f.sky.stars.push_back({x + apart * std::cos(a), y + apart * std::sin(a), 2500.0 + 1000 * i, 2.6});
    }
    return f;
}

// Stars cut by the image's edge, centred up to one and a half widths past
// it, among a few whole ones: every frame's edges hold them.
Field edgeField()
{
    Field f{"stars centred past the image's edge", {}, {}, 0, 3.0};
    f.sky.w = 200;
    f.sky.h = 180;
    f.sky.noise = 12;
    f.sky.seed = 21;
    const double past[] = {0.3, 0.7, 1.0, 1.2}; // FWHMs outside the edge
    for (int i = 0; i < 4; ++i) {
        const double d = past[i] * f.fwhm, peak = 3000 + 4000 * i;
        f.sky.stars.push_back({30.0 + 40 * i, -d, peak, f.fwhm});
        f.sky.stars.push_back({45.0 + 40 * i, f.sky.h - 1 + d, peak, f.fwhm});
        f.sky.stars.push_back({-d, 25.0 + 38 * i, peak, f.fwhm});
        f.sky.stars.push_back({f.sky.w - 1 + d, 40.0 + 38 * i, peak, f.fwhm});
    }
    for (int i = 0; i < 6; ++i)
        f.sky.stars.push_back({40.0 + 25 * i, 60.0 + 11 * i, 2000.0 + 500 * i, f.fwhm});
    return f;
}

// A display picture's one very bright star, whose broad halo the stretch
// spreads far past the disc its clipped core and wings are filled over.
Field haloField()
{
    Field f = displayPicture("stretched picture, a bright star's halo around its filled disc", 21);
    f.sky.haloSigma = 45;
    f.sky.stars.push_back({128.3, 112.6, 4e5, 3.0, 0, 600});
    Rng rng(23);
    for (int i = 0; i < 30; ++i)
        f.sky.stars.push_back({12 + rng.uniform() * 232, 12 + rng.uniform() * 200, 300 + 1500 * rng.uniform(), 2.6});
    return f;
}

// A display picture of small stars, as a picture reduced in size shows
// them, and six bright ones with diffraction spikes, whose glow the stretch
// spreads wider than the fall of any star without spikes.
Field spikedField()
{
    Field f = displayPicture("stretched picture, bright stars with spikes and a wide glow", 27);
    f.sky.w = 320;
    f.sky.haloSigma = 2.5;
    constexpr double kFwhm = 1.2;
    for (int i = 0; i < 6; ++i)
        f.sky.stars.push_back({45.0 + 115 * (i % 3), 60.0 + 105 * (i / 3), 8000, kFwhm, 800, 3000});
    Rng rng(29);
    for (int i = 0; i < 40; ++i)
        f.sky.stars.push_back({12 + rng.uniform() * 296, 12 + rng.uniform() * 200, 300 + 1500 * rng.uniform(), kFwhm});
    return f;
}

// Star light left over the pixels of the image in the box [x0, x1] x
// [y0, y1] that `keep` takes: the output over the input, both above the truth.
template <class Keep>
double lightLeft(const Field &f, const Image &in, const Image &out, int x0, int x1, int y0, int y1, Keep &&keep)
{
    const int W = f.sky.w, H = f.sky.h;
    double put = 0, left = 0;
    for (int y = std::max(0, y0); y <= std::min(H - 1, y1); ++y)
        for (int x = std::max(0, x0); x <= std::min(W - 1, x1); ++x) {
            if (!keep(x, y))
                continue;
            const std::size_t k = std::size_t(y) * W + x;
            put += in.data[k] - truthAt(f, x, y);
            left += out.data[k] - truthAt(f, x, y);
        }
    return put > 0 ? left / put : 0.0;
}

// Star light left around a star cut by the edge, over the image's pixels
// within two widths of its centre.
double edgeLightLeft(const Field &f, const Image &in, const Image &out, const SkyStar &s)
{
    const int r = int(std::ceil(2 * s.fwhm));
    return lightLeft(f, in, out, int(s.x) - r, int(s.x) + r, int(s.y) - r, int(s.y) + r,
                     [&](int x, int y) { return std::hypot(x - s.x, y - s.y) <= 2 * s.fwhm; });
}

// Star light left at a star's peak, over the 3 x 3 pixels around it.
double peakLeft(const Field &f, const Image &in, const Image &out, const SkyStar &s)
{
    return lightLeft(f, in, out, int(s.x) - 1, int(s.x) + 1, int(s.y) - 1, int(s.y) + 1, [](int, int) { return true; });
}

bool inside(const Field &f, const SkyStar &s, int border)
{
    return s.x >= border && s.y >= border && s.x < f.sky.w - border && s.y < f.sky.h - border;
}

// Every pixel that changed is marked in the mask.
void checkMaskCoversChanges(const Image &in, const Image &out, const Image &mask)
{
    const std::size_t N = in.planeSize();
    std::size_t outside = 0;
    for (int c = 0; c < in.channels; ++c)
        for (std::size_t i = 0; i < N; ++i)
            if (out.data[c * N + i] != in.data[c * N + i] && mask.data[i] == 0.f)
                ++outside;
    CHECK_MSG(outside == 0, std::to_string(outside) + " changed pixels outside the mask");
}

struct Run {
    Image in, out, mask;
    RemovalStats stats;
};

Run runEngine(const Field &f)
{
    Run r;
    r.in = render(f);
    r.out = r.in;
    const std::string err = removeStars(r.out, r.mask, Params{}, nullptr, &r.stats);
    CHECK_MSG(err.empty(), err);
    return r;
}

} // namespace

int main()
{
    runCase("hot pixels among real stars", [] {
        const Field f = hotPixelField();
        const Run r = runEngine(f);
        CHECK(!r.stats.stretched);
        CHECK_MSG(std::fabs(r.stats.psfFwhm - f.fwhm) < 0.25 * f.fwhm, "star width " + std::to_string(r.stats.psfFwhm));
        for (const SkyStar &s : f.sky.stars)
            if (inside(f, s, 4))
                CHECK_MSG(peakLeft(f, r.in, r.out, s) < 0.15,
                          "star at " + std::to_string(s.x) + "," + std::to_string(s.y) + " left " +
                              std::to_string(peakLeft(f, r.in, r.out, s)));
        int stayed = 0;
        for (const auto &p : f.hotPixels)
            stayed += r.out.data[std::size_t(p.y) * f.sky.w + p.x] - truthAt(f, p.x, p.y) > 8 * f.sky.noise;
        CHECK_MSG(stayed == 0, std::to_string(stayed) + " hot pixels stayed");
        checkMaskCoversChanges(r.in, r.out, r.mask);
    });

    runCase("cosmic-ray hit by the image's corner", [] {
        const Field f = hotPixelField();
        Run r;
        r.in = render(f);
        for (const Hit &h : cornerHit)
            r.in.data[std::size_t(h.y) * f.sky.w + h.x] = float(std::nearbyint(truthAt(f, h.x, h.y) + h.level));
        r.out = r.in;
        const std::string err = removeStars(r.out, r.mask, Params{}, nullptr, &r.stats);
        CHECK_MSG(err.empty(), err);
        const Hit &peak = cornerHit.front();
        const double left = r.out.data[std::size_t(peak.y) * f.sky.w + peak.x] - truthAt(f, peak.x, peak.y);
        CHECK_MSG(left < 8 * f.sky.noise, "the hit's peak kept " + std::to_string(left));
        checkMaskCoversChanges(r.in, r.out, r.mask);
    });

    runCase("stars centred past the image's edge", [] {
        const Field f = edgeField();
        const Run r = runEngine(f);
        for (const SkyStar &s : f.sky.stars) {
            const double left = inside(f, s, 2) ? peakLeft(f, r.in, r.out, s) : edgeLightLeft(f, r.in, r.out, s);
            CHECK_MSG(std::fabs(left) < 0.15, "star at " + std::to_string(s.x) + "," + std::to_string(s.y) + " left " +
                                                  std::to_string(left));
        }
        checkMaskCoversChanges(r.in, r.out, r.mask);
    });

    runCase("stretched picture, bright stars wider than faint", [] {
        const Field f = stretchedField();
        const Run r = runEngine(f);
        CHECK(r.stats.stretched);
        // The brightest ten, which the stretch flattened into wide discs.
        std::vector<SkyStar> bright = f.sky.stars;
        std::erase_if(bright, [&](const SkyStar &s) { return !inside(f, s, 12); });
        std::sort(bright.begin(), bright.end(), [](const SkyStar &a, const SkyStar &b) { return a.peak > b.peak; });
        bright.resize(std::min<std::size_t>(bright.size(), 10));
        for (const SkyStar &s : bright)
            CHECK_MSG(peakLeft(f, r.in, r.out, s) < 0.15,
                      "bright star at " + std::to_string(s.x) + "," + std::to_string(s.y) + " left " +
                          std::to_string(peakLeft(f, r.in, r.out, s)));
        checkMaskCoversChanges(r.in, r.out, r.mask);
    });

    runCase("stretched picture, a star beside each clipped bright one", [] {
        const Field f = companionField();
        const Run r = runEngine(f);
        CHECK(r.stats.stretched);
        for (std::size_t i = 0; i < f.sky.stars.size(); ++i) {
            const SkyStar &s = f.sky.stars[i];
            CHECK_MSG(peakLeft(f, r.in, r.out, s) < 0.15, std::string(i % 2 ? "companion" : "bright star") + " at " +
                                                             std::to_string(s.x) + "," + std::to_string(s.y) + " left " +
                                                             std::to_string(peakLeft(f, r.in, r.out, s)));
        }
        checkMaskCoversChanges(r.in, r.out, r.mask);
    });

    runCase("stretched picture, a bright star's halo around its filled disc", [] {
        const Field f = haloField();
        const Run r = runEngine(f);
        CHECK(r.stats.stretched);
        const SkyStar &s = f.sky.stars.front();
        // Past the wings the halo's own light, in rings out to where it fades.
        for (const auto &[from, to, limit] : {std::tuple{14.0, 24.0, 0.75}, std::tuple{24.0, 36.0, 0.5}}) {
            const double left = lightLeft(f, r.in, r.out, int(s.x) - 40, int(s.x) + 40, int(s.y) - 40, int(s.y) + 40,
                                          [&](int x, int y) {
                                              const double d = std::hypot(x - s.x, y - s.y);
                                              return d >= from && d < to;
                                          });
            CHECK_MSG(left < limit, "halo light left " + std::to_string(left) + " from " + std::to_string(from) + " to " +
                                      std::to_string(to) + " px");
        }
        checkMaskCoversChanges(r.in, r.out, r.mask);
    });

    runCase("stretched picture, bright stars with spikes and a wide glow", [] {
        const Field f = spikedField();
        const Run r = runEngine(f);
        CHECK(r.stats.stretched);
        // Each bright star's light within 12 px: core, glow and the rays' start.
        for (int i = 0; i < 6; ++i) {
            const SkyStar &s = f.sky.stars[std::size_t(i)];
            const double left = lightLeft(f, r.in, r.out, int(s.x) - 12, int(s.x) + 12, int(s.y) - 12, int(s.y) + 12,
                                          [&](int x, int y) { return std::hypot(x - s.x, y - s.y) < 12; });
            CHECK_MSG(left < 0.15, "star at " + std::to_string(s.x) + "," + std::to_string(s.y) + " left " + std::to_string(left));
        }
        checkMaskCoversChanges(r.in, r.out, r.mask);
    });

    return finish();
}
