/*
 * Reads and writes PNG through libpng, turning its interleaved 8 or 16-bit rows into separate
 * float planes and back, with alpha in a buffer of its own. The public functions open the file,
 * create the libpng structs and release both; the core functions run in between and report failure
 * by returning false, with the reason in the shared context. libpng's errors reach them by
 * longjmp(). The profile, pixel density, gamma and text chunks travel in the image's PNG fields,
 * so what a read stores there a later write can put back.
 */
#include "png_io.h"

#include "block_means.h"
#include "io_guards.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace quorvel2::io {

namespace {

// One context serves a single read or write. libpng gets its address as the error pointer, so it
// must stay where it is until the structs are destroyed.
struct PngCtx {
    std::jmp_buf jb;
    char msg[256] = {0};
    FILE *fp = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Image *img = nullptr;
    BlockMeans *means = nullptr; // a reduced read: samples go there, not into img
    std::vector<std::uint8_t> rows;
    std::vector<png_bytep> rowPtrs;
    std::vector<png_unknown_chunk> chunks;
    const Image *src = nullptr;
    std::string err;
    std::string path;
};

// libpng does not allow its error handler to return. The message is copied into the context first,
// since the jump drops the frames that produced it.
void pngError(png_structp p, png_const_charp m)
{
    auto *c = static_cast<PngCtx *>(png_get_error_ptr(p));
    std::snprintf(c->msg, sizeof c->msg, "%s", m ? m : "error");
    std::longjmp(c->jb, 1);
}

// Warnings are dropped and the work goes on; only errors end a read or a write.
void pngWarning(png_structp, png_const_charp) {}

// Everything between setjmp and a possible longjmp lives in the context, so no
// local object's state is lost when libpng bails out.
bool pngReadCore(PngCtx &c)
{
    if (setjmp(c.jb))
        return false;
    png_init_io(c.png, c.fp);
    // readPng() has already consumed the eight signature bytes, so libpng must not expect them
    // again.
    png_set_sig_bytes(c.png, 8);
    // Lets libpng itself refuse an oversized header; checkSize() then adds the limit on the total
    // number of pixels.
    png_set_user_limits(c.png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(c.png, 64u << 20);
    png_set_chunk_cache_max(c.png, 1000);
    // Every ancillary chunk the engine does not carry over is skipped unread: libpng allocates
    // some of them (text, sCAL, pCAL, sPLT, eXIf) at their stated length, whatever the chunk
    // allocation limit says, so a hostile file could ask for gigabytes. A negative count covers
    // every chunk but the ones decoding needs (IHDR, PLTE, tRNS, IDAT, IEND); the ones read
    // back below are then handled as usual again.
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // Each name takes five bytes, four letters and a zero, and the count passed below is the
    // number of names, not of bytes. These settings must come after the blanket one above, which
    // would otherwise override them.
    static const png_byte carried[] = {'i', 'C', 'C', 'P', 0, 'p', 'H', 'Y', 's', 0, 'g', 'A', 'M', 'A', 0};
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_AS_DEFAULT, carried, 3);
    // Text chunks (XMP is one) are kept as the bytes they are, as unknown chunks are: libpng
    // then holds them to the chunk allocation limit, and writes them back unchanged.
    static const png_byte texts[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_ALWAYS, texts, 3);
    png_read_info(c.png, c.info);
    const png_uint_32 w = png_get_image_width(c.png, c.info), h = png_get_image_height(c.png, c.info);
    if (auto e = checkSize(w, h); !e.empty()) {
        std::snprintf(c.msg, sizeof c.msg, "%s", e.c_str());
        return false;
    }
    int depth = png_get_bit_depth(c.png, c.info);
    const int ctype = png_get_color_type(c.png, c.info);
    // Deflate cannot expand data more than about 1032 times.
    if (auto e = checkPlausible(c.path, std::uint64_t(w) * h * std::max(depth / 8, 1), 1100.0); !e.empty()) {
        std::snprintf(c.msg, sizeof c.msg, "%s", e.c_str());
        return false;
    }
    // These conversions leave grey or RGB, with or without alpha, at 8 or 16 bits. Palette entries
    // become colours, small grey depths are scaled up to 8 bits, and a transparent colour becomes
    // an alpha channel.
    if (ctype == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(c.png);
    if ((ctype & PNG_COLOR_MASK_COLOR) == 0 && depth < 8)
        png_set_expand_gray_1_2_4_to_8(c.png);
    if (png_get_valid(c.png, c.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(c.png);
    // Must be called before the update below; it returns 1 for a plain image and 7 for an
    // interlaced one.
    const int passes = png_set_interlace_handling(c.png);
    // Applies the requested conversions to the info struct. Depth, type, channels and row size are
    // asked for after it, because the values from the header no longer describe the rows.
    png_read_update_info(c.png, c.info);
    depth = png_get_bit_depth(c.png, c.info);
    const int outType = png_get_color_type(c.png, c.info);
    const int nch = png_get_channels(c.png, c.info);
    const std::size_t rowBytes = png_get_rowbytes(c.png, c.info);
    // decode() steps through rows by this exact layout, so a row size that differs would make it
    // read wrong samples or past the end.
    if ((depth != 8 && depth != 16) || nch < 1 || nch > 4 || rowBytes != std::size_t(w) * nch * (depth / 8)) {
        std::snprintf(c.msg, sizeof c.msg, "unsupported PNG layout");
        return false;
    }
    Image &img = *c.img;
    img.width = int(w);
    img.height = int(h);
    // Counts colour planes only, while nch includes alpha: RGBA has channels 3 and nch 4.
    img.channels = (outType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    const bool alpha = (outType & PNG_COLOR_MASK_ALPHA) != 0;
    img.bitsPerSample = depth;
    const std::size_t n = img.planeSize();
    if (c.means) {
        // In a reduced read no planes are allocated, and decode() skips the alpha samples.
        if (auto e = c.means->start(img.width, img.height, img.channels); !e.empty()) {
            std::snprintf(c.msg, sizeof c.msg, "%s", e.c_str());
            return false;
        }
    } else {
        img.data.assign(n * img.channels, 0.f);
        if (alpha)
            img.alpha.assign(n, 0.f);
    }
    const bool interlaced = passes > 1;
    // The passes of an interlaced image return to the same rows, so all of them must be held until
    // the last pass. Otherwise a single row is enough and is reused.
    c.rows.assign(interlaced ? rowBytes * h : rowBytes, 0);
    std::uint8_t *base = c.rows.data();
    auto decode = [&](const std::uint8_t *row, png_uint_32 y) {
        for (png_uint_32 x = 0; x < w; ++x)
            for (int s = 0; s < nch; ++s) {
                const std::uint8_t *p = row + (std::size_t(x) * nch + s) * (depth / 8);
                // PNG stores 16-bit samples with the high byte first: the bytes 18 and 52 give 18
                // * 256 + 52 = 4660.
                const float v = depth == 16 ? float((p[0] << 8) | p[1]) : float(p[0]);
                if (c.means) {
                    if (s < img.channels)
                        c.means->add(s, x, y, v);
                } else if (s < img.channels)
                    img.data[std::size_t(s) * n + std::size_t(y) * w + x] = v;
                else
                    img.alpha[std::size_t(y) * w + x] = v;
            }
    };
    if (interlaced) {
        c.rowPtrs.assign(h, nullptr);
        for (png_uint_32 y = 0; y < h; ++y)
            c.rowPtrs[y] = base + std::size_t(y) * rowBytes;
        png_read_image(c.png, c.rowPtrs.data());
        for (png_uint_32 y = 0; y < h; ++y)
            decode(c.rowPtrs[y], y);
    } else {
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(c.png, base, nullptr);
            decode(base, y);
        }
    }
    // Chunks may also follow the pixels, so the metadata is collected only after the end has been
    // read.
    png_read_end(c.png, c.info);
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(c.png, c.info, &chunks);
    // Only the text chunks were asked to be kept this way. Name and bytes are copied since libpng
    // owns them until the struct is destroyed, and the location is reduced to whether the chunk
    // came after the pixels.
    for (int k = 0; k < count; ++k)
        img.png.texts.push_back({std::string(reinterpret_cast<const char *>(chunks[k].name), 4),
                                 std::vector<std::uint8_t>(chunks[k].data, chunks[k].data + chunks[k].size),
                                 (chunks[k].location & PNG_AFTER_IDAT) != 0});
    png_charp name = nullptr;
    int compType = 0;
    png_bytep prof = nullptr;
    png_uint_32 profLen = 0;
    // The name and profile pointers belong to the info struct, hence the copies. An empty profile
    // counts as none.
    if (png_get_iCCP(c.png, c.info, &name, &compType, &prof, &profLen) && prof && profLen) {
        img.png.icc.assign(prof, prof + profLen);
        img.png.iccName = name ? name : "ICC";
    }
    png_uint_32 px = 0, py = 0;
    int unit = 0;
    if (png_get_pHYs(c.png, c.info, &px, &py, &unit)) {
        img.png.hasPhys = true;
        img.png.physX = px;
        img.png.physY = py;
        img.png.physUnit = unit;
    }
    double g = 0;
    if (png_get_gAMA(c.png, c.info, &g)) {
        img.png.hasGamma = true;
        img.png.gamma = g;
    }
    return true;
}

bool pngWriteCore(PngCtx &c)
{
    if (setjmp(c.jb))
        return false;
    const Image &img = *c.src;
    png_init_io(c.png, c.fp);
    // A colour profile libpng dislikes is dropped with a warning rather than failing the write.
    png_set_benign_errors(c.png, 1);
    // Anything above 8 bits is written as 16, so the samples of a 12-bit image are stored unscaled
    // in 16-bit fields.
    const int depth = img.bitsPerSample > 8 ? 16 : 8;
    const bool alpha = !img.alpha.empty();
    const int ctype = img.channels == 3 ? (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB)
                                        : (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY);
    png_set_IHDR(c.png, c.info, png_uint_32(img.width), png_uint_32(img.height), depth, ctype, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A profile takes precedence over gamma: when there is one, the gamma value is not written.
    if (!img.png.icc.empty())
        png_set_iCCP(c.png, c.info, img.png.iccName.empty() ? "ICC" : img.png.iccName.c_str(), 0,
                     img.png.icc.data(), png_uint_32(img.png.icc.size()));
    else if (img.png.hasGamma)
        png_set_gAMA(c.png, c.info, img.png.gamma);
    if (img.png.hasPhys)
        png_set_pHYs(c.png, c.info, img.png.physX, img.png.physY, img.png.physUnit);
    png_set_compression_level(c.png, 6);
    c.chunks.clear();
    for (const auto &t : img.png.texts) {
        png_unknown_chunk u{};
        std::memcpy(u.name, t.name.data(), std::min<std::size_t>(t.name.size(), 4));
        // The entry only borrows the image's bytes; the cast is there because the libpng struct
        // has no const pointer. libpng makes its own copy when the chunks are set.
        u.data = const_cast<png_bytep>(t.data.data());
        u.size = t.data.size();
        u.location = png_byte(t.afterImage ? PNG_AFTER_IDAT : PNG_HAVE_IHDR);
        c.chunks.push_back(u);
    }
    if (!c.chunks.empty()) {
        png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
        png_set_unknown_chunks(c.png, c.info, c.chunks.data(), int(c.chunks.size()));
        // libpng takes the location from where writing stands; each chunk's own is set again.
        for (std::size_t k = 0; k < c.chunks.size(); ++k)
            png_set_unknown_chunk_location(c.png, c.info, int(k), c.chunks[k].location);
    }
    // Writes the header and the chunks that go before the pixels, so everything set on the info
    // struct has to be set by now.
    png_write_info(c.png, c.info);
    const int nch = img.channels + (alpha ? 1 : 0);
    const std::size_t rowBytes = std::size_t(img.width) * nch * (depth / 8);
    c.rows.assign(rowBytes, 0);
    const std::size_t n = img.planeSize();
    const double hi = depth == 16 ? 65535.0 : 255.0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const std::size_t i = std::size_t(y) * img.width + x;
            for (int s = 0; s < nch; ++s) {
                const float v = s < img.channels ? img.data[std::size_t(s) * n + i] : img.alpha[i];
                // Rounded and clamped before the split into bytes: 300.7 at 16 bits becomes 301,
                // stored as 1 and 45; at 8 bits it becomes 255.
                const unsigned q = unsigned(quantise(v, 0.0, hi));
                std::uint8_t *p = c.rows.data() + (std::size_t(x) * nch + s) * (depth / 8);
                if (depth == 16) {
                    p[0] = std::uint8_t(q >> 8);
                    p[1] = std::uint8_t(q & 0xff);
                } else {
                    p[0] = std::uint8_t(q);
                }
            }
        }
        // Clears older causes, so that errno after a failed row belongs to that row.
        errno = 0;
        png_write_row(c.png, c.rows.data());
    }
    errno = 0;
    // Writes the text chunks marked as coming after the image, then the end chunk.
    png_write_end(c.png, c.info);
    return true;
}

} // namespace

ReadResult readPng(const std::string &path, BlockMeans *means)
{
    ReadResult r;
    PngCtx c;
    Image img;
    img.format = FileFormat::Png;
    c.img = &img;
    c.means = means;
    c.path = path;
    c.fp = std::fopen(path.c_str(), "rb");
    if (!c.fp) {
        r.error = "cannot open " + path + ": " + std::strerror(errno);
        return r;
    }
    std::uint8_t sig[8];
    // Checked before any libpng struct exists, so only the file has to be closed here. A file
    // shorter than eight bytes gets the same answer.
    if (std::fread(sig, 1, 8, c.fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(c.fp);
        r.error = "cannot read PNG " + path + ": not a PNG file";
        return r;
    }
    // Either creation can return null; the core is then skipped and the cleanup passes null for
    // whatever is not there.
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, pngError, pngWarning);
    c.info = c.png ? png_create_info_struct(c.png) : nullptr;
    bool ok = false;
    if (c.png && c.info) {
        try {
            // Allocations of rows and planes may throw. The exception stops here, so the structs
            // and the file are still released.
            ok = pngReadCore(c);
        } catch (const std::bad_alloc &) {
            std::snprintf(c.msg, sizeof c.msg, "out of memory");
        }
    }
    png_destroy_read_struct(c.png ? &c.png : nullptr, c.info ? &c.info : nullptr, nullptr);
    std::fclose(c.fp);
    if (!ok) {
        r.error = "cannot read PNG " + path + ": " + c.msg;
        return r;
    }
    r.image = std::move(img);
    return r;
}

std::string writePng(const Image &img, const std::string &path)
{
    PngCtx c;
    c.src = &img;
    // Opening for writing empties an existing file at once, before anything has been encoded.
    c.fp = std::fopen(path.c_str(), "wb");
    if (!c.fp)
        return "cannot create " + path + ": " + std::strerror(errno);
    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, pngError, pngWarning);
    c.info = c.png ? png_create_info_struct(c.png) : nullptr;
    bool ok = c.png && c.info && pngWriteCore(c);
    // Read before the structs are destroyed, which could change errno. If it is zero, writeCause()
    // falls back on libpng's message.
    int cause = ok ? 0 : errno;
    png_destroy_write_struct(c.png ? &c.png : nullptr, c.info ? &c.info : nullptr);
    errno = 0;
    // The last buffered bytes reach the system only on closing, so a failure here also fails the
    // write.
    if (std::fclose(c.fp) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (!ok)
        return "cannot write PNG " + path + ": " + writeCause(cause, c.msg[0] ? c.msg : "write error");
    return {};
}

} // namespace quorvel2::io
