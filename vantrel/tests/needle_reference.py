"""The speed needle's three points, written out again from their definition in double precision,
to check the game's own code against.

Reads speeds as hexadecimal floats, one a line, on standard input; prints per speed the six
coordinates x1 y1 x2 y2 x3 y3, each truncated toward zero."""
import math
import sys


def i32(v):
    if math.isnan(v):
        return 0
    return max(-2**31, min(2**31 - 1, math.trunc(v)))


for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    v = float.fromhex(line)
    v = min(max(v, 0.0), 120.0)
    a = v * math.pi * 0.0125 - 3 * math.pi / 4
    s, c = math.sin(a), math.cos(a)
    points = [(80 + 4 * c + 20 * s, 409 + 4 * s - 20 * c), (80 + 58 * s, 409 - 58 * c),
              (80 - 4 * c + 20 * s, 409 - 4 * s - 20 * c)]
    print(" ".join(f"{i32(x)} {i32(y)}" for x, y in points))
