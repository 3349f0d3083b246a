// Keys and gamepad buttons to the setup screen's actions, and gamepad states to events.

#include <algorithm>

#include "vantrel/import/setup/setup_input.hpp"

namespace vantrel::setup {

using platform::KeyCode;
using platform::PadButton;

// Only presses count, so releases do nothing. The physical position is tried first, which makes
// the navigation keys independent of the layout; what is left is judged by the character it
// produces.
std::optional<SetupAction> key_action(const platform::KeyEvent& key) {
    if (key.state != platform::ElementState::Pressed) return std::nullopt;
    switch (key.physical) {
        case KeyCode::ArrowUp: return SetupAction{SetupActionKind::Up, {}};
        case KeyCode::ArrowDown: return SetupAction{SetupActionKind::Down, {}};
        case KeyCode::PageUp: return SetupAction{SetupActionKind::PageUp, {}};
        case KeyCode::PageDown: return SetupAction{SetupActionKind::PageDown, {}};
        case KeyCode::Home: return SetupAction{SetupActionKind::First, {}};
        case KeyCode::End: return SetupAction{SetupActionKind::Last, {}};
        case KeyCode::Enter:
        case KeyCode::NumpadEnter:
        case KeyCode::Space:
        case KeyCode::ArrowRight: return SetupAction{SetupActionKind::Activate, {}};
        case KeyCode::Backspace:
        case KeyCode::ArrowLeft: return SetupAction{SetupActionKind::Back, {}};
        case KeyCode::Escape: return SetupAction{SetupActionKind::Quit, {}};
        default: break;
    }
    // Catches a space from a key in another physical position. It has to come before the text
    // case, which could otherwise turn it into typed input.
    if (key.logical.is_named(platform::NamedKey::Space)) return SetupAction{SetupActionKind::Activate, {}};
    if (const std::string* text = key.logical.text(); text != nullptr && !text->empty()) {
        // The first character: a lead byte and its continuation bytes.
        std::size_t len = 1;
        while (len < text->size() && (static_cast<unsigned char>((*text)[len]) & 0xC0) == 0x80) ++len;
        // Only one whole UTF-8 character is passed on: "é" keeps both its bytes, and "ab" is cut
        // to "a".
        return SetupAction{SetupActionKind::Type, text->substr(0, len)};
    }
    return std::nullopt;
}

// The second value is true for the four moves through the list and false for activating, going
// back and quitting.
std::optional<PadAction> pad_button_action(PadButton button) {
    switch (button) {
        case PadButton::South:
        case PadButton::Start:
        case PadButton::DpadRight: return PadAction{SetupActionKind::Activate, false};
        case PadButton::East:
        case PadButton::DpadLeft: return PadAction{SetupActionKind::Back, false};
        case PadButton::Select: return PadAction{SetupActionKind::Quit, false};
        case PadButton::DpadUp: return PadAction{SetupActionKind::Up, true};
        case PadButton::DpadDown: return PadAction{SetupActionKind::Down, true};
        case PadButton::LeftShoulder:
        case PadButton::LeftTrigger: return PadAction{SetupActionKind::PageUp, true};
        case PadButton::RightShoulder:
        case PadButton::RightTrigger: return PadAction{SetupActionKind::PageDown, true};
        default: return std::nullopt;
    }
}

// Turns pad states into events by comparing each reading with the one kept from the previous call
// in seen_. A pad seen for the first time is compared with all buttons up and all axes at zero, so
// a button already held is reported as pressed.
std::vector<PadInput> PadEdges::poll(platform::PadBackend& pads) {
    std::vector<PadInput> out;
    // The returned events are not used; what is reported comes from the readings alone.
    pads.take_events();
    std::vector<Seen> now;
    for (const platform::PadInfo& info : pads.pads()) {
        if (!info.connected) continue;
        // A pad without a reading is left out of `now` like an unconnected one, so if it was known
        // before it is reported as disconnected below.
        std::optional<platform::PadReading> reading = pads.reading(info.id);
        if (!reading) continue;
        const auto before = std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.id == info.id; });
        // Points into seen_, which therefore must stay unchanged until the loop over the pads is
        // done.
        const platform::PadReading* old = before != seen_.end() ? &before->reading : nullptr;
        for (std::size_t b = 0; b < platform::kPadButtons; ++b) {
            // Both readings are held against the same threshold, so an analogue trigger gives one
            // event per crossing and none while it moves on one side of it.
            const bool down = reading->buttons[b].value_or(0.0f) >= kPadButtonDown;
            const bool was = old != nullptr && old->buttons[b].value_or(0.0f) >= kPadButtonDown;
            if (down != was)
                out.push_back({down ? PadInput::Kind::ButtonDown : PadInput::Kind::ButtonUp, info.id,
                               static_cast<PadButton>(b), {}, 0.0f});
        }
        for (std::size_t a = 0; a < platform::kPadAxes; ++a) {
            const float v = reading->axes[a].value_or(0.0f);
            const float was = old != nullptr ? old->axes[a].value_or(0.0f) : 0.0f;
            // Every change of an axis is reported, with no dead zone here. The button field is
            // only a filler for this kind of event.
            if (v != was)
                out.push_back({PadInput::Kind::Axis, info.id, PadButton::South, static_cast<platform::PadAxis>(a), v});
        }
        now.push_back({info.id, std::move(*reading)});
    }
    // A vanished pad gives just this one event; buttons it held down get no ButtonUp.
    for (const Seen& s : seen_)
        if (std::none_of(now.begin(), now.end(), [&](const Seen& n) { return n.id == s.id; }))
            out.push_back({PadInput::Kind::Disconnected, s.id, PadButton::South, {}, 0.0f});
    seen_ = std::move(now);
    return out;
}

}  // namespace vantrel::setup
