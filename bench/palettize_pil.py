#!/usr/bin/python3
"""PIL's median-cut quantiser with Floyd-Steinberg dithering on the image of palettize_bench.

    palettize_bench --write-image=/tmp/photo.rgb
    /usr/bin/python3 bench/palettize_pil.py /tmp/photo.rgb [repeats]

Prints the best wall time of `repeats` runs, pixels per second and the PSNR against the source.
"""
import math
import sys
import time

from PIL import Image, ImageChops

SIDE = 1024


def psnr(a, b):
    sse = 0
    for band in ImageChops.difference(a, b).split():
        sse += sum(count * value * value for value, count in enumerate(band.histogram()))
    return 99.0 if sse == 0 else 10 * math.log10(255 * 255 * SIDE * SIDE * 3 / sse)


def main():
    with open(sys.argv[1], "rb") as f:
        image = Image.frombytes("RGB", (SIDE, SIDE), f.read())
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        quantized = image.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.FLOYDSTEINBERG)
        best = min(best, time.perf_counter() - start)
    print(f"PIL {Image.__version__} quantize MEDIANCUT 256, Floyd-Steinberg: "
          f"{best * 1000:.1f} ms, {SIDE * SIDE / best / 1e6:.1f} Mpixel/s, "
          f"PSNR {psnr(image, quantized.convert('RGB')):.2f} dB")


if __name__ == "__main__":
    main()
