#include "fits_image.h"

#include "block_means.h"

#include "fits_io.h"

#include "io_guards.h"
#include "rice_stream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <fitsio.h>
#include <unistd.h>

namespace quorvel2::io {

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

std::string fitsWriteFailure(int status)
{
    const int cause = errno;
    const bool systemCause = status == FILE_NOT_CREATED || status == FILE_NOT_OPENED || status == WRITE_ERROR ||
                             status == READ_ERROR;
    return writeCause(systemCause ? cause : 0, fitsMessage(status));
}

namespace {

// Cards that say how the HDU is stored (structure, tile compression, scaling,
// null values, checksums) are the writer's to make for the HDU it writes;
// copied over, they would describe a file that is not there.  BLANK is read
// and written back on its own.
bool isStorageCard(const char *card)
{
    char copy[FLEN_CARD] = {0};
    std::snprintf(copy, sizeof copy, "%s", card);
    switch (fits_get_keyclass(copy)) {
    case TYP_STRUC_KEY:
    case TYP_CMPRS_KEY:
    case TYP_SCAL_KEY:
    case TYP_NULL_KEY:
    case TYP_CKSUM_KEY:
        return true;
    default:
        return false;
    }
}

// The cards of the current header, padded to 80 characters.
std::vector<std::string> headerCards(fitsfile *f, int &st)
{
    std::vector<std::string> out;
    int nkeys = 0;
    if (fits_get_hdrspace(f, &nkeys, nullptr, &st))
        return out;
    for (int k = 1; k <= nkeys; ++k) {
        char card[FLEN_CARD] = {0};
        if (fits_read_record(f, k, card, &st))
            return out;
        std::string c = card;
        c.resize(80, ' ');
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace

// The raw values an integer BITPIX can store.
std::pair<double, double> rawRange(int bitpix)
{
    switch (bitpix) {
    case 8: return {0, 255};
    case 16: return {-32768, 32767};
    case 32: return {-2147483648.0, 2147483647.0};
    default: return {0, 0};
    }
}

// The engine works on 32-bit floating-point samples.  A scaling it cannot
// hold there would flatten the image to one value, or to infinities, so it is
// refused, naming the card.  What it must hold: every physical value of the
// stored type finite, its steps (BSCALE) no finer than the smallest normal
// float, and the float spacing at the largest value at most two of the type's
// steps, where a step is one raw unit for types float holds exactly (8, 16
// bits) and what float keeps of the unscaled type beyond that (32-bit
// integers: 256 units; floating point: the relative precision of float).
static std::string scaleProblem(int bitpix, double bscale, double bzero)
{
    constexpr double kFloatSpan = 16777216.0; // 2^24: the whole numbers a float holds exactly
    const auto [lo, hi] = bitpix > 0 ? rawRange(bitpix) : std::pair<double, double>{-kFloatSpan, kFloatSpan};
    const int levelBits = std::min(bitpix > 0 ? bitpix : 25, 24);
    const double top = std::max(std::fabs(lo * bscale + bzero), std::fabs(hi * bscale + bzero));
    const double step = (hi - lo) * std::fabs(bscale) / std::ldexp(1.0, levelBits);
    auto card = [](const char *name, double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%s = %g", name, v);
        return std::string(text);
    };
    constexpr double kMax = std::numeric_limits<float>::max(), kMin = std::numeric_limits<float>::min();
    if (!(top <= kMax))
        return (std::fabs(bzero) > kMax / 2 ? card("BZERO", bzero) : card("BSCALE", bscale)) +
               " puts the data beyond the range of 32-bit floating point";
    if (step < kMin)
        return card("BSCALE", bscale) + " makes the data's steps finer than 32-bit floating point can hold";
    if (top > 0 && std::ldexp(1.0, std::ilogb(top) - 23) > 2 * step)
        return card("BZERO", bzero) + " lifts the data so far that 32-bit floating point cannot tell its levels apart";
    return {};
}

// A tile-compressed image keeps each tile's bytes in the table's heap, found
// through a descriptor (length, offset) per row.  cfitsio allocates what a
// descriptor claims before it reads the tile, so a damaged one could ask for
// gigabytes; every tile must lie inside the heap the header declares, and the
// table itself inside the file.
static std::string checkTileDescriptors(fitsfile *f, const std::string &path)
{
    int st = 0;
    LONGLONG rowBytes = 0, rows = 0, heap = 0;
    if (fits_read_key(f, TLONGLONG, "NAXIS1", &rowBytes, nullptr, &st) ||
        fits_read_key(f, TLONGLONG, "NAXIS2", &rows, nullptr, &st) ||
        fits_read_key(f, TLONGLONG, "PCOUNT", &heap, nullptr, &st))
        return fitsMessage(st);
    if (rowBytes < 0 || rows < 0 || heap < 0)
        return "the compressed image's table has a negative size";
    if (auto e = checkPlausible(path, std::uint64_t(rowBytes) * std::uint64_t(rows) + std::uint64_t(heap), 1.0);
        !e.empty())
        return e;
    int columns = 0;
    if (fits_get_num_cols(f, &columns, &st))
        return fitsMessage(st);
    for (int col = 1; col <= columns; ++col) {
        int type = 0;
        LONGLONG repeat = 0, width = 0;
        if (fits_get_coltypell(f, col, &type, &repeat, &width, &st))
            return fitsMessage(st);
        if (type >= 0)
            continue; // a fixed-width column holds no descriptor
        for (LONGLONG row = 1; row <= rows; ++row) {
            LONGLONG length = 0, offset = 0;
            if (fits_read_descriptll(f, col, row, &length, &offset, &st))
                return fitsMessage(st);
            const double bytes = double(length) * double(std::max<LONGLONG>(width, 1));
            if (length < 0 || offset < 0 || double(offset) + bytes > double(heap))
                return "tile " + std::to_string(row) + " of the compressed image lies outside the table's heap";
        }
    }
    return {};
}

// A compressed image's algorithm as its ZCMPTYPE card names it.
static std::string compressionType(fitsfile *f)
{
    int st = 0;
    char value[FLEN_VALUE] = {0};
    if (fits_read_key(f, TSTRING, "ZCMPTYPE", value, nullptr, &st))
        return {};
    return value;
}

// A keyword's whole value, or `otherwise` when the header does not hold it.
static long long keyOr(fitsfile *f, const char *key, long long otherwise)
{
    int st = 0;
    LONGLONG v = 0;
    if (fits_read_key(f, TLONGLONG, key, &v, nullptr, &st)) {
        fits_clear_errmsg();
        return otherwise;
    }
    return v;
}

// The pixels of tile `index` (from 0, in the order of the table's rows): the
// tile's sizes, cut short at the image's far edges.
static std::uint64_t tilePixels(const std::vector<long long> &axes, const std::vector<long long> &tile,
                                std::uint64_t index)
{
    std::uint64_t pixels = 1;
    for (std::size_t n = 0; n < axes.size(); ++n) {
        const std::uint64_t across = std::uint64_t((axes[n] + tile[n] - 1) / tile[n]);
        const std::uint64_t at = index % across;
        index /= across;
        pixels *= std::uint64_t(std::min<long long>(tile[n], axes[n] - (long long)(at)*tile[n]));
    }
    return pixels;
}

// cfitsio's Rice decoder reads past a damaged tile's bytes before it notices,
// and its PLIO and HCOMPRESS decoders are no better guarded, so those two are
// not read at all and every Rice tile is stepped through first.
static std::string checkCompressedTiles(fitsfile *f)
{
    const std::string type = compressionType(f);
    if (type.rfind("PLIO", 0) == 0 || type.rfind("HCOMPRESS", 0) == 0)
        return "images compressed with " + type + " are not read (Rice and GZIP are)";
    if (type != "RICE_1" && type != "RICE_ONE")
        return {};
    int st = 0, column = 0;
    if (fits_get_colnum(f, CASEINSEN, const_cast<char *>("COMPRESSED_DATA"), &column, &st)) {
        fits_clear_errmsg();
        return {}; // cfitsio finds no tiles to decode either
    }
    int type_ = 0;
    LONGLONG repeat = 0, width = 0;
    if (fits_get_coltypell(f, column, &type_, &repeat, &width, &st))
        return fitsMessage(st);
    if (type_ != -TBYTE)
        return "the Rice-compressed tiles are not stored as bytes";
    const long long dims = keyOr(f, "ZNAXIS", 0);
    std::vector<long long> axes, tile;
    for (long long n = 1; n <= dims && n <= 9; ++n) {
        const std::string k = std::to_string(n);
        axes.push_back(keyOr(f, ("ZNAXIS" + k).c_str(), 1));
        tile.push_back(keyOr(f, ("ZTILE" + k).c_str(), n == 1 ? axes.back() : 1));
        if (axes.back() < 1 || tile.back() < 1)
            return {}; // no pixels: nothing is decoded
    }
    const int blockSize = int(std::clamp<long long>(keyOr(f, "ZVAL1", 32), 1, 1 << 30));
    const long long bytePix = keyOr(f, "ZVAL2", 4);
    const int bytesPerPixel = bytePix == 1 || bytePix == 2 ? int(bytePix) : 4;
    LONGLONG rows = 0;
    if (fits_get_num_rowsll(f, &rows, &st))
        return fitsMessage(st);
    std::vector<std::uint8_t> bytes;
    for (LONGLONG row = 1; row <= rows; ++row) {
        LONGLONG length = 0, offset = 0;
        if (fits_read_descriptll(f, column, row, &length, &offset, &st))
            return fitsMessage(st);
        if (length == 0)
            continue; // the tile is stored another way
        bytes.assign(std::size_t(length), 0);
        if (fits_read_col(f, TBYTE, column, row, 1, length, nullptr, bytes.data(), nullptr, &st))
            return fitsMessage(st);
        const std::uint64_t pixels = tilePixels(axes, tile, std::uint64_t(row - 1));
        if (!riceStreamFits(bytes.data(), bytes.size(), pixels, blockSize, bytesPerPixel))
            return "tile " + std::to_string(row) + " of the compressed image is damaged";
    }
    return {};
}

// Tiles decoded with parameters that do not fit their data (a damaged byte
// count per pixel, say) come out beyond what the image's BITPIX can hold; such
// samples would be clipped on the way back to the file, so the image is refused.
static std::string checkDecodedRange(const float *samples, std::size_t count, const Image &img, int bitpix)
{
    const auto [rlo, rhi] = rawRange(bitpix);
    const double a = rlo * img.fits.bscale + img.fits.bzero, b = rhi * img.fits.bscale + img.fits.bzero;
    const double lo = std::min(a, b), hi = std::max(a, b);
    for (const float *p = samples; p != samples + count; ++p)
        if (const float v = *p; std::isfinite(v) && (v < lo || v > hi))
            return "the compressed tiles decode to values BITPIX " + std::to_string(bitpix) + " cannot hold";
    return {};
}

std::string readFitsImage(fitsfile *f, const std::string &path, Image &img, BlockMeans *means)
{
    int st = 0;
    auto fail = [](const std::string &why) {
        fits_clear_errmsg();
        return why;
    };
    int bitpix = 0, naxis = 0;
    long naxes[9] = {0};
    if (fits_get_img_param(f, 9, &bitpix, &naxis, naxes, &st))
        return fail(fitsMessage(st));
    if (naxis < 2 || naxis > 9)
        return fail("expected a 2-D image or a 3-plane cube, found NAXIS = " + std::to_string(naxis));
    for (int i = 3; i < naxis; ++i)
        if (naxes[i] != 1)
            return fail("unsupported extra axes");
    const long planes = naxis >= 3 ? naxes[2] : 1;
    if (planes != 1 && planes != 3)
        return fail("expected 1 or 3 planes, found " + std::to_string(planes));
    if (naxes[0] <= 0 || naxes[1] <= 0)
        return fail("image has no pixels");
    if (auto e = checkSize(std::uint64_t(naxes[0]), std::uint64_t(naxes[1])); !e.empty())
        return fail(e);
    if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != -32 && bitpix != -64)
        return fail("unsupported BITPIX " + std::to_string(bitpix));
    const bool compressed = fits_is_compressed_image(f, &st) != 0;
    st = 0;
    {
        if (compressed)
            if (auto e = checkTileDescriptors(f, path); !e.empty())
                return fail(e);
        if (compressed)
            if (auto e = checkCompressedTiles(f); !e.empty())
                return fail(e);
        const std::uint64_t raw = std::uint64_t(naxes[0]) * std::uint64_t(naxes[1]) * planes * (std::abs(bitpix) / 8);
        if (auto e = checkPlausible(path, raw, compressed ? 5000.0 : 1.0); !e.empty())
            return fail(e);
    }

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
    if (fits_read_key(f, TDOUBLE, "BSCALE", &v, nullptr, &s1) == 0) {
        img.fits.bscale = v;
        img.fits.hasScaleCards = true;
    } else if (s1 != KEY_NO_EXIST) {
        return fail("unreadable BSCALE");
    }
    s1 = 0;
    if (fits_read_key(f, TDOUBLE, "BZERO", &v, nullptr, &s1) == 0) {
        img.fits.bzero = v;
        img.fits.hasScaleCards = true;
    } else if (s1 != KEY_NO_EXIST) {
        return fail("unreadable BZERO");
    }
    fits_clear_errmsg();
    if (!(img.fits.bscale != 0.0) || !std::isfinite(img.fits.bscale) || !std::isfinite(img.fits.bzero))
        return fail("bad BSCALE/BZERO");
    if (auto why = scaleProblem(bitpix, img.fits.bscale, img.fits.bzero); !why.empty())
        return fail(why);
    // An integer image marks the pixels it has no data for with its BLANK
    // value.  One outside the stored type's range marks none, and is dropped.
    if (bitpix > 0) {
        LONGLONG blank = 0;
        s1 = 0;
        if (fits_read_key(f, TLONGLONG, "BLANK", &blank, nullptr, &s1) == 0) {
            const auto [rlo, rhi] = rawRange(bitpix);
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
    for (int k = 1; k <= nkeys; ++k) {
        char card[FLEN_CARD] = {0};
        if (fits_read_record(f, k, card, &st))
            return fail(fitsMessage(st));
        if (isStorageCard(card))
            continue;
        // Cards cfitsio would refuse to write back are dropped here, so a file
        // that was read can always be written again.
        char name[FLEN_KEYWORD] = {0};
        int len = 0, s2 = 0;
        if (fits_get_keyname(card, name, &len, &s2) == 0 && fits_test_keyword(name, &s2) == 0 &&
            fits_test_record(card, &s2) == 0)
            img.fits.cards.emplace_back(card);
        fits_clear_errmsg();
    }
    const std::size_t total = img.planeSize() * planes;
    std::string err;
    // A reduced read takes the samples a chunk at a time into the block means.
    std::vector<float> chunkBuffer;
    if (means) {
        if (err = means->start(img.width, img.height, img.channels); !err.empty())
            return fail(err);
        if (!tryResize(chunkBuffer, std::min(total, std::size_t(1) << 20), err))
            return fail(err);
    } else if (!tryResize(img.data, total, err)) {
        return fail(err);
    }
    // cfitsio is told the scaling read above, so the data and the recorded
    // cards can never disagree (a header may hold several BSCALE cards).
    if (fits_set_bscale(f, img.fits.bscale, img.fits.bzero, &st))
        return fail(fitsMessage(st));
    // Read in chunks so a damaged file fails early.
    const std::size_t chunk = std::size_t(1) << 20;
    for (std::size_t first = 0; first < total; first += chunk) {
        const std::size_t cnt = std::min(chunk, total - first);
        int anynul = 0;
        // cfitsio gives BLANK pixels this value; 0 would turn its check off.
        float nulval = img.fits.blank ? std::numeric_limits<float>::quiet_NaN() : 0.f;
        float *into = means ? chunkBuffer.data() : img.data.data() + first;
        if (fits_read_img(f, TFLOAT, LONGLONG(first + 1), LONGLONG(cnt), &nulval, into, &anynul, &st))
            return fail(fitsMessage(st));
        if (means) {
            // The full read's guard, a chunk at a time.
            if (compressed && bitpix > 0)
                if (auto e = checkDecodedRange(into, cnt, img, bitpix); !e.empty())
                    return fail(e);
            const std::size_t n = img.planeSize(), w = std::size_t(img.width);
            for (std::size_t i = 0; i < cnt; ++i) {
                const std::size_t k = first + i, inPlane = k % n;
                means->add(int(k / n), inPlane % w, inPlane / w, into[i]);
            }
        }
    }
    if (!means && compressed && bitpix > 0)
        if (auto e = checkDecodedRange(img.data.data(), img.data.size(), img, bitpix); !e.empty())
            return fail(e);
    if (!means && (img.isFloat || img.fits.blank) && !markNoData(img, err))
        return fail(err);
    return {};
}


std::string writeFitsImage(fitsfile *f, const Image &img)
{
    int st = 0;
    auto fail = [](const std::string &why) {
        fits_clear_errmsg();
        return why;
    };
    const int bitpix = img.fits.bitpix;
    // Same axes as the source: a single plane stored as a cube stays a cube.
    long naxes[9] = {img.width, img.height, img.channels, 1, 1, 1, 1, 1, 1};
    int naxis = img.channels == 3 ? 3 : 2;
    if (img.fits.naxis >= naxis && img.fits.naxis <= 9)
        naxis = img.fits.naxis;
    if (fits_create_img(f, bitpix, naxis, naxes, &st))
        return fail(fitsMessage(st));
    const double bscale = img.fits.bscale, bzero = img.fits.bzero;
    if (img.fits.hasScaleCards) {
        fits_write_key_dbl(f, "BSCALE", bscale, -15, nullptr, &st);
        fits_write_key_dbl(f, "BZERO", bzero, -15, nullptr, &st);
    }
    const bool hasBlank = bitpix > 0 && img.fits.blank;
    if (hasBlank)
        fits_write_key_lng(f, "BLANK", LONGLONG(*img.fits.blank), nullptr, &st);
    // cfitsio opens a primary header with its own COMMENT cards about the
    // format; the same cards read from an earlier pass are not added again.
    const std::vector<std::string> written = headerCards(f, st);
    for (const auto &card : img.fits.cards) {
        std::string padded = card;
        padded.resize(80, ' ');
        if (std::find(written.begin(), written.end(), padded) != written.end())
            continue;
        char buf[FLEN_CARD];
        std::snprintf(buf, sizeof buf, "%s", card.c_str());
        // A card cfitsio refuses is left out rather than failing the whole file.
        int cst = 0;
        if (fits_write_record(f, buf, &cst))
            fits_clear_errmsg();
    }
    if (st)
        return fail(fitsMessage(st));
    // Raw values are computed here so rounding and clamping are ours, not cfitsio's.
    fits_set_bscale(f, 1.0, 0.0, &st);
    const auto [rlo, rhi] = rawRange(bitpix);
    const double blank = hasBlank ? double(*img.fits.blank) : 0.0;
    // A pixel with data never lands on BLANK: it moves one step off it.
    const double offBlank = blank < rhi ? blank + 1 : blank - 1;
    const std::size_t n = img.planeSize(), total = n * img.channels;
    const std::uint8_t *noData = img.noData.empty() ? nullptr : img.noData.data();
    const std::size_t chunk = std::size_t(1) << 18;
    std::vector<double> raw(std::min(chunk, total));
    for (std::size_t first = 0; first < total; first += chunk) {
        const std::size_t cnt = std::min(chunk, total - first);
        for (std::size_t i = 0; i < cnt; ++i) {
            const double p = (double(img.data[first + i]) - bzero) / bscale;
            const bool none = noData && noData[(first + i) % n];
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
        errno = 0;
        if (fits_write_img(f, TDOUBLE, LONGLONG(first + 1), LONGLONG(cnt), raw.data(), &st))
            return fail(fitsWriteFailure(st));
    }
    return {};
}

} // namespace quorvel2::io
