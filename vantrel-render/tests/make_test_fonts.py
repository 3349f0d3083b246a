#!/usr/bin/python3
"""Writes the tiny fonts of the text tests into the folder given as the only argument.

boxes.otf   CFF outlines, 1000 units per em, every edge on a multiple of 10 units (whole
            pixels at 100 px): 'H' 720 units tall, 'p' with a 200-unit descender, the rings 'O'
            and 'o', 'C', U+56FD, space and a box as .notdef; hhea ascent 800, descent -200.
ao.ttf      TrueType outlines with only 'a' and 'O'; hhea ascent 900, descent -300.
one.otf     CFF with the one character 'x' and an empty .notdef; hhea ascent 700, descent -100.
huge.ttf    A crafted font: TrueType at 16 units per em, 'x' an ordinary box and 'H' a square of
            21000 units, 1312.5 em (head's box claims as much): 31500 px a side at 24 px, the
            largest bitmap FreeType would make, about a gigabyte.

With "metrics FILE" it prints the hhea ascender, descender and head unitsPerEm of FILE instead.
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont


def rect(pen, x0, y0, x1, y1, hole=False):
    # Outer contours run one way and holes the other, so holes stay empty under either fill rule.
    points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    if hole:
        points.reverse()
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def ring(pen, outer, inner):
    rect(pen, *outer)
    rect(pen, *inner, hole=True)


# Glyph name -> (advance, list of (rectangle, is hole)).
BOXES = {
    ".notdef": (800, [((100, 0, 700, 700), False)]),
    "space": (250, []),
    "H": (700, [((50, 0, 650, 720), False)]),
    "p": (600, [((50, -200, 550, 500), False)]),
    "O": (700, [((50, 0, 650, 700), False), ((200, 150, 500, 550), True)]),
    "o": (500, [((50, 0, 450, 500), False), ((150, 100, 350, 400), True)]),
    "C": (700, [((50, 0, 200, 700), False), ((200, 550, 650, 700), False), ((200, 0, 650, 150), False)]),
    "uni56FD": (1000, [((50, -100, 950, 800), False), ((200, 50, 800, 650), True)]),
}
BOXES_CMAP = {0x20: "space", 0x48: "H", 0x70: "p", 0x4F: "O", 0x6F: "o", 0x43: "C", 0x56FD: "uni56FD"}

AO = {
    ".notdef": (600, [((100, 0, 500, 600), False)]),
    "a": (500, [((50, 0, 450, 500), False)]),
    "O": (800, [((50, 0, 750, 800), False), ((250, 200, 550, 600), True)]),
}
AO_CMAP = {0x61: "a", 0x4F: "O"}

ONE = {
    ".notdef": (500, []),
    "x": (550, [((50, 0, 500, 500), False)]),
}
ONE_CMAP = {0x78: "x"}

HUGE = {
    ".notdef": (8, []),
    "x": (8, [((1, 0, 7, 8), False)]),
    "H": (8, [((0, 0, 21000, 21000), False)]),
}
HUGE_CMAP = {0x78: "x", 0x48: "H"}


def common(fb, glyphs, cmap, name, ascent, descent):
    fb.setupCharacterMap(cmap)
    fb.setupHorizontalMetrics({g: (adv, 0) for g, (adv, _) in glyphs.items()})
    fb.setupHorizontalHeader(ascent=ascent, descent=descent)
    fb.setupNameTable({"familyName": name, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ascent, sTypoDescender=descent, usWinAscent=ascent, usWinDescent=-descent)
    fb.setupPost()


def cff_font(path, glyphs, cmap, name, ascent, descent):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(list(glyphs))
    strings = {}
    for g, (adv, shapes) in glyphs.items():
        pen = T2CharStringPen(adv, None)
        for r, hole in shapes:
            rect(pen, *r, hole=hole)
        strings[g] = pen.getCharString()
    fb.setupCFF(name, {"FullName": name}, strings, {})
    common(fb, glyphs, cmap, name, ascent, descent)
    fb.save(path)


def tt_font(path, glyphs, cmap, name, ascent, descent, units_per_em=1000):
    fb = FontBuilder(units_per_em, isTTF=True)
    fb.setupGlyphOrder(list(glyphs))
    outlines = {}
    for g, (adv, shapes) in glyphs.items():
        pen = TTGlyphPen(None)
        # TrueType fills clockwise contours: the reverse of the CFF direction.
        for r, hole in shapes:
            rect(pen, *r, hole=not hole)
        outlines[g] = pen.glyph()
    fb.setupGlyf(outlines)
    common(fb, glyphs, cmap, name, ascent, descent)
    fb.save(path)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "metrics":
        font = TTFont(sys.argv[2])
        print(font["hhea"].ascent, font["hhea"].descent, font["head"].unitsPerEm)
        return
    out = sys.argv[1]
    cff_font(out + "/boxes.otf", BOXES, BOXES_CMAP, "Boxes", 800, -200)
    tt_font(out + "/ao.ttf", AO, AO_CMAP, "AO", 900, -300)
    cff_font(out + "/one.otf", ONE, ONE_CMAP, "One", 700, -100)
    tt_font(out + "/huge.ttf", HUGE, HUGE_CMAP, "Huge", 12, -4, units_per_em=16)
    print("ok")


main()
