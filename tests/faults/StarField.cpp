/*
 * Makes repeatable test images and reads images back for comparison. writeStarField() fills one
 * float plane with background and noise, adds stars, clamps the sum and passes it to the engine
 * library's writer. describeImage() uses the same library's reader. Both report failure through
 * the returned text.
 */
#include "StarField.h"

#include <quorvel2/image.h>

#include <cmath>
#include <random>

namespace Quorvel::Testing {

QString writeStarField(const QString &path, int width, int height, unsigned seed)
{
    const std::string file = path.toStdString();
    const std::optional<quorvel2::FileFormat> format = quorvel2::formatForPath(file);
    if (!format)
        return QStringLiteral("no image format for %1").arg(path);

    quorvel2::Image image;
    image.width = width;
    image.height = height;
    image.channels = 1;
    image.format = *format;
    image.bitsPerSample = *format == quorvel2::FileFormat::Jpeg ? 8 : 16;
    const double full = image.bitsPerSample == 8 ? 255.0 : 65535.0;
    image.data.assign(image.planeSize(), 0.0f);

    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double nx = double(x) / width - 0.5, ny = double(y) / height - 0.4;
            const double nebula = 0.05 * std::exp(-(nx * nx + ny * ny) * 8.0);
            image.data[size_t(y) * width + x] = float(full * (0.03 + 0.01 * nx + nebula) + 0.002 * full * noise(random));
        }
    // 160 x 120 pixels would give 4 stars, so the minimum of 8 applies; 400 x 300 gives 30.
    const int stars = std::max(8, width * height / 4000);
    for (int s = 0; s < stars; ++s) {
        const double cx = 4 + uniform(random) * (width - 8), cy = 4 + uniform(random) * (height - 8);
        // Cubing favours faint stars: a draw of 0.5 gives 0.05 + 0.6 * 0.125, an eighth of full
        // scale.
        const double peak = full * (0.05 + 0.6 * std::pow(uniform(random), 3.0));
        // Each star covers at most 17 x 17 pixels, cut at the image border.
        for (int y = std::max(0, int(cy) - 8); y < std::min(height, int(cy) + 9); ++y)
            for (int x = std::max(0, int(cx) - 8); x < std::min(width, int(cx) + 9); ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                image.data[size_t(y) * width + x] += float(peak * std::pow(1.0 + r2 / 3.0, -2.5));
            }
    }
    // Noise can fall below 0 and overlapping stars can exceed full scale, so clamping waits until
    // all light is added.
    for (float &v : image.data)
        v = float(std::clamp(double(v), 0.0, full));

    const std::string error = quorvel2::writeImage(image, file, *format);
    return QString::fromStdString(error);
}

QString describeImage(const QString &path)
{
    const quorvel2::ReadResult read = quorvel2::readImage(path.toStdString());
    if (!read.image)
        return QString::fromStdString(read.error);
    return QStringLiteral("%1x%2x%3").arg(read.image->width).arg(read.image->height).arg(read.image->channels);
}

} // namespace Quorvel::Testing
