#pragma once
// English station plates: one frame with two boxes beside the kanji plates, each box holding the
// plate's kanji at half size with its English name below, and a small triangle between them.
// Built once per stage from the plate and name arts (whose colours it takes), drawn each tick
// through palette 127, which it owns while the plates show.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::plates_en {

inline constexpr std::uint8_t plates_palette = 127;
// Half the kanji must fit the box's 94 pixels.
inline constexpr float box_width = 94.0f;

struct PlateEn {
    std::optional<std::string> english;
    std::uint16_t left = 0;   // first column of the plate art's lettering
    std::uint16_t width = 0;  // of its lettering, in pixels
    std::uint16_t plate = 0;  // the plate art
    bool operator==(const PlateEn&) const = default;
};

// The stage's plate tables, by station-name id.
struct PlateTables {
    std::span<const std::int16_t> name_sprites;  // the HUD's name sprite; negative: none
    std::span<const std::uint16_t> plate_arts;
    std::span<const std::vector<std::uint16_t>> stage_lists;  // station-name ids with plates
};

struct PlatesEn {
    std::map<std::uint16_t, PlateEn> plates;  // by name sprite id
    std::uint16_t ink_top = 0, ink_height = 0;
    std::uint8_t palette = 0;
    std::uint8_t first = 0, second = 0;  // the name sprites' two most used colours
    std::uint8_t plate_colour = 0;       // the plates' most used colour other than `first`
    std::uint8_t spare = 0;              // used by no plate, neither `first` nor `second`

    // None when the colours cannot be told apart (single-colour names, no plate colour, no
    // spare index).
    static std::optional<PlatesEn> build(const sprites::SpriteBank& bank, const PlateTables& tables,
                                         std::uint8_t palette, const std::map<std::uint16_t, std::string>& names);

    // The upper box shows when the lowest bit of `upper` is set, the lower when `lower` is 1;
    // drawn against the right edge (the layer's anchor set to it).
    void draw(sprites::SpriteLayer& layer, std::uint8_t layer_no, std::uint8_t upper, std::uint16_t upper_sprite,
              std::uint8_t lower, std::uint16_t lower_sprite, std::int32_t extra, float scale) const;
    // The same for the HUD's call.
    void draw(sprites::SpriteLayer& layer, const hud::PlatesCall& call) const;
};

// (name sprite id, width) of every plate whose kanji, halved, is wider than its box; sorted.
std::vector<std::pair<std::uint16_t, std::uint16_t>> clipped_plates(const PlatesEn& plates);

// The indices 1 to 255 that have a count, the most counted first, the lower index first on
// equal counts.
std::vector<std::uint8_t> rank_colours(const std::array<std::uint64_t, 256>& histogram);

}  // namespace vantrel::plates_en
