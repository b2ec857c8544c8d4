// Files whose damage only shows inside a compressed stream or an ancillary chunk: the readers
// must neither allocate what a chunk claims nor hand back an image a decoder padded with grey.
#include "testkit.h"

#include <sys/resource.h>

#include <fitsio.h>
#include <zlib.h>

using namespace quorvel2;
using namespace testkit;

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string pngChunk(const std::string &type, const std::string &data, std::uint32_t statedLength)
{
    std::string chunk;
    for (int shift : {24, 16, 8, 0})
        chunk += char((statedLength >> shift) & 0xFF);
    chunk += type + data;
    const std::uint32_t crc = std::uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(chunk.data() + 4),
                                                  uInt(chunk.size() - 4)));
    for (int shift : {24, 16, 8, 0})
        chunk += char((crc >> shift) & 0xFF);
    return chunk;
}

Image pattern(FileFormat format, int bits)
{
    Image img = makeImage(format, bits, false, 1, 64, 48);
    for (std::size_t i = 0; i < img.data.size(); ++i)
        img.data[i] = float((i * 37) % 251);
    return img;
}

void chunksClaimingGigabytes(TempDir &dir)
{
    const Image img = pattern(FileFormat::Png, 8);
    CHECK(writeImage(img, dir / "ok.png", FileFormat::Png).empty());
    const std::string valid = readFile(dir / "ok.png");
    const std::size_t afterHeader = 8 + 25; // signature, IHDR
    // Each chunk says it holds about 1.1 GB; the file ends soon after.
    for (const char *type : {"sCAL", "pCAL", "sPLT", "tEXt", "eXIf", "zzZz"}) {
        runCase(std::string("PNG chunk claiming 1.1 GB: ") + type, [&] {
            const std::string file = valid.substr(0, afterHeader) + pngChunk(type, "1\0" "2\0", 1162757295u) +
                                      valid.substr(afterHeader);
            writeFile(dir / "claims.png", file);
            const long before = peakKilobytes();
            const ReadResult r = readImage(dir / "claims.png");
            CHECK(r.image.has_value() || !r.error.empty());
            CHECK_MSG(peakKilobytes() - before < 100 * 1024, std::to_string(peakKilobytes() - before) + " KB more");
        });
    }
}

void jpegWithLostData(TempDir &dir)
{
    const Image img = pattern(FileFormat::Jpeg, 8);
    CHECK(writeImage(img, dir / "ok.jpg", FileFormat::Jpeg).empty());
    const std::string valid = readFile(dir / "ok.jpg");
    runCase("JPEG intact", [&] { CHECK(readImage(dir / "ok.jpg").image.has_value()); });
    runCase("JPEG with an end marker in the middle of its data", [&] {
        std::string broken = valid;
        const std::size_t middle = broken.size() * 2 / 3;
        broken[middle] = char(0xFF);
        broken[middle + 1] = char(0xD9);
        writeFile(dir / "broken.jpg", broken);
        const ReadResult r = readImage(dir / "broken.jpg");
        CHECK_MSG(!r.image.has_value(), "decoded an image with lost data");
        CHECK_MSG(contains(r.error, "broken.jpg"), r.error);
    });
}

std::string writeTileCompressedFits(const std::string &path)
{
    ::unlink(path.c_str());
    fitsfile *f = nullptr;
    int st = 0;
    fits_create_file(&f, (path + "[compress]").c_str(), &st);
    long naxes[2] = {64, 48};
    fits_create_img(f, 16, 2, naxes, &st);
    std::vector<short> v(64 * 48);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = short(i * 37 % 2000);
    fits_write_img(f, TSHORT, 1, LONGLONG(v.size()), v.data(), &st);
    fits_close_file(f, &st);
    CHECK_MSG(st == 0, std::to_string(st));
    CHECK(readImage(path).image.has_value());
    return readFile(path);
}

// A fresh tile-compressed file at `path`, opened for editing at its table of tiles.
fitsfile *openFreshTileTable(const std::string &path, int &st)
{
    writeTileCompressedFits(path);
    fitsfile *f = nullptr;
    fits_open_diskfile(&f, path.c_str(), READWRITE, &st);
    fits_movabs_hdu(f, 2, nullptr, &st);
    return f;
}

// A compressed FITS image is a table of tiles: cfitsio divides by the tile sizes as it opens the
// HDU and allocates what each tile's descriptor claims before reading it. Damage to either must
// be refused before that.
void fitsTilesDamaged(TempDir &dir)
{
    const std::string path = dir / "tiles.fits";
    runCase("FITS compressed tile claiming 2 GB", [&] {
        int st = 0;
        fitsfile *f = openFreshTileTable(path, st);
        fits_write_descript(f, 1, 1, 0x7FFFFF00LL, 0, &st);
        fits_close_file(f, &st);
        CHECK_MSG(st == 0, std::to_string(st));
        const long before = peakKilobytes();
        const ReadResult r = readImage(path);
        CHECK_MSG(!r.image.has_value(), "read a tile its table does not hold");
        CHECK_MSG(contains(r.error, "tile 1"), r.error);
        CHECK_MSG(peakKilobytes() - before < 100 * 1024, std::to_string(peakKilobytes() - before) + " KB more");
    });
    // cfitsio's Rice decoder looks for the end of a tile's bytes only after each block of pixels:
    // a code that asks for ever more leading zeros made it read on far past them.
    runCase("FITS Rice tile whose codes run past its bytes", [&] {
        int st = 0;
        fitsfile *f = openFreshTileTable(path, st);
        LONGLONG length = 0, offset = 0;
        fits_read_descriptll(f, 1, 1, &length, &offset, &st);
        // The first pixel, a code for the coded blocks, then nothing but zeros.
        std::vector<unsigned char> tile(std::size_t(std::max<LONGLONG>(length, 3)), 0);
        tile[2] = 0x10;
        fits_write_col(f, TBYTE, 1, 1, 1, LONGLONG(tile.size()), tile.data(), &st);
        fits_close_file(f, &st);
        CHECK_MSG(st == 0, std::to_string(st));
        const ReadResult r = readImage(path);
        CHECK_MSG(!r.image.has_value(), "read a damaged tile");
        CHECK_MSG(contains(r.error, "tile 1 of the compressed image is damaged"), r.error);
    });
    runCase("FITS images compressed with HCOMPRESS or PLIO are refused by name", [&] {
        for (const char *method : {"H", "P"}) {
            ::unlink(path.c_str());
            fitsfile *f = nullptr;
            int st = 0;
            fits_create_file(&f, (path + "[compress " + method + "]").c_str(), &st);
            long naxes[2] = {64, 48};
            fits_create_img(f, 16, 2, naxes, &st);
            std::vector<short> v(64 * 48, 5);
            fits_write_img(f, TSHORT, 1, LONGLONG(v.size()), v.data(), &st);
            fits_close_file(f, &st);
            CHECK_MSG(st == 0, std::to_string(st));
            const ReadResult r = readImage(path);
            CHECK_MSG(!r.image.has_value() && contains(r.error, "are not read"), method + (": " + r.error));
        }
    });
    struct Damage {
        const char *name;
        std::vector<std::string> cards;
        const char *said;
    };
    const Damage damages[] = {
        {"tiles of no height", {"ZTILE2  =                    0"}, "ZTILE2"},
        {"blocks of no size", {"ZVAL1   =                    0"}, "ZVAL1"},
        // 16-bit tiles taken for 8-bit ones decode to values a byte cannot hold
        {"its sample size lost", {"ZBITPIX =                    8", "ZNAME2  = 'LOST    '"}, "BITPIX 8 cannot hold"},
    };
    for (const Damage &d : damages) {
        runCase(std::string("FITS compressed image with ") + d.name, [&] {
            std::string bytes = writeTileCompressedFits(path);
            for (const std::string &card : d.cards) {
                const std::size_t at = bytes.find(card.substr(0, 9));
                CHECK(at != std::string::npos);
                if (at == std::string::npos)
                    return;
                bytes.replace(at, card.size(), card);
            }
            writeFile(path, bytes);
            const ReadResult r = readImage(path);
            CHECK_MSG(!r.image.has_value(), "read a damaged compressed image");
            CHECK_MSG(contains(r.error, d.said), r.error);
        });
    }
}

} // namespace

int main()
{
    TempDir dir;
    chunksClaimingGigabytes(dir);
    jpegWithLostData(dir);
    fitsTilesDamaged(dir);
    return finish();
}
