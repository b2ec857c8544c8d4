/*
 * Reads and writes TIFF, PNG, JPEG and FITS images through libtiff, libpng, libjpeg and cfitsio.
 * The format picks a reader, which checks the header before allocating for pixels, then fills an
 * Image with float samples, one whole channel after another and alpha apart, in the file's own
 * scale. Resolution, profiles, markers and header cards travel in the Image, so that the matching
 * writer can put them back. Failures come back as text: the libpng and libjpeg error handlers jump
 * back to a setjmp in a core function, and its caller then releases the library objects and the
 * file.
 */
#include "quorvel2/image.h"
#include "fits_write_target.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <tiffio.h>
#include <png.h>
#include <jpeglib.h>
#include <jerror.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel2 {

namespace {

// Returns the extension in lower case without its dot: "/a/b.TIF" gives "tif". A dot in a
// directory name does not count, so "/a.d/b" gives an empty string, as does a path without a dot.
std::string lowerExt(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string e = path.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the cast to unsigned char.
    for (char &c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// Returns an empty string when the size is acceptable, otherwise the reason it is not. The readers
// call this before they allocate for pixels.
std::string checkSize(std::uint64_t w, std::uint64_t h)
{
    if (w == 0 || h == 0)
        return "image has no pixels";
    // The sides are tested before the product, so w * h is formed only once both are bounded and
    // cannot wrap around.
    if (w > std::uint64_t(kMaxSide) || h > std::uint64_t(kMaxSide) || w * h > kMaxPixels)
        return "image of " + std::to_string(w) + "x" + std::to_string(h) + " pixels exceeds the limit of " +
               std::to_string(kMaxPixels / 1'000'000) + " megapixels (" + std::to_string(kMaxSide) + " per side)";
    return {};
}

// A file far too small for the pixels its header claims is damaged or
// hostile: refuse it before allocating for those pixels.  `ratio` is the
// largest expansion the format's coding can achieve.
std::string checkPlausible(const std::string &path, std::uint64_t rawBytes, double ratio)
{
    struct stat st {};
    // A failed stat refuses nothing here; the reader goes on and reports its own errors.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    // With ratio 1 a file of 100 bytes may claim at most 100 raw bytes, with ratio 5000 up to
    // 500,000. An empty file counts as one byte.
    if (double(rawBytes) > ratio * double(std::max<off_t>(st.st_size, 1)))
        return "file of " + std::to_string(st.st_size) + " bytes is too small for the image size in its header";
    return {};
}

// Rounds and clamps a physical value to an integer range.
inline double quantise(double v, double lo, double hi)
{
    // lo and hi are whole numbers, so clamping before rounding gives the
    // same as after; a NaN becomes lo.
    if (!(v >= lo))
        return lo;
    if (v > hi)
        return hi;
    // Half to even, as nearbyint in the default rounding mode, without a
    // library call per sample: past 2^52 a double holds whole numbers only.
    constexpr double k = 4503599627370496.0;
    // Adding 2^52 leaves no bits for a fraction, so the sum itself rounds: 2.5 becomes 2 and 3.5
    // becomes 4. Subtracting gives the whole number back. This needs strict floating point; a
    // compiler allowed to reassociate would reduce it to v.
    return v >= 0 ? (v + k) - k : (v - k) + k;
}

// Allocation guarded against exceptions: a failed allocation is an error, not a crash.
template <class T>
bool tryResize(std::vector<T> &v, std::size_t n, std::string &err)
{
    try {
        // assign also overwrites old content, so the elements all start at zero. The noData mask
        // and the alpha plane rely on that.
        v.assign(n, T{});
    } catch (const std::bad_alloc &) {
        err = "out of memory";
        return false;
    }
    return true;
}

// Pixels with a sample that is not finite hold no data: NaN and infinities
// carry no light, and would poison every statistic downstream.  They are
// marked in img.noData and read as 0 in every channel.
bool markNoData(Image &img, std::string &err)
{
    const std::size_t n = img.planeSize();
    // The first pass only marks. The mask is allocated at the first bad sample, so an image
    // without one keeps noData empty, which the writers take to mean that all pixels hold data.
    for (std::size_t k = 0; k < img.data.size(); ++k) {
        if (std::isfinite(img.data[k]))
            continue;
        if (img.noData.empty() && !tryResize(img.noData, n, err))
            return false;
        // One mask serves all channels: with n = 100, sample 250 lies in the third channel and
        // marks pixel 50.
        img.noData[k % n] = 1;
    }
    // A second pass is needed because a pixel may be bad in one channel only, and its other
    // channels must then be cleared too.
    if (!img.noData.empty())
        for (std::size_t i = 0; i < n; ++i)
            if (img.noData[i])
                for (int c = 0; c < img.channels; ++c)
                    img.data[std::size_t(c) * n + i] = 0.f;
    return true;
}

// ---------------------------------------------------------------- TIFF

int tiffErrorHandler(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    auto *msg = static_cast<std::string *>(user);
    // The first message is kept, since later ones are often just consequences of it. Text beyond
    // the buffer is cut off.
    if (msg->empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        *msg = (module ? std::string(module) + ": " : std::string()) + buf;
    }
    // A nonzero return tells libtiff that the message is dealt with, so its global handler does
    // not print it as well.
    return 1;
}

// Warnings are dropped. They must not reach the message string, because readTiff and writeTiff
// treat any text there as a failure.
int tiffWarningHandler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// Lets a unique_ptr close the handle on every early return.
struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

// Opens a file with per-handle error reporting, or returns null. The handle keeps a pointer to
// msg, so msg must outlive it: callers declare the string before the handle, which is then
// destroyed first.
TIFF *openTiff(const std::string &path, const char *mode, std::string &msg)
{
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffErrorHandler, &msg);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarningHandler, nullptr);
    // No single allocation inside libtiff may exceed 512 MiB, whatever sizes the file's tags
    // state.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(512) << 20);
    TIFF *t = TIFFOpenExt(path.c_str(), mode, opts);
    // The options are needed only during the open and can be freed even when it failed.
    TIFFOpenOptionsFree(opts);
    return t;
}

// Works in three steps: tags are read and checked, metadata is copied, then tiles or strips are
// decoded through one shared store function. An error at any step drops the image, so a result
// holds either pixels or an error.
ReadResult readTiff(const std::string &path)
{
    ReadResult r;
    std::string msg;
    std::unique_ptr<TIFF, TiffCloser> tif(openTiff(path, "r", msg));
    auto fail = [&](const std::string &why) {
        r.error = "cannot read TIFF " + path + ": " + why;
        r.image.reset();
        return r;
    };
    if (!tif)
        return fail(msg.empty() ? "not a TIFF file" : msg);
    TIFF *t = tif.get();
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bps = 1, fmt = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photo = 0, comp = 1;
    // The two sizes have no default in TIFF, so a file without them is refused. The Defaulted
    // calls below fill in the standard's value for a missing tag.
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h))
        return fail("missing image size");
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &fmt);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &comp);
    // Without a photometric tag the sample count decides: three or more samples are taken as RGB,
    // fewer as grey.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo))
        photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (auto e = checkSize(w, h); !e.empty())
        return fail(e);
    const bool isFloat = fmt == SAMPLEFORMAT_IEEEFP;
    if (!((fmt == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) || (isFloat && bps == 32)))
        return fail("unsupported sample type (" + std::to_string(bps) + "-bit, format " + std::to_string(fmt) +
                    "); supported: 8/16-bit unsigned, 32-bit float");
    // The number of colour channels. One sample beyond it is alpha, so spp = 4 with RGB gives
    // colour = 3 and an alpha plane.
    int colour = 0;
    if (photo == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2))
        colour = 1;
    else if (photo == PHOTOMETRIC_RGB && (spp == 3 || spp == 4))
        colour = 3;
    else
        return fail("unsupported colour layout (photometric " + std::to_string(photo) + ", " + std::to_string(spp) +
                    " samples); supported: grey or RGB, optionally with alpha");
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE)
        return fail("bad planar configuration");
    // A codec libtiff knows by number may still be left out of the library's build; asking here
    // gives a clear message before any pixel is read.
    if (!TIFFIsCODECConfigured(comp))
        return fail("unsupported compression " + std::to_string(comp));
    {
        // Uncompressed pixels must all be in the file, so its size has to cover them. Compressed
        // data gets a wide allowance instead.
        const double ratio = comp == COMPRESSION_NONE ? 1.0 : 5000.0;
        if (auto e = checkPlausible(path, std::uint64_t(w) * h * spp * (bps / 8), ratio); !e.empty())
            return fail(e);
    }

    Image img;
    img.format = FileFormat::Tiff;
    img.width = int(w);
    img.height = int(h);
    img.channels = colour;
    img.bitsPerSample = bps;
    img.isFloat = isFloat;
    // Kept so that writeTiff can use the same compression again, where it is one of those it
    // writes.
    img.tiff.compression = comp;
    img.tiff.photometric = photo;
    std::uint16_t orient = 1;
    // The plain TIFFGetField tells whether the tag is present. The flag keeps writeTiff from
    // adding an orientation the source did not have.
    if (TIFFGetField(t, TIFFTAG_ORIENTATION, &orient)) {
        img.tiff.hasOrientation = true;
        img.tiff.orientation = orient;
    }
    float xr = 0, yr = 0;
    // Resolution counts only when both axes are given; the unit falls back to the standard's
    // default.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr)) {
        img.tiff.hasResolution = true;
        img.tiff.xResolution = xr;
        img.tiff.yResolution = yr;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        img.tiff.resolutionUnit = unit;
    }
    std::uint32_t iccLen = 0;
    void *iccData = nullptr;
    // The profile's memory belongs to libtiff and goes with the handle, so the bytes are copied.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &iccData) && iccData && iccLen > 0)
        img.tiff.icc.assign(static_cast<std::uint8_t *>(iccData), static_cast<std::uint8_t *>(iccData) + iccLen);

    const std::size_t n = img.planeSize();
    std::string err;
    if (!tryResize(img.data, n * colour, err))
        return fail(err);
    if (spp > colour && !tryResize(img.alpha, n, err))
        return fail(err);
    const int bytes = bps / 8;
    // libtiff has already put the samples in the machine's byte order. memcpy reads them without
    // any demand on alignment. Integer values keep their scale, 0 to 255 or 0 to 65535.
    auto sampleAt = [&](const std::uint8_t *p) -> float {
        if (bps == 8)
            return float(*p);
        if (bps == 16) {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return float(v);
        }
        float v;
        std::memcpy(&v, p, 4);
        return v;
    };
    // Colour samples that are not finite are marked by markNoData() once all
    // are read; an alpha sample that is not finite is simply transparent.
    auto store = [&](int s, std::size_t x, std::size_t y, float v) {
        if (s < colour)
            img.data[std::size_t(s) * n + y * w + x] = v;
        else if (s == colour)
            img.alpha[y * w + x] = std::isfinite(v) ? v : 0.f;
    };
    // Separate planes are read one after another with one sample per pixel; interleaved data is
    // one plane with spp samples per pixel. For RGB this means 3 planes of 1 sample, or 1 plane of
    // 3.
    const int planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    const int perPixel = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
    std::vector<std::uint8_t> buf;
    if (TIFFIsTiled(t)) {
        std::uint32_t tw = 0, th = 0;
        if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
            th == 0 || tw > 65536 || th > 65536)
            return fail("bad tile size");
        const tmsize_t tsize = TIFFTileSize(t);
        const std::uint64_t need = std::uint64_t(tw) * th * perPixel * bytes;
        // The loops below index the buffer by tile width, height and sample size, so libtiff's
        // tile size must cover that product. The upper limit bounds the buffer a header can ask
        // for.
        if (tsize <= 0 || std::uint64_t(tsize) < need || need > (std::uint64_t(256) << 20))
            return fail("bad tile size");
        if (!tryResize(buf, std::size_t(tsize), err))
            return fail(err);
        for (int pl = 0; pl < planes; ++pl)
            for (std::uint32_t ty = 0; ty < h; ty += th)
                for (std::uint32_t tx = 0; tx < w; tx += tw) {
                    const ttile_t tile = TIFFComputeTile(t, tx, ty, 0, std::uint16_t(pl));
                    if (TIFFReadEncodedTile(t, tile, buf.data(), tsize) < 0)
                        return fail(msg.empty() ? "damaged tile" : msg);
                    // Edge tiles are stored at full size, and the part beyond the image is
                    // padding. With w = 100 and tw = 64 the second tile gives only 36 columns,
                    // though its rows are still 64 pixels apart.
                    for (std::uint32_t y = 0; y < th && ty + y < h; ++y)
                        for (std::uint32_t x = 0; x < tw && tx + x < w; ++x) {
                            const std::uint8_t *p = buf.data() + (std::size_t(y) * tw + x) * perPixel * bytes;
                            // With separate planes the plane number is the channel; otherwise the
                            // sample's place within the pixel is.
                            for (int s = 0; s < perPixel; ++s)
                                store(planes > 1 ? pl : s, tx + x, ty + y, sampleAt(p + s * bytes));
                        }
                }
    } else {
        std::uint32_t rps = h;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
        // libtiff's default for a missing tag is the largest 32-bit value, meaning a single strip.
        // Capping it at h also keeps the rounding sum below from overflowing.
        if (rps == 0 || rps > h)
            rps = h;
        // Rounds up: 100 rows in strips of 32 make 4 strips, the last holding 100 - 96 = 4 rows.
        const std::uint32_t stripsPerPlane = (h + rps - 1) / rps;
        if (TIFFNumberOfStrips(t) < stripsPerPlane * std::uint32_t(planes))
            return fail("missing strips");
        const std::uint64_t stripBytes = std::uint64_t(rps) * w * perPixel * bytes;
        if (stripBytes > (std::uint64_t(512) << 20))
            return fail("strip too large");
        if (!tryResize(buf, std::size_t(stripBytes), err))
            return fail(err);
        for (int pl = 0; pl < planes; ++pl)
            for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
                const std::uint32_t y0 = s * rps, rows = std::min(rps, h - y0);
                const tmsize_t want = tmsize_t(std::uint64_t(rows) * w * perPixel * bytes);
                // Strips are numbered plane by plane, hence the offset. Only the bytes of the rows
                // that exist are asked for, so a short last strip is no error, while fewer bytes
                // than that mean lost data.
                const tmsize_t got = TIFFReadEncodedStrip(t, pl * stripsPerPlane + s, buf.data(), want);
                if (got < want)
                    return fail(msg.empty() ? "truncated or damaged strip" : msg);
                for (std::uint32_t y = 0; y < rows; ++y)
                    for (std::uint32_t x = 0; x < w; ++x) {
                        const std::uint8_t *p = buf.data() + (std::size_t(y) * w + x) * perPixel * bytes;
                        for (int c = 0; c < perPixel; ++c)
                            store(planes > 1 ? pl : c, x, y0 + y, sampleAt(p + c * bytes));
                    }
            }
    }
    // libtiff can report an error and still return data, so any stored message fails the read even
    // when all the calls succeeded.
    if (!msg.empty())
        return fail(msg);
    // Integer samples are finite by nature, so only float files need the scan.
    if (isFloat && !markNoData(img, err))
        return fail(err);
    r.image = std::move(img);
    return r;
}

// Writes interleaved strips, whatever layout the source had. Integer samples are rounded and
// clamped to the image's range; float samples are written as they are, except for pixels without
// data.
std::string writeTiff(const Image &img, const std::string &path)
{
    std::string msg;
    std::unique_ptr<TIFF, TiffCloser> tif(openTiff(path, "w", msg));
    if (!tif)
        return "cannot create " + path + (msg.empty() ? "" : ": " + msg);
    TIFF *t = tif.get();
    const int spp = img.channels + (img.alpha.empty() ? 0 : 1);
    // Integer depths other than 8 go to the next size TIFF output uses here: a 12-bit image is
    // stored in 16 bits.
    const int bps = img.isFloat ? 32 : (img.bitsPerSample <= 8 ? 8 : 16);
    // TIFFSetField takes variable arguments and cannot convert them, so each value is cast to the
    // type its tag expects.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(img.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(img.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bps));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, std::uint16_t(img.isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(img.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    if (!img.alpha.empty()) {
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &extra);
    }
    std::uint16_t comp = img.tiff.compression;
    // Only these lossless codecs are carried over. An image read with another compression, such as
    // JPEG, is written uncompressed, so no second loss is added.
    if (comp != COMPRESSION_LZW && comp != COMPRESSION_ADOBE_DEFLATE && comp != COMPRESSION_DEFLATE)
        comp = COMPRESSION_NONE;
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
    // The predictor stores differences between neighbouring samples, which pack better. Float data
    // has its own variant.
    if (comp != COMPRESSION_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, std::uint16_t(img.isFloat ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL));
    if (img.tiff.hasOrientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, img.tiff.orientation);
    if (img.tiff.hasResolution) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, img.tiff.xResolution);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, img.tiff.yResolution);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, img.tiff.resolutionUnit);
    }
    if (!img.tiff.icc.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(img.tiff.icc.size()), img.tiff.icc.data());
    const std::size_t rowBytes = std::size_t(img.width) * spp * (bps / 8);
    // Aims at strips of about 256 KiB: rows of 6000 bytes give 262144 / 6000 = 43 rows. The
    // maximum keeps at least one row when a single row is larger than that.
    std::uint32_t rps = std::max<std::uint32_t>(1, std::uint32_t((256u << 10) / std::max<std::size_t>(rowBytes, 1)));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::min<std::uint32_t>(rps, std::uint32_t(img.height)));
    const auto [lo, hi] = img.typeRange();
    std::vector<std::uint8_t> row(rowBytes);
    const std::size_t n = img.planeSize();
    for (int y = 0; y < img.height; ++y) {
        // Sample by sample down each channel of the row, one loop per depth.
        for (int s = 0; s < spp; ++s) {
            // Alpha lies in its own plane but goes into the file as the last sample of each pixel.
            const float *src = (s < img.channels ? &img.data[std::size_t(s) * n] : img.alpha.data()) + std::size_t(y) * img.width;
            std::uint8_t *p = row.data() + std::size_t(s) * (bps / 8);
            const std::size_t stride = std::size_t(spp) * (bps / 8);
            if (bps == 32) {
                // The mask concerns colour only, so an alpha sample is written unchanged even
                // where the pixel has no data.
                const std::uint8_t *none = img.noData.empty() || s >= img.channels
                                               ? nullptr
                                               : img.noData.data() + std::size_t(y) * img.width;
                for (int x = 0; x < img.width; ++x) {
                    // Puts back the NaN that markNoData replaced by 0, so the file marks the same
                    // pixels when it is read again. The integer depths have no such value and
                    // store the number held in the image.
                    const float v = none && none[x] ? std::numeric_limits<float>::quiet_NaN() : src[x];
                    std::memcpy(p + x * stride, &v, 4);
                }
            } else if (bps == 16) {
                for (int x = 0; x < img.width; ++x) {
                    const std::uint16_t q = std::uint16_t(quantise(src[x], lo, hi));
                    std::memcpy(p + x * stride, &q, 2);
                }
            } else {
                for (int x = 0; x < img.width; ++x)
                    p[x * stride] = std::uint8_t(quantise(src[x], lo, hi));
            }
        }
        // Rows go out in rising order, which compressed strips require.
        if (TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) < 0)
            return "cannot write " + path + (msg.empty() ? "" : ": " + msg);
    }
    // Buffered strips and the directory are written here, so a full disk may show only at this
    // point.
    if (!TIFFFlush(t))
        return "cannot write " + path + (msg.empty() ? "" : ": " + msg);
    // Closed by hand rather than by the unique_ptr, because closing can still report an error and
    // the message has to be read after it.
    TIFF *raw = tif.release();
    TIFFClose(raw);
    if (!msg.empty())
        return "cannot write " + path + ": " + msg;
    return {};
}

// ---------------------------------------------------------------- PNG

struct PngCtx {
    // Set at the top of the core functions. A jump to it is valid only while the function that set
    // it is still running.
    std::jmp_buf jb;
    // A fixed buffer, so that the error handler can store its text without allocating or throwing
    // just before it jumps.
    char msg[256] = {0};
    FILE *fp = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Borrowed from the caller: img is filled when reading, src is read when writing.
    Image *img = nullptr;
    // The row buffers live here rather than in the core functions, so they are still freed with
    // the context after a jump.
    std::vector<std::uint8_t> rows;
    std::vector<png_bytep> rowPtrs;
    const Image *src = nullptr;
    std::string err;
    std::string path;
};

// libpng requires that its error handler does not return. The context was handed over when the PNG
// struct was created; the message is copied first, since the jump abandons the frames below.
void pngError(png_structp p, png_const_charp m)
{
    auto *c = static_cast<PngCtx *>(png_get_error_ptr(p));
    std::snprintf(c->msg, sizeof c->msg, "%s", m ? m : "error");
    std::longjmp(c->jb, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Everything between setjmp and a possible longjmp lives in the context, so no
// local object's state is lost when libpng bails out.
bool pngReadCore(PngCtx &c)
{
    // The direct call returns 0 and goes on. A libpng error lands here a second time with 1, and
    // the caller does the cleaning up.
    if (setjmp(c.jb))
        return false;
    png_init_io(c.png, c.fp);
    // readPng has already consumed the 8 signature bytes, so libpng must not look for them again.
    png_set_sig_bytes(c.png, 8);
    png_set_user_limits(c.png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(c.png, 64u << 20);
    png_set_chunk_cache_max(c.png, 1000);
    // Every ancillary chunk the engine does not carry over is skipped unread: libpng allocates
    // some of them (text, sCAL, pCAL, sPLT, eXIf) at their stated length, whatever the chunk
    // allocation limit says, so a hostile file could ask for gigabytes. A negative count covers
    // every chunk but the ones decoding needs (IHDR, PLTE, tRNS, IDAT, IEND); the ones read
    // back below are then handled as usual again.
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // Each name takes five bytes, four letters and a zero, as libpng expects; the count passed
    // below is the number of names.
    static const png_byte carried[] = {'i', 'C', 'C', 'P', 0, 'p', 'H', 'Y', 's', 0, 'g', 'A', 'M', 'A', 0};
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_AS_DEFAULT, carried, 3);
    png_read_info(c.png, c.info);
    const png_uint_32 w = png_get_image_width(c.png, c.info), h = png_get_image_height(c.png, c.info);
    if (auto e = checkSize(w, h); !e.empty()) {
        std::snprintf(c.msg, sizeof c.msg, "%s", e.c_str());
        return false;
    }
    int depth = png_get_bit_depth(c.png, c.info);
    const int ctype = png_get_color_type(c.png, c.info);
    // Deflate cannot expand data more than about 1032 times.
    if (auto e = checkPlausible(c.path, std::uint64_t(w) * h * std::max(depth / 8, 1), 1100.0); !e.empty()) {
        std::snprintf(c.msg, sizeof c.msg, "%s", e.c_str());
        return false;
    }
    // The three conversions bring the file to grey or RGB with 8 or 16 bits: a palette becomes
    // RGB, grey of 1, 2 or 4 bits is spread over 0 to 255, and a transparency chunk becomes an
    // alpha channel.
    if (ctype == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(c.png);
    if ((ctype & PNG_COLOR_MASK_COLOR) == 0 && depth < 8)
        png_set_expand_gray_1_2_4_to_8(c.png);
    if (png_get_valid(c.png, c.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(c.png);
    // Has to be asked before the info is updated. The result is 1 for a plain file and 7 for an
    // interlaced one.
    const int passes = png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    // Queried again, because from here on the info describes the converted rows and no longer the
    // stored ones.
    depth = png_get_bit_depth(c.png, c.info);
    const int outType = png_get_color_type(c.png, c.info);
    const int nch = png_get_channels(c.png, c.info);
    const std::size_t rowBytes = png_get_rowbytes(c.png, c.info);
    // The decoder below computes addresses from w, nch and depth, so the row size libpng reports
    // must match them exactly.
    if ((depth != 8 && depth != 16) || nch < 1 || nch > 4 || rowBytes != std::size_t(w) * nch * (depth / 8)) {
        std::snprintf(c.msg, sizeof c.msg, "unsupported PNG layout");
        return false;
    }
    Image &img = *c.img;
    img.width = int(w);
    img.height = int(h);
    img.channels = (outType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    const bool alpha = (outType & PNG_COLOR_MASK_ALPHA) != 0;
    img.bitsPerSample = depth;
    const std::size_t n = img.planeSize();
    img.data.assign(n * img.channels, 0.f);
    if (alpha)
        img.alpha.assign(n, 0.f);
    // Interlaced passes fill in pixels all over the image, so all rows must be in memory until the
    // last pass. A plain file needs only one row at a time.
    const bool interlaced = passes > 1;
    c.rows.assign(interlaced ? rowBytes * h : rowBytes, 0);
    std::uint8_t *base = c.rows.data();
    auto decode = [&](const std::uint8_t *row, png_uint_32 y) {
        for (png_uint_32 x = 0; x < w; ++x)
            for (int s = 0; s < nch; ++s) {
                const std::uint8_t *p = row + (std::size_t(x) * nch + s) * (depth / 8);
                // PNG stores 16-bit samples with the high byte first: bytes 1 and 2 give 1 * 256 +
                // 2 = 258 on any machine.
                const float v = depth == 16 ? float((p[0] << 8) | p[1]) : float(p[0]);
                if (s < img.channels)
                    img.data[std::size_t(s) * n + std::size_t(y) * w + x] = v;
                else
                    img.alpha[std::size_t(y) * w + x] = v;
            }
    };
    if (interlaced) {
        c.rowPtrs.assign(h, nullptr);
        for (png_uint_32 y = 0; y < h; ++y)
            c.rowPtrs[y] = base + std::size_t(y) * rowBytes;
        png_read_image(c.png, c.rowPtrs.data());
        for (png_uint_32 y = 0; y < h; ++y)
            decode(c.rowPtrs[y], y);
    } else {
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(c.png, base, nullptr);
            decode(base, y);
        }
    }
    // Reads on to the end of the file, so metadata placed after the pixels is known before it is
    // queried below and a damaged tail is noticed.
    png_read_end(c.png, nullptr);
    png_charp name = nullptr;
    int compType = 0;
    png_bytep prof = nullptr;
    png_uint_32 profLen = 0;
    // The profile belongs to libpng and is freed with its structs, so it is copied here.
    if (png_get_iCCP(c.png, c.info, &name, &compType, &prof, &profLen) && prof && profLen) {
        img.png.icc.assign(prof, prof + profLen);
        img.png.iccName = name ? name : "ICC";
    }
    png_uint_32 px = 0, py = 0;
    int unit = 0;
    if (png_get_pHYs(c.png, c.info, &px, &py, &unit)) {
        img.png.hasPhys = true;
        img.png.physX = px;
        img.png.physY = py;
        img.png.physUnit = unit;
    }
    double g = 0;
    if (png_get_gAMA(c.png, c.info, &g)) {
        img.png.hasGamma = true;
        img.png.gamma = g;
    }
    return true;
}

// Owns the file and libpng's structs while pngReadCore does the work. Success, a libpng error and
// a failed allocation all pass through the same release below.
ReadResult readPng(const std::string &path)
{
    ReadResult r;
    PngCtx c;
    Image img;
    img.format = FileFormat::Png;
    c.img = &img;
    c.path = path;
    c.fp = std::fopen(path.c_str(), "rb");
    if (!c.fp) {
        r.error = "cannot open " + path + ": " + std::strerror(errno);
        return r;
    }
    std::uint8_t sig[8];
    // Checked before any libpng object exists, so a file with the wrong extension gets a plain
    // message and only the file needs closing.
    if (std::fread(sig, 1, 8, c.fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(c.fp);
        r.error = "cannot read PNG " + path + ": not a PNG file";
        return r;
    }
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, pngError, pngWarning);
    c.info = c.png ? png_create_info_struct(c.png) : nullptr;
    bool ok = false;
    if (c.png && c.info) {
        try {
            ok = pngReadCore(c);
        } catch (const std::bad_alloc &) {
            std::snprintf(c.msg, sizeof c.msg, "out of memory");
        }
    }
    png_destroy_read_struct(c.png ? &c.png : nullptr, c.info ? &c.info : nullptr, nullptr);
    std::fclose(c.fp);
    if (!ok) {
        r.error = "cannot read PNG " + path + ": " + c.msg;
        return r;
    }
    r.image = std::move(img);
    return r;
}

// Mirrors pngReadCore: the same jump rule holds, and writePng releases everything. Rows are built
// one at a time in the context's buffer.
bool pngWriteCore(PngCtx &c)
{
    if (setjmp(c.jb))
        return false;
    const Image &img = *c.src;
    png_init_io(c.png, c.fp);
    // A colour profile libpng dislikes is dropped with a warning rather than failing the write.
    png_set_benign_errors(c.png, 1);
    const int depth = img.bitsPerSample > 8 ? 16 : 8;
    const bool alpha = !img.alpha.empty();
    const int ctype = img.channels == 3 ? (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB)
                                        : (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY);
    png_set_IHDR(c.png, c.info, png_uint_32(img.width), png_uint_32(img.height), depth, ctype, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A profile describes the colours more fully than a gamma value, so gamma is written only when
    // there is no profile.
    if (!img.png.icc.empty())
        png_set_iCCP(c.png, c.info, img.png.iccName.empty() ? "ICC" : img.png.iccName.c_str(), 0,
                     img.png.icc.data(), png_uint_32(img.png.icc.size()));
    else if (img.png.hasGamma)
        png_set_gAMA(c.png, c.info, img.png.gamma);
    if (img.png.hasPhys)
        png_set_pHYs(c.png, c.info, img.png.physX, img.png.physY, img.png.physUnit);
    png_set_compression_level(c.png, 6);
    png_write_info(c.png, c.info);
    const int nch = img.channels + (alpha ? 1 : 0);
    const std::size_t rowBytes = std::size_t(img.width) * nch * (depth / 8);
    c.rows.assign(rowBytes, 0);
    const std::size_t n = img.planeSize();
    const double hi = depth == 16 ? 65535.0 : 255.0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const std::size_t i = std::size_t(y) * img.width + x;
            for (int s = 0; s < nch; ++s) {
                const float v = s < img.channels ? img.data[std::size_t(s) * n + i] : img.alpha[i];
                // quantise returns a whole number within 0 to hi, so the conversion to unsigned
                // cannot overflow, even for NaN, which becomes 0.
                const unsigned q = unsigned(quantise(v, 0.0, hi));
                std::uint8_t *p = c.rows.data() + (std::size_t(x) * nch + s) * (depth / 8);
                if (depth == 16) {
                    // High byte first, as PNG demands and as the reader decodes it: 258 is stored
                    // as 1, 2.
                    p[0] = std::uint8_t(q >> 8);
                    p[1] = std::uint8_t(q & 0xff);
                } else {
                    p[0] = std::uint8_t(q);
                }
            }
        }
        png_write_row(c.png, c.rows.data());
    }
    png_write_end(c.png, nullptr);
    return true;
}

std::string writePng(const Image &img, const std::string &path)
{
    PngCtx c;
    c.src = &img;
    c.fp = std::fopen(path.c_str(), "wb");
    if (!c.fp)
        return "cannot create " + path + ": " + std::strerror(errno);
    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, pngError, pngWarning);
    c.info = c.png ? png_create_info_struct(c.png) : nullptr;
    bool ok = c.png && c.info && pngWriteCore(c);
    png_destroy_write_struct(c.png ? &c.png : nullptr, c.info ? &c.info : nullptr);
    // stdio may hold back data until the close, so a full disk can show only here. A failed close
    // makes the whole write fail.
    if (std::fclose(c.fp) != 0)
        ok = false;
    if (!ok)
        return "cannot write PNG " + path + (c.msg[0] ? std::string(": ") + c.msg : std::string());
    return {};
}

// ---------------------------------------------------------------- JPEG

struct JpegErr {
    // Must stay the first member: libjpeg knows only this part, and jpegErrorExit casts its
    // address back to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jb;
    char msg[JMSG_LENGTH_MAX] = {0};
};

// libjpeg's default handler ends the process. This one formats the message and jumps back to the
// core function; like the default it must not return.
void jpegErrorExit(j_common_ptr ci)
{
    auto *e = reinterpret_cast<JpegErr *>(ci->err);
    ci->err->format_message(ci, e->msg);
    std::longjmp(e->jb, 1);
}

// A truncated or damaged stream is only a warning to libjpeg, which fills what it lost with
// grey; here it is an error, so a broken file never turns into a "successful" starless image.
void jpegEmit(j_common_ptr ci, int level)
{
    // Levels from 0 up are trace messages; warnings have a negative level.
    if (level >= 0)
        return;
    // Only these three codes, which mean lost or misplaced data, are fatal. Other warnings are
    // passed over.
    const int code = ci->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)
        jpegErrorExit(ci);
}

// One context serves both directions: reading uses d, writing uses cc. The caller owns it, so the
// row buffer and the message survive a jump out of the core function.
struct JpegCtx {
    JpegErr err;
    jpeg_decompress_struct d;
    jpeg_compress_struct cc;
    FILE *fp = nullptr;
    Image *img = nullptr;
    const Image *src = nullptr;
    std::vector<std::uint8_t> row;
    std::string path;
};

bool jpegReadCore(JpegCtx &c)
{
    // An error inside libjpeg comes back here through jpegErrorExit with its message already
    // stored.
    if (setjmp(c.err.jb))
        return false;
    jpeg_stdio_src(&c.d, c.fp);
    // Markers must be requested before the header is read, since that is when they go by. The loop
    // starts at APP1: APP0 holds the JFIF density, which is carried separately and written anew by
    // libjpeg. The limit of 0xffff covers the longest marker the format allows.
    jpeg_save_markers(&c.d, JPEG_COM, 0xffff);
    for (int m = 1; m < 16; ++m)
        jpeg_save_markers(&c.d, JPEG_APP0 + m, 0xffff);
    jpeg_read_header(&c.d, TRUE);
    if (auto e = checkSize(c.d.image_width, c.d.image_height); !e.empty()) {
        std::snprintf(c.err.msg, sizeof c.err.msg, "%s", e.c_str());
        return false;
    }
    if (auto e = checkPlausible(c.path, std::uint64_t(c.d.image_width) * c.d.image_height * c.d.num_components, 20000.0);
        !e.empty()) {
        std::snprintf(c.err.msg, sizeof c.err.msg, "%s", e.c_str());
        return false;
    }
    // Only one or three components pass: two or four have no place in a grey or RGB image.
    if (c.d.jpeg_color_space == JCS_CMYK || c.d.jpeg_color_space == JCS_YCCK || c.d.num_components == 2 ||
        c.d.num_components > 3) {
        std::snprintf(c.err.msg, sizeof c.err.msg, "unsupported colour space (CMYK or unusual components)");
        return false;
    }
    // libjpeg converts to this space itself, so files stored as YCbCr arrive as RGB.
    c.d.out_color_space = c.d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Set before decompression starts, because a progressive file makes libjpeg hold the
    // coefficients of the whole image.
    c.d.mem->max_memory_to_use = 1024L << 20;
    jpeg_start_decompress(&c.d);
    Image &img = *c.img;
    img.width = int(c.d.output_width);
    img.height = int(c.d.output_height);
    img.channels = c.d.output_components;
    img.bitsPerSample = 8;
    if (img.channels != 1 && img.channels != 3) {
        std::snprintf(c.err.msg, sizeof c.err.msg, "unsupported component count");
        return false;
    }
    const std::size_t n = img.planeSize();
    img.data.assign(n * img.channels, 0.f);
    c.row.assign(std::size_t(img.width) * img.channels, 0);
    while (c.d.output_scanline < c.d.output_height) {
        // Taken before the read, which advances output_scanline; afterwards it would name the next
        // row.
        const int y = int(c.d.output_scanline);
        JSAMPROW rp = c.row.data();
        if (jpeg_read_scanlines(&c.d, &rp, 1) != 1) {
            std::snprintf(c.err.msg, sizeof c.err.msg, "truncated image data");
            return false;
        }
        for (int x = 0; x < img.width; ++x)
            for (int s = 0; s < img.channels; ++s)
                img.data[std::size_t(s) * n + std::size_t(y) * img.width + x] = float(c.row[std::size_t(x) * img.channels + s]);
    }
    // Without a JFIF marker the density fields hold libjpeg's defaults, not something the file
    // said.
    if (c.d.saw_JFIF_marker) {
        img.jpeg.hasDensity = true;
        img.jpeg.densityUnit = c.d.density_unit;
        img.jpeg.xDensity = c.d.X_density;
        img.jpeg.yDensity = c.d.Y_density;
    }
    // The saved markers live in libjpeg's memory and go when the decompressor is destroyed, so
    // each is copied with its code, in file order.
    for (jpeg_saved_marker_ptr m = c.d.marker_list; m; m = m->next)
        img.jpeg.markers.emplace_back(m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length));
    // Checks the rest of the stream up to its end marker, so damage there can still fail the read.
    jpeg_finish_decompress(&c.d);
    return true;
}

ReadResult readJpeg(const std::string &path)
{
    ReadResult r;
    auto c = std::make_unique<JpegCtx>();
    Image img;
    img.format = FileFormat::Jpeg;
    c->img = &img;
    c->path = path;
    c->fp = std::fopen(path.c_str(), "rb");
    if (!c->fp) {
        r.error = "cannot open " + path + ": " + std::strerror(errno);
        return r;
    }
    // The error manager has to be in place before the decompressor is created, since creating it
    // may already report an error. jpeg_std_error fills in all the handlers, so the two
    // replacements come after it.
    c->d.err = jpeg_std_error(&c->err.mgr);
    c->err.mgr.error_exit = jpegErrorExit;
    c->err.mgr.emit_message = jpegEmit;
    jpeg_create_decompress(&c->d);
    bool ok = false;
    try {
        ok = jpegReadCore(*c);
    } catch (const std::bad_alloc &) {
        std::snprintf(c->err.msg, sizeof c->err.msg, "out of memory");
    }
    jpeg_destroy_decompress(&c->d);
    std::fclose(c->fp);
    if (!ok) {
        r.error = "cannot read JPEG " + path + ": " + c->err.msg;
        return r;
    }
    r.image = std::move(img);
    return r;
}

// Writes the colour channels only; JPEG has no alpha. The call order is fixed by libjpeg: describe
// the input, set defaults, adjust them, start, write markers, then rows.
bool jpegWriteCore(JpegCtx &c)
{
    if (setjmp(c.err.jb))
        return false;
    const Image &img = *c.src;
    jpeg_stdio_dest(&c.cc, c.fp);
    c.cc.image_width = JDIMENSION(img.width);
    c.cc.image_height = JDIMENSION(img.height);
    c.cc.input_components = img.channels;
    c.cc.in_color_space = img.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set above. Quality and density
    // follow, as this call would overwrite them.
    jpeg_set_defaults(&c.cc);
    jpeg_set_quality(&c.cc, 95, TRUE);
    if (img.jpeg.hasDensity) {
        c.cc.density_unit = UINT8(img.jpeg.densityUnit);
        c.cc.X_density = UINT16(img.jpeg.xDensity);
        c.cc.Y_density = UINT16(img.jpeg.yDensity);
    }
    jpeg_start_compress(&c.cc, TRUE);
    // Markers are accepted only between the start and the first row.
    for (const auto &[marker, bytes] : img.jpeg.markers)
        jpeg_write_marker(&c.cc, marker, bytes.data(), unsigned(bytes.size()));
    const std::size_t n = img.planeSize();
    c.row.assign(std::size_t(img.width) * img.channels, 0);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x)
            for (int s = 0; s < img.channels; ++s)
                c.row[std::size_t(x) * img.channels + s] =
                    std::uint8_t(quantise(img.data[std::size_t(s) * n + std::size_t(y) * img.width + x], 0, 255));
        JSAMPROW rp = c.row.data();
        jpeg_write_scanlines(&c.cc, &rp, 1);
    }
    // Flushes the last coded data and the end marker; without it the file would be cut short.
    jpeg_finish_compress(&c.cc);
    return true;
}

std::string writeJpeg(const Image &img, const std::string &path)
{
    auto c = std::make_unique<JpegCtx>();
    c->src = &img;
    c->fp = std::fopen(path.c_str(), "wb");
    if (!c->fp)
        return "cannot create " + path + ": " + std::strerror(errno);
    c->cc.err = jpeg_std_error(&c->err.mgr);
    c->err.mgr.error_exit = jpegErrorExit;
    jpeg_create_compress(&c->cc);
    bool ok = jpegWriteCore(*c);
    jpeg_destroy_compress(&c->cc);
    // As in writePng, buffered data may fail to reach the disk only at the close.
    if (std::fclose(c->fp) != 0)
        ok = false;
    if (!ok)
        return "cannot write JPEG " + path + (c->err.msg[0] ? std::string(": ") + c->err.msg : std::string());
    return {};
}

// ---------------------------------------------------------------- FITS

std::string fitsMessage(int status)
{
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    std::string m = text;
    char extra[FLEN_ERRMSG];
    // The most specific message is usually the first one on cfitsio's stack.
    if (fits_read_errmsg(extra))
        m += std::string(" (") + extra + ")";
    fits_clear_errmsg();
    return m;
}

// Tells whether a header card describes how the data are stored. readFits leaves such cards out
// because writeFits or cfitsio produces them anew, and a stale copy could contradict the pixels.
bool isStructuralCard(const char *card)
{
    static const char *names[] = {"SIMPLE", "XTENSION", "BITPIX", "NAXIS", "EXTEND", "PCOUNT", "GCOUNT",
                                  "BSCALE", "BZERO",  "END",      "CHECKSUM", "DATASUM", "BLANK"};
    char key[9] = {0};
    // A keyword fills the first 8 characters of a card, padded with blanks. The ninth byte stays
    // 0, so names of full length end properly too.
    std::memcpy(key, card, 8);
    for (int i = 7; i >= 0 && key[i] == ' '; --i)
        key[i] = 0;
    for (const char *n : names) {
        const std::size_t l = std::strlen(n);
        // The name must match as a whole, except that NAXIS may be followed by a digit: NAXIS2 is
        // structural, while BZEROX is not.
        if (std::strncmp(key, n, l) == 0 && (key[l] == 0 || (std::strcmp(n, "NAXIS") == 0 && std::isdigit(key[l]))))
            return true;
    }
    return false;
}

// The raw values an integer BITPIX can store.
std::pair<double, double> rawRange(int bitpix)
{
    switch (bitpix) {
    case 8: return {0, 255};
    case 16: return {-32768, 32767};
    case 32: return {-2147483648.0, 2147483647.0};
    // Float images have no raw range; writeFits stores their values without clamping.
    default: return {0, 0};
    }
}

// Checks the shape and the scaling first, then collects the cards worth keeping, and reads pixels
// last. Samples end up as physical values, raw * BSCALE + BZERO, while the scaling stays in
// img.fits for the way back.
ReadResult readFits(const std::string &path)
{
    ReadResult r;
    fitsfile *f = nullptr;
    int st = 0;
    // Closes the file if it is open, so f must be null after a failed open or once closed. Callers
    // build the reason with fitsMessage before the message stack is cleared here.
    auto fail = [&](const std::string &why) {
        r.error = "cannot read FITS " + path + ": " + why;
        r.image.reset();
        if (f) {
            int s2 = 0;
            fits_close_file(f, &s2);
        }
        fits_clear_errmsg();
        return r;
    };
    // The diskfile variant takes the path literally; the usual open call would interpret brackets
    // in a file name as cfitsio's filter syntax.
    if (fits_open_diskfile(&f, path.c_str(), READONLY, &st)) {
        f = nullptr;
        return fail(fitsMessage(st));
    }
    int bitpix = 0, naxis = 0;
    long naxes[9] = {0};
    if (fits_get_img_param(f, 9, &bitpix, &naxis, naxes, &st))
        return fail(fitsMessage(st));
    if (naxis == 0) {
        // Data may live in the first image extension when the primary is empty.
        int type = 0;
        // Only the extension right after the primary is tried, and it must be an image.
        if (fits_movrel_hdu(f, 1, &type, &st) || type != IMAGE_HDU)
            return fail("no image in the file");
        if (fits_get_img_param(f, 9, &bitpix, &naxis, naxes, &st))
            return fail(fitsMessage(st));
    }
    if (naxis < 2 || naxis > 9)
        return fail("expected a 2-D image or a 3-plane cube, found NAXIS = " + std::to_string(naxis));
    // Longer shapes pass if they add nothing: 100 x 80 x 3 x 1 is a colour image, 100 x 80 x 3 x 2
    // is refused.
    for (int i = 3; i < naxis; ++i)
        if (naxes[i] != 1)
            return fail("unsupported extra axes");
    const long planes = naxis >= 3 ? naxes[2] : 1;
    if (planes != 1 && planes != 3)
        return fail("expected 1 or 3 planes, found " + std::to_string(planes));
    if (naxes[0] <= 0 || naxes[1] <= 0)
        return fail("image has no pixels");
    // Both sides are known to be positive here, so the casts to unsigned keep their values.
    if (auto e = checkSize(std::uint64_t(naxes[0]), std::uint64_t(naxes[1])); !e.empty())
        return fail(e);
    if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != -32 && bitpix != -64)
        return fail("unsupported BITPIX " + std::to_string(bitpix));
    {
        // This is only a question, so its status is reset and cannot disturb the calls that
        // follow. Uncompressed data must fit in the file as they are; compressed data get a wide
        // allowance.
        int compressed = fits_is_compressed_image(f, &st);
        st = 0;
        const std::uint64_t raw = std::uint64_t(naxes[0]) * std::uint64_t(naxes[1]) * planes * (std::abs(bitpix) / 8);
        if (auto e = checkPlausible(path, raw, compressed ? 5000.0 : 1.0); !e.empty())
            return fail(e);
    }

    Image img;
    img.format = FileFormat::Fits;
    img.width = int(naxes[0]);
    img.height = int(naxes[1]);
    img.channels = int(planes);
    img.bitsPerSample = std::abs(bitpix);
    img.isFloat = bitpix < 0;
    img.isSigned = bitpix == 16 || bitpix == 32;
    img.fits.bitpix = bitpix;
    img.fits.naxis = naxis;
    double v = 0;
    int s1 = 0;
    // A separate status lets a missing card pass as normal: the default scaling then stays and
    // hasScaleCards is not set. Any other error means that the card is there but cannot be read.
    if (fits_read_key(f, TDOUBLE, "BSCALE", &v, nullptr, &s1) == 0) {
        img.fits.bscale = v;
        img.fits.hasScaleCards = true;
    } else if (s1 != KEY_NO_EXIST) {
        return fail("unreadable BSCALE");
    }
    // cfitsio calls do nothing when handed an error status, so it is cleared before each new key.
    s1 = 0;
    if (fits_read_key(f, TDOUBLE, "BZERO", &v, nullptr, &s1) == 0) {
        img.fits.bzero = v;
        img.fits.hasScaleCards = true;
    } else if (s1 != KEY_NO_EXIST) {
        return fail("unreadable BZERO");
    }
    fits_clear_errmsg();
    // writeFits divides by BSCALE, so zero is refused. The finite tests also catch NaN, which the
    // comparison with zero lets through.
    if (!(img.fits.bscale != 0.0) || !std::isfinite(img.fits.bscale) || !std::isfinite(img.fits.bzero))
        return fail("bad BSCALE/BZERO");
    // An integer image marks the pixels it has no data for with its BLANK
    // value.  One outside the stored type's range marks none, and is dropped.
    if (bitpix > 0) {
        LONGLONG blank = 0;
        s1 = 0;
        if (fits_read_key(f, TLONGLONG, "BLANK", &blank, nullptr, &s1) == 0) {
            const auto [rlo, rhi] = rawRange(bitpix);
            // For BITPIX 8 a BLANK of -1 can match no stored byte, so it is dropped; 255 is kept.
            if (double(blank) >= rlo && double(blank) <= rhi)
                img.fits.blank = blank;
        } else if (s1 != KEY_NO_EXIST) {
            return fail("unreadable BLANK");
        }
        fits_clear_errmsg();
    }
    int nkeys = 0;
    if (fits_get_hdrspace(f, &nkeys, nullptr, &st))
        return fail(fitsMessage(st));
    // Header records are numbered from 1.
    for (int k = 1; k <= nkeys; ++k) {
        char card[FLEN_CARD] = {0};
        if (fits_read_record(f, k, card, &st))
            return fail(fitsMessage(st));
        // Skips the cards that the writer makes itself.
        if (isStructuralCard(card))
            continue;
        // Cards cfitsio would refuse to write back are dropped here, so a file
        // that was read can always be written again.
        char name[FLEN_KEYWORD] = {0};
        int len = 0, s2 = 0;
        // The tests share s2, and the chain stops at the first refusal. Its message is cleared
        // below, so it cannot turn up in a later, unrelated error.
        if (fits_get_keyname(card, name, &len, &s2) == 0 && fits_test_keyword(name, &s2) == 0 &&
            fits_test_record(card, &s2) == 0)
            img.fits.cards.emplace_back(card);
        fits_clear_errmsg();
    }
    // FITS runs along x first, then y, then the plane, which is the order of img.data, so the
    // samples go in without rearranging.
    const std::size_t total = img.planeSize() * planes;
    std::string err;
    if (!tryResize(img.data, total, err))
        return fail(err);
    // cfitsio is told the scaling read above, so the data and the recorded
    // cards can never disagree (a header may hold several BSCALE cards).
    if (fits_set_bscale(f, img.fits.bscale, img.fits.bzero, &st))
        return fail(fitsMessage(st));
    // Read in chunks so a damaged file fails early.
    const std::size_t chunk = std::size_t(1) << 20;
    // A chunk is 2^20 samples and may span rows and planes. cfitsio counts elements from 1, hence
    // first + 1 in the call.
    for (std::size_t first = 0; first < total; first += chunk) {
        const std::size_t cnt = std::min(chunk, total - first);
        int anynul = 0;
        // cfitsio gives BLANK pixels this value; 0 would turn its check off.
        float nulval = img.fits.blank ? std::numeric_limits<float>::quiet_NaN() : 0.f;
        if (fits_read_img(f, TFLOAT, LONGLONG(first + 1), LONGLONG(cnt), &nulval, img.data.data() + first, &anynul,
                          &st))
            return fail(fitsMessage(st));
    }
    fits_close_file(f, &st);
    f = nullptr;
    // BLANK pixels arrived as NaN, so the same scan handles them as well as NaN in float data.
    // Integer data without BLANK have nothing to mark.
    if ((img.isFloat || img.fits.blank) && !markNoData(img, err))
        return fail(err);
    r.image = std::move(img);
    return r;
}

// Reverses readFits: physical values are turned back into raw ones with the recorded scaling, and
// pixels without data become NaN or BLANK. The header is finished before the first pixel is
// written.
std::string writeFits(const Image &img, const std::string &path)
{
    fitsfile *f = nullptr;
    int st = 0;
    auto fail = [&](const std::string &why) {
        if (f) {
            int s2 = 0;
            fits_close_file(f, &s2);
        }
        fits_clear_errmsg();
        return "cannot write FITS " + path + ": " + why;
    };
    if (createFitsFile(&f, path, &st)) {
        f = nullptr;
        return fail(fitsMessage(st));
    }
    // The stored type comes from the source's header, so a 16-bit file stays a 16-bit file.
    const int bitpix = img.fits.bitpix;
    // Same axes as the source: a single plane stored as a cube stays a cube.
    long naxes[9] = {img.width, img.height, img.channels, 1, 1, 1, 1, 1, 1};
    int naxis = img.channels == 3 ? 3 : 2;
    // The source's axis count is used if it can hold the channels. One channel read from a 100 x
    // 80 x 1 cube has naxis 3 and is written as 100 x 80 x 1 again.
    if (img.fits.naxis >= naxis && img.fits.naxis <= 9)
        naxis = img.fits.naxis;
    if (fits_create_img(f, bitpix, naxis, naxes, &st))
        return fail(fitsMessage(st));
    const double bscale = img.fits.bscale, bzero = img.fits.bzero;
    // The scale cards are written only if the source had them. A negative number of decimals makes
    // cfitsio use general notation, here with 15 digits, so very small and very large scales keep
    // their precision.
    if (img.fits.hasScaleCards) {
        fits_write_key_dbl(f, "BSCALE", bscale, -15, nullptr, &st);
        fits_write_key_dbl(f, "BZERO", bzero, -15, nullptr, &st);
    }
    const bool hasBlank = bitpix > 0 && img.fits.blank;
    if (hasBlank)
        fits_write_key_lng(f, "BLANK", LONGLONG(*img.fits.blank), nullptr, &st);
    for (const auto &card : img.fits.cards) {
        char buf[FLEN_CARD];
        std::snprintf(buf, sizeof buf, "%s", card.c_str());
        // A card cfitsio refuses is left out rather than failing the whole file.
        int cst = 0;
        if (fits_write_record(f, buf, &cst))
            fits_clear_errmsg();
    }
    // One test covers the key writes above, because cfitsio calls pass an earlier error along
    // without doing anything. Refused cards used their own status and do not count.
    if (st)
        return fail(fitsMessage(st));
    // Raw values are computed here so rounding and clamping are ours, not cfitsio's.
    fits_set_bscale(f, 1.0, 0.0, &st);
    const auto [rlo, rhi] = rawRange(bitpix);
    const double blank = hasBlank ? double(*img.fits.blank) : 0.0;
    // A pixel with data never lands on BLANK: it moves one step off it.
    const double offBlank = blank < rhi ? blank + 1 : blank - 1;
    const std::size_t n = img.planeSize(), total = n * img.channels;
    // The mask holds one entry per pixel and is shared by the planes, hence the modulo below.
    const std::uint8_t *noData = img.noData.empty() ? nullptr : img.noData.data();
    const std::size_t chunk = std::size_t(1) << 18;
    std::vector<double> raw(std::min(chunk, total));
    for (std::size_t first = 0; first < total; first += chunk) {
        const std::size_t cnt = std::min(chunk, total - first);
        for (std::size_t i = 0; i < cnt; ++i) {
            // Undoes the scaling: with BSCALE 1 and BZERO 32768 a value of 40000 is stored as
            // 7232, which fits a signed 16-bit sample.
            const double p = (double(img.data[first + i]) - bzero) / bscale;
            const bool none = noData && noData[(first + i) % n];
            // Float data mark missing pixels with NaN and are not clamped. Integer data are
            // rounded and clamped, and can mark them only if the header has a BLANK value;
            // otherwise the pixel's number is stored like any other.
            if (bitpix < 0)
                raw[i] = none ? std::numeric_limits<double>::quiet_NaN() : p;
            else if (!hasBlank)
                raw[i] = quantise(p, rlo, rhi);
            else if (none)
                raw[i] = blank;
            else if (const double q = quantise(p, rlo, rhi); q == blank)
                raw[i] = offBlank;
            else
                raw[i] = q;
        }
        if (fits_write_img(f, TDOUBLE, LONGLONG(first + 1), LONGLONG(cnt), raw.data(), &st))
            return fail(fitsMessage(st));
    }
    // Closing writes out cfitsio's buffers and may fail for that reason. The handle is dropped
    // before fail runs, so it is not closed twice.
    if (fits_close_file(f, &st)) {
        f = nullptr;
        return fail(fitsMessage(st));
    }
    return {};
}

} // namespace

// The range of sample values the image's type stands for, in the units of img.data. writeTiff
// clamps integer samples to it.
std::pair<double, double> Image::typeRange() const
{
    if (isFloat)
        return {0.0, 1.0};
    if (format == FileFormat::Fits) {
        const auto [lo, hi] = rawRange(fits.bitpix);
        // The raw limits are scaled like the pixels: BITPIX 16 with BZERO 32768 and BSCALE 1 gives
        // 0 to 65535. A negative BSCALE swaps the two ends, so they are sorted before they are
        // returned.
        double a = lo * fits.bscale + fits.bzero, b = hi * fits.bscale + fits.bzero;
        return {std::min(a, b), std::max(a, b)};
    }
    return {0.0, bitsPerSample > 8 ? 65535.0 : 255.0};
}

// Judges by the extension alone and does not open the file; the reader finds out whether the
// content agrees. Capitals make no difference.
std::optional<FileFormat> formatForPath(const std::string &path)
{
    const std::string e = lowerExt(path);
    if (e == "tif" || e == "tiff")
        return FileFormat::Tiff;
    if (e == "png")
        return FileFormat::Png;
    if (e == "jpg" || e == "jpeg")
        return FileFormat::Jpeg;
    if (e == "fits" || e == "fit" || e == "fts")
        return FileFormat::Fits;
    return std::nullopt;
}

const char *formatName(FileFormat f)
{
    switch (f) {
    case FileFormat::Tiff: return "TIFF";
    case FileFormat::Png: return "PNG";
    case FileFormat::Jpeg: return "JPEG";
    case FileFormat::Fits: return "FITS";
    }
    return "?";
}

// Reads with the given format, whatever the path's extension says. A failed allocation that a
// reader did not handle itself becomes an error text here instead of an exception for the caller.
ReadResult readImageAs(const std::string &path, FileFormat format)
{
    try {
        switch (format) {
        case FileFormat::Tiff: return readTiff(path);
        case FileFormat::Png: return readPng(path);
        case FileFormat::Jpeg: return readJpeg(path);
        case FileFormat::Fits: return readFits(path);
        }
    } catch (const std::bad_alloc &) {
        ReadResult r;
        r.error = "cannot read " + path + ": out of memory";
        return r;
    }
    return {};
}

ReadResult readImage(const std::string &path)
{
    const auto f = formatForPath(path);
    if (!f) {
        ReadResult r;
        r.error = "unsupported file type: " + path + " (supported: .tif .tiff .png .jpg .jpeg .fits .fit .fts)";
        return r;
    }
    return readImageAs(path, *f);
}

// The format is the caller's choice and is not checked against the path.
std::string writeImage(const Image &img, const std::string &path, FileFormat format)
{
    if (img.channels != 1 && img.channels != 3)
        return "cannot write " + path + ": unsupported channel count";
    // The writers compute sample addresses from the image's size without further checks, so the
    // buffers must match it exactly. Testing here, before a writer runs, means that a refused
    // image leaves an existing file untouched.
    if (img.data.size() != img.planeSize() * img.channels || (!img.alpha.empty() && img.alpha.size() != img.planeSize()))
        return "cannot write " + path + ": inconsistent image buffers";
    try {
        switch (format) {
        case FileFormat::Tiff: return writeTiff(img, path);
        case FileFormat::Png: return writePng(img, path);
        case FileFormat::Jpeg: return writeJpeg(img, path);
        case FileFormat::Fits: return writeFits(img, path);
        }
    } catch (const std::bad_alloc &) {
        return "cannot write " + path + ": out of memory";
    }
    return "cannot write " + path;
}

} // namespace quorvel2
