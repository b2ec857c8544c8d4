// Small dense linear systems, as the least-squares fits of the engine make them.
#pragma once

namespace quorvel2 {

// Solves the n x n system a x = b in place (Gaussian elimination, partial
// pivoting): `a` is row-major and is destroyed, `b` becomes x.  False when
// the system is singular.
bool solve(double *a, double *b, int n);

} // namespace quorvel2
