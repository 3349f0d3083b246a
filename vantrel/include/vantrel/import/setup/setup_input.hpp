#pragma once
// The setup screen's input: every key, button and stick movement becomes one action; the
// gamepads' states become button and axis events by comparing them with the last poll.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/platform/pads.hpp"
#include "vantrel/platform/window.hpp"

namespace vantrel::setup {

enum class SetupActionKind : std::uint8_t { Up, Down, PageUp, PageDown, First, Last, Activate, Back, Quit, Type };

struct SetupAction {
    SetupActionKind kind = SetupActionKind::Up;
    std::string typed;  // Type only: one character, UTF-8
    bool operator==(const SetupAction&) const = default;
};

// The action of a key press by its physical key, else by its logical key (Space activates, a
// character string types its first character); none for releases and other keys.
std::optional<SetupAction> key_action(const platform::KeyEvent& key);

// One gamepad event in the standard layout. Axis values are the pads layer's, stick up
// positive.
struct PadInput {
    enum class Kind : std::uint8_t { ButtonDown, ButtonUp, Axis, Disconnected };
    Kind kind = Kind::ButtonDown;
    std::uint32_t pad = 0;
    platform::PadButton button = platform::PadButton::South;  // ButtonDown, ButtonUp
    platform::PadAxis axis = platform::PadAxis::LeftY;        // Axis
    float value = 0.0f;                                        // Axis
    bool operator==(const PadInput&) const = default;
};

// The action of a button press and whether holding it repeats it; none for the buttons the
// screen leaves alone.
struct PadAction {
    SetupActionKind kind;
    bool repeats;
    bool operator==(const PadAction&) const = default;
};
std::optional<PadAction> pad_button_action(platform::PadButton button);

// A button counts as down from half its travel.
inline constexpr float kPadButtonDown = 0.5f;

// The events since the last poll: pad by pad, the buttons that went down or up and the axes
// that moved, then the pads that went away. A pad seen for the first time reports what is
// already down and every axis away from 0.
class PadEdges {
public:
    std::vector<PadInput> poll(platform::PadBackend& pads);

private:
    struct Seen {
        std::uint32_t id = 0;
        platform::PadReading reading;
    };
    std::vector<Seen> seen_;
};

}  // namespace vantrel::setup
