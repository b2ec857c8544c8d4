// The samples as read, held while the stages run: integer files of 8 or 16
// bits as their levels, everything else as floats.  Every sample must come
// back bit for bit, whatever the reader made of the file's scaling, and the
// write-back must give the unmasked pixels exactly what was read.
#include "testkit.h"

#include "stored_samples.h"
#include "working_samples.h"
#include "working_scale.h"

#include <cmath>
#include <cstring>
#include <random>

using namespace quorvel2;
using namespace testkit;

namespace {

// A plane has 37 × 23 = 851 samples, a count that is no multiple of a power of two, so the runs
// and the thread shares end unevenly as well.
constexpr int kW = 37, kH = 23; // odd sizes: the encoder's chunks do not fall on rows
constexpr int kThreads = 3;

// A row gives both the file to write and how its samples are expected to be held afterwards. The
// scale in bscale and bzero is applied to the samples of every integer row, so rows that are not
// FITS must carry 1 and 0 to keep their levels whole.
struct Case {
    const char *name;
    FileFormat format;
    const char *ext;
    int bits;
    bool isFloat;
    int bitpix; // FITS only
    double bscale, bzero;
    int channels;
    bool compact; // held as levels
};

// The write-back case picks rows 0 and 9 by position, one held as levels and one as floats, so
// adding or moving rows above them changes what it covers. With BSCALE 0.25 and BZERO -3 the raw
// ends -32768 and 32767 become -8195 and 8188.75, so levels need not be whole numbers.
const Case kCases[] = {
    {"TIFF 16-bit colour", FileFormat::Tiff, "tif", 16, false, 0, 1, 0, 3, true},
    {"TIFF 8-bit grey", FileFormat::Tiff, "tif", 8, false, 0, 1, 0, 1, true},
    {"PNG 16-bit colour", FileFormat::Png, "png", 16, false, 0, 1, 0, 3, true},
    {"JPEG 8-bit colour", FileFormat::Jpeg, "jpg", 8, false, 0, 1, 0, 3, true},
    {"FITS 8-bit", FileFormat::Fits, "fits", 8, false, 8, 1, 0, 1, true},
    {"FITS 16-bit signed", FileFormat::Fits, "fits", 16, false, 16, 1, 0, 1, true},
    {"FITS 16-bit unsigned (BZERO 32768)", FileFormat::Fits, "fits", 16, false, 16, 1, 32768, 3, true},
    {"FITS 16-bit scaled (BSCALE 0.25, BZERO -3)", FileFormat::Fits, "fits", 16, false, 16, 0.25, -3, 1, true},
    {"FITS 32-bit integers", FileFormat::Fits, "fits", 32, false, 32, 1, 0, 1, false},
    {"TIFF 32-bit float", FileFormat::Tiff, "tif", 32, true, 0, 1, 0, 3, false},
};

// A file of the case's type with samples over its whole range (both ends
// among them), read back as the engine reads it.
Image readBack(const Case &cs, const TempDir &dir)
{
    Image img = makeImage(cs.format, cs.bits, cs.isFloat, cs.channels, kW, kH);
    // The header has to agree with the formula that fills the samples below, or the writer would
    // turn them into other raw integers than the ones drawn.
    if (cs.format == FileFormat::Fits) {
        img.fits.bitpix = cs.bitpix;
        img.fits.bscale = cs.bscale;
        img.fits.bzero = cs.bzero;
        img.fits.hasScaleCards = cs.bscale != 1 || cs.bzero != 0;
    }
    // These are raw file levels, before scaling. Signed 16-bit data replace the default range, and
    // with BZERO 32768 they come out as 0 to 65535. The 32-bit range stops at a million either way
    // because a float holds whole numbers exactly only up to 2^24.
    double rawLo = 0, rawHi = cs.bits == 8 ? 255 : 65535;
    if (cs.bitpix == 16)
        rawLo = -32768, rawHi = 32767;
    if (cs.bitpix == 32)
        rawLo = -1e6, rawHi = 1e6;
    // The fixed seed makes each call for the same case write the same samples, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (std::size_t k = 0; k < img.data.size(); ++k) {
        // The first two samples are pinned to the ends of the range, which random draws would
        // hardly hit. Float files ignore the raw level and take a fresh draw between 0 and 1.
        const double raw = k == 0 ? rawLo : k == 1 ? rawHi : std::round(rawLo + u(rng) * (rawHi - rawLo));
        img.data[k] = cs.isFloat ? float(u(rng)) : float(raw * cs.bscale + cs.bzero);
    }
    // Cases with the same extension write over the same file, so it must be read back before the
    // next case runs.
    const std::string path = dir / (std::string("in.") + cs.ext);
    const std::string err = writeImage(img, path, cs.format);
    CHECK_MSG(err.empty(), err);
    ReadResult read = readImage(path);
    CHECK_MSG(read.image.has_value(), read.error);
    // A failed read gives an empty Image, and the callers leave their case on empty data. What was
    // read is the reference, not what was written, since JPEG changes samples on the way.
    return read.image ? *read.image : Image();
}

// Comparing with == would take -0 for 0 and would never match a NaN with itself.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether `stored` gives back every sample of `original`, one at a time and by runs.
bool givesBack(const StoredSamples &stored, const std::vector<float> &original)
{
    const std::size_t N = stored.planeSize();
    bool same = true;
    std::vector<float> run(N);
    for (int c = 0; c < stored.channels(); ++c) {
        stored.read(c, 0, N, run.data());
        for (std::size_t i = 0; i < N; ++i)
            same = same && sameBits(run[i], original[c * N + i]) && sameBits(stored.at(c, i), original[c * N + i]);
        // A run that starts and ends inside the encoder's chunks.
        stored.read(c, 5, N - 9, run.data());
        // The run is written from the start of the buffer, so sample i of the plane sits at run[i
        // - 5]. With 851 samples this compares 5 to 841.
        for (std::size_t i = 5; i < N - 9; ++i)
            same = same && sameBits(run[i - 5], original[c * N + i]);
    }
    return same;
}

// The working scale of the write-back and working-sample cases: stretched,
// so that every level's working value takes the inverse stretch.
WorkingScale stretchedScale(const Case &cs)
{
    WorkingScale scale;
    scale.scale = cs.isFloat ? 1.0 : 65535.0;
    scale.stretched = true;
    scale.k = 3;
    scale.sinhK = std::sinh(3.0);
    return scale;
}

// The luminance of working channel values, summed as the engine sums it.
float luminanceOf(const std::vector<float> &values)
{
    float s = 0;
    for (float v : values)
        s += v;
    return s / float(values.size());
}

// Whether `samples` gives `want` (channel after channel) at every pixel:
// pixel by pixel, by runs, as whole planes, and in the luminance.
bool givesWorking(const WorkingSamples &samples, const std::vector<float> &want)
{
    const std::size_t N = samples.planeSize();
    const int C = samples.channels();
    bool same = true;
    std::vector<float> run(N);
    for (int c = 0; c < C; ++c) {
        const Plane plane = samples.channel(c, kThreads);
        samples.readChannel(c, 5, N - 9, run.data());
        for (std::size_t i = 0; i < N; ++i) {
            same = same && sameBits(plane.v[i], want[c * N + i]) && sameBits(samples.channelAt(c, i), want[c * N + i]);
            if (i >= 5 && i < N - 9)
                same = same && sameBits(run[i - 5], want[c * N + i]);
        }
    }
    const Plane lum = samples.luminance(kThreads);
    for (std::size_t i = 0; i < N; ++i) {
        std::vector<float> pixel(static_cast<std::size_t>(C));
        for (int c = 0; c < C; ++c)
            pixel[std::size_t(c)] = want[c * N + i];
        const float l = luminanceOf(pixel);
        same = same && sameBits(lum.v[i], l) && sameBits(samples.luminanceAt(i), l);
    }
    return same;
}

} // namespace

int main()
{
    TempDir dir;
    for (const Case &cs : kCases) {
        runCase(std::string("every sample given back: ") + cs.name, [&] {
            Image img = readBack(cs, dir);
            if (img.data.empty())
                return;
            const std::vector<float> original = img.data;
            const StoredSamples stored = StoredSamples::take(img, kThreads);
            CHECK(img.data.empty());
            CHECK(stored.compact() == cs.compact);
            CHECK(stored.width() == kW && stored.height() == kH && stored.channels() == cs.channels);
            CHECK(givesBack(stored, original));
        });
        // The fill of pixels without data puts values between the levels.
        runCase(std::string("samples between the levels given back: ") + cs.name, [&] {
            Image img = readBack(cs, dir);
            if (img.data.empty())
                return;
            for (std::size_t k = 3; k < img.data.size(); k += 41)
                img.data[k] += 0.37f;
            img.data.back() = -0.f;
            const std::vector<float> original = img.data;
            const StoredSamples stored = StoredSamples::take(img, kThreads);
            CHECK(stored.compact() == cs.compact);
            CHECK(givesBack(stored, original));
        });
    }

    runCase("a file whose samples are mostly between the levels keeps its floats", [] {
        Image img = makeImage(FileFormat::Tiff, 16, false, 3, kW, kH);
        for (std::size_t k = 0; k < img.data.size(); ++k)
            img.data[k] = float(k % 1000) + 0.5f;
        const std::vector<float> original = img.data;
        const StoredSamples stored = StoredSamples::take(img, kThreads);
        CHECK(!stored.compact());
        CHECK(givesBack(stored, original));
    });

    for (const Case &cs : kCases)
        runCase(std::string("working samples: every level through the scale, mended spots in every channel: ") + cs.name,
                [&] {
                    Image img = readBack(cs, dir);
                    if (img.data.empty())
                        return;
                    for (std::size_t k = 3; k < img.data.size(); k += 41)
                        img.data[k] += 0.37f; // kept aside in a compact file
                    const std::vector<float> original = img.data;
                    const std::size_t N = img.planeSize();
                    const StoredSamples stored = StoredSamples::take(img, kThreads);
                    const WorkingScale scale = stretchedScale(cs);
                    WorkingSamples samples(stored, scale);
                    std::vector<float> want(original.size());
                    for (std::size_t k = 0; k < original.size(); ++k)
                        want[k] = float(scale.toWork(original[k]));
                    CHECK(givesWorking(samples, want));
                    // Spots at both ends, one on a kept sample, and one inside a run.
                    const std::vector<std::uint32_t> spots{0, 3, 200, std::uint32_t(N - 1)};
                    std::vector<float> values;
                    for (std::uint32_t k : spots)
                        for (int c = 0; c < cs.channels; ++c) {
                            values.push_back(-0.25f * float(k + 1) - float(c));
                            want[c * N + k] = values.back();
                        }
                    samples.mend(spots, values);
                    CHECK(givesWorking(samples, want));
                });

    for (const Case &cs : {kCases[0], kCases[9]})
        runCase(std::string("write-back: unmasked pixels as read, masked ones from the channels: ") + cs.name, [&] {
            Image img = readBack(cs, dir);
            if (img.data.empty())
                return;
            const std::vector<float> original = img.data;
            const std::size_t N = img.planeSize();
            StoredSamples stored = StoredSamples::take(img, kThreads);
            const WorkingScale scale = stretchedScale(cs);
            std::vector<Plane> channels = WorkingSamples(stored, scale).channelPlanes(kThreads);
            bool same = true;
            for (int c = 0; c < cs.channels; ++c)
                for (std::size_t i = 0; i < N; ++i)
                    same = same && sameBits(channels[c].v[i], float(scale.toWork(original[c * N + i])));
            CHECK(same);
            Image mask = makeImage(cs.format, cs.bits, cs.isFloat, 1, kW, kH);
            for (std::size_t i = 0; i < N; i += 3)
                mask.data[i] = 1.f;
            for (int c = 0; c < cs.channels; ++c)
                for (float &v : channels[c].v)
                    v += 0.01f * float(c + 1);
            const std::vector<Plane> taken = channels;
            writeBack(img, stored, channels, mask.data.data(), 0.f, scale, kThreads);
            CHECK(img.data.size() == N * std::size_t(cs.channels));
            if (img.data.size() != N * std::size_t(cs.channels))
                return;
            same = true;
            for (int c = 0; c < cs.channels; ++c)
                for (std::size_t i = 0; i < N; ++i) {
                    const float want = mask.data[i] != 0.f ? float(scale.fromWork(taken[c].v[i])) : original[c * N + i];
                    same = same && sameBits(img.data[c * N + i], want);
                }
            CHECK(same);
            CHECK(channels[0].v.empty()); // used up on the way
        });
    return finish();
}
