// Linear or stretched: decided from the sample format, the way the noise
// changes with the level, and only then the median.  A linear frame on a
// high pedestal is linear although its median is high; a stretched field with
// its black point close under the sky is stretched although its median is low,
// and one whose black point clipped the sky is measured above black.
#include "testkit.h"

#include "data_kind.h"
#include "working_scale.h"

#include <cmath>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSide = 256;

// Photons in a pixel: a pedestal, smooth blobs of nebula that span a wide
// range of levels, and a few stars.
double photons(int x, int y, double pedestal)
{
    double v = pedestal;
    const double blobs[][4] = {{60, 70, 18000, 40}, {190, 170, 40000, 30}, {120, 210, 8000, 50}, {200, 50, 4000, 25}};
    for (const auto &b : blobs)
        v += b[2] * std::exp(-0.5 * ((x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1])) / (b[3] * b[3]));
    const double stars[][3] = {{30.3, 200.6, 30000}, {150.2, 100.7, 8000}, {230.6, 230.1, 3000}};
    for (const auto &s : stars)
        v += s[2] * std::pow(1 + ((x - s[0]) * (x - s[0]) + (y - s[1]) * (y - s[1])) / 4.0, -3.0);
    return v;
}

struct Case {
    const char *name;
    FileFormat format;
    int bits;
    bool isFloat;
    double pedestal;
    // 0 keeps the data linear; otherwise the softening of an asinh stretch
    // applied after subtracting `black`.
    double stretch, black;
    bool stretched;
};

Image render(const Case &cs)
{
    Image img = makeImage(cs.format, cs.bits, cs.isFloat, 1, kSide, kSide);
    Rng rng(7);
    const double top = cs.isFloat ? 1.0 : std::pow(2.0, cs.bits) - 1;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double p = photons(x, y, cs.pedestal);
            double v = p + std::sqrt(p + 25) * rng.normal(); // photon noise and a little read noise
            if (cs.stretch > 0)
                v = 65535 * std::asinh(std::max(0.0, v - cs.black) / cs.stretch) / std::asinh(65535 / cs.stretch);
            v = std::clamp(v / 65535 * top, 0.0, top);
            img.data[std::size_t(y) * kSide + x] = float(cs.isFloat ? v : std::nearbyint(v));
        }
    return img;
}

} // namespace

int main()
{
    const Case cases[] = {
        // Display pictures carry 8 bits, however dark their sky.
        {"8-bit picture with a dark sky", FileFormat::Png, 8, false, 300, 0, 0, true},
        {"linear 16-bit frame on a high pedestal", FileFormat::Tiff, 16, false, 12000, 0, 0, false},
        {"linear float frame on a low sky", FileFormat::Fits, 32, true, 400, 0, 0, false},
        {"stretched 16-bit field", FileFormat::Tiff, 16, false, 800, 300, 0, true},
        {"stretched 16-bit field with its black point under the sky", FileFormat::Tiff, 16, false, 800, 3000, 760,
         true},
    };
    for (const Case &cs : cases)
        runCase(cs.name, [&] {
            const Image img = render(cs);
            const auto range = img.isFloat ? std::pair<double, double>{0.0, 1.0} : img.typeRange();
            const DataKind dk = judgeDataKind({&img, range.first, range.second - range.first, 0.08});
            CHECK_MSG(dk.stretched == cs.stretched, dk.reason + " trend " + std::to_string(dk.noiseTrend));
            CHECK(!dk.reason.empty());
            // Where the levels span enough, the trend says which way the noise goes.
            if (cs.bits > 8 && std::isfinite(dk.noiseTrend))
                CHECK_MSG((dk.noiseTrend < 0) == cs.stretched, dk.reason);
        });
    // An 8-bit picture widened to 16 bits or to floating point by an editor
    // holds no more than 8 bits do, whatever its noise trend says.  The same
    // levels with a single unit of noise off the grid are a 16-bit frame, and
    // whole numbers in floating point are a camera's units.
    runCase("an 8-bit picture saved with more bits is made for display", [&] {
        const Image eight = render(cases[0]);
        Image wide = makeImage(FileFormat::Tiff, 16, false, 1, kSide, kSide);
        Image real = wide;
        Image flt = makeImage(FileFormat::Fits, 32, true, 1, kSide, kSide);
        Image units = flt;
        Rng rng(9);
        for (std::size_t i = 0; i < eight.data.size(); ++i) {
            wide.data[i] = eight.data[i] * 257;
            real.data[i] = std::clamp(wide.data[i] + float(std::nearbyint(rng.uniform() * 2 - 1)), 0.f, 65535.f);
            flt.data[i] = eight.data[i] / 255;
            units.data[i] = wide.data[i];
        }
        const DataKind w = judgeDataKind({&wide, 0, 65535, 0.08}), f = judgeDataKind({&flt, 0, 1, 0.08});
        const DataKind r = judgeDataKind({&real, 0, 65535, 0.08}), u = judgeDataKind({&units, 0, 65535, 0.08});
        CHECK_MSG(w.stretched, w.reason);
        CHECK_MSG(f.stretched, f.reason);
        CHECK_MSG(!r.stretched, r.reason);
        CHECK_MSG(!u.stretched, u.reason);
        // A registration border the engine filled was never in the file: its
        // fill leaves the grid, and does not count.
        std::vector<std::uint8_t> blank(wide.planeSize(), 0);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < 40; ++x) {
                blank[std::size_t(y) * kSide + x] = 1;
                wide.data[std::size_t(y) * kSide + x] = 1234.5f;
            }
        const DataKind filled = judgeDataKind({&wide, 0, 65535, 0.08, blank.data()});
        CHECK_MSG(filled.stretched, filled.reason);
        CHECK(!judgeDataKind({&wide, 0, 65535, 0.08}).stretched);
    });
    runCase("a flat sky leaves the decision to the median", [&] {
        Image img = makeImage(FileFormat::Fits, 16, false, 1, kSide, kSide);
        Rng rng(3);
        for (float &v : img.data)
            v = float(std::nearbyint(20000 + 30 * rng.normal()));
        const DataKind dk = judgeDataKind({&img, 0, 65535, 0.08});
        CHECK(!std::isfinite(dk.noiseTrend));
        CHECK_MSG(dk.stretched, dk.reason); // median 0.31: above the median threshold
    });
    // A black point set above the sky clips most of it to 0: the sky's level
    // is then read from the light above black, not from the black itself.
    runCase("a sky clipped to black is measured above black", [&] {
        Image img = makeImage(FileFormat::Tiff, 16, false, 1, kSide, kSide);
        Rng rng(5);
        for (float &v : img.data)
            v = rng.uniform() < 0.6 ? 0.f : float(std::nearbyint(9000 + 300 * rng.normal()));
        const DataKind dk = judgeDataKind({&img, 0, 65535, 0.08});
        CHECK(dk.clippedSky);
        CHECK_MSG(std::fabs(dk.median - 9000.0 / 65535) < 0.01, "median " + std::to_string(dk.median));
        CHECK_MSG(dk.stretched, dk.reason);
    });
    runCase("a dark sky that is not clipped keeps its median", [&] {
        Image img = makeImage(FileFormat::Tiff, 16, false, 1, kSide, kSide);
        Rng rng(6);
        for (float &v : img.data)
            v = float(std::max(0.0, std::nearbyint(300 + 40 * rng.normal())));
        const DataKind dk = judgeDataKind({&img, 0, 65535, 0.08});
        CHECK(!dk.clippedSky);
        CHECK_MSG(std::fabs(dk.median - 300.0 / 65535) < 0.001, "median " + std::to_string(dk.median));
    });
    // When even the light above black is as dark as a linear sky (a black
    // sky dotted with faint noise), the stretch is taken to have put the sky
    // where display stretches put it, not to be none at all.
    runCase("a black sky with only faint specks above it is undone as a display stretch", [&] {
        Image img = makeImage(FileFormat::Png, 8, false, 1, kSide, kSide);
        Rng rng(8);
        for (float &v : img.data)
            v = rng.uniform() < 0.7 ? 0.f : float(1 + int(3 * rng.uniform()));
        for (int i = 0; i < 40; ++i)
            img.data[std::size_t(rng.uniform() * (img.data.size() - 1))] = 250.f;
        const WorkingScale ws = workingScale(img, sampleRange(img, 1), {0.08, 0.01});
        CHECK(ws.stretched);
        // An asinh stretch that puts a linear 1% at a tenth of the range.
        CHECK_MSG(ws.k > 4 && ws.k < 5, "strength " + std::to_string(ws.k));
    });
    return finish();
}
