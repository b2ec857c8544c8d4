// Pixels without data: the zero border that registration leaves around a
// stacked frame, NaN in floating-point files and BLANK in integer FITS.  They keep their values,
// get no mask, and the stars beside them go as they would without them.
#include "testkit.h"

#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <fitsio.h>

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

// A picture made for display whose black point was set above the sky: the
// sky is 0 wherever its noise stayed below black, dotted with the noise
// above it and with the stars.  Linear light to 8-bit as asinh(stretch x).
constexpr double kBlackPoint = 1140, kStretch = 300;

double shown(double v) { return std::clamp(255.0 * std::asinh(kStretch * std::max(0.0, v - kBlackPoint) / 65535.0) / std::asinh(kStretch), 0.0, 255.0); }

Sky blackSky()
{
    Sky sky;
    sky.w = kW;
    sky.h = kH;
    sky.noise = 20;
    sky.pedestal = 1000;
    Rng rng(31);
    for (int i = 0; i < 36; ++i)
        sky.stars.push_back({8 + rng.uniform() * (kW - 16), 8 + rng.uniform() * (kH - 16), 400 * std::pow(10.0, 1.5 * rng.uniform()), 2.6});
    return sky;
}

Image renderShown(const Sky &sky)
{
    Image img = makeImage(FileFormat::Png, 8, false, 1, kW, kH);
    sky.render(img, -1e9, 1e9);
    for (float &v : img.data)
        v = float(std::nearbyint(shown(v)));
    return img;
}

// The light a star leaves within `reach` of its centre, out over in, both
// above the sky as the picture shows it without stars.
double lightLeft(const Image &in, const Image &out, const Sky &sky, const SkyStar &s, double reach)
{
    double put = 0, left = 0;
    for (int y = std::max(0, int(s.y - reach)); y <= std::min(kH - 1, int(s.y + reach)); ++y)
        for (int x = std::max(0, int(s.x - reach)); x <= std::min(kW - 1, int(s.x + reach)); ++x)
            if (std::hypot(x - s.x, y - s.y) <= reach) {
                const std::size_t k = std::size_t(y) * kW + x;
                const double sky0 = shown(sky.background(x, y));
                put += in.data[k] - sky0;
                left += out.data[k] - sky0;
            }
    return put > 0 ? left / put : 0.0;
}

} // namespace

int main()
{
    // Zeros all over the sky, joined to the edges, are the picture's black:
    // they are data, and the stars on them go with all their light.
    runCase("a sky clipped to black is sky, and its stars go whole", [] {
        const Sky sky = blackSky();
        const Image in = renderShown(sky);
        std::size_t zeros = std::size_t(std::count(in.data.begin(), in.data.end(), 0.f));
        CHECK_MSG(zeros > in.data.size() / 3, std::to_string(zeros) + " black pixels");
        Image out = in, mask;
        CHECK(removeStars(out, mask, Params{}, nullptr).empty());
        // Light left and holes dug alike: taken as a fake sky filled in from
        // the stars' own light, the black left a pit around every star.
        std::vector<double> off;
        for (const SkyStar &s : sky.stars)
            if (s.x > 10 && s.y > 10 && s.x < kW - 10 && s.y < kH - 10)
                off.push_back(std::fabs(lightLeft(in, out, sky, s, 7)));
        std::sort(off.begin(), off.end());
        CHECK_MSG(off.size() > 20 && off[off.size() / 2] < 0.1, "median light left or dug " + std::to_string(off.empty() ? 0.0 : off[off.size() / 2]));
    });

    // A registration border with specks of data in it (a stacking program's
    // stray pixels) is still a border when the sky beside it stands well above
    // black: its zeros stay and are never masked.
    runCase("a border dotted with stray pixels beside a bright sky stays a border", [] {
        const Sky sky = makeSky();
        Image img = makeImage(FileFormat::Tiff, 16, false, 1, kW, kH);
        sky.render(img, 0, 65535);
        Rng rng(41);
        std::vector<std::uint8_t> stray(std::size_t(kW) * kH, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (inBorder(x, y)) {
                    const std::size_t i = std::size_t(y) * kW + x;
                    stray[i] = x > 0 && y > 0 && x + 1 < kW && y + 1 < kH && rng.uniform() < 0.03;
                    if (!stray[i])
                        img.data[i] = 0.f;
                }
        Image out = img, mask;
        CHECK(removeStars(out, mask, Params{}, nullptr).empty());
        int changed = 0, masked = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const std::size_t i = std::size_t(y) * kW + x;
                if (inBorder(x, y) && !stray[i]) {
                    changed += out.data[i] != 0.f;
                    masked += mask.data[i] != 0.f;
                }
            }
        CHECK_MSG(changed == 0 && masked == 0, std::to_string(changed) + " border pixels changed, " + std::to_string(masked) + " masked");
    });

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

    // Integer FITS marks its pixels without data with the BLANK card's value.
    // A BLANK of 0 in unsigned data, where the BLANK pixels and their zero
    // would look alike, and one far below signed data, where reading them as
    // numbers would put a deep pit beside every star on the border.
    struct BlankCase {
        const char *name;
        int bitpix;
        double bzero;
        long long blank;
    };
    const BlankCase blanks[] = {{"unsigned 16-bit", 16, 32768, -32768}, {"signed 32-bit", 32, 0, -999999}};
    for (const BlankCase &bc : blanks) {
        runCase(std::string("BLANK pixels of ") + bc.name + " FITS come back as BLANK, the rest as numbers", [&] {
            TempDir dir;
            const Sky sky = makeSky();
            Image img = makeImage(FileFormat::Fits, bc.bitpix, false, 1, kW, kH);
            sky.render(img, 0, 65535);
            auto noData = [&](int x, int y) { return inBorder(x, y) || (x == 77 && y == 99); };
            const std::string in = dir / "in.fits", out = dir / "out.fits";
            {
                fitsfile *f = nullptr;
                int st = 0;
                long naxes[2] = {kW, kH};
                fits_create_diskfile(&f, in.c_str(), &st);
                fits_create_img(f, bc.bitpix, 2, naxes, &st);
                fits_write_key_dbl(f, "BZERO", bc.bzero, -15, nullptr, &st);
                fits_write_key_lng(f, "BLANK", bc.blank, nullptr, &st);
                fits_set_bscale(f, 1.0, 0.0, &st);
                std::vector<double> raw(img.planeSize());
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x) {
                        const std::size_t i = std::size_t(y) * kW + x;
                        raw[i] = noData(x, y) ? double(bc.blank) : img.data[i] - bc.bzero;
                    }
                fits_write_img(f, TDOUBLE, 1, LONGLONG(raw.size()), raw.data(), &st);
                fits_close_file(f, &st);
                CHECK_MSG(st == 0, "cfitsio status " + std::to_string(st));
            }
            ReadResult r = readImage(in);
            CHECK_MSG(r.image.has_value(), r.error);
            if (!r.image)
                return;
            Image &read = *r.image;
            int wrong = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const std::size_t i = std::size_t(y) * kW + x;
                    const bool none = read.noData.size() == read.planeSize() && read.noData[i];
                    wrong += none != noData(x, y) || (!none && read.data[i] != img.data[i]);
                }
            CHECK_MSG(wrong == 0, std::to_string(wrong) + " pixels read wrong");
            Image mask;
            CHECK(removeStars(read, mask, Params{}, nullptr).empty());
            // A value with data that rounds to BLANK must not turn into a
            // pixel without data.
            read.data[std::size_t(100) * kW + 100] = float(bc.bzero + double(bc.blank));
            CHECK(writeImage(read, out, FileFormat::Fits).empty());
            CHECK(writeImage(mask, dir / "mask.fits", FileFormat::Fits).empty());

            // The raw file: the BLANK card kept, BLANK exactly where there was
            // no data, and nowhere else.
            fitsfile *f = nullptr;
            int st = 0;
            fits_open_diskfile(&f, out.c_str(), READONLY, &st);
            LONGLONG blank = 0;
            fits_read_key(f, TLONGLONG, "BLANK", &blank, nullptr, &st);
            CHECK_MSG(st == 0 && blank == bc.blank, "BLANK card lost or changed, status " + std::to_string(st));
            fits_set_bscale(f, 1.0, 0.0, &st);
            std::vector<double> raw(read.planeSize());
            int anynul = 0;
            fits_read_img(f, TDOUBLE, 1, LONGLONG(raw.size()), nullptr, raw.data(), &anynul, &st);
            fits_close_file(f, &st);
            CHECK_MSG(st == 0, "cfitsio status " + std::to_string(st));
            int lost = 0, invented = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const bool none = raw[std::size_t(y) * kW + x] == double(bc.blank);
                    lost += noData(x, y) && !none;
                    invented += !noData(x, y) && none;
                }
            CHECK_MSG(lost == 0 && invented == 0,
                      std::to_string(lost) + " BLANK pixels lost, " + std::to_string(invented) + " made up");

            // The mask holds a value everywhere, 0 where there is no data.
            ReadResult m = readImage(dir / "mask.fits");
            CHECK_MSG(m.image.has_value() && m.image->noData.empty() && !m.image->fits.blank, "mask with BLANK pixels");
            int maskedBlank = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    maskedBlank += noData(x, y) && mask.data[std::size_t(y) * kW + x] != 0.f;
            CHECK_MSG(maskedBlank == 0, std::to_string(maskedBlank) + " pixels without data masked");

            // The stars beside the border go, and leave no pit.
            ReadResult back = readImage(out);
            CHECK_MSG(back.image.has_value(), back.error);
            if (!back.image)
                return;
            for (int k = 0; k < 3; ++k) {
                const SkyStar &s = sky.stars[k];
                const int x = int(std::lround(s.x)), y = int(std::lround(s.y));
                const double left = back.image->data[std::size_t(y) * kW + x] - sky.background(x, y);
                CHECK_MSG(std::fabs(left) < 5 * sky.noise,
                          "star at " + std::to_string(s.x) + "," + std::to_string(s.y) + " leaves " + std::to_string(left));
            }
            CHECK_MSG(rmsNearBorder(*back.image, sky, 6) < 2.0,
                      "RMS beside the border " + std::to_string(rmsNearBorder(*back.image, sky, 6)));
        });
    }
    return finish();
}
