#!/usr/bin/python3
"""PIL's median-cut quantiser on the image of palettize_bench, for comparison.

    palettize_bench --write-image=/tmp/photo.rgb
    /usr/bin/python3 bench/palettize_pil.py /tmp/photo.rgb [repeats]

Prints, for each variant, the best wall time of `repeats` runs, pixels per second and the
PSNR against the source:
- quantize(256, MEDIANCUT, dither=FLOYDSTEINBERG), the call to compare with. PIL applies
  `dither` only when mapping onto a given palette, so this result is not dithered; the
  script checks that by comparing it with dither=NONE.
- that palette, then quantize(palette=..., dither=FLOYDSTEINBERG): PIL's own dithered result.
"""
import math
import sys
import time

from PIL import Image, ImageChops

SIDE = 1024


def psnr(a, b):
    sse = 0
    for band in ImageChops.difference(a.convert("RGB"), b.convert("RGB")).split():
        sse += sum(count * value * value for value, count in enumerate(band.histogram()))
    return 99.0 if sse == 0 else 10 * math.log10(255 * 255 * SIDE * SIDE * 3 / sse)


def best_of(repeats, run):
    best, result = math.inf, None
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def report(label, seconds, image, result):
    print(f"{label}: {seconds * 1000:.1f} ms, {SIDE * SIDE / seconds / 1e6:.1f} Mpixel/s, "
          f"PSNR {psnr(image, result):.2f} dB")


def main():
    with open(sys.argv[1], "rb") as f:
        image = Image.frombytes("RGB", (SIDE, SIDE), f.read())
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    print(f"PIL {Image.__version__}")

    seconds, quantized = best_of(repeats, lambda: image.quantize(
        256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.FLOYDSTEINBERG))
    report("quantize(256, MEDIANCUT, dither=FLOYDSTEINBERG)", seconds, image, quantized)
    plain = image.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    same = ImageChops.difference(quantized.convert("RGB"), plain.convert("RGB")).getbbox() is None
    print(f"  same pixels as dither=NONE: {same}")

    mapping, dithered = best_of(repeats, lambda: image.quantize(palette=quantized, dither=Image.Dither.FLOYDSTEINBERG))
    report("  + quantize(palette=that, dither=FLOYDSTEINBERG)", seconds + mapping, image, dithered)


if __name__ == "__main__":
    main()
