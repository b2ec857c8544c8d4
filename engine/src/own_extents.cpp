#include "own_extents.h"

#include "star_footprint.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

namespace {

// The brightest of the 3 x 3 pixels around (x, y) in the image as stored,
// its luminance over the file's range.
double storedPeak(const StoredSamples &img, const WorkingScale &scale, int x, int y)
{
    double top = -1e300;
    for (int yy = std::max(0, y - 1); yy <= std::min(img.height() - 1, y + 1); ++yy)
        for (int xx = std::max(0, x - 1); xx <= std::min(img.width() - 1, x + 1); ++xx) {
            double s = 0;
            for (int c = 0; c < img.channels(); ++c)
                s += img.at(c, std::size_t(yy) * img.width() + xx);
            top = std::max(top, (s / img.channels() - scale.lo) / scale.scale);
        }
    return top;
}

// Whether the fit started at peak `p` ended on a clipped core beside it: it
// moved off the peak by more than a star's width, as a fit does when it
// starts from a clipped neighbour's core, and was taken there or dropped as
// that core's twin.
bool movedOntoClippedCore(const Star &s, const Peak &p, double fwhm)
{
    const bool fitted = s.verdict == Verdict::Star || s.verdict == Verdict::SameCore;
    return fitted && s.saturated && s.firstSnr >= kRefusedSnr && std::hypot(s.x - p.x, s.y - p.y) > std::max(3.0, 1.5 * fwhm);
}

} // namespace

std::vector<Disc> addOwnExtents(const OwnExtentInput &in, std::vector<std::uint8_t> &filled)
{
    if (!in.scale.stretched)
        return {};
    const int W = in.samples.width(), H = in.samples.height();
    FootprintInput fi;
    fi.lum = in.luminance;
    fi.resid = in.light.residual(in.luminance);
    fi.skip = in.unseen.flags;
    fi.w = W;
    fi.h = H;
    fi.fwhm = in.fwhm;
    fi.sigmaAt = [&](double x, double y) { return double(in.noise.at(x, y)); };
    fi.stored = [&](double v) { return in.scale.fromWork(v); };
    fi.threads = in.threads;
    for (std::size_t i = 0; i < in.stars.size(); ++i) {
        const Star &s = in.stars[i];
        const Peak &p = in.peaks[i];
        const bool looked = s.accepted() ? s.snr >= kFootprintSnr : refusedStarLike(s.verdict) && s.firstSnr >= kRefusedSnr;
        // A peak whose fit moved onto a neighbour's clipped core leaves its
        // own star behind: it is looked at from the peak, as a star no
        // profile fitted, and its own light says whether it is one.
        const bool movedOff = movedOntoClippedCore(s, p, in.fwhm);
        if (!looked && !movedOff)
            continue;
        const double shown = storedPeak(in.stored, in.scale, p.x, p.y);
        // A star without a fit has only its peak for a centre.
        const bool unfitted = !fitCentred(s.verdict);
        if (looked)
            fi.sources.push_back({unfitted ? double(p.x) : s.x, unfitted ? double(p.y) : s.y, s.accepted(), s.satRadius, shown, bool(in.rayed[i])});
        if (movedOff)
            fi.sources.push_back({double(p.x), double(p.y), false, 0, shown});
    }
    std::vector<Disc> discs = starFootprints(fi);
    for (const Disc &d : discs) {
        const int r = int(std::ceil(d.r));
        for (int y = std::max(0, int(d.y) - r); y <= std::min(H - 1, int(d.y) + r); ++y)
            for (int x = std::max(0, int(d.x) - r); x <= std::min(W - 1, int(d.x) + r); ++x)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.r * d.r)
                    filled[std::size_t(y) * W + x] = 1;
    }
    return discs;
}

} // namespace quorvel2
