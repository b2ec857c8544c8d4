// Image container and the file readers/writers of the engine, in a library of
// their own (quorvel2_imageio) that holds no engine algorithm, so that the app
// can read a file at full depth the way the engine does.
//
// Every reader treats the file as hostile: header fields are validated before
// anything is allocated, and every failure comes back as an error string, never
// as a crash or an exception escaping the call.  readImage() is the entry point
// a fuzz harness calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel2 {

// Largest image accepted, in pixels (width x height), and the largest side.
inline constexpr std::uint64_t kMaxPixels = 100'000'000ULL;
inline constexpr int kMaxSide = 65'000;

enum class FileFormat { Tiff, Png, Jpeg, Fits };

// Format chosen by the file extension (case-insensitive); nullopt when unknown.
std::optional<FileFormat> formatForPath(const std::string &path);
const char *formatName(FileFormat f);

struct TiffMeta {
    std::uint16_t compression = 1;     // 1 none, 5 LZW, 8/32946 Deflate
    std::uint16_t photometric = 1;
    std::uint16_t orientation = 1;
    bool hasOrientation = false;
    bool hasResolution = false;
    float xResolution = 0, yResolution = 0;
    std::uint16_t resolutionUnit = 2;
    std::vector<std::uint8_t> icc;
    // Where the page stands in a file of several (0 when the tag is absent).
    std::uint32_t subfileType = 0;
    bool hasPageNumber = false;
    std::uint16_t pageNumber = 0, pageCount = 0;
};

struct PngMeta {
    std::vector<std::uint8_t> icc;
    std::string iccName;
    bool hasPhys = false;
    std::uint32_t physX = 0, physY = 0;
    int physUnit = 0;
    bool hasGamma = false;
    double gamma = 0;
    // Text chunks (tEXt, zTXt, iTXt, XMP among them) as the file holds them,
    // written back unchanged: before the image data, or after it.
    struct Chunk {
        std::string name;
        std::vector<std::uint8_t> data;
        bool afterImage = false;
    };
    std::vector<Chunk> texts;
};

struct JpegMeta {
    // APPn and COM markers other than JFIF, written back verbatim (EXIF, ICC, XMP...).
    std::vector<std::pair<int, std::vector<std::uint8_t>>> markers;
    bool hasDensity = false;
    int densityUnit = 0, xDensity = 1, yDensity = 1;
};

struct FitsMeta {
    int bitpix = 16;
    int naxis = 0;                    // as in the file (extra axes of length 1 kept); 0 = 2 or 3 by channels
    double bscale = 1.0, bzero = 0.0;
    bool hasScaleCards = false;
    // The raw value an integer image stores in pixels without data (its BLANK
    // card), if it has one.
    std::optional<long long> blank;
    // Every header card of the image HDU but those that say how it is stored
    // (structure, compression, scaling, null values, checksums), 80 characters each.
    std::vector<std::string> cards;
};

// Colour planes are stored planar, in the file's physical units (FITS: after
// BSCALE/BZERO).  Alpha, when present, is carried through untouched.
struct Image {
    int width = 0, height = 0;
    int channels = 0;                 // colour channels: 1 or 3
    std::vector<float> data;          // channels * width * height
    std::vector<float> alpha;         // width * height, or empty
    // Pixels the file leaves without data (floating point: a sample that is not
    // a number, or infinite, in any channel; integer FITS: the BLANK value): 1
    // for each, or empty when there are none.  Their samples read as 0, and the
    // writers put NaN, or the BLANK value, back in every channel there.
    std::vector<std::uint8_t> noData;
    FileFormat format = FileFormat::Tiff;
    int bitsPerSample = 16;           // as stored in the file
    bool isFloat = false;             // stored as floating point
    bool isSigned = false;            // stored as signed integers (FITS only)
    TiffMeta tiff;
    PngMeta png;
    JpegMeta jpeg;
    FitsMeta fits;

    std::size_t planeSize() const { return std::size_t(width) * std::size_t(height); }
    float *plane(int c) { return data.data() + std::size_t(c) * planeSize(); }
    const float *plane(int c) const { return data.data() + std::size_t(c) * planeSize(); }

    // Physical range of the stored sample type (integers); for floating point
    // data {0, 1}, the conventional full scale.
    std::pair<double, double> typeRange() const;

    // The same file's format and metadata at another size, without samples
    // (data, alpha and noData empty).
    Image withoutSamples(int width, int height, int channels) const;
};

struct ReadResult {
    std::optional<Image> image;
    std::string error;                // set when image is empty
};

ReadResult readImage(const std::string &path);
ReadResult readImageAs(const std::string &path, FileFormat format);

// Writes img to path in the given format (the caller chooses it, so that a
// temporary name without the final extension can be used).  Values are rounded
// and clamped to the stored type.  Returns an empty string on success.
std::string writeImage(const Image &img, const std::string &path, FileFormat format);

} // namespace quorvel2
