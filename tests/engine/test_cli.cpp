// The quorvel2 command as the app drives it: arguments, parameter file,
// exit codes, progress output, atomic outputs and cancellation.
#include "testkit.h"

#include "quorvel2/image_file.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fitsio.h>
#include <sched.h>

using namespace quorvel2;
using namespace testkit;

namespace {

const std::string kExe = QUORVEL2_EXE;
const std::string kWeights = QUORVEL2_WEIGHTS;

// A small field: a few stars and one broad nebula knot, linear or asinh-stretched,
// quantised to the target type.
Image smallField(FileFormat fmt = FileFormat::Tiff, int bits = 16, bool isFloat = false, int channels = 1,
                 bool stretched = false)
{
    // Other cases probe fixed pixels of this field: (30, 26) on the brightest star, (65, 20) on
    // the knot, and (50, 75), (90, 5) and (90, 75) on empty sky. Moving a star, the knot or the
    // borders means changing those probes in removalCases, starHeight and multiPartCases too.
    Sky sky;
    sky.w = 96;
    sky.h = 80;
    sky.channels = channels;
    sky.stars = {{30.3, 25.6, 4000, 3.0}, {70.5, 55.2, 1500, 3.0}, {20.2, 60.7, 800, 3.0}};
    sky.knots = {{65, 20, 900, 6}};
    Image img = makeImage(fmt, bits, isFloat, channels, sky.w, sky.h);
    sky.render(img, 0, 65535);
    // Integer types other than 8-bit all get 65535 as full scale, 32-bit ones included.
    const double full = isFloat ? 1.0 : (bits == 8 ? 255.0 : 65535.0);
    for (auto &v : img.data) {
        // Pixels are brought to a range of 0 to 1 before the stretch, which leaves both ends in
        // place and lifts what is faint: 0.01 becomes asinh(2) / asinh(200), about 0.24.
        double x = v / 65535.0;
        if (stretched)
            x = std::asinh(x * 200.0) / std::asinh(200.0);
        x *= full;
        v = isFloat ? float(x) : float(std::nearbyint(x));
    }
    // FITS stores 16-bit integers as signed, so unsigned data needs a BZERO of 32768; a BITPIX of
    // -32 means 32-bit floats. The OBSERVER card is a marker that removalCases looks for in the
    // output's header.
    if (fmt == FileFormat::Fits) {
        img.fits.bitpix = isFloat ? -32 : bits;
        if (bits == 16) {
            img.fits.bzero = 32768;
            img.fits.hasScaleCards = true;
        }
        img.fits.cards.push_back("OBSERVER= 'cli test'");
    }
    return img;
}

std::vector<std::string> args(const std::string &in, const std::string &out, const std::string &mask,
                              const std::string &weights = kWeights, const std::string &stride = "256")
{
    // Weights and stride have defaults because they are what the error cases replace; the three
    // paths differ in nearly every run.
    return {"-s", stride, "-i", in, "-o", out, "-m", mask, "-w", weights};
}

void usageCases(TempDir &dir)
{
    // The input is a good image, so a refusal below can only come from the arguments.
    Image img = smallField();
    writeImage(img, dir / "u.tif", FileFormat::Tiff);
    const std::string in = dir / "u.tif", out = dir / "uo.tif", mask = dir / "um.tif";
    struct Row {
        const char *name;
        std::vector<std::string> argv;
    };
    // The strides sit just outside what is accepted: determinismCases runs with 2 and with 512,
    // while 514 is the next even number up, 255 is odd and 0 is too small. "12x" must be refused
    // as a whole, not read as 12.
    const std::vector<Row> rows = {
        {"no arguments", {}},
        {"missing weights", {"-s", "256", "-i", in, "-o", out, "-m", mask}},
        {"dangling option", {"-s", "256", "-i", in, "-o", out, "-m", mask, "-w"}},
        {"odd stride", args(in, out, mask, kWeights, "255")},
        {"stride too large", args(in, out, mask, kWeights, "514")},
        {"stride zero", args(in, out, mask, kWeights, "0")},
        {"stride not a number", args(in, out, mask, kWeights, "12x")},
        {"negative stride", args(in, out, mask, kWeights, "-2")},
        {"unknown option", {"-s", "256", "-i", in, "-o", out, "-m", mask, "-w", kWeights, "-x", "1"}},
        {"repeated option", {"-s", "256", "-i", in, "-i", in, "-o", out, "-m", mask, "-w", kWeights}},
        {"same output and mask", args(in, out, out)},
        {"output of another format", args(in, dir / "uo.png", mask)},
        {"help with extra argument", {"--help", "x"}},
    };
    for (const Row &r : rows)
        runCase(std::string("usage error: ") + r.name, [&] {
            // A usage error has its own exit code, 2, apart from 3 for the parameter file, 4 for
            // the input and 6 for an output.
            ProcResult p = run(kExe, r.argv, dir.path);
            CHECK(p.exitCode == 2);
            CHECK(contains(p.err, "usage: quorvel2"));
            CHECK(!exists(out) && !exists(mask));
        });
    runCase("help and version", [&] {
        ProcResult h = run(kExe, {"--help"}, dir.path);
        CHECK(h.exitCode == 0);
        // Fragments that the help text must keep; the two leading spaces tie the digits 3 and 6 to
        // the list of exit codes.
        for (const char *s : {"-s STRIDE", "does not depend on it", "megapixels", "exit codes", "  3  parameter",
                              "  6  an output", "SIGHUP or SIGQUIT", "three different files"})
            CHECK_MSG(contains(h.out, s), s);
        ProcResult v = run(kExe, {"--version"}, dir.path);
        CHECK(v.exitCode == 0 && contains(v.out, "quorvel2 "));
    });
}

void parameterCases(TempDir &dir)
{
    Image img = smallField();
    writeImage(img, dir / "p.tif", FileFormat::Tiff);
    // text becomes the whole parameter file, line is the line the message must name, counted from
    // 1, and says is a part of its wording.
    struct Row {
        const char *name;
        std::string text;
        int line;
        const char *says;
    };
    const std::vector<Row> rows = {
        {"unknown key", "detect_sigma = 4\n# fine\nbogus_key = 1\n", 3, "unknown key"},
        {"missing equals", "\n\ndetect_sigma 4\n", 3, "key = value"},
        {"not a number", "detect_sigma = four\n", 1, "not a number"},
        {"trailing junk", "noise_tile = 32px\n", 1, "not a number"},
        {"out of range low", "threads = 0\nsaturation_fraction = 0.1\n", 2, "out of range"},
        {"out of range high", "detect_sigma = 101\n", 1, "out of range"},
        {"halo above a quarter of the light", "halo_width = 20\nhalo_fraction = 0.3\n", 2, "out of range"},
        {"fraction for whole number", "noise_tile = 31.5\n", 1, "whole number"},
        {"duplicate key", "detect_sigma = 4\ndetect_sigma = 5\n", 2, "twice"},
        {"missing value", "detect_sigma =\n", 1, "missing value"},
        {"missing key", "= 4\n", 1, "missing key"},
        {"infinite", "inpaint_sigma = inf\n", 1, "not a number"},
    };
    for (const Row &r : rows)
        runCase(std::string("parameter error: ") + r.name, [&] {
            // The same file is rewritten for each row, so one row's text never reaches the next.
            const std::string w = dir / "bad.pt";
            writeFile(w, r.text);
            ProcResult p = run(kExe, args(dir / "p.tif", dir / "po.tif", dir / "pm.tif", w), dir.path);
            CHECK(p.exitCode == 3);
            // The message must begin its place with path, colon, line number, colon, the form in
            // which compilers report errors.
            CHECK_MSG(contains(p.err, w + ":" + std::to_string(r.line) + ":"), p.err);
            CHECK_MSG(contains(p.err, r.says), p.err);
            CHECK(!exists(dir / "po.tif") && !exists(dir / "pm.tif"));
        });
    // Neither path gives any text to parse, so there is no line number to look for, just the path.
    runCase("parameter file missing or a folder", [&] {
        for (const std::string &w : {dir / "absent.pt", dir.path}) {
            ProcResult p = run(kExe, args(dir / "p.tif", dir / "po.tif", dir / "pm.tif", w), dir.path);
            CHECK(p.exitCode == 3);
            CHECK_MSG(contains(p.err, w), p.err);
        }
    });
    // This has to stay after the rows above: it leaves po.tif and pm.tif behind, and each of those
    // rows checks that neither exists.
    runCase("shipped parameter file is accepted", [&] {
        ProcResult p = run(kExe, args(dir / "p.tif", dir / "po.tif", dir / "pm.tif"), dir.path);
        CHECK_MSG(p.exitCode == 0, p.err);
    });
}

void inputOutputErrorCases(TempDir &dir)
{
    struct Row {
        const char *name;
        std::string file, content;
    };
    // Each content fails at a different point: no file at all, bytes that are no TIFF, a file of
    // no length, an extension the engine does not take, and a FITS header that stops after its
    // first card.
    const std::vector<Row> rows = {
        {"missing input", "missing.tif", ""},
        {"garbage tiff", "garbage.tif", std::string(3000, 'x')},
        {"empty png", "empty.png", ""},
        {"unsupported extension", "pic.bmp", "BM...."},
        {"truncated fits", "cut.fits", "SIMPLE  =                    T"},
    };
    for (const Row &r : rows)
        runCase(std::string("input error: ") + r.name, [&] {
            // The name is compared as a std::string so that the text decides, not the address of
            // the literal. The missing input is the one row for which no file is made.
            if (r.name != std::string("missing input"))
                writeFile(dir / r.file, r.content);
            // The outputs take the input's extension. With another one the run could end as a
            // usage error, exit 2, before the input was ever read.
            const std::string ext = r.file.substr(r.file.find('.'));
            ProcResult p = run(kExe, args(dir / r.file, dir / ("io" + ext), dir / ("im" + ext)), dir.path);
            CHECK(p.exitCode == 4);
            CHECK_MSG(contains(p.err, r.file), p.err);
            CHECK(!exists(dir / ("io" + ext)) && !exists(dir / ("im" + ext)));
        });
    runCase("output folder missing leaves earlier output untouched", [&] {
        writeImage(smallField(), dir / "o.tif", FileFormat::Tiff);
        writeFile(dir / "keep.tif", "earlier result");
        // The listing is taken once both files are in place. Comparing it afterwards also catches
        // a half-written or temporary file left in the folder, which a look at the two output
        // names would miss.
        const auto before = dir.list();
        // The image output could be written and just the mask's folder is missing. The earlier
        // keep.tif must survive even so: the two outputs are replaced together or not at all.
        ProcResult p = run(kExe, args(dir / "o.tif", dir / "keep.tif", dir / "no/such/dir/m.tif"), dir.path);
        CHECK(p.exitCode == 6);
        CHECK_MSG(contains(p.err, "no/such/dir"), p.err);
        CHECK(readFile(dir / "keep.tif") == "earlier result");
        CHECK(dir.list() == before);
    });
}

// No bounds are checked: c, x and y must lie inside the image. A plane is stored row by row, so
// the pixel is at y * width + x.
double at(const Image &img, int c, int x, int y) { return img.plane(c)[std::size_t(y) * img.width + x]; }

// The line printed after the progress line ends.
std::string summaryAfterProgress(const std::string &out)
{
    // The end marker is six characters long: the carriage return, "100%" and the newline. Text
    // without it gives an empty summary, which then fails the checks made on it.
    const auto end = out.find("\r100%\n");
    if (end == std::string::npos)
        return {};
    const auto start = end + 6;
    return out.substr(start, out.find('\n', start) - start);
}

int starsRemoved(const std::string &summary)
{
    // The count follows the last comma: "linear data, star width 3.0 px (FWHM), 3 stars removed"
    // gives 3. A summary with no comma gives -1, and so does an empty one.
    const auto comma = summary.rfind(", ");
    return comma == std::string::npos ? -1 : std::atoi(summary.c_str() + comma + 2);
}

void removalCases(TempDir &dir)
{
    struct Row {
        const char *name;
        FileFormat fmt;
        const char *ext;
        int bits;
        bool isFloat;
        int channels;
        bool alpha;
        bool stretched;
    };
    // Both spellings of an extension occur, tif and tiff as well as fits and fit. Linear and
    // stretched data are mixed over the formats because the engine has to tell them apart by
    // itself and say which it found.
    const Row rows[] = {
        {"tiff 16-bit mono", FileFormat::Tiff, "tif", 16, false, 1, false, false},
        {"tiff 16-bit rgb stretched", FileFormat::Tiff, "tiff", 16, false, 3, false, true},
        {"tiff float rgb", FileFormat::Tiff, "tif", 32, true, 3, false, false},
        {"tiff 8-bit mono stretched", FileFormat::Tiff, "tif", 8, false, 1, false, true},
        {"png 16-bit rgba", FileFormat::Png, "png", 16, false, 3, true, false},
        {"png 8-bit grey stretched", FileFormat::Png, "png", 8, false, 1, false, true},
        {"jpeg rgb stretched", FileFormat::Jpeg, "jpg", 8, false, 3, false, true},
        {"fits unsigned 16", FileFormat::Fits, "fits", 16, false, 1, false, false},
        // A 16-bit camera's frame kept in 32-bit integers: the type's range is
        // no guide to where the data's full scale lies.
        {"fits 32-bit integer colour", FileFormat::Fits, "fits", 32, false, 3, false, false},
        {"fits float colour", FileFormat::Fits, "fit", 32, true, 3, false, false},
    };
    for (const Row &r : rows)
        runCase(std::string("removal: ") + r.name, [&] {
            Image img = smallField(r.fmt, r.bits, r.isFloat, r.channels, r.stretched);
            if (r.alpha) {
                // A pattern that changes from pixel to pixel, so a shifted or smoothed alpha plane
                // shows. The 7680 pixels times 13 pass 65535, and the remainder brings them back
                // into the 16-bit range: pixel 5042 gets 10.
                img.alpha.assign(img.planeSize(), 0.f);
                for (std::size_t i = 0; i < img.alpha.size(); ++i)
                    img.alpha[i] = float((i * 13) % 65536);
            }
            const std::string in = dir / (std::string("in.") + r.ext), out = dir / (std::string("out.") + r.ext),
                              mask = dir / (std::string("mask.") + r.ext);
            // The checks below compare with the file as read back, not with img: JPEG coding has
            // already changed the pixels by then, and the engine never sees the values from
            // before.
            CHECK(writeImage(img, in, r.fmt).empty());
            const Image input = *readImage(in).image;
            ProcResult p = run(kExe, args(in, out, mask), dir.path);
            CHECK_MSG(p.exitCode == 0, p.err);
            CHECK(contains(p.out, "processing " + in));
            CHECK(contains(p.out, "\r100%"));
            // After the progress line, one line a person can read.
            const std::string summary = summaryAfterProgress(p.out);
            const std::string scale = r.stretched ? "stretched data" : "linear data";
            // rfind with position 0 tests that the summary starts with the text. Both the singular
            // and the plural wording are allowed.
            CHECK_MSG(summary.rfind(scale + ", star width ", 0) == 0 && contains(summary, " px (FWHM), ") &&
                          (contains(summary, " stars removed") || contains(summary, " 1 star removed")),
                      summary);
            // An unreadable summary counts as -1 and fails here as well.
            CHECK_MSG(starsRemoved(summary) >= 2, summary);
            CHECK(contains(p.out, "wrote " + out) && contains(p.out, "wrote " + mask));
            ReadResult o = readImage(out), m = readImage(mask);
            CHECK_MSG(o.image && m.image, o.error + m.error);
            if (!o.image || !m.image)
                return;
            const Image &O = *o.image, &M = *m.image;
            CHECK(O.width == img.width && O.height == img.height && O.channels == img.channels);
            CHECK(O.bitsPerSample == input.bitsPerSample && O.isFloat == input.isFloat);
            CHECK(M.width == img.width && M.height == img.height && M.bitsPerSample == input.bitsPerSample &&
                  M.isFloat == input.isFloat && M.format == r.fmt);
            // Alpha is not to be filtered or rescaled, so it must be equal value for value. For
            // images without one, both sides are expected to be empty.
            CHECK(O.alpha == input.alpha);
            if (r.fmt == FileFormat::Fits) {
                // The sample type and its offset must both be kept, or the same stored numbers
                // would mean other pixel values.
                CHECK(O.fits.bitpix == input.fits.bitpix && O.fits.bzero == input.fits.bzero);
                bool card = false;
                for (const auto &c : O.fits.cards)
                    card |= contains(c, "cli test");
                CHECK(card);
            }
            // Local background: median of a ring well outside the star.
            auto ringMedian = [&](const Image &I, int c, int cx, int cy) {
                // The ring covers radii from 10 to 12 px, compared as squares, 100 to 144. Pixels
                // beyond the border are left out, so the ring must have some part inside the
                // image.
                std::vector<double> v;
                for (int y = cy - 12; y <= cy + 12; ++y)
                    for (int x = cx - 12; x <= cx + 12; ++x) {
                        const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                        if (r2 >= 100 && r2 <= 144 && x >= 0 && y >= 0 && x < I.width && y < I.height)
                            v.push_back(at(I, c, x, y));
                    }
                // nth_element puts just the middle value in its place, which is all a median
                // needs. Noise peaks or a neighbour's wing on a small part of the ring hardly move
                // it.
                std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
                return v[v.size() / 2];
            };
            const double full = M.isFloat ? 1.0 : M.typeRange().second;
            for (int c = 0; c < img.channels; ++c) {
                // The bright star: input stands far above its surroundings, output does not.
                const double bgIn = ringMedian(input, c, 30, 26), bgOut = ringMedian(O, c, 30, 26);
                // peakOut starts far below zero since a cleaned star may lie under its
                // surroundings; starting at 0 would hide that.
                double peakIn = 0, peakOut = -1e30;
                // The window of 5 by 4 pixels takes in the star's centre at (30.3, 25.6) and its
                // nearest neighbours, so the brightest pixel is found without knowing which one it
                // is.
                for (int y = 24; y <= 27; ++y)
                    for (int x = 28; x <= 32; ++x) {
                        peakIn = std::max(peakIn, at(input, c, x, y) - bgIn);
                        peakOut = std::max(peakOut, at(O, c, x, y) - bgOut);
                    }
                CHECK_MSG(peakOut < 0.15 * peakIn, std::to_string(peakOut) + " vs " + std::to_string(peakIn));
                // The broad knot survives: its centre keeps most of its height.
                const double knotIn = at(input, c, 65, 20) - ringMedian(input, c, 65, 20) * 0 - at(input, c, 90, 5);
                // The knot's height is taken against (90, 5), a pixel of empty sky that must
                // itself come through unchanged.
                const double knotOut = at(O, c, 65, 20) - at(O, c, 90, 5);
                CHECK_MSG(std::fabs(knotOut - knotIn) < 0.2 * std::fabs(knotIn) + 3,
                          std::to_string(knotOut) + " vs " + std::to_string(knotIn));
            }
            // Mask: full scale on the star, zero on the knot and on empty sky.
            // JPEG's lossy coding may shave a little off full scale.
            CHECK(at(M, 0, 30, 26) >= (r.fmt == FileFormat::Jpeg ? 0.9 : 0.99) * full);
            // Exactly zero, for JPEG too: flat black survives its coding.
            CHECK(at(M, 0, 65, 20) == 0);
            CHECK(at(M, 0, 90, 75) == 0);
            // Pixels far from every star are left exactly as they were.
            for (int c = 0; c < img.channels; ++c)
                CHECK(at(O, c, 50, 75) == at(input, c, 50, 75) && at(O, c, 90, 5) == at(input, c, 90, 5));
        });
}

// Peak above the local background, measured as the median of a ring around the point.
double bump(const Image &I, int c, double cx, double cy)
{
    // The ring lies 11 to 14 px out. A star closer than that to the point raises the peak search
    // only if it reaches the centre, and the median takes little notice of it in the ring.
    std::vector<double> ring;
    for (int y = int(cy) - 14; y <= int(cy) + 14; ++y)
        for (int x = int(cx) - 14; x <= int(cx) + 14; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            if (r >= 11 && r <= 14 && x >= 0 && y >= 0 && x < I.width && y < I.height)
                ring.push_back(at(I, c, x, y));
        }
    std::nth_element(ring.begin(), ring.begin() + ring.size() / 2, ring.end());
    // The highest of up to nine pixels is taken, so plain noise gives a small positive value, not
    // 0; limits on what is left of a star must allow for that. A centre too far outside the image
    // would leave -1e30.
    double peak = -1e30;
    for (int y = int(cy) - 1; y <= int(cy) + 1; ++y)
        for (int x = int(cx) - 1; x <= int(cx) + 1; ++x)
            if (x >= 0 && y >= 0 && x < I.width && y < I.height)
                peak = std::max(peak, at(I, c, x, y));
    return peak - ring[ring.size() / 2];
}

// Renders `sky` into NAME.tif (16-bit), runs the engine on it and reads back
// NAME-out.tif and NAME-mask.tif.  `input` gets the rendered image; the
// outputs are empty, after a failed check, when the run did not succeed.
struct FieldRun {
    Image input;
    std::optional<Image> out, mask;
};
FieldRun runOnSky(TempDir &dir, const Sky &sky, const std::string &name)
{
    // The files stay in the shared folder, so each call needs a name of its own.
    FieldRun r;
    r.input = makeImage(FileFormat::Tiff, 16, false, 1, sky.w, sky.h);
    sky.render(r.input, 0, 65535);
    writeImage(r.input, dir / (name + ".tif"), FileFormat::Tiff);
    ProcResult p = run(kExe, args(dir / (name + ".tif"), dir / (name + "-out.tif"), dir / (name + "-mask.tif")), dir.path);
    CHECK_MSG(p.exitCode == 0, p.err);
    // A read that fails leaves the optional empty. Callers must test both, or the one they use,
    // before looking at pixels.
    r.out = readImage(dir / (name + "-out.tif")).image;
    r.mask = readImage(dir / (name + "-mask.tif")).image;
    CHECK(r.out && r.mask);
    return r;
}

void difficultStarCases(TempDir &dir)
{
    // A clipped star, a clipped star centred just off the left edge, a faint
    // star on the wing of a bright one, bright stars centred on the image's
    // last row and column, and a knot that must stay.
    struct Row {
        const char *name;
        SkyStar star;
        bool clipped;
    };
    // Peaks of 200000 and 300000 lie far above the 65535 a pixel can hold. The faint star is 7 px
    // from the bright one it sits beside. Row 159 and column 199 are the last of this 200 by 160
    // field, and the centres at 159.2 and 199.4 lie just past them.
    const std::vector<Row> rows = {
        {"clipped star", {60.4, 50.3, 200000, 3.0}, true},
        {"clipped star off the left edge", {-1.5, 110.2, 300000, 3.0}, true},
        {"bright star", {140.2, 60.6, 20000, 3.0}, false},
        {"faint star on its wing", {146.7, 63.1, 600, 3.0}, false},
        {"isolated faint star", {150.3, 130.8, 250, 3.0}, false},
        {"bright star centred on the bottom row", {90.3, 159.2, 20000, 3.0}, false},
        {"bright star centred in the last column", {199.4, 20.7, 12000, 3.0}, false},
    };
    Sky sky;
    sky.w = 200;
    sky.h = 160;
    sky.noise = 15;
    // All the stars go into one sky and one run, so each is removed in the presence of the others;
    // the rows then become separate cases on the same result.
    for (const auto &r : rows)
        sky.stars.push_back(r.star);
    sky.knots = {{100, 120, 700, 7}};
    const FieldRun field = runOnSky(dir, sky, "hard");
    if (!field.out || !field.mask)
        return;
    const Image &img = field.input;
    const auto &o = field.out;
    const auto &m = field.mask;
    for (const auto &r : rows)
        runCase(std::string("difficult: ") + r.name + " removed and masked", [&] {
            // The star at x = -1.5 has no centre in the image, so it is probed at column 0.
            const double cx = std::max(0.0, r.star.x), cy = r.star.y;
            // What may be left depends on the star: one of 250 is held to the noise limit, 4 x 15
            // = 60, one of 20000 to 2% of its height, about 400.
            const double before = bump(img, 0, cx, cy), after = bump(*o, 0, cx, cy);
            CHECK(before > 3 * sky.noise);
            // Residual within a few noise sigma, or a small share of a bright star.
            CHECK_MSG(after < std::max(4 * sky.noise, 0.02 * before),
                      std::to_string(after) + " left of " + std::to_string(before));
            CHECK(at(*m, 0, int(std::lround(cx)), int(std::lround(cy))) > 0);
            // Clipped pixels hold no profile to subtract, so they have rules of their own: the
            // image must fall below half of full scale there, and the mask must be at full scale
            // exactly.
            if (r.clipped) {
                // The clipped core is filled from its surroundings, not left white.
                CHECK(at(*o, 0, int(std::lround(cx)), int(std::lround(cy))) < 0.5 * 65535);
                CHECK(at(*m, 0, int(std::lround(cx)), int(std::lround(cy))) == 65535);
            }
        });
    runCase("difficult: knot between them kept", [&] {
        const double before = bump(img, 0, 100, 120), after = bump(*o, 0, 100, 120);
        CHECK_MSG(std::fabs(after - before) < 0.15 * before, std::to_string(after) + " vs " + std::to_string(before));
        // A kept object must not appear in the mask, even faintly.
        CHECK(at(*m, 0, 100, 120) == 0);
    });
}

// Mean light above the sky's known background within radius r of (cx, cy).
double excess(const Image &I, const Sky &sky, double cx, double cy, double r)
{
    // A mean over the disc, so noise averages out where bump's maximum would pick it up. Nothing
    // is clipped at the border: the disc must lie wholly inside the image.
    double sum = 0;
    int n = 0;
    for (int y = int(cy - r); y <= int(cy + r) + 1; ++y)
        for (int x = int(cx - r); x <= int(cx + r) + 1; ++x)
            if (std::hypot(x - cx, y - cy) <= r) {
                sum += at(I, 0, x, y) - sky.background(x, y);
                ++n;
            }
    return sum / n;
}

void nebulaFlankCases(TempDir &dir)
{
    // Faint stars on the steep flanks of a bright, broad nebula knot: on the
    // slope they make no peak of their own in a smoothed image.
    Sky sky;
    sky.w = 180;
    sky.h = 180;
    sky.noise = 15;
    sky.knots = {{90, 90, 1500, 12}};
    // A Gaussian knot is steepest one sigma from its centre, 12 px here, so 14 px out is still on
    // the steep part.
    const double d = 14;
    // Four stars a quarter turn apart; the extra 0.3 radians keeps them off the knot's own row and
    // column.
    for (int k = 0; k < 4; ++k)
        sky.stars.push_back({90 + d * std::cos(k * M_PI / 2 + 0.3), 90 + d * std::sin(k * M_PI / 2 + 0.3), 300, 3.0});
    const FieldRun field = runOnSky(dir, sky, "flank");
    if (!field.out)
        return;
    const Image &img = field.input;
    const auto &o = field.out;
    for (std::size_t k = 0; k < sky.stars.size(); ++k)
        runCase("flank of a nebula knot: star " + std::to_string(k + 1) + " removed", [&] {
            const auto &st = sky.stars[k];
            // The light is measured against the known background because a ring around a star on
            // the slope would run from the knot's bright side to its dark one and give no true
            // level.
            const double before = excess(img, sky, st.x, st.y, 2), after = excess(*o, sky, st.x, st.y, 2);
            // Shows that the star was there to be removed; without it a star too faint to see
            // would pass.
            CHECK(before > 5 * sky.noise);
            CHECK_MSG(after < 0.25 * before, std::to_string(after) + " left of " + std::to_string(before));
        });
    runCase("flank of a nebula knot: the knot kept", [&] {
        // The knot is part of the background: its core comes out as it went in.
        const double change = excess(*o, sky, 90, 90, 3) - excess(img, sky, 90, 90, 3);
        // The mean over the core may move by less than the noise of a single pixel, 15, on a knot
        // 1500 high.
        CHECK_MSG(std::fabs(change) < sky.noise, std::to_string(change));
    });
}

// Twelve bright stars spread over the field, for the engine to measure its PSF from.
void addPsfStars(Sky &sky, std::uint64_t seed, double fwhm)
{
    // A fixed seed gives the same stars at each run. The braces below also fix the order in which
    // x, y and peak draw their numbers. Centres stay at least 20 px from the border, and the peaks
    // run from 2000 to 8000.
    Rng rng(seed);
    for (int i = 0; i < 12; ++i)
        sky.stars.push_back({20 + (sky.w - 40) * rng.uniform(), 20 + (sky.h - 40) * rng.uniform(),
                             2000 + 6000 * rng.uniform(), fwhm});
}

void compactKnotCases(TempDir &dir)
{
    // Knots of nebula only a little wider than the stars, as faint as the
    // faintest stars here: the width alone does not tell them apart, the
    // missing wings of their profile do.
    Sky sky;
    sky.w = 260;
    sky.h = 200;
    sky.noise = 15;
    addPsfStars(sky, 5, 4.0);
    // One list serves both to draw the faint stars and to check them, since sky.stars also holds
    // the twelve bright ones.
    const double faint[][2] = {{60.3, 150.6}, {130.7, 40.2}, {210.2, 120.4}};
    for (const auto &p : faint)
        sky.stars.push_back({p[0], p[1], 240, 4.0});
    // A Gaussian's full width at half height is 2.3548 sigma, so 5 px becomes a sigma of about
    // 2.12.
    const double knotSigma = 5.0 / 2.3548; // FWHM 1.25 times the stars: within the width limit
    sky.knots = {{95.4, 95.6, 300, knotSigma}, {175.6, 170.3, 300, knotSigma}, {230.3, 45.7, 300, knotSigma}};
    const FieldRun field = runOnSky(dir, sky, "knots");
    if (!field.out)
        return;
    const Image &img = field.input;
    const auto &o = field.out;
    runCase("compact knots a little wider than the stars kept", [&] {
        for (const auto &k : sky.knots) {
            // The knots must keep their height to within a quarter either way, so a hole cut into
            // one fails as well as a knot taken off.
            const double before = bump(img, 0, k.x, k.y), after = bump(*o, 0, k.x, k.y);
            CHECK_MSG(std::fabs(after - before) < 0.25 * before,
                      "knot at " + std::to_string(k.x) + ": " + std::to_string(after) + " of " + std::to_string(before));
        }
    });
    runCase("stars as faint as those knots removed", [&] {
        for (const auto &f : faint) {
            // Up to 30% of a star of 240 may be left, some 72 units or just under five times the
            // noise, which leaves room for the noise in bump's maximum.
            const double before = bump(img, 0, f[0], f[1]), after = bump(*o, 0, f[0], f[1]);
            CHECK_MSG(after < 0.3 * before, "star at " + std::to_string(f[0]) + ": " + std::to_string(after) + " left of " +
                                                std::to_string(before));
        }
    });
}

void starsOnNebulaBumpCases(TempDir &dir)
{
    // Stars on curved nebula fit too wide against a plane, in the small
    // window and in the wide one a bright star is refitted in.  Against a
    // curved background they show the PSF's width and wings, and are removed.
    // Beside a compact knot not even a curve follows the nebula; the star's
    // core alone shows its width.  Beside a straight filament a plane under
    // the star rises into the filament and cuts the star's wings off.  The
    // nebula stays either way.
    struct Row {
        const char *name;
        SkyStar star;
        SkyKnot bump;
        bool ridge = false; // the bump drawn all along the column through it, as a straight filament
    };
    // The bumps differ in how far they reach past the star: the second centre is 13.4 px away with
    // a sigma of 10, the third just 4.5 px away with a sigma of 2.5.
    const Row rows[] = {
        {"wide star on a nebula bump removed", {120.3, 100.6, 3000, 5.0}, {122.0, 102.0, 2000, 14.0}},
        {"bright star on the flank of a bright knot removed", {120.3, 100.6, 8000, 5.0}, {132.3, 106.6, 6000, 10.0}},
        {"bright star beside a compact knot removed", {120.3, 100.6, 4000, 3.0}, {124.3, 102.6, 3000, 2.5}},
        {"star beside a straight filament removed", {120.3, 100.6, 1300, 3.1}, {127.3, 100.6, 1500, 4.0}, true},
    };
    int n = 0;
    for (const Row &row : rows) {
        Sky sky;
        sky.w = 240;
        sky.h = 200;
        sky.noise = 15;
        // The twelve stars get this row's width, so the PSF the engine measures fits the star
        // under test.
        addPsfStars(sky, 7, row.star.fwhm);
        sky.stars.push_back(row.star);
        sky.knots = {row.bump};
        // Gaussians of height p, one every step along a line, add up to a ridge of about p * sigma
        // * sqrt(2 pi) / step. Solved for p, the row's 1500 with sigma 4 gives about 224 for each
        // knot. The column runs three sigma past both borders so that the ridge does not fade at
        // its ends.
        if (row.ridge) {
            // Knots 1.5 px apart down the column make a ridge of the bump's height.
            const double step = 1.5, peak = row.bump.peak * step / (row.bump.sigma * std::sqrt(2 * M_PI));
            sky.knots.clear();
            for (double y = -3 * row.bump.sigma; y < sky.h + 3 * row.bump.sigma; y += step)
                sky.knots.push_back({row.bump.x, y, peak, row.bump.sigma});
        }
        // The counter keeps the rows' files apart in the shared folder.
        const FieldRun field = runOnSky(dir, sky, "bump" + std::to_string(++n));
        // A failed run skips this row alone; the others still get their turn.
        if (!field.out || !field.mask)
            continue;
        runCase(row.name, [&] {
            const SkyStar &star = row.star;
            const double before = excess(field.input, sky, star.x, star.y, 2);
            const double after = excess(*field.out, sky, star.x, star.y, 2);
            CHECK(before > 40 * sky.noise);
            // The absolute value also refuses a hole dug where the star was.
            CHECK_MSG(std::fabs(after) < 0.1 * before, std::to_string(after) + " left of " + std::to_string(before));
            CHECK(at(*field.mask, 0, int(star.x), int(star.y)) > 0);
            // The nebula just past the bump's centre, on the side away from the star.
            const double d = std::hypot(row.bump.x - star.x, row.bump.y - star.y);
            // The step is 2 px along the line from the star through the bump's centre. For the
            // first row the offset (1.7, 1.4) is 2.2 px long, which puts the probe at about
            // (123.5, 103.3). Star and bump must not share a centre, or d would be 0.
            const double fx = row.bump.x + 2 * (row.bump.x - star.x) / d, fy = row.bump.y + 2 * (row.bump.y - star.y) / d;
            const double off = excess(*field.out, sky, fx, fy, 1.5);
            CHECK_MSG(std::fabs(off) < 0.1 * row.bump.peak, "bump off by " + std::to_string(off));
        });
    }
}

void determinismCases(TempDir &dir)
{
    Sky sky;
    sky.w = 300;
    sky.h = 260;
    Rng rng(5);
    // The fourth power makes faint stars common and bright ones rare: a draw of 0.5 gives a peak
    // of 1975, while 30100 is the top. With 150 stars in this field many overlap, so the order in
    // which they are handled could show in the result.
    for (int i = 0; i < 150; ++i)
        sky.stars.push_back({rng.uniform() * 300, rng.uniform() * 260, 100 + 30000 * std::pow(rng.uniform(), 4), 2.8});
    sky.knots = {{150, 130, 2000, 8}};
    Image img = makeImage(FileFormat::Tiff, 16, false, 1, sky.w, sky.h);
    sky.render(img, 0, 65535);
    writeImage(img, dir / "d.tif", FileFormat::Tiff);
    runCase("result independent of threads, stride and argument order", [&] {
        writeFile(dir / "t1.pt", readFile(kWeights) + "\n" );
        std::string one = readFile(kWeights), two = one;
        // Replaces the eleven characters of "threads = 0" by the wanted count. A text without that
        // line is returned as it is.
        auto setThreads = [](std::string t, int n) {
            const auto p = t.find("threads = 0");
            if (p != std::string::npos)
                t.replace(p, 11, "threads = " + std::to_string(n));
            return t;
        };
        writeFile(dir / "t1.pt", setThreads(one, 1));
        writeFile(dir / "t2.pt", setThreads(two, 2));
        // If the shipped file no longer held "threads = 0", both copies would be equal and the
        // comparison would prove nothing; this check would then fail.
        CHECK(readFile(dir / "t1.pt") != readFile(dir / "t2.pt"));
        // The two runs differ in threads, in stride, from the smallest to the largest accepted,
        // and in the order of their options.
        ProcResult a = run(kExe, args(dir / "d.tif", dir / "a.tif", dir / "am.tif", dir / "t1.pt", "2"), dir.path);
        ProcResult b = run(kExe, {"-w", dir / "t2.pt", "-m", dir / "bm.tif", "-o", dir / "b.tif", "-i", dir / "d.tif",
                                  "-s", "512"},
                           dir.path);
        CHECK(a.exitCode == 0 && b.exitCode == 0);
        // Whole files are compared, so headers and tags must match as well as pixels.
        CHECK(readFile(dir / "a.tif") == readFile(dir / "b.tif"));
        CHECK(readFile(dir / "am.tif") == readFile(dir / "bm.tif"));
        // Two runs that had both merely copied the input would agree too; this rules that out.
        CHECK(readFile(dir / "a.tif") != readFile(dir / "d.tif"));
    });
    runCase("thread count follows the CPU affinity; the result does not", [&] {
        // Children inherit the affinity of the thread that starts them.
        cpu_set_t own;
        CPU_ZERO(&own);
        CHECK(sched_getaffinity(0, sizeof own, &own) == 0);
        std::vector<int> cpus;
        // At most two of the CPUs this process may use are taken. Where it has just one, there is
        // a single run and nothing to compare it with.
        for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
            if (CPU_ISSET(c, &own))
                cpus.push_back(c);
        ::setenv("QUORVEL2_VERBOSE", "1", 1);
        std::vector<std::string> results;
        for (std::size_t n = 1; n <= cpus.size(); ++n) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < n; ++i)
                CPU_SET(cpus[i], &set);
            // The limit is set on the test's own thread before the start and lifted right after
            // the run, ahead of the checks, so that later cases get all their CPUs back.
            CHECK(sched_setaffinity(0, sizeof set, &set) == 0);
            const std::string out = dir / ("aff" + std::to_string(n) + ".tif");
            const std::string mask = dir / ("aff" + std::to_string(n) + "m.tif");
            ProcResult p = run(kExe, args(dir / "d.tif", out, mask), dir.path);
            sched_setaffinity(0, sizeof own, &own);
            CHECK(p.exitCode == 0);
            // The verbose output names the thread count, which must equal the number of CPUs
            // allowed, not the number in the machine.
            CHECK_MSG(contains(p.out, ", " + std::to_string(n) + " threads"), p.out);
            results.push_back(readFile(out) + readFile(mask));
        }
        ::unsetenv("QUORVEL2_VERBOSE");
        for (const std::string &r : results)
            CHECK(r == results.front());
    });
    // Changing a default in the engine without the shipped file, or the other way round, fails
    // here if it shows in the result.
    runCase("shipped parameter file equals the built-in defaults", [&] {
        writeFile(dir / "empty.pt", "# nothing set: every key keeps its default\n\n");
        ProcResult a = run(kExe, args(dir / "d.tif", dir / "e1.tif", dir / "e1m.tif", dir / "empty.pt"), dir.path);
        ProcResult b = run(kExe, args(dir / "d.tif", dir / "e2.tif", dir / "e2m.tif"), dir.path);
        CHECK(a.exitCode == 0 && b.exitCode == 0);
        CHECK(readFile(dir / "e1.tif") == readFile(dir / "e2.tif"));
        CHECK(readFile(dir / "e1m.tif") == readFile(dir / "e2m.tif"));
    });
    runCase("existing output replaced on success", [&] {
        // The old contents are plain text, so being able to read an image afterwards proves that
        // the file was replaced.
        writeFile(dir / "r.tif", "old result");
        writeFile(dir / "rm.tif", "old mask");
        ProcResult p = run(kExe, args(dir / "d.tif", dir / "r.tif", dir / "rm.tif"), dir.path);
        CHECK(p.exitCode == 0);
        CHECK(readImage(dir / "r.tif").image.has_value());
        CHECK(readImage(dir / "rm.tif").image.has_value());
    });
}

void cancelCases(TempDir &dir)
{
    // Large enough that the run lasts well beyond the moment it is signalled.
    Sky sky;
    sky.w = 3000;
    sky.h = 2500;
    Rng rng(9);
    for (int i = 0; i < 9000; ++i)
        sky.stars.push_back({rng.uniform() * sky.w, rng.uniform() * sky.h, 200 + 20000 * std::pow(rng.uniform(), 5), 3});
    // Rendering every star everywhere would be slow; place stars per tile instead.
    Image img = makeImage(FileFormat::Tiff, 16, false, 1, sky.w, sky.h);
    {
        Rng n(11);
        for (std::size_t i = 0; i < img.data.size(); ++i)
            img.data[i] = float(std::nearbyint(1000 + 20 * n.normal()));
        for (const auto &s : sky.stars) {
            // The star's profile is (1 + r^2 / a^2)^-3. This a, about 2.94, makes it fall to one
            // half at r = 1.5, which is the full width of 3 px.
            const double a = 3.0 / (2 * std::sqrt(std::pow(2.0, 1 / 3.0) - 1));
            // Ten pixels out the profile is down to about 0.0005, so even a peak of 20200 is cut
            // off at some 10 units, half of the noise.
            for (int y = int(s.y) - 10; y <= int(s.y) + 10; ++y)
                for (int x = int(s.x) - 10; x <= int(s.x) + 10; ++x)
                    if (x >= 0 && y >= 0 && x < sky.w && y < sky.h) {
                        const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                        float &v = img.data[std::size_t(y) * sky.w + x];
                        // Overlapping stars add up in the pixel, held at the 16-bit limit.
                        v = float(std::min(65535.0, v + std::nearbyint(s.peak * std::pow(1 + r2 / (a * a), -3.0))));
                    }
        }
    }
    // A folder of its own, so that its listing shows the input and outputs of this case and not
    // what earlier cases left in dir.
    TempDir work;
    writeImage(img, work / "big.tif", FileFormat::Tiff);
    for (int sig : {SIGTERM, SIGINT})
        runCase(std::string("cancel by ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT"), [&] {
            writeFile(work / "out.tif", "earlier output");
            // Taken after out.tif is written, so the list holds the input and the earlier output.
            // The second signal starts from the same state, since the first must leave nothing
            // behind.
            const auto before = work.list();
            Proc p(kExe, args(work / "big.tif", work / "out.tif", work / "mask.tif"), dir.path);
            // Wait until the work is under way (a percentage has been printed).
            bool started = false;
            // Looks every 20 ms, 600 times, so it gives up after about 12 seconds if no percentage
            // appears.
            for (int i = 0; i < 600 && !started; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                started = contains(readFile(p.outPath), "%");
            }
            CHECK(started);
            // Nothing named exists while it works: the outputs have no name yet...
            CHECK(work.list() == before);
            ::kill(p.pid, sig);
            ProcResult r = p.wait();
            // The process must end by the signal itself and not by an exit code, so that whoever
            // started it can tell a cancel from an error.
            CHECK_MSG(r.signal == sig, "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal));
            // ...and nothing is left after the cancel; the earlier output is untouched.
            CHECK(work.list() == before);
            CHECK(readFile(work / "out.tif") == "earlier output");
        });
}


// Inputs refused before any work: exit 4, a message naming the cause, nothing written.
void inputRefusalCases(TempDir &dir)
{
    runCase("input refused: a FIFO, at once", [&] {
        // Opening a FIFO to read waits until someone opens it to write, and nobody does here. The
        // engine has to see what kind of file it is before it blocks on it.
        const std::string fifo = dir / "pipe.tif";
        CHECK(::mkfifo(fifo.c_str(), 0600) == 0);
        Proc p(kExe, args(fifo, dir / "pipe-out.tif", dir / "pipe-mask.tif"), dir.path);
        int st = 0;
        bool ended = false;
        // The child is polled 100 times at 50 ms, since waiting without a limit would hang the
        // test along with the engine. With WNOHANG, waitpid gives 0 while the child still runs and
        // its pid once it has ended.
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = ::waitpid(p.pid, &st, WNOHANG) == p.pid;
            if (!ended)
                ::usleep(50'000);
        }
        // A child that is stuck is killed and then waited for, so that it does not outlive the
        // case.
        if (!ended) {
            ::kill(p.pid, SIGKILL);
            ::waitpid(p.pid, &st, 0);
        }
        CHECK_MSG(ended && WIFEXITED(st) && WEXITSTATUS(st) == 4, "still blocked after 5 s, or another exit");
        CHECK(contains(readFile(p.errPath), "is not a regular file"));
        CHECK(!exists(dir / "pipe-out.tif") && !exists(dir / "pipe-mask.tif"));
    });
    runCase("input refused: BSCALE = 1e300", [&] {
        Image img = smallField(FileFormat::Fits, 16);
        CHECK(writeImage(img, dir / "scale.fits", FileFormat::Fits).empty());
        // The scaling card of the written file, made absurd in place.
        std::string bytes = readFile(dir / "scale.fits");
        // A FITS header is made of cards of 80 characters. A hit at a multiple of 80 is the start
        // of a card and not the same text inside another one.
        const std::size_t at = bytes.find("BSCALE  =");
        CHECK(at != std::string::npos && at % 80 == 0);
        if (at == std::string::npos)
            return;
        std::string card = "BSCALE  =               1E300";
        // Padding to 80 characters keeps the file's length and the place of each following card,
        // so the scale is the sole thing that changes.
        card.resize(80, ' ');
        bytes.replace(at, 80, card);
        writeFile(dir / "scale.fits", bytes);
        ProcResult p = run(kExe, args(dir / "scale.fits", dir / "scale-out.fits", dir / "scale-mask.fits"), dir.path);
        CHECK(p.exitCode == 4);
        // The message gives the value as parsed and printed again, hence 1e+300 where the card
        // says 1E300.
        CHECK_MSG(contains(p.err, "BSCALE = 1e+300"), p.err);
        CHECK(!exists(dir / "scale-out.fits") && !exists(dir / "scale-mask.fits"));
    });
}

// Files of several images: each image is processed on its own, every other
// part comes through unchanged, and the mask holds one mask per image.
double starHeight(const Image &I, int c)
{
    // Works on images from smallField alone: the pixel near its brightest star, less one of empty
    // sky.
    return at(I, c, 30, 26) - at(I, c, 50, 75);
}

void multiPartCases(TempDir &dir)
{
    runCase("multi-part: fits image, table, colour image", [&] {
        const std::string in = dir / "multi.fits", out = dir / "multi-out.fits", mask = dir / "multi-mask.fits";
        ImageFile file;
        file.format = FileFormat::Fits;
        // The two images differ in sample type and in channel count, so settings carried over from
        // the first to the second would show.
        file.images = {smallField(FileFormat::Fits, 16), smallField(FileFormat::Fits, 32, true, 3)};
        CHECK(writeImageFile(file, in, FileFormat::Fits).empty());
        // A table between the two images.
        fitsfile *f = nullptr;
        int st = 0;
        // CFITSIO calls do nothing once the status is above zero, so the chain can run without
        // tests in between and st is checked once at the end.
        fits_open_diskfile(&f, in.c_str(), READWRITE, &st);
        fits_movabs_hdu(f, 1, nullptr, &st);
        char name[] = "FLUX", form[] = "1E";
        char *ttype[] = {name}, *tform[] = {form};
        // The table goes in after the current unit, which is the first, and so becomes number 2
        // and moves the colour image to 3.
        fits_insert_btbl(f, 2, 1, ttype, tform, nullptr, "CATALOG", 0, &st);
        float flux[2] = {1.5f, 2.5f};
        fits_write_col(f, TFLOAT, 1, 1, 1, 2, flux, &st);
        fits_close_file(f, &st);
        CHECK(st == 0);
        // Gives the raw bytes of unit k, counted from 1, from the start of its header to the end
        // of its data, or an empty string if a call fails.
        auto hduBytes = [](const std::string &path, int k) {
            fitsfile *g = nullptr;
            int s = 0;
            LONGLONG head = 0, data = 0, end = 0;
            fits_open_diskfile(&g, path.c_str(), READONLY, &s);
            fits_movabs_hdu(g, k, nullptr, &s);
            fits_get_hduaddrll(g, &head, &data, &end, &s);
            fits_close_file(g, &s);
            return s ? std::string() : readFile(path).substr(std::size_t(head), std::size_t(end - head));
        };
        ProcResult p = run(kExe, args(in, out, mask), dir.path);
        CHECK_MSG(p.exitCode == 0, p.err);
        // Progress runs once over both images.
        CHECK(contains(p.out, "\r 50%") && contains(p.out, "\r100%"));
        // The first and the last "\r100%" are the same one, so it was printed once and not once
        // for each image.
        CHECK(p.out.find("\r100%") == p.out.rfind("\r100%"));
        const std::string table = hduBytes(in, 2);
        // The test for an empty table matters: two failed reads would be equal as well.
        CHECK(!table.empty() && hduBytes(out, 2) == table);
        FileReadResult before = readImageFile(in), after = readImageFile(out), masks = readImageFile(mask);
        CHECK_MSG(before.file && after.file && masks.file, before.error + after.error + masks.error);
        if (!before.file || !after.file || !masks.file)
            return;
        CHECK(after.file->images.size() == 2 && masks.file->images.size() == 2);
        // The file has three parts but two images; the table's image index is negative because no
        // image belongs to it.
        CHECK(after.file->parts.size() == 3 && after.file->parts[1].image < 0);
        for (std::size_t k = 0; k < 2 && k < after.file->images.size(); ++k) {
            const Image &I = before.file->images[k], &O = after.file->images[k], &M = masks.file->images[k];
            for (int c = 0; c < I.channels; ++c)
                CHECK_MSG(starHeight(O, c) < 0.15 * starHeight(I, c), "image " + std::to_string(k + 1));
            // The mask has one channel even for the colour image.
            CHECK(M.channels == 1 && at(M, 0, 30, 26) > at(M, 0, 90, 75));
        }
    });
    runCase("multi-part: tiff of two pages", [&] {
        const std::string in = dir / "pages.tif", out = dir / "pages-out.tif", mask = dir / "pages-mask.tif";
        ImageFile file;
        file.format = FileFormat::Tiff;
        // The pages differ in depth, in channels and in stretch, so each needs its own type and
        // its own reading of the scale.
        file.images = {smallField(FileFormat::Tiff, 16), smallField(FileFormat::Tiff, 8, false, 3, true)};
        CHECK(writeImageFile(file, in, FileFormat::Tiff).empty());
        ProcResult p = run(kExe, args(in, out, mask), dir.path);
        CHECK_MSG(p.exitCode == 0, p.err);
        FileReadResult after = readImageFile(out), masks = readImageFile(mask);
        CHECK(after.file && after.file->images.size() == 2 && masks.file && masks.file->images.size() == 2);
        if (!after.file || !masks.file)
            return;
        // The pages in memory serve as the reference; smallField has already rounded them to the
        // type the file stores.
        for (std::size_t k = 0; k < 2; ++k)
            for (int c = 0; c < file.images[k].channels; ++c)
                CHECK_MSG(starHeight(after.file->images[k], c) < 0.15 * starHeight(file.images[k], c),
                          "page " + std::to_string(k + 1));
    });
}

} // namespace

int main()
{
    // The groups share this folder and keep apart by their file names, so a new case needs names
    // that no other one uses.
    TempDir dir;
    usageCases(dir);
    parameterCases(dir);
    inputOutputErrorCases(dir);
    removalCases(dir);
    difficultStarCases(dir);
    nebulaFlankCases(dir);
    compactKnotCases(dir);
    starsOnNebulaBumpCases(dir);
    determinismCases(dir);
    cancelCases(dir);
    multiPartCases(dir);
    inputRefusalCases(dir);
    return finish();
}
