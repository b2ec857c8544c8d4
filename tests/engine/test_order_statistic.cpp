// The selection of floats by bands of bits gives the very value a full sort
// gives, for every kind of sample the robust scales are taken over: signed
// noise, magnitudes, ties and zeros of both signs, values spread over many
// orders of magnitude, and samples too few for the bands.
#include "testkit.h"

#include "median.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace quorvel2;
using namespace testkit;

int main()
{
    struct Row {
        const char *name;
        std::size_t size;
        std::function<float(Rng &, std::size_t)> value;
    };
    const Row rows[] = {
        {"signed noise", 5000, [](Rng &r, std::size_t) { return float(r.normal()); }},
        {"magnitudes of noise", 6001, [](Rng &r, std::size_t) { return float(std::fabs(r.normal())); }},
        {"all equal", 3000, [](Rng &, std::size_t) { return 0.25f; }},
        {"few values, many ties", 4000, [](Rng &r, std::size_t) { return float(int(r.uniform() * 5) - 2); }},
        {"zeros of both signs among values", 3000,
         [](Rng &r, std::size_t i) { return i % 3 == 0 ? -0.f : i % 3 == 1 ? 0.f : float(r.normal()); }},
        {"many orders of magnitude", 4000,
         [](Rng &r, std::size_t) { return float((r.uniform() < 0.5 ? -1 : 1) * std::pow(10.0, 60 * r.uniform() - 30)); }},
        {"tiny values below the normal range", 3000, [](Rng &r, std::size_t) { return float(r.normal() * 1e-40); }},
        {"too few for the bands", 100, [](Rng &r, std::size_t) { return float(r.normal()); }},
    };
    for (const Row &row : rows)
        runCase(row.name, [&] {
            Rng rng(17);
            std::vector<float> v(row.size);
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = row.value(rng, i);
            for (std::size_t k : {std::size_t(0), v.size() / 5, v.size() / 2, v.size() - 1}) {
                std::vector<float> sorted = v, b = v;
                std::sort(sorted.begin(), sorted.end());
                const float want = sorted[k], got = orderStatistic(b, k);
                CHECK_MSG(got == want, "k " + std::to_string(k) + ": " + std::to_string(got) + " for " +
                                           std::to_string(want));
                // Only reordered: the same values are all still there.
                std::sort(b.begin(), b.end());
                CHECK(b == sorted);
            }
        });
    return finish();
}
