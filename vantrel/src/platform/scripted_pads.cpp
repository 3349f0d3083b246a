/*
 * A pad backend without hardware: the caller plugs pads in and out, and the readings come from
 * what it stored in them. connect and disconnect queue events, which take_events hands out once.
 * The raw-code lookups of PadReading live here as well.
 */
#include <algorithm>
#include <stdexcept>

#include "vantrel/platform/pads.hpp"

namespace vantrel::platform {

namespace {

// The first entry with the code wins; a code not listed gives no value, which differs from a value
// of 0.
std::optional<float> find_code(const std::vector<std::pair<std::uint32_t, float>>& list, std::uint32_t code) {
    for (const auto& [c, v] : list)
        if (c == code) return v;
    return std::nullopt;
}

}  // namespace

std::optional<float> PadReading::raw_axis(std::uint32_t code) const { return find_code(raw_axes, code); }
std::optional<float> PadReading::raw_button(std::uint32_t code) const { return find_code(raw_buttons, code); }

void ScriptedPads::connect(Pad pad) {
    pad.info.connected = true;
    // A pad plugged in again comes back under its id, at its place in the list.
    const auto same = std::ranges::find_if(pads_, [&](const Pad& p) { return p.info.id == pad.info.id; });
    if (same != pads_.end()) *same = std::move(pad);
    else pads_.push_back(std::move(pad));
    events_.push_back(PadEvent::Connected);
}

void ScriptedPads::disconnect(std::uint32_t id) {
    // An unknown id throws here, before any event is queued.
    pad(id).info.connected = false;
    events_.push_back(PadEvent::Disconnected);
}

ScriptedPads::Pad& ScriptedPads::pad(std::uint32_t id) {
    for (Pad& p : pads_)
        if (p.info.id == id) return p;
    throw std::out_of_range("scripted pads: no such pad");
}

std::vector<PadEvent> ScriptedPads::take_events() { return std::exchange(events_, {}); }

// Unplugged pads stay in the list with connected false, while reading and rumble treat them as
// absent.
std::vector<PadInfo> ScriptedPads::pads() const {
    std::vector<PadInfo> out;
    for (const Pad& p : pads_) out.push_back(p.info);
    return out;
}

std::optional<PadReading> ScriptedPads::reading(std::uint32_t id) const {
    for (const Pad& p : pads_)
        if (p.info.id == id && p.info.connected) return p.reading;
    return std::nullopt;
}

std::expected<void, std::string> ScriptedPads::rumble(std::uint32_t id, std::uint16_t strong, std::uint16_t weak,
                                                    std::uint32_t duration_ms) {
    for (Pad& p : pads_)
        if (p.info.id == id && p.info.connected) {
            if (!p.info.rumble) return std::unexpected(std::string("this pad has no rumble"));
            // Calls are recorded with their duration, and no stop is added when it runs out.
            p.rumble_calls.push_back({strong, weak, duration_ms});
            return {};
        }
    return std::unexpected(std::string("no gamepad"));
}

}  // namespace vantrel::platform
