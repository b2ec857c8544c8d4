// The reduced read: each format's reader streams its samples into block means.
#include "quorvel2/reduced_image.h"

#include "block_means.h"
#include "fits_io.h"
#include "io_guards.h"
#include "jpeg_io.h"
#include "png_io.h"
#include "tiff_io.h"

#include <new>

namespace quorvel2 {

namespace {

// The TIFF and FITS readers return a bare cause, so the format and path are put in front of it
// here; errors from the PNG and JPEG readers are passed on as they come. Empty means success.
std::string readHeaderAndMeans(const std::string &path, FileFormat format, io::BlockMeans &means, Image &header)
{
    switch (format) {
    case FileFormat::Tiff:
        if (auto why = io::readTiffReduced(path, means, header); !why.empty())
            return "cannot read TIFF " + path + ": " + why;
        return {};
    case FileFormat::Fits:
        if (auto why = io::readFitsReduced(path, means, header); !why.empty())
            return "cannot read FITS " + path + ": " + why;
        return {};
    case FileFormat::Png: {
        ReadResult r = io::readPng(path, &means);
        // With means given, the image holds its header alone, so this move carries no samples.
        // Without an image, header keeps its defaults and r.error tells why.
        if (r.image)
            header = std::move(*r.image);
        return r.error;
    }
    case FileFormat::Jpeg: {
        ReadResult r = io::readJpeg(path, &means);
        if (r.image)
            header = std::move(*r.image);
        return r.error;
    }
    }
    return "cannot read " + path;
}

} // namespace

// The image is set only after every step has succeeded; any earlier return carries an error
// instead.
ReducedReadResult readImageReduced(const std::string &path, int maxSide)
{
    ReducedReadResult r;
    const auto format = formatForPath(path);
    if (!format) {
        r.error = "unsupported file type: " + path + " (supported: .tif .tiff .png .jpg .jpeg .fits .fit .fts)";
        return r;
    }
    if (auto why = io::checkRegularFile(path); !why.empty()) {
        r.error = "cannot read " + path + ": " + why;
        return r;
    }
    // Running out of memory in a reader or in finish() becomes an ordinary error; other exceptions
    // pass through to the caller.
    try {
        io::BlockMeans means(maxSide);
        Image header;
        std::string why = readHeaderAndMeans(path, *format, means, header);
        if (!why.empty()) {
            r.error = std::move(why);
            return r;
        }
        // Set after reading, because the PNG and JPEG cases replace the whole header.
        header.format = *format;
        ReducedImage reduced;
        // finish() has to wait until the reader has streamed its last sample.
        if (why = means.finish(header, reduced); !why.empty()) {
            r.error = "cannot read " + path + ": " + why;
            return r;
        }
        r.image = std::move(reduced);
    } catch (const std::bad_alloc &) {
        r.error = "cannot read " + path + ": out of memory";
    }
    return r;
}

} // namespace quorvel2
