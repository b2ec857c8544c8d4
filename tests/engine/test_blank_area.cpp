// Pixels without data: the zero border that registration leaves around a
// stacked frame, and NaN in floating-point files.  They keep their values,
// get no mask, and the stars beside them go as they would without them.
#include "testkit.h"

#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <algorithm>
#include <limits>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kW = 200, kH = 160;
constexpr int kBorderTop = 31, kBorderRight = 23; // zero rows at the top, zero columns on the right
constexpr int kCutStars = 8;                       // the first stars of the sky past the border

Sky makeSky()
{
    Sky sky;
    sky.w = kW;
    sky.h = kH;
    sky.noise = 20;
    // Bright stars a few pixels inside the border's edge, and some in the open.
    sky.stars = {{60.3, kBorderTop + 4.6, 6000, 3.2},  {120.7, kBorderTop + 6.2, 3000, 3.2},
                 {kW - kBorderRight - 5.4, 90.5, 5000, 3.2}, {40.2, 110.8, 4000, 3.2},
                 {100.6, 80.3, 2500, 3.2},                   {150.4, 125.7, 1500, 3.2},
                 // Clipped: its core is filled from what lies around it.
                 {150.3, kBorderTop + 7.4, 150000, 3.2}};
    // Cut by the border: their centres lie just beyond the data.
    for (int i = 0; i < kCutStars; ++i)
        sky.stars.push_back({10.3 + 14.1 * i, kBorderTop - 0.5 - 0.13 * i, 3000.0 + 1500 * (i % 5), 3.2});
    // Fainter ones in the open, clear of the border.
    Rng rng(5);
    for (int i = 0; i < 20; ++i)
        sky.stars.push_back({10 + rng.uniform() * (kW - kBorderRight - 26), kBorderTop + 6 + rng.uniform() * (kH - kBorderTop - 16),
                             200 + 800 * rng.uniform(), 3.2});
    return sky;
}

bool inBorder(int x, int y) { return y < kBorderTop || x >= kW - kBorderRight; }

// RMS of the starless output against the sky's own background, in noise
// units, over the pixels outside the border and within `reach` of it.
double rmsNearBorder(const Image &out, const Sky &sky, int reach)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (inBorder(x, y) || (y >= kBorderTop + reach && x < kW - kBorderRight - reach))
                continue;
            const double e = out.data[std::size_t(y) * kW + x] - sky.background(x, y);
            sum += e * e;
            ++n;
        }
    return std::sqrt(sum / n) / sky.noise;
}

} // namespace

int main()
{
    runCase("a zero border keeps its zeros, gets no mask, and the stars beside it are removed", [] {
        const Sky sky = makeSky();
        Image whole = makeImage(FileFormat::Tiff, 16, false, 1, kW, kH);
        sky.render(whole, 0, 65535);
        Image bordered = whole;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (inBorder(x, y))
                    bordered.data[std::size_t(y) * kW + x] = 0.f;
        Image maskWhole, maskBordered, maskOneThread;
        Image oneThread = bordered;
        Params single;
        single.threads = 1;
        CHECK(removeStars(whole, maskWhole, Params{}, nullptr).empty());
        CHECK(removeStars(bordered, maskBordered, Params{}, nullptr).empty());
        CHECK(removeStars(oneThread, maskOneThread, single, nullptr).empty());
        CHECK_MSG(oneThread.data == bordered.data && maskOneThread.data == maskBordered.data,
                  "the result depends on the number of threads");
        int nonZero = 0, masked = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (inBorder(x, y)) {
                    nonZero += bordered.data[std::size_t(y) * kW + x] != 0.f;
                    masked += maskBordered.data[std::size_t(y) * kW + x] != 0.f;
                }
        CHECK_MSG(nonZero == 0, std::to_string(nonZero) + " border pixels changed");
        CHECK_MSG(masked == 0, std::to_string(masked) + " border pixels masked");
        // The edge of the border is no source, and does not pull the fits of
        // the stars beside it down into a dark hole.
        const double withBorder = rmsNearBorder(bordered, sky, 12), without = rmsNearBorder(whole, sky, 12);
        CHECK_MSG(withBorder < 1.25 * without + 0.05,
                  "RMS near the border " + std::to_string(withBorder) + " sigma, without it " + std::to_string(without));
        // Around the clipped star, only what lies outside the border fills its core.
        const SkyStar &clipped = sky.stars[6];
        double worst = 0;
        for (int y = kBorderTop; y < kH; ++y)
            for (int x = 0; x < kW - kBorderRight; ++x)
                if (std::hypot(x - clipped.x, y - clipped.y) < 8)
                    worst = std::max(worst, std::fabs(bordered.data[std::size_t(y) * kW + x] - sky.background(x, y)));
        CHECK_MSG(worst < 8 * sky.noise, "the clipped star leaves " + std::to_string(worst));
        // The light that stars cut by the border cast on the data is taken off too.
        for (int k = 0; k < kCutStars; ++k) {
            const SkyStar &cut = sky.stars[7 + k];
            double sum = 0;
            int n = 0;
            for (int y = kBorderTop; y < kH; ++y)
                for (int x = 0; x < kW - kBorderRight; ++x)
                    if (std::hypot(x - cut.x, y - cut.y) < 6) {
                        const double e = bordered.data[std::size_t(y) * kW + x] - sky.background(x, y);
                        sum += e * e;
                        ++n;
                    }
            CHECK_MSG(std::sqrt(sum / n) < 3 * sky.noise, "the star cut by the border at " + std::to_string(cut.x) +
                                                              " leaves an RMS of " + std::to_string(std::sqrt(sum / n)));
        }
        for (const SkyStar &s : sky.stars) {
            if (s.peak < 2000 || inBorder(int(std::lround(s.x)), int(std::lround(s.y))))
                continue;
            const double left = bordered.data[std::size_t(std::lround(s.y)) * kW + std::size_t(std::lround(s.x))] -
                                sky.background(std::lround(s.x), std::lround(s.y));
            CHECK_MSG(std::fabs(left) < 5 * sky.noise, "star at " + std::to_string(s.x) + "," + std::to_string(s.y) +
                                                          " leaves " + std::to_string(left));
        }
    });

    struct FloatCase {
        const char *name;
        FileFormat format;
        const char *ext;
        bool allBlank;
    };
    const FloatCase floats[] = {{"fits", FileFormat::Fits, "fits", false},
                                {"tiff", FileFormat::Tiff, "tif", false},
                                {"fits with no data at all", FileFormat::Fits, "fits", true}};
    for (const FloatCase &fc : floats) {
        runCase(std::string("NaN pixels of a float ") + fc.name + " file come back as NaN, the rest as numbers", [&] {
            TempDir dir;
            const Sky sky = makeSky();
            Image img = makeImage(fc.format, 32, true, 1, kW, kH);
            if (fc.format == FileFormat::Fits)
                img.fits.bitpix = -32;
            sky.render(img, -1e9, 1e9);
            const float nan = std::numeric_limits<float>::quiet_NaN();
            auto noData = [&](int x, int y) { return fc.allBlank || inBorder(x, y) || (x == 77 && y == 99); };
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    img.data[std::size_t(y) * kW + x] = noData(x, y) ? nan : img.data[std::size_t(y) * kW + x] / 65535.f;
            const std::string in = dir / (std::string("in.") + fc.ext), out = dir / (std::string("out.") + fc.ext);
            CHECK(writeImage(img, in, fc.format).empty());
            ReadResult r = readImage(in);
            CHECK_MSG(r.image.has_value(), r.error);
            if (!r.image)
                return;
            Image &read = *r.image;
            CHECK(read.noData.size() == read.planeSize());
            int marked = 0, wrong = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const std::size_t i = std::size_t(y) * kW + x;
                    marked += read.noData.size() == read.planeSize() && read.noData[i];
                    wrong += !std::isfinite(read.data[i]) ||
                             (read.noData.size() == read.planeSize() && (read.noData[i] != 0) != noData(x, y));
                }
            CHECK_MSG(wrong == 0, std::to_string(wrong) + " pixels read wrong");
            Image mask;
            CHECK(removeStars(read, mask, Params{}, nullptr).empty());
            CHECK(writeImage(read, out, fc.format).empty());
            ReadResult back = readImage(out);
            CHECK_MSG(back.image.has_value(), back.error);
            if (!back.image)
                return;
            int lost = 0, invented = 0, maskedBlank = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const std::size_t i = std::size_t(y) * kW + x;
                    const bool none = !back.image->noData.empty() && back.image->noData[i];
                    lost += noData(x, y) && !none;
                    invented += !noData(x, y) && none;
                    maskedBlank += noData(x, y) && mask.data[i] != 0.f;
                }
            CHECK_MSG(lost == 0 && invented == 0,
                      std::to_string(lost) + " NaN pixels lost, " + std::to_string(invented) + " made up");
            CHECK_MSG(maskedBlank == 0, std::to_string(maskedBlank) + " pixels without data masked");
            if (!fc.allBlank) {
                // The stars in the open are still taken away.
                const double left = back.image->data[std::size_t(111) * kW + 40] * 65535.0 - sky.background(40, 111);
                CHECK_MSG(std::fabs(left) < 5 * sky.noise, std::to_string(left));
            }
        });
    }
    return finish();
}
