// The dispatch by format, and what every format shares.
#include "quorvel2/image.h"

#include "fits_io.h"
#include "jpeg_io.h"
#include "png_io.h"
#include "tiff_io.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace quorvel2 {

namespace {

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

std::pair<double, double> Image::typeRange() const
{
    if (isFloat)
        return {0.0, 1.0};
    if (format == FileFormat::Fits) {
        const auto [lo, hi] = io::rawRange(fits.bitpix);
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

ReadResult readImageAs(const std::string &path, FileFormat format)
{
    try {
        switch (format) {
        case FileFormat::Tiff: return io::readTiff(path);
        case FileFormat::Png: return io::readPng(path);
        case FileFormat::Jpeg: return io::readJpeg(path);
        case FileFormat::Fits: return io::readFits(path);
        }
    } catch (const std::bad_alloc &) {
        ReadResult r;
        r.error = "cannot read " + path + ": out of memory";
        return r;
    }
    return {};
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
    if (img.channels != 1 && img.channels != 3)
        return "cannot write " + path + ": unsupported channel count";
    if (img.data.size() != img.planeSize() * img.channels || (!img.alpha.empty() && img.alpha.size() != img.planeSize()))
        return "cannot write " + path + ": inconsistent image buffers";
    try {
        switch (format) {
        case FileFormat::Tiff: return io::writeTiff(img, path);
        case FileFormat::Png: return io::writePng(img, path);
        case FileFormat::Jpeg: return io::writeJpeg(img, path);
        case FileFormat::Fits: return io::writeFits(img, path);
        }
    } catch (const std::bad_alloc &) {
        return "cannot write " + path + ": out of memory";
    }
    return "cannot write " + path;
}

} // namespace quorvel2
