#!/usr/bin/env python3
"""Generates the product page's images, fonts and style-sheet map.

Everything is drawn here from code (Python standard library only), so the page carries no
artwork from elsewhere (the grain texture comes from make_noise_jpeg.py, whose encoder this
script shares):

- img/stainless_steel.jpg: brushed metal the logo texts are clipped to;
- lib/font/Coolvetica.woff: a rounded stroke sans for labels and values;
- font/EXEPixelPerfectEdited.woff2: a 5 x 7 pixel font for the screen labels;
- lib/img/tarnwick.svg: the brand word drawn with the stroke font's skeletons;
- css/Plumora.css.map: the source map of the hand-written style sheet (make_css_map.py).

Run from the repository root: python3 tools/web/make_page_assets.py [web folder]. The output is
deterministic, so running it again changes nothing.
"""

import math
import random
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_css_map import main as write_css_map  # noqa: E402
from make_noise_jpeg import encode as encode_grey_jpeg  # noqa: E402

# ------------------------------------------------------------------------------------------------
# Brushed metal


def brushed_steel_image(width=512, height=128, seed=11):
    """Horizontal streaks of varying brightness over a soft vertical sheen."""
    rng = random.Random(seed)
    rows = []
    for y in range(height):
        sheen = 170 + 45 * math.cos(2 * math.pi * (y / height - 0.3))
        streak = [rng.gauss(0, 14) for _ in range(width)]
        smoothed, total, window = [], 0.0, 24
        for x in range(width + window):
            total += streak[x % width]
            if x >= window:
                total -= streak[(x - window) % width]
                smoothed.append(total / window)
        row_shade = rng.gauss(0, 6)
        rows.append([max(0, min(255, int(sheen + row_shade + 3 * s + rng.gauss(0, 3)))) for s in smoothed])
    return rows, width, height


# ------------------------------------------------------------------------------------------------
# Glyph shapes

UNITS_PER_EM = 1000


def rectangle(x0, y0, x1, y1):
    """A clockwise contour (TrueType's direction for filled outlines)."""
    return [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]


# 5 x 7 pixel glyphs, top row first.
PIXEL_GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    ",": ["00000", "00000", "00000", "00000", "01100", "00100", "01000"],
    ":": ["00000", "01100", "01100", "00000", "01100", "01100", "00000"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    "+": ["00000", "00100", "00100", "11111", "00100", "00100", "00000"],
    "/": ["00001", "00001", "00010", "00100", "01000", "10000", "10000"],
    "%": ["11000", "11001", "00010", "00100", "01000", "10011", "00011"],
    "\u00B0": ["01100", "10010", "10010", "01100", "00000", "00000", "00000"],
    "(": ["00010", "00100", "01000", "01000", "01000", "00100", "00010"],
    ")": ["01000", "00100", "00010", "00010", "00010", "00100", "01000"],
    "!": ["00100", "00100", "00100", "00100", "00100", "00000", "00100"],
    "?": ["01110", "10001", "00001", "00010", "00100", "00000", "00100"],
    "'": ["00100", "00100", "01000", "00000", "00000", "00000", "00000"],
    "&": ["01100", "10010", "10100", "01000", "10101", "10010", "01101"],
    "_": ["00000", "00000", "00000", "00000", "00000", "00000", "11111"],
}


def pixel_glyph(rows, pixel=100):
    """Outlines of a pixel glyph: one rectangle per horizontal run of set pixels."""
    contours = []
    for r, row in enumerate(rows):
        y0 = (len(rows) - 1 - r) * pixel
        x = 0
        while x < len(row):
            if row[x] == "1":
                start = x
                while x < len(row) and row[x] == "1":
                    x += 1
                contours.append(rectangle(start * pixel, y0, x * pixel, y0 + pixel))
            else:
                x += 1
    return contours, (len(rows[0]) + 1) * pixel


def arc(cx, cy, rx, ry, start, stop, steps=None):
    """Points along an elliptical arc, angles in degrees counter-clockwise from +x."""
    steps = steps or max(4, int(abs(stop - start) / 15))
    return [(cx + rx * math.cos(math.radians(start + (stop - start) * i / steps)),
             cy + ry * math.sin(math.radians(start + (stop - start) * i / steps))) for i in range(steps + 1)]


# Stroke skeletons on a cap height of 100: each glyph is (advance, [polylines]).
def stroke_glyphs():
    g = {}
    g["A"] = (62, [[(0, 0), (31, 100), (62, 0)], [(12, 36), (50, 36)]])
    g["B"] = (56, [[(0, 52), (30, 52)] + arc(30, 76, 24, 24, -90, 90) + [(0, 100), (0, 0), (32, 0)]
                   + arc(32, 26, 26, 26, -90, 90) + [(0, 52)]])
    g["C"] = (58, [arc(34, 50, 34, 50, 45, 315)])
    g["D"] = (60, [[(0, 0), (0, 100), (22, 100)] + arc(22, 50, 38, 50, 90, -90) + [(0, 0)]])
    g["E"] = (50, [[(50, 100), (0, 100), (0, 0), (50, 0)], [(0, 52), (42, 52)]])
    g["F"] = (48, [[(48, 100), (0, 100), (0, 0)], [(0, 52), (40, 52)]])
    g["G"] = (62, [arc(34, 50, 34, 50, 45, 330) + [(62, 40), (62, 0)], [(62, 40), (36, 40)]])
    g["H"] = (58, [[(0, 0), (0, 100)], [(58, 0), (58, 100)], [(0, 52), (58, 52)]])
    g["I"] = (0, [[(0, 0), (0, 100)]])
    g["J"] = (44, [[(44, 100), (44, 26)] + arc(22, 26, 22, 26, 0, -180)])
    g["K"] = (54, [[(0, 0), (0, 100)], [(54, 100), (0, 40)], [(16, 58), (56, 0)]])
    g["L"] = (46, [[(0, 100), (0, 0), (46, 0)]])
    g["M"] = (72, [[(0, 0), (0, 100), (36, 30), (72, 100), (72, 0)]])
    g["N"] = (58, [[(0, 0), (0, 100), (58, 0), (58, 100)]])
    g["O"] = (68, [arc(34, 50, 34, 50, 0, 360, 32)])
    g["P"] = (54, [[(0, 0), (0, 100), (28, 100)] + arc(28, 74, 26, 26, 90, -90) + [(0, 48)]])
    g["Q"] = (68, [arc(34, 50, 34, 50, 0, 360, 32), [(40, 22), (68, -6)]])
    g["R"] = (56, [[(0, 0), (0, 100), (28, 100)] + arc(28, 74, 26, 26, 90, -90) + [(0, 48)], [(26, 48), (56, 0)]])
    g["S"] = (54, [arc(27, 75, 25, 25, 20, 270) + arc(27, 25, 27, 25, 90, -160)])
    g["T"] = (58, [[(0, 100), (58, 100)], [(29, 100), (29, 0)]])
    g["U"] = (58, [[(0, 100), (0, 30)] + arc(29, 30, 29, 30, 180, 360) + [(58, 100)]])
    g["V"] = (62, [[(0, 100), (31, 0), (62, 100)]])
    g["W"] = (88, [[(0, 100), (20, 0), (44, 80), (68, 0), (88, 100)]])
    g["X"] = (58, [[(0, 100), (58, 0)], [(0, 0), (58, 100)]])
    g["Y"] = (60, [[(0, 100), (30, 50), (60, 100)], [(30, 50), (30, 0)]])
    g["Z"] = (54, [[(0, 100), (54, 100), (0, 0), (54, 0)]])
    g["0"] = (54, [arc(27, 50, 27, 50, 0, 360, 32)])
    g["1"] = (30, [[(0, 78), (26, 100), (26, 0)]])
    g["2"] = (54, [arc(27, 73, 26, 27, 160, -30) + [(0, 0), (54, 0)]])
    g["3"] = (52, [arc(25, 76, 24, 24, 150, -90) + arc(25, 27, 27, 27, 90, -150)])
    g["4"] = (56, [[(40, 0), (40, 100), (0, 30), (56, 30)]])
    g["5"] = (52, [[(50, 100), (6, 100), (2, 58)] + arc(26, 32, 26, 32, 125, -140)])
    g["6"] = (54, [arc(27, 31, 27, 31, 0, 360, 28), [(0, 31), (8, 66), (36, 100)]])
    g["7"] = (52, [[(0, 100), (52, 100), (16, 0)]])
    g["8"] = (54, [arc(27, 76, 22, 24, 0, 360, 24), arc(27, 27, 27, 27, 0, 360, 28)])
    g["9"] = (54, [arc(27, 69, 27, 31, 0, 360, 28), [(54, 69), (46, 34), (18, 0)]])
    g["."] = (0, [[(0, 0), (0, 1)]])
    g[","] = (6, [[(6, 4), (0, -14)]])
    g[":"] = (0, [[(0, 0), (0, 1)], [(0, 54), (0, 55)]])
    g["-"] = (36, [[(0, 40), (36, 40)]])
    g["+"] = (52, [[(0, 44), (52, 44)], [(26, 18), (26, 70)]])
    g["/"] = (40, [[(0, -4), (40, 104)]])
    g["%"] = (70, [arc(14, 80, 14, 18, 0, 360, 16), arc(56, 20, 14, 18, 0, 360, 16), [(60, 100), (10, 0)]])
    g["\u00B0"] = (28, [arc(14, 84, 14, 14, 0, 360, 16)])
    g["("] = (22, [arc(40, 48, 40, 60, 120, 240)])
    g[")"] = (22, [arc(-18, 48, 40, 60, 60, -60)])
    g["!"] = (0, [[(0, 100), (0, 30)], [(0, 0), (0, 1)]])
    g["?"] = (46, [arc(23, 74, 23, 26, 160, -60) + [(23, 30)], [(23, 0), (23, 1)]])
    g["'"] = (0, [[(0, 100), (0, 72)]])
    g["&"] = (64, [[(64, 0)] + arc(18, 74, 16, 22, -40, 220) + [(4, 26)] + arc(26, 26, 22, 26, 180, 360) + [(62, 48)]])
    g["_"] = (56, [[(0, -14), (56, -14)]])
    return g


def stroke_outline(polylines, weight):
    """Outlines of thick strokes: a quad along every segment and a disc at every point; the
    pieces overlap in the same direction, so the non-zero fill draws their union."""
    half = weight / 2
    contours = []
    for line in polylines:
        for x, y in line:
            disc = arc(x, y, half, half, 0, -360, 12)[:-1]  # clockwise
            contours.append(disc)
        for (x0, y0), (x1, y1) in zip(line, line[1:]):
            length = math.hypot(x1 - x0, y1 - y0)
            if length < 1e-6:
                continue
            nx, ny = -(y1 - y0) / length * half, (x1 - x0) / length * half
            quad = [(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]
            # Clockwise: flip when the cross product says counter-clockwise.
            area = sum(ax * by - bx * ay for (ax, ay), (bx, by) in zip(quad, quad[1:] + quad[:1]))
            contours.append(quad if area < 0 else quad[::-1])
    return contours


# ------------------------------------------------------------------------------------------------
# TrueType and its web wrappers


def glyf_entry(contours):
    if not contours:
        return b"", (0, 0, 0, 0), 0
    points = [(int(round(x)), int(round(y))) for contour in contours for x, y in contour]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    bbox = (min(xs), min(ys), max(xs), max(ys))
    data = struct.pack(">hhhhh", len(contours), *bbox)
    end, ends = -1, []
    for contour in contours:
        end += len(contour)
        ends.append(end)
    data += struct.pack(">" + "H" * len(ends), *ends) + struct.pack(">H", 0)
    data += bytes([0x01] * len(points))  # on-curve, two-byte signed deltas
    previous = (0, 0)
    xd, yd = b"", b""
    for x, y in points:
        xd += struct.pack(">h", x - previous[0])
        yd += struct.pack(">h", y - previous[1])
        previous = (x, y)
    data += xd + yd
    if len(data) % 2:
        data += b"\x00"
    return data, bbox, len(points)


def name_table(family, style="Regular"):
    records = [(1, family), (2, style), (3, family + " " + style + " (generated)"), (4, family + " " + style),
               (5, "Version 1.000"), (6, family.replace(" ", "") + "-" + style)]
    strings = b""
    entries = []
    for name_id, text in records:
        encoded = text.encode("utf-16-be")
        entries.append(struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(encoded), len(strings)))
        strings += encoded
    header = struct.pack(">HHH", 0, len(entries), 6 + 12 * len(entries))
    return header + b"".join(entries) + strings


def cmap_table(char_to_glyph):
    codes = sorted(char_to_glyph)
    segments = []
    for code in codes:
        if segments and code == segments[-1][1] + 1 and char_to_glyph[code] == char_to_glyph[segments[-1][1]] + 1:
            segments[-1][1] = code
        else:
            segments.append([code, code])
    segments.append([0xFFFF, 0xFFFF])
    count = len(segments)
    search = 2 * (1 << (count.bit_length() - 1))
    ends = [s[1] for s in segments]
    starts = [s[0] for s in segments]
    deltas = [(char_to_glyph[s[0]] - s[0]) & 0xFFFF if s[0] != 0xFFFF else 1 for s in segments]
    body = struct.pack(">HHHH", count * 2, search, int(math.log2(search // 2)), count * 2 - search)
    body += struct.pack(">" + "H" * count, *ends) + b"\x00\x00"
    body += struct.pack(">" + "H" * count, *starts)
    body += struct.pack(">" + "H" * count, *deltas)
    body += struct.pack(">" + "H" * count, *([0] * count))
    subtable = struct.pack(">HHH", 4, 6 + len(body), 0) + body
    return struct.pack(">HHHHL", 0, 1, 3, 1, 12) + subtable


def build_font(family, glyphs, ascent, descent):
    """glyphs: list of (character or None, contours, advance); the first is .notdef."""
    glyf, loca, metrics = b"", [0], []
    boxes, max_points, max_contours = [], 0, 0
    for _, contours, advance in glyphs:
        data, bbox, points = glyf_entry(contours)
        glyf += data
        loca.append(len(glyf))
        metrics.append((advance, bbox[0]))
        if contours:
            boxes.append(bbox)
        max_points = max(max_points, points)
        max_contours = max(max_contours, len(contours))
    box = (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))
    count = len(glyphs)
    char_to_glyph = {ord(ch): i for i, (ch, _, _) in enumerate(glyphs) if ch}
    tables = {
        "head": struct.pack(">LLLLHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, UNITS_PER_EM,
                            0, 0, *box, 0, 8, 2, 1, 0),
        "hhea": struct.pack(">LhhhHhhhhhhhhhhhH", 0x00010000, ascent, -descent, 0, max(m[0] for m in metrics),
                            min(m[1] for m in metrics), 0, box[2], 1, 0, 0, 0, 0, 0, 0, 0, count),
        "maxp": struct.pack(">LHHHHHHHHHHHHHH", 0x00010000, count, max_points, max_contours, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0),
        "OS/2": struct.pack(">HhHHHhhhhhhhhhhh10sLLLL4sHHHhhhHHLLhhHHH", 4, int(sum(m[0] for m in metrics) / count), 500, 5, 0,
                            650, 600, 0, 75, 650, 600, 0, 350, 50, 250, 0, bytes(10), 0, 0, 0, 0, b"GENR", 0x40,
                            min(char_to_glyph), max(c for c in char_to_glyph if c < 0xFFFF), ascent, -descent, 0, ascent,
                            descent, 1, 0, 700, 700, 0, 32, 0),
        "hmtx": b"".join(struct.pack(">Hh", advance, lsb) for advance, lsb in metrics),
        "cmap": cmap_table(char_to_glyph),
        "loca": b"".join(struct.pack(">L", offset) for offset in loca),
        "glyf": glyf,
        "name": name_table(family),
        "post": struct.pack(">LLhhLLLLL", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0),
    }
    return tables


def checksum(data):
    data += b"\x00" * (-len(data) % 4)
    return sum(struct.unpack(">%dL" % (len(data) // 4), data)) & 0xFFFFFFFF


def sfnt(tables):
    tags = sorted(tables)
    count = len(tags)
    search = 16 * (1 << (count.bit_length() - 1))
    header = struct.pack(">LHHHH", 0x00010000, count, search, count.bit_length() - 1, count * 16 - search)
    offset = 12 + 16 * count
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sLLL", tag.encode(), checksum(data), offset + len(body), len(data))
        body += data + b"\x00" * (-len(data) % 4)
    font = bytearray(header + directory + body)
    adjustment = (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF
    head_offset = offset + sum(len(tables[t]) + (-len(tables[t]) % 4) for t in tags[:tags.index("head")])
    font[head_offset + 8:head_offset + 12] = struct.pack(">L", adjustment)
    return bytes(font)


def table_entries(font):
    count = struct.unpack(">H", font[4:6])[0]
    entries = []
    for i in range(count):
        tag, check, offset, length = struct.unpack(">4sLLL", font[12 + 16 * i:28 + 16 * i])
        entries.append((tag, check, font[offset:offset + length]))
    return entries


def woff(font):
    entries = table_entries(font)
    count = len(entries)
    offset = 44 + 20 * count
    directory, body = b"", b""
    for tag, check, data in entries:
        packed = zlib.compress(data, 9)
        if len(packed) >= len(data):
            packed = data
        directory += struct.pack(">4sLLLL", tag, offset + len(body), len(packed), len(data), check)
        body += packed + b"\x00" * (-len(packed) % 4)
    total = offset + len(body)
    header = struct.pack(">4sLLHHLHHLLLLL", b"wOFF", 0x00010000, total, count, 0, len(font), 1, 0, 0, 0, 0, 0, 0)
    return header + directory + body


WOFF2_KNOWN_TAGS = ["cmap", "head", "hhea", "hmtx", "maxp", "name", "OS/2", "post", "cvt ", "fpgm", "glyf", "loca"]


def base128(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def brotli_stored(data):
    """A Brotli stream of uncompressed meta-blocks: valid Brotli that compresses nothing, which
    keeps the encoder a few lines long (the fonts are a few kilobytes)."""
    bits = BitWriterLSB()
    bits.write(0, 1)  # WBITS 16
    for start in range(0, len(data), 65536):
        chunk = data[start:start + 65536]
        bits.write(0, 1)  # ISLAST
        bits.write(0, 2)  # MNIBBLES 4
        bits.write(len(chunk) - 1, 16)  # MLEN - 1
        bits.write(1, 1)  # ISUNCOMPRESSED
        bits.align()
        bits.out += chunk
    bits.write(1, 1)  # ISLAST
    bits.write(1, 1)  # ISLASTEMPTY
    bits.align()
    return bytes(bits.out)


class BitWriterLSB:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def write(self, value, length):
        for i in range(length):
            self.acc |= ((value >> i) & 1) << self.count
            self.count += 1
            if self.count == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.count = 0

    def align(self):
        if self.count:
            self.out.append(self.acc)
            self.acc = 0
            self.count = 0


def woff2(font):
    """WOFF2 with every table untransformed (glyf and loca with the null transform)."""
    entries = table_entries(font)
    directory, stream = b"", b""
    for tag, _, data in entries:
        name = tag.decode("latin-1")
        transform = 3 if name in ("glyf", "loca") else 0
        known = WOFF2_KNOWN_TAGS.index(name) if name in WOFF2_KNOWN_TAGS else 63
        directory += bytes([known | (transform << 6)])
        if known == 63:
            directory += tag
        directory += base128(len(data))
        stream += data
    compressed = brotli_stored(stream)
    header_size = 48
    total = header_size + len(directory) + len(compressed)
    total += -total % 4
    header = struct.pack(">4sLLHHLLHHLLLLL", b"wOF2", 0x00010000, total, len(entries), 0, len(font), len(compressed),
                         1, 0, 0, 0, 0, 0, 0)
    data = header + directory + compressed
    return data + b"\x00" * (total - len(data))


def pixel_font():
    glyphs = [(None, [rectangle(50, 0, 450, 700)], 600), (" ", [], 600)]
    for ch, rows in PIXEL_GLYPHS.items():
        contours, advance = pixel_glyph(rows)
        glyphs.append((ch, contours, advance))
        if ch.isalpha():
            glyphs.append((ch.lower(), contours, advance))
    return build_font("EXEPixelPerfect", glyphs, ascent=800, descent=200)


def stroke_font():
    scale, weight, side = 7, 110, 70  # 100 skeleton units = 700 font units of cap height
    glyphs = [(None, [rectangle(50, 0, 450, 700)], 500), (" ", [], 280)]

    def place(polylines, factor):
        return [[(side + weight / 2 + x * scale * factor, y * scale * factor) for x, y in line] for line in polylines]

    for ch, (width, polylines) in stroke_glyphs().items():
        advance = int(2 * side + weight + width * scale)
        glyphs.append((ch, stroke_outline(place(polylines, 1), weight), advance))
        if ch.isalpha():
            # Lower case as small capitals.
            small = 0.74
            glyphs.append((ch.lower(), stroke_outline(place(polylines, small), weight * 0.92),
                           int(2 * side + weight + width * scale * small)))
    return build_font("Coolvetica", glyphs, ascent=850, descent=200)


def wordmark_svg(word):
    """The brand word as stroked paths of the stroke font's skeletons."""
    x, paths = 0, []
    for ch in word:
        width, polylines = stroke_glyphs()[ch]
        for line in polylines:
            points = " ".join(f"{x + px:.1f},{100 - py:.1f}" for px, py in line)
            paths.append(f'<polyline points="{points}"/>')
        x += width + 26
    width = x - 26
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="-10 -10 {width + 20} 120">'
            '<g fill="none" stroke="#c8c8c8" stroke-width="11" stroke-linecap="round" stroke-linejoin="round">'
            + "".join(paths) + "</g></svg>\n")


def main():
    web = Path(sys.argv[1] if len(sys.argv) > 1 else "editor/web")
    outputs = {
        "img/stainless_steel.jpg": encode_grey_jpeg(*brushed_steel_image(), quality=85),
        "lib/font/Coolvetica.woff": woff(sfnt(stroke_font())),
        "font/EXEPixelPerfectEdited.woff2": woff2(sfnt(pixel_font())),
        "lib/img/tarnwick.svg": wordmark_svg("TARNWICK").encode(),
    }
    for name, data in outputs.items():
        path = web / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        print(f"{path}: {len(data)} bytes")
    write_css_map(str(web / "css/Plumora.css"))


if __name__ == "__main__":
    main()
