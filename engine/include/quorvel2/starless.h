// The classical star-removal pipeline.
#pragma once

#include "quorvel2/image.h"
#include "quorvel2/params.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel2 {

// What became of a candidate source.
enum class Verdict : std::uint8_t {
    Star,          // taken as a star and removed
    NoFit,         // no fit converged on a source brighter than its background
    Drifted,       // the fit ran off to another source
    NoCentre,      // pinned to the edge of where its centre may lie: no centred source
    FaintOnBorder, // a faint source on the image's outermost row or column
    TooWide,       // wider than the PSF: nebula or a galaxy
    PoorFit,       // the star model leaves too much in its core
    NoWings,       // a compact knot: its light falls off without the PSF's wings
    SameCore,      // a second peak on a clipped core already taken
    Duplicate,     // another candidate's fit converged on the same star
};

// A short name for a verdict, one word in lower case with hyphens.
const char *verdictName(Verdict v);

// One candidate: where it peaked in the detection image and what its last fit found.
struct Candidate {
    int peakX = 0, peakY = 0;
    bool secondLook = false;  // found in what the first fits left behind
    Verdict verdict = Verdict::NoFit;
    double x = 0, y = 0;      // the fitted centre (0, 0 when nothing was fitted)
    double firstSnr = 0;      // brightness at the PSF's width, in noise sigma
    double snr = 0;           // brightness of the last fit, in noise sigma
    double widthRatio = 0;    // the last fit's FWHM over the PSF's there
};

struct RemovalStats {
    bool stretched = false;
    std::string dataKind;     // why the data were taken as linear or stretched
    int candidates = 0;
    int stars = 0;
    double psfFwhm = 0, psfBeta = 0;
    int threads = 1;
    // Every candidate and its verdict, filled only when this is set.
    std::vector<Candidate> *candidateLog = nullptr;
};

// Removes the stars of `img` in place (it becomes the starless image) and fills
// `mask` with the star mask: one plane, same format, size and bit depth, full
// scale where star light was removed.  `progress` receives fractions in [0, 1].
// The result does not depend on the thread count.  Returns an error message or
// an empty string.
std::string removeStars(Image &img, Image &mask, const Params &params,
                        const std::function<void(double)> &progress, RemovalStats *stats = nullptr);

} // namespace quorvel2
