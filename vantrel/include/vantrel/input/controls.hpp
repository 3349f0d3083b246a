#pragma once
// The lever states and what one poll gives: the keyboard's `KeyState`, the pad's `PadState`,
// both turning their inputs into power and brake notches and a button word once per tick.

#include <array>
#include <cstdint>
#include <span>

#include "vantrel/input/gamepad/pad_sample.hpp"
#include "vantrel/input/tables.hpp"

namespace vantrel::input {

// Bits of the button word, the same layout from every source. Note the pulse of left is
// bit 7 and that of right bit 6.
namespace button {
inline constexpr std::uint32_t kUp = 1u << 0, kDown = 1u << 1, kLeft = 1u << 2, kRight = 1u << 3;
inline constexpr std::uint32_t kUpPulse = 1u << 4, kDownPulse = 1u << 5, kRightPulse = 1u << 6,
                               kLeftPulse = 1u << 7;
inline constexpr std::uint32_t kHorn = 1u << 8, kConfirm = 1u << 12, kCancel = 1u << 13,
                               kAutoRun = 1u << 14, kAts = 1u << 20, kPause = 1u << 23;
}  // namespace button

inline constexpr std::uint8_t kMaxPower = 5;
inline constexpr std::uint8_t kEmergencyBrake = 9;

// The 256-entry key table: entry k has bit 0 set while DirectInput key k is down.
using KeyTable = std::array<std::uint8_t, 256>;

struct Controls {
    std::uint32_t held = 0, pressed = 0, released = 0;
    std::uint8_t horn_held = 0, horn_pressed = 0, ats_pressed = 0, cancel_pressed = 0,
                 confirm_pressed = 0, pause_pressed = 0;
    bool operator==(const Controls&) const = default;

    // The edges of `held` against the previous word of the same source.
    static Controls from_words(std::uint32_t held, std::uint32_t previous);
};

// The auto-repeat rule: a held counter pulses on its first tick, then from the ninth every
// third.
constexpr bool pulses(std::uint16_t counter) { return counter == 1 || (counter >= 9 && counter % 3 == 0); }

enum class KeyboardKind : std::uint8_t { Steps = 0, Direct = 1, OneLever = 2 };

// The step-byte word of `KeyState::step`: byte 0 power up, 1 power down, 2 brake up, 3 brake
// down; non-zero means held.
using StepBytes = std::uint32_t;

struct KeyState {
    std::array<std::uint16_t, 256> counters{};
    std::array<std::uint8_t, 4> step_keys{kNoCode, kNoCode, kNoCode, kNoCode};
    std::array<std::uint8_t, 10> menu_keys{};
    std::array<std::uint16_t, 4> step_counters{};
    std::uint32_t previous = 0;
    std::uint8_t number_mask = 0;
    std::uint8_t power = 0;
    std::uint8_t brake = kEmergencyBrake;
    KeyboardKind kind = KeyboardKind::Steps;
    bool stepped = false;

    // The keyboard of mode 0..3 from the control-mode table, at P0 and B9.
    static KeyState for_mode(const ControlModeTable& table, int mode);

    Controls step(const KeyTable& keys, StepBytes steps);
    // The form without a keyboard: every key counter cleared, no key taken into account.
    Controls step_without_keys(StepBytes steps);

private:
    void step_notches(StepBytes steps);
    void step_direct();
    std::uint32_t button_word() const;
};

enum class JoystickKind : std::uint8_t { Digital = 0, OneAxis = 1, TwoLevers = 2 };

struct PadState {
    std::array<std::uint16_t, 32> counters{};
    std::int32_t x_low = 0, x_high = 0, y_low = 0, y_high = 0;
    std::array<ThresholdNotch, 10> brake_table{};
    std::array<ThresholdNotch, 5> power_table{};
    std::int32_t power_valid_limit = 0, brake_margin = 0, eb_debounce = 0;
    Calibration calibration{};
    std::uint32_t previous = 0;
    std::uint32_t eb_counter = 0;
    ModeRecord record{};
    std::uint8_t power = 0;
    std::uint8_t brake = kEmergencyBrake;
    JoystickKind kind = JoystickKind::Digital;
    bool pass_through = false;

    // At P0 and B9, with the record of its kind.
    static PadState make(const JoystickTables& tables, const Calibration& calibration, JoystickKind kind,
                         bool pass_through);

    Controls step(const gamepad::PadSample& sample, std::uint32_t keyboard_word);

private:
    void step_analog(std::int32_t x, std::int32_t y);
    void step_combo(std::uint32_t kind_word);
    void eb_debounce_tick();
};

// The button word of a ten-code map over 32 held counters: codes above 31 are skipped, and
// no auto-run bit (a pad's own record never gives it).
std::uint32_t pad_button_word(std::span<const std::uint8_t, 10> codes, const std::array<std::uint16_t, 32>& counters);

}  // namespace vantrel::input
