/*
 * Collects what one layer shows: slots that refer to art, and widgets and fans that are pushed in
 * order. The push helpers for text and pictures all end in push_widget, which stamps the layer's
 * current anchor on the item. Before drawing, a snapshot brings in the bank's art palettes without
 * altering the layer itself. Pictures keep their last resized copy for reuse.
 */
#include "vantrel/sprites/sprite_layer.hpp"

#include <algorithm>
#include <cstdlib>

#include "vantrel/image/rgba.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::sprites {

// An origin below zero becomes 0, and a missing count means the rest of the art: first column 2 of
// 20 gives 18. A given count is not cut to the art's size.
SlotWindow slot_window(const std::array<std::uint8_t, 4>& rect, std::int32_t art_cols, std::int32_t art_rows) {
    const auto signed_byte = [](std::uint8_t b) { return static_cast<std::int32_t>(static_cast<std::int8_t>(b)); };
    SlotWindow w;
    w.col = std::max(signed_byte(rect[0]), 0);
    w.row = std::max(signed_byte(rect[1]), 0);
    w.cols = signed_byte(rect[2]) > 0 ? signed_byte(rect[2]) : std::max(art_cols - w.col, 0);
    w.rows = signed_byte(rect[3]) > 0 ? signed_byte(rect[3]) : std::max(art_rows - w.row, 0);
    return w;
}

// With wide 200, anchor 0 shifts by 100, anchor 1 by 0 and anchor 2 by 200. Anchors above 2 give
// 100 for widgets but 200 for slots.
std::size_t anchor_shift(Anchor anchor, std::size_t wide, bool widget) {
    if (anchor == 1) return 0;
    if (anchor == 0 || (widget && anchor > 2)) return wide / 2;
    return wide;
}

std::vector<std::uint32_t> palette_range_colours(std::span<const std::uint32_t, 256> palette, std::uint8_t first,
                                                 std::uint8_t last) {
    std::vector<std::uint32_t> out;
    // The counter is wider than a byte, as a byte would wrap after 255 and never pass last.
    for (std::size_t i = first; i <= last; ++i) {
        const std::uint32_t w = palette[i];
        // Colour 0 becomes fully transparent and the others opaque. The low three bytes are
        // reordered: 0x11223344 becomes 0xFF442233.
        out.push_back(i == 0 ? 0 : ((w >> 8) & 0xFF) | ((w >> 16) & 0xFF) << 8 | (w & 0xFF) << 16 | 0xFF000000u);
    }
    return out;
}

// Slots marked keep survive, while widgets, fans and framed are emptied regardless. Palettes and
// the anchor are left alone.
void SpriteLayer::clear() {
    for (auto& slot : slots)
        if (!slot.keep) slot = Slot{};
    widgets.clear();
    fans.clear();
    framed.clear();
}

void SpriteLayer::push_widget(std::uint8_t layer, std::array<float, 4> box, WidgetKind kind) {
    // The anchor is read at this moment, so it must be set before the push; changing it later does
    // not move items already pushed.
    widgets.push_back(Widget{box, std::move(kind), layer, anchor});
}

void SpriteLayer::push_text(std::uint8_t layer, std::array<float, 4> box, std::string_view text,
                            const TextStyle& style) {
    push_widget(layer, box, WidgetKind{WidgetKind::Text{style, std::string(text)}});
}

void SpriteLayer::push_styled_text(std::uint8_t layer, std::array<float, 4> box, std::string_view text,
                                   std::uint8_t palette, std::uint8_t colour, std::optional<float> size) {
    TextStyle style;
    style.size = size;
    style.palette = palette;
    style.colour = colour;
    style.align = 1;
    push_text(layer, box, text, style);
}

void SpriteLayer::push_picture(std::uint8_t layer, std::array<float, 4> box, std::shared_ptr<const Picture> picture) {
    push_widget(layer, box, WidgetKind{WidgetKind::Picture{std::move(picture)}});
}

void SpriteLayer::push_fan(std::span<const std::array<std::int32_t, 2>> points, std::uint32_t argb) {
    // Fewer than three points enclose no area. Once max_fans is reached, further fans are dropped
    // silently.
    if (points.size() < 3 || fans.size() >= max_fans) return;
    Fan fan;
    // Of more than four points, the first four are kept.
    fan.count = static_cast<std::uint8_t>(std::min<std::size_t>(points.size(), 4));
    std::copy_n(points.begin(), fan.count, fan.points.begin());
    fan.argb = argb;
    fan.anchor = anchor;
    fans.push_back(fan);
}

std::vector<std::uint8_t> SpriteLayer::new_canvas() const {
    return std::vector<std::uint8_t>(canvas_width() * canvas_height() * 4, 0);
}

// Without art palette entries the result merely points at this layer, which must then outlive it.
// Otherwise it owns a copy, so the layer's own palettes and slots stay untouched.
LayerSnapshot SpriteLayer::snapshot(const SpriteBank& bank) const {
    const ArtPalettes& art = bank.art_palettes();
    LayerSnapshot out;
    if (art.entries.empty()) {
        out.borrowed = this;
        return out;
    }
    out.owned = std::make_unique<SpriteLayer>(*this);
    SpriteLayer& copy = *out.owned;
    for (std::size_t k = 0; k < art.palettes.size() && 128 + k < layer_palettes; ++k) {
        // prepare_slot_draws skips slots whose palette is not marked 1. The loop bound drops
        // palettes that would not fit the layer's table.
        copy.palettes[128 + k].set = 1;
        copy.palettes[128 + k].colours = art.palettes[k];
    }
    for (auto& slot : copy.slots) {
        if (slot.tbl < 0) continue;
        if (const auto pal = bank.art_palette(slot.tbl)) slot.pal = *pal;
    }
    return out;
}

// One size is remembered, so alternating between two sizes resizes each time. The word list is
// rebuilt on every call; bytes 11 22 33 FF in hex become 0xFF332211. The lock covers both steps,
// as another caller could replace the copy.
std::shared_ptr<const std::vector<std::uint32_t>> Picture::scaled(std::uint32_t w, std::uint32_t h) const {
    std::lock_guard guard(lock);
    if (!scaled_copy || scaled_copy->width != w || scaled_copy->height != h) {
        auto resized = image::resize_rgba(image::RgbaImage{pixels, width, height}, w, h);
        scaled_copy = Scaled{std::move(resized.pixels), resized.width, resized.height};
    }
    if (!scaled_copy) std::abort();  // just filled
    const auto& bytes = scaled_copy->pixels;
    auto words = std::make_shared<std::vector<std::uint32_t>>(bytes.size() / 4);
    for (std::size_t i = 0; i < words->size(); ++i)
        (*words)[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                      std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
    return words;
}

}  // namespace vantrel::sprites
