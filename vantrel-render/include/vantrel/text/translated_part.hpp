#pragma once
// English text parts drawn over the source game's lettering: palette-index planes at canvas
// resolution that replace the art inside a part's rectangle, their drawing over the RGBA canvas,
// and the table in which the sprite bank keeps the parts of every art entry.
//
// A part never carries colours of its own: base, ink plane and ink index are palette indices
// found in the art, drawn in the palette of the slot that shows it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vantrel/sprites/canvas_rect.hpp"

namespace vantrel::text {

using Plane = std::shared_ptr<const std::vector<std::uint8_t>>;

// Position relative to the canvas origin of the slot showing the art, and size, in canvas px.
struct PartArea {
    std::uint16_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PartArea&) const = default;
};

struct TranslatedPart {
    Plane base;       // w × h palette indices; 0 lets the canvas show through
    Plane coverage;   // w × h, 0 none to 255 full
    Plane ink_plane;  // empty, or w × h palette indices
    PartArea area;
    std::uint8_t ink_index = 0;  // the ink of every pixel when the ink plane is empty
};

using PartList = std::shared_ptr<const std::vector<TranslatedPart>>;

// An art entry number and its tile rectangle (x, y, w, h in tiles).
struct TranslationKey {
    std::uint16_t tbl = 0;
    std::uint8_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const TranslationKey&) const = default;
};

struct TranslationKeyHash {
    std::size_t operator()(const TranslationKey& k) const {
        const std::uint64_t v = std::uint64_t{k.tbl} | std::uint64_t{k.x} << 16 | std::uint64_t{k.y} << 24 |
                                std::uint64_t{k.w} << 32 | std::uint64_t{k.h} << 40;
        return std::hash<std::uint64_t>{}(v);
    }
};

// Built whole for a language and a canvas multiple; a default-made table is the empty one
// (no parts, multiple 0).
struct TranslationTable {
    std::unordered_map<TranslationKey, PartList, TranslationKeyHash> parts;
    std::uint64_t multiple = 0;
};

// The parts of an art entry's tile rectangle, or none.
PartList translated_parts(const TranslationTable& table, std::uint16_t tbl, std::uint8_t x, std::uint8_t y,
                          std::uint8_t w, std::uint8_t h);

// Draws the parts of one slot whose canvas origin is (dx, dy). `canvas` holds the canvas rows
// from row `top` on, `stride` pixels a row, 4 bytes a pixel (R, G, B, A); palette words hold
// blue, red, green from the low byte. Pixels outside the rows given, the clip or at negative
// positions stay as they are.
void draw_parts(std::span<const TranslatedPart> parts, std::span<const std::uint32_t, 256> palette, std::int32_t dx,
                std::int32_t dy, std::span<std::uint8_t> canvas, std::size_t stride, std::size_t top,
                sprites::CanvasRect clip);

// 1 where a pixel with coverage ≥ threshold lies within the square of the radius (clipped to
// the raster), else 0.
std::vector<std::uint8_t> outline_masks(std::span<const std::uint8_t> coverage, std::size_t width, std::size_t height,
                                        std::size_t radius, std::uint8_t threshold);
// Rows [first, end) of those masks (clamped to the raster), reading only the rows within the
// radius of them: a band of the canvas pays for its own rows of a tall text, not all of them.
std::vector<std::uint8_t> outline_mask_rows(std::span<const std::uint8_t> coverage, std::size_t width,
                                            std::size_t height, std::size_t radius, std::uint8_t threshold,
                                            std::size_t first, std::size_t end);

}  // namespace vantrel::text
