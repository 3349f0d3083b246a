#pragma once
// The coupling game's HUD: the title and instruction cues in slot 51, the readout bar of
// slots 63 to 75 (speed, distance, status lamp, sliding marker, result) and the coupling timer
// in the remaining-time slots 24 to 27.

#include <cstdint>
#include <optional>
#include <span>

#include "vantrel/engine/events.hpp"
#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::hud {

// The drive view's coupling block; state 255 means no coupling.
struct CouplingBlock {
    std::uint8_t state = 255;
    std::uint8_t failure = 0;
    std::int32_t step = 0;
    std::int32_t timer = 0;
    float distance = 0.0f;
    std::int32_t speed = 0;
    bool operator==(const CouplingBlock&) const = default;
};

struct CouplingHud {
    std::int32_t cue_on = 0, cue_delay = 0, cue_count = 0;
    std::uint16_t cue_sprite = 0;
    CouplingTables tables;
    std::uint8_t shown = 0;
    std::uint8_t companion = 0;
    std::uint8_t result = 255;

    void step(const std::optional<CouplingBlock>& block, std::span<const engine::DriveEvent> events,
              sprites::SpriteLayer& layer);
    void draw_gauges(const CouplingBlock& block, sprites::SpriteLayer& layer);
    void draw_timer(const CouplingBlock& block, sprites::SpriteLayer& layer) const;
};

}  // namespace vantrel::hud
