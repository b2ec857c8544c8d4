// The wide smooths against plain reference filters: the box and Gaussian
// blurs work on strips of columns copied out, and must give the same
// answer at every edge (planes narrower than a strip, a last strip cut
// short, planes shorter than the filter), in place or not.
#include "testkit.h"

#include "blur.h"

#include <cmath>
#include <string>
#include <vector>

using namespace testkit;
using quorvel2::Plane;

namespace {

// One pass of a filter with taps k (centred) along x or y, the border
// extended by its last pixels, in double precision.
std::vector<double> pass(const std::vector<double> &in, int w, int h, const std::vector<double> &k, bool alongX)
{
    // k must hold an odd number of taps, 2r + 1, so that index i + r puts the middle one on the
    // pixel itself.
    const int r = int(k.size() / 2);
    std::vector<double> out(in.size(), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) {
                // Clamping the index repeats the border pixel: in the plane 5 wide with r = 3, the
                // pixel at x = 0 reads column 0 four times, then columns 1 to 3.
                const int xx = alongX ? std::clamp(x + i, 0, w - 1) : x, yy = alongX ? y : std::clamp(y + i, 0, h - 1);
                s += k[std::size_t(i + r)] * in[std::size_t(yy) * w + xx];
            }
            out[std::size_t(y) * w + x] = s;
        }
    return out;
}

Plane field(int w, int h)
{
    // A gentle ramp with noise, and about one pixel in a hundred raised by 0.5. The seed depends
    // on the size alone, so a case gets the same plane for each thread count.
    Plane p(w, h);
    Rng rng(std::uint64_t(w) * 131 + std::uint64_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = float(0.1 + 0.001 * x + 0.01 * rng.normal() + (rng.uniform() < 0.01 ? 0.5 : 0.0));
    return p;
}

double worst(const Plane &got, const std::vector<double> &want)
{
    // Runs over want's length, so got must hold at least as many values.
    double d = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
        d = std::max(d, std::fabs(double(got.v[i]) - want[i]));
    return d;
}

} // namespace

int main()
{
    struct Case {
        const char *name;
        int w, h;
        double sigma;
    };
    const Case cases[] = {
        {"narrower than a strip", 5, 3, 0.8},
        {"a strip and a part", 70, 40, 3.0},
        {"exactly two strips", 128, 33, 2.0},
        {"shorter than the filter", 130, 9, 20.0},
        {"wide filter on a tall plane", 67, 300, 25.0},
    };
    for (const Case &c : cases) {
        for (int threads : {1, 3}) {
            const std::string tag = std::string(c.name) + ", " + std::to_string(threads) + " threads";
            runCase("box blur: " + tag, [&] {
                const Plane in = field(c.w, c.h);
                // Three boxes of width 2r + 1 have a joint variance of ((2r + 1)^2 - 1) / 4.
                // Setting that to sigma squared and solving gives this radius before rounding:
                // sigma 3 gives 2.54, so r = 3 and 7 taps; sigma 0.8 gives 0.44, which the lower
                // limit lifts to 1.
                const int r = std::max(1, int(std::lround((std::sqrt(4.0 * c.sigma * c.sigma + 1.0) - 1.0) / 2.0)));
                const std::vector<double> box(std::size_t(2 * r + 1), 1.0 / (2 * r + 1));
                std::vector<double> want(in.v.begin(), in.v.end());
                for (int p = 0; p < 3; ++p)
                    want = pass(want, c.w, c.h, box, true);
                for (int p = 0; p < 3; ++p)
                    want = pass(want, c.w, c.h, box, false);
                Plane out;
                quorvel2::boxBlur3(in, out, c.sigma, threads);
                CHECK(out.w == c.w && out.h == c.h);
                CHECK_MSG(worst(out, want) < 2e-6, "off by " + std::to_string(worst(out, want)));
                // Source and destination are one plane here; the result must equal the separate
                // one exactly, not just within the tolerance.
                Plane same = in;
                quorvel2::boxBlur3(same, same, c.sigma, threads);
                CHECK(same.v == out.v);
            });
            runCase("Gaussian blur: " + tag, [&] {
                const Plane in = field(c.w, c.h);
                // The taps stop at three sigma: sigma 20 gives r = 60, so 121 taps over a plane 9
                // rows high.
                const int r = std::max(1, int(std::ceil(3.0 * c.sigma)));
                std::vector<double> g(std::size_t(2 * r + 1));
                double s = 0;
                for (int i = -r; i <= r; ++i)
                    s += g[std::size_t(i + r)] = std::exp(-0.5 * i * i / (c.sigma * c.sigma));
                // Cutting the tails leaves a sum other than 1; dividing by it keeps a flat plane
                // at its level.
                for (double &x : g)
                    x /= s;
                const std::vector<double> want =
                    pass(pass(std::vector<double>(in.v.begin(), in.v.end()), c.w, c.h, g, true), c.w, c.h, g, false);
                Plane out(c.w + 1, 2, 9.f); // the wrong size: made again
                quorvel2::gaussBlur(in, out, c.sigma, threads);
                CHECK(out.w == c.w && out.h == c.h);
                CHECK_MSG(worst(out, want) < 2e-6, "off by " + std::to_string(worst(out, want)));
                Plane same = in;
                quorvel2::gaussBlur(same, same, c.sigma, threads);
                CHECK(same.v == out.v);
            });
        }
    }
    return finish();
}
