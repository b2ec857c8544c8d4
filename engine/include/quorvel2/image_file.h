// A file of several images: a FITS file with extensions, a TIFF of several
// pages.  Every image in it is read, and every other part of it (a FITS
// primary header without data, tables, other HDUs) is kept as it is, so that
// writing the file back loses nothing the engine did not change.
#pragma once

#include "quorvel2/image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel2 {

// The samples (pixels times channels) one file may hold over all its images:
// as many as the largest colour image allowed.
inline constexpr std::uint64_t kMaxFileSamples = 3 * kMaxPixels;

// One part of a file in file order: one of the file's images, or a part that
// is carried through byte for byte (FITS only: a whole HDU, header and data).
struct FilePart {
    int image = -1;                   // index into ImageFile::images, or -1
    std::vector<std::uint8_t> bytes;  // the carried part when image is -1
};

struct ImageFile {
    FileFormat format = FileFormat::Tiff;
    std::vector<Image> images;        // every image, in file order; never empty once read
    // The file's parts in order.  Empty when the file holds nothing but its
    // images (then they are written in order: FITS as the primary and image
    // extensions, TIFF as pages).
    std::vector<FilePart> parts;
};

struct FileReadResult {
    std::optional<ImageFile> file;
    std::string error;                // set when file is empty
};

FileReadResult readImageFile(const std::string &path);
FileReadResult readImageFileAs(const std::string &path, FileFormat format);

// Writes every image and every carried part of `file`, in order.  PNG and
// JPEG hold a single image.  Returns an empty string on success.
std::string writeImageFile(const ImageFile &file, const std::string &path, FileFormat format);

// The mask file that goes with `source`: its structure with masks[k] in place
// of its k-th image, in the same order.  A FITS primary header without data is
// kept, so masks of images held in extensions are extensions again, under the
// same cards; the other carried parts (tables, other HDUs) belong to the image
// file, not to its mask, and are left out.
ImageFile maskFileOf(const ImageFile &source, std::vector<Image> masks);

} // namespace quorvel2
