#!/usr/bin/env python3
"""Draws the agent's icon (128 x 128 RGBA PNG: a teal square with soft corners, a white hexagon outline and a
white ring at its centre) and writes it as a PNG file or as a C++ source holding its bytes.

usage: draw_icon.py --png OUT.png | --cpp OUT.cpp
"""
import math
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4  # per axis, for smooth edges
TEAL = (0x0F, 0x8B, 0x8D)
WHITE = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y):
    margin, radius = 4.0, 22.0
    lo, hi = margin + radius, SIZE - margin - radius
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def hexagon_distance(x, y, radius):
    """Distance-like measure of a point from a flat-topped hexagon's outline (0 on it)."""
    dx, dy = abs(x - SIZE / 2), abs(y - SIZE / 2)
    apothem = radius * math.sqrt(3) / 2
    edge = max(dy, (dx * math.sqrt(3) / 2 + dy / 2))
    return abs(edge - apothem)


def pixel(px, py):
    teal_cover = white_cover = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if not inside_rounded_square(x, y):
                continue
            ring = abs(math.hypot(x - SIZE / 2, y - SIZE / 2) - 15.0) <= 4.0
            hexagon = hexagon_distance(x, y, 46.0) <= 3.5
            if ring or hexagon:
                white_cover += 1
            else:
                teal_cover += 1
    total = SAMPLES * SAMPLES
    covered = teal_cover + white_cover
    if covered == 0:
        return (0, 0, 0, 0)
    colour = tuple(round((t * teal_cover + w * white_cover) / covered) for t, w in zip(TEAL, WHITE))
    return colour + (round(255 * covered / total),)


def png_bytes():
    rows = bytearray()
    for py in range(SIZE):
        rows.append(0)  # filter: none
        for px in range(SIZE):
            rows.extend(pixel(px, py))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("--png", "--cpp"):
        sys.exit(__doc__)
    data = png_bytes()
    if sys.argv[1] == "--png":
        with open(sys.argv[2], "wb") as out:
            out.write(data)
        return
    lines = ["// Made by agent/assets/draw_icon.py at build time.", '#include "agent/src/icon.hpp"', "",
             "namespace varno::agent {", "", "namespace {", "const unsigned char icon_bytes[] = {"]
    for start in range(0, len(data), 16):
        lines.append("    " + ", ".join(str(b) for b in data[start:start + 16]) + ",")
    lines += ["};", "} // namespace", "",
              "std::string_view toast_icon_png() {",
              "  return {reinterpret_cast<const char *>(icon_bytes), sizeof icon_bytes};",
              "}", "", "} // namespace varno::agent", ""]
    with open(sys.argv[2], "w") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
