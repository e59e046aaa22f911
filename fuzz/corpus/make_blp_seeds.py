#!/usr/bin/env python3
"""Writes the small hand-made BLP1 seeds of the parse_blp, decode_blp and roundtrip corpora."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def blp(compression, flags, width, height, picture_type, levels, head):
    """levels: list of (offset or None for 'next', data bytes); head: bytes after byte 156."""
    offsets, sizes, body = [], [], b""
    position = 156 + len(head)
    for offset, data in levels:
        offsets.append(position if offset is None else offset)
        sizes.append(len(data))
        body += data
        position += len(data)
    offsets += [0] * (16 - len(offsets))
    sizes += [0] * (16 - len(sizes))
    header = b"BLP1" + struct.pack("<6I", compression, flags, width, height, picture_type, 5)
    return header + struct.pack("<16I", *offsets) + struct.pack("<16I", *sizes) + head + body


palette = bytes(b for i in range(256) for b in (i, 255 - i, (i * 7) & 255, 0))

seeds = {
    # 4x4 with an alpha plane: levels 4x4, 2x2 and 1x1, index bytes then alpha bytes.
    "pal_alpha_4x4.blp": blp(1, 8, 4, 4, 3, [(None, bytes(range(16)) + bytes(range(0, 256, 16))),
                                             (None, bytes([1, 2, 3, 4, 9, 9, 9, 9])),
                                             (None, bytes([7, 200]))], palette),
    # 3x2 without alpha plane: levels 3x2 and 1x1.
    "pal_noalpha_3x2.blp": blp(1, 0, 3, 2, 5, [(None, bytes([0, 1, 2, 3, 4, 5])), (None, bytes([6]))], palette),
    # JPEG kind with an empty header and no level at all.
    "jpeg_no_levels.blp": blp(0, 0, 8, 8, 2, [], struct.pack("<I", 0)),
}

for name, data in seeds.items():
    for target in ("parse_blp", "decode_blp", "roundtrip"):
        (HERE / target).mkdir(exist_ok=True)
        (HERE / target / name).write_bytes(data)
