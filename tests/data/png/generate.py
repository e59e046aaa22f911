#!/usr/bin/env python3
"""Regenerates the PNG fixtures of png_test.cpp (ImageMagick's convert; $CONVERT overrides it).

The pixel formulas here are the ones the test checks against."""
import os
import struct
import subprocess
import tempfile
import zlib

CONVERT = os.environ.get("CONVERT", "convert")
HERE = os.path.dirname(os.path.abspath(__file__))


def pam(path, w, h, tupltype, maxval, pixel):
    depth = len(pixel(0, 0))
    size = 2 if maxval > 255 else 1
    with open(path, "wb") as out:
        out.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL {maxval}\nTUPLTYPE {tupltype}\nENDHDR\n".encode())
        for y in range(h):
            for x in range(w):
                for v in pixel(x, y):
                    out.write(v.to_bytes(size, "big"))


def convert(source, target, *options):
    subprocess.run([CONVERT, source, "-strip", *options, os.path.join(HERE, target)], check=True)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def declared(name, width, height):
    """A valid header over far too little image data."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    idat = zlib.compress(b"\0" * 64)
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b""))


with tempfile.TemporaryDirectory() as tmp:
    src = lambda name: os.path.join(tmp, name)
    pam(src("rgb.pam"), 9, 7, "RGB", 255, lambda x, y: (x * 28, y * 36, (x + y) * 8))
    convert(src("rgb.pam"), "interlaced-rgb8.png", "-interlace", "PNG", "-define", "png:color-type=2")
    pam(src("rgba16.pam"), 5, 3, "RGB_ALPHA", 65535,
        lambda x, y: (x * 13107, y * 32767, 65535 - x * 1000 - y, y * 20000 + x))
    convert(src("rgba16.pam"), "rgba16.png", "-depth", "16", "-define", "png:color-type=6")
    pam(src("g1.pam"), 8, 2, "GRAYSCALE", 255, lambda x, y: (255 * ((x + y) % 2),))
    convert(src("g1.pam"), "grey1.png", "-define", "png:color-type=0", "-define", "png:bit-depth=1")
    pam(src("g2.pam"), 4, 2, "GRAYSCALE", 255, lambda x, y: (85 * ((x + y) % 4),))
    convert(src("g2.pam"), "grey2.png", "-define", "png:color-type=0", "-define", "png:bit-depth=2")
    pam(src("gt.pam"), 4, 2, "GRAYSCALE", 255, lambda x, y: (30 * (x + 4 * y),))
    convert(src("gt.pam"), "grey-trns.png", "-transparent", "gray(120)", "-define", "png:color-type=0",
            "-define", "png:bit-depth=8")
    colours = [(255, 0, 0, 255), (0, 255, 0, 0), (0, 0, 255, 128), (10, 20, 30, 255)]
    pam(src("pal.pam"), 4, 2, "RGB_ALPHA", 255, lambda x, y: colours[x] if y == 0 else (200, 100, 50, 255))
    convert(src("pal.pam"), "palette-trns.png")
    pam(src("rgbt.pam"), 3, 2, "RGB", 255, lambda x, y: (x * 100, y * 100, 7))
    convert(src("rgbt.pam"), "rgb-trns.png", "-transparent", "rgb(100,100,7)", "-define", "png:color-type=2")

declared("huge-declared-size.png", 16384, 16384)
declared("over-pixel-limit.png", 100000, 100000)


def assembled(name, ihdr, rows, extra_chunks=b""):
    """An 8-bit RGB file from raw filtered rows, with chunks placed before IDAT."""
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra_chunks +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


rgb2x2 = struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)
rows2x2 = b"\0" + bytes([10, 20, 30, 40, 50, 60]) + b"\0" + bytes([70, 80, 90, 100, 110, 120])
# A gAMA chunk of the wrong length: libpng drops it and the pixels stand.
assembled("bad-ancillary-chunk.png", rgb2x2, rows2x2, chunk(b"gAMA", b"\0\0\1"))
# One row more than the header declares.
assembled("too-much-image-data.png", rgb2x2, rows2x2 + b"\0" + bytes(6))
