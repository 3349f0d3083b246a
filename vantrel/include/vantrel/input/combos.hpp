#pragma once
// The combo file: lever positions that a controller reports as combinations of buttons and
// axis directions rather than as axis values. Text headed "vantrel-combo 1", then one line
// per position: "power" 0..5 or "brake" 0..9 and the position's raw codes in hexadecimal.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::input {

// A raw button or axis code, (kind << 16) | code, with 1 << 32 added for an axis at or below
// −0.5 and 2 << 32 for one at or above 0.5.
using RawCode = std::uint64_t;
using ComboSet = std::set<RawCode>;

struct LeverCombos {
    std::vector<ComboSet> power;  // positions 0..5
    std::vector<ComboSet> brake;  // positions 0..9
    bool operator==(const LeverCombos&) const = default;
};

struct JoyConfig {
    std::uint8_t joystick_kind = 0;  // 0 digital, 1 one axis, 2 two levers
    std::optional<LeverCombos> combos;
};

// The combos of a file's text; errors carry the file's own messages.
std::expected<LeverCombos, Error> parse_combo_text(std::string_view text);
// The joystick kind of `mode` and, with a combo path, the combos read from it.
std::expected<JoyConfig, Error> read_combo_file(int mode, const std::optional<std::filesystem::path>& combo);
// The file's text; parse_combo_text gives the combos back.
std::string write_combo_file(const LeverCombos& combos);

}  // namespace vantrel::input
