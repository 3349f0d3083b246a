/*
 * Turns four numbers into motor strengths and a hold time for jolts. The numbers are operands of
 * `mov` instructions in the PC executable, or constants for a Dreamcast image. jolt_rumble uses
 * entries 1 to 3 and jolt_hold_ticks uses entry 0.
 */
#include "vantrel/input/rumble/rumble.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "vantrel/input/tables.hpp"

namespace vantrel::rumble {

namespace {

struct Source {
    std::uint32_t va;
    std::uint8_t displacement;
};
constexpr std::array<Source, 4> kSources{{{0x434064, 0x68}, {0x434993, 0x14}, {0x43499D, 0x14}, {0x4349A7, 0x14}}};

constexpr RumbleLevels kDreamcastLevels{{100000, 3333, 6666, 10000}};
constexpr RumbleLevels kVibrationOff{{100000, 0, 0, 0}};

}  // namespace

std::expected<std::uint32_t, Error> read_mov_immediate(const PeImage& image, std::uint32_t va,
                                                       std::uint8_t displacement) {
    // C7 44 24 disp8 encodes `mov dword ptr [esp+disp8], imm32`, so the four-byte operand follows
    // these bytes directly.
    const std::uint8_t prefix[] = {0xC7, 0x44, 0x24, displacement};
    auto v = input::read_code_immediate(image, prefix, va, 4);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::uint32_t>(*v);
}

std::expected<RumbleLevels, Error> RumbleLevels::load_pc(const PeImage& image) {
    RumbleLevels out;
    for (std::size_t i = 0; i < kSources.size(); ++i) {
        auto v = read_mov_immediate(image, kSources[i].va, kSources[i].displacement);
        if (!v) return std::unexpected(std::move(v.error()));
        out.levels[i] = *v;
    }
    return out;
}

RumbleLevels RumbleLevels::load(const PeImage& image) {
    if (image.is_dreamcast()) return kDreamcastLevels;
    auto pc = load_pc(image);
    // One failed read rejects the whole set, so PC levels are never mixed with the fallback.
    if (pc) return *pc;
    fmt::print("vibration off: {}\n", pc.error().short_form());
    std::fflush(stdout);
    return kVibrationOff;
}

MotorLevels jolt_rumble(const RumbleLevels& levels, int jolt_kind) {
    if (jolt_kind < 1 || jolt_kind > 3) return {};
    // Level 3333 gives 0.3333; levels above 10000 are capped at 1.
    const float strong = std::min(static_cast<float>(levels.levels[static_cast<std::size_t>(jolt_kind)]) / 10000.0f, 1.0f);
    return {strong, strong / 2.0f};
}

std::uint32_t jolt_hold_ticks(const RumbleLevels& levels) {
    // Adding 16 rounds the division by 33 to nearest: 100000 gives 116 / 33 = 3, and a result of 0
    // is raised to 1.
    return std::max<std::uint32_t>(1, (levels.levels[0] / 1000 + 16) / 33);
}

}  // namespace vantrel::rumble
