#pragma once
// The station plates of a stage with a translation active: the English plates installed into
// the HUD's sprites, and the room they have between the station sign on the left and the
// seconds unit of the remaining-time counter on the right, measured from the ink of the
// source game's sprites. The run start calls `StationPlates::build` at every stage start,
// after the Hud is built.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/hud/plates_en/plates_en.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::hud {

inline constexpr std::uint16_t kSecondsUnit = 0x40D;
inline constexpr std::uint16_t kSecondsUnitPale = 0x40E;

// The plate tables of the stage as the English plates read them: by station-name id, the
// HUD's plate sprite (what slots 131 and 133 show; the key of the English plates) and the
// station-name art whose kanji the English plate shows; the stage lists as they are.
struct StationPlateTables {
    std::vector<std::int16_t> plate_sprites;
    std::vector<std::uint16_t> name_arts;
    static StationPlateTables of(const HudSprites& sprites);
};

struct StationPlates {
    // With English plates built from the sprites' tables, the bank and the plate names (by
    // station-name id), installs them as the sprites' plates callback and measures the sign
    // layout; writes "station plates: kanji clipped (plate, px): " and the clipped plates as
    // "(id, px), (id, px)" on standard output when there are any. Without English plates the
    // callback is removed and nothing else changes.
    static void build(HudSprites& sprites, const sprites::SpriteBank& bank,
                      const std::map<std::uint16_t, std::string>& plate_names);
};

// (first inked column, last inked column + 1) of an art; none without art or without ink.
std::optional<std::pair<std::size_t, std::size_t>> ink_columns(const sprites::SpriteBank& bank, std::uint16_t art);

// The sign layout the English plates need, or none when the bounds are not both known.
std::optional<SignLayout> measure_sign_layout(const HudSprites& sprites, const sprites::SpriteBank& bank);

// The log line of the clipped plates; empty for none.
std::string clipped_plates_line(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& clipped);

}  // namespace vantrel::hud
