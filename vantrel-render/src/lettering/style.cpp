// Lettering style detection: fill, outline rings and plain or swept shadows read off a raster.
//
// Ratios and thresholds are formed in f32 from counts converted to f32, in the order written:
// the choices near a threshold must not move with the compiler.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "vantrel/lettering/style.hpp"

namespace vantrel::lettering {
namespace {

using Count = std::uint64_t;
using Position = std::pair<std::int32_t, std::int32_t>;

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

float f32(Count n) { return static_cast<float>(n); }

// The highest index of 1 to 255 with the greatest non-zero count, skipping `except`.
std::optional<std::uint8_t> top_index(const std::array<Count, 256>& h, std::optional<std::uint8_t> except) {
    std::optional<std::uint8_t> best;
    for (std::size_t i = 1; i < 256; ++i) {
        if (h[i] == 0 || (except && i == *except)) continue;
        if (!best || h[i] >= h[*best]) best = static_cast<std::uint8_t>(i);
    }
    return best;
}

// Starts inverted, with the low sides at the largest value and the high sides at the smallest, so
// the first position sets all four. Both ends are inclusive, hence the + 1 in box_sides: positions
// (2, 3) and (5, 3) give 4 × 1.
struct Box {
    std::int32_t x0 = std::numeric_limits<std::int32_t>::max(), y0 = std::numeric_limits<std::int32_t>::max();
    std::int32_t x1 = std::numeric_limits<std::int32_t>::min(), y1 = std::numeric_limits<std::int32_t>::min();
};

// Sides of the bounding box; at most one position counts as 1 × 1.
std::pair<float, float> box_sides(const std::vector<Position>& ps) {
    // An empty list has to leave here: the sides of a Box that was never narrowed would overflow
    // the subtraction below.
    if (ps.size() <= 1) return {1.0f, 1.0f};
    Box b;
    for (const auto& [x, y] : ps) {
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
    }
    return {static_cast<float>(b.x1 - b.x0 + 1), static_cast<float>(b.y1 - b.y0 + 1)};
}

std::int32_t i32(std::size_t v) { return static_cast<std::int32_t>(v); }

// The shadow search of colour s against mask M of m pixels.
std::optional<std::pair<float, LetteringShadow>> shadow_search(const LetteringRaster& raster, const LetteringMask& mask,
                                                               std::size_t m, std::uint8_t s) {
    // Pixels on the mask go to inked and never to shadow, even when their colour is s. Both lists
    // therefore split the grid the same way for every offset tried below.
    std::vector<Position> inked, shadow;
    for (std::size_t y = 0; y < raster.height; ++y) {
        for (std::size_t x = 0; x < raster.width; ++x) {
            const std::size_t k = y * raster.width + x;
            if (mask.mask[k]) inked.emplace_back(i32(x), i32(y));
            else if (raster.pixels[k] == s) shadow.emplace_back(i32(x), i32(y));
        }
    }
    const float ns = f32(shadow.size());
    // Needs 8 pixels and a quarter of the mask's count: with m = 100, at least 25. This also keeps
    // ns above zero for the divisions below.
    if (shadow.size() < 8 || ns < 0.25f * f32(m)) return std::nullopt;
    const auto [iw, ih] = box_sides(inked);
    const auto [sw, sh] = box_sides(shadow);
    // The two boxes must be of like extent on each axis: ink 50 wide turns away a shadow 20 wide,
    // which is a local detail and not a copy of the lettering.
    if (0.6f * iw > sw || 0.6f * ih > sh) return std::nullopt;

    std::vector<ShadowCandidate> candidates;
    std::vector<std::uint8_t> marked(raster.width * raster.height);
    for (std::int32_t dy = -4; dy <= 4; ++dy) {
        for (std::int32_t dx = -4; dx <= 4; ++dx) {
            if (dx == 0 && dy == 0) continue;
            Count hits = 0;
            // Each shadow pixel is moved back by the offset; f is the share that lands on ink, so
            // a clean copy of the ink at (dx, dy) comes near 1.
            for (const auto& [x, y] : shadow) hits += mask.at(x - dx, y - dy) ? 1 : 0;
            float f = f32(hits) / ns;
            Count back = 0;
            bool swept = false;
            if (f >= 0.8f) {
                for (const auto& [x, y] : shadow) back += mask.at(x + dx, y + dy) ? 1 : 0;
            } else {
                // The plain copy failed, so a sweep is tried: a pixel counts if the box spanned by
                // it and its moved-back position holds ink other than its own. Here back asks the
                // same of the opposite direction, so that f and r stay comparable.
                Count sweeps = 0;
                for (const auto& [x, y] : shadow) {
                    const std::int32_t self = mask.at(x, y) ? 1 : 0;
                    if (mask.count_box(x, y, x - dx, y - dy) > self) ++sweeps;
                    if (mask.count_box(x, y, x + dx, y + dy) > self) ++back;
                }
                f = f32(sweeps) / ns;
                if (!(f >= 0.8f)) continue;
                swept = true;
            }
            const float r = f32(back) / ns;
            // r is the fit in the opposite direction. A colour that surrounds the ink evenly fits
            // both ways and is dropped here: f = 0.9 with r = 0.5 fails, as 0.5 is above 0.45.
            if (r > 0.5f * f) continue;

            // The buffer is shared by all offsets; marks left from the previous one would hide
            // pixels from expected and coloured.
            std::fill(marked.begin(), marked.end(), 0);
            Count expected = 0, coloured = 0;
            // Counts a pixel that the shadow should paint: inside the grid, off the ink, and once
            // only, since neighbouring ink pixels reach the same target, above all when swept.
            const auto mark = [&](std::int32_t x, std::int32_t y) {
                if (x < 0 || y < 0 || x >= i32(raster.width) || y >= i32(raster.height) || mask.at(x, y)) return;
                const std::size_t k = static_cast<std::size_t>(y) * raster.width + static_cast<std::size_t>(x);
                if (marked[k]) return;
                marked[k] = 1;
                ++expected;
                if (raster.pixels[k] == s) ++coloured;
            };
            if (swept) {
                const auto offsets = swept_offsets(dx, dy);
                for (const auto& [x, y] : inked)
                    for (const auto& [ox, oy] : offsets) mark(x + ox, y + oy);
            } else {
                for (const auto& [x, y] : inked) mark(x + dx, y + dy);
            }
            // The converse of f: of the pixels this offset should paint, the share that really has
            // colour s. If nothing was expected, the divisor of 1 gives a cover of 0 and the
            // offset is dropped.
            const float cover = f32(coloured) / f32(std::max<Count>(expected, 1));
            if (!(cover >= 0.8f)) continue;
            // f = 0.9, cover = 0.85 and r = 0.1 score 1.65. The tests above keep scores between
            // about 1.2 and 2. The second field is 1 for swept, which the return below reads back
            // as kind.
            candidates.push_back({f + cover - r, static_cast<std::uint8_t>(swept ? 1 : 0), static_cast<std::int8_t>(dx),
                                  static_cast<std::int8_t>(dy), s});
        }
    }
    if (candidates.empty()) return std::nullopt;
    float best = std::numeric_limits<float>::lowest();
    for (const ShadowCandidate& c : candidates) best = std::max(best, c.score);
    // Shadow candidates are never absent, so the first near-best one starts the choice.
    const std::optional<ShadowCandidate> kept = pick_grid_candidate(candidates, best);
    if (!kept) return std::nullopt;
    // The score handed back is the highest of all offsets, even if the kept candidate scored a
    // little less; callers compare colours by it.
    return std::pair{best, LetteringShadow{kept->kind == 1, kept->dx, kept->dy, s}};
}

}  // namespace

// Builds a summed-area table with one extra row and column of zeros, so that count_box needs no
// special case at the left and top edges. Entry (x + 1, y + 1) holds the ink count of columns 0 to
// x in rows 0 to y: a 2 × 1 mask of 1, 1 gives 0, 1, 2 in its second row. m must hold w × h
// values.
LetteringMask::LetteringMask(std::vector<std::uint8_t> m, std::size_t w, std::size_t h)
    : mask(std::move(m)), sums((w + 1) * (h + 1), 0), width(w), height(h) {
    for (std::size_t y = 0; y < h; ++y) {
        std::int32_t row = 0;
        for (std::size_t x = 0; x < w; ++x) {
            row += mask[y * w + x] ? 1 : 0;
            sums[(y + 1) * (w + 1) + x + 1] = sums[y * (w + 1) + x + 1] + row;
        }
    }
}

// Counts the ink in the box between two corners, both inclusive and in either order, in constant
// time. Corners (3, 2) and (1, 2) become x0 = 1, x1 = 4 and cover three pixels. Parts outside the
// grid are clipped, and a box wholly outside counts 0.
std::int32_t LetteringMask::count_box(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb) const {
    const std::int32_t x0 = std::max(std::min(xa, xb), 0), x1 = std::min(std::max(xa, xb) + 1, i32(width));
    const std::int32_t y0 = std::max(std::min(ya, yb), 0), y1 = std::min(std::max(ya, yb) + 1, i32(height));
    if (x0 >= x1 || y0 >= y1) return 0;
    const auto s = [&](std::int32_t x, std::int32_t y) {
        return sums[static_cast<std::size_t>(y) * (width + 1) + static_cast<std::size_t>(x)];
    };
    // The strips left of and above the box are taken off; their common corner went twice, so it is
    // added back.
    return s(x1, y1) - s(x0, y1) - s(x1, y0) + s(x0, y0);
}

// Lists each offset in the rectangle from (0, 0) to (dx, dy) except (0, 0) itself. For (2, -1)
// that is (0, -1), (1, -1), (2, -1), (1, 0) and (2, 0). This is the same box that the sweep test
// in shadow_search asks count_box about, so the two must change together.
std::vector<std::pair<std::int32_t, std::int32_t>> swept_offsets(std::int32_t dx, std::int32_t dy) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (std::int32_t y = std::min(dy, 0); y <= std::max(dy, 0); ++y)
        for (std::int32_t x = std::min(dx, 0); x <= std::max(dx, 0); ++x)
            if (x != 0 || y != 0) out.emplace_back(x, y);
    return out;
}

// Takes fill and outline together as the ink, so ring pixels on the silhouette are not read as
// shadow.
std::optional<std::pair<float, LetteringShadow>> outlined_shadow_search(const LetteringRaster& raster,
                                                                        const LetteringMask& silhouette,
                                                                        std::size_t silhouette_pixels,
                                                                        std::uint8_t colour) {
    return shadow_search(raster, silhouette, silhouette_pixels, colour);
}

// Finds the colour that borders the region given by predicate, then its thickness. The colour
// comes from the pixels that touch the region by a side, the thickness from how far that colour's
// pixels lie from it. Returns nothing if no candidate touches, the share is below threshold, or
// the ring is thicker than 3.
std::optional<LetteringOutline> find_outline(const LetteringRaster& raster,
                                             const std::function<bool(std::int32_t, std::int32_t)>& predicate,
                                             std::span<const std::uint8_t> candidates, float threshold,
                                             std::int32_t margin) {
    const std::int32_t w = i32(raster.width), h = i32(raster.height);
    const auto holds = [&](std::int32_t x, std::int32_t y) {
        return x >= 0 && y >= 0 && x < w && y < h && predicate(x, y);
    };
    std::array<Count, 256> ring{}, touch{};
    Count edges = 0;
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            if (holds(x, y)) continue;
            const Count n = Count{holds(x - 1, y)} + Count{holds(x + 1, y)} + Count{holds(x, y - 1)} +
                            Count{holds(x, y + 1)};
            if (n == 0) continue;
            const std::uint8_t k = raster.at(x, y);
            // Blank pixels closer than margin to the grid's edge stay out of edges, so lettering
            // that runs up to the border does not lose ring share there. Margin 2 skips the outer
            // two rows and columns; margin 0 skips none.
            if (k == 0 && std::min({x, y, w - 1 - x, h - 1 - y}) < margin) continue;
            ++ring[k];
            touch[k] += n;
            ++edges;
        }
    }
    if (candidates.empty()) return std::nullopt;
    std::uint8_t best = candidates[0];
    // Chosen by side contacts, not by pixels; a tie goes to the later candidate. The region's own
    // colour may be among the candidates: it has no contacts, and the zero test below covers the
    // case where nothing else has any either.
    for (std::uint8_t c : candidates)
        if (touch[c] >= touch[best]) best = c;
    if (touch[best] == 0 || f32(ring[best]) / f32(std::max<Count>(edges, 1)) < threshold) return std::nullopt;

    std::vector<Position> ring_pixels;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            if (raster.at(x, y) == best) ring_pixels.emplace_back(x, y);
    // Takes the smallest t whose square of reach t around a pixel meets the region for 85% of the
    // colour's pixels. With 100 pixels, 60 reached at t = 1 and 90 at t = 2 give a thickness of 2.
    // Pixels of this colour anywhere in the grid count, so a colour also used far away fails.
    for (std::int32_t t = 1; t <= 3; ++t) {
        Count near = 0;
        for (const auto& [px, py] : ring_pixels) {
            bool found = false;
            for (std::int32_t y = py - t; y <= py + t && !found; ++y)
                for (std::int32_t x = px - t; x <= px + t && !found; ++x) found = holds(x, y);
            near += found ? 1 : 0;
        }
        if (f32(near) >= 0.85f * f32(ring_pixels.size())) return LetteringOutline{best, static_cast<std::uint8_t>(t)};
    }
    return std::nullopt;
}

// Tries the styles in a fixed order: ink with shadow, then enclosed fill with outline and either a
// shadow or an outer ring, then flat. The first that fits is returned. A grid holding only index 0
// has no style.
std::optional<LetteringStyle> detect_lettering_style(std::span<const std::uint8_t> pixels, std::size_t width,
                                                     std::size_t height) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || pixels.size() != n) stop("lettering grid size");
    const LetteringRaster raster{pixels, width, height};

    std::array<Count, 256> count{};
    for (std::uint8_t v : pixels) ++count[v];
    Count total = 0;
    for (std::size_t i = 1; i < 256; ++i) total += count[i];
    if (total == 0) return std::nullopt;

    std::vector<std::uint8_t> ranked;
    // Drops stray colours: of 1000 non-zero pixels, a colour needs 40 to be ranked, and never
    // fewer than 8.
    for (std::size_t i = 1; i < 256; ++i)
        if (count[i] >= 8 && f32(count[i]) >= 0.04f * f32(total)) ranked.push_back(static_cast<std::uint8_t>(i));
    // Stable, so that equal counts stay in index order; later ties are decided by position in this
    // list.
    std::stable_sort(ranked.begin(), ranked.end(), [&](std::uint8_t a, std::uint8_t b) { return count[a] > count[b]; });
    if (ranked.size() > 4) ranked.resize(4);

    // total is above zero here, so top_index finds a colour and the dereference holds.
    const std::uint8_t top = ranked.empty() ? *top_index(count, std::nullopt) : ranked[0];
    const LetteringStyle flat{top_index(count, top), std::nullopt, std::nullopt, std::nullopt, top};
    if (ranked.size() < 2) return flat;

    std::vector<std::uint8_t> inks;
    for (std::uint8_t c : ranked)
        if (f32(count[c]) >= 0.2f * f32(total)) inks.push_back(c);

    const auto mask_of = [&](auto&& in) {
        std::vector<std::uint8_t> m(n);
        for (std::size_t k = 0; k < n; ++k) m[k] = in(k) ? 1 : 0;
        return LetteringMask(std::move(m), width, height);
    };

    // Plain lettering: the best ink and shadow pair; the earlier pair keeps an equal score.
    std::optional<std::pair<float, std::pair<std::uint8_t, LetteringShadow>>> pair;
    // With many colours none may reach the 20% for inks; both loops are then skipped and the flat
    // style is returned.
    for (std::uint8_t c : inks) {
        const LetteringMask mask = mask_of([&](std::size_t k) { return pixels[k] == c; });
        for (std::uint8_t s : ranked) {
            if (s == c) continue;
            const auto found = shadow_search(raster, mask, count[c], s);
            if (found && (!pair || found->first > pair->first)) pair = std::pair{found->first, std::pair{c, found->second}};
        }
    }
    if (pair) {
        const auto& [c, shadow] = pair->second;
        return LetteringStyle{shadow.colour, std::nullopt, std::nullopt, shadow, c};
    }

    for (std::uint8_t c : inks) {
        Count enclosed = 0;
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                if (pixels[y * width + x] != c) continue;
                const std::int32_t xi = i32(x), yi = i32(y);
                if (raster.at(xi - 1, yi) && raster.at(xi + 1, yi) && raster.at(xi, yi - 1) && raster.at(xi, yi + 1))
                    ++enclosed;
            }
        }
        // An outlined fill hardly touches the blank ground: 90% of its pixels need non-zero
        // neighbours on all four sides.
        if (f32(enclosed) < 0.9f * f32(count[c])) continue;
        const auto is_fill = [&](std::int32_t x, std::int32_t y) { return raster.at(x, y) == c; };
        const std::optional<LetteringOutline> outline = find_outline(raster, is_fill, ranked, 0.8f, 0);
        if (!outline) continue;

        const std::int32_t t = outline->px;
        const auto near_fill = [&](std::int32_t px, std::int32_t py) {
            for (std::int32_t y = py - t; y <= py + t; ++y)
                for (std::int32_t x = px - t; x <= px + t; ++x)
                    if (raster.at(x, y) == c) return true;
            return false;
        };
        // Fill plus those outline-coloured pixels within the outline's thickness of it. Pixels of
        // that colour farther out stay off the silhouette and can still be found as its shadow,
        // which is why the loop below skips only c.
        const LetteringMask silhouette = mask_of([&](std::size_t k) {
            const std::uint8_t v = pixels[k];
            return v == c || (v == outline->colour && near_fill(i32(k % width), i32(k / width)));
        });
        const std::size_t m = static_cast<std::size_t>(std::count(silhouette.mask.begin(), silhouette.mask.end(), 1));
        const std::optional<std::uint8_t> second = top_index(count, c);

        // The later colour takes an equal score.
        std::optional<std::pair<float, LetteringShadow>> shadow;
        for (std::uint8_t s : ranked) {
            if (s == c) continue;
            const auto found = outlined_shadow_search(raster, silhouette, m, s);
            if (found && (!shadow || !(found->first < shadow->first))) shadow = found;
        }
        if (shadow) return LetteringStyle{second, outline, std::nullopt, shadow->second, c};

        // Without a shadow, a second ring is sought around the silhouette among the colours left
        // over. An empty rest gives no outer ring, and the style is returned without one.
        std::vector<std::uint8_t> rest;
        for (std::uint8_t s : ranked)
            if (s != c && s != outline->colour) rest.push_back(s);
        const auto in_silhouette = [&](std::int32_t x, std::int32_t y) { return silhouette.at(x, y); };
        const std::optional<LetteringOutline> outer = find_outline(raster, in_silhouette, rest, 0.6f, 2);
        return LetteringStyle{second, outline, outer, std::nullopt, c};
    }
    return flat;
}

}  // namespace vantrel::lettering
