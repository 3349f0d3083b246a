#pragma once
// English station names on the HUD's route board. Nothing says where the kanji sit on a board
// art, so the art itself is read: a horizontal route bar, the band of lettering below it and one
// run of lettering per station. The names are measured once when the board is built; each tick
// they are laid out again in the free room of the band, around the lettering and each other.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::board_en {

struct BoardCell {
    float x0 = 0.0f;  // first column of the station's lettering
    float x1 = 0.0f;  // the column after its last one
    std::uint16_t ink_bottom = 0;  // the row after the last band row with its lettering
    std::uint8_t colour = 0;       // the palette index of its lettering
    bool operator==(const BoardCell&) const = default;
};

struct BoardGrid {
    std::vector<BoardCell> cells;  // left to right
    std::uint16_t top = 0;         // first row of the name band
    std::uint16_t bottom = 0;      // the row after the band
    std::uint16_t width = 0;       // of the art, in pixels
    bool operator==(const BoardGrid&) const = default;
};

struct BoardName {
    std::string name;
    std::string split;  // the name on two lines
    float width1 = 0.0f, width2 = 0.0f;  // of `name` and `split` at text size 1
    bool operator==(const BoardName&) const = default;
};

// Slot 123's values the names are drawn with.
struct BoardSlot {
    std::int16_t art = -1;
    std::int16_t x = 0, y = 0;
    std::uint8_t layer = 0, palette = 0;
};

// A name's place for one draw, in board pixels.
struct Label {
    std::array<float, 4> box{};
    float size = 0.0f;
    bool two_lines = false;
    bool vertical = false;
    bool fallback = false;  // the box under the cell that is taken when nothing else fits
    bool operator==(const Label&) const = default;
};

// The width of a text at a size, none when it cannot be measured.
using TextWidth = std::function<std::optional<float>(std::string_view text, float size)>;

struct BoardEn {
    std::map<std::uint16_t, BoardGrid> grids;
    std::map<std::uint64_t, BoardName> names;  // by station position

    // Reads the arts in parallel; names are left out when the bank has no body renderer.
    static BoardEn build(const sprites::SpriteBank& bank, std::span<const std::uint16_t> arts,
                         const std::map<std::uint64_t, std::string>& names);
    // The same with the text measured by `width`; `has_renderer` false leaves every name out.
    static BoardEn build(const sprites::SpriteBank& bank, std::span<const std::uint16_t> arts,
                         const std::map<std::uint64_t, std::string>& names, bool has_renderer,
                         const TextWidth& width);

    // The labels of the stations that cell k shows (`stations[k]`, a station position), in
    // cell order; `multiple` is the canvas multiple (0 counting as 1).
    std::vector<std::pair<std::size_t, Label>> layout(std::int16_t art, std::size_t multiple,
                                                      std::span<const std::uint64_t> stations) const;
    void draw(sprites::SpriteLayer& layer, const BoardSlot& slot, std::span<const std::uint64_t> stations) const;
};

std::optional<BoardGrid> find_board_grid(const sprites::SpriteBank& bank, std::uint16_t art);

// The name broken at the space or hyphen nearest its middle character: a hyphen stays on the
// first line, a space goes. A name with neither comes back unchanged.
std::string split_two_lines(std::string_view name);

}  // namespace vantrel::board_en
