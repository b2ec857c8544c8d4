// The star mask's ramp: nothing where no light was taken, full scale where
// the data were filled, and in between a straight ramp in units of the noise
// there, from mask_threshold to mask_full.  A masked pixel of an integer mask
// never rounds down to the unmasked value.
#include "testkit.h"

#include "noise_map.h"
#include "star_mask.h"

#include <cmath>
#include <string>
#include <vector>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSide = 64;
constexpr float kNoise = 0.01f; // the luminance noise everywhere, working units

// A noise map of kNoise everywhere, on the tiles the engine uses.
NoiseMap flatNoise()
{
    NoiseMap m;
    m.tile = 32;
    m.gw = m.gh = kSide / m.tile;
    m.g.assign(std::size_t(m.gw) * m.gh, kNoise);
    return m;
}

struct Pixel {
    const char *name;
    double taken; // light taken, in noise sigma (negative: a wing's dip)
    bool filled;
    double want;  // mask level, as a share of full scale
};

const std::vector<Pixel> kPixels = {
    {"nothing taken", 0.0, false, 0.0},
    {"light taken below the threshold", 0.5, false, 0.0},
    {"at the threshold", 1.0, false, 0.0},
    {"a quarter up the ramp", 1.5, false, 0.25},
    {"half way", 2.0, false, 0.5},
    {"at full", 3.0, false, 1.0},
    {"far above full", 300.0, false, 1.0},
    {"a dip (light put back)", -5.0, false, 0.0},
    {"filled, nothing taken", 0.0, true, 1.0},
    {"filled, a dip", -5.0, true, 1.0},
};

// Runs the ramp from 1 to 3 sigma over one pixel per row of kPixels, on a
// mask made for `img`; returns the mask.
Image ramp(const Image &img, double channelRatio = 1.0)
{
    Image mask = emptyMask(img);
    Plane model(kSide, kSide);
    std::vector<std::uint8_t> filled(model.v.size(), 0);
    for (std::size_t i = 0; i < kPixels.size(); ++i) {
        model.v[i * 37] = float(kPixels[i].taken * kNoise * channelRatio);
        filled[i * 37] = kPixels[i].filled;
    }
    const NoiseMap noise = flatNoise();
    rampMaskLevels(mask, {filled, model, noise, channelRatio, 1.0, 3.0, 2}, mask.data.data());
    return mask;
}

Image imageOf(FileFormat f, int bits, bool isFloat)
{
    return makeImage(f, bits, isFloat, 3, kSide, kSide);
}

} // namespace

int main()
{
    runCase("16-bit mask: each pixel on the ramp, unmasked pixels at 0", [] {
        const Image mask = ramp(imageOf(FileFormat::Tiff, 16, false));
        CHECK(mask.channels == 1 && mask.width == kSide && mask.height == kSide);
        for (std::size_t i = 0; i < kPixels.size(); ++i) {
            const double got = mask.data[i * 37] / 65535.0;
            CHECK_MSG(std::fabs(got - kPixels[i].want) < 1e-6, std::string(kPixels[i].name) + ": " + std::to_string(got));
        }
        std::size_t masked = 0;
        for (float v : mask.data)
            masked += v != 0.f;
        CHECK_MSG(masked == 6, std::to_string(masked) + " pixels masked"); // those with want > 0
    });

    runCase("the ramp is measured against the channels' noise", [] {
        // The same light in sigma, with noise twice the luminance's in the
        // channels: the same mask.
        const Image a = ramp(imageOf(FileFormat::Tiff, 16, false)), b = ramp(imageOf(FileFormat::Tiff, 16, false), 2.0);
        CHECK(a.data == b.data);
    });

    runCase("float mask: 0 to 1", [] {
        const Image mask = ramp(imageOf(FileFormat::Tiff, 32, true));
        CHECK(mask.isFloat);
        for (std::size_t i = 0; i < kPixels.size(); ++i)
            CHECK_MSG(std::fabs(mask.data[i * 37] - kPixels[i].want) < 1e-6, kPixels[i].name);
    });

    runCase("integer masks: a pixel just on the ramp is at least one step above zero", [] {
        struct Row {
            const char *name;
            Image img;
            double zero, full;
        };
        Image signedFits = imageOf(FileFormat::Fits, 16, false);
        signedFits.isSigned = true;
        signedFits.fits.bitpix = 16; // -32768 .. 32767: the mask starts at 0
        Image unsignedFits = imageOf(FileFormat::Fits, 16, false);
        unsignedFits.isSigned = true;
        unsignedFits.fits.bitpix = 16;
        unsignedFits.fits.bzero = 32768; // 0 .. 65535
        const std::vector<Row> rows = {
            {"8-bit PNG", imageOf(FileFormat::Png, 8, false), 0, 255},
            {"16-bit TIFF", imageOf(FileFormat::Tiff, 16, false), 0, 65535},
            {"signed 16-bit FITS", signedFits, 0, 32767},
            {"unsigned 16-bit FITS", unsignedFits, 0, 65535},
        };
        for (const Row &r : rows) {
            CHECK_MSG(maskZeroOf(r.img) == r.zero, r.name);
            Image mask = emptyMask(r.img);
            Plane model(kSide, kSide);
            model.v[5] = float(1.00001 * kNoise); // a two-hundred-thousandth of the ramp: below one step
            model.v[6] = float(10 * kNoise);
            const std::vector<std::uint8_t> filled(model.v.size(), 0);
            const NoiseMap noise = flatNoise();
            rampMaskLevels(mask, {filled, model, noise, 1.0, 1.0, 3.0, 1}, mask.data.data());
            CHECK_MSG(mask.data[5] == float(r.zero + 1.0), std::string(r.name) + ": " + std::to_string(mask.data[5]));
            CHECK_MSG(mask.data[6] == float(r.full), std::string(r.name) + ": " + std::to_string(mask.data[6]));
            CHECK_MSG(mask.data[7] == float(r.zero), r.name);
        }
    });

    runCase("the empty mask keeps the format and drops what belongs to the image alone", [] {
        Image img = imageOf(FileFormat::Fits, 16, false);
        img.fits.blank = -32768;
        img.fits.cards = {"OBJECT  = 'M42'"};
        img.tiff.icc = {1, 2, 3};
        img.png.icc = {4, 5};
        img.tiff.photometric = 2;
        const Image mask = emptyMask(img);
        CHECK(mask.format == img.format && mask.bitsPerSample == 16 && !mask.isFloat);
        CHECK(mask.channels == 1 && mask.data.size() == img.planeSize());
        CHECK(!mask.fits.blank.has_value());
        CHECK(mask.fits.cards == img.fits.cards);
        CHECK(mask.tiff.icc.empty() && mask.png.icc.empty());
        CHECK(mask.tiff.photometric == 1);
    });
    return finish();
}
