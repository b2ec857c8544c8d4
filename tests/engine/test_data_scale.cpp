// Where the data's full scale lies.  Clipped star cores where the data stop
// short of the file's full scale (a 12- or 14-bit camera's frames kept in 16
// bits, floating-point data clipped below 1, colour channels scaled after they
// clipped) are filled and the stars taken off as when they clip at full scale;
// and a 16-bit camera's frame kept in 32-bit integers gives what it gives in
// 16 bits.
#include "testkit.h"

#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <algorithm>

using namespace quorvel2;
using namespace testkit;

namespace {

Sky makeSky()
{
    Sky sky;
    sky.w = 160;
    sky.h = 140;
    sky.noise = 20;
    // Two stars that clip at every level below, one that clips only in the
    // lowest, and two that never clip.
    sky.stars = {{50.3, 45.6, 400000, 3.2}, {115.7, 95.2, 150000, 3.2}, {120.4, 35.8, 4000, 3.2},
                 {40.2, 105.5, 1500, 3.2},  {85.6, 70.3, 800, 3.2}};
    return sky;
}

struct Case {
    const char *name;
    int bits;
    bool isFloat;
    int channels;
    double clip;                  // the level the data clip at, in the sky's units
    double channelScale[3];       // applied after clipping, as a colour balance does
};

} // namespace

int main()
{
    const Case cases[] = {
        {"14-bit data in a 16-bit file", 16, false, 1, 16383, {1, 1, 1}},
        {"12-bit data in a 16-bit file", 16, false, 1, 4095, {1, 1, 1}},
        {"full-scale 16-bit data", 16, false, 1, 65535, {1, 1, 1}},
        {"floating point clipped at 0.8", 32, true, 1, 0.8 * 65535, {1, 1, 1}},
        {"colour balanced after clipping", 16, false, 3, 16383, {1, 0.83, 0.64}},
    };
    for (const Case &cs : cases)
        runCase(std::string("clipped stars taken off: ") + cs.name, [&] {
            Sky sky = makeSky();
            sky.channels = cs.channels;
            Image img = makeImage(FileFormat::Tiff, cs.bits, cs.isFloat, cs.channels, sky.w, sky.h);
            sky.render(img, 0, cs.clip);
            const std::size_t N = img.planeSize();
            for (int c = 0; c < cs.channels; ++c)
                for (std::size_t i = 0; i < N; ++i) {
                    float &v = img.plane(c)[i];
                    v = float(std::nearbyint(v * cs.channelScale[c]));
                    if (cs.isFloat)
                        v /= 65535.f;
                }
            Image mask;
            CHECK(removeStars(img, mask, Params{}, nullptr).empty());
            const double unit = cs.isFloat ? 65535.0 : 1.0;
            for (int c = 0; c < cs.channels; ++c)
                for (const SkyStar &s : sky.stars) {
                    double sum = 0, worst = 0;
                    int n = 0;
                    for (int y = int(s.y) - 8; y <= int(s.y) + 8; ++y)
                        for (int x = int(s.x) - 8; x <= int(s.x) + 8; ++x) {
                            const double truth = std::min(sky.background(x, y), cs.clip) * cs.channelScale[c];
                            const double e = img.plane(c)[std::size_t(y) * sky.w + x] * unit - truth;
                            sum += e * e;
                            worst = std::max(worst, std::fabs(e));
                            ++n;
                        }
                    const double rms = std::sqrt(sum / n) / sky.noise;
                    CHECK_MSG(rms < 2.0 && worst < 6 * sky.noise,
                              "channel " + std::to_string(c) + ", star of peak " + std::to_string(int(s.peak)) +
                                  ": RMS " + std::to_string(rms) + " noise, worst " + std::to_string(worst));
                }
        });

    runCase("a 16-bit frame in 32-bit integer FITS gives its 16-bit result", [&] {
        Sky sky = makeSky();
        sky.channels = 3;
        Image wide = makeImage(FileFormat::Fits, 32, false, 3, sky.w, sky.h);
        sky.render(wide, 0, 30000); // short of 16-bit full scale: the data's top is no guide
        wide.fits.bitpix = 32;
        Image narrow = wide;
        narrow.bitsPerSample = 16;
        narrow.fits.bitpix = 16;
        narrow.fits.bzero = 32768;
        Image wideMask, narrowMask;
        CHECK(removeStars(wide, wideMask, Params{}, nullptr).empty());
        CHECK(removeStars(narrow, narrowMask, Params{}, nullptr).empty());
        std::size_t differ = 0, maskDiffer = 0;
        for (std::size_t i = 0; i < wide.data.size(); ++i)
            differ += wide.data[i] != narrow.data[i];
        const double wideFull = wideMask.typeRange().second, narrowFull = narrowMask.typeRange().second;
        for (std::size_t i = 0; i < wideMask.data.size(); ++i)
            maskDiffer += std::fabs(wideMask.data[i] / wideFull - narrowMask.data[i] / narrowFull) > 1.0 / 65535;
        CHECK_MSG(differ == 0 && maskDiffer == 0, std::to_string(differ) + " samples and " +
                                                      std::to_string(maskDiffer) + " mask pixels differ");
    });
    return finish();
}
