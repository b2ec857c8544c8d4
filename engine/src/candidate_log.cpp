/*
 * Writes a header and one tab-separated row per candidate, whose format must keep the header's
 * column order.
 */
#include "candidate_log.h"

#include <cstdio>

namespace quorvel2 {

bool writeCandidateLog(const char *path, const std::vector<Candidate> &candidates)
{
    std::FILE *f = std::fopen(path, "w");
    if (!f)
        return false;
    std::fprintf(f, "peak_x\tpeak_y\tlook\tverdict\tx\ty\tfirst_snr\tsnr\twidth_ratio\n");
    for (const auto &c : candidates)
        std::fprintf(f, "%d\t%d\t%d\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%.4f\n", c.peakX, c.peakY, c.secondLook ? 2 : 1,
                     verdictName(c.verdict), c.x, c.y, c.firstSnr, c.snr, c.widthRatio);
    // Read before fclose, which ends the stream; fclose can itself fail while flushing, so both
    // results count.
    const bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

} // namespace quorvel2
