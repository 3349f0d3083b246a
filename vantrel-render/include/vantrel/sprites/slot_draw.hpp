#pragma once
// Slot draws: every slot of a layer resolved, once per composed frame, into what painting it
// needs: its art window against the bank, its palette, its canvas placement (anchor shift and
// shake), the tile columns to draw, and the extras that decide its look on this canvas: English
// text parts, repeated or paper-filled side margins, and upscaled art.
//
// The integer arithmetic of `SlotDraw::draw` is the reference the GPU compose shader's slot,
// paper and part functions reproduce pixel for pixel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/paper/paper_fill.hpp"
#include "vantrel/sprites/canvas_rect.hpp"
#include "vantrel/sprites/hires.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/text/translated_part.hpp"

namespace vantrel::sprites {

class SpriteBank;

// What is composed: the canvas rectangle `clip` (ends exclusive), the canvas size, the canvas
// multiple (at least 1) and the first canvas row the pixel buffer holds (0 for a whole canvas,
// the band's first row for a band composed on its own). Canvas pixel (x, y) lives at byte
// 4 × ((y − first_row) × canvas_width + x).
struct ComposeTarget {
    CanvasRect clip;
    std::size_t canvas_width = 0;
    std::size_t canvas_height = 0;
    std::size_t scale = 1;
    std::size_t first_row = 0;

    // Not the whole canvas: items whose rectangles miss the clip are skipped.
    bool partial() const { return clip != CanvasRect{0, 0, canvas_width, canvas_height}; }
};

struct SlotDraw {
    std::vector<std::int32_t> columns;  // tile columns from the window's first; side fills add more
    const SpriteBank* bank = nullptr;
    const ArtEntry* entry = nullptr;
    const std::array<std::uint32_t, 256>* palette = nullptr;  // blue, red, green from the low byte
    std::shared_ptr<const paper::PaperFill> paper;
    HiresImagePtr hires;
    text::PartList parts;
    std::optional<HiresRepeat> repeat;
    std::optional<HiresSpan> span;  // smallest and largest of `columns`, with a repeat fill
    std::uint32_t cols = 0, rows = 0;  // the window's size in tiles: not clipped to the art
    std::uint32_t col0 = 0, row0 = 0;
    std::int32_t x = 0, y = 0;  // design pixels, shake included
    std::int32_t shift = 0;     // anchor shift in canvas pixels
    bool full = false;          // a side fill applies: the slot may paint anywhere

    // The canvas pixels the draw may change, clipped to the canvas; none when empty.
    std::optional<CanvasRect> bounds(const ComposeTarget& target) const;
    // Paints the tiles or upscaled art, the paper margins and the text parts inside the clip.
    // `canvas` holds the canvas rows from `target.first_row` on at the full canvas width.
    void draw(const ComposeTarget& target, std::span<std::uint8_t> canvas) const;
};

using SlotDraws = std::vector<std::optional<SlotDraw>>;

// The 207 draws of a layer snapshot, element i for slot i. Reads only the target's scale and
// canvas width; fills the bank's paper, indexed-art and upscaled-art caches on the way, taking
// paper_draws, then paper_models, then indexed_art when nested.
SlotDraws prepare_slot_draws(const SpriteLayer& layer, const SpriteBank& bank, const ComposeTarget& target);

// The rectangle clamped into [0, width] × [0, height]; none when that is empty. A width or
// height beyond the i32 range stops the program.
std::optional<CanvasRect> clip_to_canvas(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                         std::size_t width, std::size_t height);

// Floor division of a by b > 0 (b 0 is a broken invariant).
std::int64_t floor_div(std::int64_t a, std::int64_t b);

}  // namespace vantrel::sprites
