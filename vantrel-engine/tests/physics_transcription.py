#!/usr/bin/python3
"""An independent transcription of the train physics step and of the bonus stage's physics.

Every operation is done in the precision the game uses: np.float32 for single precision,
np.float64 for double precision, each single value widened exactly where it enters a double
expression. Constants are the double values written, never derived ones.

Usage: physics_transcription.py physics|bonus INPUT OUTPUT

Each input line is one case of whitespace-separated tokens: single-precision values as eight
hex digits of their bit pattern, integers in decimal. Each output line holds the state after
the step in the same encoding. The last output line lists the branches no case reached
("MISSING name ..."), or is "ALL BRANCHES".
"""

import sys

import numpy as np

np.seterr(all="ignore")

F = np.float32
D = np.float64

hits = {}


def hit(name):
    hits[name] = hits.get(name, 0) + 1


def f32_of(token):
    return np.array([int(token, 16)], dtype="<u4").view("<f4")[0]


def hex_of(x):
    assert isinstance(x, np.float32), type(x)
    return "%08x" % int(np.array([x], dtype="<f4").view("<u4")[0])


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= (1 << 31) else v


def trunc_i32(x):
    """Float to i32: truncation toward zero, saturating, NaN as 0."""
    x = D(x)
    if x != x:
        return 0
    if x >= 2147483648.0:
        return 2147483647
    if x <= -2147483648.0:
        return -2147483648
    return int(x)


def cap(v, c):
    """min(v, c) where a NaN v passes through."""
    return c if v > c else v


TRAIN_FIELDS = ["brake_gain", "brake_ratio", "knee_kmh", "n1", "n2", "n3", "n4", "n5",
                "top_traction", "traction", "cyl_rate", "cyl_max", "drag_div", "drag_coef",
                "rules_value"]

# Physics fields in the order of the case lines: (name, kind) with kind f (f32), i (int),
# u (u32), b (bool).
PHYSICS_FIELDS = [
    ("grade_scale", "f"), ("curve_scale", "f"), ("traction_scale", "f"), ("brake_scale", "f"),
    ("speed", "f"), ("t_accel", "f"), ("t_force", "f"), ("t_brake_cyl", "f"), ("t_fade", "f"),
    ("t_last_power", "i"), ("t_last_brake", "i"), ("t_prev_heading", "f"),
    ("t_brake_ticks", "u"), ("odometer", "f"), ("leg_distance", "f"), ("step_units", "f"),
    ("gradient_force", "f"), ("curve_sharpness", "f"), ("speed_two_back", "f"),
    ("speed_lost", "f"), ("speed_max", "f"), ("brake_decel", "f"), ("brake_decel_max", "f"),
    ("h0", "i"), ("h1", "i"), ("h2", "i"), ("brake_delta", "i"), ("t_atc_latch", "b"),
]

INPUT_FIELDS = [
    ("atc_limit_kmh", "f"), ("gradient", "f"), ("heading", "f"), ("brake_load", "i"),
    ("running", "b"), ("gameover_brake", "b"), ("at_next_platform", "b"), ("overrun", "b"),
    ("power_cut", "b"), ("slippery", "b"), ("grade_enabled", "b"),
]


class Rec:
    pass


def parse(tokens, fields, at):
    r = Rec()
    for name, kind in fields:
        t = tokens[at]
        at += 1
        if kind == "f":
            setattr(r, name, f32_of(t))
        elif kind == "b":
            setattr(r, name, t != "0")
        else:
            setattr(r, name, int(t))
    return r, at


def emit(r, fields):
    out = []
    for name, kind in fields:
        v = getattr(r, name)
        if kind == "f":
            out.append(hex_of(v))
        elif kind == "b":
            out.append("1" if v else "0")
        else:
            out.append(str(v))
    return out


def parse_train(tokens, at):
    t = Rec()
    for name in TRAIN_FIELDS:
        setattr(t, name, f32_of(tokens[at]))
        at += 1
    t.notch = [t.n1, t.n2, t.n3, t.n4, t.n5]
    return t, at


def resistance(t, r):
    """Running resistance (f32) at r km/h (double)."""
    if r > 10.0:
        hit("resistance quadratic")
        a = (D(t.drag_coef) + 1.0) * 0.0078 + 0.028
        a = a * r
        a = a * r
        a = a / D(t.drag_div)
        return F(0.0164 * r + a + 1.32)
    if r > 0:
        hit("resistance low")
        return F(3.0)
    hit("resistance none")
    return F(0.0)


def traction(t, power, r, ts):
    """Traction (double) of notch 1..5 at r km/h with traction scale ts (double)."""
    A = F(r)
    w = t.notch[power - 1]
    E = t.knee_kmh
    T = D(t.traction)
    top = D(t.notch[4])
    if A > w:
        hit("traction above notch")
        return (cap(D(A) - D(w), 10.0) * -0.10000000149011612 + 1.0) * T * 0.25 * ts
    if A > E and E > w:
        hit("traction knee above notch")
        return ts * 6.0
    if A > E:
        hit("traction above knee")
        k = (T - D(t.top_traction)) / (top - D(E)) * 1.100000023841858
        return ((D(A) - D(E)) * k + T) * ts
    hit("traction below knee")
    U = 1.2 * top
    Fw = ((U - D(A)) / U * 0.6000000238418579 + 1.0) * D(w)
    return (Fw - D(A)) / Fw * T * 1.25 * ts


def physics_step(t, p, power_notch, brake_notch, i, clock):
    # 1. Notches.
    P = min(power_notch, 5)
    B = min(brake_notch, 10)
    if i.overrun:
        hit("overrun")
        brake, power = 9, 0
    else:
        brake, power = B, P
    # 2. ATC.
    v = p.speed
    thr = (3.0 + D(i.atc_limit_kmh)) * 0.27777777
    atc = D(v) > thr
    if atc:
        hit("atc over")
        p.t_atc_latch = True
        brake = 8
    elif D(i.atc_limit_kmh) * 0.27 > D(v):
        hit("atc release")
        p.t_atc_latch = False
    elif p.t_atc_latch:
        hit("atc latched")
        brake = 8
    # 3. Speed used.
    if i.gameover_brake:
        power = 0
        x = D(v) - 0.15
        if x < 0 or i.at_next_platform:
            hit("gameover stop")
            m = F(0.0)
        else:
            hit("gameover slow")
            m = F(x)
    else:
        m = v
    # 4. Running resistance.
    r = 3.6 * D(m)
    R = resistance(t, r)
    # 5. Traction.
    Fd = D(0.0) if power == 0 else traction(t, power, r, D(p.traction_scale))
    # 6. Traction ramp.
    if i.power_cut:
        x = D(p.t_fade) - 0.02
        p.t_fade = F(0.0) if x < 0 else F(x)
    else:
        x = D(p.t_fade) + 0.02
        p.t_fade = F(1.0) if x > 1.0 else F(x)
    # 7. Brake cylinder.
    c = p.t_brake_cyl
    C = t.cyl_rate
    pb = p.t_last_brake
    if pb >= 1:
        Ft = F(0.0)
        G = D(t.cyl_max) * (D(min(brake, 9)) * 0.1)
        c1 = F(c + C)
        if D(c1) >= G:
            hit("cylinder at target")
            c2 = F(D(c1) + D(C) * -1.2)
            if G >= D(c2):
                c2 = F(G)
            c1 = c2
        else:
            hit("cylinder charging")
        p.t_brake_cyl = c1
    else:
        Ft = p.t_fade * F(Fd)
        x = D(C) * -1.3 + D(c)
        if -0.4 >= x:
            hit("cylinder released")
            p.t_brake_cyl = F(-0.4)
        else:
            hit("cylinder releasing")
            p.t_brake_cyl = F(x)
    # 8.
    if abs(D(p.t_brake_cyl) - D(c)) > 1e-5:
        p.t_brake_ticks = (p.t_brake_ticks + 1) & 0xFFFFFFFF
    else:
        p.t_brake_ticks = 0
    if not i.running:
        # 9.
        hit("not running")
        p.t_accel = F(0.0)
        p.t_force = F(0.0)
        p.t_prev_heading = abs(i.heading)
        p.h0 = p.h1 = p.h2 = brake
        p.leg_distance = F(0.0)
        p.step_units = F(0.0)
        p.speed_two_back = F(0.0)
        p.speed_lost = F(0.0)
        p.brake_decel = F(0.0)
        p.brake_delta = 0
        p.t_atc_latch = False
        new = F(0.0)
    else:
        top = D(t.notch[4])
        # 10.1
        Hs = 0.2777777 * top
        Z = (1.02 * Hs) * (1.02 * Hs)
        y = (Z - D(m) * D(m)) / Z
        O = F(y * y * 5.0 + 0.2)
        # 10.2
        if i.grade_enabled:
            Jg = D(i.gradient) * D(p.grade_scale) * 2000.0
            if Jg >= 100.0:
                hit("grade cut off")
                p.gradient_force = F(0.0)
            elif F(Jg) >= 0:
                hit("grade uphill")
                p.gradient_force = F(D(F(Jg)) * 0.8)
            else:
                hit("grade downhill")
                p.gradient_force = F(Jg)
            h = abs(i.heading)
            p.curve_sharpness = F(cap(abs(D(p.t_prev_heading) - D(h)) * 700.0, 200.0))
            R = F(D(R) + D(p.curve_sharpness) * D(p.curve_scale))
            p.t_prev_heading = h
        # 10.3
        if p.t_brake_cyl <= 0:
            Jb = D(0.0)
        else:
            hit("brake force")
            Kt = 0.27777770161628723 * top
            mb = F(Kt) if D(m) > Kt else m
            K2 = F(Kt * Kt)
            m2 = mb * mb
            lf = F(D(i.brake_load) * -0.0018 + 1.0)
            M = (D(K2) - D(m2)) / D(K2)
            N = F((M * 0.8 + 1.0) * (D(m2) / D(K2) * -0.18 + 0.45))
            if i.slippery:
                N = F(D(N) * 0.8)
            Q = D(t.brake_ratio) * D(t.brake_gain) * D(p.t_brake_cyl)
            tt = (D(N) * D(lf)) * ((M * 0.12 + 0.9) * Q)
            if i.overrun:
                tt = tt * 4.0
            Jb = D(p.brake_scale) * tt
        # 10.4
        K = D(Ft) - D(R) - D(O) - Jb - D(p.gradient_force)
        L = 0.032425421 * K * 0.27777777
        p.t_accel = F(L)
        p.t_force = F(K)
        # 10.5
        s = L * 0.03333333 + D(m)
        if s < 0:
            hit("speed floor")
            new = F(0.0)
        elif s >= top * 0.277777:
            hit("speed cap")
            new = F(Hs)
        else:
            new = F(s)
        # 10.6
        d = D(new) * 0.03333333
        p.odometer = F(D(p.odometer) + d)
        p.leg_distance = F(D(p.leg_distance) + d)
        p.step_units = F(D(new) * 0.003333333)
        # 10.7
        p.speed_lost = p.speed_two_back - v
        p.speed_two_back = v
        # 10.8
        p.brake_decel = F(Jb * 0.032425421 * 0.277777777 * 0.03333333)
        # 10.9
        if p.speed_lost >= p.speed_max:
            p.speed_max = p.speed_lost
        if p.brake_decel >= p.brake_decel_max:
            p.brake_decel_max = p.brake_decel
        # 10.10
        p.brake_delta = wrap32(pb - p.h0)
        sc = wrap32(clock)
        rem = abs(sc) % 3
        if sc < 0:
            rem = -rem
        if rem < 0:
            hit("negative clock")
            rem += 3
        setattr(p, "h%d" % rem, pb)
    # 11.
    p.t_last_power = power
    p.t_last_brake = brake
    p.speed = new
    return atc


BONUS_FIELDS = [
    ("speed", "f"), ("physics_speed", "f"), ("brake_cyl", "f"), ("cyl_ticks", "i"),
    ("distance", "f"), ("prev_power", "i"), ("prev_brake", "i"), ("countdown", "i"),
    ("clock_shown", "i"), ("sprite_a_shown", "i"), ("sprite_a", "i"),
]
BONUS_ARGS = [("power", "i"), ("brake", "i"), ("horn_pressed", "b"), ("horn_released", "b"),
              ("slippery", "b")]

TINY = 7.006492321624085e-46


def bonus_step(t, s, a):
    """Steps 2 to 5 of the bonus step: cues, the bonus physics and the countdown."""
    cues = []
    if a.horn_released:
        cues.append("release:3")
    elif a.horn_pressed:
        cues.append("sound:3")
    if s.cyl_ticks == 0:
        cues.append("release:20")
    elif s.cyl_ticks == 1:
        cues.append("sound:20")
    if a.brake == 0 and s.prev_brake != 0:
        cues.append("sound:19")

    v = s.speed
    vd = D(v)
    top = D(t.notch[4])
    # 4.1, 4.2
    r = 3.6 * vd
    R = resistance(t, r)
    if 1 <= s.prev_power <= 5:
        Fd = traction(t, s.prev_power, r, D(1.0))
    else:
        Fd = D(0.0)
    # 4.3
    c = D(s.brake_cyl)
    C = D(t.cyl_rate)
    if s.prev_brake != 0:
        Ft = D(0.0)
        G = D(t.cyl_max) * (D(s.prev_brake) * 0.1)
        c1 = C + c
        if c1 < G:
            hit("bonus cylinder charging")
            nv = c1
        else:
            hit("bonus cylinder at target")
            c2 = c1 + C * -1.15
            nv = G if G > c2 else c2
    else:
        Ft = Fd
        x = C * -1.15 + c
        nv = D(-0.4000000059604645) if -0.4000000059604645 > x else x
    s.brake_cyl = F(nv)
    s.cyl_ticks = wrap32(s.cyl_ticks + 1) if abs(nv - c) > 1e-5 else 0
    # 4.4
    if nv > TINY:
        hit("bonus brake force")
        Kt = 0.27777770161628723 * top
        mb = F(Kt) if vd > Kt else v
        K2 = F(Kt * Kt)
        m2 = mb * mb
        M = (D(K2) - D(m2)) / D(K2)
        N = F((M * 0.8 + 1.0) * (D(m2) / D(K2) * -0.18 + 0.45))
        if a.slippery:
            N = F(D(N) * 0.8)
        Q = D(s.brake_cyl) * (D(t.brake_ratio) * D(t.brake_gain))
        Jb = D(N) * ((M * 0.12 + 0.9) * Q)
    else:
        Jb = D(0.0)
    # 4.5
    H = top * 0.2777777 * 1.02
    Z = H * H
    y = (Z - vd * vd) / Z
    O = F(y * y * 5.0 + 0.2)
    # 4.6
    K = D(F(Ft)) - D(R) - D(O) - Jb
    sp = K * 0.0324254215304799 * 0.2777777777777778 * 0.03333333 + vd
    # 4.7
    if sp < -TINY:
        hit("bonus speed floor")
        new = F(0.0)
    else:
        new = F(sp)
    s.speed = new
    s.physics_speed = new
    s.distance = F(D(s.distance) + 0.03333333 * D(new))
    s.prev_power = a.power
    s.prev_brake = a.brake
    # 5.
    if s.countdown > 0:
        s.countdown -= 1
        if s.countdown == 0:
            hit("bonus countdown end")
            cues.append("music:410")
            s.clock_shown = 1
            s.sprite_a_shown = 1
            s.sprite_a = 728
    return cues


# "traction knee above notch" is not listed: A > E > w implies A > w, which the branch before
# takes, and a NaN fails both; no input reaches it.
PHYSICS_BRANCHES = [
    "overrun", "atc over", "atc release", "atc latched", "gameover stop", "gameover slow",
    "resistance quadratic", "resistance low", "resistance none", "traction above notch",
    "traction above knee", "traction below knee", "cylinder at target", "cylinder charging", "cylinder released", "cylinder releasing",
    "not running", "grade cut off", "grade uphill", "grade downhill", "brake force",
    "speed floor", "speed cap", "negative clock",
]
BONUS_BRANCHES = [
    "resistance quadratic", "resistance low", "resistance none", "traction above notch",
    "traction above knee", "traction below knee", "bonus cylinder charging", "bonus cylinder at target", "bonus brake force",
    "bonus speed floor", "bonus countdown end",
]


def main():
    mode, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    out = []
    with open(src) as f:
        for line in f:
            tok = line.split()
            if not tok:
                continue
            train, at = parse_train(tok, 0)
            if mode == "physics":
                p, at = parse(tok, PHYSICS_FIELDS, at)
                power, brake = int(tok[at]), int(tok[at + 1])
                i, at = parse(tok, INPUT_FIELDS, at + 2)
                clock = int(tok[at])
                atc = physics_step(train, p, power, brake, i, clock)
                out.append(" ".join(emit(p, PHYSICS_FIELDS) + ["1" if atc else "0"]))
            else:
                s, at = parse(tok, BONUS_FIELDS, at)
                a, at = parse(tok, BONUS_ARGS, at)
                cues = bonus_step(train, s, a)
                out.append(" ".join(emit(s, BONUS_FIELDS) + [",".join(cues) or "-"]))
    wanted = PHYSICS_BRANCHES if mode == "physics" else BONUS_BRANCHES
    missing = [b for b in wanted if hits.get(b, 0) == 0]
    out.append("MISSING " + "; ".join(missing) if missing else "ALL BRANCHES")
    with open(dst, "w") as f:
        f.write("\n".join(out) + "\n")


main()
