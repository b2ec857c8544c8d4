// The candidate list: every source the engine looked at, where its fit put it
// and why it was or was not taken as a star.  In process through the stats,
// and from the command line under QUORVEL2_CANDIDATES.
#include "testkit.h"

#include "quorvel2/params.h"
#include "quorvel2/starless.h"

#include <cstdlib>
#include <set>
#include <sstream>

using namespace quorvel2;
using namespace testkit;

namespace {

const std::string kExe = QUORVEL2_EXE;
const std::string kWeights = QUORVEL2_WEIGHTS;

// Two stars on empty sky and a nebula knot five times their width.
Sky field()
{
    Sky sky;
    sky.w = 150;
    sky.h = 130;
    // A star's last value is its full width at half height, a knot's is a sigma: 6 px of sigma is
    // 14.1 px of full width, against 3 px for the stars.
    sky.stars = {{40.3, 50.6, 3000, 3.0}, {110.7, 95.2, 800, 3.0}};
    sky.knots = {{105.2, 35.4, 900, 6.0}};
    return sky;
}

Image render(const Sky &sky)
{
    Image img = makeImage(FileFormat::Tiff, 16, false, 1, sky.w, sky.h);
    sky.render(img, 0, 65535);
    return img;
}

// The candidate nearest to (x, y) by its fitted centre, or by its peak when nothing was fitted.
const Candidate *nearest(const std::vector<Candidate> &log, double x, double y, double &dist)
{
    // An empty list gives null and a dist of 1e9, so callers must test the pointer.
    const Candidate *best = nullptr;
    dist = 1e9;
    for (const auto &c : log) {
        const bool fitted = c.verdict != Verdict::NoFit;
        const double d = std::hypot((fitted ? c.x : c.peakX) - x, (fitted ? c.y : c.peakY) - y);
        if (d < dist) {
            dist = d;
            best = &c;
        }
    }
    return best;
}

void inProcessCases()
{
    const Sky sky = field();
    Image img = render(sky), mask;
    std::vector<Candidate> log;
    RemovalStats stats;
    // The stats hold a pointer to log, so log has to outlive the call. The first three cases below
    // read this one run's list.
    stats.candidateLog = &log;
    Params params;
    CHECK(removeStars(img, mask, params, {}, &stats).empty());

    runCase("one entry per candidate, and the stars among them as counted", [&] {
        CHECK_MSG(int(log.size()) == stats.candidates,
                  std::to_string(log.size()) + " entries, " + std::to_string(stats.candidates) + " candidates");
        const auto taken =
            std::count_if(log.begin(), log.end(), [](const Candidate &c) { return c.verdict == Verdict::Star; });
        CHECK_MSG(taken == stats.stars, std::to_string(taken) + " vs " + std::to_string(stats.stars));
    });

    runCase("each star: taken, where it is, at the PSF's width and its brightness", [&] {
        for (const auto &s : sky.stars) {
            double d = 0;
            const Candidate *c = nearest(log, s.x, s.y, d);
            CHECK(c != nullptr);
            if (!c)
                continue;
            const std::string at = " at " + std::to_string(s.x) + ", " + std::to_string(s.y);
            CHECK_MSG(c->verdict == Verdict::Star, std::string(verdictName(c->verdict)) + at);
            CHECK_MSG(d < 0.3, std::to_string(d) + " px off" + at);
            CHECK_MSG(c->widthRatio > 0.85 && c->widthRatio < 1.2, "width ratio " + std::to_string(c->widthRatio) + at);
            // Peak over the sky's noise, within the noise map's and the fit's scatter.
            const double expected = s.peak / sky.noise;
            // The bound is relative, so the star of 800 has less room in absolute terms than the
            // one of 3000.
            CHECK_MSG(std::fabs(c->snr - expected) < 0.2 * expected,
                      std::to_string(c->snr) + " vs " + std::to_string(expected) + at);
            CHECK_MSG(std::fabs(c->firstSnr - expected) < 0.2 * expected, "first " + std::to_string(c->firstSnr) + at);
        }
    });

    runCase("the knot: looked at, refused as too wide, and no star taken on it", [&] {
        const auto &k = sky.knots[0];
        bool looked = false;
        for (const auto &c : log) {
            // Entries are chosen by their peak, which serves for an unfitted one too; every one
            // within 4 px of the knot must carry the same verdict.
            if (std::hypot(c.peakX - k.x, c.peakY - k.y) > 4)
                continue;
            looked = true;
            CHECK_MSG(c.verdict == Verdict::TooWide, verdictName(c.verdict));
        }
        // Without this the loop would pass when no candidate lay near the knot.
        CHECK(looked);
    });

    runCase("every verdict has a name of its own", [] {
        // The set merges equal names, so its size falls short if two verdicts share one. The count
        // holds as long as Star is 0, the values have no gaps and Duplicate stays last; a verdict
        // added after it would not be looked at.
        std::set<std::string> names;
        for (int v = int(Verdict::Star); v <= int(Verdict::Duplicate); ++v)
            names.insert(verdictName(Verdict(v)));
        CHECK(names.size() == std::size_t(int(Verdict::Duplicate) + 1));
        CHECK(!names.count("unknown"));
    });
}

void commandLineCases(TempDir &dir)
{
    writeImage(render(field()), dir / "in.tif", FileFormat::Tiff);
    // The engine gets the path through the environment it inherits; the variable is removed after
    // the run so that no later one writes a list.
    auto runWith = [&](const std::string &listPath) {
        ::setenv("QUORVEL2_CANDIDATES", listPath.c_str(), 1);
        const ProcResult r = run(
            kExe, {"-s", "256", "-i", dir / "in.tif", "-o", dir / "out.tif", "-m", dir / "mask.tif", "-w", kWeights},
            dir.path);
        ::unsetenv("QUORVEL2_CANDIDATES");
        return r;
    };

    runCase("QUORVEL2_CANDIDATES writes the list: a header, then the stars among the candidates", [&] {
        const ProcResult r = runWith(dir / "list.tsv");
        CHECK_MSG(r.exitCode == 0, r.err);
        std::istringstream in(readFile(dir / "list.tsv"));
        std::string line;
        std::getline(in, line);
        CHECK_MSG(line == "peak_x\tpeak_y\tlook\tverdict\tx\ty\tfirst_snr\tsnr\twidth_ratio", line);
        // Noise peaks a little above the sky may be taken too, as faint stars.
        int rows = 0, clearStars = 0;
        while (std::getline(in, line)) {
            ++rows;
            // Nine columns, as in the header, have eight tabs between them.
            CHECK_MSG(std::count(line.begin(), line.end(), '\t') == 8, line);
            std::istringstream fields(line);
            std::string px, py, look, verdict, x, y, firstSnr, snr;
            // Reading by words needs each column filled and free of spaces, or those after it
            // shift. The ninth, width_ratio, is left unread.
            fields >> px >> py >> look >> verdict >> x >> y >> firstSnr >> snr;
            // The limit of 10 keeps out noise peaks taken as faint stars, so that just the two
            // drawn stars count.
            clearStars += verdict == "star" && std::atof(snr.c_str()) > 10;
        }
        // Two stars and the knot make at least three rows.
        CHECK_MSG(rows >= 3 && clearStars == 2,
                  std::to_string(rows) + " rows, " + std::to_string(clearStars) + " clear stars");
    });

    runCase("a list that cannot be written: said on stderr, the images still written", [&] {
        ::unlink((dir / "out.tif").c_str());
        // The earlier case left an out.tif; it was unlinked above, so finding one below proves
        // that this run wrote it.
        const ProcResult r = runWith(dir / "no-such-folder/list.tsv");
        CHECK_MSG(r.exitCode == 0, r.err);
        CHECK_MSG(contains(r.err, "cannot write the candidate list"), r.err);
        CHECK(exists(dir / "out.tif"));
    });
}

} // namespace

int main()
{
    inProcessCases();
    TempDir dir;
    commandLineCases(dir);
    return finish();
}
