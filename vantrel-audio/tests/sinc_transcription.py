#!/usr/bin/python3
"""An independent transcription of the sinc resampler's table, in numpy float64 and stored as
float32: 9 tables (cut-off 0.9 * 2^(-c/4)) by 257 phases (j / 256) by 32 taps of a Kaiser
window (beta 8, I0 by its power series) times the sinc, each row divided by its sum.

Usage: sinc_transcription.py <output file>  (74,016 little-endian float32 values)
"""
import sys

import numpy as np


def bessel_i0(x):
    """I0 of every element: terms (x/2)^(2l) / (l!)^2, each run stopping after it adds a term
    below 1e-17 of its sum, or after 63 terms."""
    x = np.asarray(x, dtype=np.float64)
    q = (x / 2.0) * (x / 2.0)
    term = np.ones_like(x)
    total = np.ones_like(x)
    running = np.ones(x.shape, dtype=bool)
    for l in range(1, 64):
        ll = np.float64(l)
        term = np.where(running, term * q / (ll * ll), term)
        total = np.where(running, total + term, total)
        running &= ~(term < total * 1e-17)
        if not running.any():
            break
    return total


def main():
    taps = np.arange(32, dtype=np.float64)
    phases = np.arange(257, dtype=np.float64)
    # h[j, k] = k - 15 - j / 256
    h = (taps[None, :] - 15.0) - phases[:, None] / 256.0
    m = h / 16.0
    inside = np.abs(m) < 1.0
    arg = 8.0 * np.sqrt(np.where(inside, 1.0 - m * m, 0.0))
    window = np.where(inside, bessel_i0(arg) / bessel_i0(np.float64(8.0)), 0.0)
    rows = []
    for c in range(9):
        cutoff = 0.9 * 2.0 ** (-c / 4.0)
        x = np.pi * h * cutoff
        with np.errstate(divide="ignore", invalid="ignore"):
            s = np.where(np.abs(h * cutoff) < 1e-12, cutoff, np.sin(x) / x * cutoff)
        v = window * s
        # Summed in tap order, as the engine sums.
        total = np.zeros(257, dtype=np.float64)
        for k in range(32):
            total = total + v[:, k]
        rows.append((v / total[:, None]).astype(np.float32))
    out = np.concatenate(rows).reshape(-1).astype("<f4")
    assert out.size == 74016
    with open(sys.argv[1], "wb") as f:
        f.write(out.tobytes())


if __name__ == "__main__":
    main()
