// Painting one prepared slot into the canvas: its tiles or upscaled art, its repeated columns,
// its paper margins and its English text parts. Integer arithmetic only.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::sprites {

namespace {

// Palette words hold blue, red, green from the low byte; the table holds R, G, B, 255 bytes.
std::array<std::array<std::uint8_t, 4>, 256> colour_table(const std::array<std::uint32_t, 256>& palette) {
    std::array<std::array<std::uint8_t, 4>, 256> t{};
    for (std::size_t i = 1; i < 256; ++i)
        t[i] = {static_cast<std::uint8_t>(palette[i] >> 8), static_cast<std::uint8_t>(palette[i] >> 16),
                static_cast<std::uint8_t>(palette[i]), 255};
    return t;
}

struct Span64 {
    std::int64_t lo = 0, hi = 0;  // [lo, hi)
    bool empty() const { return lo >= hi; }
};

Span64 meet(Span64 a, std::int64_t lo, std::int64_t hi) { return {std::max(a.lo, lo), std::min(a.hi, hi)}; }

}  // namespace

void SlotDraw::draw(const ComposeTarget& target, std::span<std::uint8_t> canvas) const {
    if (!entry || !palette || !bank) return;
    const auto s = static_cast<std::int64_t>(target.scale);
    const std::int64_t cw = static_cast<std::int64_t>(target.canvas_width);
    const std::int64_t top = static_cast<std::int64_t>(target.first_row);
    const Span64 clip_x{static_cast<std::int64_t>(target.clip.x0), static_cast<std::int64_t>(target.clip.x1)};
    const Span64 clip_y{static_cast<std::int64_t>(target.clip.y0), static_cast<std::int64_t>(target.clip.y1)};
    const auto colours = colour_table(*palette);
    const auto& tiles = bank->tiles();
    const std::int64_t tile_px = 16 * s;
    const auto put = [&](std::int64_t px, std::int64_t py, const std::array<std::uint8_t, 4>& c) {
        std::uint8_t* out = canvas.data() + ((py - top) * cw + px) * 4;
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
        out[3] = c[3];
    };
    // The buffer must hold the clip's rows: a short one is the caller's broken invariant.
    if (!clip_y.empty() && static_cast<std::size_t>((clip_y.hi - top) * cw * 4) > canvas.size()) std::abort();

    std::array<bool, 256> mask{};
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::int64_t Y = s * (std::int64_t{y} + 16 * std::int64_t{r});
        const Span64 ys = meet(clip_y, Y, Y + tile_px);
        if (ys.empty()) continue;
        for (const std::int32_t c : columns) {
            const bool repeated = repeat && (c < 0 || c >= static_cast<std::int64_t>(cols));
            const std::int64_t art_col =
                repeated ? wrap_column(repeat->start, repeat->period, c) : std::int64_t{col0} + c;
            const std::int64_t art_row = std::int64_t{row0} + r;
            if (art_col < 0 || art_col >= entry->cols || art_row >= entry->rows) continue;
            const std::int64_t X = shift + s * (std::int64_t{x} + 16 * std::int64_t{c});
            const Span64 xs = meet(clip_x, X, X + tile_px);
            if (xs.empty()) continue;

            bool masked = false;
            if (parts && c >= 0 && c < static_cast<std::int64_t>(cols)) {
                for (std::size_t ly = 0; ly < 16; ++ly)
                    for (std::size_t lx = 0; lx < 16; ++lx) {
                        const std::int64_t px = (16 * std::int64_t{c} + static_cast<std::int64_t>(lx)) * s;
                        const std::int64_t py = (16 * std::int64_t{r} + static_cast<std::int64_t>(ly)) * s;
                        bool in = false;
                        for (const text::TranslatedPart& part : *parts) {
                            const auto& a = part.area;
                            if (a.x <= px && px < a.x + a.w && a.y <= py && py < a.y + a.h) {
                                in = true;
                                break;
                            }
                        }
                        mask[ly * 16 + lx] = in;
                        masked = masked || in;
                    }
            }

            if (hires) {
                const bool over_span = span.has_value();
                const std::int64_t ic = over_span ? std::int64_t{c} - span->lowest : art_col;
                const std::int64_t ir = over_span ? std::int64_t{r} : art_row;
                const auto width = static_cast<std::int64_t>(hires->width);
                for (std::int64_t py = ys.lo; py < ys.hi; ++py) {
                    const std::int64_t hy = ir * tile_px + (py - Y);
                    const std::int64_t hx0 = ic * tile_px + (xs.lo - X);
                    const std::int64_t hx1 = ic * tile_px + (xs.hi - X);
                    // An image that does not cover a visited tile is a broken invariant.
                    if (hy < 0 || hx0 < 0 || hx1 > width || static_cast<std::size_t>((hy + 1) * width) > hires->pixels.size())
                        std::abort();
                    const std::uint8_t* row = hires->pixels.data() + hy * width;
                    for (std::int64_t px = xs.lo; px < xs.hi; ++px) {
                        const std::uint8_t index = row[ic * tile_px + (px - X)];
                        if (index == 0) continue;
                        if (masked && mask[static_cast<std::size_t>(((py - Y) / s) * 16 + (px - X) / s)]) continue;
                        put(px, py, colours[index]);
                    }
                }
                continue;
            }

            // A tilemap shorter than cols × rows is a broken invariant: at() stops the program.
            const std::uint16_t id = entry->tiles.at(static_cast<std::size_t>(art_row * entry->cols + art_col));
            if (id == 0 || id >= tiles.size() || !tiles[id]) continue;
            const Tile& tile = *tiles[id];
            for (std::int64_t ly = 0; ly < 16; ++ly) {
                const Span64 by = meet(ys, Y + s * ly, Y + s * ly + s);
                if (by.empty()) continue;
                // The tile row's pixels as canvas runs, found once for its s canvas rows.
                struct TileRun {
                    std::int64_t lo, hi;
                    const std::uint8_t* c;
                };
                std::array<TileRun, 16> runs;
                std::size_t count = 0;
                for (std::int64_t lx = 0; lx < 16; ++lx) {
                    const std::uint8_t index = tile[static_cast<std::size_t>(ly * 16 + lx)];
                    if (index == 0 || (masked && mask[static_cast<std::size_t>(ly * 16 + lx)])) continue;
                    const Span64 bx = meet(xs, X + s * lx, X + s * lx + s);
                    if (!bx.empty()) runs[count++] = {bx.lo, bx.hi, colours[index].data()};
                }
                for (std::int64_t py = by.lo; py < by.hi; ++py) {
                    std::uint8_t* row = canvas.data() + (py - top) * cw * 4;
                    for (std::size_t k = 0; k < count; ++k)
                        for (std::int64_t px = runs[k].lo; px < runs[k].hi; ++px) std::memcpy(row + px * 4, runs[k].c, 4);
                }
            }
        }
    }

    if (paper) {
        // Design column u = ⌊(px − shift) ÷ s⌋ − x lies in the left ramp when px < shift +
        // s(x + ramp) and in the right one when px ≥ shift + s(x + width − ramp).
        const std::int64_t left_end = shift + s * (std::int64_t{x} + paper->ramp);
        const std::int64_t right_start = shift + s * (std::int64_t{x} + std::int64_t{paper->width} - paper->ramp);
        const Span64 sides[2] = {meet(clip_x, clip_x.lo, left_end), meet(clip_x, std::max(right_start, left_end), clip_x.hi)};
        // One lookup per design pixel, written to its s × s canvas pixels inside the clip: the
        // runs of a design row are found once and laid on each of its canvas rows.
        struct Run {
            std::int64_t lo, hi;
            std::array<std::uint8_t, 4> c;
        };
        std::vector<Run> runs;
        std::optional<std::int64_t> runs_of;  // the design row `runs` holds
        for (std::int64_t py = clip_y.lo; py < clip_y.hi; ++py) {
            const std::int64_t v = floor_div(py, s) - y;
            if (v < 0 || v >= paper->height) continue;
            if (runs_of != v) {
                runs.clear();
                runs_of = v;
                for (const Span64& side : sides) {
                    std::int64_t px = side.lo;
                    while (px < side.hi) {
                        const std::int64_t d = floor_div(px - shift, s);  // design column of px
                        const std::int64_t next = std::min(side.hi, shift + s * (d + 1));
                        const auto word = paper->at(static_cast<std::int32_t>(d - x), static_cast<std::int32_t>(v));
                        if (word)
                            runs.push_back({px, next,
                                            {static_cast<std::uint8_t>(*word), static_cast<std::uint8_t>(*word >> 8),
                                             static_cast<std::uint8_t>(*word >> 16), static_cast<std::uint8_t>(*word >> 24)}});
                        px = next;
                    }
                }
            }
            std::uint8_t* row = canvas.data() + (py - top) * cw * 4;
            for (const Run& r : runs)
                for (std::int64_t q = r.lo; q < r.hi; ++q) std::memcpy(row + q * 4, r.c.data(), 4);
        }
    }

    if (parts)
        text::draw_parts(*parts, *palette, static_cast<std::int32_t>(s * x + shift), static_cast<std::int32_t>(s * y),
                         canvas, target.canvas_width, target.first_row, target.clip);
}

}  // namespace vantrel::sprites
