// Readers and writers: round trips of every format and depth, metadata carried
// through, and damaged or hostile files refused with an error.
#include "testkit.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>
#include <fitsio.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <sys/resource.h>

using namespace quorvel2;
using namespace testkit;

namespace {

// Pattern covering the whole range of the type, distinct per channel and pixel.
float patternValue(int c, int x, int y, double lo, double hi, bool isFloat)
{
    // t is the fractional part of a weighted sum, so it lies in [0, 1) and the result starts at lo
    // for c = x = y = 0. With lo 0 and hi 255, c = 0 and x = y = 1 give t = 0.993 and v = 253.2,
    // stored as 253 for an integer type.
    const double t = std::fmod(0.37 * x + 0.61 * y + 0.23 * c + 0.013 * x * y, 1.0);
    const double v = lo + t * (hi - lo);
    // Integer formats get whole numbers, so that a lossless round trip can be compared for exact
    // equality.
    return isFloat ? float(v) : float(std::nearbyint(v));
}

// Overwrites the colour planes only. Alpha is left as it was, so a case that needs it has to fill
// it itself.
void fillPattern(Image &img, double lo, double hi)
{
    for (int c = 0; c < img.channels; ++c)
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                img.plane(c)[std::size_t(y) * img.width + x] = patternValue(c, x, y, lo, hi, img.isFloat);
}

// Largest absolute difference between two sample lists; two empty lists give 0.
double maxDiff(const std::vector<float> &a, const std::vector<float> &b)
{
    // Lists of different length return a huge value instead of throwing, so any tolerance used by
    // the callers fails.
    if (a.size() != b.size())
        return 1e30;
    double m = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::fabs(double(a[i]) - double(b[i])));
    return m;
}

// Average absolute difference, for lossy formats where single samples may stray further than the
// mean.
double meanDiff(const std::vector<float> &a, const std::vector<float> &b)
{
    // An empty pair counts as a mismatch too, which keeps the division by a.size() away from zero.
    if (a.size() != b.size() || a.empty())
        return 1e30;
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += std::fabs(double(a[i]) - double(b[i]));
    return s / a.size();
}

// Writes a TIFF with the layouts our own writer never produces (tiles, planes, codecs).
void writeTiffLayout(const std::string &path, const Image &img, bool tiled, bool planar, std::uint16_t comp,
                     const std::vector<std::uint8_t> &icc, float xres)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    // Alpha is stored as one more sample after the colours, so RGB with alpha has spp = 4.
    const int spp = img.channels + (img.alpha.empty() ? 0 : 1);
    const int bps = img.isFloat ? 32 : img.bitsPerSample;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, img.isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, img.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
    if (!img.alpha.empty()) {
        // Unassociated alpha means the colours are not premultiplied. The tag takes a count
        // followed by a pointer to that many 16-bit values.
        std::uint16_t ex = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &ex);
    }
    // TIFFSetField is variadic and reads the profile length as a 32-bit value, hence the explicit
    // cast: no conversion happens on its own.
    if (!icc.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
    // An xres of 0 leaves the resolution tags out. The vertical value is twice the horizontal one,
    // so a reader or writer that swaps the axes is noticed: 300 must come back with 600.
    if (xres > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, xres);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, xres * 2);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    }
    const int bytes = bps / 8;
    // Maps a sample number to its source: numbers below img.channels pick a colour plane, the one
    // after them picks alpha.
    auto sample = [&](int s, int x, int y) -> float {
        const std::size_t i = std::size_t(y) * img.width + x;
        return s < img.channels ? img.plane(s)[i] : img.alpha[i];
    };
    // Stores one sample in the host's byte order, which is what libtiff expects from its caller.
    // memcpy avoids unaligned writes into the byte buffer.
    auto put = [&](std::uint8_t *p, float v) {
        if (bps == 32)
            std::memcpy(p, &v, 4);
        else if (bps == 16) {
            // The conversion cuts off fractions, which loses nothing here because integer test
            // images hold whole numbers within the type's range.
            std::uint16_t q = std::uint16_t(v);
            std::memcpy(p, &q, 2);
        } else
            *p = std::uint8_t(v);
    };
    // Separate planes need one pass per sample with one value per pixel; the chunky layout needs a
    // single pass with spp values per pixel. For RGB that is 3 x 1 against 1 x 3, and the loops
    // below serve both.
    const int planes = planar ? spp : 1, per = planar ? 1 : spp;
    if (tiled) {
        // TIFF requires tile sides to be multiples of 16. A 41 x 35 image then takes 3 x 3 tiles,
        // of which the last column covers 9 pixels and the last row 3.
        const int tw = 16, th = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(t, TIFFTAG_TILELENGTH, th);
        // One buffer holds a whole tile and is reused. In chunky 16-bit RGB, the green sample of
        // pixel x = 2, y = 1 lies at (16 + 2) * 3 * 2 + 2 = byte 110.
        std::vector<std::uint8_t> buf(std::size_t(tw) * th * per * bytes);
        for (int pl = 0; pl < planes; ++pl)
            for (int ty = 0; ty < img.height; ty += th)
                for (int tx = 0; tx < img.width; tx += tw) {
                    // Tiles at the right and bottom edge are only partly filled below. Clearing
                    // first keeps samples of the previous tile out of their padding.
                    std::fill(buf.begin(), buf.end(), 0);
                    // The second condition in both loops stops at the image edge, since tiles are
                    // written at full size even where the image ends inside them.
                    for (int y = 0; y < th && ty + y < img.height; ++y)
                        for (int x = 0; x < tw && tx + x < img.width; ++x)
                            for (int s = 0; s < per; ++s)
                                put(&buf[(std::size_t(y) * tw + x) * per * bytes + s * bytes],
                                    sample(planar ? pl : s, tx + x, ty + y));
                    // The tile is addressed by the image coordinates of a pixel in it, not by a
                    // tile index. The last argument selects the plane and stays 0 for chunky data.
                    TIFFWriteTile(t, buf.data(), tx, ty, 0, std::uint16_t(pl));
                }
    } else {
        // Seven rows per strip split the 35 rows of the layout cases into five strips per plane,
        // so the reader has to join strips.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 7);
        std::vector<std::uint8_t> row(std::size_t(img.width) * per * bytes);
        // The plane is the outer loop so that rows of a strip arrive in order, which compressed
        // strips need when written by scanline.
        for (int pl = 0; pl < planes; ++pl)
            for (int y = 0; y < img.height; ++y) {
                for (int x = 0; x < img.width; ++x)
                    for (int s = 0; s < per; ++s)
                        put(&row[(std::size_t(x) * per + s) * bytes], sample(planar ? pl : s, x, y));
                TIFFWriteScanline(t, row.data(), y, std::uint16_t(pl));
            }
    }
    // Closing flushes the pending data and writes the directory; before this the file cannot be
    // read back.
    TIFFClose(t);
}

// One row of the FITS table. bitpix follows the FITS convention: positive for integers, negative
// for floating point, with the magnitude giving the bits.
struct FitsCase {
    const char *name;
    int bitpix;
    double bscale, bzero;
    // When false, no scaling cards are written, and bscale and bzero must be 1 and 0 to match what
    // a reader then assumes.
    bool scaleCards;
    double lo, hi;   // physical range of test values
    int channels;
};

void writeFitsFile(const std::string &path, const FitsCase &fc, const Image &img)
{
    fitsfile *f = nullptr;
    // CFITSIO calls return at once when the status passed in is already an error, so the calls
    // below can run unchecked and the first failure is still in st at the end.
    int st = 0;
    ::unlink(path.c_str());
    // The disk file variant takes the path literally, without CFITSIO's extended file name syntax.
    // It refuses to replace an existing file, so the old one is removed first.
    fits_create_diskfile(&f, path.c_str(), &st);
    long naxes[3] = {img.width, img.height, img.channels};
    // A negative fc.channels asks for three axes although there is one plane, giving NAXIS3 = 1.
    // With two axes the third entry of naxes is ignored.
    fits_create_img(f, fc.bitpix, img.channels == 3 || fc.channels < 0 ? 3 : 2, naxes, &st);
    if (fc.scaleCards) {
        // A negative number of decimals selects general notation, here with up to 15 significant
        // digits.
        fits_write_key_dbl(f, "BSCALE", fc.bscale, -15, nullptr, &st);
        fits_write_key_dbl(f, "BZERO", fc.bzero, -15, nullptr, &st);
        // Writing the cards does not change the scaling CFITSIO applies to the open image, so it
        // is set as well. From then on physical values are stored as (v - bzero) / bscale: 40000
        // with BZERO 32768 becomes 7232.
        fits_set_bscale(f, fc.bscale, fc.bzero, &st);
    }
    // These three cards are looked up again by fitsCases after the image has passed through the
    // reader and writer.
    fits_write_key_str(f, "OBSERVER", "Test Observer", "who took it", &st);
    double exptime = 123.5;
    fits_write_key(f, TDOUBLE, "EXPTIME", &exptime, "seconds", &st);
    fits_write_comment(f, "a comment card that must survive", &st);
    // Doubles hold the float samples exactly, so a loss can only come from the scaling and the
    // conversion to the BITPIX type.
    std::vector<double> v(img.data.begin(), img.data.end());
    fits_write_img(f, TDOUBLE, 1, LONGLONG(v.size()), v.data(), &st);
    fits_close_file(f, &st);
    if (st)
        throw std::runtime_error("test FITS writer failed with status " + std::to_string(st));
}

// Tells whether a card begins with the given text. Callers can match the keyword alone or include
// the value; rfind from position 0 tests the prefix without searching on.
bool hasCard(const Image &img, const std::string &start)
{
    for (const auto &c : img.fits.cards)
        if (c.rfind(start, 0) == 0)
            return true;
    return false;
}

// Writes a generated image, reads it back and compares it with the one in memory, for formats that
// must be exact and for JPEG, which must only stay close.
void roundTripCases(TempDir &dir)
{
    struct Row {
        const char *name;
        FileFormat fmt;
        // Upper-case spellings in the table make sure that the reader, which gets only the path,
        // accepts either case.
        const char *ext;
        int bits;
        bool isFloat;
        int channels;
        bool alpha;
        bool exact;
    };
    const Row rows[] = {
        {"tiff u8 mono", FileFormat::Tiff, "tif", 8, false, 1, false, true},
        {"tiff u16 rgb", FileFormat::Tiff, "tiff", 16, false, 3, false, true},
        {"tiff f32 mono", FileFormat::Tiff, "tif", 32, true, 1, false, true},
        {"tiff u16 rgba", FileFormat::Tiff, "TIF", 16, false, 3, true, true},
        {"png u8 grey", FileFormat::Png, "png", 8, false, 1, false, true},
        {"png u16 rgb", FileFormat::Png, "png", 16, false, 3, false, true},
        {"png u8 rgba", FileFormat::Png, "PNG", 8, false, 3, true, true},
        {"png u16 grey+alpha", FileFormat::Png, "png", 16, false, 1, true, true},
        {"jpeg grey", FileFormat::Jpeg, "jpg", 8, false, 1, false, false},
        {"jpeg rgb", FileFormat::Jpeg, "JPEG", 8, false, 3, false, false},
    };
    for (const Row &r : rows)
        runCase(std::string("round trip ") + r.name, [&] {
            // The sides are odd and unequal, so swapped dimensions or row padding taken as pixels
            // would change the result.
            Image img = makeImage(r.fmt, r.bits, r.isFloat, r.channels, 37, 23);
            const auto [lo, hi] = img.typeRange();
            // The lossy gradient stays within 8 bits: its largest value, at x = 36, y = 22 and c =
            // 2, is 40 + 108 + 44 + 40 = 232, so no sample is clipped.
            if (r.exact)
                fillPattern(img, lo, hi);
            else // JPEG is lossy: a smooth image keeps the error small
                for (int c = 0; c < img.channels; ++c)
                    for (int y = 0; y < img.height; ++y)
                        for (int x = 0; x < img.width; ++x)
                            img.plane(c)[y * img.width + x] = float(40 + 3 * x + 2 * y + 20 * c);
            // Alpha runs through eleven levels including 0 and hi, because 7 and 11 share no
            // factor. In 8 bits, i = 0 gives 0, i = 1 gives 178.5 rounded to 178, and i = 3 gives
            // 255.
            if (r.alpha) {
                img.alpha.assign(img.planeSize(), 0.f);
                for (std::size_t i = 0; i < img.alpha.size(); ++i)
                    img.alpha[i] = float(std::nearbyint(hi * double((i * 7) % 11) / 10.0));
            }
            const std::string p = dir / (std::string("rt.") + r.ext);
            // writeImage reports failure by its returned text; an empty string means success.
            const std::string err = writeImage(img, p, r.fmt);
            CHECK_MSG(err.empty(), err);
            ReadResult back = readImage(p);
            CHECK_MSG(back.image.has_value(), back.error);
            // Leaves the case after a failed read, because the optional is dereferenced below.
            if (!back.image)
                return;
            const Image &b = *back.image;
            CHECK(b.width == img.width && b.height == img.height && b.channels == img.channels);
            CHECK(b.bitsPerSample == r.bits && b.isFloat == r.isFloat);
            // Compares the sizes even without alpha, so a reader that invents an alpha plane
            // fails.
            CHECK(b.alpha.size() == img.alpha.size());
            if (r.exact)
                CHECK(maxDiff(b.data, img.data) == 0);
            else
                CHECK(meanDiff(b.data, img.data) < 2.0);
            if (r.alpha)
                CHECK(maxDiff(b.alpha, img.alpha) == 0);
        });
}

// Reads layouts made by writeTiffLayout, then sends the result through writeImage and reads it
// again, so both the decoding and the carried metadata are tested.
void tiffLayoutCases(TempDir &dir)
{
    struct Row {
        const char *name;
        int bits;
        bool isFloat;
        int channels;
        bool tiled, planar;
        std::uint16_t comp;
    };
    const Row rows[] = {
        {"strips chunky none u16 rgb", 16, false, 3, false, false, COMPRESSION_NONE},
        {"strips planar lzw u16 rgb", 16, false, 3, false, true, COMPRESSION_LZW},
        {"tiles chunky deflate u8 rgb", 8, false, 3, true, false, COMPRESSION_ADOBE_DEFLATE},
        {"tiles planar lzw f32 rgb", 32, true, 3, true, true, COMPRESSION_LZW},
        {"tiles mono deflate u16", 16, false, 1, true, false, COMPRESSION_ADOBE_DEFLATE},
        {"strips mono lzw f32", 32, true, 1, false, false, COMPRESSION_LZW},
    };
    // These bytes are only compared, so the profile has to pass through unchanged. The length of
    // 17 would reveal padding to an even or four-byte size.
    const std::vector<std::uint8_t> icc = {0, 0, 1, 44, 'a', 'b', 'c', 'd', 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const Row &r : rows)
        runCase(std::string("tiff layout ") + r.name, [&] {
            Image img = makeImage(FileFormat::Tiff, r.bits, r.isFloat, r.channels, 41, 35);
            const auto [lo, hi] = img.typeRange();
            fillPattern(img, lo, hi);
            const std::string p = dir / "layout.tif";
            // Passing 300 as xres makes the file carry 300 by 600 per centimetre, the values
            // checked after the second read.
            writeTiffLayout(p, img, r.tiled, r.planar, r.comp, icc, 300.f);
            ReadResult a = readImage(p);
            CHECK_MSG(a.image.has_value(), a.error);
            if (!a.image)
                return;
            CHECK(maxDiff(a.image->data, img.data) == 0);
            CHECK(a.image->tiff.compression == r.comp);
            // Our writer keeps codec, resolution and ICC profile.
            const std::string q = dir / "layout-out.tif";
            CHECK(writeImage(*a.image, q, FileFormat::Tiff).empty());
            ReadResult b = readImage(q);
            CHECK_MSG(b.image.has_value(), b.error);
            if (!b.image)
                return;
            // The second read is again compared with the generated image rather than with the
            // first read, so that an error in the first cannot hide.
            CHECK(maxDiff(b.image->data, img.data) == 0);
            CHECK(b.image->tiff.compression == r.comp);
            // Exact comparison is possible because 300 and 600 are whole numbers that a float and
            // a TIFF rational both hold exactly.
            CHECK(b.image->tiff.hasResolution && b.image->tiff.xResolution == 300.f &&
                  b.image->tiff.yResolution == 600.f && b.image->tiff.resolutionUnit == RESUNIT_CENTIMETER);
            CHECK(b.image->tiff.icc == icc);
        });
}

// Builds files with CFITSIO directly, so the reader is tested without relying on writeImage, and
// then checks that writing keeps the stored type, axes, scaling and cards.
void fitsCases(TempDir &dir)
{
    // Ranges are physical values at or within the limits of the stored type. For BSCALE 2 and
    // BZERO 100 in 16 bits they are -32768 * 2 + 100 = -65436 and 32767 * 2 + 100 = 65634.
    const FitsCase rows[] = {
        {"bitpix 8", 8, 1, 0, false, 0, 255, 1},
        {"bitpix 16 signed", 16, 1, 0, false, -32768, 32767, 1},
        {"bitpix 16 unsigned (bzero 32768)", 16, 1, 32768, true, 0, 65535, 1},
        {"bitpix 16 bscale 2 bzero 100", 16, 2, 100, true, -65436, 65634, 3},
        {"bitpix 32", 32, 1, 0, false, -1e6, 1e6, 3},
        {"bitpix -32", -32, 1, 0, false, -5.5, 1e4, 1},
        {"bitpix -64 colour", -64, 1, 0, false, 0, 1, 3},
        {"bitpix -32 bscale", -32, 0.5, 10, true, 0, 100, 1},
        {"bitpix 16 single-plane cube", 16, 1, 0, false, 0, 30000, -1},
    };
    for (const FitsCase &fc : rows)
        runCase(std::string("fits ") + fc.name, [&] {
            // channels -1: one plane stored as a cube with NAXIS3 = 1
            const int channels = fc.channels < 0 ? 1 : fc.channels;
            Image img = makeImage(FileFormat::Fits, std::abs(fc.bitpix), fc.bitpix < 0, channels, 19, 13);
            // Integer data on the type's lattice, so the round trip is exact.
            for (int c = 0; c < img.channels; ++c)
                for (int y = 0; y < img.height; ++y)
                    for (int x = 0; x < img.width; ++x) {
                        // Takes the unrounded pattern, since rounding to whole numbers would not
                        // in general land on values the scaling can store.
                        double v = patternValue(c, x, y, fc.lo, fc.hi, true);
                        // Snaps the value to one that an integer sample can represent. With BSCALE
                        // 2 and BZERO 100, 333.3 gives 116.65, stored as 117, so the expected
                        // physical value is 334.
                        if (fc.bitpix > 0)
                            v = std::nearbyint((v - fc.bzero) / fc.bscale) * fc.bscale + fc.bzero;
                        if (fc.bitpix == -32)
                            v = double(float(v));
                        img.plane(c)[y * img.width + x] = float(v);
                    }
            const std::string p = dir / "in.fits";
            writeFitsFile(p, fc, img);
            ReadResult a = readImage(p);
            CHECK_MSG(a.image.has_value(), a.error);
            if (!a.image)
                return;
            CHECK(a.image->channels == channels && a.image->width == 19 && a.image->height == 13);
            // A single plane stored as a cube counts as one channel but must still report three
            // axes, so that the writer can restore the same shape.
            CHECK(a.image->fits.naxis == (fc.channels < 0 ? 3 : (channels == 3 ? 3 : 2)));
            CHECK(a.image->fits.bitpix == fc.bitpix);
            // Scaled floats are rounded when stored and again when read. Below 128 neighbouring
            // floats are at most about 7.6e-6 apart, so 1e-5 allows one such step; the other cases
            // must match exactly.
            CHECK(maxDiff(a.image->data, img.data) <= (fc.bitpix == -32 && fc.scaleCards ? 1e-5 : 0));
            const std::string q = dir / "out.fits";
            const std::string err = writeImage(*a.image, q, FileFormat::Fits);
            CHECK_MSG(err.empty(), err);
            ReadResult b = readImage(q);
            CHECK_MSG(b.image.has_value(), b.error);
            if (!b.image)
                return;
            CHECK(b.image->fits.bitpix == fc.bitpix);
            CHECK(b.image->fits.naxis == a.image->fits.naxis);
            CHECK(b.image->fits.bzero == a.image->fits.bzero && b.image->fits.bscale == a.image->fits.bscale);
            CHECK(maxDiff(b.image->data, img.data) <= (fc.bitpix == -32 && fc.scaleCards ? 1e-5 : 0));
            // A FITS keyword fills eight columns before the equals sign: OBSERVER needs no
            // padding, EXPTIME needs one space. For EXPTIME only the keyword is matched, which
            // leaves the writer free in how it formats the number.
            CHECK(hasCard(*b.image, "OBSERVER= 'Test Observer'"));
            CHECK(hasCard(*b.image, "EXPTIME ="));
            CHECK(hasCard(*b.image, "COMMENT a comment card that must survive"));
            // Values outside the stored type are clamped, not wrapped.
            if (fc.bitpix == 8) {
                Image c = *a.image;
                // Wrapping to 8 bits would turn 300 into 44 and -5 into 251; clamping gives 255
                // and 0. The file q already exists here, so writeImage also has to replace it.
                c.data[0] = 300.f;
                c.data[1] = -5.f;
                CHECK(writeImage(c, q, FileFormat::Fits).empty());
                ReadResult d = readImage(q);
                CHECK(d.image && d.image->data[0] == 255.f && d.image->data[1] == 0.f);
            }
        });
}

// Sets metadata on an image in memory and checks that it survives one write and one read.
void pngJpegMetaCases(TempDir &dir)
{
    runCase("png keeps physical size and gamma", [&] {
        Image img = makeImage(FileFormat::Png, 16, false, 3, 9, 7);
        fillPattern(img, 0, 65535);
        img.png.hasGamma = true;
        img.png.gamma = 0.45455;
        img.png.hasPhys = true;
        // The two densities differ so that swapped axes are noticed; unit 1 means pixels per metre
        // in PNG.
        img.png.physX = 3780;
        img.png.physY = 3000;
        img.png.physUnit = 1;
        const std::string p = dir / "meta.png";
        CHECK(writeImage(img, p, FileFormat::Png).empty());
        ReadResult b = readImage(p);
        CHECK_MSG(b.image.has_value(), b.error);
        if (!b.image)
            return;
        CHECK(b.image->png.hasPhys && b.image->png.physX == 3780 && b.image->png.physY == 3000);
        // PNG stores gamma as a whole number of 1/100000, so the value is compared with a
        // tolerance rather than exactly.
        CHECK(b.image->png.hasGamma && std::fabs(b.image->png.gamma - 0.45455) < 1e-4);
    });
    runCase("jpeg keeps density and APP markers", [&] {
        Image img = makeImage(FileFormat::Jpeg, 8, false, 3, 16, 16);
        img.jpeg.hasDensity = true;
        // Unit 1 means dots per inch. As with PNG, unequal densities expose a swap.
        img.jpeg.densityUnit = 1;
        img.jpeg.xDensity = 240;
        img.jpeg.yDensity = 120;
        const std::string exif = "Exif\0\0quorvel-test";
        // 0xE1 is the code of the APP1 marker.
        img.jpeg.markers.push_back({0xE1, std::vector<std::uint8_t>(exif.begin(), exif.end())});
        const std::string p = dir / "meta.jpg";
        CHECK(writeImage(img, p, FileFormat::Jpeg).empty());
        ReadResult b = readImage(p);
        CHECK_MSG(b.image.has_value(), b.error);
        if (!b.image)
            return;
        CHECK(b.image->jpeg.hasDensity && b.image->jpeg.xDensity == 240 && b.image->jpeg.yDensity == 120);
        bool found = false;
        // Searches the whole list, so the reader may return further markers and in another order.
        for (const auto &[m, bytes] : b.image->jpeg.markers)
            found |= m == 0xE1 && std::string(bytes.begin(), bytes.end()) == exif;
        CHECK(found);
    });
}

// The chunks of a PNG file in order: type and data.
std::vector<std::pair<std::string, std::string>> pngChunks(const std::string &bytes)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Starts behind the 8-byte signature. A chunk takes 12 bytes besides its data: length, type
    // and checksum, four each. The checksum is skipped without being verified.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        // The length is big-endian, so bytes 0, 0, 1, 2 give 258. Going through uint8_t first
        // prevents sign extension where char is signed.
        const std::uint32_t len = (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
                                  (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
                                  (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
        // A length that runs past the end of the file ends the walk and keeps the chunks found so
        // far.
        if (at + 12 + len > bytes.size())
            break;
        out.push_back({bytes.substr(at + 4, 4), bytes.substr(at + 8, len)});
        at += 12 + len;
    }
    return out;
}

// Text chunks with where they stand: "before" or "after" the image data.
std::vector<std::string> textChunks(const std::string &bytes)
{
    std::vector<std::string> out;
    // Turns true at the first IDAT chunk and stays true, so the label tells on which side of the
    // image data a text chunk stands.
    bool afterData = false;
    for (const auto &[type, data] : pngChunks(bytes)) {
        afterData |= type == "IDAT";
        // The data is taken as stored. For zTXt this means the compressed bytes, so comparing two
        // files also compares their compressed form.
        if (type == "tEXt" || type == "zTXt" || type == "iTXt")
            out.push_back((afterData ? "after " : "before ") + type + " " + data);
    }
    return out;
}

// Builds the input with libpng itself, so it contains the three kinds of text chunk on both sides
// of the image data.
void pngTextCases(TempDir &dir)
{
    runCase("png keeps its text chunks, XMP included, where they stood", [&] {
        const std::string in = dir / "text.png", out = dir / "text-out.png";
        std::FILE *fp = std::fopen(in.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, fp);
        png_set_IHDR(png, info, 4, 3, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Zeroed so that the fields not set below, such as the language of the iTXt entry, are
        // null.
        png_text before[3] = {};
        before[0].compression = PNG_TEXT_COMPRESSION_NONE;
        // The libpng field is a plain char pointer, which needs the cast. png_set_text copies the
        // strings, so the literals are not modified.
        before[0].key = const_cast<char *>("Title");
        before[0].text = const_cast<char *>("Horsehead, 40 x 300 s");
        before[1].compression = PNG_TEXT_COMPRESSION_zTXt;
        before[1].key = const_cast<char *>("Comment");
        before[1].text = const_cast<char *>("stacked from forty frames, darks and flats applied");
        before[2].compression = PNG_ITXT_COMPRESSION_NONE;
        // This keyword is what marks an iTXt chunk as XMP.
        before[2].key = const_cast<char *>("XML:com.adobe.xmp");
        before[2].text = const_cast<char *>("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>");
        png_set_text(png, info, before, 3);
        // Writes the text set so far ahead of the image data. Text added after the rows goes out
        // with png_write_end, which is how the last chunk gets behind IDAT.
        png_write_info(png, info);
        png_byte row[4] = {1, 2, 3, 4};
        for (int y = 0; y < 3; ++y)
            png_write_row(png, row);
        png_text after = {};
        after.compression = PNG_TEXT_COMPRESSION_NONE;
        after.key = const_cast<char *>("Software");
        after.text = const_cast<char *>("written after the image data");
        png_set_text(png, info, &after, 1);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        // libpng wrote through the stdio buffer, so the file must be closed before readFile can
        // see all of it.
        std::fclose(fp);
        const std::vector<std::string> want = textChunks(readFile(in));
        // Checks the input first: if the setup had produced no text chunks, two empty lists would
        // agree below and the case would prove nothing.
        CHECK(want.size() == 4 && want.back().rfind("after tEXt Software", 0) == 0);

        ReadResult r = readImage(in);
        CHECK_MSG(r.image.has_value(), r.error);
        if (!r.image)
            return;
        CHECK(writeImage(*r.image, out, FileFormat::Png).empty());
        // Equality covers the order, type, content and position of the chunks together.
        CHECK(textChunks(readFile(out)) == want);
        ReadResult back = readImage(out);
        CHECK(back.image && back.image->data == r.image->data);
    });
}

// Opens the written file with libjpeg and looks at the encoding parameters in the header, which
// the decoded pixels alone would not prove.
void jpegSettingsCases(TempDir &dir)
{
    struct Row {
        const char *name;
        int channels;
    };
    for (const Row &r : {Row{"rgb", 3}, Row{"grey", 1}})
        runCase(std::string("jpeg written at the highest quality without chroma subsampling: ") + r.name, [&] {
            Image img = makeImage(FileFormat::Jpeg, 8, false, r.channels, 40, 24);
            fillPattern(img, 0, 255);
            const std::string p = dir / "settings.jpg";
            CHECK(writeImage(img, p, FileFormat::Jpeg).empty());
            std::FILE *fp = std::fopen(p.c_str(), "rb");
            jpeg_decompress_struct d{};
            jpeg_error_mgr err{};
            // The error handler has to be in place before jpeg_create_decompress, which may
            // already report through it.
            d.err = jpeg_std_error(&err);
            jpeg_create_decompress(&d);
            jpeg_stdio_src(&d, fp);
            // TRUE makes a file that holds tables but no image an error. Once the header is read,
            // the components and quantisation tables can be inspected without decoding.
            jpeg_read_header(&d, TRUE);
            CHECK(d.num_components == r.channels);
            for (int k = 0; k < d.num_components; ++k) {
                // Factors of 1 x 1 on the colour components too mean that chroma is stored at full
                // resolution.
                CHECK(d.comp_info[k].h_samp_factor == 1 && d.comp_info[k].v_samp_factor == 1);
                // Components refer to tables by number and may share one. The slot of an undefined
                // table is null, so it is tested before use.
                const JQUANT_TBL *q = d.quant_tbl_ptrs[d.comp_info[k].quant_tbl_no];
                CHECK(q != nullptr);
                if (q)
                    for (int i = 0; i < DCTSIZE2; ++i)
                        CHECK(q->quantval[i] == 1);
            }
            jpeg_destroy_decompress(&d);
            std::fclose(fp);
            // What quality 100 at full colour resolution keeps of a busy pattern.
            ReadResult back = readImage(p);
            // Even with divisors of 1, the colour conversion and the transform round, so a small
            // error per sample is allowed.
            CHECK(back.image && maxDiff(back.image->data, img.data) <= 8);
        });
}

// Joins cards into a header block: each is padded, or cut, to 80 characters, END is added and the
// total is filled up with spaces. Text appended to the result therefore starts where the data
// belongs.
std::string fitsHeader(const std::vector<std::string> &cards)
{
    std::string h;
    for (auto c : cards) {
        c.resize(80, ' ');
        h += c;
    }
    std::string end = "END";
    end.resize(80, ' ');
    h += end;
    // Rounds up to a multiple of 2880 bytes, which holds 36 cards. Five cards and END make 480
    // bytes and grow to 2880.
    h.resize(((h.size() + 2879) / 2880) * 2880, ' ');
    return h;
}

// Damages valid files, then offers junk and headers with impossible claims. The reader must answer
// with an error text, or for flipped bytes with a consistent image.
void hostileCases(TempDir &dir)
{
    // Valid files of each format, to truncate.
    std::vector<std::pair<std::string, std::string>> valid;
    {
        Image t = makeImage(FileFormat::Tiff, 16, false, 3, 64, 48);
        fillPattern(t, 0, 65535);
        writeImage(t, dir / "v.tif", FileFormat::Tiff);
        Image lzw = t;
        // The empty profile and zero resolution leave those tags out. This adds tiled, planar LZW
        // data to the files being damaged.
        writeTiffLayout(dir / "v-lzw.tif", lzw, true, true, COMPRESSION_LZW, {}, 0);
        Image p = makeImage(FileFormat::Png, 8, false, 3, 64, 48);
        fillPattern(p, 0, 255);
        writeImage(p, dir / "v.png", FileFormat::Png);
        Image j = makeImage(FileFormat::Jpeg, 8, false, 3, 64, 48);
        fillPattern(j, 0, 255);
        writeImage(j, dir / "v.jpg", FileFormat::Jpeg);
        Image f = makeImage(FileFormat::Fits, 16, false, 1, 64, 48);
        f.fits.bitpix = 16;
        fillPattern(f, 0, 30000);
        writeImage(f, dir / "v.fits", FileFormat::Fits);
        // The contents are kept in memory as the source of the damaged copies, while the intact
        // files stay on disk for the check below.
        for (const char *n : {"v.tif", "v-lzw.tif", "v.png", "v.jpg", "v.fits"})
            valid.push_back({n, readFile(dir / n)});
    }
    for (const auto &[name, bytes] : valid) {
        const std::string ext = name.substr(name.find('.'));
        runCase("truncated " + name, [&, ext] {
            // The uncut file must be readable, otherwise the refusals below would say nothing
            // about the cut.
            CHECK(readImage(dir / name).image.has_value());
            // Runs from an empty file to one that lacks only its tail. FITS fills data up to
            // blocks of 2880, so the 6144 data bytes of v.fits take 8640, and the last cut removes
            // padding alone; that has to be refused too.
            for (double frac : {0.0, 0.01, 0.1, 0.5, 0.9, 0.999}) {
                const std::string p = dir / ("cut" + ext);
                writeFile(p, bytes.substr(0, std::size_t(bytes.size() * frac)));
                ReadResult r = readImage(p);
                CHECK_MSG(!r.image.has_value(), name + " cut at " + std::to_string(frac));
                CHECK(!r.error.empty());
            }
        });
        runCase("corrupted " + name, [&, ext] {
            // Flipped bytes may still decode (compressed data has no checksum
            // everywhere); what matters is a clean answer without a crash.
            Rng rng(7);
            for (int trial = 0; trial < 40; ++trial) {
                // Each trial starts from the valid bytes, so damage does not add up from one to
                // the next.
                std::string b = bytes;
                // Changes at most eight bytes, since a position can be drawn twice or receive the
                // value it had.
                for (int k = 0; k < 8; ++k)
                    b[std::size_t(rng.uniform() * b.size())] = char(rng.uniform() * 256);
                const std::string p = dir / ("bad" + ext);
                writeFile(p, b);
                ReadResult r = readImage(p);
                CHECK(r.image.has_value() || !r.error.empty());
                // If an image does come back, its sample count must fit its dimensions, because
                // users of the planes index by width and height.
                if (r.image)
                    CHECK(r.image->data.size() == r.image->planeSize() * r.image->channels);
            }
        });
    }
    runCase("garbage with image extensions", [&] {
        std::string junk(5000, '\0');
        Rng rng(3);
        for (auto &c : junk)
            c = char(rng.uniform() * 256);
        for (const char *ext : {"tif", "png", "jpg", "fits"}) {
            const std::string p = dir / (std::string("junk.") + ext);
            writeFile(p, junk);
            ReadResult r = readImage(p);
            CHECK(!r.image.has_value() && !r.error.empty());
        }
    });
    runCase("unknown extension and missing file", [&] {
        writeFile(dir / "x.bmp", "BM");
        ReadResult r = readImage(dir / "x.bmp");
        // The wording is checked so that the refusal is known to come from the extension and not
        // from the contents.
        CHECK(!r.image && contains(r.error, "unsupported"));
        ReadResult m = readImage(dir / "nope.tif");
        CHECK(!m.image && !m.error.empty());
    });
    runCase("oversized dimensions refused before allocation", [&] {
        // FITS header claiming 200000 x 200000 pixels, no data.
        writeFile(dir / "huge.fits", fitsHeader({"SIMPLE  =                    T", "BITPIX  =                   16",
                                                 "NAXIS   =                    2", "NAXIS1  =               200000",
                                                 "NAXIS2  =               200000"}));
        // The claim amounts to 4e10 pixels, or 80 GB at 16 bits. Expecting the word "limit" ties
        // the refusal to the size check rather than to the absent data.
        ReadResult f = readImage(dir / "huge.fits");
        CHECK(!f.image && contains(f.error, "limit"));
        // TIFF directory claiming 60000 x 60000 pixels with one tiny strip.
        TIFF *t = TIFFOpen((dir / "huge.tif").c_str(), "w");
        // 60000 x 60000 is 3.6e9, more than a signed 32-bit integer holds, so the check must also
        // survive the multiplication.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 60000);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 60000);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // One strip spans the whole image, so the single raw strip written below is the only one
        // the directory needs.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 60000);
        std::uint16_t row[4] = {1, 2, 3, 4};
        // A raw strip is stored as given, without being measured against the dimensions, so eight
        // bytes can stand in for the entire image.
        TIFFWriteRawStrip(t, 0, row, sizeof row);
        TIFFClose(t);
        ReadResult h = readImage(dir / "huge.tif");
        CHECK(!h.image && contains(h.error, "limit"));
        // Within the limit, but the file is far too small for what its header claims.
        writeFile(dir / "short.fits", fitsHeader({"SIMPLE  =                    T", "BITPIX  =                   16",
                                                  "NAXIS   =                    2", "NAXIS1  =                 8000",
                                                  "NAXIS2  =                 8000"}) +
                                          std::string(2880, '\0'));
        // 8000 x 8000 samples of two bytes claim 128,000,000 bytes, against 2880 present.
        ReadResult sf = readImage(dir / "short.fits");
        CHECK_MSG(!sf.image && contains(sf.error, "too small"), sf.error);
        t = TIFFOpen((dir / "short.tif").c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 9000);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 9000);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 9000);
        TIFFWriteRawStrip(t, 0, row, sizeof row);
        TIFFClose(t);
        // Here the claim is 9000 x 9000 x 3 x 2 = 486,000,000 bytes, against a strip of eight.
        ReadResult st = readImage(dir / "short.tif");
        CHECK_MSG(!st.image && contains(st.error, "too small"), st.error);
        // A scaling card that cannot be parsed must not be silently taken as 1.
        writeFile(dir / "badscale.fits", fitsHeader({"SIMPLE  =                    T", "BITPIX  =                    8",
                                                     "NAXIS   =                    2", "NAXIS1  =                    4",
                                                     "NAXIS2  =                    4", "BSCALE  = 'half'"}) +
                                             std::string(2880, '\1'));
        // The 16 data bytes are present in full, so the BSCALE card is the reason left to refuse
        // the file, and the error has to name it.
        ReadResult bs = readImage(dir / "badscale.fits");
        CHECK_MSG(!bs.image && contains(bs.error, "BSCALE"), bs.error);
        // FITS with a 4-plane cube and with a negative axis.
        writeFile(dir / "cube4.fits", fitsHeader({"SIMPLE  =                    T", "BITPIX  =                    8",
                                                  "NAXIS   =                    3", "NAXIS1  =                    4",
                                                  "NAXIS2  =                    4", "NAXIS3  =                    4"}) +
                                          std::string(2880, '\0'));
        // The data block is large enough for the 64 bytes claimed, so the refusal has to come from
        // the number of planes.
        ReadResult c = readImage(dir / "cube4.fits");
        CHECK(!c.image && !c.error.empty());
        writeFile(dir / "neg.fits", fitsHeader({"SIMPLE  =                    T", "BITPIX  =                    8",
                                                "NAXIS   =                    2", "NAXIS1  =                   -4",
                                                "NAXIS2  =                    4"}));
        ReadResult n = readImage(dir / "neg.fits");
        CHECK(!n.image && !n.error.empty());
    });
}

// Scaling that 32-bit floating point cannot hold is refused by its card;
// every ordinary scaling, unsigned types included, is read.
void scalingCases(TempDir &dir)
{
    // The scaling values are text, so the card contains exactly this spelling. refusedCard serves
    // both as the expected outcome and as the keyword the error must mention.
    struct Row {
        const char *name;
        int bitpix;
        const char *bscale, *bzero;
        const char *refusedCard; // nullptr: read
    };
    // 1E300 exceeds the float range and 1E-300 becomes zero in it. 1E30 fits, but floats there are
    // about 7.6e22 apart, so added samples would vanish. 2147483648 is accepted although floats of
    // that size are up to 256 apart.
    const Row rows[] = {
        {"BSCALE 1e300 refused", 16, "1E300", "0", "BSCALE"},
        {"BSCALE 1e-300 refused", 16, "1E-300", "0", "BSCALE"},
        {"BZERO 1e30 refused", 16, "1", "1E30", "BZERO"},
        {"BZERO 1e30 on floating point refused", -32, "1", "1E30", "BZERO"},
        {"BSCALE 1e300 on floating point refused", -32, "1E300", "0", "BSCALE"},
        {"unsigned 16-bit read", 16, "1", "32768", nullptr},
        {"unsigned 32-bit read", 32, "1", "2147483648", nullptr},
        {"fine steps of 8 bits read", 8, "0.00392156862745098", "0", nullptr},
        {"floating point scaled down read", -32, "1E-5", "0", nullptr},
        {"16 bits lifted to 1e6 read", 16, "1", "1000000", nullptr},
    };
    for (const Row &r : rows)
        runCase(std::string("scaling: ") + r.name, [&] {
            char bitpix[81], bscale[81], bzero[81];
            // The keyword part takes ten columns and the value is right-aligned in twenty, so it
            // ends in column 30 as the fixed FITS format requires.
            std::snprintf(bitpix, sizeof bitpix, "BITPIX  = %20d", r.bitpix);
            std::snprintf(bscale, sizeof bscale, "BSCALE  = %20s", r.bscale);
            std::snprintf(bzero, sizeof bzero, "BZERO   = %20s", r.bzero);
            // Size of 16 samples in bytes: 16 for 8 bits, 32 for 16 bits and 64 for 32 bits.
            std::string data(std::size_t(4 * 4 * std::abs(r.bitpix) / 8), '\0');
            // FITS samples are big-endian, so the byte set here is the highest of its sample in
            // the 16 and 32-bit cases. A leading 0x3f gives the float 0.5; in 16 bits, i = 4 makes
            // the third sample 0x0400 = 1024.
            for (std::size_t i = 0; i < data.size(); i += 4)
                data[i] = r.bitpix < 0 ? char(0x3f) : char(i); // floats near 0.5, integers rising
            // Completes the data block, so that a refusal cannot be due to a short file.
            data.resize(2880, '\0');
            writeFile(dir / "scaled.fits", fitsHeader({"SIMPLE  =                    T", bitpix,
                                                       "NAXIS   =                    2", "NAXIS1  =                    4",
                                                       "NAXIS2  =                    4", bscale, bzero}) + data);
            ReadResult got = readImage(dir / "scaled.fits");
            if (r.refusedCard) {
                CHECK(!got.image);
                // The error has to name both the offending card and the reason.
                CHECK_MSG(contains(got.error, r.refusedCard) && contains(got.error, "floating point"), got.error);
            } else {
                CHECK_MSG(got.image.has_value(), got.error);
                if (got.image)
                    for (float v : got.image->data)
                        CHECK(std::isfinite(v));
            }
        });
}

// Runs fn in a child process and gives back what it wrote to a pipe, or
// "(timed out)" when it has not finished within the seconds given.
std::string inChild(const std::function<std::string()> &fn, int seconds)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "(no pipe)";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = fn();
        // The parent reads only after the child has ended, so the text must fit into the pipe's
        // buffer; a longer one would block here until the time runs out.
        const ssize_t put = ::write(fds[1], out.data(), out.size());
        // _exit skips the exit handlers and the flushing of stdio buffers inherited from the
        // parent, which would otherwise be output twice.
        _exit(put == ssize_t(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    // Polls 20 times a second, so 5 seconds make 100 rounds of 50 ms. The parent has closed its
    // own write end before this; with it open, the read loop below would never see the end of the
    // data.
    for (int waited = 0; waited < seconds * 20; ++waited) {
        int st = 0;
        // WNOHANG makes waitpid return 0 while the child is running. The exit status is not used:
        // a child that crashed before writing yields an empty text, which fails the callers'
        // checks.
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            std::string out;
            char buf[512];
            for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;)
                out.append(buf, std::size_t(got));
            ::close(fds[0]);
            return out;
        }
        ::usleep(50'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    // By this point the child has been killed and waited for, so even one blocked in a system call
    // leaves no process behind.
    return "(timed out)";
}

// Inputs that are not files, and writes that fail, say why at once.
void refusalCases(TempDir &dir)
{
    runCase("a FIFO or a folder as input is refused at once", [&] {
        for (const char *ext : {"tif", "png", "jpg", "fits"}) {
            const std::string fifo = dir / (std::string("pipe.") + ext), folder = dir / (std::string("folder.") + ext);
            // mkfifo and mkdir fail on existing names, so this case can run only once per
            // temporary folder.
            CHECK(::mkfifo(fifo.c_str(), 0600) == 0);
            CHECK(::mkdir(folder.c_str(), 0700) == 0);
            // Opening a FIFO for reading normally blocks until a writer appears. The child with
            // its time limit turns such a hang into a failed check.
            const std::string fromFifo = inChild([&] { return readImage(fifo).error; }, 5);
            CHECK_MSG(contains(fromFifo, fifo + ": is not a regular file"), fromFifo);
            const ReadResult fromFolder = readImage(folder);
            CHECK_MSG(!fromFolder.image && contains(fromFolder.error, folder + ": is a folder"), fromFolder.error);
            // The format comes from the folder's own extension, so each of the four writers is
            // offered a folder as its target.
            const std::string written = writeImage(makeImage(FileFormat::Tiff, 8, false, 1, 4, 4), folder,
                                                   *formatForPath(folder));
            CHECK_MSG(contains(written, "is a folder"), written);
        }
    });
    struct Row {
        const char *name;
        FileFormat fmt;
    };
    for (const Row &r : {Row{"tiff", FileFormat::Tiff}, Row{"png", FileFormat::Png}, Row{"jpeg", FileFormat::Jpeg}})
        runCase(std::string("a full disk is named as the cause: ") + r.name, [&] {
            Image img = makeImage(r.fmt, 8, false, 1, 300, 300);
            fillPattern(img, 0, 255);
            // On Linux a write to /dev/full fails with ENOSPC. The check asks for the system's
            // text for that error, not just a general failure.
            const std::string err = writeImage(img, "/dev/full", r.fmt);
            CHECK_MSG(contains(err, "No space left on device"), err);
        });
    runCase("a file size limit is named as the cause: fits", [&] {
        // The kernel refuses the write past the limit with EFBIG, as a full disk does with ENOSPC.
        const std::string path = dir / "limited.fits";
        // The size limit and the ignored signal apply to the whole process, so they are set in a
        // child and do not affect the cases that follow.
        const std::string err = inChild(
            [&] {
                // By default SIGXFSZ would end the process. Ignoring it lets the write return
                // EFBIG, which writeImage can report.
                std::signal(SIGXFSZ, SIG_IGN);
                // The limit is 46080 bytes while the samples take 300 * 300 * 2 = 180000, so
                // writing starts normally and fails partway through the data.
                rlimit limit{16 * 2880, 16 * 2880};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                Image img = makeImage(FileFormat::Fits, 16, false, 1, 300, 300);
                img.fits.bitpix = 16;
                return writeImage(img, path, FileFormat::Fits);
            },
            10);
        CHECK_MSG(contains(err, "File too large"), err);
    });
}

// Written integer samples: half to even, out-of-range values clamped, NaN as the lowest value.
void quantiseCases(TempDir &dir)
{
    runCase("integer samples are rounded half to even and clamped on writing", [&] {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // 2.5 and 3.5 become 2 and 4, where rounding half up would give 3 and 4. 65535.6 would
        // round to 65536, past the 16-bit limit, so it must be clamped. The negative halves matter
        // for the signed row: -2.5 gives -2 and -7.5 gives -8.
        const std::vector<float> in = {2.5f, 3.5f, 1234.49f, 1234.51f, -0.4f, -2.5f, -7.5f, 65535.6f, 1e30f, -1e30f, nan, 0.5f};
        struct Row {
            const char *name;
            FileFormat fmt;
            int bits;
            bool isSigned;
            std::vector<float> want;
        } rows[] = {
            {"tiff 16", FileFormat::Tiff, 16, false, {2, 4, 1234, 1235, 0, 0, 0, 65535, 65535, 0, 0, 0}},
            {"tiff 8", FileFormat::Tiff, 8, false, {2, 4, 255, 255, 0, 0, 0, 255, 255, 0, 0, 0}},
            {"png 16", FileFormat::Png, 16, false, {2, 4, 1234, 1235, 0, 0, 0, 65535, 65535, 0, 0, 0}},
            {"fits 16 signed", FileFormat::Fits, 16, true, {2, 4, 1234, 1235, 0, -2, -8, 32767, 32767, -32768, -32768, 0}},
        };
        for (const Row &r : rows) {
            Image img = makeImage(r.fmt, r.bits, false, 1, int(in.size()), 1);
            // Replaces the samples wholesale; the image was made as wide as the list and one row
            // high, so the sizes agree.
            img.data = in;
            img.isSigned = r.isSigned;
            // With scaling 1 and 0 the stored integers equal the physical values, so the signed
            // 16-bit limits apply directly.
            if (r.fmt == FileFormat::Fits) {
                img.fits.bitpix = r.bits;
                img.fits.bscale = 1;
                img.fits.bzero = 0;
            }
            const std::string p = dir / (std::string("q.") + (r.fmt == FileFormat::Fits ? "fits" : r.fmt == FileFormat::Png ? "png" : "tif"));
            const std::string err = writeImage(img, p, r.fmt);
            CHECK_MSG(err.empty(), std::string(r.name) + ": " + err);
            ReadResult b = readImage(p);
            CHECK_MSG(b.image.has_value(), std::string(r.name) + ": " + b.error);
            // Continues with the next format, so one unreadable file does not hide the results of
            // the others.
            if (!b.image)
                continue;
            for (std::size_t i = 0; i < in.size(); ++i)
                CHECK_MSG(b.image->data[i] == r.want[i], std::string(r.name) + " sample " + std::to_string(i) + ": " +
                                                             std::to_string(b.image->data[i]) + " for " + std::to_string(in[i]));
        }
    });
}

} // namespace

int main()
{
    // One temporary folder serves all cases and has to outlive them. Cases reuse file names within
    // it, so they rely on running one after another.
    TempDir dir;
    quantiseCases(dir);
    roundTripCases(dir);
    tiffLayoutCases(dir);
    fitsCases(dir);
    pngJpegMetaCases(dir);
    pngTextCases(dir);
    jpegSettingsCases(dir);
    hostileCases(dir);
    scalingCases(dir);
    refusalCases(dir);
    // The value from finish becomes the exit status of the test program.
    return finish();
}
