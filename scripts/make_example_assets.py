#!/usr/bin/env python3
"""Writes the small assets of examples/: textures (PNG), meshes (OBJ) and the IES file of
the showcase. Everything is generated here, so the files can be remade at any time:

    python3 scripts/make_example_assets.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) bytes; 8-bit RGBA, no interlace."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type 0
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def stencil(x, y, n=64):
    """A stained-glass window for the spot light: four coloured panes in a dark frame with a
    round rose in the middle."""
    u, v = (x + 0.5) / n - 0.5, (y + 0.5) / n - 0.5
    r = math.hypot(u, v)
    frame = abs(u) < 0.02 or abs(v) < 0.02 or abs(u) > 0.46 or abs(v) > 0.46 or abs(r - 0.2) < 0.015
    if frame:
        return (20, 20, 20, 255)
    if r < 0.2:
        return (255, 220, 90, 255)
    if u < 0 and v < 0:
        return (230, 60, 50, 255)
    if u >= 0 and v < 0:
        return (60, 120, 240, 255)
    if u < 0:
        return (70, 200, 90, 255)
    return (240, 240, 240, 255)


def gradient(x, y, n=32):
    """A soft two-colour gradient for the emissive panel."""
    t = (x + 0.5) / n
    return (int(255 * (0.55 + 0.45 * t)), int(255 * (0.75 - 0.1 * t)), 255, 255)


def write_torus(path, major=0.22, minor=0.07, segments=48, sides=20):
    """A torus around the y axis; faces counter-clockwise seen from outside (OBJ custom)."""
    lines = ["# torus written by scripts/make_example_assets.py", "o torus"]
    for i in range(segments):
        a = 2 * math.pi * i / segments
        for j in range(sides):
            b = 2 * math.pi * j / sides
            r = major + minor * math.cos(b)
            lines.append("v %.6f %.6f %.6f" % (r * math.cos(a), minor * math.sin(b), r * math.sin(a)))
    for i in range(segments):
        for j in range(sides):
            p = lambda ii, jj: (ii % segments) * sides + (jj % sides) + 1
            a, b, c, d = p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)
            lines.append("f %d %d %d" % (a, d, c))
            lines.append("f %d %d %d" % (a, c, b))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_ies(path):
    """A downlight with a wide 'batwing' distribution, rotationally symmetric (type C, one
    horizontal angle), absolute photometry; candela values written for this project."""
    vertical = list(range(0, 95, 5))
    cd = []
    for t in vertical:
        th = math.radians(t)
        value = 900.0 * math.cos(th) ** 1.5 * (1.0 + 0.8 * math.sin(2 * th) ** 2) if t < 90 else 0.0
        cd.append(value)
    lines = [
        "IESNA:LM-63-2002",
        "[TEST] written for the hevlights examples",
        "[MANUFAC] hevlights examples",
        "[LUMINAIRE] showcase batwing downlight",
        "[LAMP] none (absolute photometry)",
        "TILT=NONE",
        "1 -1 1 %d 1 1 2 0.12 0.12 0" % len(vertical),
        "1 1 40",
        " ".join("%g" % t for t in vertical),
        "0",
        " ".join("%.2f" % v for v in cd),
    ]
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def main():
    for d in ("textures", "meshes", "ies"):
        os.makedirs(os.path.join(ROOT, d), exist_ok=True)
    write_png(os.path.join(ROOT, "textures", "stencil.png"), 64, 64, stencil)
    write_png(os.path.join(ROOT, "textures", "gradient.png"), 32, 32, gradient)
    write_torus(os.path.join(ROOT, "meshes", "torus.obj"))
    write_ies(os.path.join(ROOT, "ies", "batwing_downlight.ies"))


if __name__ == "__main__":
    main()
