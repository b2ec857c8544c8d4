#!/usr/bin/python3
"""Why stars are missed: matches the engine's candidate list to the yardstick's star catalogue.

    recall_report.py SETDIR OUTDIR CASE[,CASE...]

OUTDIR holds, for each CASE, CASE_mask.tif (the engine's star mask) and
CASE_candidates.tsv (written by quorvel2 under QUORVEL2_CANDIDATES).  Prints, by
the stars' peak S/N, the share whose centre the mask covers, what became of the
nearest candidate of each one it misses, and the share a perfect choice among
the candidates would cover; then, for each verdict, how many of its candidates
lie on a catalogued star and how many on none; last, the faint stars (S/N
3-10) by how much fine structure the noise-free nebula has at their place.
"""
import sys
import numpy as np
import tifffile
from scipy import ndimage
from scipy.spatial import cKDTree

BINS = ((3, 5), (5, 10), (3, 10), (10, 100))
STRUCTURE = ((0, 0.5), (0.5, 1), (1, 2), (2, 4), (4, np.inf))


def fine_structure(truth, fwhm):
    """The RMS of the noise-free nebula minus its smooth at 2 FWHM, over a box
    of about 4 FWHM, in units of the local noise (the generator's read noise is 6 e-)."""
    noise = np.sqrt(np.maximum(truth, 0) + 36.0)
    fine = (truth - ndimage.gaussian_filter(truth, 2 * fwhm)) / noise
    return np.sqrt(ndimage.uniform_filter(fine * fine, int(4 * fwhm) | 1))


def load_mono(path):
    a = tifffile.imread(path).astype(float)
    return a.mean(2) if a.ndim == 3 else a


def read_candidates(path):
    rows = [line.rstrip('\n').split('\t') for line in open(path)][1:]
    peaks = np.array([[float(r[0]), float(r[1])] for r in rows]).reshape(-1, 2)
    return peaks, [r[3] for r in rows], np.array([float(r[6]) for r in rows])


def main():
    set_dir, out_dir, cases = sys.argv[1], sys.argv[2], sys.argv[3].split(',')
    recall = {b: [] for b in BINS}
    bound = {b: [] for b in BINS}
    missed = {b: {} for b in BINS}
    purity = {}
    by_structure = {b: [0, 0, 0] for b in STRUCTURE}
    for case in cases:
        truth = load_mono('%s/%s_starless.tif' % (set_dir, case))
        mask = load_mono('%s/%s_mask.tif' % (out_dir, case)) > 0
        cat = np.loadtxt('%s/%s_stars.csv' % (set_dir, case), delimiter=',', skiprows=1)
        peaks, verdicts, first_snr = read_candidates('%s/%s_candidates.tsv' % (out_dir, case))
        h, w = truth.shape
        x = np.clip(np.round(cat[:, 0]).astype(int), 0, w - 1)
        y = np.clip(np.round(cat[:, 1]).astype(int), 0, h - 1)
        inside = (cat[:, 0] >= 0) & (cat[:, 0] < w) & (cat[:, 1] >= 0) & (cat[:, 1] < h)
        # The scorer's peak S/N: the generator's read noise is 6 e-.
        snr = cat[:, 5] / np.sqrt(np.maximum(truth[y, x], 0) + 36.0)
        near = max(1.5, 0.6 * np.median(cat[:, 3]))
        hit = mask[y, x]
        if len(peaks):
            dist, idx = cKDTree(peaks).query(cat[:, :2])
        else:
            dist, idx = np.full(len(cat), np.inf), None
        for b in BINS:
            sel = inside & (snr >= b[0]) & (snr < b[1])
            if not sel.any():
                continue
            recall[b].append(hit[sel].mean())
            bound[b].append((hit | (dist <= near))[sel].mean())
            for i in np.where(sel & ~hit)[0]:
                why = verdicts[idx[i]] if dist[i] <= near else 'no candidate'
                missed[b][why] = missed[b].get(why, 0) + 1
        structure = fine_structure(truth, np.median(cat[:, 3]))[y, x]
        faint = inside & (snr >= 3) & (snr < 10)
        for b in STRUCTURE:
            sel = faint & (structure >= b[0]) & (structure < b[1])
            t = by_structure[b]
            t[0] += sel.sum()
            t[1] += hit[sel].sum()
            t[2] += (hit | (dist <= near))[sel].sum()
        on_star, _ = cKDTree(cat[snr >= 3, :2]).query(peaks)
        on_any, _ = cKDTree(cat[snr >= 1, :2]).query(peaks)
        for k, v in enumerate(verdicts):
            band = 'first S/N < 10' if first_snr[k] < 10 else 'first S/N >= 10'
            p = purity.setdefault((v, band), [0, 0, 0])
            p[0] += 1
            p[1] += on_star[k] <= near
            p[2] += on_any[k] > near
    print('stars by peak S/N: share covered (mean over fields), '
          'and the share a perfect choice among the candidates would cover')
    for b in BINS:
        if recall[b]:
            print('  S/N %g-%g: %.3f, at most %.3f' % (b[0], b[1], np.mean(recall[b]), np.mean(bound[b])))
    print('missed stars by what became of their nearest candidate')
    for b in BINS:
        items = sorted(missed[b].items(), key=lambda kv: -kv[1])
        print('  S/N %g-%g: ' % b + ', '.join('%s %d' % kv for kv in items))
    print('candidates by verdict: how many, on a star of S/N >= 3, on no star of S/N >= 1')
    for (v, band), p in sorted(purity.items()):
        print('  %-16s %-16s %6d %6d %6d' % (v, band, p[0], p[1], p[2]))
    print('stars of S/N 3-10 by the nebula\'s fine structure at their place (RMS in local noise sigma): '
          'how many (all fields), share covered, share a perfect choice would cover')
    for b, t in by_structure.items():
        print('  %4g-%-4g %6d  %.3f  %.3f' % (b[0], b[1], t[0], t[1] / max(t[0], 1), t[2] / max(t[0], 1)))


if __name__ == '__main__':
    main()
