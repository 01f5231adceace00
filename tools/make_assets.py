#!/usr/bin/env python3
"""Draws the program's asset images: the window icon, the grainy brush texture and the arrows
of the style sheet's spin boxes.

  make_assets.py ROOT     writes ROOT/assets/icons/velloquin_logo.png,
                          ROOT/assets/brushes/dry_brush_alpha_64.png and
                          ROOT/assets/theme/arrow_{up,down}[_disabled].png
  make_assets.py --icons OUTDIR
                          writes the desktop icon in the usual sizes as
                          OUTDIR/SIZExSIZE/velloquin2d.png (the build does this for installing)

All depend on nothing but this script, so running it again gives the same files.
"""
import math, os, struct, sys, zlib


def write_png(path, width, height, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def logo(size=256):
    """An amber disc with a dark film strip and a white pen stroke across it."""
    rows = []
    c = (size - 1) / 2
    for y in range(size):
        row = []
        for x in range(size):
            d = math.hypot(x - c, y - c) / (size / 2)
            alpha = max(0.0, min(1.0, (0.96 - d) * size / 4))
            r, g, b = 0xC7, 0x9B, 0x2F
            if abs(y - c) < size * 0.16:                      # film strip
                r, g, b = 0x24, 0x27, 0x2B
                if abs(y - c) > size * 0.11 and (x // (size // 16)) % 2 == 0:
                    r, g, b = 0xE8, 0xE8, 0xE8                # sprocket holes
            stroke = abs((y - c) + 0.55 * (x - c) - size * 0.05 * math.sin(x / size * 6.28))
            if stroke < size * 0.035 and d < 0.8:
                r, g, b = 0xF0, 0xF0, 0xF0
            row += [r, g, b, int(round(alpha * 255))]
        rows.append(row)
    return rows


def grain(size=64, seed=184189):
    """White with a grainy alpha: hashed noise, smoothed a little and shaped into dry bristles."""
    state = seed
    def rnd():
        nonlocal state
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        return state / 0x7FFFFFFF
    noise = [[rnd() for _ in range(size)] for _ in range(size)]
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            n = (noise[y][x] * 2 + noise[y][(x + 1) % size] + noise[(y + 1) % size][x]) / 4
            streak = 0.5 + 0.5 * math.sin((x * 0.9 + y * 0.35) + noise[y][x] * 2)
            a = max(0.0, min(1.0, (n * 0.8 + streak * 0.35) - 0.15))
            row += [255, 255, 255, int(a * 255)]
        rows.append(row)
    return rows


ARROW_COLOURS = {"": (0xF0, 0xF0, 0xF0), "_disabled": (0x80, 0x86, 0x8D)}


def arrow(up, colour, width=9, height=5, samples=8):
    """A triangle filling width x height, pointing up or down, its edges antialiased by coverage."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) / samples
                    py = y + (sy + 0.5) / samples
                    depth = py if up else height - py    # distance from the tip
                    if abs(px - width / 2) <= depth * width / (2 * height):
                        covered += 1
            row += [*colour, int(round(covered * 255 / samples ** 2))]
        rows.append(row)
    return rows


def write_icons(folder):
    for size in ICON_SIZES:
        os.makedirs(os.path.join(folder, f"{size}x{size}"), exist_ok=True)
        write_png(os.path.join(folder, f"{size}x{size}", "velloquin2d.png"), size, size, logo(size))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--icons":
        write_icons(sys.argv[2])
        return
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.makedirs(os.path.join(root, "assets", "icons"), exist_ok=True)
    os.makedirs(os.path.join(root, "assets", "brushes"), exist_ok=True)
    os.makedirs(os.path.join(root, "assets", "theme"), exist_ok=True)
    write_png(os.path.join(root, "assets", "icons", "velloquin_logo.png"), 256, 256, logo())
    write_png(os.path.join(root, "assets", "brushes", "dry_brush_alpha_64.png"), 64, 64, grain())
    for suffix, colour in ARROW_COLOURS.items():
        for name, up in (("up", True), ("down", False)):
            write_png(os.path.join(root, "assets", "theme", f"arrow_{name}{suffix}.png"), 9, 5,
                      arrow(up, colour))


if __name__ == "__main__":
    main()
