// JPEG: 8-bit grey or RGB; APPn and COM markers carried through.
#pragma once

#include "quorvel2/image.h"

#include <string>

namespace quorvel2::io {

class BlockMeans;

// With means, the samples go there and the image comes back with its header
// alone, its size the decoded one.
ReadResult readJpeg(const std::string &path, BlockMeans *means = nullptr);
std::string writeJpeg(const Image &img, const std::string &path);

} // namespace quorvel2::io
