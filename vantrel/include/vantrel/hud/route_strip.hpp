#pragma once
// The strip shown before each departure: a mark for every stop made (slots 63 to 78), the
// strip art (slot 122) and the line's picture board (slot 123), and the countdown that blinks
// the next stop and animates the marks. It also picks the HUD's two station plates and the
// station whose departure banner ends the countdown.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::hud {

struct RowFlag {
    bool set = false;
    std::uint16_t row = 0;
    bool operator==(const RowFlag&) const = default;
};

struct RouteStripInputs {
    const std::vector<bool>& stop_flags;  // one per station
    // The result byte of the station before station j (0 for the first).
    std::function<std::uint8_t(std::size_t)> result_of;
    std::span<const std::uint16_t> station_rows;
    std::uint64_t stage = 0;
    std::uint64_t station = 0;
};

struct RouteStrip {
    struct Countdown {
        enum class Kind : std::uint8_t { Running, Done } kind = Kind::Running;
        std::optional<std::uint16_t> row;  // the banner's station, when done with one
        bool operator==(const Countdown&) const = default;
    };

    RowFlag banner_row, plate_a, plate_b;
    std::vector<std::array<std::uint16_t, 32>> records;
    std::array<std::array<std::int32_t, 16>, 21> offsets{};
    std::array<std::uint16_t, 32> late_record{};
    std::array<std::uint32_t, 16> base_colours{}, lit_colours{}, extra_colours{};
    std::vector<std::uint64_t> remaining_rows;
    std::array<std::uint8_t, 16> marks{};
    std::size_t mark_count = 0;
    Point origin;

    static RouteStrip make(const CabMeanings& cab);
    void build(const RouteStripInputs& in, sprites::SpriteLayer& layer);
    Countdown countdown(sprites::SpriteLayer& layer, std::int32_t value, std::int32_t base);
};

// Palette 4 is there to be written: at least five palettes and palette 4 set.
bool palette4_ready(const sprites::SpriteLayer& layer);

}  // namespace vantrel::hud
