// Files whose damage only shows inside a compressed stream or an ancillary chunk: the readers
// must neither allocate what a chunk claims nor hand back an image a decoder padded with grey.
#include "testkit.h"

#include <sys/resource.h>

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

} // namespace

int main()
{
    TempDir dir;
    chunksClaimingGigabytes(dir);
    jpegWithLostData(dir);
    return finish();
}
