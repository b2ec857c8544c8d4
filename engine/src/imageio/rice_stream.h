// A Rice-compressed tile of a FITS image is decoded by cfitsio, which looks
// for the end of the compressed bytes only at the end of each block of pixels:
// a damaged tile makes it read on far past its bytes.  Tiles are checked here
// first, by stepping through their codes exactly as the decoder will.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel2::io {

// Whether `pixels` pixels, Rice-coded in blocks of `blockSize` with
// `bytesPerPixel` (1, 2 or 4) bytes each, can be decoded from the `size`
// bytes at `bytes` without reading past them.
bool riceStreamFits(const std::uint8_t *bytes, std::size_t size, std::size_t pixels, int blockSize, int bytesPerPixel);

} // namespace quorvel2::io
