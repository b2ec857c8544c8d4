// FITS: BITPIX 8, 16, 32, -32, -64 with BSCALE/BZERO, a 2-D image or a 3-plane cube.
#pragma once

#include "quorvel2/image.h"

#include <string>
#include <utility>

namespace quorvel2::io {

ReadResult readFits(const std::string &path);
std::string writeFits(const Image &img, const std::string &path);

// The raw values an integer BITPIX can store.
std::pair<double, double> rawRange(int bitpix);

} // namespace quorvel2::io
