#include "fits_io.h"

#include "fits_header_check.h"
#include "fits_image.h"
#include "fits_write_target.h"
#include "io_guards.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel2::io {

namespace {

struct FitsCloser {
    void operator()(fitsfile *f) const
    {
        int st = 0;
        fits_close_file(f, &st);
        fits_clear_errmsg();
    }
};
using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A FITS file open for reading, through cfitsio and as plain bytes: the
// header checks and the carried HDUs read the bytes themselves.
struct OpenedFits {
    FitsHandle fits;
    FdCloser bytes;
    off_t size = 0;
};

std::string openForReading(const std::string &path, OpenedFits &out)
{
    out.bytes.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (out.bytes.fd < 0 || ::fstat(out.bytes.fd, &info) != 0)
        return std::strerror(errno);
    out.size = info.st_size;
    if (auto why = checkHeader(out.bytes.fd, 0, true); !why.empty())
        return why;
    fitsfile *opened = nullptr;
    int st = 0;
    if (fits_open_diskfile(&opened, path.c_str(), READONLY, &st))
        return fitsMessage(st);
    out.fits.reset(opened);
    return {};
}

// An image HDU holds an image when it has pixels; one without (NAXIS = 0, or
// an axis of length 0, as in random groups) is only a header, carried as it is.
bool holdsPixels(fitsfile *f, int &status)
{
    int type = 0;
    if (fits_get_hdu_type(f, &type, &status) || type != IMAGE_HDU)
        return false;
    int naxis = 0;
    long naxes[9] = {0};
    int bitpix = 0;
    if (fits_get_img_param(f, 9, &bitpix, &naxis, naxes, &status))
        return false;
    if (naxis == 0)
        return false;
    for (int i = 0; i < std::min(naxis, 9); ++i)
        if (naxes[i] == 0)
            return false;
    return true;
}

// The bytes of the current HDU, header and data, as they are in the file.
std::string readHduBytes(fitsfile *f, int fd, std::uint64_t fileSize, std::vector<std::uint8_t> &bytes)
{
    int st = 0;
    LONGLONG head = 0, dataStart = 0, dataEnd = 0;
    if (fits_get_hduaddrll(f, &head, &dataStart, &dataEnd, &st))
        return fitsMessage(st);
    if (head < 0 || dataEnd < head || std::uint64_t(dataEnd) > fileSize)
        return "an HDU runs past the end of the file";
    try {
        bytes.resize(std::size_t(dataEnd - head));
    } catch (const std::bad_alloc &) {
        return "out of memory";
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(head) + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? std::strerror(errno) : "the file ends inside an HDU";
        done += std::size_t(got);
    }
    return {};
}

// Writes bytes at `offset` of the file, or at its end when offset is negative,
// which then becomes the offset they were written at.
std::string putBytes(const std::string &path, const std::vector<std::uint8_t> &bytes, off_t &offset)
{
    FdCloser out{::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)};
    if (out.fd < 0)
        return std::strerror(errno);
    if (offset < 0 && (offset = ::lseek(out.fd, 0, SEEK_END)) < 0)
        return std::strerror(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(out.fd, bytes.data() + done, bytes.size() - done, offset + off_t(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return std::strerror(put < 0 ? errno : EIO);
        done += std::size_t(put);
    }
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0)
        return std::strerror(errno);
    return {};
}

// Bytes after the last HDU: zeros some writers leave are carried like any
// other part; anything else is an HDU cfitsio cannot read, and is refused
// rather than cut off.
std::string trailingBytes(int fd, off_t from, off_t size, std::vector<std::uint8_t> &bytes)
{
    try {
        bytes.resize(std::size_t(size - from));
    } catch (const std::bad_alloc &) {
        return "out of memory";
    }
    if (::pread(fd, bytes.data(), bytes.size(), from) != ssize_t(bytes.size()))
        return std::strerror(errno);
    for (std::uint8_t b : bytes)
        if (b != 0)
            return "what follows the last HDU is not an HDU that can be read";
    return {};
}

// "HDU k: " before what went wrong there, for every HDU after the first.
std::string atHdu(int k, const std::string &why)
{
    return k > 1 ? "HDU " + std::to_string(k) + ": " + why : why;
}

enum class HduStep { Moved, NoMore, Failed };

// Moves to HDU k, its header checked first (after the first HDU), and sets
// `end` from where HDU k - 1 ends to where HDU k ends.  NoMore when the file
// holds no HDU k; Failed with `why` when it cannot be read.
HduStep moveToHdu(const OpenedFits &opened, int k, LONGLONG &end, std::string &why)
{
    if (k > 1) {
        if (end >= LONGLONG(opened.size))
            return HduStep::NoMore;
        if (why = checkHeader(opened.bytes.fd, off_t(end), false); !why.empty())
            return HduStep::Failed;
    }
    int st = 0;
    if (fits_movabs_hdu(opened.fits.get(), k, nullptr, &st)) {
        if (st == END_OF_FILE) {
            fits_clear_errmsg();
            return HduStep::NoMore;
        }
        why = fitsMessage(st);
        return HduStep::Failed;
    }
    LONGLONG head = 0, dataStart = 0;
    if (fits_get_hduaddrll(opened.fits.get(), &head, &dataStart, &end, &st)) {
        why = fitsMessage(st);
        return HduStep::Failed;
    }
    return HduStep::Moved;
}

} // namespace

FileReadResult readFitsFile(const std::string &path)
{
    FileReadResult r;
    auto fail = [&](const std::string &why) {
        r.error = "cannot read FITS " + path + ": " + why;
        r.file.reset();
        fits_clear_errmsg();
        return r;
    };
    OpenedFits opened;
    if (auto why = openForReading(path, opened); !why.empty())
        return fail(why);
    fitsfile *const f = opened.fits.get();
    const int fd = opened.bytes.fd;
    int st = 0;
    ImageFile file;
    file.format = FileFormat::Fits;
    std::uint64_t samples = 0;
    LONGLONG end = 0; // where the HDU read last ends
    for (int k = 1;; ++k) {
        auto where = [&](const std::string &why) { return atHdu(k, why); };
        std::string why;
        const HduStep step = moveToHdu(opened, k, end, why);
        if (step == HduStep::Failed)
            return fail(where(why));
        if (step == HduStep::NoMore) {
            if (end < LONGLONG(opened.size)) {
                FilePart rest;
                if (why = trailingBytes(fd, off_t(end), opened.size, rest.bytes); !why.empty())
                    return fail(where(why));
                file.parts.push_back(std::move(rest));
            }
            break;
        }
        FilePart part;
        const bool image = holdsPixels(f, st);
        if (st)
            return fail(where(fitsMessage(st)));
        if (image) {
            Image img;
            std::string why = readFitsImage(f, path, img);
            samples += img.planeSize() * std::uint64_t(img.channels);
            if (why.empty() && samples > kMaxFileSamples)
                why = "its images hold more than " + std::to_string(kMaxFileSamples / 1'000'000) +
                      " million samples together";
            if (!why.empty())
                return fail(where(why));
            part.image = int(file.images.size());
            file.images.push_back(std::move(img));
        } else if (auto why = readHduBytes(f, fd, std::uint64_t(opened.size), part.bytes); !why.empty()) {
            return fail(where(why));
        }
        file.parts.push_back(std::move(part));
    }
    if (file.images.empty())
        return fail("no image in the file");
    r.file = std::move(file);
    return r;
}

std::string readFitsReduced(const std::string &path, BlockMeans &means, Image &header)
{
    auto fail = [](const std::string &why) {
        fits_clear_errmsg();
        return why;
    };
    OpenedFits opened;
    if (auto why = openForReading(path, opened); !why.empty())
        return fail(why);
    fitsfile *const f = opened.fits.get();
    int st = 0;
    // The first HDU that holds pixels, checked on the way as the full read checks it.
    LONGLONG end = 0;
    for (int k = 1;; ++k) {
        auto where = [&](const std::string &why) { return atHdu(k, why); };
        std::string why;
        const HduStep step = moveToHdu(opened, k, end, why);
        if (step != HduStep::Moved)
            return fail(step == HduStep::NoMore ? std::string("no image in the file") : where(why));
        const bool image = holdsPixels(f, st);
        if (st)
            return fail(where(fitsMessage(st)));
        if (image) {
            const std::string why = readFitsImage(f, path, header, &means);
            return why.empty() ? why : fail(where(why));
        }
    }
}

std::string writeFitsFile(const std::vector<const Image *> &images, const std::vector<FilePart> &parts,
                          const std::string &path)
{
    auto fail = [&](const std::string &why) {
        fits_clear_errmsg();
        return "cannot write FITS " + path + ": " + why;
    };
    // The engine hands its writers files it has already opened (an unnamed file
    // reached through /proc/self/fd, or a reserved temporary): an existing file is
    // emptied and written through, never unlinked, and nothing else is touched.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode))
            return fail(S_ISDIR(existing.st_mode) ? "is a folder" : "is not a regular file");
        if (::truncate(path.c_str(), 0) != 0)
            return fail(std::strerror(errno));
    }
    std::vector<FilePart> implied;
    if (parts.empty())
        for (std::size_t k = 0; k < images.size(); ++k)
            implied.push_back(FilePart{int(k), {}});
    bool started = false;
    // Where each carried part went: cfitsio, appending an HDU, passes the ones
    // before it and may rewrite their fill (non-zero fill after a table's data,
    // say), so they are put back as they were once every image is written.
    std::vector<std::pair<off_t, const FilePart *>> carried;
    for (const FilePart &part : parts.empty() ? implied : parts) {
        if (part.image < 0) {
            off_t at = -1;
            if (auto why = putBytes(path, part.bytes, at); !why.empty())
                return fail(why);
            carried.push_back({at, &part});
            started = true;
            continue;
        }
        if (part.image >= int(images.size()))
            return fail("a part names an image the file does not hold");
        // Each image HDU is appended by cfitsio to what is written so far.
        fitsfile *opened = nullptr;
        int st = 0;
        errno = 0;
        if (started ? fits_open_diskfile(&opened, path.c_str(), READWRITE, &st)
                    : createFitsFile(&opened, path, &st))
            return fail(fitsWriteFailure(st));
        FitsHandle f(opened);
        started = true;
        if (auto why = writeFitsImage(f.get(), *images[std::size_t(part.image)]); !why.empty())
            return fail(why);
        errno = 0;
        if (fits_close_file(f.release(), &st))
            return fail(fitsWriteFailure(st));
    }
    for (auto &[at, part] : carried)
        if (auto why = putBytes(path, part->bytes, at); !why.empty())
            return fail(why);
    return {};
}

} // namespace quorvel2::io
