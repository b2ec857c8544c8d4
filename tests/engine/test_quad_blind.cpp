// The star filter that no local quadratic background moves: a star answers
// it the same on flat sky, on a slope and on a ridge of nebula.
#include "testkit.h"

#include "quad_blind_filter.h"

#include <cmath>
#include <string>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSide = 96;
constexpr double kS = 1.3; // the PSF's Gaussian sigma
// The checks below skip a border this wide, so only pixels whose whole (2 * kR + 1)-wide
// neighbourhood lies inside the image are judged.
constexpr int kR = 6;

Plane field(const std::function<double(double, double)> &f)
{
    Plane p(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            p.at(x, y) = float(f(x, y));
    return p;
}

double star(double x, double y, double cx, double cy, double amp)
{
    return amp * std::exp(-0.5 * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (kS * kS));
}

} // namespace

int main()
{
    const QuadBlindFilter filter(kS, kR);

    runCase("quadratic backgrounds give nothing", [&] {
        struct Row {
            const char *name;
            std::function<double(double, double)> bg;
        };
        // Each background is a polynomial of degree two at most, which is what the filter must
        // cancel. The ridge adds a cross term in x and y, and the trough curves twice as much in y
        // as in x, so a filter blind only to round bowls would fail.
        const std::vector<Row> rows = {
            {"flat", [](double, double) { return 0.3; }},
            {"slope", [](double x, double y) { return 0.1 + 0.004 * x - 0.003 * y; }},
            {"ridge", [](double x, double y) { return 0.5 - 2e-4 * (x - 40) * (x - 40) + 1e-4 * (x - 40) * (y - 50); }},
            {"trough", [](double x, double y) { return 0.1 + 1e-4 * ((x - 50) * (x - 50) + 2 * (y - 45) * (y - 45)); }},
        };
        for (const Row &r : rows) {
            Plane out;
            filter.apply(field(r.bg), out, 2);
            double worst = 0;
            for (int y = kR; y < kSide - kR; ++y)
                for (int x = kR; x < kSide - kR; ++x)
                    worst = std::max(worst, std::fabs(double(out.at(x, y))));
            // Against a star of amplitude 0.01, which answers about 1e-3.
            CHECK_MSG(worst < 2e-6, std::string(r.name) + ": " + std::to_string(worst));
        }
    });

    runCase("a star answers the same on any quadratic background", [&] {
        // The centre lies on whole pixels, so the peak falls on the single pixel (48, 47) that is
        // read below.
        const double cx = 48, cy = 47, amp = 0.01;
        Plane flat, ridge;
        filter.apply(field([&](double x, double y) { return star(x, y, cx, cy, amp); }), flat, 2);
        // At the star this background is 0.6 - 0.0048 + 0.094 = 0.689, about 69 times the star's
        // amplitude, so even a small leak would show in the comparison.
        filter.apply(field([&](double x, double y) {
                         return star(x, y, cx, cy, amp) + 0.6 - 3e-4 * (x - 52) * (x - 52) + 0.002 * y;
                     }),
                     ridge, 2);
        const double a = flat.at(48, 47), b = ridge.at(48, 47);
        CHECK_MSG(a > 0 && std::fabs(b - a) < 1e-3 * a, std::to_string(a) + " vs " + std::to_string(b));
        // The star's own pixel is the peak of the filtered image.
        for (int y = 40; y <= 54; ++y)
            for (int x = 40; x <= 56; ++x)
                if (x != 48 || y != 47)
                    CHECK(ridge.at(x, y) < b);
    });

    runCase("noise gain and thread count", [&] {
        Rng rng(3);
        Plane noise(256, 200);
        for (auto &v : noise.v)
            v = float(rng.normal());
        // The buffers must match bit for bit, not just closely: a pixel's value may not depend on
        // how the rows are shared among threads.
        Plane one, two;
        filter.apply(noise, one, 1);
        filter.apply(noise, two, 2);
        CHECK(one.v == two.v);
        // The noise has unit deviation and zero mean, and the filter cancels constants, so the
        // root mean square needs no mean subtracted and is the gain itself. The 244 x 188 inner
        // pixels keep its scatter well inside the 5 % allowed.
        double s2 = 0;
        int n = 0;
        for (int y = kR; y < noise.h - kR; ++y)
            for (int x = kR; x < noise.w - kR; ++x, ++n)
                s2 += double(one.at(x, y)) * one.at(x, y);
        const double sd = std::sqrt(s2 / n);
        CHECK_MSG(std::fabs(sd / filter.gain() - 1) < 0.05, std::to_string(sd) + " vs " + std::to_string(filter.gain()));
    });
    return finish();
}
