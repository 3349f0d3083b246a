#pragma once
// Keyboard and one gamepad at once. In the Xbox layout the pad is a second keyboard that
// steps the keyboard's notches; in a joystick mode the pad has its own lever state and the
// `LeverArbiter` gives each lever to whichever device moved it last.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vantrel/input/gamepad/pad_sample.hpp"
#include "vantrel/input/controls.hpp"

namespace vantrel::hybrid {

enum class Layout : std::uint8_t { Xbox, Joystick };

// Left stick up, down, left, right; right stick up, down; LT; RT.
using DirectionState = std::array<bool, 8>;

struct XboxWord {
    std::uint32_t buttons = 0;
    input::StepBytes steps = 0;  // power up, power down, brake up, brake down
    bool operator==(const XboxWord&) const = default;
};

XboxWord xbox_layout_word(DirectionState& directions, const gamepad::PadSnapshot& pad);

struct LeverReading {
    bool valid = false;
    std::int32_t value = 0;
};

struct LeverNotches {
    std::uint8_t before = 0, after = 0;  // the keyboard's, around this tick's key steps
    std::uint8_t pad = 0;                // the hybrid pad state's
};

struct LeverArbiter {
    bool power_keyboard = false, brake_keyboard = false;
    LeverReading power_saved, brake_saved;  // the pad's reading at the takeover
    bool linked = false;                    // power and brake change owner together

    // The power and brake notches of the tick.
    std::pair<std::uint8_t, std::uint8_t> resolve(LeverReading power, LeverReading brake, LeverNotches power_notches,
                                                  LeverNotches brake_notches, std::int32_t tolerance);
};

// The merged button word of several sources, with one auto-repeat over the merged
// directions, so a key and a stick held together pulse once.
struct MergedRepeat {
    std::array<std::uint16_t, 4> counters{};
    std::uint32_t merge(std::span<const std::uint32_t> words);
};

enum class Device : std::uint8_t { Keyboard, Pad };

struct PadActivity {
    std::uint32_t buttons = 0;    // A, B, X, Y, LB, RB, Menu, View, D-up, D-down, D-left, D-right
    std::array<float, 6> axes{};  // left X, Y, right X, Y, LT, RT
};

struct HintTracker {
    std::array<float, 6> axes{};
    std::uint32_t buttons = 0;
    Device last = Device::Keyboard;

    Device update(bool key_pressed, const std::optional<PadActivity>& pad);
};

PadActivity pad_activity(const gamepad::PadSnapshot& s);

}  // namespace vantrel::hybrid
