#pragma once
// The fixed HUD slots drawn every tick from a HudFrame: handle gauges, clocks, plates, the
// remaining-time counter, the station sign, the distance-to-stop panel, the seven-segment speed
// readout, the speed gauge with its needle and the cab-signal lamp; and the Speedometer, which
// moves the needle between ticks.

#include <array>
#include <cstdint>
#include <utility>

#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::hud {

struct FlagSprite {
    std::uint16_t flag = 0, sprite = 0;
    bool operator==(const FlagSprite&) const = default;
};

struct SignState {
    std::uint16_t flag = 0, sprite = 0, code = 0;
    bool operator==(const SignState&) const = default;
};

struct HudFrame {
    FlagSprite plate_a, plate_b;
    std::int32_t remaining = 0;
    std::int32_t remaining2 = 0;
    std::int32_t pending = 0;
    std::uint32_t pending2 = 0;
    std::int32_t clock = 0;
    std::int32_t scheduled = 0;
    float dist_f = 0.0f;
    std::int32_t dist_i = 0;
    std::int32_t tolerance = 0;
    float speed = 0.0f;
    std::int32_t speed_mode = 0;
    std::int32_t limit_step = 0;
    SignState sign;
    std::uint8_t clocks_on = 0;
    std::uint8_t passing = 0;
    std::uint8_t counter_on = 0;
    std::uint8_t keep_time_label = 0;
    std::uint8_t panel_allowed = 0;
    std::uint8_t panel_on = 0;
    std::uint8_t stop_flag = 0;
    std::uint8_t notice_active = 0;
    std::uint8_t lamp_on = 0;
    std::uint8_t running = 0;
    std::uint8_t countdown_done = 0;
    std::uint8_t power = 0;
    std::uint8_t brake = 0;
};

using NeedlePoints = std::array<std::array<std::int32_t, 2>, 3>;

// The squeeze and shift of the English plates and the station sign on a layer of that extra
// width and scale.
struct PlateFit {
    float squeeze = 1.0f;
    std::int32_t shift = 0;
    bool operator==(const PlateFit&) const = default;
};
PlateFit plate_fit(const HudSprites& sprites, const sprites::SpriteLayer& layer);
// The same from the free width `a` right of the design area (design pixels) and the plate
// layout's bounds `b` (left) and `c` (right).
PlateFit plate_fit(double a, double b, double c);

void draw_hud(HudSprites& sprites, const HudFrame& frame, sprites::SpriteLayer& layer);
void draw_cab_signal_lamp(HudSprites& sprites, const HudFrame& frame, sprites::SpriteLayer& layer);
void draw_gauge(const HudSprites& sprites, float speed, sprites::SpriteLayer& layer);
void draw_counter(const HudSprites& sprites, std::int32_t value, sprites::SpriteLayer& layer);
NeedlePoints needle_points(float speed);

inline constexpr std::uint32_t kNeedleColour = 0xFF000000;

struct Speedometer {
    bool found = false;
    std::size_t fan = 0;
    NeedlePoints points{};
    float previous = 0.0f, current = 0.0f;

    void set_speed(float previous_speed, float current_speed, const sprites::SpriteLayer& layer);
    // True when the layer changed.
    bool interpolate_needle(float fraction, sprites::SpriteLayer& layer);
};

}  // namespace vantrel::hud
