/*
 * Reads and writes JPEG through libjpeg, converting between its interleaved 8-bit rows and the
 * engine's separate float planes. The public functions own the file and the codec object, while
 * the core functions do the work between setjmp() and a possible longjmp(). A library error is
 * formatted into the shared context, jumps back to the core's setjmp() and comes out as false,
 * after which the public function releases everything and builds the message. The core functions
 * therefore need the error handlers installed and the codec object created before they run.
 */
#include "jpeg_io.h"

#include "block_means.h"
#include "io_guards.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

namespace quorvel2::io {

namespace {

// The manager must stay the first member: jpegErrorExit() gets a pointer to it from libjpeg and
// casts that to the whole struct.
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jb;
    char msg[JMSG_LENGTH_MAX] = {0};
};

// libjpeg requires that this handler does not return, so it leaves by the jump. The text is
// formatted first, while the codec object still holds the error's code and parameters.
void jpegErrorExit(j_common_ptr ci)
{
    auto *e = reinterpret_cast<JpegErr *>(ci->err);
    ci->err->format_message(ci, e->msg);
    std::longjmp(e->jb, 1);
}

// A truncated or damaged stream is only a warning to libjpeg, which fills what it lost with
// grey; here it is an error, so a broken file never turns into a "successful" starless image.
void jpegEmit(j_common_ptr ci, int level)
{
    // Negative levels are warnings; zero and above are trace messages, which are ignored.
    if (level >= 0)
        return;
    const int code = ci->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)
        jpegErrorExit(ci);
}

// Holds what has to survive a jump out of libjpeg. A read uses d and a write uses cc; the other
// one stays uncreated and must not be destroyed.
struct JpegCtx {
    JpegErr err;
    jpeg_decompress_struct d;
    jpeg_compress_struct cc;
    FILE *fp = nullptr;
    Image *img = nullptr;
    BlockMeans *means = nullptr; // a reduced read: samples go there, not into img
    int step = 1;                // the decoder's own reduction
    const Image *src = nullptr;
    std::vector<std::uint8_t> row;
    std::string path;
};

bool jpegReadCore(JpegCtx &c)
{
    if (setjmp(c.err.jb))
        return false;
    jpeg_stdio_src(&c.d, c.fp);
    // Markers are kept only if asked for before the header is read. The loop starts at APP1, since
    // the density from the JFIF APP0 marker is picked up from the decoder's own fields further
    // down.
    jpeg_save_markers(&c.d, JPEG_COM, 0xffff);
    for (int m = 1; m < 16; ++m)
        jpeg_save_markers(&c.d, JPEG_APP0 + m, 0xffff);
    jpeg_read_header(&c.d, TRUE);
    if (auto e = checkSize(c.d.image_width, c.d.image_height); !e.empty()) {
        std::snprintf(c.err.msg, sizeof c.err.msg, "%s", e.c_str());
        return false;
    }
    // A 4000x3000 RGB header claims 36,000,000 bytes, so the file must have at least 1800.
    if (auto e = checkPlausible(c.path, std::uint64_t(c.d.image_width) * c.d.image_height * c.d.num_components, 20000.0);
        !e.empty()) {
        std::snprintf(c.err.msg, sizeof c.err.msg, "%s", e.c_str());
        return false;
    }
    if (c.d.jpeg_color_space == JCS_CMYK || c.d.jpeg_color_space == JCS_YCCK || c.d.num_components == 2 ||
        c.d.num_components > 3) {
        std::snprintf(c.err.msg, sizeof c.err.msg, "unsupported colour space (CMYK or unusual components)");
        return false;
    }
    c.d.out_color_space = c.d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    c.d.mem->max_memory_to_use = 1024L << 20;
    if (c.means) {
        // The decoder shrinks by 2, 4 or 8 almost for free, each pixel close to its block's mean.
        const int factor = BlockMeans::factorFor(int(c.d.image_width), int(c.d.image_height), c.means->maxSide());
        // Rounds the wanted factor down to a step the decoder is asked for: 5 becomes 4, and 20
        // becomes 8. The means are told this step in start() and take in the already reduced
        // samples.
        c.step = factor >= 8 ? 8 : factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
        c.d.scale_num = 1;
        c.d.scale_denom = unsigned(c.step);
    }
    jpeg_start_decompress(&c.d);
    Image &img = *c.img;
    // The output size is known only once decompression has started, and it includes the reduction:
    // a width of 1001 at step 2 gives 501.
    img.width = int(c.d.output_width);
    img.height = int(c.d.output_height);
    img.channels = c.d.output_components;
    img.bitsPerSample = 8;
    if (img.channels != 1 && img.channels != 3) {
        std::snprintf(c.err.msg, sizeof c.err.msg, "unsupported component count");
        return false;
    }
    const std::size_t n = img.planeSize();
    if (c.means) {
        if (auto e = c.means->start(int(c.d.image_width), int(c.d.image_height), img.channels, c.step); !e.empty()) {
            std::snprintf(c.err.msg, sizeof c.err.msg, "%s", e.c_str());
            return false;
        }
    } else {
        img.data.assign(n * img.channels, 0.f);
    }
    c.row.assign(std::size_t(img.width) * img.channels, 0);
    while (c.d.output_scanline < c.d.output_height) {
        // Taken before the read, which advances output_scanline.
        const int y = int(c.d.output_scanline);
        JSAMPROW rp = c.row.data();
        if (jpeg_read_scanlines(&c.d, &rp, 1) != 1) {
            std::snprintf(c.err.msg, sizeof c.err.msg, "truncated image data");
            return false;
        }
        if (c.means) {
            for (int x = 0; x < img.width; ++x)
                for (int s = 0; s < img.channels; ++s)
                    c.means->add(s, std::size_t(x), std::size_t(y), float(c.row[std::size_t(x) * img.channels + s]));
            continue;
        }
        // Spreads the interleaved row over the planes: sample s of pixel x goes to plane s, at y *
        // width + x.
        for (int x = 0; x < img.width; ++x)
            for (int s = 0; s < img.channels; ++s)
                img.data[std::size_t(s) * n + std::size_t(y) * img.width + x] = float(c.row[std::size_t(x) * img.channels + s]);
    }
    if (c.d.saw_JFIF_marker) {
        img.jpeg.hasDensity = true;
        img.jpeg.densityUnit = c.d.density_unit;
        img.jpeg.xDensity = c.d.X_density;
        img.jpeg.yDensity = c.d.Y_density;
    }
    // The bytes are copied because the list belongs to the decoder and goes away with it.
    for (jpeg_saved_marker_ptr m = c.d.marker_list; m; m = m->next)
        img.jpeg.markers.emplace_back(m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length));
    jpeg_finish_decompress(&c.d);
    return true;
}

bool jpegWriteCore(JpegCtx &c)
{
    if (setjmp(c.err.jb))
        return false;
    const Image &img = *c.src;
    jpeg_stdio_dest(&c.cc, c.fp);
    c.cc.image_width = JDIMENSION(img.width);
    c.cc.image_height = JDIMENSION(img.height);
    c.cc.input_components = img.channels;
    c.cc.in_color_space = img.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Needs the input colour space set above, and resets quality, sampling and density, so those
    // settings have to follow it.
    jpeg_set_defaults(&c.cc);
    // JPEG cannot keep the pixels it is given; the highest quality and full colour resolution
    // (no chroma subsampling) keep what the engine left alone as close as it can.
    jpeg_set_quality(&c.cc, 100, TRUE);
    for (int k = 0; k < c.cc.num_components; ++k) {
        c.cc.comp_info[k].h_samp_factor = 1;
        c.cc.comp_info[k].v_samp_factor = 1;
    }
    if (img.jpeg.hasDensity) {
        c.cc.density_unit = UINT8(img.jpeg.densityUnit);
        c.cc.X_density = UINT16(img.jpeg.xDensity);
        c.cc.Y_density = UINT16(img.jpeg.yDensity);
    }
    jpeg_start_compress(&c.cc, TRUE);
    // Markers have their place after the start of compression and before the first row; libjpeg
    // reports an error for them anywhere else.
    for (const auto &[marker, bytes] : img.jpeg.markers)
        jpeg_write_marker(&c.cc, marker, bytes.data(), unsigned(bytes.size()));
    const std::size_t n = img.planeSize();
    c.row.assign(std::size_t(img.width) * img.channels, 0);
    for (int y = 0; y < img.height; ++y) {
        // Brings the planes back to interleaved order. quantise() keeps each value in range for
        // the cast: 254.6 becomes 255, 300 becomes 255 and NaN becomes 0.
        for (int x = 0; x < img.width; ++x)
            for (int s = 0; s < img.channels; ++s)
                c.row[std::size_t(x) * img.channels + s] =
                    std::uint8_t(quantise(img.data[std::size_t(s) * n + std::size_t(y) * img.width + x], 0, 255));
        JSAMPROW rp = c.row.data();
        // Cleared for each row, so that after a failure errno speaks of this write and not of
        // something older.
        errno = 0;
        jpeg_write_scanlines(&c.cc, &rp, 1);
    }
    errno = 0;
    jpeg_finish_compress(&c.cc);
    return true;
}

} // namespace

ReadResult readJpeg(const std::string &path, BlockMeans *means)
{
    ReadResult r;
    auto c = std::make_unique<JpegCtx>();
    Image img;
    img.format = FileFormat::Jpeg;
    c->img = &img;
    c->means = means;
    c->path = path;
    c->fp = std::fopen(path.c_str(), "rb");
    if (!c->fp) {
        r.error = "cannot open " + path + ": " + std::strerror(errno);
        return r;
    }
    // The error manager has to be in place before the codec object is created, since creation can
    // already report errors through it.
    c->d.err = jpeg_std_error(&c->err.mgr);
    c->err.mgr.error_exit = jpegErrorExit;
    c->err.mgr.emit_message = jpegEmit;
    jpeg_create_decompress(&c->d);
    bool ok = false;
    try {
        ok = jpegReadCore(*c);
    } catch (const std::bad_alloc &) {
        // Allocations for the row, the planes and the markers can throw. Catching here lets the
        // cleanup below run for that case too.
        std::snprintf(c->err.msg, sizeof c->err.msg, "out of memory");
    }
    jpeg_destroy_decompress(&c->d);
    std::fclose(c->fp);
    if (!ok) {
        r.error = "cannot read JPEG " + path + ": " + c->err.msg;
        return r;
    }
    r.image = std::move(img);
    return r;
}

std::string writeJpeg(const Image &img, const std::string &path)
{
    auto c = std::make_unique<JpegCtx>();
    c->src = &img;
    c->fp = std::fopen(path.c_str(), "wb");
    if (!c->fp)
        return "cannot create " + path + ": " + std::strerror(errno);
    c->cc.err = jpeg_std_error(&c->err.mgr);
    c->err.mgr.error_exit = jpegErrorExit;
    jpeg_create_compress(&c->cc);
    bool ok = jpegWriteCore(*c);
    // Saved at once, because the cleanup that follows may change errno.
    int cause = ok ? 0 : errno;
    jpeg_destroy_compress(&c->cc);
    errno = 0;
    // Closing flushes what is still buffered, so a full disk may show up only here. An earlier
    // failure keeps its own cause.
    if (std::fclose(c->fp) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (!ok)
        return "cannot write JPEG " + path + ": " + writeCause(cause, c->err.msg[0] ? c->err.msg : "write error");
    return {};
}

} // namespace quorvel2::io
