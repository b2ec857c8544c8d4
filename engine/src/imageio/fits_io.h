// FITS: BITPIX 8, 16, 32, -32, -64 with BSCALE/BZERO, a 2-D image or a
// 3-plane cube in every image HDU; the other HDUs are carried through.
#pragma once

#include "quorvel2/image_file.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvel2::io {

FileReadResult readFitsFile(const std::string &path);
class BlockMeans;

// The block means of the file's first image; header gets its header fields.
// Returns why it cannot.
std::string readFitsReduced(const std::string &path, BlockMeans &means, Image &header);
// Writes the parts in order (each image in turn when there are none).
std::string writeFitsFile(const std::vector<const Image *> &images, const std::vector<FilePart> &parts,
                          const std::string &path);

// The raw values an integer BITPIX can store.
std::pair<double, double> rawRange(int bitpix);

} // namespace quorvel2::io
