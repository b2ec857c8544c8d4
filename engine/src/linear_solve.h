// Small dense linear systems, as the least-squares fits of the engine make them.
#pragma once

namespace quorvel2 {

// Solves the n x n system a x = b in place (Gaussian elimination, partial
// pivoting): `a` is row-major and is destroyed, `b` becomes x.  False when
// the system is singular.
bool solve(double *a, double *b, int n);

// The normal equations of a linear least-squares fit on N terms: each
// sample adds its terms `u` and its value; solve() turns `b` into the
// coefficients, false when the system is singular.
template <int N>
struct NormalEquations {
    double a[N * N] = {};
    double b[N] = {};
    int samples = 0;
    void add(const double (&u)[N], double v)
    {
        for (int i = 0; i < N; ++i) {
            b[i] += u[i] * v;
            for (int j = 0; j < N; ++j)
                a[N * i + j] += u[i] * u[j];
        }
        ++samples;
    }
    bool solve() { return quorvel2::solve(a, b, N); }
};

} // namespace quorvel2
