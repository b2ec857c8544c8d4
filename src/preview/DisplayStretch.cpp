#include "preview/DisplayStretch.h"

#include "quorvel2/image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quorvel {

namespace {

// Scale of the MAD that makes it the standard deviation of Gaussian noise.
constexpr double madToSigma = 1.4826;

bool hasData(const quorvel2::Image &img, std::size_t i)
{
    return img.noData.empty() || img.noData[i] == 0;
}

// The middle sample (the upper of the two middle ones for an even count); reorders values.
double median(std::vector<float> &values)
{
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The lowest and highest finite sample with data (infinities when there is none).
std::pair<double, double> extremes(const quorvel2::Image &img)
{
    double low = std::numeric_limits<double>::infinity(), high = -low;
    const std::size_t n = img.planeSize();
    for (int c = 0; c < img.channels; ++c) {
        const float *p = img.plane(c);
        for (std::size_t i = 0; i < n; ++i) {
            if (!hasData(img, i) || !std::isfinite(p[i]))
                continue;
            low = std::min(low, double(p[i]));
            high = std::max(high, double(p[i]));
        }
    }
    return {low, high};
}

// The normalising range, as the engine sets it: the file's full scale widened to the data's
// extremes. Floating point has no full scale beyond its conventional 0..1, and 32-bit integers
// usually hold 16-bit camera data, so both are scaled by 0..1 or 0..65535 and their extremes.
std::pair<double, double> normalisingRange(const quorvel2::Image &img, double low, double high)
{
    if (std::isnan(low) || std::isnan(high)) { // no sample with data
        low = std::numeric_limits<double>::infinity();
        high = -low;
    }
    const bool wideIntegers = !img.isFloat && img.format == quorvel2::FileFormat::Fits && img.fits.bitpix == 32;
    if (img.isFloat || wideIntegers) {
        low = std::min(low, 0.0);
        high = std::max(high, img.isFloat ? 1.0 : 65535.0);
    } else {
        const auto [typeLow, typeHigh] = img.typeRange();
        low = std::min(low, std::max(0.0, typeLow));
        high = std::max(high, typeHigh);
    }
    return {low, high};
}

} // namespace

double DisplayStretch::midtonesTransfer(double midtones, double x)
{
    if (!(x > 0.0))
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    return (midtones - 1.0) * x / ((2.0 * midtones - 1.0) * x - midtones);
}

void DisplayStretch::setRange(double low, double high)
{
    m_low = low;
    m_high = high;
    m_invRange = 1.0 / (high - low);
}

void DisplayStretch::setChannel(int c, Channel channel)
{
    m_channels[std::size_t(c)] = channel;
    Transfer &t = m_transfers[std::size_t(c)];
    t.shadows = channel.shadows;
    t.invSpan = 1.0 / (1.0 - channel.shadows);
    t.m = channel.midtones;
    t.a = channel.midtones - 1.0;
    t.b = 2.0 * channel.midtones - 1.0;
}

DisplayStretch DisplayStretch::measure(const quorvel2::Image &img)
{
    const auto [lowest, highest] = extremes(img);
    return measure(img, lowest, highest);
}

DisplayStretch DisplayStretch::measure(const quorvel2::Image &img, double lowest, double highest)
{
    DisplayStretch stretch;
    const int channels = std::clamp(img.channels, 1, 3);
    stretch.m_channelCount = channels;
    const std::size_t n = img.planeSize();
    if (n == 0 || img.data.size() < n * std::size_t(channels))
        return stretch;

    auto [low, high] = normalisingRange(img, lowest, highest);
    if (!(high > low)) // no sample with data: any range will do
        high = low + 1.0;
    stretch.setRange(low, high);

    // Evenly spread samples of every channel and of their mean, from pixels with data.
    const std::size_t step = std::max<std::size_t>(1, (n + maxStatisticsSamples - 1) / maxStatisticsSamples);
    std::array<std::vector<float>, 3> values;
    std::vector<float> luminance;
    for (auto &v : values)
        v.reserve(n / step + 1);
    luminance.reserve(n / step + 1);
    const double invRange = 1.0 / (high - low);
    for (std::size_t i = 0; i < n; i += step) {
        if (!hasData(img, i))
            continue;
        double sum = 0.0;
        bool finite = true;
        for (int c = 0; c < channels; ++c) {
            const float x = float((double(img.plane(c)[i]) - low) * invRange);
            finite = finite && std::isfinite(x);
            values[std::size_t(c)].push_back(x);
            sum += x;
        }
        if (!finite) {
            for (int c = 0; c < channels; ++c)
                values[std::size_t(c)].pop_back();
            continue;
        }
        luminance.push_back(float(sum / channels));
    }
    if (luminance.empty())
        return stretch;

    stretch.m_stretched = median(luminance) > stretchedMedian;
    if (stretch.m_stretched)
        return stretch;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> &v = values[std::size_t(c)];
        const double med = median(v);
        for (float &x : v)
            x = float(std::abs(x - med));
        const double sigma = madToSigma * median(v);
        Channel channel;
        // Without spread (a flat sky) nothing is clipped and the median still lands on the target.
        channel.shadows = sigma > 0.0 ? std::clamp(med - shadowClip * sigma, 0.0, 0.999) : 0.0;
        const double background = (med - channel.shadows) / (1.0 - channel.shadows);
        channel.midtones =
            background > 0.0 ? std::clamp(midtonesTransfer(targetBackground, background), 1e-9, 1.0 - 1e-9) : 0.5;
        stretch.setChannel(c, channel);
    }
    return stretch;
}

} // namespace Quorvel
