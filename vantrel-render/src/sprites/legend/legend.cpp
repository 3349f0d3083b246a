// Laying a legend out and drawing it as coverage passes. One walk of the passes serves both
// renderings: blended into a target, or collected into colour groups for the GPU.
//
// Not built on Windows: the words and labels need the rasteriser.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "vantrel/base/numeric.hpp"
#include "vantrel/sprites/legend.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::sprites {

namespace {

bool same_rgb(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

struct PixelSpan {
    std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Where the passes go: each pass starts with `pass`, each covered pixel is `put`. `kept` gives
// the pixels of a span that `put` keeps: a pixel's coverage depends on nothing but the pixel,
// so the passes need not visit the rest. An emitter whose `tiled` is true takes a pass's
// wholly covered pixels as `solid` rows, in any order.
class TargetEmitter {
public:
    static constexpr bool tiled = true;
    TargetEmitter(const ComposeTarget& target, std::span<std::uint8_t> canvas) : target_(target), canvas_(canvas) {}
    void pass() {}
    void put(std::uint64_t x, std::uint64_t y, Rgb rgb, std::uint8_t v) {
        blend(target_, canvas_, static_cast<std::size_t>(x), static_cast<std::size_t>(y), rgb, v);
    }
    // Coverage 255 over columns [x0, x1) of row y, all kept: the blend gives the colour itself
    // there, opaque (old · 0 + c · 255) / 255 = c, over a transparent pixel or not.
    void solid(std::int64_t x0, std::int64_t x1, std::int64_t y, Rgb rgb) {
        const std::size_t at = (static_cast<std::size_t>(y) - target_.first_row) * target_.canvas_width;
        if ((at + static_cast<std::size_t>(x1)) * 4 > canvas_.size()) std::abort();  // the buffer must hold the clip's rows
        for (std::uint8_t* p = canvas_.data() + (at + static_cast<std::size_t>(x0)) * 4,
                          * end = canvas_.data() + (at + static_cast<std::size_t>(x1)) * 4;
             p != end; p += 4) {
            p[0] = rgb.r;
            p[1] = rgb.g;
            p[2] = rgb.b;
            p[3] = 255;
        }
    }
    // A band draws only its own rows: the legend is laid out whole, and only the clip painted.
    PixelSpan kept(PixelSpan span) const {
        const CanvasRect& c = target_.clip;
        const auto lowest_row = static_cast<std::int64_t>(std::max(c.y0, target_.first_row));
        return {std::max(span.x0, static_cast<std::int64_t>(c.x0)), std::min(span.x1, static_cast<std::int64_t>(c.x1)),
                std::max(span.y0, lowest_row), std::min(span.y1, static_cast<std::int64_t>(c.y1))};
    }

private:
    const ComposeTarget& target_;
    std::span<std::uint8_t> canvas_;
};

// Every pixel one at a time, in row order, as the GPU's groups are: the reference the canvas
// passes are tested against.
class SinkEmitter {
public:
    static constexpr bool tiled = false;
    explicit SinkEmitter(LegendSink& sink) : sink_(sink) {}
    void pass() {
        if (sink_.groups.empty() || !sink_.groups.back().points.empty()) sink_.groups.push_back({});
    }
    void put(std::uint64_t x, std::uint64_t y, Rgb rgb, std::uint8_t v) {
        if (v == 0 || x >= sink_.width || y >= sink_.height) return;
        if (sink_.groups.empty()) sink_.groups.push_back({});
        BlendGroup* g = &sink_.groups.back();
        if (g->points.empty())
            g->colour = rgb;
        else if (!same_rgb(g->colour, rgb))
            g = &sink_.groups.emplace_back(BlendGroup{rgb, {}});
        g->points.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), v});
    }
    void solid(std::int64_t, std::int64_t, std::int64_t, Rgb) { std::abort(); }  // not tiled
    PixelSpan kept(PixelSpan span) const { return span; }

private:
    LegendSink& sink_;
};

// Columns ⌊left⌋ … ⌈right⌉ and rows ⌊top⌋ … ⌈bottom⌉, ends exclusive, clamped to the canvas.
PixelSpan pixel_span(float left, float right, float top, float bottom, std::uint64_t cw, std::uint64_t ch) {
    const auto clampw = [](std::int64_t v, std::uint64_t hi) {
        return std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(std::min<std::uint64_t>(hi, 1ull << 40)));
    };
    return {clampw(saturate_cast<std::int64_t>(std::floor(left)), cw), clampw(saturate_cast<std::int64_t>(std::ceil(right)), cw),
            clampw(saturate_cast<std::int64_t>(std::floor(top)), ch), clampw(saturate_cast<std::int64_t>(std::ceil(bottom)), ch)};
}

// std::fmax and std::fmin as the C library computes them (a NaN operand gives the other one;
// of equal operands, ±0 included, the second), without its call per pixel.
float larger(float a, float b) { return a > b || b != b ? a : b; }
float smaller(float a, float b) { return a < b || b != b ? a : b; }

float length(float x, float y) { return std::sqrt(x * x + y * y); }

// The disc's coverage is the edge coverage of this distance: r − ℓ + 0.5 and 0.5 − (ℓ − r)
// are the same float, a rounded difference only changing sign with its operands' order.
float disc_distance(float px, float py, float cx, float cy, float r) { return length(px - cx, py - cy) - r; }

// The signed distance of the rounded rectangle of half size (a, b) and radius r.
float rounded_distance(float px, float py, float cx, float cy, float a, float b, float r) {
    const float qx = std::fabs(px - cx) - (a - r);
    const float qy = std::fabs(py - cy) - (b - r);
    return length(larger(qx, 0.0f), larger(qy, 0.0f)) + smaller(larger(qx, qy), 0.0f) - r;
}

float edge_coverage(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

std::uint8_t shade(std::uint8_t c, float k) {
    return static_cast<std::uint8_t>(std::clamp(saturate_round<std::int32_t>(k * static_cast<float>(c)), 0, 255));
}
Rgb shade(Rgb c, float k) { return {shade(c.r, k), shade(c.g, k), shade(c.b, k)}; }

// The largest signed distance to the triangle's edge lines, positive outside.
float triangle_distance(float px, float py, const std::array<std::array<float, 2>, 3>& t) {
    const float orient = (t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]);
    const float sign = orient < 0.0f ? -1.0f : 1.0f;
    float e = -std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& p = t[k];
        const auto& q = t[(k + 1) % 3];
        const float ex = q[0] - p[0], ey = q[1] - p[1];
        const float len = larger(length(ex, ey), 1e-6f);
        const float cross = ex * (py - p[1]) - ey * (px - p[0]);
        e = larger(e, -(cross * sign) / len);
    }
    return e;
}

template <class Out>
class Walker {
public:
    Walker(Out& out, const text::TextRenderer& renderer, std::uint64_t cw, std::uint64_t ch)
        : out_(out), renderer_(renderer), cw_(cw), ch_(ch) {}

    // A pass of the signed distance `distance` (positive outside) to a disc, a rounded box, a
    // cross of two or a triangle's edge lines: the coverage of a pixel is 0.5 − the distance at
    // its centre, clamped to [0, 1].
    template <class Distance>
    void pass(const PixelSpan& whole, Rgb colour, Distance&& distance) {
        out_.pass();
        const PixelSpan span = out_.kept(whole);
        if (span.empty()) return;
        const auto pixel = [&](std::int64_t px, std::int64_t py) {
            const float c = edge_coverage(distance(static_cast<float>(px) + 0.5f, static_cast<float>(py) + 0.5f));
            if (!(c > 0.0f)) return;
            const auto v = static_cast<std::uint8_t>(std::clamp(saturate_round<std::int32_t>(c * 255.0f), 0, 255));
            if (v != 0) out_.put(static_cast<std::uint64_t>(px), static_cast<std::uint64_t>(py), colour, v);
        };
        if (!Out::tiled || cw_ > tiled_canvas || ch_ > tiled_canvas) {
            for (std::int64_t py = span.y0; py < span.y1; ++py)
                for (std::int64_t px = span.x0; px < span.x1; ++px) pixel(px, py);
            return;
        }
        // By tiles of 4 × 4: these distances change by no more than the distance moved, and on
        // a canvas below 2^14 pixels their floats stay within a hundredth of a pixel of it. So
        // a tile whose centre is farther than its half diagonal (2.13) + 0.5 + a pixel from the
        // edge lies wholly outside (coverage 0) or wholly inside (coverage exactly 1). Only the
        // tiles along the edge are computed pixel by pixel.
        constexpr float clear = 4.0f, far = 1048576.0f;
        for (std::int64_t ty = span.y0; ty < span.y1; ty += 4) {
            const std::int64_t ty1 = std::min(ty + 4, span.y1);
            const float yc = static_cast<float>(ty + ty1) * 0.5f;
            for (std::int64_t tx = span.x0; tx < span.x1; tx += 4) {
                const std::int64_t tx1 = std::min(tx + 4, span.x1);
                const float d = distance(static_cast<float>(tx + tx1) * 0.5f, yc);
                if (d >= clear && d <= far) continue;
                if (d <= -clear && d >= -far) {
                    for (std::int64_t py = ty; py < ty1; ++py) out_.solid(tx, tx1, py, colour);
                    continue;
                }
                for (std::int64_t py = ty; py < ty1; ++py)
                    for (std::int64_t px = tx; px < tx1; ++px) pixel(px, py);
            }
        }
    }

    // A raster of bw × bh at (X, Y), blended in `colour`; columns from `x_end` on are dropped.
    void raster(std::string_view text, std::int64_t X, std::int64_t Y, std::int64_t bw, std::int64_t bh, float cap,
                std::uint8_t align, Rgb colour, std::int64_t x_end) {
        out_.pass();
        // A box right of or below the canvas is empty: nothing is rasterised; nor is a box
        // whose pixels the emitter would all drop.
        if (bw <= 0 || bh <= 0) return;
        const PixelSpan kept = out_.kept({X, std::min(X + bw, x_end), Y, Y + bh});
        if (kept.empty()) return;
        const auto cov = renderer_.raster(text, static_cast<std::uint64_t>(bw), static_cast<std::uint64_t>(bh), cap, align, false);
        if (!cov || cov->size() < static_cast<std::size_t>(bw * bh)) return;
        for (std::int64_t j = kept.y0 - Y; j < kept.y1 - Y; ++j)
            for (std::int64_t i = kept.x0 - X; i < kept.x1 - X; ++i) {
                const std::uint8_t v = (*cov)[static_cast<std::size_t>(j * bw + i)];
                if (v == 0 || X + i >= x_end) continue;
                out_.put(static_cast<std::uint64_t>(X + i), static_cast<std::uint64_t>(Y + j), colour, v);
            }
    }

    std::uint64_t cw() const { return cw_; }
    std::uint64_t ch() const { return ch_; }
    const text::TextRenderer& renderer() const { return renderer_; }

private:
    static constexpr std::uint64_t tiled_canvas = 1u << 14;
    Out& out_;
    const text::TextRenderer& renderer_;
    std::uint64_t cw_, ch_;
};

std::int64_t rounded_position(float v) { return std::max<std::int64_t>(saturate_round<std::int64_t>(v), 0); }

template <class Out>
void walk_legend(std::span<const LegendItem> items, float size, std::uint8_t align, std::uint32_t text_colour,
                 std::uint32_t background, LegendBox box, Walker<Out>& w) {
    const float H = static_cast<float>(box.y1 - box.y0);
    const float W = static_cast<float>(box.x1 - box.x0);
    const float s0 = std::fmin(size, H / 1.75f);
    auto widths = text::layout_item_widths(items, s0, 1.75f * s0, w.renderer());
    float sum = 0.0f;
    for (const float v : widths) sum += v;
    float s = s0;
    if (sum > 0.0f && sum > W) {
        s = s0 * W / sum;
        widths = text::layout_item_widths(items, s, 1.75f * s, w.renderer());
    }
    const float L = 1.75f * s;
    float total = 0.0f;
    for (const float v : widths) total += v;
    float offset = 0.0f;
    if (align == 1)
        offset = std::fmax((W - total) / 2.0f, 0.0f);
    else if (align != 0)
        offset = std::fmax(W - total, 0.0f);
    const float start = static_cast<float>(box.x0) + offset;
    const float yc = (static_cast<float>(box.y0) + static_cast<float>(box.y1)) / 2.0f;
    const float top = yc - L / 2.0f;
    const Rgb words{static_cast<std::uint8_t>(text_colour), static_cast<std::uint8_t>(text_colour >> 8),
                    static_cast<std::uint8_t>(text_colour >> 16)};

    if (background & 1) {
        const Rgb plate{static_cast<std::uint8_t>(background >> 8), static_cast<std::uint8_t>(background >> 16),
                        static_cast<std::uint8_t>(background >> 24)};
        const float left = start - 0.6f * s;
        const float width = total + 1.2f * s;
        const float hh = std::fmin(0.62f * L, H / 2.0f);
        const float r = hh / 2.0f;
        const float cx = left + width / 2.0f, half = width / 2.0f;
        w.pass(pixel_span(left, left + width, yc - hh, yc + hh, w.cw(), w.ch()), plate, [&](float px, float py) {
            return rounded_distance(px, py, cx, yc, half, hh, r);
        });
    }

    float item_x = start;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i].value;
        if (const auto* glyph = std::get_if<LegendItem::Glyph>(&item)) {
            const bool is_pill = std::holds_alternative<GlyphShape::Pill>(glyph->shape.value);
            const float G = is_pill ? std::fmax(0.55f * L + w.renderer().text_width(glyph->label, 0.42f * L), 1.3f * L) : L;
            const float t = std::fmax(L / 12.0f, 1.0f);
            const float cx = item_x + G / 2.0f, cy = yc;
            const Rgb dark = shade(glyph->fill, 0.45f), mid = shade(glyph->fill, 0.75f), dim = shade(glyph->fill, 0.6f);
            const PixelSpan span = pixel_span(item_x, item_x + G, top, top + L, w.cw(), w.ch());
            const auto disc = [&](float r, Rgb colour) {
                w.pass(span, colour, [&](float px, float py) { return disc_distance(px, py, cx, cy, r); });
            };
            const auto rrect = [&](float a, float b, float r, Rgb colour) {
                w.pass(span, colour, [&](float px, float py) { return rounded_distance(px, py, cx, cy, a, b, r); });
            };
            float label_cap = 0.0f;
            bool label = !glyph->label.empty();
            std::visit(
                [&](const auto& shape) {
                    using S = std::decay_t<decltype(shape)>;
                    if constexpr (std::is_same_v<S, GlyphShape::Face>) {
                        disc(L / 2.0f, dark);
                        disc(L / 2.0f - t, glyph->fill);
                        label_cap = 0.5f * L;
                    } else if constexpr (std::is_same_v<S, GlyphShape::Pill>) {
                        rrect(G / 2.0f, 0.42f * L, 0.231f * L, dark);
                        rrect(G / 2.0f - t, 0.42f * L - t, std::fmax(0.231f * L - t, 0.5f), glyph->fill);
                        label_cap = 0.36f * L;
                    } else if constexpr (std::is_same_v<S, GlyphShape::Stick>) {
                        disc(L / 2.0f, dark);
                        disc(L / 2.0f - t, mid);
                        disc(0.31f * L, glyph->fill);
                        label_cap = 0.4f * L;
                    } else {
                        const auto cross = [&](float inset, Rgb colour) {
                            const float r = 0.05f * L;
                            w.pass(span, colour, [&](float px, float py) {
                                const float d1 = rounded_distance(px, py, cx, cy, L / 2.0f - inset, L / 6.0f - inset, r);
                                const float d2 = rounded_distance(px, py, cx, cy, L / 6.0f - inset, L / 2.0f - inset, r);
                                return smaller(d1, d2);
                            });
                        };
                        cross(0.0f, dark);
                        cross(t, glyph->fill);
                        static constexpr std::array<std::array<float, 2>, 4> dirs{{{0, -1}, {0, 1}, {-1, 0}, {1, 0}}};
                        const float a = 0.13f * L;
                        for (std::size_t k = 0; k < 4; ++k) {
                            const float ux = dirs[k][0], uy = dirs[k][1];
                            const float mx = cx + 0.31f * L * ux, my = cy + 0.31f * L * uy;
                            const float bx = mx - 0.6f * a * ux, by = my - 0.6f * a * uy;
                            const std::array<std::array<float, 2>, 3> tri{{{mx + a * ux, my + a * uy},
                                                                           {bx + a * -uy, by + a * ux},
                                                                           {bx - a * -uy, by - a * ux}}};
                            const Rgb colour = shape.arrows[k] == ArrowState::Lit ? glyph->ink : dim;
                            w.pass(span, colour, [&](float px, float py) { return triangle_distance(px, py, tri); });
                        }
                        label = false;  // the pad carries no lettering
                    }
                },
                glyph->shape.value);
            if (label) {
                const std::int64_t X = rounded_position(item_x), Y = rounded_position(top);
                const std::int64_t bw = std::min(saturate_round<std::int64_t>(G), static_cast<std::int64_t>(w.cw()) - X);
                const std::int64_t bh = std::min(saturate_round<std::int64_t>(L), static_cast<std::int64_t>(w.ch()) - Y);
                w.raster(glyph->label, X, Y, bw, bh, label_cap, 1, glyph->ink, std::numeric_limits<std::int64_t>::max());
            }
        } else if (const auto* word = std::get_if<LegendItem::Text>(&item)) {
            const std::int64_t X = rounded_position(item_x);
            const std::int64_t bw = std::min(saturate_cast<std::int64_t>(std::ceil(widths[i])) + 2,
                                             static_cast<std::int64_t>(w.cw()) - X);
            w.raster(word->text, X, static_cast<std::int64_t>(box.y0), bw, static_cast<std::int64_t>(box.y1 - box.y0), s, 0,
                     words, static_cast<std::int64_t>(box.x1));
        }
        item_x += widths[i];
    }
}

}  // namespace

void draw_legend(std::span<const LegendItem> items, float size, std::uint8_t align, std::uint32_t text_colour,
                 std::uint32_t background, const text::TextRenderer& renderer, LegendBox box,
                 const ComposeTarget& target, std::span<std::uint8_t> canvas) {
    TargetEmitter out(target, canvas);
    Walker w(out, renderer, target.canvas_width, target.canvas_height);
    walk_legend(items, size, align, text_colour, background, box, w);
}

void push_legend_records(std::span<const LegendItem> items, float size, std::uint8_t align,
                         std::uint32_t text_colour, std::uint32_t background, const text::TextRenderer& renderer,
                         LegendBox box, LegendSink& sink) {
    SinkEmitter out(sink);
    Walker w(out, renderer, sink.width, sink.height);
    walk_legend(items, size, align, text_colour, background, box, w);
}

}  // namespace vantrel::sprites
