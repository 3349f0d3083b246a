#pragma once
// The complete 2D state of one frame of the sprite screens: 256 palettes, 207 hardware-sprite
// slots placing art entries of the sprite bank in a 640 × 480 design space, and the frame's
// widgets and filled polygons. Plain data without threads or locks of its own (but for each
// picture's scaled copy): the game writes it between frames, the compositors read it.
//
// With s = max(scale, 1) the canvas is (s × 640 + wide) × (s × 480) RGBA pixels; one design
// pixel covers s × s canvas pixels, and an item's anchor places it on a wider canvas.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/sprites/legend_item.hpp"

namespace vantrel::sprites {

class SpriteBank;
struct LayerSnapshot;

inline constexpr std::size_t layer_palettes = 256;
inline constexpr std::size_t layer_slots = 207;
inline constexpr std::size_t max_fans = 16;
inline constexpr std::size_t design_width = 640;
inline constexpr std::size_t design_height = 480;

// 0 centre, 1 left, 2 right; above 2 acts as right for slots and fans, centre for widgets.
using Anchor = std::uint8_t;

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Colour&) const = default;
};

struct Palette {
    std::uint32_t set = 0;  // 1 set, 0 unset: an unset palette is never drawn
    std::array<std::uint32_t, 256> colours{};  // blue, red, green from the low byte
    // Index 0 is transparent wherever art is drawn through a palette.
    Colour rgba(std::uint8_t i) const {
        if (i == 0) return {};
        const std::uint32_t w = colours[i];
        return {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w),
                255};
    }
};

struct Slot {
    std::int16_t x = 2048, y = 2048;
    std::int16_t tbl = -1;                    // negative: nothing to draw
    std::array<std::uint8_t, 4> rect{};       // first column, first row, columns, rows
    std::uint8_t pal = 0;
    std::uint8_t layer = 3;                   // 3 drawn first, 0 last
    bool keep = false;                        // survives clear
    bool operator==(const Slot&) const = default;
};

// The tile window a slot shows, against an art of cols × rows tiles: every rect byte is read
// as signed, and a value ≤ 0 means 0 for the first column and row and the art's edge for the
// counts.
struct SlotWindow {
    std::int32_t col = 0, row = 0, cols = 0, rows = 0;
    bool operator==(const SlotWindow&) const = default;
};
SlotWindow slot_window(const std::array<std::uint8_t, 4>& rect, std::int32_t art_cols, std::int32_t art_rows);

struct TextStyle {
    std::optional<float> size;
    std::uint8_t palette = 0, colour = 0;
    std::uint8_t outline = 0, outline_palette = 0, outline_colour = 0;
    std::uint8_t backing = 0, backing_palette = 0, backing_colour = 0;
    std::uint8_t vertical = 0;
    std::uint8_t display_font = 0;
    std::uint8_t align = 0;
};

struct Picture {
    std::vector<std::uint8_t> pixels;  // RGBA, rows top to bottom
    std::uint32_t width = 0, height = 0;
    std::optional<std::array<std::uint8_t, 3>> backdrop;
    struct Scaled {
        std::vector<std::uint8_t> pixels;
        std::uint32_t width = 0, height = 0;
    };
    mutable std::mutex lock;
    mutable std::optional<Scaled> scaled_copy;

    Picture() = default;
    Picture(std::vector<std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) : pixels(std::move(rgba)), width(w), height(h) {}
    // The picture resized to w × h, four bytes to a word, from the copy kept while the size
    // asked for stays the same.
    std::shared_ptr<const std::vector<std::uint32_t>> scaled(std::uint32_t w, std::uint32_t h) const;
};

struct WidgetKind {
    struct Fill {
        std::uint8_t palette = 0, colour = 0;
    };
    struct Marker {
        std::uint8_t palette = 0, colour = 0;
    };
    struct Sprite {
        std::uint8_t palette = 0;
        std::uint16_t tbl = 0;
        float scale = 0.0f;
        std::array<std::uint16_t, 4> source{};  // x, y, w, h in art pixels
    };
    struct Text {
        TextStyle style;
        std::string text;
    };
    struct Legend {
        TextStyle style;
        std::vector<LegendItem> items;
    };
    struct Picture {
        std::shared_ptr<const sprites::Picture> picture;
    };
    std::variant<Fill, Marker, Sprite, Text, Legend, Picture> value;
};

struct Widget {
    std::array<float, 4> box{};  // x, y, w, h in design pixels
    WidgetKind kind;
    std::uint8_t layer = 0;
    Anchor anchor = 0;
};

struct Fan {
    std::array<std::array<std::int32_t, 2>, 4> points{};
    std::uint32_t argb = 0;  // the alpha byte is ignored: fans are opaque
    std::uint8_t count = 0;
    Anchor anchor = 0;
};

struct SpriteLayer {
    std::vector<Palette> palettes = std::vector<Palette>(layer_palettes);
    std::vector<Fan> fans;
    std::vector<Widget> widgets;
    std::vector<std::size_t> framed;
    std::size_t scale = 1;
    std::size_t wide = 0;
    std::array<Slot, layer_slots> slots{};
    std::array<std::int8_t, 2> shake{};
    std::array<Anchor, layer_slots> anchors{};
    Anchor anchor = 0;

    std::size_t multiple() const { return scale == 0 ? 1 : scale; }
    std::size_t canvas_width() const { return multiple() * design_width + wide; }
    std::size_t canvas_height() const { return multiple() * design_height; }

    void clear();
    void push_widget(std::uint8_t layer, std::array<float, 4> box, WidgetKind kind);
    void push_text(std::uint8_t layer, std::array<float, 4> box, std::string_view text, const TextStyle& style);
    void push_styled_text(std::uint8_t layer, std::array<float, 4> box, std::string_view text, std::uint8_t palette,
                          std::uint8_t colour, std::optional<float> size);
    void push_picture(std::uint8_t layer, std::array<float, 4> box, std::shared_ptr<const Picture> picture);
    void push_fan(std::span<const std::array<std::int32_t, 2>> points, std::uint32_t argb);
    std::vector<std::uint8_t> new_canvas() const;
    LayerSnapshot snapshot(const SpriteBank& bank) const;
};

// The layer itself when the bank assigns no art palettes, else a copy with the art palettes in
// 128 … 255 and each slot's palette taken from its art entry's assignment.
struct LayerSnapshot {
    const SpriteLayer* borrowed = nullptr;
    std::unique_ptr<SpriteLayer> owned;
    const SpriteLayer& get() const { return owned ? *owned : *borrowed; }
};

// The colours of palette indices first … last as RGBA words (red in bits 0–7, alpha 255 in bits
// 24–31), index 0 giving 0.
std::vector<std::uint32_t> palette_range_colours(std::span<const std::uint32_t, 256> palette, std::uint8_t first,
                                                 std::uint8_t last);

// The canvas-pixel shift of an anchor on a canvas `wide` pixels wider than the design.
std::size_t anchor_shift(Anchor anchor, std::size_t wide, bool widget);

}  // namespace vantrel::sprites
