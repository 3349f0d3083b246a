// One catalogue part rendered into planes at canvas resolution, in the style of the lettering
// it replaces.

#include <algorithm>
#include <array>

#include "vantrel/lettering/analysis.hpp"
#include "vantrel/lettering/painting.hpp"
#include "vantrel/text/layout.hpp"
#include "vantrel/text/render_part.hpp"

namespace vantrel::text {
namespace {

using lettering::CellAnalysis;
using lettering::EntryPart;

// The most frequent non-zero background value; on equal counts the later phase's.
std::uint8_t solid_background(const std::array<std::uint8_t, 4>& bg) {
    std::optional<std::uint8_t> best;
    std::size_t best_count = 0;
    for (std::uint8_t v : bg) {
        if (v == 0) continue;
        const auto n = static_cast<std::size_t>(std::count(bg.begin(), bg.end(), v));
        // With {5, 7, 7, 5} both values count 2, and the last 5 replaces the 7 because equality is
        // enough.
        if (!best || n >= best_count) {
            best = v;
            best_count = n;
        }
    }
    // The fallback is reached only when all four values are zero, so it returns 0, which the
    // caller takes as no solid colour.
    return best.value_or(bg[3]);
}

// The non-zero indices of the part's ink rectangle (clipped), most frequent first.
std::vector<std::uint8_t> ink_rect_indices(const lettering::PixelRect& r, std::span<const std::uint8_t> art,
                                           std::size_t width, std::size_t height) {
    std::array<std::uint32_t, 256> count{};
    for (std::size_t y = r.y; y < std::min<std::size_t>(std::size_t{r.y} + r.h, height); ++y)
        for (std::size_t x = r.x; x < std::min<std::size_t>(std::size_t{r.x} + r.w, width); ++x) ++count[art[y * width + x]];
    std::vector<std::uint8_t> out;
    for (std::size_t i = 1; i < 256; ++i)
        if (count[i] != 0) out.push_back(static_cast<std::uint8_t>(i));
    // Indices enter in ascending order and the sort is stable, so the lower index comes first on
    // equal counts.
    std::stable_sort(out.begin(), out.end(), [&](std::uint8_t a, std::uint8_t b) { return count[a] > count[b]; });
    return out;
}

Plane share(std::vector<std::uint8_t> bytes) { return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)); }

}  // namespace

// The analysis gives the cell and its indices in art pixels. The text is laid out in what room the
// cell leaves after shadow and outline, `base` receives what lies behind the letters and
// `coverage` the letters themselves. Nothing is returned when the analysis finds nothing.
std::optional<RenderedPart> render_part(const EntryPart& part, std::span<const std::uint8_t> art, std::size_t width,
                                        std::size_t height, const TextFont& font, std::uint64_t multiple,
                                        std::optional<float> max_size) {
    const std::optional<CellAnalysis> found = lettering::analyse_cells(part, art, width, height);
    if (!found) return std::nullopt;
    const CellAnalysis& a = *found;
    const std::size_t s = static_cast<std::size_t>(std::max<std::uint64_t>(multiple, 1));
    const std::size_t x0 = a.x, y0 = a.y, w = a.w, h = a.h;
    const std::size_t W = w * s, H = h * s;
    // With a single used index both names hold it, and with none both are 0, so later choices need
    // no further check.
    const std::uint8_t first = a.used.empty() ? 0 : a.used[0];
    const std::uint8_t second = a.used.size() > 1 ? a.used[1] : first;

    std::optional<float> limit;
    // The text's box in art pixels, ends exclusive; it stays the whole cell unless the ink narrows
    // it.
    std::size_t bx0 = 0, bx1 = w, by0 = 0, by1 = h;
    if (a.ink_box) {
        const lettering::InkBox& box = *a.ink_box;
        const std::size_t extent = part.vertical ? box.x1 - box.x0 : box.y1 - box.y0;
        // The limit is for the reference glyph's height, measured across the lines. Old ink 16 px
        // high at multiple 2 allows 24 px for an H, or 40 px for mostly CJK text.
        limit = static_cast<float>(extent) * (is_mostly_cjk(part.text) ? 1.25f : 0.75f) * static_cast<float>(s);
        if (part.layout == lettering::PartLayout::Ink && !(a.boxed && part.backdrop == lettering::Backdrop::Solid)) {
            // Hug the ink across the lines, centred along them.
            if (part.vertical) {
                bx0 = box.x0;
                bx1 = box.x1;
                by0 = std::min(box.y0, h - box.y1);
                by1 = h - by0;
            } else {
                by0 = box.y0;
                by1 = box.y1;
                // The smaller margin is used on both sides, which keeps the box centred and all
                // the old ink inside it: ink from 6 to 30 in a cell 40 wide gives 6 to 34.
                bx0 = std::min(box.x0, w - box.x1);
                bx1 = w - bx0;
            }
        }
    }

    const std::optional<lettering::LetteringStyle> st = lettering::lettering_style(a, art, width, height, part.shadow_ink);
    // A shadow is set only when a style was found, whatever the part asks for; the code under
    // `decoration` relies on this when it reads st.
    std::optional<lettering::LetteringShadow> shadow;
    if (st) {
        const auto colour = [&] { return st->shadow ? st->shadow->colour : st->second.value_or(st->fill); };
        switch (part.shadow.kind) {
            case lettering::ShadowSpec::Kind::Found: shadow = st->shadow; break;
            case lettering::ShadowSpec::Kind::None: break;
            case lettering::ShadowSpec::Kind::Offset: shadow = {false, part.shadow.dx, part.shadow.dy, colour()}; break;
            case lettering::ShadowSpec::Kind::Extrude: shadow = {true, part.shadow.dx, part.shadow.dy, colour()}; break;
        }
    }

    const bool o1 = st && st->outline && part.outline;
    const bool o2 = st && st->outer && part.outline;
    // A lone 1 px outline on an unboxed part without shadow is not counted here; the mask branch
    // further down draws that one.
    const bool outline_in_use = o1 && (shadow || a.boxed || st->outline->px >= 2 || o2);
    const auto si = static_cast<std::int64_t>(s);
    std::int64_t pad = 0;
    // An outline of 2 with an outer one of 1 at multiple 3 pads 8 px, not 9; lay_out keeps one
    // more pixel free at each end of a line.
    if (outline_in_use) pad = std::max<std::int64_t>((st->outline->px + (o2 ? st->outer->px : 0)) * si - 1, 0);
    else if (!shadow && part.outline && !a.boxed) pad = si - 1;
    const bool decoration = outline_in_use || shadow.has_value();

    const std::int64_t dx = shadow ? shadow->dx : 0, dy = shadow ? shadow->dy : 0;
    // Room is taken only on the side the shadow falls: dx of -1 at multiple 3 reserves 3 px on the
    // left and none on the right.
    const std::int64_t left = dx < 0 ? -dx * si : 0, right = dx > 0 ? dx * si : 0;
    const std::int64_t top = dy < 0 ? -dy * si : 0, bottom = dy > 0 ? dy * si : 0;
    const auto box_w = static_cast<std::int64_t>((bx1 - bx0) * s), box_h = static_cast<std::int64_t>((by1 - by0) * s);
    // The clamp matters because the value is cast to an unsigned size below, where a negative one
    // would become huge.
    const std::int64_t aw = std::max<std::int64_t>(box_w - (left + right + 2 * pad), 0);
    const std::int64_t ah = std::max<std::int64_t>(box_h - (top + bottom + 2 * pad), 0);

    const bool one_line = part.text.find('\n') == std::string::npos;
    // A single line without a height of its own gets 1.0, while several lines fall back to the
    // font's metrics.
    const std::optional<float> line_height = part.line_height ? part.line_height : one_line ? std::optional(1.0f) : std::nullopt;
    const RasterizedText r = rasterize_text(part.text, static_cast<std::size_t>(aw), static_cast<std::size_t>(ah),
                                            static_cast<std::uint8_t>(part.align), part.vertical, font, limit,
                                            line_height, max_size, part.layout == lettering::PartLayout::Cell);

    std::vector<std::uint8_t> base(W * H), coverage(W * H);
    // The laid-out raster is put back behind the shadow's room and the padding: in a box 40 px
    // high with top 2, bottom 0 and pad 3, its 32 rows land on rows 5 to 36.
    if (box_h > top + bottom + 2 * pad) {
        const auto row0 = static_cast<std::size_t>(static_cast<std::int64_t>(by0 * s) + top + pad);
        const auto col0 = static_cast<std::size_t>(static_cast<std::int64_t>(bx0 * s) + left + pad);
        const auto rw = static_cast<std::size_t>(aw);
        for (std::size_t i = 0; i < static_cast<std::size_t>(ah); ++i)
            std::copy_n(r.coverage.begin() + static_cast<std::ptrdiff_t>(i * rw), rw,
                        coverage.begin() + static_cast<std::ptrdiff_t>((row0 + i) * W + col0));
    }

    const auto art_at = [&](std::size_t ax, std::size_t ay) { return art[(y0 + ay) * width + x0 + ax]; };
    // The 4 by 4 pattern is anchored to the art's origin and not the cell's, so x0 must be added:
    // a cell at 6 starts in pattern column 2.
    const auto pattern_at = [&](std::size_t ax, std::size_t ay) {
        return a.grid_pattern[4 * ((y0 + ay) % 4) + (x0 + ax) % 4];
    };
    std::uint8_t ink = 0;
    if (a.boxed) {
        const std::uint8_t f = solid_background(a.background);
        // The mask covers the whole art, so it is indexed with the cell's offset added, unlike
        // `base`.
        const std::vector<std::uint8_t> holes = enclosed_holes(art, width, height);
        for (std::size_t py = 0; py < H; ++py) {
            const std::size_t ay = py / s;
            for (std::size_t px = 0; px < W; ++px) {
                const std::size_t ax = px / s;
                const std::uint8_t v = art_at(ax, ay);
                std::uint8_t& out = base[py * W + px];
                bool block = false;
                // A solid backdrop works in 2 by 2 blocks counted from the cell's corner: any
                // non-zero art pixel in a block fills it entirely.
                if (part.backdrop == lettering::Backdrop::Solid && f != 0) {
                    const std::size_t bx = ax - ax % 2, by = ay - ay % 2;
                    for (std::size_t y = by; y < std::min(by + 2, h) && !block; ++y)
                        for (std::size_t x = bx; x < std::min(bx + 2, w) && !block; ++x) block = art_at(x, y) != 0;
                }
                // The order decides: solid blocks first, then zero pixels outside the holes stay
                // 0. On a grid, pixels that already match the pattern or the first background
                // value are kept and others take the pattern, which removes the old letters.
                // Without a grid the 2 by 2 background is repeated by phase.
                if (block) out = f;
                else if (v == 0 && !holes[(y0 + ay) * width + x0 + ax]) out = 0;
                else if (a.grid) out = v == pattern_at(ax, ay) || v == a.background[0] ? v : pattern_at(ax, ay);
                else out = a.background[2 * (ay % 2) + ax % 2];
            }
        }
        const std::vector<std::uint8_t> list = part.ink ? ink_rect_indices(*part.ink, art, width, height) : a.used;
        // The first listed index that belongs to neither background nor pattern becomes the ink;
        // `second` remains if every candidate does.
        ink = second;
        for (std::uint8_t c : list) {
            const bool in_pattern =
                a.grid && std::find(a.grid_pattern.begin(), a.grid_pattern.end(), c) != a.grid_pattern.end();
            if (std::find(a.background.begin(), a.background.end(), c) == a.background.end() && !in_pattern) {
                ink = c;
                break;
            }
        }
    } else {
        const lettering::EdgeHistograms hist = lettering::edge_histograms(art, width, a.region());
        std::uint8_t outline_colour = 0;
        const std::optional<std::uint8_t> i = lettering::top_nonzero_index(hist.interior);
        if (!i) {
            ink = first;
            outline_colour = second;
        } else {
            // When the edge offers no other index, both colours are equal, and the test before the
            // mask then leaves the outline out.
            const std::uint8_t e = lettering::top_nonzero_index(hist.edge, *i).value_or(*i);
            // With interior index 4 leaning 0.5 and edge index 7 leaning -0.1, 4 becomes the
            // outline colour and the ink is looked up again in the interior, with 7 as fallback.
            if (e != *i && lettering::shadow_lean(art, width, a.region(), *i) >= 0.4 &&
                lettering::shadow_lean(art, width, a.region(), e) <= 0.0) {
                // The interior's main index is a drop shadow.
                outline_colour = *i;
                ink = lettering::top_nonzero_index(hist.interior, *i).value_or(e);
            } else {
                ink = *i;
                outline_colour = e;
            }
        }
        // The mask goes into `base`, under the letters, and is skipped when the style painter
        // draws the outline or shadow instead.
        if (part.outline && outline_colour != ink && !decoration) {
            const std::vector<std::uint8_t> m = outline_masks(coverage, W, H, s, 128);
            for (std::size_t k = 0; k < m.size(); ++k)
                if (m[k]) base[k] = outline_colour;
        }
    }

    if (decoration) {
        // This needs the finished background in `base`, and the style's fill then replaces the ink
        // chosen above.
        lettering::paint_lettering_style(coverage, base, W, H, s, outline_in_use ? st->outline : std::nullopt,
                                         o2 && outline_in_use ? st->outer : std::nullopt, shadow);
        ink = st->fill;
    }

    // This comes after the decoration so that the dots also cut through outlines and shadows. A
    // dot counts only where the art itself still shows it.
    if (a.grid) {
        // The panel's dots show through the letters.
        for (std::size_t py = 0; py < H; ++py) {
            for (std::size_t px = 0; px < W; ++px) {
                const std::uint8_t g = pattern_at(px / s, py / s);
                if (g != a.background[0] && art_at(px / s, py / s) == g) {
                    coverage[py * W + px] = 0;
                    base[py * W + px] = g;
                }
            }
        }
    }

    // The plane stays empty unless a gradient is found. Any wanted style outline rules it out,
    // even a 1 px one that the style painter does not draw.
    std::vector<std::uint8_t> ink_plane;
    if (part.gradient && !part.vertical && one_line && !o1 && !shadow) {
        if (const auto g = lettering::detect_stroke_gradient(a, art, width, height))
            ink_plane = lettering::gradient_ink_plane(*g, coverage, W, H, s, x0);
    }

    RenderedPart out;
    out.part.base = share(std::move(base));
    out.part.coverage = share(std::move(coverage));
    out.part.ink_plane = share(std::move(ink_plane));
    // The area is in canvas pixels: a cell at 10 with multiple 3 starts at 30.
    out.part.area = {static_cast<std::uint16_t>(x0 * s), static_cast<std::uint16_t>(y0 * s),
                     static_cast<std::uint16_t>(W), static_cast<std::uint16_t>(H)};
    out.part.ink_index = ink;
    // The size is 0 when padding and shadow left too little room to lay out any text.
    out.size = r.size;
    return out;
}

}  // namespace vantrel::text
