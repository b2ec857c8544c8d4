// The map of the noise over the field: how much of a pixel's value is
// noise, in working units, everywhere on the image.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quorvel2 {

// Noise from the median absolute deviation of a Laplacian in tiles: smooth
// structure (nebula, gradients) barely reaches the Laplacian, so it is not
// mistaken for noise.  Stored coarse and interpolated.
struct NoiseMap {
    int tile = 32, gw = 0, gh = 0;
    std::vector<float> g;
    // Where a coordinate falls between the map's nodes along one axis of
    // `cells` nodes: the two nodes and the weight of the second.
    struct Span {
        int i, j;
        double a;
    };
    Span span(double v, int cells) const
    {
        const double f = std::clamp(v / tile - 0.5, 0.0, double(cells - 1));
        const int i = std::min(int(f), cells - 1);
        return {i, std::min(i + 1, cells - 1), f - i};
    }
    float at(double x, double y) const
    {
        const Span sx = span(x, gw), sy = span(y, gh);
        const double top = g[sy.i * gw + sx.i] * (1 - sx.a) + g[sy.i * gw + sx.j] * sx.a;
        const double bot = g[sy.j * gw + sx.i] * (1 - sx.a) + g[sy.j * gw + sx.j] * sx.a;
        return float(top * (1 - sy.a) + bot * sy.a);
    }
    // A lower bound of at(x, y) over the whole row y: the smallest value of
    // the two map rows it interpolates between.
    double rowFloor(int y) const
    {
        const Span sy = span(y, gh);
        const auto r0 = g.begin() + std::ptrdiff_t(sy.i) * gw, r1 = g.begin() + std::ptrdiff_t(sy.j) * gw;
        const float lo = std::min(*std::min_element(r0, r0 + gw), *std::min_element(r1, r1 + gw));
        // A weighted mean of values at least lo rounds to at least lo; the
        // factor only keeps the bound clear of that rounding.
        return double(lo) * (1 - 1e-9);
    }
    // The column half of at()'s interpolation for x = 0 .. n-1.  It is the
    // same on every row, so loops over many rows work it out once.
    std::vector<Span> columns(int n) const
    {
        std::vector<Span> c(static_cast<std::size_t>(n));
        for (int x = 0; x < n; ++x)
            c[std::size_t(x)] = span(x, gw);
        return c;
    }
    // at(x, y) along row y for the columns of `cols`: the same arithmetic,
    // without redoing the columns' and the row's share of it at every pixel.
    void row(int y, const std::vector<Span> &cols, std::vector<float> &out) const
    {
        out.resize(cols.size());
        const Span sy = span(y, gh);
        const float *g0 = &g[std::size_t(sy.i) * gw], *g1 = &g[std::size_t(sy.j) * gw];
        for (std::size_t x = 0; x < cols.size(); ++x) {
            const Span sx = cols[x];
            const double top = g0[sx.i] * (1 - sx.a) + g0[sx.j] * sx.a;
            const double bot = g1[sx.i] * (1 - sx.a) + g1[sx.j] * sx.a;
            out[x] = float(top * (1 - sy.a) + bot * sy.a);
        }
    }
};

// The noise the quantisation of integer data leaves at a level, in working
// units: the smallest believable noise there.  It keeps flat, coarsely
// quantised areas from looking noiseless.
struct QuantisationNoise {
    double quantum = 0;         // the step between the file's values, 0 for floating point
    double scale = 1;           // file units per normalised unit
    bool stretched = false;     // whether the working scale is the inverse stretch of the file's
    double k = 0, sinhK = 1;    // that stretch's strength, and sinh(k)
    double at(float level) const;
};

// The noise map of a w x h plane from tiles of `tile` pixels on a side, with
// up to `threads` workers; the result does not depend on how many.
NoiseMap noiseMap(const float *p, int w, int h, int tile, int threads, const QuantisationNoise &floor);

} // namespace quorvel2
