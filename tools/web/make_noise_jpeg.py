#!/usr/bin/env python3
"""Writes the page's grain texture, a grey noise picture, as a baseline JPEG.

The page's styles and its live picture lay this texture over their surfaces. It is generated
here, from a fixed seed, with nothing but the standard library:

    python3 tools/web/make_noise_jpeg.py editor/web/lib/img/noise.jpg

The encoder is the plain baseline process of ITU-T T.81 for one grey component: 8 x 8 blocks,
forward DCT, quantisation, zig-zag order and Huffman coding with the example luminance tables
of its Annex K.
"""

import math
import random
import struct
import sys

SIZE = 256
SEED = 20261216
QUALITY = 85

LUMINANCE_QUANTISATION = [
    16, 11, 10, 16, 24, 40, 51, 61,
    12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56,
    14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77,
    24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103, 99,
]

ZIGZAG = sorted(
    ((r, c) for r in range(8) for c in range(8)),
    key=lambda rc: (rc[0] + rc[1], rc[0] if (rc[0] + rc[1]) % 2 else rc[1]),
)

DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALUES = list(range(12))
AC_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_VALUES = [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
]


def huffman_codes(bits, values):
    """Canonical codes from the count of codes of each length (T.81 Annex C)."""
    assert sum(bits) == len(values)
    codes = {}
    code = 0
    k = 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.accumulator = 0
        self.count = 0

    def write(self, value, length):
        for i in range(length - 1, -1, -1):
            self.accumulator = (self.accumulator << 1) | ((value >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.accumulator)
                if self.accumulator == 0xFF:
                    self.out.append(0x00)  # byte stuffing
                self.accumulator = 0
                self.count = 0

    def flush(self):
        if self.count:
            self.write((1 << (8 - self.count)) - 1, 8 - self.count)  # pad with ones
        return bytes(self.out)


def magnitude(value):
    """Category (bit count) and the appended bits of a coefficient (T.81 F.1.2.1)."""
    size = abs(value).bit_length()
    bits = value if value >= 0 else value + (1 << size) - 1
    return size, bits


COSINES = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]


def forward_dct(block):
    out = [[0.0] * 8 for _ in range(8)]
    for u in range(8):
        cu = math.sqrt(0.5) if u == 0 else 1.0
        for v in range(8):
            cv = math.sqrt(0.5) if v == 0 else 1.0
            total = 0.0
            for y in range(8):
                row = block[y]
                cy = COSINES[u][y]
                for x in range(8):
                    total += row[x] * cy * COSINES[v][x]
            out[u][v] = 0.25 * cu * cv * total
    return out


def quantisation_table(quality):
    scale = 5000 / quality if quality < 50 else 200 - 2 * quality
    return [min(255, max(1, (q * scale + 50) // 100)) for q in LUMINANCE_QUANTISATION]


def encode(pixels, width, height, quality=QUALITY):
    table = quantisation_table(quality)
    dc_codes = huffman_codes(DC_BITS, DC_VALUES)
    ac_codes = huffman_codes(AC_BITS, AC_VALUES)
    writer = BitWriter()
    previous_dc = 0
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            block = [[pixels[min(by + y, height - 1)][min(bx + x, width - 1)] - 128 for x in range(8)] for y in range(8)]
            coefficients = forward_dct(block)
            zz = [int(round(coefficients[r][c] / table[r * 8 + c])) for r, c in ZIGZAG]

            size, bits = magnitude(zz[0] - previous_dc)
            previous_dc = zz[0]
            writer.write(*dc_codes[size])
            writer.write(bits, size)

            run = 0
            for coefficient in zz[1:]:
                if coefficient == 0:
                    run += 1
                    continue
                while run > 15:
                    writer.write(*ac_codes[0xF0])
                    run -= 16
                size, bits = magnitude(coefficient)
                writer.write(*ac_codes[(run << 4) | size])
                writer.write(bits, size)
                run = 0
            if run:
                writer.write(*ac_codes[0x00])
    scan = writer.flush()

    def segment(marker, payload):
        return struct.pack(">HH", marker, len(payload) + 2) + payload

    zigzag_table = bytes(table[r * 8 + c] for r, c in ZIGZAG)
    return b"".join(
        [
            b"\xFF\xD8",
            segment(0xFFE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"),
            segment(0xFFDB, b"\x00" + zigzag_table),
            segment(0xFFC0, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00"),
            segment(0xFFC4, b"\x00" + bytes(DC_BITS) + bytes(DC_VALUES)),
            segment(0xFFC4, b"\x10" + bytes(AC_BITS) + bytes(AC_VALUES)),
            segment(0xFFDA, b"\x01\x01\x00\x00\x3F\x00"),
            scan,
            b"\xFF\xD9",
        ]
    )


def noise(size, seed):
    """Grey grain around mid-grey, slightly softened so the JPEG stays small."""
    rng = random.Random(seed)
    raw = [[rng.gauss(128, 34) for _ in range(size)] for _ in range(size)]
    soft = [[0] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            v = (2 * raw[y][x] + raw[y][(x + 1) % size] + raw[(y + 1) % size][x]) / 4
            soft[y][x] = max(0, min(255, int(round(v))))
    return soft


def main(path):
    with open(path, "wb") as f:
        f.write(encode(noise(SIZE, SEED), SIZE, SIZE))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "noise.jpg")
