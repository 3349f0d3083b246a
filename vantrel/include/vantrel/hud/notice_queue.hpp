#pragma once
// The HUD's hint notices: one at a time in slot 52 (the frame) and slot 53 (the hint's own art).
// Each new hint waits five ticks and cuts the one on screen short, so that the frame never goes
// blank between them; a notice ends after its ticks or once the distance passes its end.

#include <cstdint>
#include <vector>

#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::play {

inline constexpr std::size_t kNoticeFrameSlot = 52;
inline constexpr std::size_t kNoticeTextSlot = 53;

struct Notice {
    bool by_distance = false;
    std::int32_t end_distance = 0;
    std::int32_t delay = 0;
    std::int32_t lifetime = 0;
    std::uint16_t frame_art = 0;
    std::uint16_t text_art = 0;
    bool alive = true;  // cleared to remove the notice at its next tick
    bool is_new = false;  // the notice skips its next tick once
    bool operator==(const Notice&) const = default;
};

struct NoticeQueue {
    std::vector<Notice> items;  // oldest first
    // A notice has been pushed and the list has not run empty since.
    bool showing = false;
    // Added to the art of hint 11 (the keyboard or pad form of its text).
    std::uint8_t variant = 0;

    // Ids above 33 are not hints and are ignored.
    void push(std::int16_t id, std::int32_t ticks, std::int32_t distance_m, std::int32_t start_m,
              std::int32_t frame_value, bool deferred);
    // One tick of every notice against the HUD's distance; the newest live notice ends up in
    // slots 52 and 53.
    void tick(sprites::SpriteLayer& layer, float distance);
};

}  // namespace vantrel::play
