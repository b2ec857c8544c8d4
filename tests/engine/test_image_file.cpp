// Files of several parts: FITS files with extensions and TIFF files of several
// pages are read whole and written back whole, images in order and every other
// part unchanged; what cannot be carried is refused with a message naming it.
#include "testkit.h"

#include "quorvel2/image_file.h"

#include <fitsio.h>
#include <tiffio.h>

using namespace quorvel2;
using namespace testkit;

namespace {

// One HDU as the file holds it: its type and its bytes, header and data.
struct Hdu {
    // As cfitsio reports it: an image, an ASCII table or a binary table. A primary header without
    // pixels counts as IMAGE_HDU too.
    int type = 0;
    // One past the last byte, fill included, so `end - 1` is the final byte of the HDU's last
    // 2880-byte block.
    std::size_t end = 0; // where the HDU ends in the file
    std::string bytes;
};

// cfitsio supplies only the offsets; the bytes are cut from a raw read of the file, so fill and
// header text come through exactly as stored. A file that does not open gives an empty list, which
// the tests of the output and the mask notice by comparing sizes.
std::vector<Hdu> hdusOf(const std::string &path)
{
    std::vector<Hdu> out;
    const std::string file = readFile(path);
    // The diskfile variant takes the path literally, without cfitsio's bracket syntax for filters
    // and extensions.
    fitsfile *f = nullptr;
    int st = 0, n = 0;
    if (fits_open_diskfile(&f, path.c_str(), READONLY, &st))
        return out;
    fits_get_num_hdus(f, &n, &st);
    // cfitsio numbers HDUs from 1. Its calls do nothing once `st` is set, so the loop needs to
    // look at it only once per turn.
    for (int k = 1; k <= n && !st; ++k) {
        Hdu h;
        LONGLONG head = 0, data = 0, end = 0;
        fits_movabs_hdu(f, k, &h.type, &st);
        fits_get_hduaddrll(f, &head, &data, &end, &st);
        h.end = std::size_t(end);
        h.bytes = file.substr(std::size_t(head), std::size_t(end - head));
        out.push_back(h);
    }
    fits_close_file(f, &st);
    return out;
}

// Gives the whole card, with keyword, value and comment, so callers search in it and do not
// compare it. The calls need no checks between them because cfitsio skips its work once `st` is
// non-zero; if the file does not open, the result is an empty string and the caller's search
// fails.
std::string cardOf(const std::string &path, int hdu, const char *key)
{
    fitsfile *f = nullptr;
    int st = 0;
    char card[FLEN_CARD] = {0};
    fits_open_diskfile(&f, path.c_str(), READONLY, &st);
    fits_movabs_hdu(f, hdu, nullptr, &st);
    fits_read_card(f, key, card, &st);
    fits_close_file(f, &st);
    return card;
}

// Appends an image HDU at the end of the open file; the first one written becomes the primary.
// Errors gather in `st`, which the caller tests once after closing.
void writeImageHdu(fitsfile *f, int bitpix, int w, int h, int planes, float base, const char *extname, int &st)
{
    long naxes[3] = {w, h, planes};
    // One plane is written as a two-axis image, and the third entry of `naxes` is then not used.
    // More planes make a cube.
    fits_create_img(f, bitpix, planes == 1 ? 2 : 3, naxes, &st);
    if (extname)
        fits_write_key_str(f, "EXTNAME", extname, nullptr, &st);
    // The samples climb by 1 and start again after 97, so neighbouring rows differ: with width 20
    // the second row starts at base + 20, and sample 97 is back at base. Whole steps keep the
    // values exact in 16-bit integers and in floats alike.
    std::vector<float> v(std::size_t(w) * h * planes);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = base + float(i % 97);
    fits_write_img(f, TFLOAT, 1, LONGLONG(v.size()), v.data(), &st);
}

// Three rows of one 4-byte float make 12 bytes of data, and the other 2868 bytes of the block are
// fill. The fits cases rely on that fill being there to alter.
void writeTable(fitsfile *f, int &st)
{
    // The names are arrays because cfitsio takes them through non-const `char *` pointers, which
    // string literals cannot be bound to.
    char name[] = "FLUX", form[] = "1E", unit[] = "adu";
    char *ttype[] = {name}, *tform[] = {form}, *tunit[] = {unit};
    fits_create_tbl(f, BINARY_TBL, 3, 1, ttype, tform, tunit, "CATALOG", &st);
    float flux[3] = {1.5f, 2.5f, 3.5f};
    fits_write_col(f, TFLOAT, 1, 1, 1, 3, flux, &st);
}

// The layouts a real file may have: an empty primary whose header holds the
// observation, images in extensions, tables between them.
// A damage to one card of a FITS file: the first card named `card` becomes
// `value`, and the file must be refused with a message that says `said`.
struct Damage {
    // `card` holds the keyword with its padding and the '=' so that the search meets the card and
    // not the same word inside a comment. `value` is the replacement text from the keyword on, not
    // just the part after the '='.
    const char *card, *value, *said;
};

// Each damage of the file `good` in turn, at or after byte `from`, its value
// padded with spaces over `width` characters, written to `path` and read.
void checkRefused(const std::string &path, const std::string &good, std::size_t from, std::size_t width,
                  std::initializer_list<Damage> damages)
{
    // Each turn starts again from `good`, so damages never add up and a refusal can be put down to
    // one card.
    for (const Damage &d : damages) {
        std::string bad = good;
        const std::size_t at = bad.find(d.card, from);
        CHECK_MSG(at != std::string::npos, d.card);
        // The failure is already recorded; replacing at npos would throw.
        if (at == std::string::npos)
            continue;
        std::string text = d.value;
        // The replacement has the same length as what it covers, so the file keeps its size and
        // later cards stay on their 80-byte grid. A width of 30 leaves the card's comment in
        // place, a width of 80 rewrites the whole card. Text longer than `width` would be cut.
        text.resize(width, ' ');
        bad.replace(at, width, text);
        writeFile(path, bad);
        const FileReadResult r = readImageFile(path);
        CHECK_MSG(!r.file && contains(r.error, d.said), r.error);
    }
}

void fitsCases(TempDir &dir)
{
    // The two rows differ in where the observation's header sits: in a primary without pixels,
    // which has to be carried, or in one that is itself an image and is rewritten.
    struct Row {
        const char *name;
        bool imageInPrimary;
        // Expected HDU types of the file, and how many are images.
        std::vector<int> types;
        // Can be lower than the number of IMAGE_HDU entries: the first row has three of them, but
        // the empty primary holds no pixels, leaving 2.
        int images;
    };
    const Row rows[] = {
        {"empty primary, image, table, colour image", false, {IMAGE_HDU, IMAGE_HDU, BINARY_TBL, IMAGE_HDU}, 2},
        {"image in the primary, table, image", true, {IMAGE_HDU, BINARY_TBL, IMAGE_HDU}, 2},
    };
    for (const Row &r : rows)
        runCase(std::string("fits with extensions: ") + r.name, [&] {
            // Both rows use these names, and cfitsio does not create a file over an existing one,
            // so the input is removed first.
            const std::string in = dir / "multi.fits", out = dir / "multi-out.fits", mask = dir / "multi-mask.fits";
            ::unlink(in.c_str());
            fitsfile *f = nullptr;
            int st = 0;
            fits_create_diskfile(&f, in.c_str(), &st);
            if (r.imageInPrimary) {
                writeImageHdu(f, 16, 20, 12, 1, 100, nullptr, st);
                fits_write_key_str(f, "OBSERVER", "Primary Person", nullptr, &st);
            } else {
                // Zero axes give a header with no data, the usual primary of a file that keeps its
                // images in extensions.
                fits_create_img(f, 8, 0, nullptr, &st);
                fits_write_key_str(f, "OBSERVER", "Primary Person", nullptr, &st);
                writeImageHdu(f, 16, 20, 12, 1, 100, "SCI", st);
            }
            writeTable(f, st);
            writeImageHdu(f, -32, 9, 7, 3, 0.25f, "COLOUR", st);
            fits_close_file(f, &st);
            // `st` keeps the first error of the whole sequence, so one test here covers every
            // write above.
            CHECK(st == 0);
            // Fill after the table's data that is not zero, as some writers leave it, is carried too.
            {
                // A writer that rebuilt the table from its rows would leave zeros at its end. The
                // 'x' in the last fill byte survives only if the HDU is copied byte for byte,
                // which the comparison below demands.
                std::string bytes = readFile(in);
                const std::vector<Hdu> hdus = hdusOf(in);
                for (const Hdu &h : hdus)
                    if (h.type == BINARY_TBL)
                        bytes[h.end - 1] = 'x';
                writeFile(in, bytes);
            }

            FileReadResult read = readImageFile(in);
            CHECK_MSG(read.file.has_value(), read.error);
            if (!read.file)
                return;
            // `images` holds only what has pixels, while `parts` has an entry for each HDU in file
            // order. For the first row that is 2 images and 4 parts.
            CHECK(read.file->images.size() == std::size_t(r.images));
            CHECK(read.file->parts.size() == r.types.size());
            // Each image changes, as removal would change it.
            for (Image &img : read.file->images)
                img.data[0] += 7;
            CHECK(writeImageFile(*read.file, out, FileFormat::Fits).empty());
            const std::vector<Hdu> a = hdusOf(in), b = hdusOf(out);
            CHECK(b.size() == r.types.size());
            for (std::size_t k = 0; k < b.size() && k < a.size(); ++k) {
                CHECK(b[k].type == r.types[k]);
                // A negative index marks a part without an image, the empty primary included. The
                // 7 added to the first sample of each image makes its HDU differ for certain, so
                // an image copied from the input instead of rewritten would be caught.
                const bool isImage = read.file->parts[k].image >= 0;
                // Carried parts are the very bytes of the input; images are rewritten.
                CHECK_MSG(isImage ? b[k].bytes != a[k].bytes : b[k].bytes == a[k].bytes, "HDU " + std::to_string(k + 1));
            }
            // The first HDU must still carry the observation, whether it was copied or rewritten,
            // and the last must still be the colour image, which shows that the order held.
            CHECK(contains(cardOf(out, 1, "OBSERVER"), "Primary Person"));
            CHECK(contains(cardOf(out, int(r.types.size()), "EXTNAME"), "COLOUR"));
            FileReadResult again = readImageFile(out);
            CHECK(again.file && again.file->images.size() == std::size_t(r.images));
            if (again.file)
                for (std::size_t k = 0; k < again.file->images.size(); ++k)
                    CHECK(again.file->images[k].data == read.file->images[k].data);

            // The mask file: the primary header when it holds no image, then one mask per image.
            std::vector<Image> masks;
            // A mask starts as a copy of its image, so it keeps the size, format and header, and
            // is then cut to one plane. The 9 by 7 colour image gives 63 samples instead of 189.
            // The data must be resized along with `channels`.
            for (const Image &img : read.file->images) {
                Image m = img;
                m.channels = 1;
                m.data.assign(img.planeSize(), 0.f);
                masks.push_back(m);
            }
            CHECK(writeImageFile(maskFileOf(*read.file, masks), mask, FileFormat::Fits).empty());
            const std::vector<Hdu> m = hdusOf(mask);
            // Tables are left out of the mask file. The first row gives 2 masks and the carried
            // primary, 3 HDUs; the second gives just its 2 masks.
            CHECK(m.size() == std::size_t(r.images + (r.imageInPrimary ? 0 : 1)));
            if (!r.imageInPrimary && !m.empty())
                CHECK(m[0].bytes == a[0].bytes);
            FileReadResult maskRead = readImageFile(mask);
            CHECK(maskRead.file && maskRead.file->images.size() == std::size_t(r.images));
        });

    runCase("fits with extensions: an image HDU the engine cannot read is refused by number", [&] {
        const std::string in = dir / "cube4.fits";
        ::unlink(in.c_str());
        fitsfile *f = nullptr;
        int st = 0;
        fits_create_diskfile(&f, in.c_str(), &st);
        // The bad image is the second one but the third HDU, because the table counts too. The
        // message must use the HDU number, and the readable first image does not save the file
        // from being refused.
        writeImageHdu(f, 16, 8, 8, 1, 0, nullptr, st);
        writeTable(f, st);
        writeImageHdu(f, 16, 8, 8, 4, 0, "FOUR", st);
        fits_close_file(f, &st);
        FileReadResult r = readImageFile(in);
        CHECK(!r.file);
        CHECK_MSG(contains(r.error, "HDU 3:") && contains(r.error, "found 4"), r.error);
    });

    runCase("fits with extensions: a damaged HDU after the image is refused, not cut off", [&] {
        const std::string in = dir / "damaged.fits";
        ::unlink(in.c_str());
        fitsfile *f = nullptr;
        int st = 0;
        fits_create_diskfile(&f, in.c_str(), &st);
        writeImageHdu(f, 16, 8, 8, 1, 0, nullptr, st);
        writeTable(f, st);
        fits_close_file(f, &st);
        const std::string good = readFile(in);
        // Starting at byte 2880 skips the primary header, which fits in one block, so NAXIS1 and
        // BITPIX are found in the table's header. PCOUNT is card 6 there, after XTENSION, BITPIX,
        // NAXIS, NAXIS1 and NAXIS2.
        checkRefused(in, good, 2880, 30,
                     {Damage{"NAXIS1  =", "NAXIS1  =                   x4", "HDU 2"},
                      Damage{"TFIELDS =", "TFIELDS =  2933055064542067712", "TFIELDS"},
                      Damage{"PCOUNT  =", "\xff\xff\xff\xffPCOUNT  =       0", "PCOUNT as card 6"},
                      // cfitsio left the column count unset behind a BITPIX that does not parse
                      Damage{"BITPIX  =", "BITPIX  =               (    8", "BITPIX is not"},
                      // an unquoted column name overflowed cfitsio's buffer for it
                      Damage{"TTYPE1  =", "TTYPE1  = FLUX_WITH_NO_QUOTES__", "TTYPE1 is not"},
                      // cfitsio read the column count from the '(' right after the '='
                      Damage{"TFIELDS =", "TFIELDS =(                   1", "TFIELDS has no space"},
                      // the fuzzer's inputs that reached cfitsio's unchecked paths broke
                      // cards in these ways: a byte put in or taken out shifts every
                      // card after it, a control character, a value that is none
                      Damage{"TUNIT1  =", " TUNIT1  = 'count'", "does not start with a keyword"},
                      Damage{"TUNIT1  =", "TUNIT1  = 'count'  \t", "control character"},
                      Damage{"EXTNAME =", "EXTNAME = CATALOG", "EXTNAME does not hold a value"},
                      Damage{"EXTNAME =", "EXTNAME = 'CATALOG' 5", "EXTNAME does not hold a value"}});
        // Zeros after the last HDU are carried as they are.
        writeFile(in, good + std::string(2880, '\0'));
        // The extra block becomes a part of its own: image, table, then 2880 zero bytes, 3 parts
        // in all.
        FileReadResult z = readImageFile(in);
        CHECK_MSG(z.file && z.file->parts.size() == 3 && z.file->parts.back().bytes.size() == 2880, z.error);
    });

    runCase("fits header: the first header is checked before cfitsio reads it", [&] {
        const std::string in = dir / "primary.fits";
        ::unlink(in.c_str());
        fitsfile *f = nullptr;
        int st = 0;
        fits_create_diskfile(&f, in.c_str(), &st);
        writeImageHdu(f, 16, 8, 8, 1, 0, nullptr, st);
        fits_write_key_str(f, "OBJECT", "M 51", "the target", &st);
        fits_close_file(f, &st);
        const std::string good = readFile(in);
        // The search starts at byte 0, since here the primary header is the one damaged, and all
        // 80 characters are replaced so that nothing of the old card remains. NAXIS2 is expected
        // as card 5, after SIMPLE, BITPIX, NAXIS and NAXIS1; renaming it NAXIS3 leaves that place
        // wrong.
        checkRefused(in, good, 0, 80,
                     {Damage{"OBJECT  =", "OBJECT  = 'M 51    '  \x01", "control character"},
                      Damage{"OBJECT  =", "OBJECT  = M 51", "OBJECT does not hold a value"},
                      Damage{"NAXIS2  =", "NAXIS2  =            8 8", "NAXIS2 is not"},
                      Damage{"NAXIS2  =", "NAXIS3  =                    8", "NAXIS2 as card 5"},
                      // not the end of the header for cfitsio, which reads on to the real END
                      Damage{"OBJECT  =", "END!", "does not start with a keyword"}});
    });

    runCase("fits header: every kind of value the standard allows is read", [&] {
        const std::string in = dir / "values.fits";
        ::unlink(in.c_str());
        fitsfile *f = nullptr;
        int st = 0;
        fits_create_diskfile(&f, in.c_str(), &st);
        writeImageHdu(f, -32, 8, 8, 1, 0, nullptr, st);
        fits_write_key_log(f, "FLIPPED", 0, "a logical", &st);
        fits_write_key_dbl(f, "EXPOSURE", 300.5, -12, "seconds", &st);
        // Raw records give spellings that the typed key writers do not choose themselves: a D
        // exponent, a leading plus sign and a number ending in its decimal point.
        fits_write_record(f, "GAIN    =              1.5D+00 / a Fortran exponent", &st);
        fits_write_record(f, "OFFSET  =                +120.", &st);
        fits_write_key_null(f, "FOCUS", "no value", &st);
        float pair[2] = {1.5f, -2.f};
        fits_write_key_cmp(f, "PHASE", pair, 3, "a complex pair", &st);
        // The apostrophe is stored doubled inside the quotes, so a check that ends the string at
        // the first quote would refuse this card.
        fits_write_key_str(f, "OBSERVER", "O'Neil", nullptr, &st);
        // 150 characters exceed the 68 that fit between the quotes of one card, which forces the
        // continuation.
        fits_write_key_longstr(f, "NOTES", std::string(150, 'n').c_str(), "a long string over CONTINUE cards", &st);
        fits_write_key_dbl(f, "HIERARCH SITE ELEV", 2400.0, 5, "metres", &st);
        fits_write_record(f, "observer= 'lower case'", &st);
        // Commentary cards have no value, so the equals sign, the unclosed quote and the bracket
        // must not be parsed as one.
        fits_write_comment(f, "free text = with an equals sign, 'quotes and (brackets", &st);
        fits_write_history(f, "HISTORY too: a = b", &st);
        fits_close_file(f, &st);
        // Shows that the input was really written, so that a failure below is the reader's.
        CHECK(st == 0);
        FileReadResult r = readImageFile(in);
        CHECK_MSG(r.file && r.file->images.size() == 1, r.error);
    });

    runCase("fits with only a table holds no image", [&] {
        const std::string in = dir / "table.fits";
        ::unlink(in.c_str());
        fitsfile *f = nullptr;
        int st = 0;
        fits_create_diskfile(&f, in.c_str(), &st);
        // A table can only be an extension, so an empty primary has to come first. It must not be
        // taken for an image.
        fits_create_img(f, 8, 0, nullptr, &st);
        writeTable(f, st);
        fits_close_file(f, &st);
        FileReadResult r = readImageFile(in);
        CHECK_MSG(!r.file && contains(r.error, "no image"), r.error);
    });
}

// fitsverify's verdict on a file: true when it finds no error and no warning.
bool fitsVerifies(const std::string &path, const std::string &scratch, std::string &report)
{
    // Both the exit code and the word OK are required. The two output streams are joined in
    // `report` so that a failed check can print what the tool objected to.
    ProcResult p = run("/usr/bin/fitsverify", {"-q", path}, scratch);
    report = p.out + p.err;
    return p.exitCode == 0 && contains(report, "OK");
}

// Steps through the file card by card, so only text at the start of a card matches. It stops at
// the first END card: just the first header is counted, and pixel data is not searched.
int countCards(const std::string &path, const std::string &start)
{
    const std::string bytes = readFile(path);
    int n = 0;
    for (std::size_t i = 0; i + 80 <= bytes.size(); i += 80) {
        if (bytes.compare(i, start.size(), start) == 0)
            ++n;
        if (bytes.compare(i, 4, "END ") == 0)
            break;
    }
    return n;
}

void headerCases(TempDir &dir)
{
    runCase("fits header: a tile-compressed input gives a plain, valid output and mask", [&] {
        const std::string in = dir / "tiles.fits", out = dir / "tiles-out.fits", mask = dir / "tiles-mask.fits";
        ::unlink(in.c_str());
        fitsfile *f = nullptr;
        int st = 0;
        // Here the bracket syntax is wanted: it makes cfitsio store the image as compressed tiles
        // in a binary table, so this call cannot be the diskfile variant used elsewhere.
        fits_create_file(&f, (in + "[compress]").c_str(), &st);
        long naxes[2] = {30, 20};
        fits_create_img(f, 16, 2, naxes, &st);
        std::vector<short> v(600);
        // The values run from 0 to 999 and wrap: sample 142 is 994 and sample 143 is 1.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = short(i * 7 % 1000);
        fits_write_img(f, TSHORT, 1, LONGLONG(v.size()), v.data(), &st);
        fits_write_key_str(f, "OBSERVER", "Tile Person", nullptr, &st);
        // Adds CHECKSUM and DATASUM cards, so that there is something for the loop over the cards
        // to find if they are carried along.
        fits_write_chksum(f, &st);
        fits_close_file(f, &st);
        CHECK_MSG(st == 0, std::to_string(st));
        FileReadResult r = readImageFile(in);
        CHECK_MSG(r.file.has_value(), r.error);
        if (!r.file)
            return;
        const Image &img = r.file->images.front();
        bool observer = false;
        for (const std::string &card : img.fits.cards) {
            // `rfind` with position 0 tests only the start of the card.
            observer |= card.rfind("OBSERVER= 'Tile Person'", 0) == 0;
            // None of these may be among the image's cards. They describe the table that held the
            // tiles, or sums over bytes that will be rewritten, and would be false in a plain
            // image. The match is by prefix, so TTYPE covers TTYPE1 and TTYPE2.
            for (const char *kept : {"TFIELDS", "TTYPE", "TFORM", "ZIMAGE", "ZBITPIX", "ZNAXIS", "ZTILE", "ZCMPTYPE",
                                     "ZNAME", "ZVAL", "CHECKSUM", "DATASUM", "XTENSION", "PCOUNT"})
                CHECK_MSG(card.rfind(kept, 0) != 0, card);
        }
        CHECK(observer);
        CHECK(writeImageFile(*r.file, out, FileFormat::Fits).empty());
        Image m = img;
        m.data.assign(img.planeSize(), 0.f);
        CHECK(writeImageFile(maskFileOf(*r.file, {m}), mask, FileFormat::Fits).empty());
        for (const std::string &p : {out, mask}) {
            std::string report;
            CHECK_MSG(fitsVerifies(p, dir.path, report), report);
            CHECK(countCards(p, "ZIMAGE") == 0 && countCards(p, "TFIELDS") == 0);
        }
        // Exact equality: neither unpacking the tiles nor writing the plain image may alter a
        // sample.
        FileReadResult back = readImageFile(out);
        CHECK(back.file && back.file->images.front().data == img.data);
    });

    runCase("fits header: the format's standard comment is not repeated pass after pass", [&] {
        Image img = makeImage(FileFormat::Fits, 16, false, 1, 8, 6);
        img.fits.bitpix = 16;
        img.fits.cards.push_back("COMMENT a comment of the user's");
        std::string path = dir / "pass0.fits";
        CHECK(writeImage(img, path, FileFormat::Fits).empty());
        // Each pass reads the file the one before it wrote. With the first write that makes four,
        // so a comment added at each write and also carried from the input would pile up and the
        // count below would exceed 1.
        for (int pass = 1; pass <= 3; ++pass) {
            ReadResult r = readImage(path);
            CHECK_MSG(r.image.has_value(), r.error);
            if (!r.image)
                return;
            path = dir / ("pass" + std::to_string(pass) + ".fits");
            CHECK(writeImage(*r.image, path, FileFormat::Fits).empty());
        }
        CHECK(countCards(path, "COMMENT   FITS (Flexible Image Transport System) format is defined") == 1);
        // The user's own comment must survive all the passes, so dropping every COMMENT card would
        // not do.
        CHECK(countCards(path, "COMMENT a comment of the user's") == 1);
        std::string report;
        CHECK_MSG(fitsVerifies(path, dir.path, report), report);
    });
}

// Writes one page and closes its directory, so calling it again on the same handle adds the next
// page.
void writeTiffPage(TIFF *t, int w, int h, int spp, int bps, std::uint16_t photometric, int base)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Rounded up to whole bytes: 16 pixels of 1 bit take 2 bytes, 12 RGB pixels of 8 bits take 36.
    const std::size_t rowBytes = (std::size_t(w) * spp * bps + 7) / 8;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < h; ++y) {
        // The pattern is laid down in bytes, whatever the sample depth, so a 16-bit sample is made
        // of two successive values. The cast wraps at 256.
        for (std::size_t i = 0; i < rowBytes; ++i)
            row[i] = std::uint8_t(base + y + int(i));
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    // Ends this page. Without it the tags of the next call would replace these instead of starting
    // a second page.
    TIFFWriteDirectory(t);
}

void tiffCases(TempDir &dir)
{
    runCase("tiff of two pages: both read and written back, the mask too", [&] {
        const std::string in = dir / "pages.tif", out = dir / "pages-out.tif", mask = dir / "pages-mask.tif";
        TIFF *t = TIFFOpen(in.c_str(), "w");
        // The pages differ in size, depth and channels, so a page read twice or in the wrong order
        // shows in the checks below.
        writeTiffPage(t, 16, 10, 1, 16, PHOTOMETRIC_MINISBLACK, 3);
        writeTiffPage(t, 12, 8, 3, 8, PHOTOMETRIC_RGB, 50);
        TIFFClose(t);
        FileReadResult r = readImageFile(in);
        CHECK_MSG(r.file.has_value(), r.error);
        if (!r.file)
            return;
        CHECK(r.file->images.size() == 2);
        CHECK(r.file->images[0].channels == 1 && r.file->images[0].bitsPerSample == 16);
        CHECK(r.file->images[1].channels == 3 && r.file->images[1].width == 12);
        CHECK(writeImageFile(*r.file, out, FileFormat::Tiff).empty());
        FileReadResult b = readImageFile(out);
        CHECK(b.file && b.file->images.size() == 2);
        if (b.file)
            for (std::size_t k = 0; k < 2; ++k) {
                // The samples must match exactly, and the page mark must survive so that other
                // readers still see a document of pages.
                CHECK(b.file->images[k].data == r.file->images[k].data);
                CHECK(b.file->images[k].tiff.subfileType == FILETYPE_PAGE);
            }
        std::vector<Image> masks;
        for (const Image &img : r.file->images) {
            Image m = img;
            m.channels = 1;
            m.data.assign(img.planeSize(), 0.f);
            masks.push_back(m);
        }
        CHECK(writeImageFile(maskFileOf(*r.file, masks), mask, FileFormat::Tiff).empty());
        FileReadResult mr = readImageFile(mask);
        // The second page was RGB, so a single channel there shows that its mask, not the image,
        // was written.
        CHECK(mr.file && mr.file->images.size() == 2 && mr.file->images[1].channels == 1);
        // The single-image reader gives the first page.
        ReadResult first = readImage(in);
        // The first page is 16 wide and the second 12, so the width tells which one was read.
        CHECK(first.image && first.image->width == 16);
    });

    runCase("tiff of two pages: a page the engine cannot read is refused by number", [&] {
        const std::string in = dir / "bilevel.tif";
        TIFF *t = TIFFOpen(in.c_str(), "w");
        writeTiffPage(t, 16, 10, 1, 16, PHOTOMETRIC_MINISBLACK, 3);
        // One bit per sample is the depth to be refused. The message counts pages from 1 and gives
        // the total, and the good first page is not returned alone.
        writeTiffPage(t, 16, 10, 1, 1, PHOTOMETRIC_MINISBLACK, 0);
        TIFFClose(t);
        FileReadResult r = readImageFile(in);
        CHECK(!r.file);
        CHECK_MSG(contains(r.error, "page 2 of 2") && contains(r.error, "1-bit"), r.error);
    });

    runCase("png and jpeg hold a single image", [&] {
        ImageFile two;
        two.format = FileFormat::Png;
        two.images = {makeImage(FileFormat::Png, 8, false, 1, 4, 4), makeImage(FileFormat::Png, 8, false, 1, 4, 4)};
        // The format passed in decides, and two images must give an error instead of a file
        // holding only the first.
        const std::string err = writeImageFile(two, dir / "two.png", FileFormat::Png);
        CHECK_MSG(contains(err, "single image"), err);
        // The refusal must leave no file behind, not even an empty one.
        CHECK(!exists(dir / "two.png"));
    });
}

} // namespace

// The three groups share one scratch directory, so a new case needs file names of its own or must
// remove the old file first.
int main()
{
    TempDir dir;
    fitsCases(dir);
    headerCases(dir);
    tiffCases(dir);
    return finish();
}
