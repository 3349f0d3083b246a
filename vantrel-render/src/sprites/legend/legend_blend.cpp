// The legend's pixel blend and its item comparison: what the GPU pipeline shares and what the
// retained compositor compares, built on every target.

#include <algorithm>
#include <cstdlib>

#include "vantrel/sprites/legend.hpp"

namespace vantrel::sprites {

namespace {

bool legend_blend_same_rgb(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

bool same_shape(const GlyphShape& a, const GlyphShape& b) {
    if (a.value.index() != b.value.index()) return false;
    if (const auto* pa = std::get_if<GlyphShape::DPad>(&a.value))
        return pa->arrows == std::get<GlyphShape::DPad>(b.value).arrows;
    return true;
}

bool same_item(const LegendItem& a, const LegendItem& b) {
    if (a.value.index() != b.value.index()) return false;
    if (const auto* ga = std::get_if<LegendItem::Glyph>(&a.value)) {
        const auto& gb = std::get<LegendItem::Glyph>(b.value);
        return same_shape(ga->shape, gb.shape) && ga->label == gb.label && legend_blend_same_rgb(ga->fill, gb.fill) &&
               legend_blend_same_rgb(ga->ink, gb.ink);
    }
    if (const auto* ta = std::get_if<LegendItem::Text>(&a.value)) return ta->text == std::get<LegendItem::Text>(b.value).text;
    // A NaN gap equals nothing, itself included: such a legend never counts as unchanged.
    return std::get<LegendItem::Gap>(a.value).value == std::get<LegendItem::Gap>(b.value).value;
}

}  // namespace

void blend(const ComposeTarget& target, std::span<std::uint8_t> canvas, std::size_t x, std::size_t y, Rgb rgb,
           std::uint8_t v) {
    if (v == 0 || !target.clip.contains(x, y) || y < target.first_row) return;
    const std::size_t at = ((y - target.first_row) * target.canvas_width + x) * 4;
    if (at + 4 > canvas.size()) std::abort();  // the buffer must hold the clip's rows
    std::uint8_t* p = canvas.data() + at;
    if (p[3] == 0) {
        p[0] = rgb.r;
        p[1] = rgb.g;
        p[2] = rgb.b;
        p[3] = v;
        return;
    }
    const auto mix = [v](std::uint8_t old, std::uint8_t c) {
        return static_cast<std::uint8_t>((std::uint32_t{old} * (255u - v) + std::uint32_t{c} * v) / 255u);
    };
    p[0] = mix(p[0], rgb.r);
    p[1] = mix(p[1], rgb.g);
    p[2] = mix(p[2], rgb.b);
    p[3] = std::max(p[3], v);
}

bool legend_items_equal(std::span<const LegendItem> a, std::span<const LegendItem> b, std::size_t n) {
    if (a.size() < n || b.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!same_item(a[i], b[i])) return false;
    return true;
}

}  // namespace vantrel::sprites
