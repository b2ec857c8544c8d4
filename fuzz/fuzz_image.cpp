// An image file the user picks can be anything: the engine's reader must turn a damaged,
// truncated or hostile file into a clear error, never a crash, a hang or an unbounded allocation.
//
// Built once per format (QUORVEL_FUZZ_FORMAT_tiff/png/jpeg/fits): the input is written to a file
// with that format's extension and read through readImageFile(), the engine's entry point, which
// reads every image of a file of several (FITS extensions, TIFF pages). Besides the sanitizers,
// the harness checks what comes back, aborting on any violation:
//  - exactly one of file and error is set; an error names the file and gives a reason;
//  - each image is inside the engine's size limits, its buffers match its size and channels, and
//    its samples lie in the range of the stored type;
//  - a file that was read can be written back in its format and read again with the same parts,
//    sizes and layouts, and for lossless storage with the very same samples (checked for files of
//    up to 64 K pixels);
//  - the reduced read (readImageReduced) gives an image or an error that names the file; its
//    image has the size its factor gives, finite samples, and, whenever the full read succeeds,
//    the size and channels of the file's first image (it never refuses what the full read takes).

#include "quorvel2/image.h"
#include "quorvel2/image_file.h"
#include "quorvel2/reduced_image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using quorvel2::FileFormat;
using quorvel2::FileReadResult;
using quorvel2::Image;
using quorvel2::ImageFile;

namespace {

#if defined(QUORVEL_FUZZ_FORMAT_tiff)
constexpr FileFormat kFormat = FileFormat::Tiff;
constexpr const char *kExtension = ".tif";
#elif defined(QUORVEL_FUZZ_FORMAT_png)
constexpr FileFormat kFormat = FileFormat::Png;
constexpr const char *kExtension = ".png";
#elif defined(QUORVEL_FUZZ_FORMAT_jpeg)
constexpr FileFormat kFormat = FileFormat::Jpeg;
constexpr const char *kExtension = ".jpg";
#elif defined(QUORVEL_FUZZ_FORMAT_fits)
constexpr FileFormat kFormat = FileFormat::Fits;
constexpr const char *kExtension = ".fits";
#else
#error "define QUORVEL_FUZZ_FORMAT_<format>"
#endif

constexpr std::size_t kRoundTripMaxPixels = std::size_t(1) << 16;

std::string g_input;  // the file the fuzz input is written to
std::string g_output; // the file a successfully read image is written back to
std::string g_dir;

void removeFiles()
{
    ::unlink(g_input.c_str());
    ::unlink(g_output.c_str());
    ::rmdir(g_dir.c_str());
}

[[noreturn]] void fail(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "image reader property violated (%s): %s%s%s\n", quorvel2::formatName(kFormat), what,
                 detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

bool writeFile(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    return std::fclose(f) == 0 && ok;
}

void checkError(const FileReadResult &r, const std::string &path)
{
    if (r.error.empty())
        fail("no file and no error");
    const auto at = r.error.find(path);
    if (at == std::string::npos)
        fail("error does not name the file", r.error);
    // Whatever follows the file name must say why ("<path>: <reason>").
    const std::string rest = r.error.substr(at + path.size());
    if (rest.size() < 3 || rest.compare(0, 2, ": ") != 0)
        fail("error gives no reason", r.error);
}

void checkSamples(const std::vector<float> &v, const Image &img, const char *which)
{
    for (float x : v) {
        if (!std::isfinite(x)) {
            // Floating-point TIFF samples are passed through as stored.
            if (img.format == FileFormat::Tiff && img.isFloat)
                continue;
            fail("non-finite sample", which);
        }
        if (img.isFloat || img.format == FileFormat::Fits)
            continue;
        const double hi = img.bitsPerSample == 8 ? 255.0 : 65535.0;
        if (x < 0 || x > hi || x != std::nearbyint(x))
            fail("integer sample out of the stored range", std::string(which) + " " + std::to_string(x));
    }
}

void checkImage(const Image &img)
{
    if (img.width <= 0 || img.height <= 0 || img.width > quorvel2::kMaxSide || img.height > quorvel2::kMaxSide ||
        img.planeSize() > quorvel2::kMaxPixels)
        fail("image size outside the limits", std::to_string(img.width) + "x" + std::to_string(img.height));
    if (img.channels != 1 && img.channels != 3)
        fail("channel count", std::to_string(img.channels));
    if (img.data.size() != img.planeSize() * std::size_t(img.channels))
        fail("data size does not match width x height x channels");
    if (!img.alpha.empty() && img.alpha.size() != img.planeSize())
        fail("alpha size does not match width x height");
    if (!img.noData.empty() && (img.noData.size() != img.planeSize() || !(img.isFloat || img.fits.blank)))
        fail("pixels without data marked in a file that cannot have them, or of the wrong count");
    if (img.format != kFormat)
        fail("format differs from the file's");
    switch (kFormat) {
    case FileFormat::Tiff:
        if (!((img.bitsPerSample == 8 || img.bitsPerSample == 16) && !img.isFloat) &&
            !(img.bitsPerSample == 32 && img.isFloat))
            fail("unexpected TIFF sample type");
        break;
    case FileFormat::Png:
        if ((img.bitsPerSample != 8 && img.bitsPerSample != 16) || img.isFloat)
            fail("unexpected PNG sample type");
        break;
    case FileFormat::Jpeg:
        if (img.bitsPerSample != 8 || img.isFloat || !img.alpha.empty())
            fail("unexpected JPEG sample type or alpha");
        break;
    case FileFormat::Fits:
        if (img.fits.bitpix != 8 && img.fits.bitpix != 16 && img.fits.bitpix != 32 && img.fits.bitpix != -32 &&
            img.fits.bitpix != -64)
            fail("unexpected BITPIX", std::to_string(img.fits.bitpix));
        if (!img.alpha.empty())
            fail("FITS image with alpha");
        break;
    }
    checkSamples(img.data, img, "colour");
    checkSamples(img.alpha, img, "alpha");
}

bool sameBits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The engine writes its result in the format it read; what it read must survive that.
void checkRoundTrip(const ImageFile &file)
{
    const std::string err = quorvel2::writeImageFile(file, g_output, kFormat);
    if (!err.empty())
        fail("a file that was read cannot be written back", err);
    const FileReadResult again = quorvel2::readImageFile(g_output);
    if (!again.file)
        fail("the written file cannot be read back", again.error);
    if (again.file->images.size() != file.images.size() || again.file->parts.size() != file.parts.size())
        fail("written file read back with other parts");
    for (std::size_t k = 0; k < file.parts.size(); ++k)
        if (again.file->parts[k].image != file.parts[k].image || again.file->parts[k].bytes != file.parts[k].bytes)
            fail("a carried part changed on the way");
    for (std::size_t k = 0; k < file.images.size(); ++k) {
        const Image &img = file.images[k], &b = again.file->images[k];
        if (b.width != img.width || b.height != img.height || b.channels != img.channels ||
            b.alpha.empty() != img.alpha.empty())
            fail("written image read back with another size or layout");
        bool lossless = false;
        switch (kFormat) {
        case FileFormat::Tiff:
        case FileFormat::Png:
            lossless = true;
            if (b.bitsPerSample != img.bitsPerSample || b.isFloat != img.isFloat)
                fail("written image read back with another sample type");
            break;
        case FileFormat::Jpeg:
            break;
        case FileFormat::Fits:
            if (b.fits.bitpix != img.fits.bitpix)
                fail("written FITS image read back with another BITPIX");
            // Scaled data is rounded through the stored type; unscaled data must come back as is.
            lossless = img.fits.bscale == 1.0 && img.fits.bzero == 0.0;
            break;
        }
        if (lossless && (!sameBits(b.data, img.data) || !sameBits(b.alpha, img.alpha)))
            fail("lossless write and read back changed the samples");
    }
}

void checkReducedImage(const Image &img, int width, int height, int channels, const char *which)
{
    if (img.width != width || img.height != height || img.channels != channels)
        fail("reduced image of another size", which);
    if (img.data.size() != img.planeSize() * std::size_t(channels))
        fail("reduced data size does not match width x height x channels", which);
    if (!img.noData.empty() && img.noData.size() != img.planeSize())
        fail("reduced no-data marks of the wrong count", which);
    for (float x : img.data)
        if (!std::isfinite(x))
            fail("non-finite reduced sample", which);
}

void checkReducedRead(const FileReadResult &full)
{
    // Small, so that even the fuzzer's tiny images are reduced by a factor above 1.
    constexpr int maxSide = 8;
    const quorvel2::ReducedReadResult r = quorvel2::readImageReduced(g_input, maxSide);
    if (r.image.has_value() == !r.error.empty())
        fail("reduced read: image and error both set, or neither", r.error);
    if (!r.image) {
        if (full.file)
            fail("the reduced read refuses a file the full read takes", r.error);
        if (r.error.find(g_input) == std::string::npos)
            fail("reduced read: error does not name the file", r.error);
        return;
    }
    const quorvel2::ReducedImage &reduced = *r.image;
    if (reduced.factor < 1 || reduced.fullWidth <= 0 || reduced.fullHeight <= 0)
        fail("reduced read: bad factor or size");
    const int width = (reduced.fullWidth + reduced.factor - 1) / reduced.factor;
    const int height = (reduced.fullHeight + reduced.factor - 1) / reduced.factor;
    if (std::max(width, height) > maxSide)
        fail("reduced image larger than asked");
    const int channels = reduced.means.channels;
    if (channels != 1 && channels != 3)
        fail("reduced read: channel count", std::to_string(channels));
    checkReducedImage(reduced.means, width, height, channels, "means");
    checkReducedImage(reduced.samples, width, height, channels, "samples");
    if (full.file) {
        const Image &first = full.file->images.front();
        if (first.width != reduced.fullWidth || first.height != reduced.fullHeight || first.channels != channels)
            fail("reduced read of another image than the full read's first");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // With QUORVEL_FUZZ_WORKDIR (run_fuzzers.sh sets it, and passes only absolute paths to
    // libFuzzer) the files live there under fixed relative names: the readers' path handling
    // then takes the same branches on every run and machine, so a run from a fixed seed explores
    // the same inputs. Otherwise in a fresh temporary folder.
    if (const char *work = std::getenv("QUORVEL_FUZZ_WORKDIR"); work && *work) {
        if ((::mkdir(work, 0700) != 0 && errno != EEXIST) || ::chdir(work) != 0) {
            std::perror(work);
            std::abort();
        }
        g_input = std::string("input") + kExtension;
        g_output = std::string("written") + kExtension;
        return 0;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    std::string templ = base + "/quorvel-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_dir = templ;
    g_input = g_dir + "/input" + kExtension;
    g_output = g_dir + "/written" + kExtension;
    std::atexit(removeFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ::unlink(g_output.c_str());
    if (!writeFile(g_input, data, size)) {
        std::perror(g_input.c_str());
        std::abort();
    }
    const FileReadResult r = quorvel2::readImageFile(g_input);
    checkReducedRead(r);
    if (!r.file) {
        checkError(r, g_input);
        return 0;
    }
    if (!r.error.empty())
        fail("file and error both set", r.error);
    if (r.file->images.empty())
        fail("a file without images");
    std::size_t pixels = 0;
    for (const Image &img : r.file->images) {
        checkImage(img);
        pixels += img.planeSize();
    }
    // Writing is not under test here, only what the reader hands on: a small file shows whether
    // it survives the trip as well as a large one does, at a fraction of the time.
    if (pixels <= kRoundTripMaxPixels)
        checkRoundTrip(*r.file);
    return 0;
}
