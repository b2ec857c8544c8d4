/*
 * Works out an 8-bit picture from an image's samples in two steps that share nothing but a Rule.
 * measure() scans the samples once for their range and again for the middle values, and settles
 * one ChannelRule per channel; level() then takes each sample through that rule to a byte. of()
 * joins the two and may measure one image while drawing another. The measured image needs at least
 * one pixel with data, since middle() has no answer for an empty list.
 */
#include "ReferenceDisplay.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvel::Testing {

namespace {

struct ChannelRule
{
    bool asItIs = true;
    double shadows = 0.0;
    double midtones = 0.5;
};

struct Rule
{
    double low = 0.0;
    double high = 1.0;
    std::vector<ChannelRule> channels;
};

bool hasData(const quorvel2::Image &image, std::size_t i)
{
    return image.noData.empty() || !image.noData[i];
}

// Sorts its own copy, so the caller's order stays intact. With an even count it takes the upper of
// the two central values: {1, 2, 3, 4} gives 3.
double middle(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double transfer(double m, double x)
{
    return (m - 1) * x / ((2 * m - 1) * x - m);
}

Rule measure(const quorvel2::Image &image, double fullScale)
{
    Rule rule;
    // Starting from 0 and fullScale means samples can widen the range but not narrow it, so a dark
    // image is not brightened here.
    double lowest = 0.0, highest = fullScale;
    const std::size_t n = image.planeSize();
    for (int c = 0; c < image.channels; ++c)
        for (std::size_t i = 0; i < n; ++i)
            if (hasData(image, i)) {
                lowest = std::min(lowest, double(image.plane(c)[i]));
                highest = std::max(highest, double(image.plane(c)[i]));
            }
    rule.low = lowest;
    rule.high = highest;
    std::vector<std::vector<double>> normalised(std::size_t(image.channels));
    std::vector<double> mean;
    for (std::size_t i = 0; i < n; ++i) {
        if (!hasData(image, i))
            continue;
        double sum = 0;
        for (int c = 0; c < image.channels; ++c) {
            const double x = float((image.plane(c)[i] - rule.low) / (rule.high - rule.low));
            normalised[std::size_t(c)].push_back(x);
            sum += x;
        }
        mean.push_back(float(sum / image.channels));
    }
    const bool displayReady = middle(mean) > 0.08;
    for (int c = 0; c < image.channels; ++c) {
        ChannelRule channel;
        if (!displayReady) {
            const std::vector<double> &x = normalised[std::size_t(c)];
            const double med = middle(x);
            std::vector<double> distance;
            for (double v : x)
                distance.push_back(float(std::abs(v - med)));
            const double sigma = 1.4826 * middle(distance);
            channel.asItIs = false;
            channel.shadows = std::max(0.0, med - 2.8 * sigma);
            // The midtones balance m that sends b to 0.25: solve transfer(m, b) = 0.25 for m.
            const double b = (med - channel.shadows) / (1 - channel.shadows);
            // With b = 0.05 this is 0.0375 / 0.275 = 0.136, and transfer(0.136, 0.05) gives 0.25
            // again.
            channel.midtones = 0.75 * b / (0.5 * b + 0.25);
        }
        rule.channels.push_back(channel);
    }
    return rule;
}

int level(const Rule &rule, int c, double sample)
{
    // A channel beyond those measured uses the last measured rule, so a colour image can be drawn
    // with a rule taken from a mono one.
    const ChannelRule &channel = rule.channels[std::size_t(std::min<int>(c, int(rule.channels.size()) - 1))];
    const double x = (sample - rule.low) / (rule.high - rule.low);
    double y = x;
    if (!channel.asItIs) {
        const double s = std::clamp((x - channel.shadows) / (1 - channel.shadows), 0.0, 1.0);
        y = transfer(channel.midtones, s);
    }
    return int(std::floor(std::clamp(y, 0.0, 1.0) * 255 + 0.5));
}

} // namespace

QImage ReferenceDisplay::of(const quorvel2::Image &image, double fullScale)
{
    return of(image, image, fullScale);
}

QImage ReferenceDisplay::of(const quorvel2::Image &image, const quorvel2::Image &measuredOn, double fullScale)
{
    const Rule rule = measure(measuredOn, fullScale);
    const bool colour = image.channels == 3;
    // Samples are written at x * channels + c, which fits these two formats only for 3 channels or
    // 1.
    QImage picture(image.width, image.height, colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    for (int y = 0; y < image.height; ++y) {
        uchar *line = picture.scanLine(y);
        for (int x = 0; x < image.width; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
            for (int c = 0; c < image.channels; ++c)
                line[x * image.channels + c] = hasData(image, i) ? uchar(level(rule, c, image.plane(c)[i])) : 0;
        }
    }
    return picture;
}

int ReferenceDisplay::largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return -1;
    // Counts only the bytes that hold pixels. QImage pads its lines to 4 bytes, and that padding
    // must not enter the comparison: 613 RGB pixels fill 1839 bytes of 1840.
    const int bytes = a.width() * a.depth() / 8;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < bytes; ++x)
            largest = std::max(largest, std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x])));
    return largest;
}

} // namespace Quorvel::Testing
