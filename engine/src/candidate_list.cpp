/*
 * Joins each star's fit result with its peak and its look into one flat record, and gives verdicts
 * their printed names. The three vectors run in parallel: entry i of each describes the same
 * candidate, so peaks and secondLook must be at least as long as stars.
 */
#include "candidate_list.h"

namespace quorvel2 {

const char *verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Star: return "star";
    case Verdict::NoFit: return "no-fit";
    case Verdict::Drifted: return "drifted";
    case Verdict::NoCentre: return "no-centre";
    case Verdict::FaintOnBorder: return "faint-on-border";
    case Verdict::TooWide: return "too-wide";
    case Verdict::PoorFit: return "poor-fit";
    case Verdict::NoWings: return "no-wings";
    case Verdict::SameCore: return "same-core";
    case Verdict::Duplicate: return "duplicate";
    }
    return "unknown";
}

std::vector<Candidate> candidateList(const std::vector<Star> &stars, const std::vector<Peak> &peaks,
                                    const std::vector<std::uint8_t> &secondLook, const FieldPsf &psf)
{
    std::vector<Candidate> log;
    log.reserve(stars.size());
    for (std::size_t i = 0; i < stars.size(); ++i) {
        const Star &s = stars[i];
        Candidate c;
        c.peakX = peaks[i].x;
        c.peakY = peaks[i].y;
        c.secondLook = secondLook[i] != 0;
        c.verdict = s.verdict;
        // Without a fit there is no position or width to report, so these fields keep the values a
        // new Candidate starts with.
        if (s.verdict != Verdict::NoFit) {
            c.x = s.x;
            c.y = s.y;
            c.snr = s.snr;
            // Relative to the PSF width at the peak: 1.5 means half as wide again.
            c.widthRatio = fwhmOf(s.alpha, psf.beta) / psf.at(peaks[i].x, peaks[i].y);
        }
        c.firstSnr = s.firstSnr;
        log.push_back(c);
    }
    return log;
}

} // namespace quorvel2
