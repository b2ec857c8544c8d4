#include "stars_found_twice.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

std::vector<std::uint8_t> keepBrighterOnSharedCores(std::vector<Star> &stars, double fwhm)
{
    std::vector<std::uint8_t> merged(stars.size(), 0);
    std::vector<int> sat;
    for (int i = 0; i < int(stars.size()); ++i)
        if (stars[i].accepted() && stars[i].saturated)
            sat.push_back(i);
    for (int i : sat)
        for (int j : sat) {
            if (i == j || !stars[i].accepted() || !stars[j].accepted())
                continue;
            const double d = std::hypot(stars[i].x - stars[j].x, stars[i].y - stars[j].y);
            if (d >= stars[i].satRadius + stars[j].satRadius + fwhm)
                continue;
            const bool dropI = stars[i].amp < stars[j].amp || (stars[i].amp == stars[j].amp && i > j);
            stars[dropI ? i : j].verdict = Verdict::SameCore;
            merged[dropI ? i : j] = 1;
        }
    return merged;
}

void markStarsFoundTwice(std::vector<Star> &stars, double fwhm, int w, int h)
{
    // Fits of one star from two peaks end this close (px), or closer than
    // half a PSF width, to each other.
    constexpr int kReach = 2;
    constexpr double kSameStarFwhms = 0.5;
    const CellGrid grid = starGrid(stars, w, h);
    std::vector<int> nb;
    for (int i = 0; i < int(stars.size()); ++i) {
        Star &s = stars[i];
        if (!s.accepted())
            continue;
        // Two peaks on one clipped core (its spikes or bleed can make a
        // second) are one star too.
        const int reach = kReach + (s.saturated ? s.satRadius : 0);
        grid.query(int(s.x) - reach, int(s.y) - reach, int(s.x) + reach, int(s.y) + reach, nb);
        for (int j : nb) {
            if (j >= i || !stars[j].accepted())
                continue;
            const double d = std::hypot(stars[j].x - s.x, stars[j].y - s.y);
            const bool sameCore = s.saturated && stars[j].saturated && d < std::max(s.satRadius, stars[j].satRadius);
            if (d < kSameStarFwhms * fwhm || sameCore) {
                s.verdict = Verdict::Duplicate;
                break;
            }
        }
    }
}

} // namespace quorvel2
