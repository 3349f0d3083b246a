#pragma once
// One reading of the pad in use, as the lever states take it, the input script injects it and
// the input recorder stores it: 52 bytes little-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vantrel::gamepad {

// The pad in the standard (Xbox) layout, whatever its own layout.
struct PadSnapshot {
    float left_x = 0, left_y = 0;  // left stick, y positive upwards
    float lt = 0, rt = 0;          // triggers 0..1
    float right_x = 0, right_y = 0;
    bool d_up = false, d_down = false, d_left = false, d_right = false;
    bool a = false, b = false, menu = false, x = false, y = false, lb = false, rb = false;
    // 2 marks a sample that stands for no pad.
    std::uint8_t view = 0;
    bool operator==(const PadSnapshot&) const = default;
};

inline constexpr std::uint32_t kAnalogSample = 2;
inline constexpr std::size_t kPadSampleBytes = 52;

struct PadSample {
    // 2: analog; otherwise power found (bit 0), power position, brake found, brake position.
    std::uint32_t kind = kAnalogSample;
    std::int32_t x = 0;  // brake axis, -1000..1000
    std::int32_t y = 0;  // power axis, -1000..1000, negative upwards
    std::uint32_t buttons = 0;
    PadSnapshot snapshot;

    bool is_no_pad() const { return snapshot.view == 2; }
    static PadSample no_pad() {
        PadSample s;
        s.snapshot.view = 2;
        return s;
    }
    bool operator==(const PadSample&) const = default;

    std::array<std::uint8_t, kPadSampleBytes> to_bytes() const;
    // Exactly 52 bytes, or nothing. Boolean bytes other than 0 read as set.
    static std::optional<PadSample> from_bytes(std::span<const std::uint8_t> bytes);
};

}  // namespace vantrel::gamepad
