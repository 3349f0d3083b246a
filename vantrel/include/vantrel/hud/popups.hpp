#pragma once
// The HUD's short-lived pictures: the signal lamp ahead (slot 96), the track-side signs
// (slots 94 and 95), the time messages with their seconds (slots 40 to 45), the ATS lamp
// (slot 50), obstacle and line-clear pictures, the shift-done conductor (slot 98) and the
// time-up banner with its advice (slots 57 and 58). Positions hang off two anchors of the cab
// HUD tables.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/engine/events.hpp"
#include "vantrel/engine/hint_queue.hpp"
#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::hud {

struct TrackSign {
    std::uint32_t has_notice = 0;
    std::int32_t show_until = 0;
    std::uint32_t has_offset = 0;
    std::int32_t offset_at = 0;
    std::int32_t kind = 0;
    std::int32_t delay = 0;
    std::int32_t timer = 0;
    std::uint16_t sprite = 0;
    std::uint8_t active = 0;
    bool operator==(const TrackSign&) const = default;
};

struct SignList {
    std::vector<TrackSign> entries;
    bool active = false;
};

struct TimedSprite {
    std::uint64_t slot = 0;
    std::int32_t delay = 0;
    std::int32_t count = 0;
    std::int32_t blink = 0;  // 0: steady
    std::uint16_t sprite = 0;
    bool operator==(const TimedSprite&) const = default;
};

// A time-message kind's sprite and width; kinds 1, 2, 3, 12 and 13 are bonuses.
struct TimeMessageKind {
    std::optional<std::uint16_t> sprite;
    std::int32_t width = 0;
};
inline constexpr std::size_t kTimeMessageKinds = 16;
// None past the sixteen kinds.
std::optional<TimeMessageKind> time_message_kind(std::uint8_t kind);

struct Popups {
    engine::HintQueue signals;
    SignList near_signs, limit_signs;
    std::vector<TimedSprite> timed;
    std::int32_t seconds = 0;
    std::int32_t msg_timer = 0;
    std::uint8_t msg_kind = 255;
    std::int32_t trend = 0;
    std::int32_t level_count = 70;
    std::int32_t ats = -1;
    std::int32_t ats_count = 0;
    std::int32_t shift_on = 0, shift_delay = 0, shift_count = 0;
    std::int32_t timeup_on = 0, timeup_x = 0, timeup_count = 0;
    std::uint16_t advice = 0;
    std::uint32_t signal_set = 0, signal_set2 = 0;
    Point anchor, anchor2;

    static std::expected<Popups, FormatError> make(const PeImage& exe, std::uint64_t stage, Point anchor,
                                                   Point anchor2);
    void reset();
    void show(const engine::DriveEvent& event, float x, sprites::SpriteLayer& layer);
    void tick(sprites::SpriteLayer& layer, float x, std::int32_t clock, bool hide_horn_signs);
    void push_gradient_sign(float slope, float x);
    void show_line_clear(sprites::SpriteLayer& layer);
    void show_time_up(sprites::SpriteLayer& layer, std::uint16_t advice_sprite);
    bool message_shown() const { return msg_kind != 255; }
};

}  // namespace vantrel::hud
