// Lettering of sprite art: cleared lettering pixels, the memoised style, a part's overrides,
// stroke gradients and the painting of a style around English text.

#include <algorithm>
#include <cassert>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "vantrel/base/numeric.hpp"
#include "vantrel/lettering/painting.hpp"

namespace vantrel::lettering {
namespace {

// Works out how lettering in sprite art is coloured and paints that look around new text. Backdrop
// pixels are first cleared with the help of a CellAnalysis, what remains is analysed for a style
// behind a process-wide memo, and the part's settings then override outline and shadow. Stroke
// gradients are detected separately, straight from the art. The painting half works on coverage
// planes, where 128 and above counts as inked, and writes palette indices. The memo is the state
// that threads share, and its mutex must be held for each access to the entries.
struct StyleKey {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    bool operator==(const StyleKey&) const = default;
};

struct StyleKeyHash {
    std::size_t operator()(const StyleKey& k) const {
        const std::string_view bytes(reinterpret_cast<const char*>(k.pixels.data()), k.pixels.size());
        std::size_t h = std::hash<std::string_view>{}(bytes);
        // The size is mixed in besides the pixels because blank planes of 2 by 8 and 4 by 4 hold
        // the same bytes.
        h ^= std::hash<std::size_t>{}(k.width) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= std::hash<std::size_t>{}(k.height) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

// The process-wide memo. It only grows: identical lettering anywhere in the art is analysed
// once per run, and the distinct lettering of one game is bounded.
struct StyleCache {
    std::mutex mutex;
    std::unordered_map<StyleKey, std::optional<LetteringStyle>, StyleKeyHash> entries;
};

StyleCache& lettering_style_cache() {
    static StyleCache cache;
    return cache;
}

// The highest index of 1 to 255 with the greatest count, zero counts included.
std::uint8_t top_index_any(const Histogram& h) {
    std::size_t best = 1;
    for (std::size_t i = 2; i < 256; ++i)
        if (h[i] >= h[best]) best = i;
    return static_cast<std::uint8_t>(best);
}

// Separable square dilation of a 0/1 plane by prefix differences.
std::vector<std::uint8_t> dilate_mask(const std::vector<std::uint8_t>& on, std::size_t w, std::size_t h,
                                      std::size_t r) {
    // prefix[0] stays 0 and prefix[i] counts the set cells before i, so one comparison tests a
    // window of any radius. With r 2, a set cell at 5 marks 3 to 7, and windows are cut at the
    // plane's sides. The column pass reads the result of the row pass, which is what makes the
    // grown shape a square.
    std::vector<std::uint8_t> rows(w * h), out(w * h);
    std::vector<std::size_t> prefix(std::max(w, h) + 1);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + on[y * w + x];
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t lo = x > r ? x - r : 0, hi = std::min(x + r + 1, w);
            rows[y * w + x] = prefix[hi] > prefix[lo] ? 1 : 0;
        }
    }
    for (std::size_t x = 0; x < w; ++x) {
        for (std::size_t y = 0; y < h; ++y) prefix[y + 1] = prefix[y] + rows[y * w + x];
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t lo = y > r ? y - r : 0, hi = std::min(y + r + 1, h);
            out[y * w + x] = prefix[hi] > prefix[lo] ? 1 : 0;
        }
    }
    return out;
}

}  // namespace

// Copies rect out of the art with 0 for whatever is not lettering; kept values stay palette
// indices. rect may reach beyond the analysed region but must lie within the art, as the art is
// read without a check.
std::vector<std::uint8_t> lettering_pixels(const CellAnalysis& a, std::span<const std::uint8_t> art,
                                           std::size_t art_width, Region rect) {
    const std::uint8_t f = a.background[0];
    const auto art_at = [&](std::size_t x, std::size_t y) { return art[y * art_width + x]; };
    const auto pattern = [&](std::size_t x, std::size_t y) { return a.grid_pattern[(x & 3) + 4 * (y & 3)]; };
    std::vector<std::uint8_t> out(rect.w * rect.h);
    for (std::size_t ry = 0; ry < rect.h; ++ry) {
        for (std::size_t rx = 0; rx < rect.w; ++rx) {
            const std::size_t x = rect.x + rx, y = rect.y + ry;
            const std::uint8_t v = art_at(x, y);
            bool background = false;
            if (v != 0 && a.boxed) {
                // Unsigned differences keep their parity for a rectangle left of or above the region.
                background = a.grid ? (v == pattern(x, y) || v == f)
                                    : v == a.background[((x - a.x) & 1) + 2 * ((y - a.y) & 1)];
            }
            std::uint8_t keep = v != 0 && !background ? v : 0;
            // Clearing the backdrop cuts strokes where a grid line crosses them. A cleared pixel
            // on a line is refilled with its left neighbour's index when both side neighbours are
            // neither 0 nor backdrop: with a plain colour of 1 and a line of 2, the pixels 7, 2, 7
            // become 7, 7, 7. The tests on x keep both neighbours inside the row.
            if (keep == 0 && a.grid && x >= a.x && y >= a.y && x > 0 && x + 1 < art_width && pattern(x, y) != f) {
                // Lettering continues across a grid line.
                const std::uint8_t l = art_at(x - 1, y), r = art_at(x + 1, y);
                if (l != 0 && l != pattern(x - 1, y) && l != f && r != 0 && r != pattern(x + 1, y) && r != f) keep = l;
            }
            out[ry * rect.w + rx] = keep;
        }
    }
    return out;
}

std::optional<LetteringStyle> lettering_style(const CellAnalysis& a, std::span<const std::uint8_t> art,
                                              std::size_t art_width, std::size_t art_height,
                                              std::optional<PixelRect> rect) {
    const Region r = rect ? Region{rect->x, rect->y, rect->w, rect->h} : a.region();
    // Clamping the corner first keeps the subtractions on the next line from wrapping when a rect
    // begins outside the art; such a rect becomes empty.
    const std::size_t x = std::min(r.x, art_width), y = std::min(r.y, art_height);
    const Region clipped{x, y, std::min(r.w, art_width - x), std::min(r.h, art_height - y)};
    // Only the cleared pixels and their size form the key, so equal lettering on different
    // backdrops shares one entry, while the same shapes in other indices get their own.
    StyleKey key{clipped.w, clipped.h, lettering_pixels(a, art, art_width, clipped)};

    StyleCache& cache = lettering_style_cache();
    {
        const std::lock_guard lock(cache.mutex);
        // The value is copied out while the lock is held. Lettering in which no style was found is
        // remembered too and is not analysed again.
        if (const auto hit = cache.entries.find(key); hit != cache.entries.end()) return hit->second;
    }
    // Analysed without the lock: two threads missing on one key both analyse it, to one result.
    std::optional<LetteringStyle> style = detect_lettering_style(key.pixels, key.width, key.height);
    const std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign(std::move(key), style);
    return style;
}

// The overrides are made on a copy, so the memo keeps the style as detected and parts with
// different settings can share it. Found leaves the detected shadow alone, None removes it, and
// the other two kinds replace it with the part's offsets.
std::optional<LetteringStyle> lettering_colours(const EntryPart& part, const CellAnalysis& a,
                                                std::span<const std::uint8_t> art, std::size_t art_width,
                                                std::size_t art_height) {
    std::optional<LetteringStyle> style = lettering_style(a, art, art_width, art_height, part.shadow_ink);
    if (!style) return std::nullopt;
    if (!part.outline) {
        style->outline.reset();
        style->outer.reset();
    }
    // Called before the new shadow is assigned, so a replaced shadow passes on its colour. Without
    // one the second colour is used, and without that the fill.
    const auto colour = [&] {
        if (style->shadow) return style->shadow->colour;
        return style->second.value_or(style->fill);
    };
    switch (part.shadow.kind) {
        case ShadowSpec::Kind::Found: break;
        case ShadowSpec::Kind::None: style->shadow.reset(); break;
        case ShadowSpec::Kind::Offset:
            style->shadow = LetteringShadow{false, part.shadow.dx, part.shadow.dy, colour()};
            break;
        case ShadowSpec::Kind::Extrude:
            style->shadow = LetteringShadow{true, part.shadow.dx, part.shadow.dy, colour()};
            break;
    }
    return style;
}

// Finds, row by row, the commonest interior index on even and on odd columns, so that dithered
// shading is caught as a pair. The result runs from the first row with a pair to the last, and is
// empty for boxed cells, for too few paired rows or for too few indices.
std::optional<LetteringGradient> detect_stroke_gradient(const CellAnalysis& a, std::span<const std::uint8_t> art,
                                                        std::size_t art_width, std::size_t art_height) {
    if (a.boxed) return std::nullopt;
    assert(a.x + a.w <= art_width && a.y + a.h <= art_height);
    (void)art_height;
    const auto at = [&](std::size_t rx, std::size_t ry) { return art[(a.y + ry) * art_width + a.x + rx]; };
    const auto interior = [&](std::size_t rx, std::size_t ry) {
        return rx > 0 && ry > 0 && rx + 1 < a.w && ry + 1 < a.h && at(rx - 1, ry) != 0 && at(rx + 1, ry) != 0 &&
               at(rx, ry - 1) != 0 && at(rx, ry + 1) != 0;
    };

    Histogram edge{}, inner{};
    std::uint64_t edges = 0, inners = 0;
    for (std::size_t ry = 0; ry < a.h; ++ry) {
        for (std::size_t rx = 0; rx < a.w; ++rx) {
            const std::uint8_t v = at(rx, ry);
            if (v == 0) continue;
            if (interior(rx, ry)) {
                ++inner[v];
                ++inners;
            } else {
                ++edge[v];
                ++edges;
            }
        }
    }
    const std::uint8_t e = top_index_any(edge);
    // Lettering counts as outlined when one index makes up at least 60 percent of the edge and
    // less than 20 percent of the interior. Rows in which that index wins are then not taken as
    // fill.
    const bool outlined = static_cast<float>(edge[e]) >= 0.6f * static_cast<float>(edges) &&
                          static_cast<float>(inner[e]) < 0.2f * static_cast<float>(inners);

    std::vector<std::optional<GradientPair>> rows;
    std::size_t lettering_rows = 0, paired = 0;
    for (std::size_t ry = 0; ry < a.h; ++ry) {
        Histogram even{}, odd{};
        std::uint32_t v = 0;
        for (std::size_t rx = 0; rx < a.w; ++rx) {
            if (at(rx, ry) == 0 || !interior(rx, ry)) continue;
            ++v;
            // Parity is that of the art's column, not of the region's, so it does not depend on
            // where the region starts.
            ++((a.x + rx) % 2 == 0 ? even : odd)[at(rx, ry)];
        }
        if (v >= 1) ++lettering_rows;
        const std::uint8_t ie = top_index_any(even), io = top_index_any(odd);
        const std::uint32_t ne = even[ie], no = odd[io];
        std::optional<GradientPair> pair;
        // A row needs 4 interior pixels, and its two winners together at least half of them: of 10
        // pixels, 3 on even and 2 on odd columns are enough.
        if (v >= 4 && !(static_cast<float>(ne + no) < 0.5f * static_cast<float>(v)) &&
            !(outlined && (e == ie || e == io))) {
            // If only one parity has pixels, its index serves for both, since top_index_any
            // returns 255 for an empty histogram.
            const std::uint8_t ev = ne > 0 ? ie : io;
            pair = GradientPair{ev, no > 0 ? io : ev};
            ++paired;
        }
        rows.push_back(pair);
    }
    // At least 60 percent of the rows with interior pixels must have a pair: of 10 such rows, 7
    // are enough and 5 are not.
    if (paired == 0 || static_cast<float>(paired) < 0.6f * static_cast<float>(lettering_rows)) return std::nullopt;

    const auto first = std::find_if(rows.begin(), rows.end(), [](const auto& p) { return p.has_value(); });
    // base() of a reverse iterator lies one past the element it found, so last works as an end.
    // Some row has a pair here, as paired is not 0.
    const auto last = std::find_if(rows.rbegin(), rows.rend(), [](const auto& p) { return p.has_value(); }).base();
    LetteringGradient g;
    // The first row visited has a pair, so rows.back() exists whenever a gap repeats the pair
    // above it.
    for (auto it = first; it != last; ++it) g.rows.push_back(it->has_value() ? **it : g.rows.back());

    std::array<bool, 256> seen{};
    std::size_t distinct = 0;
    for (const GradientPair& p : g.rows) {
        for (std::uint8_t c : {p.even, p.odd}) {
            if (!seen[c]) ++distinct;
            seen[c] = true;
        }
    }
    // One or two indices over all rows are a flat fill or a plain dither; a gradient needs three.
    if (distinct <= 2) return std::nullopt;
    return g;
}

// Only a horizontal, single-line part that asks for a gradient can get one, and a known outline or
// shadow rules it out. Missing colours do not.
std::optional<LetteringGradient> lettering_gradient_for_entry(const EntryPart& part, const CellAnalysis& a,
                                                              std::span<const std::uint8_t> art,
                                                              std::size_t art_width, std::size_t art_height,
                                                              const std::optional<LetteringStyle>& colours) {
    if (!part.gradient || part.vertical || part.text.find('\n') != std::string::npos) return std::nullopt;
    if (colours && (colours->outline || colours->shadow)) return std::nullopt;
    return detect_stroke_gradient(a, art, art_width, art_height);
}

// Stretches the gradient's rows over the rows from the first to the last that has coverage of 128
// or more. The whole plane is filled, inked or not, so the caller has to mask it. The result is an
// empty vector when nothing is inked or the gradient has no rows.
std::vector<std::uint8_t> gradient_ink_plane(const LetteringGradient& gradient, std::span<const std::uint8_t> coverage,
                                             std::size_t w, std::size_t h, std::size_t period, std::size_t phase) {
    assert(coverage.size() >= w * h);
    std::optional<std::size_t> top, bottom;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            if (coverage[y * w + x] < 128) continue;
            if (!top) top = y;
            bottom = y;
            break;
        }
    }
    const std::size_t n = gradient.rows.size();
    if (!top || n == 0) return {};
    // At least 1, so ink a single row high does not divide by zero and takes the first pair.
    const float span_rows = static_cast<float>(std::max<std::size_t>(*bottom - *top, 1));
    std::vector<std::uint8_t> plane(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        // With ink from row 10 to row 30 and 5 gradient rows, row 20 gives t 0.5 and k 2. Rows
        // above the ink take the first pair and rows below it the last.
        const float t = static_cast<float>(std::clamp(y, *top, *bottom) - *top) / span_rows;
        const std::size_t k = std::min(saturate_round<std::size_t>(t * static_cast<float>(n - 1)), n - 1);
        const GradientPair p = gradient.rows[k];
        // Columns alternate between the pair in steps of period pixels: period 2 and phase 0 give
        // even, even, odd, odd. A period of 0 is taken as 1.
        for (std::size_t x = 0; x < w; ++x)
            plane[y * w + x] = ((x / std::max<std::size_t>(period, 1)) + phase) % 2 == 0 ? p.even : p.odd;
    }
    return plane;
}

std::vector<std::uint8_t> dilate_coverage(std::span<const std::uint8_t> coverage, std::size_t w, std::size_t h,
                                          std::size_t radius) {
    assert(coverage.size() >= w * h);
    std::vector<std::uint8_t> on(w * h);
    for (std::size_t k = 0; k < on.size(); ++k) on[k] = coverage[k] >= 128 ? 1 : 0;
    return dilate_mask(on, w, h, radius);
}

// Paints from the back to the front, each layer over the one before: shadow, outer ring, outline.
// The rings are filled shapes that also cover the text itself, so the text's own fill has to go on
// afterwards. base must hold w by h indices, and pixels that no layer reaches keep their value.
void paint_lettering_style(std::span<const std::uint8_t> coverage, std::span<std::uint8_t> base, std::size_t w,
                           std::size_t h, std::size_t scale, std::optional<LetteringOutline> outline,
                           std::optional<LetteringOutline> outer, std::optional<LetteringShadow> shadow) {
    assert(base.size() >= w * h);
    // Ring widths are in unscaled pixels. At scale 3, an outline of 1 and an outer ring of 1 grow
    // the silhouette by 6 pixels and the outline's mask by 3.
    const std::size_t ring = outline ? outline->px : 0;
    const std::size_t rings = ring + (outer ? outer->px : 0);
    const std::vector<std::uint8_t> silhouette = dilate_coverage(coverage, w, h, scale * rings);
    if (shadow) {
        const auto sx = static_cast<std::int32_t>(scale) * shadow->dx, sy = static_cast<std::int32_t>(scale) * shadow->dy;
        const std::vector<std::pair<std::int32_t, std::int32_t>> offsets =
            shadow->swept ? swept_offsets(sx, sy) : std::vector<std::pair<std::int32_t, std::int32_t>>{{sx, sy}};
        const auto wi = static_cast<std::int64_t>(w), hi = static_cast<std::int64_t>(h);
        for (std::int64_t y = 0; y < hi; ++y) {
            for (std::int64_t x = 0; x < wi; ++x) {
                const std::size_t k = static_cast<std::size_t>(y * wi + x);
                // The shadow stays outside the silhouette, so it does not show under the text even
                // when neither ring is painted.
                if (silhouette[k]) continue;
                for (const auto& [ox, oy] : offsets) {
                    // Looks back along the offset: a pixel is shaded when the silhouette, moved by
                    // one of the offsets, covers it. With an offset of 2 to the right, pixel 10
                    // asks for silhouette pixel 8. Signed arithmetic lets the position leave the
                    // plane, where the range test rejects it.
                    const std::int64_t px = x - ox, py = y - oy;
                    if (px >= 0 && py >= 0 && px < wi && py < hi && silhouette[static_cast<std::size_t>(py * wi + px)]) {
                        base[k] = shadow->colour;
                        break;
                    }
                }
            }
        }
    }
    // This fills the full silhouette, inside included, so it must come before the outline, which
    // covers all but the outermost ring again.
    if (outer)
        for (std::size_t k = 0; k < w * h; ++k)
            if (silhouette[k]) base[k] = outer->colour;
    if (outline) {
        const std::vector<std::uint8_t> ring_mask = dilate_coverage(coverage, w, h, scale * ring);
        for (std::size_t k = 0; k < w * h; ++k)
            if (ring_mask[k]) base[k] = outline->colour;
    }
}

}  // namespace vantrel::lettering
