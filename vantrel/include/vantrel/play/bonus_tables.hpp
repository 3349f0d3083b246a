#pragma once
// The bonus game's HUD tables in the executable: four layout positions, each the words at +4 of
// two 16-byte records (x from the first, y from the second), and the two rows of ten digit
// sprites (the score's and the timer's), each word's low half a sprite id.

#include <array>
#include <cstdint>
#include <expected>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::play {

namespace bonus_va {
// Per position 0 to 3: the x record, then the y record.
inline constexpr std::array<std::array<std::uint32_t, 2>, 4> layout = {{
    {0x4696AC, 0x4696BC},
    {0x46968C, 0x46969C},
    {0x46966C, 0x46967C},
    {0x466F28, 0x466F38},
}};
inline constexpr std::uint32_t score_digits = 0x465540;
inline constexpr std::uint32_t timer_digits = 0x4653D4;
}  // namespace bonus_va

struct BonusPoint {
    std::int16_t x = 0, y = 0;
    bool operator==(const BonusPoint&) const = default;
};

using BonusDigits = std::array<std::int16_t, 10>;

// Position 0 to 3 (a position past 3 is a broken invariant); a failed read has the context
// "bonus layout".
std::expected<BonusPoint, Error> read_bonus_layout(const PeImage& image, std::size_t position);
// The ten sprite ids of digits 0 to 9 at `va`; a failed read has the context "bonus digits".
std::expected<BonusDigits, Error> read_bonus_digits(const PeImage& image, std::uint32_t va);

// The bonus game's HUD tables as the run keeps them once read.
struct BonusHudTables {
    std::array<BonusPoint, 4> bonus_layout{};
    BonusDigits score_digits{};
    BonusDigits timer_digits{};
    bool operator==(const BonusHudTables&) const = default;
};

// Layout positions 0 to 3, then the score digits, then the timer digits; the first error
// stops the read.
std::expected<BonusHudTables, Error> read_bonus_hud_tables(const PeImage& image);

}  // namespace vantrel::play
