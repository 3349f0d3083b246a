"""The wiper shapes of the weather overlay, written out again from their definition in double
precision, to check the game's own code against.

Reads a JSON file: {"table": {...}, "cases": [[shape, theta_hex], ...]} where every number of
the table is a hexadecimal float; prints one JSON list per case: the quads as
[[x, y] * 4, colour] with coordinates truncated and saturated to 16 bits."""
import json
import math
import sys


def i16(v):
    if math.isnan(v):
        return 0
    v = math.trunc(v)
    return max(-32768, min(32767, v))


def polar(px, py, r, phi):
    return (px + r * math.cos(phi), py - r * math.sin(phi))


def quads(t, shape, theta):
    w = t["half_width"]
    out = []
    if shape == 0:
        ex, ey = polar(t["w0_px"], t["w0_py"], t["w0_length"], theta)
        xb = t["w0_px"] - math.tan(theta - t["c0"]) * (t["w0_py"] - 400)
        u, d = t["w0_up"], t["w0_down"]
        out.append(([(ex - w, ey - u), (ex + w, ey - u), (ex + w, ey + d), (ex - w, ey + d)], t["colour_a"]))
        out.append(([(ex - w, ey), (ex + w, ey), (xb + w, 399), (xb - w, 399)], t["colour_b"]))
    elif shape == 1:
        px, py = t["w1_px"], t["w1_py"]
        a1, a2, c1, c2 = t["w1_a1"], t["w1_a2"], t["c1"], t["c2"]
        out.append(([polar(px, py, t["w1_l2"], theta + a1 + c2), polar(px, py, t["w1_l1"], theta + c1),
                     polar(px, py, t["w1_l1"], theta - c1), polar(px, py, t["w1_l2"], theta + a1 - c2)],
                    t["colour_a"]))
        ex, ey = polar(px, py, t["w1_l3"], theta + a2 + c2)
        xf = t["w1_foot_x"] + (t["w1_foot_y"] - 399) / math.tan(theta + a2)
        out.append(([(ex - w, ey), (ex + w, ey), (xf + w, 399), (xf - w, 399)], t["colour_b"]))
    else:
        if theta < t["w2_limit"]:
            return []
        px, py, r, a = t["w2_px"], t["w2_py"], t["w2_radius"], t["w2_half_angle"]
        p1 = polar(px, py, r, theta + a)
        p2 = polar(px, py, r, theta - a)
        tn = math.tan(theta)

        def edge(p, right):
            if right:
                return (496, p[1] - (496 - p[0]) * tn)
            return (p[0] - (399 - p[1]) / tn, 399)

        p3 = edge(p1, theta <= t["w2_t1"])
        p4 = edge(p2, theta <= t["w2_t1"] or theta <= t["w2_t2"])
        out.append(([p1, p3, p4, p2], t["colour_a"]))
    return [[[[i16(x), i16(y)] for x, y in corners], colour] for corners, colour in out]


def main():
    with open(sys.argv[1]) as f:
        doc = json.load(f)
    table = {k: (float.fromhex(v) if isinstance(v, str) else v) for k, v in doc["table"].items()}
    for shape, theta in doc["cases"]:
        print(json.dumps(quads(table, shape, float.fromhex(theta))))


main()
