// TIFF: 8/16-bit unsigned and 32-bit float samples, strips or tiles, chunky or planar.
#pragma once

#include "quorvel2/image_file.h"

#include <string>
#include <vector>

namespace quorvel2::io {

// Every page of the file, in order; a page the engine cannot read fails the file.
FileReadResult readTiffFile(const std::string &path);
class BlockMeans;

// The first page's block means; header gets the page's header fields.
// Returns why it cannot.
std::string readTiffReduced(const std::string &path, BlockMeans &means, Image &header);
// Writes each image as a page, in order.
std::string writeTiffFile(const std::vector<const Image *> &pages, const std::string &path);

} // namespace quorvel2::io
