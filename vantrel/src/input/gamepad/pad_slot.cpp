/*
 * Chooses one connected pad, reads it and reduces the reading to a PadSample, and drives that
 * pad's rumble. The PadSlot carries the state between calls: the library, the id of the active
 * pad, the optional lever combinations and the running effect. Both read functions drain the
 * library's events first, which may choose another pad, and then look the active pad up by its id.
 * Without combinations a sample carries stick positions; with them it carries matched lever
 * positions packed into its kind.
 */
#include "vantrel/input/gamepad/pad_slot.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "vantrel/base/hex.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::gamepad {

using platform::PadAxis;
using platform::PadButton;

namespace {

// Added to an axis code, these make a separate code for each end of the axis: axis 5 gives
// 0x100000005 when low and 0x200000005 when high.
constexpr input::RawCode kAxisLow = 1ull << 32;
constexpr input::RawCode kAxisHigh = 2ull << 32;

// A control the pad does not report reads as off.
bool on(std::optional<float> v) { return v && *v >= 0.5f; }

// The result points into the caller's vector, which must stay alive and unchanged while it is
// used. Null means that there is no library, no active pad, or that the pad has gone.
const platform::PadInfo* active_pad(const PadSlot& slot, std::vector<platform::PadInfo>& pads) {
    if (slot.state != SlotState::Active || !slot.library) return nullptr;
    pads = slot.library->pads();
    for (const platform::PadInfo& p : pads)
        if (p.id == slot.active && p.connected) return &p;
    return nullptr;
}

input::ComboSet active_codes(const platform::PadReading& r) {
    input::ComboSet codes;
    for (const auto& [code, value] : r.raw_buttons)
        if (value >= 0.5f) codes.insert(code);
    for (const auto& [code, value] : r.raw_axes) {
        // An axis between the two limits adds no code, so a centred stick does not disturb a
        // combination.
        if (value <= -0.5f) codes.insert(code + kAxisLow);
        else if (value >= 0.5f) codes.insert(code + kAxisHigh);
    }
    return codes;
}

// An axis of the stick as -1000..1000, half away from zero; NaN reads as the centre.
std::int32_t axis_units(float v) { return saturate_round<std::int32_t>(std::clamp(v, -1.0f, 1.0f) * 1000.0f); }

// An index of 32 or more gives no bit; shifting by that much would be undefined.
std::uint32_t bit_of(std::uint8_t index) { return index < 32 ? 1u << index : 0; }

}  // namespace

PadSlot open_gamepads(const PadOpener& open, std::optional<input::LeverCombos> combos) {
    PadSlot slot;
    slot.combos = std::move(combos);
    auto library = open();
    if (!library) {
        // A missing library is not an error for the caller: the slot goes back without one, and
        // every read on it then finds no pad.
        fmt::print("gamepad support unavailable: {}\n", library.error());
        std::fflush(stdout);
        return slot;
    }
    slot.library = std::move(*library);
    slot.state = SlotState::NoPad;
    pick_pad(slot);
    return slot;
}

void pick_pad(PadSlot& slot) {
    if (!slot.library) return;
    const auto pads = slot.library->pads();
    const platform::PadInfo* chosen = nullptr;
    // The first connected pad that can rumble is preferred, and any connected pad will do after
    // that. The choice ignores which pad was active before, so a newly connected pad can take
    // over.
    for (const platform::PadInfo& p : pads)
        if (p.connected && p.rumble) {
            chosen = &p;
            break;
        }
    if (!chosen)
        for (const platform::PadInfo& p : pads)
            if (p.connected) {
                chosen = &p;
                break;
            }
    // Effects belong to one pad: a new choice drops them (the printed-once flag stays).
    if (!chosen || slot.rumble.effects_for != chosen->id) {
        const bool printed = slot.rumble.error_printed;
        slot.rumble = SlotRumble{};
        slot.rumble.error_printed = printed;
    }
    if (!chosen) {
        slot.state = SlotState::NoPad;
        return;
    }
    slot.state = SlotState::Active;
    slot.active = chosen->id;
    fmt::print("gamepad: {} ({:04x}:{:04x})\n", chosen->name, chosen->vendor.value_or(0), chosen->product.value_or(0));
    std::fflush(stdout);
}

void drain_events(PadSlot& slot) {
    if (!slot.library) return;
    // Only the arrival of events matters, not what they say. They are taken even when the active
    // pad is fine, or they would pile up and trigger a choice later.
    const bool device_event = !slot.library->take_events().empty();
    std::vector<platform::PadInfo> pads;
    if (device_event || !active_pad(slot, pads)) pick_pad(slot);
}

PadSnapshot snapshot_pad(const platform::PadInfo& info, const platform::PadReading& r) {
    PadSnapshot s;
    auto axis = [&](PadAxis a) { return r.axis(a).value_or(0.0f); };
    const bool right_stick = r.axis(PadAxis::RightX) || r.axis(PadAxis::RightY);
    // The strongest of three sources wins. Axes run from -1 to 1 and are mapped to 0 to 1, so -1
    // is released and 0 is half pressed. The Z axis counts only on pads with a right stick, since
    // on others it is the stick and would read as a half-pressed trigger at rest.
    auto trigger = [&](PadButton button, PadAxis z, std::uint32_t raw) {
        float v = 0;
        if (auto b = r.button(button)) v = std::max(v, *b);
        if (auto a = r.axis(z); a && right_stick) v = std::max(v, (*a + 1.0f) / 2.0f);
        if (auto a = r.raw_axis(platform::kRawAxis | raw)) v = std::max(v, (*a + 1.0f) / 2.0f);
        return v;
    };
    s.left_x = axis(PadAxis::LeftX);
    s.left_y = axis(PadAxis::LeftY);
    s.lt = trigger(PadButton::LeftTrigger, PadAxis::LeftZ, platform::kAbsBrake);
    s.rt = trigger(PadButton::RightTrigger, PadAxis::RightZ, platform::kAbsGas);
    // Pads without a right stick report it on the Z axes.
    s.right_x = right_stick ? axis(PadAxis::RightX) : axis(PadAxis::LeftZ);
    s.right_y = right_stick ? axis(PadAxis::RightY) : -axis(PadAxis::RightZ);
    const auto dx = r.axis(PadAxis::DpadX), dy = r.axis(PadAxis::DpadY);
    // A d-pad may arrive as buttons or as an axis, and either is enough.
    s.d_up = on(r.button(PadButton::DpadUp)) || (dy && *dy >= 0.5f);
    s.d_down = on(r.button(PadButton::DpadDown)) || (dy && *dy <= -0.5f);
    s.d_left = on(r.button(PadButton::DpadLeft)) || (dx && *dx <= -0.5f);
    s.d_right = on(r.button(PadButton::DpadRight)) || (dx && *dx >= 0.5f);
    s.a = on(r.button(PadButton::South));
    s.b = on(r.button(PadButton::East));
    s.menu = on(r.button(PadButton::Start));
    // The Linux codes name the button at the top of an Xbox pad BTN_WEST (BTN_Y) and the one
    // on the left BTN_NORTH (BTN_X): taken in that order, X and Y come out swapped.
    const bool swap = info.vendor == 0x045E && info.mapping_source == kFallbackMapping;
    s.x = on(r.button(swap ? PadButton::North : PadButton::West));
    s.y = on(r.button(swap ? PadButton::West : PadButton::North));
    s.lb = on(r.button(PadButton::LeftShoulder)) || on(r.raw_button(platform::kRawButton | platform::kBtnTl));
    s.rb = on(r.button(PadButton::RightShoulder)) || on(r.raw_button(platform::kRawButton | platform::kBtnTr));
    s.view = on(r.button(PadButton::Select)) ? 1 : 0;
    return s;
}

// Codes that no position of this lever uses are dropped, and what remains must equal a position
// exactly. With positions {1} and {1, 2}, active codes {1, 2, 9} reduce to {1, 2} and match index
// 1, not 0. If none of the lever's codes is active, only an empty position can match; of equal
// positions the first wins.
std::optional<std::size_t> match_combo(std::span<const input::ComboSet> combos, const input::ComboSet& active) {
    input::ComboSet relevant;
    for (const input::ComboSet& c : combos)
        for (input::RawCode code : c)
            if (active.contains(code)) relevant.insert(code);
    for (std::size_t i = 0; i < combos.size(); ++i)
        if (combos[i] == relevant) return i;
    return std::nullopt;
}

std::optional<PadSample> read_pad(PadSlot& slot, const input::ModeRecord& record) {
    drain_events(slot);
    std::vector<platform::PadInfo> pads;
    const platform::PadInfo* info = active_pad(slot, pads);
    if (!info) return std::nullopt;
    const auto reading = slot.library->reading(info->id);
    if (!reading) return std::nullopt;

    PadSample sample;
    sample.snapshot = snapshot_pad(*info, *reading);
    const PadSnapshot& s = sample.snapshot;
    bool a = s.a, b = s.b, menu = s.menu;
    if (!slot.combos) {
        sample.kind = kAnalogSample;
        // A d-pad direction overrides the stick with full travel; opposite directions held
        // together fall back to the stick. The sign is turned so that up is negative: a left_y of
        // 0.5 becomes -500.
        sample.y = s.d_up && !s.d_down ? -1000 : s.d_down && !s.d_up ? 1000 : -axis_units(s.left_y);
        sample.x = s.d_left && !s.d_right ? -1000 : s.d_right && !s.d_left ? 1000 : axis_units(s.left_x);
    } else {
        const input::ComboSet active = active_codes(*reading);
        input::ComboSet combo_codes;
        // Codes of both levers are pooled, so a button used by either one is withheld from the
        // menu.
        for (const auto* lever : {&slot.combos->power, &slot.combos->brake})
            for (const input::ComboSet& c : *lever) combo_codes.insert(c.begin(), c.end());
        const auto power = match_combo(slot.combos->power, active);
        const auto brake = match_combo(slot.combos->brake, active);
        // Flag and index for power fill the low two bytes, those for brake the high two. Power at
        // index 4 with no brake match gives 0x00000401, and the cleared brake flag tells the
        // reader to leave that lever alone.
        sample.kind = (power ? 1u : 0u) | static_cast<std::uint32_t>(power.value_or(0) & 0xFF) << 8 |
                      (brake ? 1u : 0u) << 16 | static_cast<std::uint32_t>(brake.value_or(0) & 0xFF) << 24;
        sample.x = sample.y = 0;
        // A button that is part of a lever position is the lever's, not a menu button.
        auto in_combo = [&](PadButton button) {
            const auto code = reading->button_codes[static_cast<std::size_t>(button)];
            return code && combo_codes.contains(*code);
        };
        a = a && !in_combo(PadButton::South);
        b = b && !in_combo(PadButton::East);
        menu = menu && !in_combo(PadButton::Start);
    }
    // The bits are placed where the record expects them. PadState reads its menu codes from entry
    // 4 on, so entries 8, 9 and 12 are its ATS, horn and pause.
    if (a) sample.buttons |= bit_of(record[8]);
    if (b) sample.buttons |= bit_of(record[9]);
    if (menu) sample.buttons |= bit_of(record[12]);
    return sample;
}

// Gives the raw codes held now, in the same form the lever combinations are written in, without
// matching them.
std::optional<input::ComboSet> read_pad_codes(PadSlot& slot) {
    drain_events(slot);
    std::vector<platform::PadInfo> pads;
    const platform::PadInfo* info = active_pad(slot, pads);
    if (!info) return std::nullopt;
    const auto reading = slot.library->reading(info->id);
    if (!reading) return std::nullopt;
    return active_codes(*reading);
}

// Does not drain events, so it speaks of the pad chosen last and gives nothing if that one has
// gone.
std::optional<std::string> describe_pad(PadSlot& slot) {
    std::vector<platform::PadInfo> pads;
    const platform::PadInfo* p = active_pad(slot, pads);
    if (!p) return std::nullopt;
    return fmt::format("{} (os name {}, {:04x}:{:04x}, SDL GUID {}), mapping: {}", p->name, p->os_name,
                       p->vendor.value_or(0), p->product.value_or(0), to_hex(p->uuid), p->mapping_source);
}

bool pad_can_rumble(const PadSlot& slot) {
    std::vector<platform::PadInfo> pads;
    const platform::PadInfo* p = active_pad(slot, pads);
    return p && p->rumble;
}

namespace {

std::uint16_t gain(float level) {
    // Written as a negation so that NaN also gives 0.
    if (!(level > 0)) return 0;
    return saturate_round<std::uint16_t>(std::min(level, 1.0f) * 65535.0f);
}

}  // namespace

std::expected<void, std::string> set_pad_rumble(PadSlot& slot, float strong, float weak,
                                                std::chrono::steady_clock::time_point now) {
    SlotRumble& r = slot.rumble;
    // An effect is bound to a pad at the first level above 0. Asking for silence before that does
    // nothing, and a pad without rumble is quietly accepted.
    if (!r.effects_for) {
        if (!(strong > 0) && !(weak > 0)) return {};
        if (slot.state != SlotState::Active || !slot.library) return {};
        std::vector<platform::PadInfo> pads;
        const platform::PadInfo* p = active_pad(slot, pads);
        if (!p) return std::unexpected(std::string("no gamepad"));
        if (!p->rumble) return {};
        r.effects_for = p->id;
        r.strong = r.weak = 0;
    }
    const std::uint16_t s = gain(strong), w = gain(weak);
    // Levels are compared after conversion, so a change too small for the 16-bit value does not
    // send another command.
    const bool same = s == gain(r.strong) && w == gain(r.weak);
    // An effect plays for a limited time only, so an unchanged level above 0 has to be sent again
    // before it runs out. Silence needs no renewal.
    const bool renew = (s != 0 || w != 0) && now - r.armed >= kRumbleRenewAfter;
    if (same && !renew) {
        r.strong = strong;
        r.weak = weak;
        return {};
    }
    auto played = slot.library->rumble(*r.effects_for, s, w, kRumbleArmMs);
    // On failure the stored levels and time stay as they were, so the next call with the same
    // levels tries again.
    if (!played) return std::unexpected(std::move(played.error()));
    r.strong = strong;
    r.weak = weak;
    r.armed = now;
    return {};
}

}  // namespace vantrel::gamepad
