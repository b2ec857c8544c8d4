#pragma once

#include "quorvel2/image.h"

#include <QImage>

namespace Quorvel::Testing {

// The display the preview must show for an image, worked out from its samples by the rule the
// preview documents, written plainly and independently of it: samples normalised over
// [min(0, lowest), max(full, highest)]; display-ready when the middle value of the channels'
// mean lies above 0.08, then shown as it is; otherwise per channel, with med and MAD the middle
// values of the samples and of their distances from med, shadows at med - 2.8 * 1.4826 * MAD
// (not below 0) and the midtones balance that puts med at 0.25. Pixels without data are black.
class ReferenceDisplay
{
public:
    static QImage of(const quorvel2::Image &image, double fullScale);
    // The same stretch, measured on measuredOn, applied to image.
    static QImage of(const quorvel2::Image &image, const quorvel2::Image &measuredOn, double fullScale);
    // The largest difference of one byte between two pictures of the same size and format,
    // or -1 when they differ in size or format.
    static int largestDifference(const QImage &a, const QImage &b);
};

} // namespace Quorvel::Testing
