// Engine parameters, read from the shipped "weights" file: `key = value` lines,
// `#` starts a comment.  Every key has a documented range; anything else is an
// error that names the file and the line.
#pragma once

#include <optional>
#include <string>

namespace quorvel2 {

struct Params {
    double detectSigma = 3.0;        // matched-filter detection threshold, in noise sigma
    double secondLookFactor = 2.5;   // threshold of the second detection, relative to detect_sigma
    double backgroundScale = 8.0;    // px, smoothing removed from luminance before detection
    int noiseTile = 32;              // px, tile side of the noise map
    double extendedRatio = 1.3;      // fitted width / local PSF width above which a source is not a star
    double fitMaxChi = 4.0;          // core residual rms (sigma) above which a fit does not explain the source
    double ellipseSigma = 300.0;     // peak (sigma) above which a star's profile may be elliptical
    double maskThreshold = 0.9;      // removed light (sigma) where the mask starts
    double maskFull = 3.0;           // removed light (sigma) where the mask reaches full scale
    double haloFraction = 0.04;      // expected halo light per unit core flux, where the frame cannot tell
    double haloWidth = 20.0;         // expected halo FWHM, in core FWHMs
    double inpaintSigma = 200.0;     // model peak (sigma) above which the core is inpainted, not subtracted
    double inpaintLevel = 80.0;      // model level (sigma) bounding the inpainted core
    double saturationFraction = 0.98;// of the clip level, at or above which a pixel counts as saturated
    double stretchedMedian = 0.08;   // normalised median above which data count as stretched
    double linearTarget = 0.01;      // median the inverse stretch aims at
    int threads = 0;                 // worker threads, 0 = one per CPU the process may use
};

struct ParamsResult {
    std::optional<Params> params;
    std::string error;
};

ParamsResult loadParams(const std::string &path);
ParamsResult parseParams(const std::string &text, const std::string &nameForMessages);

} // namespace quorvel2
