// TIFF: 8/16-bit unsigned and 32-bit float samples, strips or tiles, chunky or planar.
#pragma once

#include "quorvel2/image.h"

#include <string>

namespace quorvel2::io {

ReadResult readTiff(const std::string &path);
std::string writeTiff(const Image &img, const std::string &path);

} // namespace quorvel2::io
