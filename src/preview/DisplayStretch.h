#pragma once

#include "quorvel2/params.h"

#include <array>
#include <cstdint>

namespace quorvel2 {
struct Image;
}

namespace Quorvel {

// How samples of one image, and of the images made from it, become 8-bit display levels.
//
// Samples are first normalised to 0..1 over the file's range (its type's full scale, widened to
// the data's own extremes). Data whose normalised median lies above stretchedMedian are taken
// as display-ready and shown as they are. Linear data get a midtones transfer per channel:
// shadows clip at median - shadowClip * 1.4826 * MAD (MAD the median absolute deviation), and
// the median lands at targetBackground. Every channel is stretched on its own, so a colour cast
// in the sky (light pollution, an unbalanced sensor) does not push one channel to black and
// hide faint residue in it; star colours shift, which does not matter for checking a removal.
//
// The stretch is measured once, on the input, and applied unchanged to the starless image:
// stretched afresh, the output's lower noise and missing stars would shift its levels.
class DisplayStretch
{
public:
    // Normalised median above which data count as already stretched: the level the bundled
    // engine falls back on when the sample format and the noise tell it nothing (its default;
    // the parameter file may move it).
    static constexpr double stretchedMedian = quorvel2::Params{}.stretchedMedian;
    // Shadows clip this many normalised MADs below the median.
    static constexpr double shadowClip = 2.8;
    // Level at which the sky background (the median) is shown.
    static constexpr double targetBackground = 0.25;
    // Samples per channel the median and MAD are taken from; larger images are sampled evenly.
    static constexpr std::uint64_t maxStatisticsSamples = 1u << 20;

    struct Channel
    {
        double shadows = 0.0;  // normalised level shown black
        double midtones = 0.5; // transfer balance; 0.5 leaves levels as they are
    };

    // The identity: full range of 0..1 data, shown as it is.
    DisplayStretch() = default;

    // Measures the stretch of img (samples of pixels without data are left out).
    static DisplayStretch measure(const quorvel2::Image &img);
    // The same from a sparse sample of an image's own pixels (one of each block of a reduced
    // read), given the lowest and highest sample of the whole image (NaN when it has none).
    static DisplayStretch measure(const quorvel2::Image &samples, double lowest, double highest);

    // The midtones transfer function: 0 stays 0, 1 stays 1, m goes to 0.5.
    static double midtonesTransfer(double midtones, double x);

    // The display level of one sample of channel c (a sample that is not a number shows black).
    // Inline: it runs once for every sample of a picture.
    std::uint8_t level(int channel, float sample) const
    {
        const Transfer &t = m_transfers[std::size_t(channel)];
        const double x = (double(sample) - m_low) * m_invRange;
        const double s = (x - t.shadows) * t.invSpan;
        if (!(s > 0.0)) // NaN included
            return 0;
        if (s >= 1.0)
            return 255;
        const double y = t.a * s / (t.b * s - t.m);
        return std::uint8_t(y * 255.0 + 0.5);
    }

    bool isStretched() const { return m_stretched; }
    double rangeLow() const { return m_low; }
    double rangeHigh() const { return m_high; }
    const Channel &channel(int c) const { return m_channels[std::size_t(c)]; }
    int channelCount() const { return m_channelCount; }

private:
    // A channel's transfer, worked out once: s = (x - shadows) * invSpan, y = a s / (b s - m).
    struct Transfer
    {
        double shadows = 0.0;
        double invSpan = 1.0;
        double m = 0.5;
        double a = -0.5;
        double b = 0.0;
    };

    void setRange(double low, double high);
    void setChannel(int c, Channel channel);

    double m_low = 0.0;
    double m_high = 1.0;
    double m_invRange = 1.0;
    bool m_stretched = true;
    int m_channelCount = 1;
    std::array<Channel, 3> m_channels{};
    std::array<Transfer, 3> m_transfers{};
};

} // namespace Quorvel
