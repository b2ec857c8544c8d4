#!/usr/bin/python3
"""How a registration border of zeros changes the engine's result beside it.

    border_report.py make SETDIR OUTDIR     writes the bordered inputs into OUTDIR
    border_report.py score SETDIR OUTDIR    scores OUTDIR/CASE_starless.tif against the
                                            run on its field without a border,
                                            OUTDIR/FIELD_whole_starless.tif

Cases, on fields of the yardstick's sets:
  straight  linear m_fw30, 80 zero rows at the top and 50 zero columns on the right
  wedge     linear m_fw30, a zero wedge below a slanted line (rotated registration)
  cut       linear m_fw30, a stepped border that leaves the centre of 16 bright stars
            0.5 to 1.5 px beyond the data
  stretched stretched colour c_fw25, 300 zero columns on the left, 40 zero rows at the bottom
For each: the RMS error against the noise-free truth within 6 and 20 px of the border,
beside the same pixels of the run without a border; how many border pixels the
output or the mask changed; for `cut`, the RMS error within 6 px of each cut star.
"""
import sys
import numpy as np
import tifffile
from scipy import ndimage

CASES = {'straight': 'linear/m_fw30', 'wedge': 'linear/m_fw30', 'cut': 'linear/m_fw30',
         'stretched': 'stretched/c_fw25'}


def border(case, image, cat):
    h, w = image.shape[:2]
    yy, xx = np.mgrid[:h, :w]
    z = np.zeros((h, w), bool)
    if case == 'straight':
        z[:80, :] = True
        z[:, -50:] = True
    elif case == 'wedge':
        z = yy < 0.15 * xx
    elif case == 'stretched':
        z[:, :300] = True
        z[-40:, :] = True
    else:
        for x0, s in cut_stars(cat, h, w):
            z[:int(np.floor(s[1] + 1.5)), x0:x0 + 64] = True
    return z


def cut_stars(cat, h, w):
    """The brightest unclipped star well inside each 64 px column strip, with the strip's first column."""
    out = []
    for x0 in range(0, w - 63, 64):
        sel = (cat[:, 0] > x0 + 8) & (cat[:, 0] < x0 + 56) & (cat[:, 1] > 100) & (cat[:, 1] < h - 100) & \
              (cat[:, 5] > 400) & (cat[:, 5] < 20000)
        if sel.any():
            out.append((x0, cat[sel][np.argmax(cat[sel][:, 5])]))
    return out


def main():
    mode, set_dir, out_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    for case, field in CASES.items():
        image = tifffile.imread('%s/%s_input.tif' % (set_dir, field))
        cat = np.loadtxt('%s/%s_stars.csv' % (set_dir, field), delimiter=',', skiprows=1)
        z = border(case, image, cat)
        if mode == 'make':
            b = image.copy()
            b[z] = 0
            tifffile.imwrite('%s/%s_input.tif' % (out_dir, case), b)
            continue
        truth = tifffile.imread('%s/%s_starless.tif' % (set_dir, field)).astype(float)
        out = tifffile.imread('%s/%s_starless.tif' % (out_dir, case)).astype(float)
        ref = tifffile.imread('%s/%s_whole_starless.tif' % (out_dir, field.split('/')[1])).astype(float)
        mask = tifffile.imread('%s/%s_mask.tif' % (out_dir, case))
        zc = z if out.ndim == 2 else np.repeat(z[:, :, None], out.shape[2], 2)
        print('%s (%s):' % (case, field))
        for reach in (6, 20):
            band = ndimage.binary_dilation(z, iterations=reach) & ~z
            bc = band if out.ndim == 2 else np.repeat(band[:, :, None], out.shape[2], 2)
            print('  RMS error within %2d px of the border %8.1f   the same pixels without a border %8.1f' %
                  (reach, np.sqrt(np.mean((out - truth)[bc] ** 2)), np.sqrt(np.mean((ref - truth)[bc] ** 2))))
        print('  border pixels changed %d, masked %d (of %d)' % (np.sum(out[zc] != 0), np.sum(mask[z] != 0), z.sum()))
        if case == 'cut':
            yy, xx = np.mgrid[:z.shape[0], :z.shape[1]]
            left = [np.sqrt(np.mean((out - truth)[(np.hypot(xx - s[0], yy - s[1]) < 6) & ~z] ** 2))
                    for _, s in cut_stars(cat, *z.shape)]
            print('  RMS error within 6 px of the %d cut stars: median %.0f, worst %.0f' %
                  (len(left), np.median(left), np.max(left)))


if __name__ == '__main__':
    main()
