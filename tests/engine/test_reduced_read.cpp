// The reduced read: each format's samples streamed into block means must give what
// averaging the full read gives, through the same guards as the full read.
#include "testkit.h"

#include "quorvel2/image_file.h"
#include "quorvel2/reduced_image.h"

#include <algorithm>
#include <limits>

#include <tiffio.h>

using namespace quorvel2;
using namespace testkit;

namespace {

// Smooth enough for JPEG to keep, with a ripple that makes every block's mean its own.
float skyValue(int c, int x, int y, double lo, double hi, bool isFloat)
{
    // The two ripples add at most 0.45 to either side of 0.5, so t stays within 0.05 to 0.95 and
    // the clamp is only a guard. The phase 0.7 * c makes the channels differ, so swapped planes
    // show up. Integer formats get whole numbers, which storing does not round again.
    const double t = 0.5 + 0.35 * std::sin(0.11 * x + 0.7 * c) * std::cos(0.09 * y) + 0.1 * std::sin(0.5 * x * 0.3 + y * 0.2);
    const double v = lo + std::clamp(t, 0.0, 1.0) * (hi - lo);
    return isFloat ? float(v) : float(std::nearbyint(v));
}

enum class Holes { None, FloatNaN, FitsBlank };

// One picture to write and the longest side its reduced read may have. Despite its name, extension
// selects a special file layout ("tiled" or "two"); null means the ordinary writer. The file's
// suffix follows from format.
struct Case {
    const char *name;
    FileFormat format;
    int bits;
    bool isFloat;
    int channels;
    int width, height, maxSide;
    Holes holes = Holes::None;
    const char *extension = nullptr;
};

Image makeSky(const Case &k)
{
    Image img = makeImage(k.format, k.bits, k.isFloat, k.channels, k.width, k.height);
    double lo = 0, hi = k.isFloat ? 1.0 : (k.bits > 8 ? 65535.0 : 255.0);
    if (k.format == FileFormat::Fits) {
        // FITS marks floating-point samples by a negative BITPIX, so a 32-bit float image has -32
        // and a 32-bit integer one 32.
        img.fits.bitpix = k.isFloat ? -k.bits : k.bits;
        img.isSigned = !k.isFloat && k.bits > 8;
        if (k.bits == 16) { // unsigned 16-bit through BZERO, as cameras write it
            img.fits.bzero = 32768;
            img.fits.hasScaleCards = true;
        }
        // One million is far below 2^24, the limit up to which a float holds every whole number,
        // so the float planes carry these 32-bit integers exactly.
        if (k.bits == 32 && !k.isFloat)
            hi = 1e6;
    }
    for (int c = 0; c < k.channels; ++c)
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x)
                img.plane(c)[std::size_t(y) * k.width + x] = skyValue(c, x, y, lo, hi, k.isFloat);
    if (k.holes != Holes::None) {
        // A whole corner without data (whole blocks and parts of blocks), and single pixels.
        img.noData.assign(img.planeSize(), 0);
        // One mark serves all channels of a pixel. In the 99 x 51 case the corner spans 33 x 12
        // pixels; with blocks of 4 it covers eight whole blocks across and one column of the
        // ninth, so both empty and partly filled blocks occur.
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x)
                if ((x < k.width / 3 && y < k.height / 4) || (x * 7 + y * 3) % 29 == 0)
                    img.noData[std::size_t(y) * k.width + x] = 1;
        // With BZERO at 32768 the stored value -32768 stands for 0. The sky never goes below about
        // 3277 here, so no real pixel can be taken for a blank one.
        if (k.holes == Holes::FitsBlank)
            img.fits.blank = -32768;
        for (std::size_t i = 0; i < img.planeSize(); ++i)
            if (img.noData[i])
                for (int c = 0; c < k.channels; ++c)
                    img.plane(c)[i] = 0.f;
    }
    return img;
}

// A 16-bit RGB file in tiles, one plane after the other: the layout the engine's writer never makes.
bool writeTiledPlanar(const Image &img, const std::string &path)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // Each channel gets its own set of tiles, so the last argument of TIFFWriteTile selects the
    // plane and a tile holds 16 x 16 samples of one channel.
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // TIFF wants tile sides in multiples of 16. The 50 x 37 picture needs 4 x 3 tiles per plane,
    // of which the right ones hold 2 columns of picture and the bottom ones 5 rows; a reader must
    // drop the rest.
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<std::uint16_t> tile(16 * 16);
    bool ok = true;
    for (int c = 0; c < 3; ++c)
        for (int ty = 0; ty < img.height; ty += 16)
            for (int tx = 0; tx < img.width; tx += 16) {
                // The buffer is reused, so without this the padding of an edge tile would carry
                // samples of the tile before it.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = 0; y < 16 && ty + y < img.height; ++y)
                    for (int x = 0; x < 16 && tx + x < img.width; ++x)
                        tile[std::size_t(y) * 16 + x] =
                            std::uint16_t(img.plane(c)[std::size_t(ty + y) * img.width + tx + x]);
                // After one failure the && skips all further writes, but the loops still run out
                // and the file is closed below.
                ok = ok && TIFFWriteTile(t, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, std::uint16_t(c)) >= 0;
            }
    TIFFClose(t);
    return ok;
}

struct Expected {
    std::vector<float> means;   // NaN where a block has no data
    std::vector<float> samples; // the block's first pixel, NaN without data
    double lowest = INFINITY, highest = -INFINITY;
};

// Works out the reference from a full read, the plain way: visit every block of every channel,
// leave out pixels without data, and note the extremes of the single pixels on the way.
Expected blockMeans(const Image &full, int factor)
{
    // Division rounding up, so leftover pixels get a block of their own: 101 pixels at factor 6
    // give 17 blocks, the last only 5 wide. Such a block is averaged over the pixels it has, not
    // over factor * factor.
    const int w = (full.width + factor - 1) / factor, h = (full.height + factor - 1) / factor;
    Expected e;
    const std::size_t n = std::size_t(w) * h;
    // Starting from NaN means a block that meets no valid pixel needs no further handling: it
    // simply keeps its NaN.
    e.means.assign(n * full.channels, std::numeric_limits<float>::quiet_NaN());
    e.samples = e.means;
    for (int c = 0; c < full.channels; ++c)
        for (int ry = 0; ry < h; ++ry)
            for (int rx = 0; rx < w; ++rx) {
                double sum = 0;
                int count = 0;
                for (int y = ry * factor; y < std::min(full.height, (ry + 1) * factor); ++y)
                    for (int x = rx * factor; x < std::min(full.width, (rx + 1) * factor); ++x) {
                        const std::size_t i = std::size_t(y) * full.width + x;
                        if (!full.noData.empty() && full.noData[i])
                            continue;
                        const float v = full.plane(c)[i];
                        sum += v;
                        ++count;
                        e.lowest = std::min(e.lowest, double(v));
                        e.highest = std::max(e.highest, double(v));
                        // Only the block's top left pixel counts as its sample. If that pixel has
                        // no data the sample stays NaN, even where the block's mean exists.
                        if (x == rx * factor && y == ry * factor)
                            e.samples[std::size_t(c) * n + std::size_t(ry) * w + rx] = v;
                    }
                if (count > 0)
                    e.means[std::size_t(c) * n + std::size_t(ry) * w + rx] = float(sum / count);
            }
    return e;
}

// The reduced image's samples with its no-data marks as NaN, to compare with Expected.
std::vector<float> withHoles(const Image &img)
{
    std::vector<float> v = img.data;
    // The data holds the channels one after the other but the marks cover a single plane, so k % n
    // finds the mark belonging to sample k of any channel.
    const std::size_t n = img.planeSize();
    if (!img.noData.empty())
        for (std::size_t k = 0; k < v.size(); ++k)
            if (img.noData[k % n])
                v[k] = std::numeric_limits<float>::quiet_NaN();
    return v;
}

// Largest difference, relative to the value when it is above 1; a hole against a value is infinite.
double worstDifference(const std::vector<float> &a, const std::vector<float> &b, double *mean = nullptr)
{
    if (a.size() != b.size())
        return INFINITY;
    double worst = 0, total = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        // NaN has to be handled before the arithmetic: std::max(worst, NaN) returns worst, so a
        // hole facing a value would otherwise go unnoticed. Two holes agree and are skipped.
        if (std::isnan(a[k]) || std::isnan(b[k])) {
            if (std::isnan(a[k]) != std::isnan(b[k]))
                return INFINITY;
            continue;
        }
        const double d = std::abs(double(a[k]) - b[k]) / std::max(1.0, std::abs(double(b[k])));
        worst = std::max(worst, d);
        total += std::abs(double(a[k]) - b[k]);
    }
    // This average is in the samples' own units, not relative. It is left unset on the early
    // returns, so callers set it beforehand.
    if (mean)
        *mean = a.empty() ? 0 : total / a.size();
    return worst;
}

void meansOfEveryFormat(TempDir &dir)
{
    // The sizes are mostly no multiples of the resulting factor, so that cut-off blocks at the
    // right and bottom edges are tested too. The 40 x 30 picture with limit 40 gives factor 1,
    // where every block is one pixel.
    const Case cases[] = {
        {"PNG 8-bit grey", FileFormat::Png, 8, false, 1, 101, 67, 20},
        {"PNG 16-bit RGB", FileFormat::Png, 16, false, 3, 90, 120, 32},
        {"PNG no larger than the limit", FileFormat::Png, 16, false, 1, 40, 30, 40},
        {"TIFF 8-bit RGB", FileFormat::Tiff, 8, false, 3, 77, 50, 16},
        {"TIFF 16-bit grey", FileFormat::Tiff, 16, false, 1, 64, 64, 16},
        {"TIFF float grey with holes", FileFormat::Tiff, 32, true, 1, 70, 45, 12, Holes::FloatNaN},
        {"TIFF 16-bit RGB in planar tiles", FileFormat::Tiff, 16, false, 3, 50, 37, 10, Holes::None, "tiled"},
        {"FITS 8-bit", FileFormat::Fits, 8, false, 1, 45, 60, 15},
        {"FITS unsigned 16-bit with BLANK", FileFormat::Fits, 16, false, 1, 99, 51, 25, Holes::FitsBlank},
        {"FITS 32-bit integer cube", FileFormat::Fits, 32, false, 3, 40, 41, 9},
        {"FITS float cube with holes", FileFormat::Fits, 32, true, 3, 66, 43, 11, Holes::FloatNaN},
        {"FITS double", FileFormat::Fits, 64, true, 1, 30, 70, 7},
        {"FITS first of two images", FileFormat::Fits, 16, false, 1, 48, 36, 8, Holes::None, "two"},
        {"JPEG grey, decoder shrinks by 4", FileFormat::Jpeg, 8, false, 1, 128, 96, 32},
        {"JPEG RGB, decoder shrinks by 2", FileFormat::Jpeg, 8, false, 3, 101, 75, 34},
        {"JPEG RGB, decoder shrinks by 8", FileFormat::Jpeg, 8, false, 3, 160, 120, 10},
    };
    for (const Case &k : cases) {
        runCase(std::string("block means: ") + k.name, [&] {
            const std::string ext = k.format == FileFormat::Png    ? ".png"
                                    : k.format == FileFormat::Tiff ? ".tif"
                                    : k.format == FileFormat::Jpeg ? ".jpg"
                                                                   : ".fits";
            const std::string path = dir / (std::string("sky") + ext);
            const Image sky = makeSky(k);
            const std::string layout = k.extension ? k.extension : "";
            if (layout == "tiled") {
                CHECK(writeTiledPlanar(sky, path));
            } else if (layout == "two") {
                // The second image is smaller, 20 x 10, so a reader that took it instead of the
                // first would fail the size checks below.
                ImageFile file;
                file.format = k.format;
                file.images = {sky, makeSky(Case{k.name, k.format, k.bits, k.isFloat, k.channels, 20, 10, 1})};
                CHECK(writeImageFile(file, path, k.format).empty());
            } else {
                CHECK(writeImage(sky, path, k.format).empty());
            }
            // The reference is the full read of the same file, not the sky in memory. What JPEG
            // loses in coding is then in both sides, and the comparison is about the reduction
            // alone.
            const ReadResult full = readImage(path);
            CHECK_MSG(full.image.has_value(), full.error);
            const ReducedReadResult reduced = readImageReduced(path, k.maxSide);
            CHECK_MSG(reduced.image.has_value(), reduced.error);
            if (!full.image || !reduced.image)
                return;
            const ReducedImage &r = *reduced.image;
            // The smallest whole factor that fits the limit, by division rounding up: for 101
            // pixels and limit 20 it is 6, giving 17 blocks, while 5 would give 21. JPEG may end
            // on a larger factor because the decoder's own shrinking comes in fixed steps.
            const int standard = (std::max(k.width, k.height) + k.maxSide - 1) / k.maxSide;
            CHECK(r.fullWidth == k.width && r.fullHeight == k.height);
            CHECK_MSG(k.format == FileFormat::Jpeg ? r.factor >= standard : r.factor == standard,
                      std::to_string(r.factor));
            CHECK(std::max(r.means.width, r.means.height) <= k.maxSide);
            CHECK(r.means.width == (k.width + r.factor - 1) / r.factor);
            CHECK(r.means.height == (k.height + r.factor - 1) / r.factor);
            CHECK(r.means.channels == k.channels && r.samples.width == r.means.width &&
                  r.samples.height == r.means.height);
            CHECK(r.means.format == k.format && r.means.bitsPerSample == full.image->bitsPerSample &&
                  r.means.isFloat == full.image->isFloat);
            const Expected e = blockMeans(*full.image, r.factor);
            double meanDiff = 0;
            const double worst = worstDifference(withHoles(r.means), e.means, &meanDiff);
            if (k.format == FileFormat::Jpeg) {
                // The decoder's own reduction works on the coded blocks: close to the means, not equal.
                CHECK_MSG(worst < 0.05 && meanDiff < 1.5, std::to_string(worst) + " " + std::to_string(meanDiff));
                return;
            }
            // Means may differ by rounding in the summation, so they get a tolerance. Samples and
            // extremes are single pixels taken over unchanged, so they must match exactly.
            CHECK_MSG(worst < 1e-5, std::to_string(worst));
            CHECK_MSG(worstDifference(withHoles(r.samples), e.samples) == 0.0, "first samples differ");
            CHECK(r.lowest == e.lowest && r.highest == e.highest);
            // NaN left in the data itself would satisfy the comparisons above, so the separate
            // no-data marks are asked for here.
            if (k.holes != Holes::None)
                CHECK(!r.means.noData.empty() && !r.samples.noData.empty());
        });
    }
}

void damagedFilesRefused(TempDir &dir)
{
    // Shared by all the damages: each case sets format and bits anew before it writes its good
    // file.
    Case k{"", FileFormat::Png, 16, false, 3, 200, 150, 50};
    struct Damage {
        const char *name;
        FileFormat format;
        const char *ext;
        std::function<std::string(const std::string &)> spoil;
    };
    const auto cutInHalf = [](const std::string &bytes) { return bytes.substr(0, bytes.size() / 2); };
    const auto garbage = [](const std::string &) { return std::string(5000, '\x5a'); };
    const Damage damages[] = {
        {"truncated PNG", FileFormat::Png, ".png", cutInHalf},
        {"truncated TIFF", FileFormat::Tiff, ".tif", cutInHalf},
        {"truncated JPEG", FileFormat::Jpeg, ".jpg", cutInHalf},
        {"truncated FITS", FileFormat::Fits, ".fits", cutInHalf},
        {"PNG of noise", FileFormat::Png, ".png", garbage},
        {"TIFF of noise", FileFormat::Tiff, ".tif", garbage},
        {"JPEG of noise", FileFormat::Jpeg, ".jpg", garbage},
        {"FITS of noise", FileFormat::Fits, ".fits", garbage},
        {"FITS claiming 60000 x 60000 pixels", FileFormat::Fits, ".fits",
         [](const std::string &bytes) {
             // A FITS header card keeps its number right-aligned in columns 11 to 30, hence offset
             // 10 and exactly 20 characters; the length stays the same, so no later card moves.
             // The header then claims 21.6 GB of samples for three 16-bit channels, while the file
             // holds the 180000 bytes of a 200 x 150 picture.
             std::string b = bytes;
             for (const char *key : {"NAXIS1  =", "NAXIS2  ="}) {
                 const std::size_t at = b.find(key);
                 if (at != std::string::npos)
                     b.replace(at + 10, 20, "               60000");
             }
             return b;
         }},
    };
    for (const Damage &d : damages) {
        runCase(std::string("refused: ") + d.name, [&] {
            k.format = d.format;
            k.bits = d.format == FileFormat::Jpeg ? 8 : 16;
            const std::string good = dir / (std::string("good") + d.ext);
            const std::string bad = dir / (std::string("bad") + d.ext);
            CHECK(writeImage(makeSky(k), good, d.format).empty());
            writeFile(bad, d.spoil(readFile(good)));
            const ReducedReadResult r = readImageReduced(bad, 50);
            CHECK_MSG(!r.image.has_value(), "read a damaged file");
            // The word looked for is the damaged file's base name, so the message must tell which
            // file failed. The full read has to refuse the same file, which keeps the two readers'
            // guards in step.
            CHECK_MSG(contains(r.error, "bad") && !readImage(bad).image.has_value(), r.error);
        });
    }
    // The folder bears a valid image suffix, so the refusal must come from what the path is and
    // not from its name.
    runCase("refused: a folder", [&] {
        ::mkdir((dir / "folder.fits").c_str(), 0700);
        const ReducedReadResult r = readImageReduced(dir / "folder.fits", 50);
        CHECK_MSG(!r.image && contains(r.error, "is a folder"), r.error);
    });
    // No such file is ever created, so the message must be about the type and not about a missing
    // file.
    runCase("refused: unknown extension", [&] {
        const ReducedReadResult r = readImageReduced(dir / "x.gif", 50);
        CHECK_MSG(!r.image && contains(r.error, "unsupported file type"), r.error);
    });
}

} // namespace

int main()
{
    TempDir dir;
    meansOfEveryFormat(dir);
    damagedFilesRefused(dir);
    return finish();
}
