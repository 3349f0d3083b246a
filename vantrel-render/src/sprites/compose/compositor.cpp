// The reference composition of a sprite layer: slots, widgets and fans in their order, each
// limited to the target's clip.

#include "vantrel/sprites/compositor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "text_widgets.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/image/rgba.hpp"
#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::sprites {

namespace {

// Saturates where a plain cast would wrap: 2^31 becomes 2^31 - 1, not a large negative edge on the
// other side of the canvas.
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Takes 64-bit edges so that callers can add shifts and margins to 32-bit values without overflow
// before the canvas limits are applied.
std::optional<CanvasRect> clip64(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                                 const ComposeTarget& t) {
    return clip_to_canvas(clamp_i32(x0), clamp_i32(y0), clamp_i32(x1), clamp_i32(y1), t.canvas_width, t.canvas_height);
}

// The size test has to come first, since it guards the index. Only a set value of exactly 1 counts
// as in use.
bool palette_set(const SpriteLayer& layer, std::uint8_t p) {
    return p < layer.palettes.size() && layer.palettes[p].set == 1;
}

// The canvas may hold just a band of rows starting at first_row, so y must not be less than that
// or the unsigned subtraction wraps. With first_row 100 and a width of 640, x = 3, y = 101 is at
// byte (640 + 3) · 4 = 2572.
std::uint8_t* pixel(const ComposeTarget& t, std::span<std::uint8_t> canvas, std::size_t x, std::size_t y) {
    return canvas.data() + ((y - t.first_row) * t.canvas_width + x) * 4;
}

// Replaces all four bytes, alpha included, with no blending; callers that want a mix work it out
// first.
void write(std::uint8_t* out, Colour c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// round_i32 clamped to [0, 255]: within the range it is the same truncation and the same
// comparison of the fraction with one half, and every float gives the same byte (all 2^32 of
// them were compared), without the general rounding's calls for each channel of each pixel.
std::uint8_t byte_round(float v) {
    if (!(v >= 0.0f)) return 0;  // NaN too
    if (v >= 255.0f) return 255;
    const auto t = static_cast<std::int32_t>(v);
    return static_cast<std::uint8_t>(v - static_cast<float>(t) >= 0.5f ? t + 1 : t);
}

// The rounded box of a widget, in canvas pixels before the anchor shift.
struct RoundedBox {
    std::int32_t x0, y0, x1, y1;
};
RoundedBox rounded_box(const Widget& w, float sx, float sy, float s) {
    const auto& [x, y, bw, bh] = w.box;
    return {round_i32((x + sx) * s), round_i32((y + sy) * s), round_i32((x + bw + sx) * s), round_i32((y + bh + sy) * s)};
}

// Draws a palette-indexed piece of art centred on the widget's box by area sampling. Each canvas
// pixel is mapped back to a span of art pixels, whose colours are averaged by overlap and then
// blended by how much of the pixel they cover. Drawing is limited to area, so art larger than the
// box is cut off at the box.
void resample_sprite(const WidgetKind::Sprite& sp, const Widget& w, const SpriteLayer& layer, const SpriteBank& bank,
                     CanvasRect area, float sx, float sy, float s, float shift, const ComposeTarget& target,
                     std::span<std::uint8_t> canvas) {
    if (!palette_set(layer, sp.palette) || sp.tbl >= bank.entries().size()) return;
    const ArtEntry& entry = bank.entries()[sp.tbl];
    const auto art = bank.art_indexed_cached(sp.tbl);
    const std::uint64_t W = std::uint64_t{entry.cols} * 16, H = std::uint64_t{entry.rows} * 16;
    const auto [qx, qy, qw, qh] = sp.source;
    // Cuts the source rectangle to the art. Testing qx against W first keeps W - qx from wrapping:
    // W = 32, qx = 24, qw = 16 leaves 8 columns.
    const std::uint64_t ew = qx >= W ? 0 : std::min<std::uint64_t>(qw, W - qx);
    const std::uint64_t eh = qy >= H ? 0 : std::min<std::uint64_t>(qh, H - qy);
    // Canvas pixels per art pixel, the widget's own scale times that of the canvas.
    const float k = sp.scale * s;
    // Written as a negated comparison so that NaN is refused along with zero and negative scales;
    // the weights below divide by k.
    if (eh == 0 || !(k > 0.0f) || ew == 0) return;
    const auto colours = palette_range_colours(layer.palettes[sp.palette].colours, 0, 255);
    const auto& [x, y, bw, bh] = w.box;
    const float few = static_cast<float>(ew), feh = static_cast<float>(eh);
    // Centres the cut source, not the requested one. With the box centre at 100, 16 columns and k
    // = 2, the left edge is 100 - 16 = 84 and the sprite covers 84 to 116.
    const std::int64_t dx0 = std::int64_t{round_i32(((x + sx) + bw * 0.5f) * s + shift)} -
                             saturate_cast<std::int64_t>(std::floor(few * k * 0.5f));
    const std::int64_t dy0 = std::int64_t{round_i32(((y + sy) + bh * 0.5f) * s)} -
                             saturate_cast<std::int64_t>(std::floor(feh * k * 0.5f));
    // Rounded up so that a last column only partly covered by the art is still drawn, with its
    // smaller coverage.
    const std::int64_t dw = saturate_cast<std::int64_t>(std::ceil(few * k));
    const std::int64_t dh = saturate_cast<std::int64_t>(std::ceil(feh * k));
    // From here px - dx0 and py - dy0 cannot be negative, which the unsigned art indices in the
    // weights need.
    const std::int64_t px0 = std::max<std::int64_t>(static_cast<std::int64_t>(area.x0), dx0);
    const std::int64_t px1 = std::min<std::int64_t>(static_cast<std::int64_t>(area.x1), dx0 + dw);
    const std::int64_t py0 = std::max<std::int64_t>(static_cast<std::int64_t>(area.y0), dy0);
    const std::int64_t py1 = std::min<std::int64_t>(static_cast<std::int64_t>(area.y1), dy0 + dh);
    if (px0 >= px1 || py0 >= py1) return;
    const auto weights = [k](std::int64_t d, std::uint64_t len) {
        // The art span under canvas pixel d. With k = 2 and d = 3 it runs from 1.5 to 2, giving
        // art pixel 1 a weight of 0.5; with k = 0.5 and d = 1 it runs from 2 to 4, giving pixels 2
        // and 3 a weight of 1 each.
        const float lo = static_cast<float>(d) / k, hi = static_cast<float>(d + 1) / k;
        const auto first = saturate_cast<std::uint64_t>(std::floor(lo));
        const std::uint64_t end = std::min(saturate_cast<std::uint64_t>(std::ceil(hi)), len);
        return image::resample_weights(first, end, lo, hi);
    };
    // Column weights are the same on each row, so they are made once; row weights are made as each
    // row is reached.
    std::vector<std::vector<image::Weight>> column_weights;
    column_weights.reserve(static_cast<std::size_t>(px1 - px0));
    for (std::int64_t px = px0; px < px1; ++px) column_weights.push_back(weights(px - dx0, ew));
    // Area of one canvas pixel measured in art pixels: 4 at k = 0.5, 0.25 at k = 2. Dividing by it
    // turns summed overlap into a fraction of the pixel.
    const float cover = 1.0f / (k * k);
    for (std::int64_t py = py0; py < py1; ++py) {
        const auto wy = weights(py - dy0, eh);
        for (std::int64_t px = px0; px < px1; ++px) {
            float A = 0.0f, R = 0.0f, G = 0.0f, B = 0.0f;
            for (const image::Weight& cw : column_weights[static_cast<std::size_t>(px - px0)]) {
                for (const image::Weight& rw : wy) {
                    const std::uint8_t index = (*art)[(rw.index + qy) * W + cw.index + qx];
                    // Index 0 is transparent. Skipping it leaves out both its colour and its
                    // alpha, so the palette entry there never tints an edge.
                    if (index == 0) continue;
                    const std::uint32_t c = colours[index];
                    const float t = rw.weight * cw.weight;
                    A += t * static_cast<float>(c >> 24);
                    R += t * static_cast<float>(c & 0xFF);
                    G += t * static_cast<float>((c >> 8) & 0xFF);
                    B += t * static_cast<float>((c >> 16) & 0xFF);
                }
            }
            // No visible art under this pixel: the canvas is left as it was, and the divisions by
            // A are avoided.
            if (!(A > 0.0f)) continue;
            // Float sums can come out slightly above full coverage, so the fraction is capped at
            // 1.
            const float a = std::fmin((A / 255.0f) / cover, 1.0f);
            // Dividing by the summed alpha averages over the visible art only. An opaque red of
            // 200 over half of the span at k = 1 gives R = 100, A = 127.5, hence 200 again, with
            // the half kept in a.
            const std::uint8_t q[3] = {byte_round((R * 255.0f) / A), byte_round((G * 255.0f) / A),
                                       byte_round((B * 255.0f) / A)};
            const std::uint8_t alpha = byte_round(a * 255.0f);
            std::uint8_t* out = pixel(target, canvas, static_cast<std::size_t>(px), static_cast<std::size_t>(py));
            if (a >= 1.0f) {
                write(out, {q[0], q[1], q[2], 255});
            } else if (out[3] == 0) {
                // Nothing lies below, so the colour is stored unmixed and the coverage goes into
                // alpha; mixing would pull it towards the empty pixel's bytes.
                write(out, {q[0], q[1], q[2], alpha});
            } else {
                // With a = 0.25, a sprite value of 200 over 100 gives 50 + 75 = 125. Alpha takes
                // the larger of the two, so an opaque pixel stays opaque and two half-covered
                // draws do not add up.
                for (int ch = 0; ch < 3; ++ch)
                    out[ch] = byte_round(static_cast<float>(q[ch]) * a + static_cast<float>(out[ch]) * (1.0f - a));
                out[3] = std::max(out[3], alpha);
            }
        }
    }
}

// Fits a picture inside the widget's box with its proportions kept, centres it, and blends it in
// integer arithmetic from a scaled copy kept on the picture itself.
void over(const sprites::Picture& pic, const Widget& w, CanvasRect area, float sx, float sy, float s, float shift,
          const ComposeTarget& target, std::span<std::uint8_t> canvas) {
    if (pic.width == 0 || pic.height == 0) return;
    const auto& [x, y, bw, bh] = w.box;
    const float pw = static_cast<float>(pic.width), ph = static_cast<float>(pic.height);
    // The tighter side decides. A 200 × 200 picture in a 100 × 50 box at scale 1 gives f = 0.25,
    // so it is drawn at 50 × 50, 25 pixels in from the left.
    const float f = std::fmin(bw * s / pw, bh * s / ph);
    const std::int32_t dw = round_i32(f * pw), dh = round_i32(f * ph);
    // Also catches negative sizes, which would turn huge in the unsigned casts below.
    if (dw <= 0 || dh <= 0) return;
    const std::int64_t ox = round_i32((x + sx) * s + shift + (bw * s - static_cast<float>(dw)) * 0.5f);
    const std::int64_t oy = round_i32((y + sy) * s + (bh * s - static_cast<float>(dh)) * 0.5f);
    // Bands composed at once may draw the same picture: its scaled copy is held under its lock.
    std::lock_guard guard(pic.lock);
    const auto udw = static_cast<std::uint32_t>(dw), udh = static_cast<std::uint32_t>(dh);
    // One scaled size is kept per picture. The same size again costs nothing, while widgets asking
    // for different sizes replace each other's copy. The guard lasts to the end of the function
    // because src_pixels refers into that copy.
    if (!pic.scaled_copy || pic.scaled_copy->width != udw || pic.scaled_copy->height != udh) {
        auto resized = image::resize_rgba(image::RgbaImage{pic.pixels, pic.width, pic.height}, udw, udh);
        pic.scaled_copy = sprites::Picture::Scaled{std::move(resized.pixels), resized.width, resized.height};
    }
    if (!pic.scaled_copy) std::abort();  // just filled
    const auto& src_pixels = pic.scaled_copy->pixels;
    const std::int64_t px0 = std::max<std::int64_t>(static_cast<std::int64_t>(area.x0), ox);
    const std::int64_t px1 = std::min<std::int64_t>(static_cast<std::int64_t>(area.x1), ox + dw);
    const std::int64_t py0 = std::max<std::int64_t>(static_cast<std::int64_t>(area.y0), oy);
    const std::int64_t py1 = std::min<std::int64_t>(static_cast<std::int64_t>(area.y1), oy + dh);
    for (std::int64_t py = py0; py < py1; ++py)
        for (std::int64_t px = px0; px < px1; ++px) {
            // Offsets are taken from the picture's own corner, not from the clipped one, so a band
            // reads the same source pixels as a full draw.
            const std::uint8_t* src = src_pixels.data() + ((py - oy) * dw + (px - ox)) * 4;
            std::uint8_t* dst = pixel(target, canvas, static_cast<std::size_t>(px), static_cast<std::size_t>(py));
            std::uint32_t under[4];
            if (dst[3] == 0) {
                // On an empty pixel without a backdrop the source goes in as it is, alpha
                // included. A backdrop stands in as an opaque ground instead.
                if (!pic.backdrop) {
                    std::copy_n(src, 4, dst);
                    continue;
                }
                under[0] = (*pic.backdrop)[0];
                under[1] = (*pic.backdrop)[1];
                under[2] = (*pic.backdrop)[2];
                under[3] = 255;
            } else {
                for (int c = 0; c < 4; ++c) under[c] = dst[c];
            }
            // The ground is still written, because it may be the backdrop and not what the canvas
            // held. Transparent parts of such a picture therefore come out as opaque backdrop.
            if (src[3] == 0) {
                for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(under[c]);
                continue;
            }
            if (src[3] == 255) {
                // The blend below gives the source exactly here: oa = 255², m = 0, and
                // (c · 255² + 255² / 2) / 255² = c, alpha (255² + 127) / 255 = 255.
                std::copy_n(src, 3, dst);
                dst[3] = 255;
                continue;
            }
            const std::uint32_t sa = src[3], ua = under[3];
            // Source-over with alpha scaled by 255, rounded by adding half the divisor. For sa =
            // 128 over an opaque pixel, oa = 65025 and m = 32385, so 200 over 100 gives 150 and
            // alpha stays 255. Here both sa and ua are above 0, so oa cannot be 0.
            const std::uint32_t oa = sa * 255 + ua * (255 - sa), m = ua * (255 - sa);
            for (int c = 0; c < 3; ++c)
                dst[c] = static_cast<std::uint8_t>((std::uint32_t{src[c]} * sa * 255 + under[c] * m + oa / 2) / oa);
            dst[3] = static_cast<std::uint8_t>((oa + 127) / 255);
        }
}

// The widget's rounded box, shifted by its anchor and clamped to the canvas (not to the clip).
std::optional<CanvasRect> widget_box(const Widget& w, const SpriteLayer& layer, const ComposeTarget& target) {
    const auto shift = static_cast<std::int32_t>(anchor_shift(w.anchor, layer.wide, true));
    const RoundedBox b = rounded_box(w, layer.shake[0], layer.shake[1], static_cast<float>(target.scale));
    // The shift is added after rounding, in whole pixels, so anchoring moves a box without
    // changing its size.
    return clip64(std::int64_t{b.x0} + shift, b.y0, std::int64_t{b.x1} + shift, b.y1, target);
}

// Draws one widget: drops it early if a band does not meet its bounds, finds its box, then hands
// over to the drawing for its kind. A widget with no box on the canvas draws nothing, whatever its
// kind.
void draw_widget(const Widget& w, const SpriteLayer& layer, const SpriteBank& bank, const ComposeTarget& target,
                 std::span<std::uint8_t> canvas) {
    const auto shift = static_cast<std::int32_t>(anchor_shift(w.anchor, layer.wide, true));
    const float s = static_cast<float>(target.scale);
    const float sx = layer.shake[0], sy = layer.shake[1];
    // The bounds must contain each pixel the widget can touch. Were they too small, a band would
    // leave out pixels that a full composition draws.
    if (target.partial()) {
        const auto bounds = widget_bounds(w, layer.shake[0], layer.shake[1], shift, target);
        if (!bounds || !bounds->overlaps(target.clip)) return;
    }
    const auto R = widget_box(w, layer, target);
    if (!R) return;
    // Fills, sprites and pictures stay within this part of the box. Text and legends get the whole
    // box R instead, since their layout must not depend on the band, and they apply the clip
    // themselves.
    const CanvasRect area = R->meet(target.clip);
    const float fshift = static_cast<float>(shift);
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, WidgetKind::Fill>) {
                if (!palette_set(layer, kind.palette)) return;
                const Colour c = layer.palettes[kind.palette].rgba(kind.colour);
                if (area.empty()) return;
                // One row is built and copied down the area. It overwrites alpha too, without
                // blending, and clear_clip relies on that when it leaves pixels uncleared.
                std::vector<std::uint8_t> row((area.x1 - area.x0) * 4);
                for (std::size_t i = 0; i < row.size(); i += 4) write(row.data() + i, c);
                for (std::size_t y = area.y0; y < area.y1; ++y)
                    std::copy(row.begin(), row.end(), pixel(target, canvas, area.x0, y));
            } else if constexpr (std::is_same_v<K, WidgetKind::Marker>) {
                if (!palette_set(layer, kind.palette)) return;
                const Colour c = layer.palettes[kind.palette].rgba(kind.colour);
                const auto& [x, y, bw, bh] = w.box;
                // Two corners lie on the top edge and the third at the middle of the bottom edge.
                // They stay unrounded, which is why widget_bounds widens a marker's box by a
                // pixel.
                const Point A{(x + sx) * s + fshift, (y + sy) * s};
                const Point B{(x + bw + sx) * s + fshift, (y + sy) * s};
                const Point C{(A[0] + B[0]) * 0.5f, (y + bh + sy) * s};
                fill_triangle({A, B, C},
                              std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 |
                                  std::uint32_t{c.a} << 24,
                              target, canvas);
            } else if constexpr (std::is_same_v<K, WidgetKind::Sprite>) {
                resample_sprite(kind, w, layer, bank, area, sx, sy, s, fshift, target, canvas);
            } else if constexpr (std::is_same_v<K, WidgetKind::Text>) {
                draw_text_widget(kind, layer, bank, *R, target, canvas);
            } else if constexpr (std::is_same_v<K, WidgetKind::Legend>) {
                draw_legend_widget(kind, layer, bank, *R, target, canvas);
            } else {
                // The remaining kind is a picture, whose pointer may be null; then nothing is
                // drawn.
                if (kind.picture) over(*kind.picture, w, area, sx, sy, s, fshift, target, canvas);
            }
        },
        w.kind.value);
}

// Draws a polygon of three or four points as triangles sharing the first point; points past the
// fourth are ignored, as in polygon_bounds.
void draw_fan(const Fan& fan, const SpriteLayer& layer, const ComposeTarget& target, std::span<std::uint8_t> canvas) {
    if (fan.count < 3) return;
    const auto shift = static_cast<std::int32_t>(anchor_shift(fan.anchor, layer.wide, false));
    if (target.partial()) {
        const auto bounds = polygon_bounds(fan, layer.shake[0], layer.shake[1], shift, target);
        if (!bounds || !bounds->overlaps(target.clip)) return;
    }
    const float s = static_cast<float>(target.scale);
    const float sx = layer.shake[0], sy = layer.shake[1];
    std::array<Point, 4> p{};
    const std::size_t n = std::min<std::size_t>(fan.count, 4);
    for (std::size_t k = 0; k < n; ++k)
        p[k] = {(static_cast<float>(fan.points[k][0]) + sx) * s + static_cast<float>(shift),
                (static_cast<float>(fan.points[k][1]) + sy) * s};
    // Swaps red and blue and forces full alpha: 0x80112233 becomes 0xFF332211.
    const std::uint32_t rgba = ((fan.argb >> 16) & 0xFF) | (fan.argb & 0xFF00) | (fan.argb & 0xFF) << 16 | 0xFF000000u;
    // For four points this gives the triangles 0, 1, 2 and 0, 2, 3.
    for (std::size_t k = 2; k < n; ++k) fill_triangle({p[0], p[k - 1], p[k]}, rgba, target, canvas);
}

bool is_framed(const SpriteLayer& layer, std::size_t slot) {
    return std::find(layer.framed.begin(), layer.framed.end(), slot) != layer.framed.end();
}

// A slot that must not spill into the side margins on its rows: on those rows it is drawn
// with the clip narrowed to the design columns, elsewhere with the whole clip. A slot draw sets
// each pixel from that pixel alone, so this is its drawing over the whole clip with those
// margin pixels put back, without copying any row.
void draw_framed(const SlotDraw& d, const ComposeTarget& target, std::span<std::uint8_t> canvas) {
    const auto s = static_cast<std::int64_t>(target.scale);
    const auto cw = static_cast<std::int64_t>(target.canvas_width);
    const CanvasRect& clip = target.clip;
    const auto clamp_row = [&](std::int64_t v) {
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(v, static_cast<std::int64_t>(clip.y0), static_cast<std::int64_t>(clip.y1)));
    };
    // The slot's rows in canvas pixels, kept inside the clip. At scale 2, y = 10 with 2 rows of 16
    // gives 20 to (10 + 32) · 2 = 84. A slot wholly outside gives r0 = r1 and an empty middle
    // part.
    const std::size_t r0 = clamp_row(std::int64_t{d.y} * s), r1 = clamp_row((std::int64_t{d.y} + d.rows * 16) * s);
    // The design columns, moved by the slot's shift and cut to the canvas: scale 2 and a shift of
    // 50 give 50 to 1330.
    const auto c0 = static_cast<std::size_t>(std::clamp<std::int64_t>(d.shift, 0, cw));
    const auto c1 = static_cast<std::size_t>(std::clamp<std::int64_t>(640 * s + d.shift, 0, cw));
    // The parts above, on and below the slot's rows do not overlap, so no pixel is drawn twice,
    // which would show wherever a draw blends.
    const CanvasRect parts[] = {{clip.x0, clip.y0, clip.x1, r0},
                                {std::max(clip.x0, c0), r0, std::min(clip.x1, c1), r1},
                                {clip.x0, r1, clip.x1, clip.y1}};
    for (const CanvasRect& part : parts) {
        if (part.empty()) continue;
        ComposeTarget t = target;
        // Only the clip changes. first_row and the canvas width stay, so pixel addresses are the
        // same for each part.
        t.clip = part;
        d.draw(t, canvas);
    }
}

}  // namespace

std::int32_t round_i32(float v) { return saturate_round<std::int32_t>(v); }

// The area a widget may touch, used to skip it for bands it does not meet. It starts from the same
// rounded box as widget_box, so the two have to change together.
std::optional<CanvasRect> widget_bounds(const Widget& widget, std::int32_t shake_x, std::int32_t shake_y,
                                        std::int32_t shift, const ComposeTarget& target) {
    const float s = static_cast<float>(target.scale);
    const RoundedBox b = rounded_box(widget, static_cast<float>(shake_x), static_cast<float>(shake_y), s);
    // A legend is taken to reach across the full canvas width, so only its rows can rule it out.
    if (std::holds_alternative<WidgetKind::Legend>(widget.kind.value))
        return clip64(0, b.y0, static_cast<std::int64_t>(target.canvas_width), b.y1, target);
    const std::int64_t grow = std::holds_alternative<WidgetKind::Marker>(widget.kind.value) ? 1 : 0;
    return clip64(std::int64_t{b.x0} + shift - grow, std::int64_t{b.y0} - grow, std::int64_t{b.x1} + shift + grow,
                  std::int64_t{b.y1} + grow, target);
}

// Integer counterpart of the points in draw_fan, with the same scale, shake and shift. Fewer than
// three points give no bounds, just as draw_fan draws nothing.
std::optional<CanvasRect> polygon_bounds(const Fan& fan, std::int32_t shake_x, std::int32_t shake_y,
                                         std::int32_t shift, const ComposeTarget& target) {
    if (fan.count < 3) return std::nullopt;
    const auto s = static_cast<std::int64_t>(target.scale);
    // Starting from the opposite extremes lets the first point set all four edges. At least three
    // points are read, so the subtraction and addition of 1 below cannot overflow.
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), y0 = x0;
    std::int64_t x1 = std::numeric_limits<std::int64_t>::min(), y1 = x1;
    for (std::size_t k = 0; k < std::min<std::size_t>(fan.count, 4); ++k) {
        const std::int64_t xs = shift + s * (std::int64_t{shake_x} + fan.points[k][0]);
        const std::int64_t ys = s * (std::int64_t{shake_y} + fan.points[k][1]);
        x0 = std::min(x0, xs);
        y0 = std::min(y0, ys);
        x1 = std::max(x1, xs);
        y1 = std::max(y1, ys);
    }
    // The far edges are exclusive, so the extra pixel takes in the outermost points and leaves
    // room for the triangle's edge pixels.
    return clip64(x0 - 1, y0 - 1, x1 + 1, y1 + 1, target);
}

// Paints from back to front: levels 3 down to 0, in each level the slots and then the widgets, and
// the fans last. The canvas is not cleared here, so clear_clip has to run first when old pixels
// must not show.
void compose_layer(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                   const ComposeTarget& target, std::span<std::uint8_t> canvas) {
    if (draws.size() != layer_slots) std::abort();
    // The canvas need only reach from first_row to the end of the clip. The first comparison keeps
    // the unsigned subtraction from wrapping.
    if (target.clip.y1 > target.first_row &&
        canvas.size() < (target.clip.y1 - target.first_row) * target.canvas_width * 4)
        std::abort();
    const bool partial = target.partial();
    for (int level = 3; level >= 0; --level) {
        // Counts from the highest slot down to 0, so within a level slot 0 ends up on top. The
        // test before the decrement ends the loop without wrapping.
        for (std::size_t i = layer_slots; i-- > 0;) {
            if (layer.slots[i].layer != level || !draws[i]) continue;
            const SlotDraw& d = *draws[i];
            if (partial) {
                const auto b = d.bounds(target);
                if (!b || !b->overlaps(target.clip)) continue;
            }
            if (layer.wide != 0 && is_framed(layer, i))
                draw_framed(d, target, canvas);
            else
                d.draw(target, canvas);
        }
        // Widgets go over the slots of their own level and, among themselves, in list order. A
        // level above 3 is never reached, so such a widget is not drawn.
        for (const Widget& w : layer.widgets)
            if (w.layer == level) draw_widget(w, layer, bank, target, canvas);
    }
    // Fans have no level test and so lie over all slots and widgets.
    for (const Fan& fan : layer.fans) draw_fan(fan, layer, target, canvas);
}

// Zeroes the clip ahead of compose_layer, leaving out the largest rectangle that a fill is certain
// to cover. It has to be given the same layer and target as the composition that follows.
void clear_clip(const SpriteLayer& layer, const ComposeTarget& target, std::span<std::uint8_t> canvas) {
    const CanvasRect& clip = target.clip;
    if (clip.empty()) return;
    if (canvas.size() < (clip.y1 - target.first_row) * target.canvas_width * 4) std::abort();
    // A fill widget that is drawn sets all four bytes of each of its pixels whatever lies under
    // them, and every other draw sets a pixel from that pixel alone: what the clear would put
    // under the largest such fill can never show, however the draws before it read it.
    CanvasRect kept{clip.x0, clip.y0, clip.x0, clip.y0};
    for (const Widget& w : layer.widgets) {
        const auto* fill = std::get_if<WidgetKind::Fill>(&w.kind.value);
        // Mirrors the cases in which a fill is not drawn: a level that compose_layer never visits
        // or a palette not in use. Missing one here would leave old pixels showing.
        if (fill == nullptr || w.layer > 3 || !palette_set(layer, fill->palette)) continue;
        const auto box = widget_box(w, layer, target);
        if (!box) continue;
        const CanvasRect area = box->meet(clip);
        if ((area.x1 - area.x0) * (area.y1 - area.y0) > (kept.x1 - kept.x0) * (kept.y1 - kept.y0)) kept = area;
    }
    for (std::size_t y = clip.y0; y < clip.y1; ++y) {
        std::uint8_t* row = canvas.data() + (y - target.first_row) * target.canvas_width * 4;
        // Rows crossing the kept area are cleared on either side of it only. For a clip 640 wide
        // and a kept area of columns 100 to 300, that is 0 to 99 and 300 to 639. With no usable
        // fill the kept area is empty and this branch is not taken.
        if (y >= kept.y0 && y < kept.y1) {
            std::fill(row + clip.x0 * 4, row + kept.x0 * 4, std::uint8_t{0});
            std::fill(row + kept.x1 * 4, row + clip.x1 * 4, std::uint8_t{0});
        } else {
            std::fill(row + clip.x0 * 4, row + clip.x1 * 4, std::uint8_t{0});
        }
    }
}

// Composes the whole canvas in one go, with the clip covering it and first_row 0. The canvas must
// match the layer's size exactly, not merely be large enough.
void compose_full(const SpriteLayer& layer, const SpriteBank& bank, std::span<std::uint8_t> canvas) {
    const std::size_t w = layer.canvas_width(), h = layer.canvas_height();
    if (canvas.size() != w * h * 4) std::abort();
    const perf::PhaseGuard phase(perf::Phase::Compose);
    perf::count(perf::Counter::Composes, 1);
    const ComposeTarget target{{0, 0, w, h}, w, h, layer.multiple(), 0};
    clear_clip(layer, target, canvas);
    const SlotDraws draws = prepare_slot_draws(layer, bank, target);
    compose_layer(layer, bank, draws, target, canvas);
}

// Puts a clear colour beneath an already composed canvas, within the design columns and the clip,
// and makes those pixels opaque; the side margins are untouched. Rows are counted from 0 here, so
// the canvas must start at its top row.
void put_backdrop(const SpriteLayer& layer, std::span<std::uint8_t> canvas, std::uint32_t colour, CanvasRect clip) {
    const std::size_t s = layer.multiple();
    const std::size_t cw = s * design_width + layer.wide;
    // Half of the extra width lies to the left of the design columns, hence the start at wide / 2.
    const std::size_t x0 = std::max(clip.x0, std::min(layer.wide / 2, cw));
    const std::size_t x1 = std::min({layer.wide / 2 + design_width * s, cw, clip.x1});
    const std::size_t y1 = std::min(clip.y1, design_height * s);
    const std::uint32_t c[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
    if (y1 > clip.y0 && x1 > x0 && canvas.size() < y1 * cw * 4) std::abort();  // not the whole canvas
    for (std::size_t y = clip.y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x) {
            std::uint8_t* p = canvas.data() + (y * cw + x) * 4;
            // The share left for the clear colour. An opaque pixel gets 0 and keeps its colour; a
            // pixel of all zeros gets the clear colour exactly.
            const std::uint32_t u = 255u - p[3];
            // The sum wraps modulo 256, as the source game's does: a bright half-covered pixel over
            // a bright clear colour turns dark, and the records screen shows it.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(p[k] + c[k] * u / 255u);
            p[3] = 255;
        }
}

}  // namespace vantrel::sprites
