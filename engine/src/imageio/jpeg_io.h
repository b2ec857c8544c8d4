// JPEG: 8-bit grey or RGB; APPn and COM markers carried through.
#pragma once

#include "quorvel2/image.h"

#include <string>

namespace quorvel2::io {

ReadResult readJpeg(const std::string &path);
std::string writeJpeg(const Image &img, const std::string &path);

} // namespace quorvel2::io
