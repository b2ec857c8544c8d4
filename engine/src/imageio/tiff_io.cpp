/*
 * Moves images between TIFF files and planar float samples through libtiff. Reading checks a
 * page's tags and size before the image is allocated, then decodes it tile by tile or strip by
 * strip and sends each sample to the full image or, for a reduced read, to the block means.
 * Writing sets the tags from the image, interleaves its planes row by row and leaves the
 * compression to libtiff. Each public function owns one message string, which the handlers
 * installed at opening fill with libtiff's first error; it must outlive the handle, and is checked
 * even after calls that reported success.
 */
#include "tiff_io.h"

#include "block_means.h"

#include "io_guards.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <tiffio.h>

namespace quorvel2::io {

namespace {

// Keeps the first error alone: once the string in user holds text, later errors leave it as it is,
// so it must start out empty. Returning 1 tells libtiff the error is dealt with, and its global
// handler is not called as well.
int tiffErrorHandler(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    auto *msg = static_cast<std::string *>(user);
    if (msg->empty()) {
        // Text longer than 511 characters is cut, not overrun.
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        *msg = (module ? std::string(module) + ": " : std::string()) + buf;
    }
    return 1;
}

// Warnings are dropped, so an oddity that libtiff can read past does not fail the file by itself.
int tiffWarningHandler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

// The handlers keep the address of msg until the file is closed, so callers declare msg before the
// handle: locals are destroyed in reverse order, and closing can still report into it. Returns
// null when the file cannot be opened.
TIFF *openTiff(const std::string &path, const char *mode, std::string &msg)
{
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffErrorHandler, &msg);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffWarningHandler, nullptr);
    // Caps each single allocation libtiff makes at 512 MiB (512 << 20 = 536,870,912 bytes),
    // whatever size a damaged tag asks for. Buffers allocated in this code have their own checks.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(512) << 20);
    TIFF *t = TIFFOpenExt(path.c_str(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

// The tags of the current directory that the outputs carry over.
void readPageTags(TIFF *t, TiffMeta &tags)
{
    // A flag is set only if the file holds the tag. writeTiffPage() tests the same flags, so a tag
    // that was absent stays absent in the output.
    std::uint16_t orient = 1;
    if (TIFFGetField(t, TIFFTAG_ORIENTATION, &orient)) {
        tags.hasOrientation = true;
        tags.orientation = orient;
    }
    float xr = 0, yr = 0;
    // A resolution counts only when both axes have one; a missing unit then falls back to
    // libtiff's default, inches.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr)) {
        tags.hasResolution = true;
        tags.xResolution = xr;
        tags.yResolution = yr;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        tags.resolutionUnit = unit;
    }
    std::uint32_t subfile = 0;
    if (TIFFGetField(t, TIFFTAG_SUBFILETYPE, &subfile))
        tags.subfileType = subfile;
    std::uint16_t page = 0, pages = 0;
    if (TIFFGetField(t, TIFFTAG_PAGENUMBER, &page, &pages)) {
        tags.hasPageNumber = true;
        tags.pageNumber = page;
        tags.pageCount = pages;
    }
    std::uint32_t iccLen = 0;
    void *iccData = nullptr;
    // The profile's bytes belong to libtiff and go away with the directory, so they are copied.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &iccData) && iccData && iccLen > 0)
        tags.icc.assign(static_cast<std::uint8_t *>(iccData), static_cast<std::uint8_t *>(iccData) + iccLen);
}

// Reads the page of the current directory into img; returns why it cannot.
// `msg` holds the first error libtiff reported.
std::string readTiffPage(TIFF *t, const std::string &path, const std::string &msg, Image &img, BlockMeans *means)
{
    auto fail = [](const std::string &why) { return why; };
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bps = 1, fmt = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photo = 0, comp = 1;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h))
        return fail("missing image size");
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &fmt);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &comp);
    // Without a photometric tag the sample count decides: 3 or more samples are taken as RGB, 1 or
    // 2 as grey. The layout check below still applies to the guess, so 5 samples are refused.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo))
        photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (auto e = checkSize(w, h); !e.empty())
        return fail(e);
    const bool isFloat = fmt == SAMPLEFORMAT_IEEEFP;
    if (!((fmt == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) || (isFloat && bps == 32)))
        return fail("unsupported sample type (" + std::to_string(bps) + "-bit, format " + std::to_string(fmt) +
                    "); supported: 8/16-bit unsigned, 32-bit float");
    // Colour samples per pixel, alpha not counted: 2 grey samples give 1 and 4 RGB samples give 3.
    // Wherever spp exceeds this, the one extra sample is alpha.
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
    if (!TIFFIsCODECConfigured(comp))
        return fail("unsupported compression " + std::to_string(comp));
    {
        // The decoded size is worked out in 64 bits: 6000 by 4000 pixels of three 16-bit samples
        // make 144,000,000 bytes. It is checked before anything of that size is allocated, with a
        // far looser ratio for compressed data.
        const double ratio = comp == COMPRESSION_NONE ? 1.0 : 5000.0;
        if (auto e = checkPlausible(path, std::uint64_t(w) * h * spp * (bps / 8), ratio); !e.empty())
            return fail(e);
    }

    // These header fields are filled before any sample is read; in a reduced read they are all
    // that img receives.
    img.format = FileFormat::Tiff;
    img.width = int(w);
    img.height = int(h);
    img.channels = colour;
    img.bitsPerSample = bps;
    img.isFloat = isFloat;
    img.tiff.compression = comp;
    img.tiff.photometric = photo;
    readPageTags(t, img.tiff);

    // Samples lie plane after plane: sample s of pixel (x, y) is at s * n + y * w + x. In a 4 by 3
    // RGB image n is 12, so blue at (1, 2) is at 24 + 8 + 1 = 33.
    const std::size_t n = img.planeSize();
    std::string err;
    if (means) {
        // A reduced read keeps the block means alone: no plane of the page's size.
        if (err = means->start(int(w), int(h), colour); !err.empty())
            return fail(err);
    } else {
        if (!tryResize(img.data, n * colour, err))
            return fail(err);
        if (spp > colour && !tryResize(img.alpha, n, err))
            return fail(err);
    }
    const int bytes = bps / 8;
    // Copies the bytes out rather than casting the pointer, which could be misaligned for the
    // type. Values keep the file's scale: an 8-bit 255 becomes 255.0, not 1.0.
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
        // A reduced read drops alpha, and hands colour samples on even when they are not finite.
        if (means) {
            if (s < colour)
                means->add(s, x, y, v);
        } else if (s < colour)
            img.data[std::size_t(s) * n + y * w + x] = v;
        else if (s == colour)
            img.alpha[y * w + x] = std::isfinite(v) ? v : 0.f;
    };
    // Separate planes are read as spp passes of one sample per pixel, chunky data as one pass of
    // spp samples. For RGB that is 3 and 1 against 1 and 3, so the loops below serve both.
    const int planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    const int perPixel = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
    std::vector<std::uint8_t> buf;
    if (TIFFIsTiled(t)) {
        std::uint32_t tw = 0, th = 0;
        // Besides ruling out a zero step in the loops, the limit keeps the size below within 64
        // bits: at most 2^32 pixels times 4 samples times 4 bytes is 2^36.
        if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
            th == 0 || tw > 65536 || th > 65536)
            return fail("bad tile size");
        const tmsize_t tsize = TIFFTileSize(t);
        const std::uint64_t need = std::uint64_t(tw) * th * perPixel * bytes;
        // The copy loops index by tile width and height, so a tile that libtiff reports as smaller
        // than that would be read past its end.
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
                    // Tiles at the right and bottom edges are stored whole, and their padding is
                    // skipped here. With w = 100 and tw = 64, the second tile starts at 64 and
                    // gives only its first 36 columns.
                    for (std::uint32_t y = 0; y < th && ty + y < h; ++y)
                        for (std::uint32_t x = 0; x < tw && tx + x < w; ++x) {
                            const std::uint8_t *p = buf.data() + (std::size_t(y) * tw + x) * perPixel * bytes;
                            // With several planes the plane number is the sample number, as each
                            // tile then holds one sample per pixel.
                            for (int s = 0; s < perPixel; ++s)
                                store(planes > 1 ? pl : s, tx + x, ty + y, sampleAt(p + s * bytes));
                        }
                }
    } else {
        std::uint32_t rps = h;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
        // A file without the tag gets libtiff's default, the largest 32-bit number, meaning one
        // strip for the whole page. Cutting it to h also keeps the rounding sum below from
        // overflowing.
        if (rps == 0 || rps > h)
            rps = h;
        // Rounds up: 100 rows in strips of 32 give 131 / 32 = 4 strips, the last with 100 - 96 = 4
        // rows.
        const std::uint32_t stripsPerPlane = (h + rps - 1) / rps;
        if (TIFFNumberOfStrips(t) < stripsPerPlane * std::uint32_t(planes))
            return fail("missing strips");
        // Room for a full strip; the buffer is reused for every strip, and a short last one fills
        // only its beginning.
        const std::uint64_t stripBytes = std::uint64_t(rps) * w * perPixel * bytes;
        if (stripBytes > (std::uint64_t(512) << 20))
            return fail("strip too large");
        if (!tryResize(buf, std::size_t(stripBytes), err))
            return fail(err);
        for (int pl = 0; pl < planes; ++pl)
            for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
                const std::uint32_t y0 = s * rps, rows = std::min(rps, h - y0);
                const tmsize_t want = tmsize_t(std::uint64_t(rows) * w * perPixel * bytes);
                const tmsize_t got = TIFFReadEncodedStrip(t, pl * stripsPerPlane + s, buf.data(), want);
                // A short strip fails as well as an error, which libtiff returns as -1; otherwise
                // rows left in buf by the strip before would pass for this one's.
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
    // An error can be reported by a call that still returned success; the page fails then too.
    if (!msg.empty())
        return fail(msg);
    // Integer samples are always finite, so only a full read of float data needs its bad pixels
    // marked.
    if (!means && isFloat && !markNoData(img, err))
        return fail(err);
    return {};
}

// Writes img as the current directory's page; returns why it cannot.
std::string writeTiffPage(TIFF *t, const Image &img, const std::string &path, const std::string &msg)
{
    const int spp = img.channels + (img.alpha.empty() ? 0 : 1);
    // Integer depths are rounded up to a size the reader accepts: 12 bits are written as 16.
    const int bps = img.isFloat ? 32 : (img.bitsPerSample <= 8 ? 8 : 16);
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
    // LZW and both deflate codes are kept from the source; any other compression is written
    // uncompressed.
    std::uint16_t comp = img.tiff.compression;
    if (comp != COMPRESSION_LZW && comp != COMPRESSION_ADOBE_DEFLATE && comp != COMPRESSION_DEFLATE)
        comp = COMPRESSION_NONE;
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
    // The predictor tag belongs to the codec, so libtiff accepts it only once the compression is
    // set.
    if (comp != COMPRESSION_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, std::uint16_t(img.isFloat ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL));
    if (img.tiff.hasOrientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, img.tiff.orientation);
    if (img.tiff.hasResolution) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, img.tiff.xResolution);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, img.tiff.yResolution);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, img.tiff.resolutionUnit);
    }
    if (img.tiff.subfileType != 0)
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, img.tiff.subfileType);
    if (img.tiff.hasPageNumber)
        TIFFSetField(t, TIFFTAG_PAGENUMBER, img.tiff.pageNumber, img.tiff.pageCount);
    if (!img.tiff.icc.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(img.tiff.icc.size()), img.tiff.icc.data());
    const std::size_t rowBytes = std::size_t(img.width) * spp * (bps / 8);
    // Aims at strips of about 256 KiB. A row of 6000 RGB pixels at 16 bits takes 36,000 bytes, so
    // 262,144 / 36,000 gives 7 rows; a row longer than that still gets a strip of its own.
    std::uint32_t rps = std::max<std::uint32_t>(1, std::uint32_t((256u << 10) / std::max<std::size_t>(rowBytes, 1)));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::min<std::uint32_t>(rps, std::uint32_t(img.height)));
    const auto [lo, hi] = img.typeRange();
    std::vector<std::uint8_t> row(rowBytes);
    const std::size_t n = img.planeSize();
    for (int y = 0; y < img.height; ++y) {
        // Sample by sample down each channel of the row, one loop per depth.
        for (int s = 0; s < spp; ++s) {
            const float *src = (s < img.channels ? &img.data[std::size_t(s) * n] : img.alpha.data()) + std::size_t(y) * img.width;
            // Each channel starts at its own offset and steps over a whole pixel. For 16-bit RGB,
            // green starts at byte 2 with a stride of 6, so that of pixel 2 lands at byte 14.
            std::uint8_t *p = row.data() + std::size_t(s) * (bps / 8);
            const std::size_t stride = std::size_t(spp) * (bps / 8);
            if (bps == 32) {
                // Pixels marked as having no data go out as NaN, in the colour channels alone;
                // alpha is written as it stands.
                const std::uint8_t *none = img.noData.empty() || s >= img.channels
                                               ? nullptr
                                               : img.noData.data() + std::size_t(y) * img.width;
                for (int x = 0; x < img.width; ++x) {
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
        // Cleared so that a failure is not blamed on an error number left by some earlier call.
        errno = 0;
        if (TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) < 0)
            return "cannot write " + path + ": " + writeCause(errno, msg);
    }
    return {};
}

} // namespace

FileReadResult readTiffFile(const std::string &path)
{
    FileReadResult r;
    std::string msg;
    // Read, not mapped ("m"): every strip is copied out once either way, and a mapped file
    // counts its pages in the process's memory as they are touched, 144 MB more at the peak
    // for a 24-megapixel 16-bit colour file.
    std::unique_ptr<TIFF, TiffCloser> tif(openTiff(path, "rm", msg));
    // Drops any file already in the result, so an error never comes with pages.
    auto fail = [&](const std::string &why) {
        r.error = "cannot read TIFF " + path + ": " + why;
        r.file.reset();
        return r;
    };
    if (!tif)
        return fail(msg.empty() ? "not a TIFF file" : msg);
    TIFF *t = tif.get();
    // Counting walks every directory once, and stops at a loop of them.
    const tdir_t pages = TIFFNumberOfDirectories(t);
    // The page count serves the messages below, but an error met while counting fails the file
    // before any page is decoded.
    if (!msg.empty())
        return fail(msg);
    ImageFile file;
    file.format = FileFormat::Tiff;
    std::uint64_t samples = 0;
    for (tdir_t page = 0;; ++page) {
        Image img;
        std::string why = readTiffPage(t, path, msg, img, nullptr);
        // The total runs over all pages and leaves out alpha, so many pages of acceptable size can
        // still be refused together.
        samples += img.planeSize() * std::uint64_t(img.channels);
        if (why.empty() && samples > kMaxFileSamples)
            why = "its pages hold more than " + std::to_string(kMaxFileSamples / 1'000'000) +
                  " million samples together";
        if (!why.empty())
            return fail(pages > 1 ? "page " + std::to_string(page + 1) + " of " + std::to_string(pages) + ": " + why
                                  : why);
        file.images.push_back(std::move(img));
        // A zero return means either the last page or a directory that cannot be read; the check
        // of msg after the loop tells the two apart.
        if (!TIFFReadDirectory(t))
            break;
    }
    if (!msg.empty())
        return fail(msg);
    r.file = std::move(file);
    return r;
}

// Only the directory current after opening, the first, is read. The causes come back without the
// path, which the caller adds.
std::string readTiffReduced(const std::string &path, BlockMeans &means, Image &header)
{
    std::string msg;
    std::unique_ptr<TIFF, TiffCloser> tif(openTiff(path, "rm", msg));
    if (!tif)
        return msg.empty() ? "not a TIFF file" : msg;
    if (auto why = readTiffPage(tif.get(), path, msg, header, &means); !why.empty())
        return why;
    return msg;
}

// The pointers must not be null. Opening with "w" empties a file already at path, and an error on
// a later page leaves there what was written so far.
std::string writeTiffFile(const std::vector<const Image *> &pages, const std::string &path)
{
    std::string msg;
    errno = 0;
    std::unique_ptr<TIFF, TiffCloser> tif(openTiff(path, "w", msg));
    if (!tif)
        return "cannot create " + path + ": " + writeCause(errno, msg.empty() ? "unknown error" : msg);
    TIFF *t = tif.get();
    for (std::size_t k = 0; k < pages.size(); ++k) {
        if (auto e = writeTiffPage(t, *pages[k], path, msg); !e.empty())
            return e;
        // The last page's directory is written when the file is flushed.
        errno = 0;
        // Ends a page and starts an empty directory for the next, so three pages need it twice.
        if (k + 1 < pages.size() && !TIFFWriteDirectory(t))
            return "cannot write " + path + ": " + writeCause(errno, msg);
    }
    errno = 0;
    if (!TIFFFlush(t))
        return "cannot write " + path + ": " + writeCause(errno, msg);
    // Ownership is given up to close the file by hand: TIFFClose() returns nothing, so a failure
    // in its last writes shows only in msg, which has to be read after it.
    TIFF *raw = tif.release();
    errno = 0;
    TIFFClose(raw);
    if (!msg.empty())
        return "cannot write " + path + ": " + writeCause(errno, msg);
    if (!msg.empty())
        return "cannot write " + path + ": " + msg;
    return {};
}

} // namespace quorvel2::io
