"""Writes the shared real pictures again as a user might hand them over:
   NAME_w16.tif    the 8-bit picture widened to 16 bits (each level times 257), as editors do
   NAME_f32.tif    the same as 32-bit floating point, levels k / 255
   NAME_d16.tif    16 bits with the 8-bit steps filled by noise of one 8-bit step, a stand-in for a
                   picture exported in 16 bits by the software that stretched it
   NAME_mono.png   the picture in grey
   NAME_q85.jpg    the picture as a quality-85 JPEG
   format_variants.py SRC_DIR OUT_DIR [NAME ...]
"""
import os
import sys

import numpy as np
import tifffile
from PIL import Image

DEFAULT = ["nebula_rcw32", "galaxy_m51", "reflection_n2170", "snr_ic443", "cluster_n2506"]


def main():
    src, out = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or DEFAULT
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(1)
    for n in names:
        im = Image.open(os.path.join(src, n + ".png")).convert("RGB")
        a = np.asarray(im)
        tifffile.imwrite(os.path.join(out, n + "_w16.tif"), a.astype(np.uint16) * 257, photometric="rgb")
        tifffile.imwrite(os.path.join(out, n + "_f32.tif"), (a / 255.0).astype(np.float32), photometric="rgb")
        d = np.round((a + rng.uniform(-0.5, 0.5, a.shape)) * 257)
        tifffile.imwrite(os.path.join(out, n + "_d16.tif"), np.clip(d, 0, 65535).astype(np.uint16), photometric="rgb")
        im.convert("L").save(os.path.join(out, n + "_mono.png"))
        im.save(os.path.join(out, n + "_q85.jpg"), quality=85)


if __name__ == "__main__":
    main()
