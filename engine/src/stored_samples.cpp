#include "stored_samples.h"

#include "plane.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quorvel2 {

namespace {

// How the levels of an integer file read as floats: level j is the raw
// value `lowest + j`, scaled as the reader scales it.
struct Levels {
    int count = 0;
    double lowest = 0, bscale = 1, bzero = 0;
};

// The levels of `img`'s stored type, or none (count 0) when it has too many.
Levels levelsOf(const Image &img)
{
    if (img.isFloat)
        return {};
    // Other formats are taken as unsigned and unscaled: 12 bits per sample still gets the
    // 65536-entry table, 8 bits or fewer the 256-entry one.
    if (img.format != FileFormat::Fits) {
        if (img.bitsPerSample > 16)
            return {};
        return {img.bitsPerSample > 8 ? 65536 : 256, 0.0, 1.0, 0.0};
    }
    if (img.fits.bitpix == 8)
        return {256, 0.0, img.fits.bscale, img.fits.bzero};
    // FITS 16-bit integers are signed, hence the lowest of -32768: with bscale 1 and bzero 32768,
    // level 0 reads as 0 and level 65535 as 65535.
    if (img.fits.bitpix == 16)
        return {65536, -32768.0, img.fits.bscale, img.fits.bzero};
    return {};
}

// Samples kept aside beyond this share of all would cost more than the levels save.
constexpr std::size_t kMostKeptShare = 8;
// Each channel is encoded in this many chunks, each keeping its own aside.
constexpr std::size_t kChunks = 64;

} // namespace

StoredSamples StoredSamples::take(Image &img, int threads)
{
    StoredSamples s;
    s.width_ = img.width;
    s.height_ = img.height;
    s.channels_ = img.channels;
    s.n_ = img.planeSize();
    const Levels levels = levelsOf(img);
    if (levels.count > 0 && s.n_ > 0) {
        s.table_.resize(std::size_t(levels.count));
        // The table must be filled before encode, which takes both its scaling and its exact
        // floats from it.
        for (int j = 0; j < levels.count; ++j)
            s.table_[std::size_t(j)] = float((levels.lowest + j) * levels.bscale + levels.bzero);
        const bool encoded = levels.count > 256 ? s.encode<std::uint16_t>(img.data, threads)
                                                : s.encode<std::uint8_t>(img.data, threads);
        if (encoded) {
            // Assigning a new vector gives the memory back, which clear() would not.
            img.data = std::vector<float>();
            return s;
        }
        s.table_.clear();
        s.bytes_.clear();
        s.words_.clear();
        s.kept_.clear();
    }
    s.floats_ = std::move(img.data);
    img.data = std::vector<float>();
    return s;
}

template <class Level>
bool StoredSamples::encode(const std::vector<float> &data, int threads)
{
    // The table is monotonic in the level, either way round: the nearest
    // level is found from the scaling, and the table's float must match
    // the sample bit for bit.
    const std::size_t N = n_, C = std::size_t(channels_);
    const double top = double(table_.size() - 1);
    const float lo = table_.front();
    // The span of the whole table, not of one level; negative when bscale is.
    const double step = double(table_.back()) - double(lo);
    std::vector<std::vector<Level>> levels(C);
    for (auto &plane : levels)
        plane.resize(N);
    std::vector<std::vector<Kept>> aside(C * kChunks);
    parallelFor(threads, C * kChunks, [&](std::size_t k0, std::size_t k1) {
        for (std::size_t k = k0; k < k1; ++k) {
            const std::size_t c = k / kChunks, part = k % kChunks;
            const float *in = data.data() + c * N;
            Level *out = levels[c].data();
            for (std::size_t i = N * part / kChunks; i < N * (part + 1) / kChunks; ++i) {
                const float v = in[i];
                double j = (double(v) - double(lo)) / step * top;
                // A NaN or infinite sample, or a zero span, gives no usable position, so level 0
                // stands in and the bit comparison below decides whether the sample is kept aside.
                j = std::isfinite(j) ? std::clamp(j, 0.0, top) : 0.0;
                const Level level = Level(std::lround(j));
                out[i] = level;
                // Compared as bits because == would take -0.0 for 0.0 and never match a NaN.
                if (std::bit_cast<std::uint32_t>(table_[level]) != std::bit_cast<std::uint32_t>(v))
                    aside[k].push_back({c * N + i, v});
            }
        }
    });
    std::size_t count = 0;
    for (const auto &a : aside)
        count += a.size();
    // With 3 channels of 1000 samples, 375 may be kept aside and 376 make it fail; the members are
    // still untouched then.
    if (count > N * C / kMostKeptShare)
        return false;
    kept_.reserve(count);
    // Chunks run by channel, then by position, so joining them in order leaves kept_ sorted by k,
    // as keptFrom's binary search needs.
    for (const auto &a : aside)
        kept_.insert(kept_.end(), a.begin(), a.end());
    if constexpr (sizeof(Level) == 1)
        bytes_ = std::move(levels);
    else
        words_ = std::move(levels);
    return true;
}

std::vector<StoredSamples::Kept>::const_iterator StoredSamples::keptFrom(std::size_t k) const
{
    return std::lower_bound(kept_.begin(), kept_.end(), k, [](const Kept &a, std::size_t b) { return a.k < b; });
}

float StoredSamples::at(int c, std::size_t i) const
{
    return mappedAt(c, i, table_.data(), [](float v) { return v; });
}

void StoredSamples::read(int c, std::size_t i0, std::size_t i1, float *out) const
{
    readMapped(c, i0, i1, table_.data(), [](float v) { return v; }, out);
}

// Frees one channel's levels, after which that channel must not be read. The outer vector keeps
// its size, so the other channels still index correctly; floats held as they are stay.
void StoredSamples::drop(int c)
{
    if (!bytes_.empty())
        bytes_[std::size_t(c)] = std::vector<std::uint8_t>();
    if (!words_.empty())
        words_[std::size_t(c)] = std::vector<std::uint16_t>();
}

std::vector<float> StoredSamples::releaseFloats()
{
    return std::move(floats_);
}

} // namespace quorvel2
