#include "fits_io.h"

#include "fits_image.h"
#include "fits_write_target.h"
#include "io_guards.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
    fitsfile *opened = nullptr;
    int st = 0;
    if (fits_open_diskfile(&opened, path.c_str(), READONLY, &st))
        return fitsMessage(st);
    out.fits.reset(opened);
    out.bytes.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (out.bytes.fd < 0 || ::fstat(out.bytes.fd, &info) != 0)
        return std::strerror(errno);
    out.size = info.st_size;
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

// The value of a header card as a whole number, if it is one: digits with an
// optional sign, then nothing but spaces up to the comment.
bool wholeNumber(const char *card, long long &n)
{
    const std::string value(card + 10, 70);
    std::size_t i = value.find_first_not_of(' ');
    if (i == std::string::npos)
        return false;
    char *end = nullptr;
    errno = 0;
    n = std::strtoll(value.c_str() + i, &end, 10);
    if (errno != 0 || end == value.c_str() + i)
        return false;
    for (const char *c = end; *c && *c != '/'; ++c)
        if (*c != ' ')
            return false;
    return true;
}

bool startsWith(const char *card, const char *key)
{
    return std::strncmp(card, key, std::strlen(key)) == 0;
}

// A table's header must open with its size cards in the order the standard
// fixes (XTENSION, BITPIX, NAXIS, NAXIS1, NAXIS2, PCOUNT, GCOUNT, TFIELDS).
// cfitsio finds them wherever they are, and when a damaged header hides one
// it has been seen to size the column list from a value it never read; so a
// table whose size cards are not where they belong is refused first.
std::string checkTableCardOrder(const char *block)
{
    const char *value = block + 10;
    const bool table = startsWith(block, "XTENSION=") &&
                       (std::strstr(std::string(value, 70).c_str(), "TABLE") != nullptr);
    if (!table)
        return {};
    static const char *order[] = {"BITPIX  =", "NAXIS   =", "NAXIS1  =", "NAXIS2  =",
                                  "PCOUNT  =", "GCOUNT  =", "TFIELDS ="};
    int card = 1;
    for (const char *key : order) {
        if (!startsWith(block + 80 * card, key))
            return "the table's header does not have " + std::string(key, std::strcspn(key, " =")) +
                   " as card " + std::to_string(card + 1);
        ++card;
    }
    return {};
}

bool isBitpix(long long n)
{
    return n == 8 || n == 16 || n == 32 || n == 64 || n == -32 || n == -64;
}

// `name` followed by one or more digits, e.g. NAXIS2 or ZTILE1.
bool numbered(const std::string &keyword, const char *name)
{
    const std::size_t n = std::strlen(name);
    return keyword.size() > n && keyword.compare(0, n, name) == 0 &&
           keyword.find_first_not_of("0123456789", n) == std::string::npos;
}

// What is wrong with one of the cards that give a header's sizes, if it is one.
std::string checkSizeCard(const char *card)
{
    if (card[8] != '=')
        return {};
    std::string keyword(card, 8);
    keyword.erase(keyword.find_last_not_of(' ') + 1);
    const bool bitpix = keyword == "BITPIX" || keyword == "ZBITPIX";
    const bool count = keyword == "NAXIS" || keyword == "ZNAXIS" || keyword == "TFIELDS";
    const bool size = numbered(keyword, "NAXIS") || keyword == "PCOUNT" || keyword == "GCOUNT";
    const bool tiling = numbered(keyword, "ZNAXIS") || numbered(keyword, "ZTILE");
    if (!bitpix && !count && !size && !tiling)
        return {};
    // cfitsio reads a value from the column after the '=' on, the standard
    // from the one after that: the two agree only when it holds a space.
    if (card[9] != ' ')
        return keyword + " has no space after its '='";
    long long n = 0;
    const bool whole = wholeNumber(card, n);
    if (bitpix)
        return whole && isBitpix(n) ? "" : keyword + " is not one of 8, 16, 32, 64, -32, -64";
    if (tiling)
        return whole && n >= 1 ? "" : keyword + " is not a whole number of one or more";
    if (!whole || n < 0)
        return keyword + " is not a whole number of zero or more";
    if (count && n > 999)
        return keyword + " = " + std::to_string(n) + " is beyond the 999 a header may have";
    return {};
}

// The string value of a card, without its quotes and trailing spaces.
std::string quotedValue(const char *card)
{
    const std::string value(card + 10, 70);
    const std::size_t open = value.find('\'');
    const std::size_t close = open == std::string::npos ? open : value.find('\'', open + 1);
    if (close == std::string::npos)
        return {};
    std::string text = value.substr(open + 1, close - open - 1);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A compressed image's parameters come in pairs, ZNAMEn and ZVALn; cfitsio
// divides by the block size and steps by the bytes per pixel, so those two
// must be sound before it opens the HDU.  For the Rice algorithm it takes them
// from ZVAL1 and ZVAL2 whatever their names say.
struct CompressionParameters {
    std::string algorithm;                     // ZCMPTYPE
    std::map<std::string, std::string> names;  // n -> the value of ZNAMEn
    std::map<std::string, std::string> values; // n -> the ZVALn card

    void take(const std::string &keyword, const char *card)
    {
        if (keyword == "ZCMPTYPE")
            algorithm = quotedValue(card);
        else if (numbered(keyword, "ZNAME"))
            names[keyword.substr(5)] = quotedValue(card);
        else if (numbered(keyword, "ZVAL"))
            values[keyword.substr(4)] = std::string(card, 80);
    }
    std::string problems() const
    {
        const bool rice = algorithm.rfind("RICE", 0) == 0;
        for (const auto &[n, card] : values) {
            const auto name = names.find(n);
            const std::string said = name == names.end() ? std::string() : name->second;
            const bool blockSize = said == "BLOCKSIZE" || (rice && n == "1");
            const bool bytesPerPixel = said == "BYTEPIX" || (rice && n == "2");
            long long v = 0;
            const bool whole = wholeNumber(card.c_str(), v);
            if (blockSize && !(whole && v >= 1))
                return "ZVAL" + n + " is not a block size of one or more";
            if (bytesPerPixel && !(whole && (v == 1 || v == 2 || v == 4 || v == 8)))
                return "ZVAL" + n + " is not one of 1, 2, 4, 8 bytes per pixel";
        }
        return {};
    }
};

// Whether the value of `card` is a string in quotes that closes on the card
// (two quotes in a row stand for one).
bool closedString(const char *card)
{
    int i = 10;
    while (i < 80 && card[i] == ' ')
        ++i;
    if (i == 80 || card[i] != '\'')
        return false;
    for (++i; i < 80; ++i) {
        if (card[i] != '\'')
            continue;
        if (i + 1 < 80 && card[i + 1] == '\'') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

// Whether the value of `card` is a number and nothing else before its comment.
bool realNumber(const char *card)
{
    const std::string value(card + 10, 70);
    const char *start = value.c_str();
    char *end = nullptr;
    std::strtod(start, &end);
    if (end == start)
        return false;
    for (const char *c = end; *c && *c != '/'; ++c)
        if (*c != ' ')
            return false;
    return true;
}

// cfitsio copies the columns' names, formats and units, and a compressed
// image's algorithm, into fixed buffers as it opens a table, and a value that
// is not a closed string has overflowed them; it reads the columns' scaling as
// numbers.  These cards must be what the standard says they are.
std::string checkTableCard(const char *card)
{
    if (card[8] != '=')
        return {};
    std::string keyword(card, 8);
    keyword.erase(keyword.find_last_not_of(' ') + 1);
    const bool text = numbered(keyword, "TTYPE") || numbered(keyword, "TFORM") || numbered(keyword, "TUNIT") ||
                      numbered(keyword, "TDISP") || numbered(keyword, "TDIM") || numbered(keyword, "ZNAME") ||
                      keyword == "ZCMPTYPE" || keyword == "ZQUANTIZ" || keyword == "XTENSION";
    const bool number = numbered(keyword, "TSCAL") || numbered(keyword, "TZERO") || numbered(keyword, "TNULL") ||
                        keyword == "THEAP";
    if ((text || number) && card[9] != ' ')
        return keyword + " has no space after its '='";
    if (text && !closedString(card))
        return keyword + " is not a string in quotes";
    if (number && !realNumber(card))
        return keyword + " is not a number";
    return {};
}

// cfitsio ends a header at a card named END whatever follows the name, so
// the checks below do too.
bool isEndCard(const char *card)
{
    const char next = card[3];
    const bool partOfName = std::isupper(static_cast<unsigned char>(next)) ||
                            std::isdigit(static_cast<unsigned char>(next)) || next == '_' || next == '-';
    return std::strncmp(card, "END", 3) == 0 && !partOfName;
}

// cfitsio sets aside a table's column list at the size its TFIELDS card claims
// before it reads anything else of it, on a damaged size card it has been seen
// to do so from a value it never read (a BITPIX that does not parse left the
// column count unset), and it divides by a compressed image's tile sizes as it
// opens the HDU.  So the sizes of an extension's header (the one that starts
// at `start`) are checked here first: in their places, whole numbers, a BITPIX
// the standard knows, at most the 999 axes and columns it allows, and tiles of
// at least one pixel.
std::string checkExtensionHeader(int fd, off_t start)
{
    constexpr int kMaxBlocks = 10'000;
    char block[2880];
    CompressionParameters compression;
    for (int b = 0; b < kMaxBlocks; ++b) {
        const ssize_t got = ::pread(fd, block, sizeof block, start + off_t(b) * off_t(sizeof block));
        if (got != ssize_t(sizeof block))
            return {}; // cfitsio reports a short header itself
        if (b == 0)
            if (auto why = checkTableCardOrder(block); !why.empty())
                return why;
        for (int c = 0; c < 36; ++c) {
            const char *card = block + 80 * c;
            if (isEndCard(card))
                return compression.problems();
            if (auto why = checkSizeCard(card); !why.empty())
                return why;
            if (auto why = checkTableCard(card); !why.empty())
                return why;
            std::string keyword(card, 8);
            keyword.erase(keyword.find_last_not_of(' ') + 1);
            compression.take(keyword, card);
        }
    }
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
        if (why = checkExtensionHeader(opened.bytes.fd, off_t(end)); !why.empty())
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
