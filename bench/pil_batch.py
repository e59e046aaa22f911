#!/usr/bin/python3
"""Helpers of texmill_e2e.sh, on Debian's python3-pil.

    pil_batch.py make-pngs RAW SIDE TILE COUNT OUTDIR [opaque]
        cuts COUNT different TILE x TILE pictures out of the SIDE x SIDE raw image RAW
        (RGBA8, or RGB8 with "opaque", as blp_bench --write-image writes it) and saves them
        as OUTDIR/tile0000.png ...; COUNT 1 saves the whole image as OUTDIR/whole.png.
    pil_batch.py convert INPUT OUTPUT_DIR
        opens every .blp file of INPUT (a file or a directory) and saves it as PNG in
        OUTPUT_DIR with PIL's defaults, all in this one process: Image.open(...).save(...).
        Prints the number of files and the seconds spent in the loop.
    pil_batch.py resave INPUT_DIR OUTPUT_DIR
        saves every .png file of INPUT_DIR again with PIL's defaults (zlib level 6): the
        size that level 6 gives for the same pixels.
"""
import os
import sys
import time

from PIL import Image


def make_pngs(raw, side, tile, count, outdir, opaque):
    mode = "RGB" if opaque else "RGBA"
    with open(raw, "rb") as f:
        image = Image.frombytes(mode, (side, side), f.read())
    os.makedirs(outdir, exist_ok=True)
    if count == 1:
        image.save(os.path.join(outdir, "whole.png"))
        return
    span = side - tile
    for i in range(count):
        x, y = (i * 37) % span, (i * 101 + i // span) % span
        image.crop((x, y, x + tile, y + tile)).save(os.path.join(outdir, "tile%04d.png" % i))


def convert(source, outdir, extension=".blp"):
    if os.path.isdir(source):
        names = sorted(n for n in os.listdir(source) if n.endswith(extension))
        paths = [os.path.join(source, n) for n in names]
    else:
        paths = [source]
    os.makedirs(outdir, exist_ok=True)
    start = time.perf_counter()
    for path in paths:
        base = os.path.splitext(os.path.basename(path))[0]
        Image.open(path).save(os.path.join(outdir, base + ".png"))
    print("%d files %.3f s" % (len(paths), time.perf_counter() - start))


def main():
    if sys.argv[1] == "make-pngs":
        raw, side, tile, count, outdir = sys.argv[2], *map(int, sys.argv[3:6]), sys.argv[6]
        make_pngs(raw, side, tile, count, outdir, len(sys.argv) > 7 and sys.argv[7] == "opaque")
    elif sys.argv[1] == "convert":
        convert(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "resave":
        convert(sys.argv[2], sys.argv[3], ".png")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
