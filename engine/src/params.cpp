/*
 * Reads 'key = value' text into a Params. One table gives each key its range, whether it must be
 * whole, and the setter that stores it; loadParams reads the file and passes its text to
 * parseParams, which looks each key up there. Parsing stops at the first bad line, and the values
 * reach the result only after the last check, so a failure carries an error and no half-read
 * settings.
 */
#include "quorvel2/params.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace quorvel2 {

namespace {

struct Key {
    const char *name;
    double lo, hi;
    bool integer;
    std::function<void(Params &, double)> set;
};

const std::vector<Key> &keys()
{
    // Built once and not changed after, so parseParams can keep a pointer to an entry. The int
    // casts drop no fraction, as parseParams refuses one before it calls a setter.
    static const std::vector<Key> k = {
        {"detect_sigma", 1.5, 100, false, [](Params &p, double v) { p.detectSigma = v; }},
        {"second_look_factor", 0.5, 100, false, [](Params &p, double v) { p.secondLookFactor = v; }},
        {"background_scale", 2, 128, false, [](Params &p, double v) { p.backgroundScale = v; }},
        {"noise_tile", 8, 1024, true, [](Params &p, double v) { p.noiseTile = int(v); }},
        {"extended_ratio", 1.05, 20, false, [](Params &p, double v) { p.extendedRatio = v; }},
        {"fit_max_chi", 1, 1000, false, [](Params &p, double v) { p.fitMaxChi = v; }},
        {"ellipse_sigma", 1, 1e9, false, [](Params &p, double v) { p.ellipseSigma = v; }},
        {"mask_threshold", 0.05, 1000, false, [](Params &p, double v) { p.maskThreshold = v; }},
        {"mask_full", 0.05, 10000, false, [](Params &p, double v) { p.maskFull = v; }},
        {"halo_fraction", 0, 0.25, false, [](Params &p, double v) { p.haloFraction = v; }},
        {"halo_width", 2, 100, false, [](Params &p, double v) { p.haloWidth = v; }},
        {"inpaint_sigma", 1, 1e9, false, [](Params &p, double v) { p.inpaintSigma = v; }},
        {"inpaint_level", 0.5, 1e9, false, [](Params &p, double v) { p.inpaintLevel = v; }},
        {"saturation_fraction", 0.5, 1, false, [](Params &p, double v) { p.saturationFraction = v; }},
        {"stretched_median", 0.001, 0.9, false, [](Params &p, double v) { p.stretchedMedian = v; }},
        {"linear_target", 0.0005, 0.5, false, [](Params &p, double v) { p.linearTarget = v; }},
        {"threads", 0, 256, true, [](Params &p, double v) { p.threads = int(v); }},
    };
    return k;
}

std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Six significant digits, the stream's default: 0.0005 stays as it is and 1e9 reads 1e+09.
std::string fmt(double v)
{
    std::ostringstream o;
    o << v;
    return o.str();
}

} // namespace

ParamsResult parseParams(const std::string &text, const std::string &name)
{
    ParamsResult r;
    Params p;
    std::set<std::string> seen;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string &why) {
        r.error = name + ":" + std::to_string(lineNo) + ": " + why;
        return r;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // strtod below reads a C string and would take an embedded NUL for the end of the value,
        // hiding what follows it.
        if (line.find('\0') != std::string::npos)
            return fail("not a text line");
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        line = trim(line);
        if (line.empty())
            continue;
        // The first '=' splits, so in 'threads = 1 = 2' the value is '1 = 2', which fails as a
        // number.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return fail("expected 'key = value', got '" + line + "'");
        const std::string key = trim(line.substr(0, eq));
        const std::string val = trim(line.substr(eq + 1));
        if (key.empty())
            return fail("missing key before '='");
        const Key *k = nullptr;
        for (const auto &c : keys())
            if (key == c.name)
                k = &c;
        if (!k)
            return fail("unknown key '" + key + "'");
        if (!seen.insert(key).second)
            return fail("key '" + key + "' given twice");
        if (val.empty())
            return fail("missing value for '" + key + "'");
        // strtod sets errno on a range error but does not clear it, so an old ERANGE would refuse
        // a good value.
        errno = 0;
        char *end = nullptr;
        const double v = std::strtod(val.c_str(), &end);
        // Refuses text with no number, trailing text as in '4px', and 1e999 through ERANGE. strtod
        // also accepts 'nan' and 'inf'; a NaN would pass the range test below, since both
        // comparisons are false.
        if (end == val.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
            return fail("value '" + val + "' of '" + key + "' is not a number");
        if (k->integer && v != std::floor(v))
            return fail("value '" + val + "' of '" + key + "' must be a whole number");
        if (v < k->lo || v > k->hi)
            return fail("value " + val + " of '" + key + "' is out of range [" + fmt(k->lo) + ", " + fmt(k->hi) + "]");
        k->set(p, v);
    }
    // Waits for the last line because the two keys may come in either order, or one may keep its
    // default. Equal values pass.
    if (p.maskFull < p.maskThreshold) {
        lineNo = 0;
        r.error = name + ": mask_full must not be below mask_threshold";
        return r;
    }
    r.params = p;
    return r;
}

ParamsResult loadParams(const std::string &path)
{
    ParamsResult r;
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) {
        r.error = path + ": cannot open parameter file: " + std::strerror(errno);
        return r;
    }
    // Tested before the open, which on a FIFO would block until a writer came.
    if (!S_ISREG(sb.st_mode)) {
        r.error = path + ": parameter file is not a regular file";
        return r;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        r.error = path + ": cannot open parameter file: " + std::strerror(errno);
        return r;
    }
    std::ostringstream ss;
    // An empty file sets the fail bit on ss, not on f, so it goes on as empty text and yields the
    // defaults.
    ss << f.rdbuf();
    if (f.bad()) {
        r.error = path + ": cannot read parameter file";
        return r;
    }
    std::string text = ss.str();
    if (text.size() > (1u << 20)) {
        r.error = path + ": parameter file too large";
        return r;
    }
    return parseParams(text, path);
}

} // namespace quorvel2
