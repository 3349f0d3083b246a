#!/usr/bin/python3
"""Paper margin pixel samples, written from the description of the lattice and not from
the C++ code: reads lines "tw th x y ox oy" and prints, per line, the three texel references
and the bit patterns of the three weights, in hex."""
import sys

import numpy as np

F = np.float32


def samples(rows):
    tw = np.array([r[0] for r in rows], dtype=np.uint64)
    th = np.array([r[1] for r in rows], dtype=np.uint64)
    x = np.array([r[2] for r in rows], dtype=np.int32)
    y = np.array([r[3] for r in rows], dtype=np.int32)
    ox = np.array([r[4] for r in rows], dtype=np.uint64)
    oy = np.array([r[5] for r in rows], dtype=np.uint64)

    X = x.astype(F) / F(40)
    Y = y.astype(F) / F(40)
    u = X + (F(-0.57735032) * Y)
    v = Y * F(1.1547005)
    i = np.clip(np.floor(u), -2.0**31, 2.0**31 - 1).astype(np.int32)
    j = np.clip(np.floor(v), -2.0**31, 2.0**31 - 1).astype(np.int32)
    fu = u - i.astype(F)
    fv = v - j.astype(F)
    lower = (F(1) - fu - fv) > F(0)
    one = np.int32(1)
    a = np.where(lower[:, None], np.stack([i, i, i + one], 1), np.stack([i + one, i + one, i], 1))
    b = np.where(lower[:, None], np.stack([j, j + one, j], 1), np.stack([j + one, j, j + one], 1))
    w = np.where(lower[:, None], np.stack([F(1) - fu - fv, fv, fu], 1),
                 np.stack([fu + fv - F(1), F(1) - fv, F(1) - fu], 1)).astype(F)

    h = (a.astype(np.uint32) * np.uint32(0x8DA6B343)) ^ (b.astype(np.uint32) * np.uint32(0xD8163841))
    h ^= h >> np.uint32(15)
    h *= np.uint32(0x2C1B3C6D)
    h ^= h >> np.uint32(12)
    h *= np.uint32(0x297A2D39)
    h ^= h >> np.uint32(15)

    dx = ((h >> np.uint32(1)).astype(np.uint64) * tw[:, None]) >> np.uint64(31)
    dy = ((h >> np.uint32(12)).astype(np.uint64) * th[:, None]) >> np.uint64(20)
    c = dx + ox[:, None]
    c = np.where(c >= tw[:, None], c - tw[:, None], c)
    r = dy + oy[:, None]
    r = np.where(r >= th[:, None], r - th[:, None], r)
    index = r * tw[:, None] + c
    assert (index < 2**31).all()
    refs = index | ((h.astype(np.uint64) & np.uint64(1)) << np.uint64(31))

    bw = np.maximum(w, F(0))
    cw = bw * bw * bw
    n = np.maximum(np.sqrt((cw[:, 1] * cw[:, 1] + cw[:, 0] * cw[:, 0]) + cw[:, 2] * cw[:, 2]), F(1.1920929e-7))
    weights = (cw / n[:, None]).astype(F)
    return refs, weights.view(np.uint32)


def main():
    rows = [tuple(int(t) for t in line.split()) for line in open(sys.argv[1]) if line.strip()]
    refs, bits = samples(rows)
    out = []
    for k in range(len(rows)):
        out.append(" ".join("%08x" % int(v) for v in list(refs[k]) + list(bits[k])))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
