#!/usr/bin/env bash
# Regenerates the BMP fixtures with Debian's python3-pil and ImageMagick; rle4.bmp, which
# no such tool writes, is put together byte by byte. The expected pixels are in
# tests/bmp_test.cpp, the sixteen palette colours in tests/test_support.hpp.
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
palette = Image.new("RGB", (W, H))
rgb = Image.new("RGB", (W, H))
rgba = Image.new("RGBA", (W, H))
bilevel = Image.new("1", (W, H))
for y in range(H):
    for x in range(W):
        palette.putpixel((x, y), colours[(x // 3 + y) % 16])
        rgb.putpixel((x, y), ((x * 13) % 256, (y * 14) % 256, (x * y * 3) % 256))
        rgba.putpixel((x, y), ((x * 13) % 256, (y * 14) % 256, (x * y * 3) % 256, (x * 12 + y * 5) % 256))
        bilevel.putpixel((x, y), 255 if (x + 2 * y) % 3 == 0 else 0)
palette.save(f"{tmp}/palette.png")
rgb.save(f"{tmp}/rgb.png")
rgba.save(f"{tmp}/rgba.png")
bilevel.save(f"{tmp}/bilevel.png")

# 7x4, 4 bits, bottom-up. File rows: an encoded run and an absolute run; a delta over
# row 1 to x = 3 of row 2; a run and an end of line; an odd absolute run with its
# padding, a run and the end of the bitmap.
rle = bytes([4, 0x12, 0, 3, 0x34, 0x50, 0, 0,
             0, 2, 3, 1,
             4, 0xAB, 0, 0,
             0, 5, 0x12, 0x34, 0x50, 0, 2, 0x66, 0, 1])
table = b"".join(bytes([i * 8, 255 - i * 16, i * 16, 0]) for i in range(16))  # B, G, R, 0
offset = 14 + 40 + len(table)
header = struct.pack("<2sIHHI", b"BM", offset + len(rle), 0, 0, offset)
info = struct.pack("<IiiHHIIiiII", 40, 7, 4, 1, 4, 2, len(rle), 2835, 2835, 16, 0)
with open("rle4.bmp", "wb") as f:
    f.write(header + info + table + rle)
PY

convert "$tmp/palette.png" -type Palette -compress RLE BMP3:rle8.bmp
convert "$tmp/palette.png" -type Palette BMP2:core_header.bmp
convert "$tmp/bilevel.png" -type bilevel BMP3:bilevel.bmp
convert "$tmp/rgb.png" -define bmp:subtype=RGB565 rgb565.bmp
convert "$tmp/rgba.png" BMP:rgba32_v5.bmp
