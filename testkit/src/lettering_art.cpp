// Lettering pictures for the lettering tests. The rings and shadows are drawn here by direct
// search over squares and offsets, not by the prefix sums the renderer uses.

#include <algorithm>
#include <array>
#include <stdexcept>

#include "vantrel/testkit/lettering_art.hpp"

namespace vantrel::testkit {
namespace {

// A character as 7 rows of 5 cells, with '#' for a set cell. draw_lettering reads cells 0 to 4 of
// each row without a check, so no row may be shorter.
struct Glyph {
    char ch;
    std::array<const char*, 7> rows;
};

constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'#', {"#####", "#####", "#####", "#####", "#####", "#####", "#####"}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

// Searches the table from the start and throws for a character that is not in it, lower-case
// letters included. A test that needs a new character must add its shape to kGlyphs.
const Glyph& glyph(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.ch == c) return g;
    throw std::invalid_argument(std::string("draw_lettering: no glyph for '") + c + "'");
}

std::uint8_t backdrop_at(const LetteringBackdrop& b, std::size_t x, std::size_t y) {
    switch (b.kind) {
        case BackdropKind::Transparent: return 0;
        case BackdropKind::Solid: return b.a;
        // A checkerboard: cells whose coordinates add up to an even number take b.a, the others
        // b.b.
        case BackdropKind::Dither: return (x + y) % 2 == 0 ? b.a : b.b;
        case BackdropKind::Stripes: return y % 2 == 0 ? b.a : b.b;
        // Here b.b is the dot, at every fourth column of every fourth row, and b.a the ground
        // around it.
        case BackdropKind::DotGrid: return x % 4 == 0 && y % 4 == 0 ? b.b : b.a;
    }
    return 0;
}

}  // namespace

// Sets a pixel to 1 when the mask has a nonzero pixel at most radius away in both directions, so a
// single pixel grows into a 5 by 5 square at radius 2. Radius 0 gives a copy reduced to 0 and 1.
// The mask must hold width times height entries.
std::vector<std::uint8_t> square_dilation(const std::vector<std::uint8_t>& mask, std::size_t width,
                                          std::size_t height, std::size_t radius) {
    std::vector<std::uint8_t> out(width * height);
    // Signed, because the search runs from -r and x + ox can fall below zero at the left and top
    // edges.
    const auto r = static_cast<std::ptrdiff_t>(radius);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            bool hit = false;
            for (std::ptrdiff_t oy = -r; oy <= r && !hit; ++oy) {
                for (std::ptrdiff_t ox = -r; ox <= r && !hit; ++ox) {
                    const std::ptrdiff_t px = static_cast<std::ptrdiff_t>(x) + ox, py = static_cast<std::ptrdiff_t>(y) + oy;
                    hit = px >= 0 && py >= 0 && px < static_cast<std::ptrdiff_t>(width) &&
                          py < static_cast<std::ptrdiff_t>(height) &&
                          mask[static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)] != 0;
                }
            }
            out[y * width + x] = hit ? 1 : 0;
        }
    }
    return out;
}

// Paints from back to front: backdrop, shadow, outer ring, outline, fill and frame. Each pass
// overwrites the ones before it, so their order decides what remains visible. The result also
// carries the bare stroke mask next to the finished pixels.
LetteringArt draw_lettering(const LetteringSpec& spec) {
    const std::size_t s = spec.stroke;
    const std::size_t glyphs = spec.text.size();
    // A glyph is 5 cells wide with a gap of one cell after it, except after the last: three glyphs
    // at stroke 2 take (3 * 6 - 1) * 2 = 34 pixels. Empty text is handled apart because 0 - 1
    // would wrap around in an unsigned type.
    const std::size_t text_w = glyphs == 0 ? 0 : (glyphs * 6 - 1) * s;
    LetteringArt art;
    // The margin is the only room for rings and shadow. What reaches beyond it is cut off at the
    // picture's edge.
    art.width = text_w + 2 * spec.margin;
    art.height = 7 * s + 2 * spec.margin;
    art.style = spec.style;
    const std::size_t w = art.width, h = art.height;
    art.strokes.assign(w * h, 0);
    for (std::size_t i = 0; i < glyphs; ++i) {
        const Glyph& g = glyph(spec.text[i]);
        for (std::size_t gy = 0; gy < 7; ++gy)
            for (std::size_t gx = 0; gx < 5; ++gx)
                if (g.rows[gy][gx] == '#')
                    for (std::size_t py = 0; py < s; ++py)
                        for (std::size_t px = 0; px < s; ++px)
                            art.strokes[(spec.margin + gy * s + py) * w + spec.margin + (i * 6 + gx) * s + px] = 1;
    }

    art.pixels.resize(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) art.pixels[y * w + x] = backdrop_at(spec.backdrop, x, y);

    const DrawnStyle& st = spec.style;
    const std::size_t ring = st.outline ? st.outline->px : 0;
    // The outer ring starts where the outline ends, so their widths add up: an outline of 2 and an
    // outer ring of 3 give a silhouette grown by 5.
    const std::size_t rings = ring + (st.outer ? st.outer->px : 0);
    const std::vector<std::uint8_t> silhouette = square_dilation(art.strokes, w, h, rings);
    if (st.shadow) {
        const DrawnShadow& sh = *st.shadow;
        std::vector<std::pair<int, int>> offsets;
        if (sh.swept) {
            // A swept shadow uses every offset in the rectangle between (0, 0) and (dx, dy), apart
            // from (0, 0) itself. With dx = 2 and dy = 1 that makes 5 offsets; min and max let the
            // same loops serve negative distances.
            for (int oy = std::min<int>(sh.dy, 0); oy <= std::max<int>(sh.dy, 0); ++oy)
                for (int ox = std::min<int>(sh.dx, 0); ox <= std::max<int>(sh.dx, 0); ++ox)
                    if (ox != 0 || oy != 0) offsets.emplace_back(ox, oy);
        } else {
            offsets.emplace_back(sh.dx, sh.dy);
        }
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                // The passes below paint the whole silhouette, so a shadow there would not be
                // seen.
                if (silhouette[y * w + x]) continue;
                for (const auto& [ox, oy] : offsets) {
                    // Looks back from the pixel to the place that would cast a shadow on it, hence
                    // the minus. The signed type lets the test below reject places left of or
                    // above the picture.
                    const long px = static_cast<long>(x) - ox, py = static_cast<long>(y) - oy;
                    if (px >= 0 && py >= 0 && px < static_cast<long>(w) && py < static_cast<long>(h) &&
                        silhouette[static_cast<std::size_t>(py) * w + static_cast<std::size_t>(px)]) {
                        art.pixels[y * w + x] = sh.colour;
                        break;
                    }
                }
            }
        }
    }
    // Fills the whole silhouette. The outline and the strokes then cover its inner part, and what
    // stays visible is the ring.
    if (st.outer)
        for (std::size_t k = 0; k < w * h; ++k)
            if (silhouette[k]) art.pixels[k] = st.outer->colour;
    if (st.outline) {
        const std::vector<std::uint8_t> o = square_dilation(art.strokes, w, h, ring);
        for (std::size_t k = 0; k < w * h; ++k)
            if (o[k]) art.pixels[k] = st.outline->colour;
    }
    for (std::size_t k = 0; k < w * h; ++k)
        if (art.strokes[k]) art.pixels[k] = st.fill;
    // The frame comes last and covers the outermost pixels whatever they hold. art.strokes is left
    // as it was, so with a margin of 0 it still marks stroke pixels hidden under the frame.
    if (spec.frame) {
        for (std::size_t x = 0; x < w; ++x) art.pixels[x] = art.pixels[(h - 1) * w + x] = *spec.frame;
        for (std::size_t y = 0; y < h; ++y) art.pixels[y * w] = art.pixels[y * w + w - 1] = *spec.frame;
    }
    return art;
}

}  // namespace vantrel::testkit
