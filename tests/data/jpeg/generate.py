#!/usr/bin/env python3
"""Regenerates the JPEG fixtures of jpeg_test.cpp (ImageMagick's convert; $CONVERT overrides it).

The pixel formulas here are the ones the test checks against."""
import os
import subprocess
import tempfile

CONVERT = os.environ.get("CONVERT", "convert")
HERE = os.path.dirname(os.path.abspath(__file__))


def pam(path, w, h, tupltype, pixel):
    depth = len(pixel(0, 0))
    with open(path, "wb") as out:
        out.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL 255\nTUPLTYPE {tupltype}\nENDHDR\n".encode())
        out.write(bytes(v for y in range(h) for x in range(w) for v in pixel(x, y)))


def convert(source, target, *options):
    subprocess.run([CONVERT, *source, "-strip", *options, os.path.join(HERE, target)], check=True)


with tempfile.TemporaryDirectory() as tmp:
    rgb, grey, cmyk = (os.path.join(tmp, n) for n in ("rgb.pam", "grey.pam", "cmyk.raw"))
    pam(rgb, 24, 16, "RGB", lambda x, y: (x * 10, y * 15, 128))
    convert([rgb], "progressive.jpg", "-quality", "95", "-sampling-factor", "1x1", "-interlace", "JPEG",
            "-units", "PixelsPerInch", "-density", "300")
    pam(grey, 16, 8, "GRAYSCALE", lambda x, y: (x * 16,))
    convert([grey], "grey.jpg", "-quality", "95", "-colorspace", "Gray", "-units", "PixelsPerCentimeter",
            "-density", "118")
    with open(cmyk, "wb") as out:
        out.write(bytes(v for y in range(8) for x in range(16) for v in (x * 16, y * 32, 200, 40)))
    # An Adobe CMYK JPEG: ImageMagick stores the samples inverted, as Photoshop does.
    convert(["-size", "16x8", "-depth", "8", "cmyk:" + cmyk], "cmyk.jpg", "-quality", "98",
            "-sampling-factor", "1x1")
