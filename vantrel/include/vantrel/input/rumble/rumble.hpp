#pragma once
// How hard and how long the pad shakes on a jolt: the pulse length and three strengths, read
// from the PC executable (immediates of its instructions) or fixed for a Dreamcast image.

#include <array>
#include <cstdint>
#include <expected>
#include <utility>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::rumble {

struct RumbleLevels {
    // 0: pulse length in µs; 1..3: strength of jolt kinds 1..3, 0..10000.
    std::array<std::uint32_t, 4> levels{};

    // Never fails: levels that cannot be read print one line and turn vibration off.
    static RumbleLevels load(const PeImage& image);
    // The PC executable's values alone (no Dreamcast fallback); the first failure is returned.
    static std::expected<RumbleLevels, Error> load_pc(const PeImage& image);
    bool operator==(const RumbleLevels&) const = default;
};

// The imm32 of `mov dword ptr [esp + disp], imm32` (C7 44 24 disp imm32) at `va`.
std::expected<std::uint32_t, Error> read_mov_immediate(const PeImage& image, std::uint32_t va,
                                                       std::uint8_t displacement);

struct MotorLevels {
    float strong = 0;  // the low-frequency motor, 0..1
    float weak = 0;    // the high-frequency one
    bool operator==(const MotorLevels&) const = default;
};

// Jolt kinds 1..3 give their strength on the strong motor and half of it on the weak one.
MotorLevels jolt_rumble(const RumbleLevels& levels, int jolt_kind);
// The ticks a new jolt's levels are held for at the 33 ms tick: the pulse length rounded to
// ticks, at least one.
std::uint32_t jolt_hold_ticks(const RumbleLevels& levels);

}  // namespace vantrel::rumble
