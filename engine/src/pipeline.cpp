// The classical star removal, stage by stage.  Each stage is a function in
// a file named after it, given what it needs and returning what the next
// ones use; this file only calls them in order.
//
// In outline: the image is brought to a linear working scale; the noise is
// mapped and the smooth background taken off for detection; the field's
// PSF is measured from bright isolated stars; candidates are found, fitted
// with the PSF's profile and judged, looked for again in what the fits
// leave, and refitted with their neighbours taken out; the stars taken are
// subtracted with their wings, halos and spikes; what subtraction cannot
// handle (clipped cores, the brightest cores) is inpainted; the mask marks
// where light was taken, and the changed pixels go back to the file's scale.
#include "quorvel2/starless.h"

#include "blank_area.h"
#include "blend_refits.h"
#include "candidate_list.h"
#include "clipped_pixels.h"
#include "data_window.h"
#include "debug_log.h"
#include "detection_image.h"
#include "field_noise.h"
#include "field_psf.h"
#include "first_look.h"
#include "halo_removal.h"
#include "inpainting.h"
#include "own_extents.h"
#include "own_halos.h"
#include "removed_light.h"
#include "second_look.h"
#include "spike_removal.h"
#include "spot_mending.h"
#include "star_fit.h"
#include "star_mask.h"
#include "star_subtraction.h"
#include "stored_samples.h"
#include "stars_found_twice.h"
#include "taken_stars.h"
#include "working_samples.h"
#include "working_scale.h"
#include "worker_count.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>
#include <unistd.h>

namespace quorvel2 {

namespace {

// The luminance plane of an image up to this size (2 megapixels) is kept
// for the late stages, which read it faster than the stored samples.
constexpr std::size_t kKeptLuminanceBytes = std::size_t(8) << 20;

// User and system time of every thread so far: beside the wall clock, it
// shows which stages leave cores idle.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The most memory the process has held so far, in MB.
long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The memory the process holds now, in MB: beside the peak, it shows what
// each stage keeps for the ones after it.
long residentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// Progress to the caller; with QUORVEL2_DEBUG also when each stage ended, for profiling.
class Progress {
public:
    explicit Progress(const std::function<void(double)> &report) : report_(report) {}
    void at(double fraction) const
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        debugLog("[%.0f%% at %.2f s, %.2f s of CPU, %ld MB peak, %ld MB held]\n", fraction * 100, seconds,
                 processCpuSeconds() - cpuStart_, peakMegabytes(), residentMegabytes());
        if (report_)
            report_(std::clamp(fraction, 0.0, 1.0));
    }

private:
    const std::function<void(double)> &report_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    const double cpuStart_ = processCpuSeconds();
};

// Appends the second look's peaks to the candidates, each with a star yet to fit.
std::vector<std::uint8_t> appendSecondLook(const std::vector<Peak> &more, std::vector<Peak> &peaks,
                                           std::vector<Star> &stars)
{
    std::vector<std::uint8_t> fresh(peaks.size(), 0);
    for (const Peak &pk : more) {
        peaks.push_back(pk);
        stars.emplace_back();
        fresh.push_back(1);
    }
    return fresh;
}

// `blank` marks the pixels that hold no data (filled in `img`), or is empty:
// the fits give them no weight.
std::string removeFromFilled(Image &img, Image &mask, const std::vector<std::uint8_t> &blank, const Params &P,
                             const std::function<void(double)> &progress, RemovalStats *stats)
{
    const Progress done(progress);
    const int W = img.width, H = img.height, C = img.channels, threads = workerCount(P.threads);
    if (C != 1 && C != 3)
        return "unsupported channel count";
    if (img.data.size() != img.planeSize() * C)
        return "inconsistent image buffers";
    done.at(0.0);

    const SampleRange range = sampleRange(img, threads);
    if (!(range.hi > range.lo)) {
        mask = emptyMask(img);
        done.at(1.0);
        return {}; // a flat image has no stars
    }
    const WorkingScale scale = workingScale(img, range, {P.stretchedMedian, P.linearTarget}, blank.empty() ? nullptr : blank.data());
    PixelMap clipped = clippedPixels(img, range, scale, {P.saturationFraction}, threads);
    // The samples as read are held compactly from here until they are written back.
    StoredSamples stored = StoredSamples::take(img, threads);
    WorkingSamples samples(stored, scale);
    std::vector<std::uint8_t> unseenStorage;
    const UnseenPixels unseen = unseenPixels(clipped, blank, unseenStorage);
    done.at(0.05);

    const QuantisationNoise quantisation = scale.quantisationNoise(img);
    Plane lum;
    const FieldNoise noise = measureFieldNoise(samples, quantisation, P.noiseTile, threads, lum);
    const NoiseMap &noiseL = noise.luminance;
    done.at(0.12);
    Plane detection;
    detectionImage(lum, noiseL, P.backgroundScale, threads, detection);
    done.at(0.2);
    const FieldPsf psf = measureFieldPsf({detection, lum, noiseL, clipped, unseen, P.detectSigma, scale.stretched, threads});
    done.at(0.3);
    const std::vector<std::uint32_t> spots =
        mendSharpSpots({psf, noiseL, noise.channels, quantisation, unseen, threads}, lum, samples);
    if (!spots.empty())
        detectionImage(lum, noiseL, P.backgroundScale, threads, detection);

    FirstLook first = firstLook({lum, noiseL, psf.fwhm, P.backgroundScale, P.noiseTile, P.detectSigma, blank, threads},
                                std::move(detection));
    std::vector<Peak> peaks = std::move(first.peaks);
    done.at(0.38);
    const StarFitSetup fit{noiseL, psf, clipped, unseen, W, H, C, scale.stretched,
                           P.ellipseSigma, P.extendedRatio, P.fitMaxChi, P.detectSigma};
    std::vector<Star> stars = fitCandidates(fit, peaks, lum, samples, threads);
    std::vector<std::uint8_t> sameCore = keepBrighterOnSharedCores(stars, psf.fwhm);
    done.at(0.55);
    const std::vector<Peak> more = secondLook({lum, noiseL, stars, peaks, first.setup, psf.beta, psf.fwhm,
                                               P.detectSigma * P.secondLookFactor, blank, threads});
    const std::vector<std::uint8_t> fresh = appendSecondLook(more, peaks, stars);
    sameCore.resize(stars.size(), 0); // the new candidates are not fitted yet: none shares a core
    done.at(0.6);
    refitBlends({fit, lum, samples, peaks, fresh, sameCore, threads}, stars);
    // The stages from here read the luminance a few pixels around chosen
    // stars.  A large image's luminance plane makes room for the channels',
    // and those pixels are worked out from the stored samples.
    if (lum.v.size() * sizeof(float) > kKeptLuminanceBytes)
        lum = Plane();
    const Pixels luminance = lum.v.empty() ? Pixels(samples) : Pixels(lum.v.data());
    done.at(0.72);
    markStarsFoundTwice(stars, psf.fwhm, W, H);
    if (stats && stats->candidateLog)
        *stats->candidateLog = candidateList(stars, peaks, fresh, psf);

    // The channels are planes of their own from here: the light taken
    // comes off them.
    std::vector<Plane> channels = samples.channelPlanes(threads);
    RemovedLight light(channels);
    subtractStars(stars, psf.beta, light, threads);
    done.at(0.78);
    const TakenStars taken{stars, samples, luminance, noiseL, unseen, psf.fwhm, psf.beta, threads};
    removeWingsAndHalos(taken, {P.haloFraction, P.haloWidth}, light);
    done.at(0.79);
    const std::vector<std::uint8_t> rayed = removeSpikes(taken, scale.stretched, light);
    PlaneCache::release(); // the stages' temporary planes are done with
    done.at(0.8);
    std::vector<std::uint8_t> filled = inpaintArea({stars, clipped, unseen, noiseL, luminance, light.model(), psf.fwhm, psf.beta,
                                                    P.inpaintSigma, P.inpaintLevel, scale.stretched});
    for (std::uint32_t k : spots)
        filled[k] = 1;
    const std::vector<Disc> own =
        addOwnExtents({stars, peaks, rayed, stored, scale, samples, luminance, light, noiseL, unseen, psf.fwhm, threads}, filled);
    removeOwnHalos({own, filled, unseen.flags, noiseL, threads}, light);
    done.at(0.85);

    // No image-size temporaries from here on.  The mask's levels take the
    // model's plane, which nothing reads after them, and the inpainting
    // works in the flags of what it fills.
    lum = Plane();
    PlaneCache::release();
    mask = maskFor(img);
    Plane levels = light.releaseModel();
    rampMaskLevels(mask, {filled, levels, noiseL, noise.channelRatio, P.maskThreshold, P.maskFull, threads}, levels.v.data());
    inpaint(std::move(filled), unseen, noise.channels, channels, threads);
    done.at(0.9);
    clipped = PixelMap(); // nothing looks at the unseen pixels again
    unseenStorage = std::vector<std::uint8_t>();
    writeBack(img, stored, channels, levels.v.data(), float(maskZeroOf(img)), scale, threads);
    mask.data.assign(levels.v.begin(), levels.v.end());
    levels = Plane();
    if (stats) {
        stats->stretched = scale.stretched;
        stats->dataKind = scale.why;
        stats->candidates = int(peaks.size());
        stats->stars = int(std::count_if(stars.begin(), stars.end(), [](const Star &s) { return s.accepted(); }));
        stats->psfFwhm = psf.fwhm;
        stats->psfBeta = psf.beta;
        stats->threads = threads;
    }
    done.at(1.0);
    return {};
}

} // namespace

std::string removeStars(Image &img, Image &mask, const Params &P, const std::function<void(double)> &progress,
                        RemovalStats *stats)
{
    const BlankArea blank = BlankArea::fill(img, workerCount(P.threads));
    std::string err = removeFromFilled(img, mask, blank.map(), P, progress, stats);
    if (!blank.empty())
        blank.restore(img, mask, float(maskZeroOf(img)));
    return err;
}

} // namespace quorvel2
