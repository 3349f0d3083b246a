"""The sharp-bilinear resampler of the sprite tools, written again from its rules in numpy
single precision, so that a test can compare the tools' pictures with it bit for bit.

Input file: little-endian u32 source width, height, target width, height, then the source
pixels (one word a pixel, red in the lowest byte). Output file: the target's words."""
import math
import struct
import sys

import numpy as np

f32 = np.float32


def srgb_to_linear():
    table = []
    for v in range(256):
        c = f32(v) / f32(255)
        if c <= f32(0.04045):
            table.append(f32(c / f32(12.92)))
        else:
            base = f32((c + f32(0.055)) / f32(1.055))
            table.append(f32(math.pow(float(base), 2.4)))
    return table


def saturate_index(v, n):
    if math.isnan(v):
        i = 0
    elif v >= 2.0 ** 63:
        i = 2 ** 63 - 1
    elif v < -(2.0 ** 63):
        i = -(2 ** 63)
    else:
        i = int(v)
    return min(max(i, 0), n - 1)


def tap(o, out, n):
    prescale = max(f32(math.ceil(f32(f32(out) / f32(n)) - f32(0.0001))), f32(1))
    flat = f32(f32(0.5) - f32(0.5) / prescale)
    t = f32(f32(f32(o) + f32(0.5)) / f32(out)) * f32(n)
    ft = f32(math.floor(t))
    off = f32(f32(t - ft) - f32(0.5))
    clamped = min(max(off, -flat), flat)
    p = f32(f32(off - clamped) * prescale) + ft
    p0 = f32(math.floor(p))
    i0 = saturate_index(float(p0), n)
    i1 = saturate_index(float(p0) + 1.0, n)
    return i0, i1, f32(p - p0)


def encode(c, a):
    c = f32(c / a)
    c = min(max(c, f32(0)), f32(1))
    if c <= f32(0.0031308):
        c = f32(c * f32(12.92))
    else:
        c = f32(f32(1.055) * f32(math.pow(float(c), 1.0 / 2.4))) - f32(0.055)
    return int(min(max(round_half_away(f32(c * f32(255))), 0), 255))


def round_half_away(v):
    return math.floor(abs(float(v)) + 0.5) * (1 if v >= 0 else -1)


def main():
    data = open(sys.argv[1], "rb").read()
    w, h, tw, th = struct.unpack_from("<4I", data, 0)
    words = struct.unpack_from(f"<{w * h}I", data, 16)
    lin = srgb_to_linear()

    def texel(x, y):
        word = words[y * w + x]
        if (word >> 24) < 128:
            return [f32(0)] * 4
        return [lin[word & 0xFF], lin[(word >> 8) & 0xFF], lin[(word >> 16) & 0xFF], f32(1)]

    def mix(a, b, t):
        return [f32(a[i] + f32(f32(b[i] - a[i]) * t)) for i in range(4)]

    out = []
    cols = [tap(x, tw, w) for x in range(tw)]
    for y in range(th):
        r0, r1, wy = tap(y, th, h)
        for x in range(tw):
            c0, c1, wx = cols[x]
            top = mix(texel(c0, r0), texel(c1, r0), wx)
            bottom = mix(texel(c0, r1), texel(c1, r1), wx)
            p = mix(top, bottom, wy)
            if not p[3] > 0:
                out.append(0)
                continue
            r, g, b = (encode(p[i], p[3]) for i in range(3))
            a = int(min(max(round_half_away(f32(p[3] * f32(255))), 0), 255))
            out.append(r | g << 8 | b << 16 | a << 24)
    open(sys.argv[2], "wb").write(struct.pack(f"<{len(out)}I", *out))


main()
