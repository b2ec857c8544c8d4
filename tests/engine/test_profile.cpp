// The star profile's power, computed in plain float arithmetic so that the
// fits vectorise, against the library's double-precision pow.
#include "testkit.h"

#include "moffat_fit.h"

#include <cmath>

using namespace testkit;

int main()
{
    runCase("profile power: error far below the peak, and small relative to the wings", [] {
        // From the core (u = 1) out to far wings, for the betas a fit may
        // reach.  Against the peak (1) the error must vanish; in the wings,
        // down to 1e-12 of the peak, it must stay a small part of the value.
        double worstAbs = 0, worstRel = 0;
        for (double b : {1.2, 1.5, 2.0, 2.5, 3.0, 3.5, 4.765, 6.0, 8.0})
            for (double lu = 0; lu <= 9; lu += 0.0037) {
                const float u = float(std::pow(10.0, lu));
                const double want = std::pow(double(u), -b), got = quorvel2::powNeg(u, float(b));
                worstAbs = std::max(worstAbs, std::fabs(got - want));
                if (want >= 1e-12)
                    worstRel = std::max(worstRel, std::fabs(got / want - 1.0));
            }
        CHECK_MSG(worstAbs < 2e-7, std::to_string(worstAbs)); // a few steps of float precision at 1
        CHECK_MSG(worstRel < 1e-5, std::to_string(worstRel));
    });
    runCase("profile at the centre, at half maximum and far out", [] {
        const double beta = 3.0, alpha = quorvel2::alphaOf(4.0, beta);
        CHECK(std::fabs(quorvel2::moffat(0.0, alpha, beta) - 1.0) < 1e-7);
        CHECK(std::fabs(quorvel2::moffat(4.0, alpha, beta) - 0.5) < 1e-6); // radius 2 = half the FWHM
        CHECK(quorvel2::moffat(1e12, alpha, beta) >= 0.0);
        CHECK(quorvel2::moffat(1e12, alpha, beta) < 1e-30);
    });
    return finish();
}
