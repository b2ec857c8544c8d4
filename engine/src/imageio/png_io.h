// PNG: 8/16-bit grey or RGB, alpha carried through.
#pragma once

#include "quorvel2/image.h"

#include <string>

namespace quorvel2::io {

ReadResult readPng(const std::string &path);
std::string writePng(const Image &img, const std::string &path);

} // namespace quorvel2::io
