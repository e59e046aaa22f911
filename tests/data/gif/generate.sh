#!/usr/bin/env bash
# Regenerates the GIF fixtures with Debian's python3-pil and ImageMagick.
# The pixel formulas are repeated in tests/gif_test.cpp, the sixteen colours in
# tests/test_support.hpp.
set -euo pipefail
export PATH=/usr/bin:$PATH  # Debian's ImageMagick and python3 first
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 - "$tmp" <<'PY'
import sys
from PIL import Image
tmp = sys.argv[1]
sys.path.insert(0, "..")
from fixture_colours import W, H, colours
opaque = Image.new("RGB", (W, H))
holes = Image.new("RGBA", (W, H))
for y in range(H):
    for x in range(W):
        c = colours[(x // 3 + y) % 16]
        opaque.putpixel((x, y), c)
        holes.putpixel((x, y), (0, 0, 0, 0) if (x + y) % 5 == 0 else c + (255,))
opaque.save(f"{tmp}/opaque.png")
holes.save(f"{tmp}/holes.png")
PY

convert "$tmp/holes.png" transparent.gif
convert "$tmp/opaque.png" -interlace GIF interlaced.gif
# An 8x6 frame at (3, 2) on a 12x10 screen.
convert "$tmp/opaque.png" -crop 8x6+0+0 +repage -page 12x10+3+2 offset_frame.gif
