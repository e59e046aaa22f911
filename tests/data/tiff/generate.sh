#!/usr/bin/env bash
# Regenerates the TIFF fixtures with Debian's python3-pil, ImageMagick and libtiff-tools.
# The pixel formulas are repeated in tests/tiff_test.cpp, the sixteen colours in
# tests/test_support.hpp.
set -euo pipefail
export PATH=/usr/bin:$PATH  # Debian's ImageMagick and python3 first
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 - "$tmp" <<'PY'
import struct, sys
from PIL import Image
tmp = sys.argv[1]
sys.path.insert(0, "..")
from fixture_colours import W, H, colours
with open(f"{tmp}/rgb16.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n65535\n" % (W, H))
    for y in range(H):
        for x in range(W):
            f.write(struct.pack(">HHH", (x * 3001) % 65536, (y * 3203) % 65536, (x * y * 257 + 7) % 65536))
with open(f"{tmp}/grey16.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n65535\n" % (W, H))
    for y in range(H):
        for x in range(W):
            f.write(struct.pack(">H", (x * 3001 + y * 577) % 65536))
grey = Image.new("F", (W, H))
cmyk = Image.new("CMYK", (W, H))
bilevel = Image.new("1", (W, H))
rgba = Image.new("RGBA", (W, H))
palette = Image.new("P", (W, H))
palette.putpalette([c for rgb in colours for c in rgb] + [0] * (768 - 3 * len(colours)))
for y in range(H):
    for x in range(W):
        grey.putpixel((x, y), x * 0.125 - y * 0.0625)
        cmyk.putpixel((x, y), ((x * 13) % 256, (y * 14) % 256, (x * y * 3) % 256, (x + y) * 5))
        bilevel.putpixel((x, y), 255 if (x + 2 * y) % 3 == 0 else 0)
        rgba.putpixel((x, y), ((x * 13) % 256, (y * 14) % 256, (x * y * 3) % 256, (x * 12 + y * 5) % 256))
        palette.putpixel((x, y), (x // 3 + y) % 16)
grey.save("grey_float.tif")
cmyk.save("cmyk8.tif")
bilevel.save("bilevel.tif")
bilevel.save(f"{tmp}/bilevel.png")
rgba.save(f"{tmp}/rgba.png")
palette.save("palette.tif")  # PIL stores colour map entries as v * 256
# Four flat 16x16 quadrants of one chroma, which JPEG keeps closely.
quadrants = Image.new("RGB", (32, 32))
for y in range(32):
    for x in range(32):
        quadrants.putpixel((x, y), [(150, 60, 80), (110, 20, 40), (200, 110, 130), (240, 150, 170)][(y // 16) * 2 + x // 16])
quadrants.save(f"{tmp}/quadrants.png")
PY

convert "$tmp/rgb16.ppm" -depth 16 -compress none rgb16.tif
convert "$tmp/rgb16.ppm" -define quantum:format=floating-point -depth 32 -compress zip rgb_float_deflate.tif
convert "$tmp/grey16.pgm" -depth 16 -compress lzw grey16_lzw.tif
convert "$tmp/bilevel.png" -compress Group4 -define tiff:photometric=min-is-white bilevel_g4_miniswhite.tif
convert "$tmp/rgba.png" -compress none "$tmp/rgba.tif"
tiffcp -p separate -t -w 16 -l 16 -c lzw "$tmp/rgba.tif" rgba_tiled_separate_lzw.tif
convert "$tmp/quadrants.png" -compress none "$tmp/quadrants.tif"
tiffcp -c jpeg:95 "$tmp/quadrants.tif" ycbcr_jpeg.tif
