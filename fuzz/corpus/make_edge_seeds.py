#!/usr/bin/env python3
"""Writes the seeds at the readers' edges: BLP1 levels that together pass the pixel bound, a
BMP side beyond int, an empty BMP, and JPEG streams that make libjpeg warn (the ones let
through and the ones refused). The tests build the same files."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE.parent.parent / "tests" / "data"


def write(target, name, data):
    (HERE / target).mkdir(exist_ok=True)
    (HERE / target / name).write_bytes(data)


def marker(stream, code):
    """Offset of the first segment `code` before the scan."""
    at = 2
    while stream[at] == 0xFF:
        if stream[at + 1] == code:
            return at
        at += 2 + (stream[at + 2] << 8 | stream[at + 3])
    raise ValueError(f"no marker {code:#x}")


def inserted(stream, at, data):
    return stream[:at] + data + stream[at:]


def patched(stream, at, value):
    return stream[:at] + bytes([value]) + stream[at + 1:]


def declaring(stream, width, height):
    frame = marker(stream, 0xC0)
    return stream[:frame + 5] + struct.pack(">HH", height, width) + stream[frame + 9:]


def segment(code, body):
    return bytes([0xFF, code]) + struct.pack(">H", len(body) + 2) + body


def restart_stream(before_restart=b"", restart=0xD0):
    """16x8 grey, two flat blocks with a restart marker between them."""
    huffman = [segment(0xC4, bytes([table, 1] + [0] * 15 + [0])) for table in (0x00, 0x10)]
    return (b"\xFF\xD8" + segment(0xDB, bytes([0] + [1] * 64)) + segment(0xC0, bytes([8, 0, 8, 0, 16, 1, 1, 0x11, 0]))
            + b"".join(huffman) + segment(0xDD, bytes([0, 1])) + segment(0xDA, bytes([1, 1, 0, 0, 63, 0]))
            + b"\x3F" + before_restart + bytes([0xFF, restart, 0x3F, 0xFF, 0xD9]))


def blp1(compression, width, height, picture_type, levels, head):
    """levels: the data of each level, laid out one after another after `head`."""
    offsets, sizes, position = [], [], 156 + len(head)
    for data in levels:
        offsets.append(position)
        sizes.append(len(data))
        position += len(data)
    offsets += [0] * (16 - len(offsets))
    sizes += [0] * (16 - len(sizes))
    return (b"BLP1" + struct.pack("<6I", compression, 0, width, height, picture_type, 5)
            + struct.pack("<16I", *offsets) + struct.pack("<16I", *sizes) + head + b"".join(levels))


def jpeg_levels(streams, header=89):
    """One level per stream; the first `header` bytes (grey.jpg's tables) are shared."""
    return blp1(0, 1, 1, 2, [s[header:] for s in streams], struct.pack("<I", header) + streams[0][:header])


grey = (FIXTURES / "jpeg" / "grey.jpg").read_bytes()
cmyk = (FIXTURES / "jpeg" / "cmyk.jpg").read_bytes()
tables, scan, jfif, adobe = marker(grey, 0xDB), marker(grey, 0xDA), marker(grey, 0xE0), marker(cmyk, 0xEE)
icc = segment(0xE2, b"ICC_PROFILE\0" + bytes([0, 0, 0xAB, 0xCD]))

jpeg_seeds = {
    # Let through: every pixel is decoded from the data.
    "warn_padding_before_tables.jpg": inserted(grey, tables, b"\0\0"),
    "warn_bytes_before_scan_header.jpg": inserted(grey, scan, b"\1\2\3"),
    "warn_jfif_revision_2.jpg": patched(grey, jfif + 9, 2),
    "warn_damaged_icc.jpg": inserted(grey, tables, icc),
    "warn_adobe_transform_7.jpg": patched(cmyk, adobe + 15, 7),
    "warn_zero_spectral_selection.jpg": patched(grey, scan + 8, 0),
    "restart_markers.jpg": restart_stream(),
    # Refused: pixels would be made up.
    "warn_bad_huffman_code.jpg": inserted(grey, scan + 10, b"\xFF\0\xFF\0"),
    "warn_bytes_before_restart.jpg": restart_stream(bytes(range(1, 9))),
    "warn_bytes_after_scan.jpg": inserted(grey, len(grey) - 2, b"\x55" * 8),
    "warn_restart_out_of_order.jpg": restart_stream(restart=0xD3),
}
for name, data in jpeg_seeds.items():
    write("jpeg", name, data)

bmp_header = struct.pack("<2sIHHI", b"BM", 58, 0, 0, 54)
write("bmp", "side_beyond_int.bmp", bmp_header + struct.pack("<IiiHHIIiiII", 40, 0, -2**31, 1, 24, 0, 0, 0, 0, 0, 0)
      + b"\0" * 4)
write("bmp", "empty_0x1.bmp", bmp_header[:2] + struct.pack("<IHHI", 54, 0, 0, 54)
      + struct.pack("<IiiHHIIiiII", 40, 0, 1, 1, 24, 0, 0, 0, 0, 0, 0))

palette = bytes(256 * 4)
blp_seeds = {
    "levels_beyond_the_bound_jpeg.blp": jpeg_levels([declaring(grey, 16384, 16384)] * 16),
    "levels_at_the_bound_jpeg.blp": jpeg_levels([declaring(grey, 1 << k, 1 << k) for k in range(14, -1, -1)]),
    "levels_beyond_the_bound_palettized.blp": blp1(1, 1 << 28, 1, 5, [b"\0", b"\0"], palette),
}
for name, data in blp_seeds.items():
    for target in ("parse_blp", "decode_blp"):
        write(target, name, data)
