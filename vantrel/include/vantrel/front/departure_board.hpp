#pragma once
// The departure board between route selection and the stage: four split-flap displays that
// flip through their faces and settle one after another on the chosen train's details, then
// hold for a moment. Slots 54 to 57 are the flaps, 58 a fifth part of the board.

#include <cstdint>

#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::front {

namespace board_sound {
inline constexpr std::uint32_t flaps = 0x180000;          // play 24
inline constexpr std::uint32_t flaps_release = 0x180001;  // release 24
}  // namespace board_sound

struct DepartureBoard {
    std::uint64_t stage = 0;  // row of the board targets, 0 … 19
    std::int32_t ticks = 0;
    std::int32_t hold = 0;  // ticks since every flap settled
    bool variant = false;   // the fourth flap settles on face 2
    bool operator==(const DepartureBoard&) const = default;

    // Draws the still board (the layout rows at the menu origin, the flaps' blank faces) and
    // returns the board with both counters 0.
    static DepartureBoard enter(const FrontTables& tables, sprites::SpriteLayer& layer, std::uint64_t stage,
                                bool variant);
    // One tick; true when the board is finished, its flap slots hidden.
    bool step(const FrontTables& tables, sprites::SpriteLayer& layer, SoundCodes& sounds);
};

}  // namespace vantrel::front
