/*
 * Reduces the system to upper triangular form, carrying the right side along, then finds the
 * unknowns from the last row up.
 */
#include "linear_solve.h"

#include <cmath>
#include <utility>

namespace quorvel2 {

bool solve(double *a, double *b, int n)
{
    // A pivot this small is zero for any system the fits build.
    constexpr double kSingular = 1e-300;
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[piv * n + c]))
                piv = r;
        // Negated so that a NaN pivot fails too; `a` and `b` may be partly reduced by then.
        if (!(std::fabs(a[piv * n + c]) > kSingular))
            return false;
        if (piv != c) {
            for (int k = 0; k < n; ++k)
                std::swap(a[c * n + k], a[piv * n + k]);
            std::swap(b[c], b[piv]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k)
                a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    // Entries of `b` past c already hold unknowns: with y = 1, the row 2x + y = 5 gives (5 - 1) /
    // 2 = 2.
    for (int c = n - 1; c >= 0; --c) {
        double s = b[c];
        for (int k = c + 1; k < n; ++k)
            s -= a[c * n + k] * b[k];
        b[c] = s / a[c * n + c];
    }
    return true;
}

} // namespace quorvel2
