// One image HDU of a FITS file, read from or written to a file cfitsio holds open.
#pragma once

#include "quorvel2/image.h"

#include <string>

#include <fitsio.h>

namespace quorvel2::io {

// cfitsio's text for a status, with the most specific message it stacked.
std::string fitsMessage(int status);

// cfitsio's words for a failed write, or the system's cause when the failure
// was the file system's (errno cleared before the cfitsio call).
std::string fitsWriteFailure(int status);

class BlockMeans;

// Reads the image of the current HDU; returns why it cannot.  `path` is the
// file's, for the size guards.  With means, the samples go there and img gets
// the header alone.
std::string readFitsImage(fitsfile *f, const std::string &path, Image &img, BlockMeans *means = nullptr);

// Appends img as a new image HDU: the primary when the file is empty, an
// image extension otherwise.  Returns why it cannot.
std::string writeFitsImage(fitsfile *f, const Image &img);

} // namespace quorvel2::io
