#!/usr/bin/python3
"""Draws the program's own board and window icons and writes them as packed RGBA files.

Usage: make_logo.py OUT_DIR  ->  OUT_DIR/board.vtpk (1232x264), icon256.vtpk, icon32.vtpk,
                                 vantrel.ico (256, 48, 32 and 16 pixels) for the Windows program,
                                 and icon256.png, icon48.png, icon32.png and icon16.png, the same
                                 pictures for the desktops' icon theme (the install rules)

The art is plain geometry: a night-blue panel with two rails running to a vanishing point and
a row of amber lamps (the board), and a rounded tile with a round-eyed train front (the icons).
Flat colour areas keep the run-length packing small.
"""
import os
import struct
import sys
import zlib


def pack(width, height, pixels):
    """The packed RGBA format: 'VTPK', u16 width, u16 height, then runs and literals."""
    out = bytearray(b"VTPK" + struct.pack("<HH", width, height))
    # Fully transparent pixels are stored as (0, 0, 0, 0).
    px = [p if p[3] else (0, 0, 0, 0) for p in pixels]
    i, n = 0, len(px)
    while i < n:
        run = 1
        while i + run < n and run < 129 and px[i + run] == px[i]:
            run += 1
        if run >= 2:
            out.append(run + 126)
            out += bytes(px[i])
            i += run
            continue
        start = i
        i += 1
        while i < n and i - start < 128 and not (i + 1 < n and px[i + 1] == px[i]):
            i += 1
        out.append(i - start - 1)
        for p in px[start:i]:
            out += bytes(p)
    return bytes(out)


def board():
    w, h = 1232, 264
    top, bottom = (14, 24, 52), (30, 46, 88)
    pix = []
    for y in range(h):
        t = y // 24 / 10.0  # banded, so rows repeat
        row = tuple(int(top[k] + (bottom[k] - top[k]) * t) for k in range(3)) + (255,)
        pix.extend([row] * w)

    def put(x, y, c):
        if 0 <= x < w and 0 <= y < h:
            pix[y * w + x] = c

    def rect(x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(h, y1)):
            for x in range(max(0, x0), min(w, x1)):
                pix[y * w + x] = c

    # The frame.
    frame = (196, 160, 72, 255)
    rect(0, 0, w, 6, frame)
    rect(0, h - 6, w, h, frame)
    rect(0, 0, 6, h, frame)
    rect(w - 6, 0, w, h, frame)
    # Two rails from the bottom edge to a vanishing point, with sleepers.
    vx, vy = w // 2, 96
    rail = (168, 176, 192, 255)
    for y in range(vy, h - 6):
        f = (y - vy) / (h - 6 - vy)
        half = int(20 + 380 * f)
        thick = 1 + int(5 * f)
        for x in range(vx - half - thick, vx - half + 1):
            put(x, y, rail)
        for x in range(vx + half - 1, vx + half + thick):
            put(x, y, rail)
    sleeper = (92, 70, 52, 255)
    y = h - 14
    step = 22
    while y > vy + 4:
        f = (y - vy) / (h - 6 - vy)
        half = int(20 + 380 * f) + 10
        rect(vx - half, y, vx + half, y + 1 + int(4 * f), sleeper)
        step = max(3, int(step * 0.8))
        y -= step
    # A row of amber lamps along the top, as on a departure board.
    lamp, dim = (255, 186, 64, 255), (84, 64, 30, 255)
    for i in range(40):
        cx = 36 + i * 29
        c = lamp if i % 5 != 4 else dim
        for yy in range(-7, 8):
            for xx in range(-7, 8):
                if xx * xx + yy * yy <= 49:
                    put(cx + xx, 34 + yy, c)
    return w, h, pix


def icon(size):
    s = size / 256.0
    pix = [(0, 0, 0, 0)] * (size * size)
    r = 40 * s
    body, face, glass, light = (28, 64, 140, 255), (226, 232, 240, 255), (40, 52, 72, 255), (255, 200, 80, 255)

    def inside_round(x, y, x0, y0, x1, y1, rad):
        cx = min(max(x, x0 + rad), x1 - rad)
        cy = min(max(y, y0 + rad), y1 - rad)
        return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad

    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            if not inside_round(px, py, 8 * s, 8 * s, 248 * s, 248 * s, r):
                continue
            c = body
            if inside_round(px, py, 48 * s, 40 * s, 208 * s, 216 * s, 28 * s):
                c = face
                if inside_round(px, py, 68 * s, 60 * s, 188 * s, 124 * s, 12 * s):
                    c = glass
                for lx in (92, 164):
                    if (px - lx * s) ** 2 + (py - 168 * s) ** 2 <= (18 * s) ** 2:
                        c = light
            pix[y * size + x] = c
    return size, size, pix


def png(width, height, pixels):
    """An 8-bit RGBA PNG, each row unfiltered."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"".join(bytes(p) for p in pixels[y * width:(y + 1) * width]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(images):
    """A Windows icon file whose images are PNG pictures (read by every Windows since Vista)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, data = b"", b""
    for w, h, p in images:
        picture = png(w, h, p)
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(picture), offset + len(data))
        data += picture
    return head + entries + data


def write(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    out = sys.argv[1]
    for name, (w, h, p) in (("board", board()), ("icon256", icon(256)), ("icon32", icon(32))):
        write(f"{out}/{name}.vtpk", pack(w, h, p))
    icons = [icon(256), icon(48), icon(32), icon(16)]
    write(f"{out}/vantrel.ico", ico(icons))
    for w, h, p in icons:
        write(f"{out}/icon{w}.png", png(w, h, p))


if __name__ == "__main__":
    main()
