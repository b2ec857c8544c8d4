// The field's point spread function: one Moffat beta for the frame, and its
// width, which may vary smoothly over the field, measured from bright
// isolated stars.
#pragma once

#include "data_window.h"
#include "noise_map.h"
#include "pixel_map.h"
#include "plane.h"

#include <algorithm>
#include <array>

namespace quorvel2 {

struct FieldPsf {
    double beta = 3.0;
    double fwhm = 3.0;
    // Quadratic surface of FWHM over the field, in normalised coordinates.
    std::array<double, 6> c{0, 0, 0, 0, 0, 0};
    bool surface = false;
    int w = 1, h = 1;
    // The FWHM at (x, y); the surface never strays far from the field's own.
    double at(double x, double y) const
    {
        if (!surface)
            return fwhm;
        const double u = x / w - 0.5, v = y / h - 0.5;
        const double f = c[0] + c[1] * u + c[2] * v + c[3] * u * u + c[4] * u * v + c[5] * v * v;
        return std::clamp(f, 0.6 * fwhm, 1.6 * fwhm);
    }
};

struct PsfInput {
    const Plane &detection; // the detection image (see detectionImage)
    const Plane &luminance;
    const NoiseMap &noise;  // the luminance's
    const PixelMap &clipped;
    UnseenPixels unseen;
    double detectSigma;     // the detection threshold, in noise sigma
    bool stretched;         // whether the data were stretched for display
    int threads;
};

FieldPsf measureFieldPsf(const PsfInput &in);

} // namespace quorvel2
