// The noise map: the noise of white noise under smooth structure, tile by
// tile, not lifted by the structure nor by a tile crowded with stars, and
// never below what the quantisation of integer data leaves.
#include "testkit.h"

#include "noise_map.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSide = 256;
constexpr int kTile = 32;

// A plane of `sky(x, y)` plus white noise of sigma(x, y).
std::vector<float> field(const std::function<double(double, double)> &sky, const std::function<double(int, int)> &sigma,
                         std::uint64_t seed = 3)
{
    Rng rng(seed);
    std::vector<float> p(std::size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            p[std::size_t(y) * kSide + x] = float(sky(x, y) + sigma(x, y) * rng.normal());
    return p;
}

// The largest relative error of the map against `want` at the centres of the tiles.
double worstError(const NoiseMap &m, const std::function<double(int, int)> &want)
{
    double worst = 0;
    for (int y = kTile / 2; y < kSide; y += kTile)
        for (int x = kTile / 2; x < kSide; x += kTile)
            worst = std::max(worst, std::fabs(m.at(x, y) / want(x, y) - 1.0));
    return worst;
}

} // namespace

int main()
{
    runCase("white noise under smooth structure: the noise, not the structure", [] {
        struct Row {
            const char *name;
            std::function<double(double, double)> sky;
        };
        const std::vector<Row> rows = {
            {"flat sky", [](double, double) { return 0.1; }},
            {"gradient", [](double x, double y) { return 0.05 + 2e-3 * x + 1e-3 * y; }},
            {"nebula far brighter than the noise",
             [](double x, double y) { return 0.1 + 2.0 * std::exp(-((x - 120) * (x - 120) + (y - 90) * (y - 90)) / 3000.0); }},
        };
        for (const Row &r : rows) {
            const auto p = field(r.sky, [](int, int) { return 0.01; });
            const NoiseMap m = noiseMap(p.data(), kSide, kSide, kTile, 2, QuantisationNoise{});
            const double err = worstError(m, [](int, int) { return 0.01; });
            CHECK_MSG(err < 0.15, std::string(r.name) + ": off by " + std::to_string(err));
        }
    });

    runCase("noise that changes over the field is followed", [] {
        const auto sigma = [](int x, int) { return x < kSide / 2 ? 0.01 : 0.03; };
        const auto p = field([](double, double) { return 0.2; }, sigma);
        const NoiseMap m = noiseMap(p.data(), kSide, kSide, kTile, 2, QuantisationNoise{});
        // Away from the step, where the 3x3 median of tiles mixes the two.
        for (int y = kTile / 2; y < kSide; y += kTile)
            for (int x : {kTile / 2, kSide - kTile / 2}) {
                const double got = m.at(x, y), want = sigma(x, y);
                CHECK_MSG(std::fabs(got / want - 1) < 0.15, std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got));
            }
    });

    runCase("a tile crowded with stars does not lift the noise around it", [] {
        auto p = field([](double, double) { return 0.1; }, [](int, int) { return 0.01; });
        // Bright sharp stars every 4 px over one tile.
        for (int y = 2 * kTile; y < 3 * kTile; y += 4)
            for (int x = 3 * kTile; x < 4 * kTile; x += 4)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        p[std::size_t(y + dy) * kSide + x + dx] += float((dx || dy) ? 0.3 : 1.0);
        const NoiseMap m = noiseMap(p.data(), kSide, kSide, kTile, 2, QuantisationNoise{});
        const double err = worstError(m, [](int, int) { return 0.01; });
        CHECK_MSG(err < 0.2, "off by " + std::to_string(err));
    });

    runCase("flat integer data: the quantisation's noise, never zero", [] {
        struct Row {
            const char *name;
            QuantisationNoise q;
            float level;
            double want;
        };
        // 16-bit steps of 1 over a full scale of 65535, linear and under an
        // inverse stretch (whose slope at the level scales the step).
        const double k = 5.0, sinhK = std::sinh(k);
        const float level = 0.02f;
        const double x = std::asinh(level * sinhK) / k;
        const std::vector<Row> rows = {
            {"linear", {1.0, 65535.0, false, 0, 1}, 0.3f, 1.0 / 65535.0 / std::sqrt(12.0)},
            {"stretched", {1.0, 65535.0, true, k, sinhK}, level, k * std::cosh(k * x) / sinhK / 65535.0 / std::sqrt(12.0)},
            // No step at all: the map's least noise.
            {"floating point", {0.0, 1.0, false, 0, 1}, 0.3f, 1e-6},
        };
        for (const Row &r : rows) {
            const std::vector<float> p(std::size_t(kSide) * kSide, r.level);
            const NoiseMap m = noiseMap(p.data(), kSide, kSide, kTile, 2, r.q);
            const double got = m.at(100, 100);
            CHECK_MSG(std::fabs(got / r.want - 1) < 1e-5, std::string(r.name) + ": " + std::to_string(got) + " vs " +
                                                              std::to_string(r.want));
        }
    });

    runCase("a plane too small for any tile gets a tiny noise, not none", [] {
        const std::vector<float> p(9, 0.5f);
        const NoiseMap m = noiseMap(p.data(), 3, 3, kTile, 1, QuantisationNoise{});
        CHECK(m.gw == 1 && m.gh == 1);
        CHECK(m.at(1, 1) > 0 && m.at(1, 1) < 1e-5);
    });

    runCase("between tiles the map interpolates, and a row's floor bounds the row", [] {
        NoiseMap m;
        m.tile = kTile;
        m.gw = 2;
        m.gh = 2;
        m.g = {1.f, 3.f, 5.f, 7.f};
        CHECK(std::fabs(m.at(16, 16) - 1.f) < 1e-6);
        CHECK(std::fabs(m.at(48, 48) - 7.f) < 1e-6);
        CHECK(std::fabs(m.at(32, 16) - 2.f) < 1e-6); // half way between 1 and 3
        CHECK(std::fabs(m.at(32, 32) - 4.f) < 1e-6);
        std::vector<float> row;
        const auto cols = m.columns(64);
        for (int y = 0; y < 64; y += 7) {
            m.row(y, cols, row);
            for (int x = 0; x < 64; ++x) {
                CHECK(row[std::size_t(x)] == m.at(x, y));
                CHECK(m.rowFloor(y) <= row[std::size_t(x)]);
            }
        }
    });
    return finish();
}
