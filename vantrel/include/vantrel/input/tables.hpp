#pragma once
// What defines a control mode: the key and pad-button records of the control-mode table, the
// joystick constants and the default lever calibration. Read from the PC executable (the
// constants are operands of its instructions), or fixed values for an image built from the
// Dreamcast release, which holds no such tables.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::input {

inline constexpr int kControlModes = 7;
inline constexpr std::uint8_t kNoCode = 0xFF;

// A 14-byte record: four step codes, then the ten button-map codes (up, down, left, right,
// ATS confirm, horn, confirm, cancel, pause, auto run). Keyboard records hold DirectInput key
// codes, joystick records pad button indices; 0xFF is none.
using ModeRecord = std::array<std::uint8_t, 14>;

struct ControlModeTable {
    std::array<std::array<std::uint8_t, 4>, kControlModes> step_codes{};
    std::array<std::uint8_t, 10> menu_codes{};  // record 0's

    static std::expected<ControlModeTable, Error> load(const PeImage& image);
};

// The axis values of every lever position of a two-lever controller.
struct Calibration {
    std::array<std::int32_t, 6> mascon{};  // power axis (y) at P0..P5
    std::array<std::int32_t, 11> brake{};  // brake axis (x) at B0..B9, then notch 10
    bool operator==(const Calibration&) const = default;
};

struct ThresholdNotch {
    std::int32_t threshold = 0;
    std::uint8_t notch = 0;
};

struct JoystickTables {
    std::int32_t x_low = 0, x_high = 0, y_low = 0, y_high = 0;
    std::array<ThresholdNotch, 10> brake_table{};
    std::array<ThresholdNotch, 5> power_table{};
    std::int32_t power_valid_limit = 0;
    std::int32_t brake_margin = 0;
    std::int32_t eb_debounce = 0;
    Calibration default_calibration{};
    std::array<ModeRecord, 3> records{};  // records 4 to 6 of the control-mode table

    static std::expected<JoystickTables, Error> load(const PeImage& image);
};

// The immediate operand following `prefix` at `va`, `width` 1 (sign-extended) or 4 bytes.
std::expected<std::int32_t, Error> read_code_immediate(const PeImage& image,
                                                       std::span<const std::uint8_t> prefix,
                                                       std::uint32_t va, std::size_t width);

// The calibration with the whole little-endian i32 groups of a joystick.dat file laid over
// its leading points (at most 17; extra bytes and a partial group are ignored).
Calibration overlay_calibration(Calibration base, std::span<const std::uint8_t> file);
// The tables' default, overlaid with `joystick_dat` when it is given and can be read (the
// bytes still being written behind the game, when there are any); a file that cannot be read
// leaves the default without a word.
Calibration load_calibration(const JoystickTables& tables,
                             const std::optional<std::filesystem::path>& joystick_dat);
// The 68 bytes joystick.dat holds for a calibration.
std::array<std::uint8_t, 68> calibration_bytes(const Calibration& c);

}  // namespace vantrel::input
