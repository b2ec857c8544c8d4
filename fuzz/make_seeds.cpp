// Writes the seed corpora of the image fuzz targets: tiny valid files of every layout, bit depth
// and coding the readers support, written with the format libraries themselves (not with the
// engine's writers, so the seeds do not share their blind spots).
//
// usage: make_seeds CORPUS_DIR     (writes CORPUS_DIR/fuzz_image_<format>/*)
//
// The output is committed under fuzz/corpus/; run this again only when adding a seed.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fitsio.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "quorvel2/image.h"
#include "quorvel2/image_file.h"

namespace fs = std::filesystem;

namespace {

// Ends the process with status 1 and does not return, so the writers below use a handle right
// after its check without an else branch.
[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
    std::exit(1);
}

// A smooth gradient with a bright spot, so every sample differs from its neighbours a little.
double sampleAt(int x, int y, int c, int w, int h)
{
    // The spot sits at w/2, h/2: for a width of 4 that is exactly column 2, for a width of 5 it
    // lies halfway between columns 2 and 3.
    const double dx = x - w / 2.0, dy = y - h / 2.0;
    const double star = std::exp(-(dx * dx + dy * dy) / 2.0);
    // The ramp stays below 0.6 for the channels used here (c at most 3) and the spot adds at most
    // 0.4, so the result lies between 0.1 and 1. The callers rely on that range: they multiply by
    // the largest sample value and cast without clamping.
    return std::min(1.0, 0.1 + 0.5 * (x + y + c) / double(w + h + 3) + 0.4 * star);
}

// ---------------------------------------------------------------- TIFF

struct TiffSeed
{
    const char *name;
    // spp counts the alpha channel too: 2 is grey with alpha, 4 is RGB with alpha. bps must be 32
    // when isFloat is set; without it, anything but 16 is written as one byte per sample.
    int w, h, spp, bps;
    bool isFloat;
    std::uint16_t compression, predictor, planar;
    // Edge length of the square tiles, a multiple of 16 as TIFF demands. When it is set,
    // rowsPerStrip is ignored.
    int tile; // 0 for strips
    int rowsPerStrip;
};

// Sets all tags that describe the layout first, because libtiff fixes the layout once pixel data
// is written, then fills one tile or one row at a time from sampleAt().
void writeTiff(const fs::path &path, const TiffSeed &s)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        die("cannot create " + path.string());
    const int colour = s.spp >= 3 ? 3 : 1;
    // TIFFSetField is variadic, so the compiler converts nothing to the type of the tag: the casts
    // here and below make each argument the width libtiff reads back.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(s.w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(s.h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(s.spp));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(s.bps));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, std::uint16_t(s.isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(colour == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    // The predictor tag belongs to the LZW and Deflate codecs, so it is known only after the
    // compression tag has selected one of them. With 1, no prediction, it is left out.
    if (s.predictor != 1)
        TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    // Samples beyond the colour channels must be declared. The count given is 1, which fits spp 2
    // (one grey) and spp 4 (three colours); two extra channels would need a longer array.
    if (s.spp > colour) {
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &extra);
    }
    TIFFSetField(t, TIFFTAG_ORIENTATION, std::uint16_t(ORIENTATION_TOPLEFT));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, std::uint16_t(RESUNIT_INCH));
    const int bytes = s.bps / 8;
    const bool separate = s.planar == PLANARCONFIG_SEPARATE;
    // With separate planes a buffer holds one channel and the plane loop supplies the channel
    // number; with contiguous data it holds all channels of a pixel side by side.
    const int perPixel = separate ? 1 : s.spp;
    // Stores one sample in the byte order of the machine, which is also what libtiff expects in
    // its buffers. memcpy avoids writing a wider type through a byte pointer.
    auto put = [&](std::uint8_t *p, int x, int y, int c) {
        const double v = sampleAt(x, y, c, s.w, s.h);
        if (s.isFloat) {
            const float f = float(v);
            std::memcpy(p, &f, 4);
        } else if (s.bps == 16) {
            // Rounds to the nearest step: 0.5 becomes 32767.5 and is stored as 32768.
            const std::uint16_t q = std::uint16_t(std::lround(v * 65535));
            std::memcpy(p, &q, 2);
        } else {
            *p = std::uint8_t(std::lround(v * 255));
        }
    };
    const int planes = separate ? s.spp : 1;
    if (s.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, std::uint32_t(s.tile));
        TIFFSetField(t, TIFFTAG_TILELENGTH, std::uint32_t(s.tile));
        // A tile has its full size in the file even where it sticks out of the image, so the
        // buffer is always tile by tile pixels.
        std::vector<std::uint8_t> buf(std::size_t(s.tile) * s.tile * perPixel * bytes);
        for (int pl = 0; pl < planes; ++pl)
            for (int ty = 0; ty < s.h; ty += s.tile)
                for (int tx = 0; tx < s.w; tx += s.tile) {
                    // The buffer is reused, and edge tiles fill only part of it. In a 20x18 image
                    // with tiles of 16, the tile at column 16 has 4 real columns; without
                    // clearing, the other 12 would repeat pixels of the tile before.
                    std::fill(buf.begin(), buf.end(), 0);
                    for (int y = 0; y < s.tile && ty + y < s.h; ++y)
                        for (int x = 0; x < s.tile && tx + x < s.w; ++x)
                            for (int c = 0; c < perPixel; ++c)
                                put(buf.data() + ((std::size_t(y) * s.tile + x) * perPixel + c) * bytes, tx + x,
                                    ty + y, separate ? pl : c);
                    // libtiff finds the tile from pixel coordinates, not from a tile index. The 0
                    // is the depth, unused for flat images, and the last argument is the plane.
                    if (TIFFWriteTile(t, buf.data(), std::uint32_t(tx), std::uint32_t(ty), 0, std::uint16_t(pl)) < 0)
                        die("cannot write a tile of " + path.string());
                }
    } else {
        // Decides how many strips the rows are split into: 4 rows with 2 per strip give two
        // strips, with 1 per strip four.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(s.rowsPerStrip));
        std::vector<std::uint8_t> row(std::size_t(s.w) * perPixel * bytes);
        // Planes go outermost and rows ascend, so the strips are filled one after the other. A
        // compressed strip can't be written in random row order.
        for (int pl = 0; pl < planes; ++pl)
            for (int y = 0; y < s.h; ++y) {
                for (int x = 0; x < s.w; ++x)
                    for (int c = 0; c < perPixel; ++c)
                        put(row.data() + (std::size_t(x) * perPixel + c) * bytes, x, y, separate ? pl : c);
                if (TIFFWriteScanline(t, row.data(), std::uint32_t(y), std::uint16_t(pl)) < 0)
                    die("cannot write " + path.string());
            }
    }
    // Closing also writes the last buffered strip and the directory, without which the file could
    // not be read.
    TIFFClose(t);
}

// ---------------------------------------------------------------- PNG

struct PngSeed
{
    const char *name;
    // depth is the number of bits per channel, or per palette index. It must be one that PNG
    // allows for the colour type: 1 and 4 bits occur only with grey and palette images.
    int w, h, colorType, depth;
    // interlaced selects Adam7; the other three each add one optional chunk: tRNS, gAMA and pHYs.
    bool interlaced, trns, gamma, phys;
};

// Everything set on info before png_write_info() lands in front of the image data. The null
// handlers select those of libpng, which print the message and jump back to the setjmp below.
void writePng(const fs::path &path, const PngSeed &s)
{
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        die("cannot create " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Control comes back here from any later libpng call that fails. This branch reads only path,
    // which does not change after setjmp, and leaves through die().
    if (setjmp(png_jmpbuf(png)))
        die("libpng failed on " + path.string());
    png_init_io(png, fp);
    // The header comes first because the palette and transparency calls below depend on its colour
    // type and depth.
    png_set_IHDR(png, info, png_uint_32(s.w), png_uint_32(s.h), s.depth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
        // Eight entries, few enough for 4-bit indices as well. Entry 7, for example, is 224, 31,
        // 112. The pixel loop must not produce an index above 7.
        for (int i = 0; i < 8; ++i)
            palette.push_back({png_byte(i * 32), png_byte(255 - i * 32), png_byte(i * 16)});
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    }
    if (s.trns) {
        if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
            // For a palette, tRNS lists one alpha per entry from index 0 on. Entries 3 to 7 have
            // none and count as opaque.
            png_byte alpha[3] = {0, 128, 255};
            png_set_tRNS(png, info, alpha, 3, nullptr);
        } else {
            // Without a palette, tRNS names one colour that counts as transparent. Grey images use
            // the gray member and RGB images the other three, so filling both serves either type.
            png_color_16 key{};
            key.gray = 1;
            key.red = key.green = key.blue = 1;
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    if (s.gamma)
        png_set_gAMA(png, info, 1.0 / 2.2);
    // 2835 pixels per metre times 0.0254 is 72 per inch.
    if (s.phys)
        png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char *>("Comment");
    text.text = const_cast<char *>("seed");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);

    // One channel covers both grey and palette images, whose single sample is the index.
    int channels = 1;
    if (s.colorType == PNG_COLOR_TYPE_RGB)
        channels = 3;
    else if (s.colorType == PNG_COLOR_TYPE_RGB_ALPHA)
        channels = 4;
    else if (s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        channels = 2;
    // Rounds up to whole bytes: 9 pixels of 1 bit take (9 + 7) / 8 = 2 bytes, 5 pixels of 4 bits
    // take (20 + 7) / 8 = 3.
    const std::size_t rowBytes = (std::size_t(s.w) * channels * s.depth + 7) / 8;
    // The rows must start as zeros, since samples narrower than a byte are ORed into place.
    std::vector<std::vector<png_byte>> rows(s.h, std::vector<png_byte>(rowBytes, 0));
    // A palette index is limited by the eight entries, not by the depth: at 4 bits the formula
    // would allow 15.
    const int maxValue = s.colorType == PNG_COLOR_TYPE_PALETTE ? 7 : (1 << s.depth) - 1;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            for (int c = 0; c < channels; ++c) {
                const unsigned v = unsigned(std::lround(sampleAt(x, y, c, s.w, s.h) * maxValue));
                const std::size_t bit = (std::size_t(x) * channels + c) * s.depth;
                png_byte *p = rows[y].data() + bit / 8;
                if (s.depth == 16) {
                    // PNG stores 16-bit samples with the high byte first, whatever the machine
                    // uses.
                    p[0] = png_byte(v >> 8);
                    p[1] = png_byte(v);
                } else if (s.depth == 8) {
                    p[0] = png_byte(v);
                } else {
                    // The leftmost pixel takes the highest bits of a byte. At 4 bits, x = 0 is
                    // shifted by 4 and x = 1 by 0; at 1 bit, x = 8 starts the second byte with a
                    // shift of 7.
                    const int shift = 8 - s.depth - int(bit % 8);
                    p[0] = png_byte(p[0] | (v << shift));
                }
            }
    // png_write_image() takes the whole image as row pointers because an interlaced file goes over
    // the rows in several passes.
    std::vector<png_bytep> ptrs;
    for (auto &r : rows)
        ptrs.push_back(r.data());
    png_write_image(png, ptrs.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

// ---------------------------------------------------------------- JPEG

struct JpegSeed
{
    const char *name;
    // components is 1 for grey or 3 for RGB; other values would be taken as grey by the colour
    // space choice in writeJpeg().
    int w, h, components;
    bool progressive, arithmetic, markers, restart;
    int quality;
};

// The standard error manager prints a message and exits the process on a fatal error, so the
// libjpeg calls here have no result to check.
void writeJpeg(const fs::path &path, const JpegSeed &s)
{
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        die("cannot create " + path.string());
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_compress(), which may already report
    // through it, and must live as long as c.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, fp);
    c.image_width = JDIMENSION(s.w);
    c.image_height = JDIMENSION(s.h);
    c.input_components = s.components;
    c.in_color_space = s.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Needs the input colour space set above, from which it picks the colour space of the file. It
    // also resets the scan script and the arithmetic flag, so the options below have to follow it.
    jpeg_set_defaults(&c);
    // TRUE keeps the quantisation values within the 8 bits that baseline JPEG allows.
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.progressive)
        jpeg_simple_progression(&c);
    if (s.arithmetic)
        c.arith_code = TRUE;
    // Puts a restart marker after each row of coding blocks. With the default chroma subsampling
    // such a row is 16 pixels high, so an image of 24 rows has two of them.
    if (s.restart)
        c.restart_in_rows = 1;
    c.density_unit = 1;
    c.X_density = 72;
    c.Y_density = 72;
    jpeg_start_compress(&c, TRUE);
    // Extra markers are accepted only between jpeg_start_compress() and the first scanline.
    if (s.markers) {
        static const char comment[] = "seed";
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET *>(comment), sizeof comment - 1);
        static const char exif[] = "Exif\0\0MM\0*\0\0\0\x08\0\0";
        // sizeof minus one drops only the closing zero; strlen would stop at the first zero byte
        // inside the data.
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(exif), sizeof exif - 1);
    }
    std::vector<JSAMPLE> row(std::size_t(s.w) * s.components);
    // jpeg_write_scanlines() advances next_scanline itself, so the loop needs no counter of its
    // own.
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < s.w; ++x)
            for (int k = 0; k < s.components; ++k)
                row[std::size_t(x) * s.components + k] = JSAMPLE(std::lround(sampleAt(x, y, k, s.w, s.h) * 255));
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&c, &rp, 1);
    }
    // Finishing writes what is still buffered to fp, so the file is closed only after it.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(fp);
}

// ---------------------------------------------------------------- FITS

struct FitsSeed
{
    const char *name;
    // bitpix follows FITS: positive for integers, negative for floating point. With planes at 1
    // the image gets two axes, otherwise three.
    int w, h, planes, bitpix;
    bool unsignedZero; // BZERO 32768 for unsigned 16-bit data, the usual camera layout
    bool scaled;       // a BSCALE other than 1
    bool inExtension;  // empty primary HDU, image in the first extension
    bool blank;        // a BLANK card, and the first row without data
};

// cfitsio calls do nothing once the status they are given is nonzero, and leave it as it is. The
// writers can therefore chain several calls and check once, and the message still tells of the
// first failure.
void fitsCheck(int status, const fs::path &path)
{
    if (status) {
        char text[FLEN_STATUS] = {0};
        fits_get_errstatus(status, text);
        die("cfitsio failed on " + path.string() + ": " + text);
    }
}

void writeFits(const fs::path &path, const FitsSeed &s)
{
    // cfitsio refuses to create a file that exists, so a second run would fail without this.
    // Removing a missing file is no error.
    fs::remove(path);
    fitsfile *f = nullptr;
    int st = 0;
    // The diskfile variant takes the path literally, so brackets in a directory name are not read
    // as cfitsio's extended file name syntax.
    fits_create_diskfile(&f, path.c_str(), &st);
    fitsCheck(st, path);
    if (s.inExtension) {
        fits_create_img(f, 8, 0, nullptr, &st);
        fitsCheck(st, path);
    }
    long naxes[3] = {s.w, s.h, s.planes};
    fits_create_img(f, s.bitpix, s.planes == 1 ? 2 : 3, naxes, &st);
    fitsCheck(st, path);
    double bscale = 1.0, bzero = 0.0;
    if (s.unsignedZero)
        bzero = 32768.0;
    // Scaling replaces the offset of 32768 if both flags are set.
    if (s.scaled) {
        bscale = 0.5;
        bzero = 100.0;
    }
    // These cards must be in the header before the pixels are written: cfitsio stores (value -
    // BZERO) / BSCALE. With an offset of 32768, the value 0 is stored as -32768 and 65535 as
    // 32767.
    if (s.unsignedZero || s.scaled) {
        fits_write_key_dbl(f, "BSCALE", bscale, -15, nullptr, &st);
        fits_write_key_dbl(f, "BZERO", bzero, -15, nullptr, &st);
    }
    // BLANK names the stored integer, before scaling is applied, so it is the same number with any
    // BZERO.
    if (s.blank)
        fits_write_key_lng(f, "BLANK", -32768, nullptr, &st);
    fits_write_key_str(f, "OBJECT", "seed field", "target", &st);
    fits_write_key_dbl(f, "EXPTIME", 120.0, -6, "seconds", &st);
    fits_write_comment(f, "written by the fuzz seed generator", &st);
    fitsCheck(st, path);
    // The range is in physical values, after scaling; 0 to 255 stands for the 8-bit case, which
    // the switch leaves alone.
    double lo = 0, hi = 255;
    switch (s.bitpix) {
    case 16: lo = s.unsignedZero ? 0 : -32768; hi = s.unsignedZero ? 65535 : 32767; break;
    case 32: lo = -1e6; hi = 1e6; break;
    case -32:
    case -64: lo = 0; hi = 1; break;
    default: break;
    }
    // With BSCALE 0.5 and BZERO 100, 0 to 1000 is stored as -200 to 1800, well inside 16 bits.
    if (s.scaled) {
        lo = 0;
        hi = 1000;
    }
    std::vector<double> values;
    for (int c = 0; c < s.planes; ++c)
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                double v = lo + (hi - lo) * sampleAt(x, y, c, s.w, s.h);
                // Moves integer images onto values that can be stored exactly. With scale 0.5 and
                // zero 100, 250.3 gives step 301, that is 250.5, which rounds to 251 and is stored
                // as 302.
                if (s.bitpix > 0)
                    v = std::round((std::round((v - bzero) / bscale)) * bscale + bzero);
                // Row 0 gets the value stored as -32768, the BLANK number: with BZERO 32768 that
                // is 0. Other rows are raised to at least 32769, stored as 1, so no real sample is
                // taken for a blank one.
                if (s.blank)
                    v = y == 0 ? -32768.0 * bscale + bzero : std::max(v, 1.0 * bscale + bzero);
                values.push_back(v);
            }
    // Takes physical values as doubles and converts them to the stored type. The 1 is the first
    // pixel, since cfitsio counts from one.
    fits_write_img(f, TDOUBLE, 1, LONGLONG(values.size()), values.data(), &st);
    // Closing flushes the remaining data and can fail itself, so the status is checked after it.
    fits_close_file(f, &st);
    fitsCheck(st, path);
}


// ---------------------------------------------------------------- files of several parts

// An empty primary HDU with cards, a 16-bit image, a binary table, a float colour cube; and the
// same 16-bit image tile-compressed.
void writeMultiPartFits(const fs::path &path, bool compressed)
{
    fs::remove(path);
    fitsfile *f = nullptr;
    int st = 0;
    // Unlike fits_create_diskfile(), this call reads the bracketed suffix, which makes cfitsio
    // tile-compress the images created afterwards. The suffix does not become part of the file
    // name.
    fits_create_file(&f, (path.string() + (compressed ? "[compress]" : "")).c_str(), &st);
    fitsCheck(st, path);
    if (!compressed) {
        // Only the plain file needs this: a compressed image is kept in a binary table, which
        // can't be the primary HDU, so cfitsio puts an empty one in front by itself.
        fits_create_img(f, 8, 0, nullptr, &st);
        fits_write_key_str(f, "OBSERVER", "seed", nullptr, &st);
    }
    // Shared by both images: the 16-bit one uses the first two lengths, 4 by 3, and the cube all
    // three.
    long naxes[3] = {4, 3, 3};
    fits_create_img(f, 16, 2, naxes, &st);
    fits_write_key_str(f, "EXTNAME", "SCI", nullptr, &st);
    std::vector<short> raw(12);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = short(i * 1000);
    fits_write_img(f, TSHORT, 1, LONGLONG(raw.size()), raw.data(), &st);
    if (!compressed) {
        // cfitsio takes these names as pointers to non-const characters, hence arrays instead of
        // literals. The form means one 32-bit float per row.
        char name[] = "FLUX", form[] = "1E";
        char *ttype[] = {name}, *tform[] = {form};
        fits_create_tbl(f, BINARY_TBL, 2, 1, ttype, tform, nullptr, "CATALOG", &st);
        float flux[2] = {1.5f, 2.5f};
        fits_write_col(f, TFLOAT, 1, 1, 1, 2, flux, &st);
        fits_create_img(f, -32, 3, naxes, &st);
        std::vector<float> v(36);
        // Splits the running index with x fastest, then y, then plane: 17 is x = 1, y = 1, plane
        // 1, as 12 + 4 + 1 = 17.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = float(sampleAt(int(i % 4), int(i / 4 % 3), int(i / 12), 4, 3));
        fits_write_img(f, TFLOAT, 1, LONGLONG(v.size()), v.data(), &st);
    }
    fits_close_file(f, &st);
    fitsCheck(st, path);
}

// Writes a grey and an RGB page of 4 by 3 pixels, so a reader can't carry the channel count of one
// page over to the next.
void writeTwoPageTiff(const fs::path &path)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        die("cannot create " + path.string());
    // The tags are all set again for the second page because TIFFWriteDirectory() starts the next
    // one from defaults.
    for (int page = 0; page < 2; ++page) {
        const int spp = page == 0 ? 1 : 3;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Takes two values: the page number, counted from zero, and the total.
        TIFFSetField(t, TIFFTAG_PAGENUMBER, page, 2);
        // Sized for the RGB page, 4 pixels of 3 samples; the grey page uses the first 4 bytes.
        std::uint8_t row[12];
        for (int y = 0; y < 3; ++y) {
            for (int i = 0; i < 4 * spp; ++i)
                row[i] = std::uint8_t(255 * sampleAt(i / spp, y, i % spp, 4, 3));
            TIFFWriteScanline(t, row, std::uint32_t(y), 0);
        }
        // Ends the current page; the scanlines that follow belong to a new one.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// A grey PNG with tEXt, zTXt and an XMP iTXt chunk before its data, and a tEXt after it.
void writeTextPng(const fs::path &path)
{
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        die("cannot create " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, 4, 3, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The compression value selects the chunk type: tEXt, zTXt or iTXt. The lengths stay 0 because
    // libpng measures the strings itself.
    png_text texts[3] = {};
    texts[0] = {PNG_TEXT_COMPRESSION_NONE, const_cast<char *>("Title"), const_cast<char *>("seed"), 0, 0, nullptr, nullptr};
    texts[1] = {PNG_TEXT_COMPRESSION_zTXt, const_cast<char *>("Comment"), const_cast<char *>("a compressed comment"), 0, 0,
                nullptr, nullptr};
    texts[2] = {PNG_ITXT_COMPRESSION_NONE, const_cast<char *>("XML:com.adobe.xmp"), const_cast<char *>("<x:xmpmeta/>"),
                0, 0, nullptr, nullptr};
    png_set_text(png, info, texts, 3);
    png_write_info(png, info);
    png_byte row[4];
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x)
            row[x] = png_byte(255 * sampleAt(x, y, 0, 4, 3));
        // One call per row is enough as the image is not interlaced.
        png_write_row(png, row);
    }
    png_text after = {PNG_TEXT_COMPRESSION_NONE, const_cast<char *>("Software"), const_cast<char *>("seed"), 0, 0,
                      nullptr, nullptr};
    // Set after png_write_info(), so png_write_end() writes it behind the image data. The three
    // earlier texts are marked as written and do not appear twice.
    png_set_text(png, info, &after, 1);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

} // namespace

// Returns 2 for wrong usage and 1 when a seed can't be written or read back, otherwise 0.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // libtiff reports through its default handlers; the seeds are written by us, so any message
    // is a bug in this generator and stays visible.

    const fs::path tiffDir = root / "fuzz_image_tiff";
    fs::create_directories(tiffDir);
    // The name becomes the file name, so it must be unique within a format or the later seed
    // replaces the earlier. The tiled images are a little larger than one tile of 16, which gives
    // partly filled tiles at the right and bottom.
    const TiffSeed tiffs[] = {
        {"gray8", 5, 4, 1, 8, false, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, 0, 4},
        {"gray16", 5, 4, 1, 16, false, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, 0, 2},
        {"gray-float32", 4, 3, 1, 32, true, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, 0, 3},
        {"gray-alpha8", 4, 3, 2, 8, false, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, 0, 3},
        {"rgb8", 5, 4, 3, 8, false, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, 0, 1},
        {"rgb16", 4, 3, 3, 16, false, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, 0, 3},
        {"rgba16", 4, 3, 4, 16, false, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, 0, 3},
        {"rgb-float32", 3, 3, 3, 32, true, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, 0, 3},
        {"rgb8-lzw-predictor", 6, 5, 3, 8, false, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, PLANARCONFIG_CONTIG, 0, 5},
        {"gray16-deflate", 6, 5, 1, 16, false, COMPRESSION_ADOBE_DEFLATE, 1, PLANARCONFIG_CONTIG, 0, 5},
        {"rgb-float32-deflate-fp-predictor", 4, 4, 3, 32, true, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT,
         PLANARCONFIG_CONTIG, 0, 4},
        {"rgb8-packbits", 6, 4, 3, 8, false, COMPRESSION_PACKBITS, 1, PLANARCONFIG_CONTIG, 0, 2},
        {"rgb16-planar", 4, 3, 3, 16, false, COMPRESSION_NONE, 1, PLANARCONFIG_SEPARATE, 0, 3},
        {"gray8-tiled", 20, 18, 1, 8, false, COMPRESSION_NONE, 1, PLANARCONFIG_CONTIG, 16, 0},
        {"rgb8-tiled-lzw", 17, 17, 3, 8, false, COMPRESSION_LZW, 1, PLANARCONFIG_CONTIG, 16, 0},
    };
    for (const auto &s : tiffs)
        writeTiff(tiffDir / (std::string(s.name) + ".tif"), s);

    const fs::path pngDir = root / "fuzz_image_png";
    fs::create_directories(pngDir);
    // The 1-bit image is 9 pixels wide to spill into a second byte, and the interlaced ones are 9
    // by 9, so that none of the seven Adam7 passes is empty.
    const PngSeed pngs[] = {
        {"gray1", 9, 3, PNG_COLOR_TYPE_GRAY, 1, false, false, false, false},
        {"gray4", 5, 3, PNG_COLOR_TYPE_GRAY, 4, false, false, false, false},
        {"gray8", 5, 4, PNG_COLOR_TYPE_GRAY, 8, false, false, true, true},
        {"gray16", 5, 4, PNG_COLOR_TYPE_GRAY, 16, false, false, false, false},
        {"gray8-trns", 4, 3, PNG_COLOR_TYPE_GRAY, 8, false, true, false, false},
        {"gray-alpha8", 4, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, false, false},
        {"rgb8", 5, 4, PNG_COLOR_TYPE_RGB, 8, false, false, false, true},
        {"rgb16", 4, 3, PNG_COLOR_TYPE_RGB, 16, false, false, true, false},
        {"rgb16-trns", 4, 3, PNG_COLOR_TYPE_RGB, 16, false, true, false, false},
        {"rgba8", 4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, false, false},
        {"rgba16", 3, 3, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, false, false},
        {"palette", 5, 4, PNG_COLOR_TYPE_PALETTE, 8, false, false, false, false},
        {"palette4-trns", 5, 4, PNG_COLOR_TYPE_PALETTE, 4, false, true, false, false},
        {"rgb8-interlaced", 9, 9, PNG_COLOR_TYPE_RGB, 8, true, false, false, false},
        {"gray16-interlaced", 9, 9, PNG_COLOR_TYPE_GRAY, 16, true, false, false, false},
    };
    for (const auto &s : pngs)
        writePng(pngDir / (std::string(s.name) + ".png"), s);

    const fs::path jpegDir = root / "fuzz_image_jpeg";
    fs::create_directories(jpegDir);
    // Sizes such as 13x7 and 11x9 are no multiple of the 8-pixel block, so their last blocks are
    // padded.
    const JpegSeed jpegs[] = {
        {"gray", 8, 8, 1, false, false, false, false, 90},
        {"gray-odd-size", 13, 7, 1, false, false, false, false, 75},
        {"rgb", 16, 16, 3, false, false, false, false, 90},
        {"rgb-odd-size-markers", 11, 9, 3, false, false, true, false, 80},
        {"rgb-progressive", 16, 8, 3, true, false, false, false, 85},
        {"gray-progressive", 9, 9, 1, true, false, false, false, 85},
        {"rgb-arithmetic", 8, 8, 3, false, true, false, false, 90},
        {"rgb-restart", 16, 24, 3, false, false, false, true, 70},
    };
    for (const auto &s : jpegs)
        writeJpeg(jpegDir / (std::string(s.name) + ".jpg"), s);

    const fs::path fitsDir = root / "fuzz_image_fits";
    fs::create_directories(fitsDir);
    const FitsSeed fits[] = {
        {"u8", 5, 4, 1, 8, false, false, false, false},
        {"u16-bzero", 5, 4, 1, 16, true, false, false, false},
        {"i32", 4, 3, 1, 32, false, false, false, false},
        {"f32", 4, 3, 1, -32, false, false, false, false},
        {"f64", 3, 3, 1, -64, false, false, false, false},
        {"i16-scaled", 4, 3, 1, 16, false, true, false, false},
        {"u16-cube3", 3, 3, 3, 16, true, false, false, false},
        {"f32-extension", 3, 2, 1, -32, false, false, true, false},
        {"u16-blank", 5, 4, 1, 16, true, false, false, true},
    };
    for (const auto &s : fits)
        writeFits(fitsDir / (std::string(s.name) + ".fits"), s);

    // The files of several parts go into the same directories, where the check below finds them
    // too.
    writeMultiPartFits(fitsDir / "multi-extension-table.fits", false);
    writeMultiPartFits(fitsDir / "tile-compressed.fits", true);
    writeTwoPageTiff(tiffDir / "two-pages.tif");
    writeTextPng(pngDir / "text-chunks.png");

    // A seed the engine rejects only teaches the fuzzer the error paths: every one must read.
    int rejected = 0;
    // Goes over the directories, not the tables, so files already there from earlier runs are read
    // as well and count when rejected.
    for (const fs::path &dir : {tiffDir, pngDir, jpegDir, fitsDir})
        for (const auto &entry : fs::directory_iterator(dir)) {
            const quorvel2::FileReadResult r = quorvel2::readImageFile(entry.path().string());
            if (!r.file) {
                std::fprintf(stderr, "make_seeds: the engine rejects %s\n", r.error.c_str());
                ++rejected;
            }
        }
    // All files are tried before this, so one run lists every rejected seed.
    return rejected == 0 ? 0 : 1;
}
