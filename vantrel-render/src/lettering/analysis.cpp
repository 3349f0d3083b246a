// Lettering analysis of art regions: backgrounds, ink, used indices and the outline index.

#include <algorithm>
#include <cassert>
#include <numeric>

#include "vantrel/lettering/analysis.hpp"

namespace vantrel::lettering {
namespace {

// The highest index with the greatest count, index 0 taking part.
std::uint8_t argmax(const Histogram& h) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < 256; ++i)
        if (h[i] >= h[best]) best = i;
    return static_cast<std::uint8_t>(best);
}

bool is_empty(const Histogram& h) {
    return std::all_of(h.begin(), h.end(), [](std::uint32_t n) { return n == 0; });
}

// A part without a region means the whole art. A region that starts outside the art, or is left
// with no width or height, gives no result; one that only sticks out is cut, so x 90 and width 20
// in art 100 wide leave a width of 10.
std::optional<Region> clip_region(const EntryPart& part, std::size_t width, std::size_t height) {
    const PixelRect r = part.region.value_or(PixelRect{});
    const std::size_t x0 = part.region ? r.x : 0;
    const std::size_t y0 = part.region ? r.y : 0;
    const std::size_t rw = part.region ? r.w : width;
    const std::size_t rh = part.region ? r.h : height;
    if (x0 >= width || y0 >= height) return std::nullopt;
    const Region out{x0, y0, std::min(rw, width - x0), std::min(rh, height - y0)};
    if (out.w == 0 || out.h == 0) return std::nullopt;
    return out;
}

}  // namespace

// Grid phases count from the art's origin, but the 2 by 2 background counts from the region's
// corner, just as analyse_cells collects them. In a region at x 5, position 6 is column 1 of the
// background but column 2 of the grid.
std::uint8_t CellAnalysis::backdrop_index(std::size_t ax, std::size_t ay) const {
    if (grid) return grid_pattern[4 * (ay % 4) + ax % 4];
    return background[2 * ((ay - y) % 2) + (ax - x) % 2];
}

// On a grid, background[0] is the plain colour between the lines and counts as backdrop at any
// position.
bool CellAnalysis::is_backdrop(std::uint8_t v, std::size_t ax, std::size_t ay) const {
    return v == backdrop_index(ax, ay) || (grid && v == background[0]);
}

// Without a box, index 0 alone is background, so any other index is ink.
bool CellAnalysis::is_ink(std::uint8_t v, std::size_t ax, std::size_t ay) const {
    return v != 0 && (!boxed || !is_backdrop(v, ax, ay));
}

// Asks whether v occurs in the backdrop at all, whatever the position, so it can be true where
// is_backdrop is false.
bool CellAnalysis::is_backdrop_value(std::uint8_t v) const {
    if (std::find(background.begin(), background.end(), v) != background.end()) return true;
    return grid && std::find(grid_pattern.begin(), grid_pattern.end(), v) != grid_pattern.end();
}

bool CellAnalysis::on_grid_line(std::size_t ax, std::size_t ay) const {
    return grid && grid_pattern[4 * (ay % 4) + ax % 4] != background[0];
}

// Ties go to the higher index, because >= lets a later one replace an earlier one. The result is
// empty when nothing but 0 and except occurs.
std::optional<std::uint8_t> top_nonzero_index(const Histogram& h, std::optional<std::uint8_t> except) {
    std::optional<std::uint8_t> best;
    for (std::size_t i = 1; i < 256; ++i) {
        if (h[i] == 0 || (except && i == *except)) continue;
        if (!best || h[i] >= h[*best]) best = static_cast<std::uint8_t>(i);
    }
    return best;
}

// With 16 pixels in a phase, 12 of one index are enough, as 4 times 12 equals 3 times 16; 11 give
// the fallback. A phase without pixels takes the fallback too.
std::array<std::uint8_t, 16> dominant_indices(const std::array<Histogram, 16>& histograms, std::uint8_t fallback) {
    std::array<std::uint8_t, 16> out{};
    for (std::size_t k = 0; k < 16; ++k) {
        const Histogram& h = histograms[k];
        const std::uint8_t i = argmax(h);
        const std::uint32_t total = std::accumulate(h.begin(), h.end(), std::uint32_t{0});
        // Three quarters in u32: 4 × count ≥ 3 × total, as the counts of one region never near 2^30.
        out[k] = total != 0 && 4u * h[i] >= 3u * total ? i : fallback;
    }
    return out;
}

std::optional<CellAnalysis> analyse_cells(const EntryPart& part, std::span<const std::uint8_t> art,
                                          std::size_t width, std::size_t height) {
    const std::optional<Region> clipped = clip_region(part, width, height);
    if (!clipped) return std::nullopt;
    assert(art.size() >= width * height);
    const auto [x0, y0, w, h] = *clipped;
    const auto at = [&](std::size_t ax, std::size_t ay) { return art[ay * width + ax]; };

    Histogram all{};
    std::array<Histogram, 4> border{};
    std::uint64_t nb = 0, nz = 0;
    for (std::size_t ry = 0; ry < h; ++ry) {
        for (std::size_t rx = 0; rx < w; ++rx) {
            const std::uint8_t v = at(x0 + rx, y0 + ry);
            ++all[v];
            if (ry == 0 || ry + 1 == h || rx == 0 || rx + 1 == w) {
                // Border pixels are split by the parity of their position in the region, so that a
                // checkered backdrop shows up as different winners.
                ++border[2 * (ry % 2) + rx % 2][v];
                ++nb;
                if (v != 0) ++nz;
            }
        }
    }

    CellAnalysis a;
    a.x = x0;
    a.y = y0;
    a.w = w;
    a.h = h;
    for (std::size_t i = 1; i < 256; ++i)
        if (all[i] != 0) a.used.push_back(static_cast<std::uint8_t>(i));
    // Most frequent first. The list was built in ascending order and the sort is stable, so equal
    // counts keep the lower index first.
    std::stable_sort(a.used.begin(), a.used.end(), [&](std::uint8_t p, std::uint8_t q) { return all[p] > all[q]; });

    switch (part.style) {
        // More than 35 percent of nonzero border pixels make a box: of 20 border pixels, 8 do and
        // 6 do not.
        case BoxStyle::Auto: a.boxed = static_cast<float>(nb) * 0.35f < static_cast<float>(nz); break;
        case BoxStyle::Plain: a.boxed = false; break;
        case BoxStyle::Boxed: a.boxed = true; break;
    }

    Histogram combined{};
    for (const Histogram& b : border)
        for (std::size_t i = 0; i < 256; ++i) combined[i] += b[i];
    const std::uint8_t f = argmax(combined);
    // A region one pixel wide or high leaves some phases without border pixels; those take the
    // overall winner.
    for (std::size_t p = 0; p < 4; ++p) a.background[p] = is_empty(border[p]) ? f : argmax(border[p]);
    const auto& bg = a.background;
    // Phases that differ only by row or only by column are not kept as a pattern, and one index
    // replaces all four. A checkerboard, with equal diagonals, passes both tests and stays.
    const bool horizontal_stripes = bg[0] == bg[1] && bg[2] == bg[3] && bg[0] != bg[2];
    const bool vertical_stripes = bg[0] == bg[2] && bg[1] == bg[3] && bg[0] != bg[1];
    if (horizontal_stripes || vertical_stripes) a.background.fill(f);

    if (part.backdrop == Backdrop::Grid) {
        a.grid = true;
        a.background.fill(f);
        std::array<Histogram, 16> phases{};
        for (std::size_t ay = y0; ay < y0 + h; ++ay)
            for (std::size_t ax = x0; ax < x0 + w; ++ax) ++phases[4 * (ay % 4) + ax % 4][at(ax, ay)];
        a.grid_pattern = dominant_indices(phases, f);
    }
    a.boxed = a.boxed || a.grid;

    // This comes last because is_ink reads boxed, background and the grid. The box starts inverted
    // so that the first ink pixel sets all sides; it is relative to the region and half open, so
    // ink in column 3 alone gives x0 3 and x1 4.
    InkBox box{w, 0, h, 0};
    bool any = false;
    for (std::size_t ry = 0; ry < h; ++ry) {
        for (std::size_t rx = 0; rx < w; ++rx) {
            if (!a.is_ink(at(x0 + rx, y0 + ry), x0 + rx, y0 + ry)) continue;
            any = true;
            box.x0 = std::min(box.x0, rx);
            box.x1 = std::max(box.x1, rx + 1);
            box.y0 = std::min(box.y0, ry);
            box.y1 = std::max(box.y1, ry + 1);
        }
    }
    if (any) a.ink_box = box;
    return a;
}

// A nonzero pixel is interior when its four direct neighbours are nonzero as well. Pixels on the
// region's rim count as edge, which also keeps the neighbour reads inside the region.
EdgeHistograms edge_histograms(std::span<const std::uint8_t> art, std::size_t width, Region r) {
    EdgeHistograms out;
    const auto at = [&](std::size_t ax, std::size_t ay) { return art[ay * width + ax]; };
    for (std::size_t ry = 0; ry < r.h; ++ry) {
        for (std::size_t rx = 0; rx < r.w; ++rx) {
            const std::size_t ax = r.x + rx, ay = r.y + ry;
            const std::uint8_t v = at(ax, ay);
            if (v == 0) continue;
            const bool inner = rx > 0 && ry > 0 && rx + 1 < r.w && ry + 1 < r.h && at(ax - 1, ay) != 0 &&
                               at(ax + 1, ay) != 0 && at(ax, ay - 1) != 0 && at(ax, ay + 1) != 0;
            ++(inner ? out.interior : out.edge)[v];
        }
    }
    return out;
}

// Compares how often pixels of c have something two steps to the upper left and two steps to the
// lower right, on a scale from -1 to 1. Of 10 such pixels, 7 with the first and 2 with the second
// give 0.5. A high value means that c lies to the lower right of other pixels, as a cast shadow
// does.
double shadow_lean(std::span<const std::uint8_t> art, std::size_t width, Region r, std::uint8_t c) {
    if (r.h <= 4 || r.w <= 4) return 0.0;
    const auto at = [&](std::size_t rx, std::size_t ry) { return art[(r.y + ry) * width + r.x + rx]; };
    std::uint64_t n = 0, a = 0, b = 0;
    for (std::size_t ry = 2; ry + 2 < r.h; ++ry) {
        for (std::size_t rx = 2; rx + 2 < r.w; ++rx) {
            if (at(rx, ry) != c) continue;
            ++n;
            if (at(rx - 2, ry - 2) != 0) ++a;
            if (at(rx + 2, ry + 2) != 0) ++b;
        }
    }
    return (static_cast<double>(a) - static_cast<double>(b)) / static_cast<double>(std::max<std::uint64_t>(n, 1));
}

// Takes the commonest interior index and the commonest other index on the edge, and normally
// returns the edge one. Boxed cells, parts without an outline and lettering with a single index
// give nothing.
std::optional<std::uint8_t> detect_ink_index(const EntryPart& part, std::span<const std::uint8_t> art,
                                             std::size_t width, std::size_t height) {
    const std::optional<CellAnalysis> a = analyse_cells(part, art, width, height);
    if (!a || a->boxed || !part.outline) return std::nullopt;
    const EdgeHistograms hist = edge_histograms(art, width, a->region());
    const std::optional<std::uint8_t> i = top_nonzero_index(hist.interior);
    if (!i) return std::nullopt;
    const std::uint8_t e = top_nonzero_index(hist.edge, *i).value_or(*i);
    if (e == *i) return std::nullopt;
    // If the interior index leans to the lower right and the edge index does not, the roles are
    // swapped and the interior index is returned.
    if (shadow_lean(art, width, a->region(), *i) >= 0.4 && shadow_lean(art, width, a->region(), e) <= 0.0) return *i;
    return e;
}

}  // namespace vantrel::lettering
