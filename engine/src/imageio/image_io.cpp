// The dispatch by format, and what every format shares.
#include "quorvel2/image.h"
#include "quorvel2/image_file.h"

#include "fits_io.h"
#include "jpeg_io.h"
#include "png_io.h"
#include "tiff_io.h"
#include "io_guards.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace quorvel2 {

namespace {

// Takes what follows the last dot in lower case: "M31.FITS" gives "fits". A dot that comes before
// the last slash belongs to a folder, so "run.2/stack" gives an empty string instead of "2/stack",
// and no format matches it.
std::string lowerExt(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string e = path.substr(dot + 1);
    for (char &c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

} // namespace

// Carries over the sample type and the metadata of all four formats, with the size replaced by the
// arguments. Samples, alpha and no-data marks are not copied, so the caller must fill buffers that
// match w, h and c before writing: checkBuffers() refuses the image otherwise.
Image Image::withoutSamples(int w, int h, int c) const
{
    Image out;
    out.width = w;
    out.height = h;
    out.channels = c;
    out.format = format;
    out.bitsPerSample = bitsPerSample;
    out.isFloat = isFloat;
    out.isSigned = isSigned;
    out.tiff = tiff;
    out.png = png;
    out.jpeg = jpeg;
    out.fits = fits;
    return out;
}

std::pair<double, double> Image::typeRange() const
{
    // Tested before the format, so a floating-point FITS image gets 0 to 1 as well and its bitpix
    // is not looked at.
    if (isFloat)
        return {0.0, 1.0};
    if (format == FileFormat::Fits) {
        const auto [lo, hi] = io::rawRange(fits.bitpix);
        // Raw limits of -32768 and 32767 with bscale 1 and bzero 32768 give 0 to 65535. A negative
        // bscale turns the two ends around, hence the min and max.
        double a = lo * fits.bscale + fits.bzero, b = hi * fits.bscale + fits.bzero;
        return {std::min(a, b), std::max(a, b)};
    }
    return {0.0, bitsPerSample > 8 ? 65535.0 : 255.0};
}

std::optional<FileFormat> formatForPath(const std::string &path)
{
    const std::string e = lowerExt(path);
    if (e == "tif" || e == "tiff")
        return FileFormat::Tiff;
    if (e == "png")
        return FileFormat::Png;
    if (e == "jpg" || e == "jpeg")
        return FileFormat::Jpeg;
    if (e == "fits" || e == "fit" || e == "fts")
        return FileFormat::Fits;
    return std::nullopt;
}

const char *formatName(FileFormat f)
{
    switch (f) {
    case FileFormat::Tiff: return "TIFF";
    case FileFormat::Png: return "PNG";
    case FileFormat::Jpeg: return "JPEG";
    case FileFormat::Fits: return "FITS";
    }
    return "?";
}

namespace {

// Puts a one-image reader's result into the form that multi-image formats return. The file is set
// only when there is an image, so a set file from here holds exactly one.
FileReadResult singleImage(ReadResult r)
{
    FileReadResult f;
    f.error = std::move(r.error);
    if (r.image) {
        f.file.emplace();
        f.file->format = r.image->format;
        f.file->images.push_back(std::move(*r.image));
    }
    return f;
}

std::string checkBuffers(const Image &img, const std::string &path)
{
    if (img.channels != 1 && img.channels != 3)
        return "cannot write " + path + ": unsupported channel count";
    // Samples lie plane after plane: 100x50 in RGB needs 15000 of them, and alpha is either empty
    // or 5000. The PNG and JPEG writers index these buffers without checks of their own and rely
    // on this test.
    if (img.data.size() != img.planeSize() * img.channels || (!img.alpha.empty() && img.alpha.size() != img.planeSize()))
        return "cannot write " + path + ": inconsistent image buffers";
    return {};
}

// Every refusal comes before a writer is called, so a rejected request leaves an existing file at
// the path as it was. Only the FITS writer receives the parts. The result is empty on success and
// a full message otherwise.
std::string writeImages(const std::vector<const Image *> &images, const std::vector<FilePart> &parts,
                        const std::string &path, FileFormat format)
{
    if (images.empty())
        return "cannot write " + path + ": no image to write";
    if (auto why = io::checkWritable(path); !why.empty())
        return "cannot write " + path + ": " + why;
    for (const Image *img : images)
        if (auto e = checkBuffers(*img, path); !e.empty())
            return e;
    if (images.size() > 1 && (format == FileFormat::Png || format == FileFormat::Jpeg))
        return "cannot write " + path + ": a " + formatName(format) + " file holds a single image";
    try {
        switch (format) {
        case FileFormat::Tiff: return io::writeTiffFile(images, path);
        case FileFormat::Png: return io::writePng(*images.front(), path);
        case FileFormat::Jpeg: return io::writeJpeg(*images.front(), path);
        case FileFormat::Fits: return io::writeFitsFile(images, parts, path);
        }
    } catch (const std::bad_alloc &) {
        return "cannot write " + path + ": out of memory";
    }
    return "cannot write " + path;
}

} // namespace

// The caller's format decides which decoder runs; the extension plays no part here. The path is
// checked first because opening a pipe could block.
FileReadResult readImageFileAs(const std::string &path, FileFormat format)
{
    if (auto why = io::checkRegularFile(path); !why.empty()) {
        FileReadResult r;
        r.error = "cannot read " + path + ": " + why;
        return r;
    }
    try {
        switch (format) {
        case FileFormat::Tiff: return io::readTiffFile(path);
        case FileFormat::Png: return singleImage(io::readPng(path));
        case FileFormat::Jpeg: return singleImage(io::readJpeg(path));
        case FileFormat::Fits: return io::readFitsFile(path);
        }
    } catch (const std::bad_alloc &) {
        FileReadResult r;
        r.error = "cannot read " + path + ": out of memory";
        return r;
    }
    return {};
}

// Goes by the extension alone, without a look at the content, so a PNG named .tif is handed to the
// TIFF reader.
FileReadResult readImageFile(const std::string &path)
{
    const auto f = formatForPath(path);
    if (!f) {
        FileReadResult r;
        r.error = "unsupported file type: " + path + " (supported: .tif .tiff .png .jpg .jpeg .fits .fit .fts)";
        return r;
    }
    return readImageFileAs(path, *f);
}

ReadResult readImageAs(const std::string &path, FileFormat format)
{
    FileReadResult f = readImageFileAs(path, format);
    ReadResult r;
    r.error = std::move(f.error);
    // Keeps the first image and drops the rest. front() needs a non-empty list, so a reader that
    // sets the file must put at least one image in it.
    if (f.file)
        r.image = std::move(f.file->images.front());
    return r;
}

ReadResult readImage(const std::string &path)
{
    const auto f = formatForPath(path);
    if (!f) {
        ReadResult r;
        r.error = "unsupported file type: " + path + " (supported: .tif .tiff .png .jpg .jpeg .fits .fit .fts)";
        return r;
    }
    return readImageAs(path, *f);
}

std::string writeImage(const Image &img, const std::string &path, FileFormat format)
{
    return writeImages({&img}, {}, path, format);
}

std::string writeImageFile(const ImageFile &file, const std::string &path, FileFormat format)
{
    // Only pointers are collected, so no pixels are copied; they stay valid because the file
    // outlives the call.
    std::vector<const Image *> images;
    for (const Image &img : file.images)
        images.push_back(&img);
    return writeImages(images, file.parts, path, format);
}

// Gives the masks the layout of the source. Parts refer to images by index, so the masks must come
// in the order of source.images.
ImageFile maskFileOf(const ImageFile &source, std::vector<Image> masks)
{
    ImageFile m;
    m.format = source.format;
    m.images = std::move(masks);
    for (std::size_t k = 0; k < source.parts.size(); ++k) {
        const FilePart &part = source.parts[k];
        // Parts with an image keep their index and lose their other content. One without an image
        // survives only in first place: parts with images -1, 0, -1, 1 become -1, 0, 1.
        if (part.image >= 0)
            m.parts.push_back(FilePart{part.image, {}});
        else if (k == 0)
            m.parts.push_back(part);
    }
    return m;
}

} // namespace quorvel2
