#pragma once

#include <QString>

namespace Quorvel::Testing {

// Writes a small synthetic star field (smooth background, a soft nebula, a few dozen stars) in
// the format its extension names, 16-bit where the format has it. Returns an error text, empty
// on success.
QString writeStarField(const QString &path, int width, int height, unsigned seed = 1);

// Reads an image back and describes it as "WIDTHxHEIGHTxCHANNELS", or returns the reader's error.
QString describeImage(const QString &path);

} // namespace Quorvel::Testing
