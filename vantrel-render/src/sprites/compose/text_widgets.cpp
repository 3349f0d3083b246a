// Text and legend widgets. Not built on Windows: they need the rasteriser.

#include "text_widgets.hpp"

#include <algorithm>
#include <limits>

#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/legend.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/text/renderer.hpp"
#include "vantrel/text/translated_part.hpp"

namespace vantrel::sprites {

namespace {

// The bound is tested before the index, so a palette number past the end counts as not in use
// instead of being read.
bool text_widgets_palette_set(const SpriteLayer& layer, std::uint8_t p) {
    return p < layer.palettes.size() && layer.palettes[p].set == 1;
}

void text_widgets_write(std::uint8_t* out, Colour c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// Rasters text for the full box at canvas scale. A style without a size passes no cap on to the
// renderer, which is different from passing a cap of 0.
text::TextRaster widget_raster(const text::TextRenderer& renderer, std::string_view text, const TextStyle& style,
                               std::size_t width, std::size_t height, std::size_t scale) {
    const auto s = static_cast<float>(scale);
    const std::optional<float> cap = style.size ? std::optional<float>(*style.size * s) : std::nullopt;
    return renderer.raster(text, width, height, cap, style.align, style.vertical != 0);
}

// The first and last inked columns of the raster, widened by 4 × scale and clamped to it. Read
// row after row, each row from its ends only as far as the ink found so far, where a pass down
// each column strode the whole raster.
std::optional<std::pair<std::size_t, std::size_t>> ink_column_span(std::span<const std::uint8_t> cov,
                                                                   std::size_t width, std::size_t height,
                                                                   std::size_t scale) {
    // Both ends start at their empty values and only move outwards. Ink in columns 20 to 59 of 100
    // gives first = 20 and end = 60; at scale 2 the padding is 8, so the result is 12 to 68, end
    // excluded.
    std::size_t first = width, end = 0;
    for (std::size_t r = 0; r < height; ++r) {
        const std::uint8_t* row = cov.data() + r * width;
        std::size_t x = 0;
        while (x < first && row[x] == 0) ++x;
        first = std::min(first, x);
        std::size_t e = width;
        while (e > end && row[e - 1] == 0) --e;
        end = std::max(end, e);
    }
    // No row had ink, so there is no span; without this test blank text would get a backing.
    if (end == 0) return std::nullopt;
    const std::size_t pad = 4 * scale;
    return std::pair{first > pad ? first - pad : 0, std::min(width, end + pad)};
}

}  // namespace

// Makes the coverage, ink span and outline of a text without drawing them. It shares widget_raster
// and ink_column_span with draw_text_widget, and passes the same 128 for the outline, so a change
// to one path belongs in the other too.
TextPixels text_widget_pixels(const text::TextRenderer& renderer, std::string_view text, const TextStyle& style,
                              std::size_t width, std::size_t height, std::size_t scale, bool ink_columns,
                              bool outline) {
    TextPixels out;
    out.coverage = widget_raster(renderer, text, style, width, height, scale);
    // Refers into out.coverage, so that member must not be replaced before the steps below are
    // done.
    const auto& cov = *out.coverage;
    if (ink_columns) out.ink_columns = ink_column_span(cov, width, height, scale);
    if (outline) out.outline = text::outline_masks(cov, width, height, scale, 128);
    return out;
}

// Paints backing, outline and ink in that order, each over the one before. Layout comes from the
// whole box r, while only pixels inside the clip are written, so separate bands join up.
void draw_text_widget(const WidgetKind::Text& text, const SpriteLayer& layer, const SpriteBank& bank, CanvasRect r,
                      const ComposeTarget& target, std::span<std::uint8_t> canvas) {
    const TextStyle& style = text.style;
    // The ink palette decides for the whole widget: when it is not in use, backing and outline are
    // left out as well.
    if (!text_widgets_palette_set(layer, style.palette)) return;
    // The display font is used only if the style asks for it and the bank has one; otherwise the
    // body font is taken.
    const text::TextRenderer* renderer =
        style.display_font && bank.display_font() ? bank.display_font().get() : bank.body_font().get();
    if (!renderer) return;
    // An outline or backing whose palette is not in use is dropped on its own, and the ink is
    // still drawn.
    const bool outline = style.outline == 1 && text_widgets_palette_set(layer, style.outline_palette);
    const bool backing = style.backing == 1 && text_widgets_palette_set(layer, style.backing_palette);
    const std::size_t tw = r.x1 - r.x0, th = r.y1 - r.y0;
    const CanvasRect clip = target.clip;
    const std::size_t y_lo = std::max(r.y0, clip.y0), y_hi = std::min(r.y1, clip.y1);
    const std::size_t x_lo = std::max(r.x0, clip.x0), x_hi = std::min(r.x1, clip.x1);
    // Leaves before any text is rastered when the box and the clip do not meet.
    if (y_lo >= y_hi || x_lo >= x_hi) return;
    const text::TextRaster raster = widget_raster(*renderer, text.text, style, tw, th, target.scale);
    const auto& cov = *raster;
    // The loops below and ink_column_span index tw × th bytes without checks, so a shorter raster
    // draws nothing.
    if (cov.size() < tw * th) return;
    const auto at = [&](std::size_t x, std::size_t y) {
        return canvas.data() + ((y - target.first_row) * target.canvas_width + x) * 4;
    };
    // The backing's columns come from the whole raster; the outline only on the rows drawn here,
    // which within a band of the canvas are the band's.
    const auto ink_columns = backing ? ink_column_span(cov, tw, th, target.scale) : std::nullopt;
    // The backing fills the drawn rows of the box from top to bottom, but only across the padded
    // ink columns. Those are raster columns, so r.x0 is added to place them on the canvas.
    if (ink_columns && ink_columns->first < ink_columns->second) {
        const Colour c = layer.palettes[style.backing_palette].rgba(style.backing_colour);
        const std::size_t bx0 = std::max(x_lo, r.x0 + ink_columns->first);
        const std::size_t bx1 = std::min(x_hi, r.x0 + ink_columns->second);
        for (std::size_t y = y_lo; y < y_hi; ++y)
            for (std::size_t x = bx0; x < bx1; ++x) text_widgets_write(at(x, y), c);
    }
    if (outline) {
        const Colour c = layer.palettes[style.outline_palette].rgba(style.outline_colour);
        // The ring holds full-width rows, but only those from y_lo to y_hi. It is therefore
        // indexed from y_lo downwards and from r.x0 across, unlike the coverage, which starts at
        // r.y0.
        const std::vector<std::uint8_t> ring =
            text::outline_mask_rows(cov, tw, th, target.scale, 128, y_lo - r.y0, y_hi - r.y0);
        for (std::size_t y = y_lo; y < y_hi; ++y)
            for (std::size_t x = x_lo; x < x_hi; ++x)
                if (ring[(y - y_lo) * tw + (x - r.x0)] == 1) text_widgets_write(at(x, y), c);
    }
    const Colour ink = layer.palettes[style.palette].rgba(style.colour);  // index 0: (0, 0, 0)
    for (std::size_t y = y_lo; y < y_hi; ++y)
        for (std::size_t x = x_lo; x < x_hi; ++x) {
            const std::uint32_t c = cov[(y - r.y0) * tw + (x - r.x0)];
            if (c == 0) continue;
            std::uint8_t* p = at(x, y);
            // On an empty pixel the ink keeps its full colour and the coverage becomes its alpha,
            // so glyph edges are not darkened by the zeros below.
            if (p[3] == 0) {
                text_widgets_write(p, {ink.r, ink.g, ink.b, static_cast<std::uint8_t>(c)});
                continue;
            }
            // Mixes by coverage and truncates: ink 200 over 100 at coverage 128 is (100 · 127 +
            // 200 · 128) / 255 = 150. Full coverage gives the ink exactly.
            const auto mix = [c](std::uint8_t under, std::uint8_t i) {
                return static_cast<std::uint8_t>((std::uint32_t{under} * (255 - c) + std::uint32_t{i} * c) / 255);
            };
            // A pixel that already held something becomes opaque, even if both it and the ink
            // covered it only in part.
            text_widgets_write(p, {mix(p[0], ink.r), mix(p[1], ink.g), mix(p[2], ink.b), 255});
        }
}

// Picks a font, packs the colours and leaves layout and drawing to draw_legend. The fallback font
// comes first here, then the display font if the style asks for it, then the body font, so a
// legend may use another font than text of the same style.
void draw_legend_widget(const WidgetKind::Legend& legend, const SpriteLayer& layer, const SpriteBank& bank,
                        CanvasRect r, const ComposeTarget& target, std::span<std::uint8_t> canvas) {
    const TextStyle& style = legend.style;
    const text::TextRenderer* renderer = bank.fallback_font().get();
    if (!renderer && style.display_font) renderer = bank.display_font().get();
    if (!renderer) renderer = bank.body_font().get();
    if (!renderer) return;
    const auto rgb = [](Colour c) { return std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16; };
    // A palette not in use gives white words; colour index 0 gives black.
    const std::uint32_t words =
        text_widgets_palette_set(layer, style.palette) ? rgb(layer.palettes[style.palette].rgba(style.colour)) : 0xFFFFFFu;
    // Zero means no plate. Otherwise bit 0 is set and the colour sits from bit 8 up, so a black
    // plate (1) still differs from none; 0x141414 packs to 0x14141401.
    std::uint32_t background = 0;
    if (style.backing == 1) {
        // Unlike in draw_text_widget, a backing palette not in use does not drop the plate but
        // gives it a fixed dark grey.
        const std::uint32_t plate = text_widgets_palette_set(layer, style.backing_palette)
                                        ? rgb(layer.palettes[style.backing_palette].rgba(style.backing_colour))
                                        : 0x141414u;
        background = 1u | plate << 8;
    }
    // The size is a plain float here, so a style without one is passed as the largest float.
    const float size = style.size ? *style.size * static_cast<float>(target.scale) : std::numeric_limits<float>::max();
    // Receives the unclipped box together with the target, whose clip still has to limit the
    // drawing.
    draw_legend(legend.items, size, style.align, words, background, *renderer, LegendBox{r.x0, r.y0, r.x1, r.y1},
                target, canvas);
}

}  // namespace vantrel::sprites
