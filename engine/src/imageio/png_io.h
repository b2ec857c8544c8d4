// PNG: 8/16-bit grey or RGB, alpha carried through.
#pragma once

#include "quorvel2/image.h"

#include <string>

namespace quorvel2::io {

class BlockMeans;

// With means, the samples go there and the image comes back with its header alone.
ReadResult readPng(const std::string &path, BlockMeans *means = nullptr);
std::string writePng(const Image &img, const std::string &path);

} // namespace quorvel2::io
