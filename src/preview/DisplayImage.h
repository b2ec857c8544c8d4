#pragma once

#include <QImage>

namespace quorvel2 {
struct Image;
}

namespace Quorvel {

class DisplayStretch;

// The 8-bit pictures the preview draws, made from images as the engine's readers return them.
//
// A colour image of 24 megapixels holds 288 MB of float samples; its picture holds 72. The
// conversions take the image and hand its samples back to the system as they consume them,
// so the samples and the picture together never hold much more than the samples alone.
class DisplayImage
{
public:
    // Longest side of the reduced copy drawn when the view shows less than that.
    static constexpr int reducedSide = 2048;

    // Grayscale8 for one channel, RGB888 for three; pixels without data are black.
    static QImage fromImage(quorvel2::Image &&image, const DisplayStretch &stretch);
    // Grayscale8: 0 where no star light was taken, 255 at the mask's full scale.
    static QImage maskFromImage(quorvel2::Image &&image);
    // A copy at most reducedSide on its longest side, each pixel the mean of a square of
    // factor x factor pixels (fewer at the right and bottom edges); null when full is no larger.
    static QImage reducedCopy(const QImage &full);
    // How many pixels of full one pixel of its reduced copy spans on a side (1 when it has none).
    static int reductionFactor(QSize full);
};

} // namespace Quorvel
