/*
 * Lets keyboard and pad work side by side: it maps a pad snapshot to buttons and lever steps,
 * decides which device holds each lever, repeats directions over the merged buttons and follows
 * which device was used last. The parts do not call one another. Each keeps its own memory of
 * earlier ticks, so the caller must hold on to the objects and run them once per tick.
 */
#include "vantrel/input/hybrid/hybrid.hpp"

#include <cmath>
#include <limits>

namespace vantrel::hybrid {

namespace {

// On past 0.5, and once on it stays on while past 0.35, so a stick resting near the
// threshold does not chatter.
bool hysteresis(bool was_on, float v, bool negative) {
    const float limit = was_on ? 0.35f : 0.5f;
    return negative ? v <= -limit : v >= limit;
}

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

enum class Source { Keyboard, Pad };

// The keyboard takes the lever as soon as it moves a notch, and the pad gets it back when its
// reading leaves the saved one by more than the tolerance. With 200 saved and a tolerance of 50,
// 250 stays with the keyboard and 251 returns to the pad. If no valid reading was saved, the first
// valid one is enough.
Source arbitrate(bool keyboard_moved, bool& owned, LeverReading& saved, LeverReading reading, std::int32_t tolerance) {
    if (keyboard_moved) {
        if (!owned) {
            // Saved only at the takeover; refreshing it on further key steps would hide a lever
            // that is being moved slowly.
            saved = reading;
            owned = true;
        }
        return Source::Keyboard;
    }
    if (!owned) return Source::Pad;
    if (reading.valid && (!saved.valid || distance(reading.value, saved.value) > tolerance)) {
        owned = false;
        return Source::Pad;
    }
    return Source::Keyboard;
}

}  // namespace

XboxWord xbox_layout_word(DirectionState& d, const gamepad::PadSnapshot& p) {
    const DirectionState was = d;
    d[0] = hysteresis(was[0], p.left_y, false);
    d[1] = hysteresis(was[1], p.left_y, true);
    d[2] = hysteresis(was[2], p.left_x, true);
    d[3] = hysteresis(was[3], p.left_x, false);
    d[4] = hysteresis(was[4], p.right_y, false);
    d[5] = hysteresis(was[5], p.right_y, true);
    d[6] = hysteresis(was[6], p.lt, false);
    d[7] = hysteresis(was[7], p.rt, false);

    // Any d-pad press on an axis silences the stick on that axis, so left and right together give
    // neither, whatever the stick says.
    const bool dpad_v = p.d_up || p.d_down, dpad_h = p.d_left || p.d_right;
    const bool up = dpad_v ? p.d_up && !p.d_down : d[0] && !d[1];
    const bool down = dpad_v ? p.d_down && !p.d_up : d[1] && !d[0];
    const bool left = dpad_h ? p.d_left && !p.d_right : d[2] && !d[3];
    const bool right = dpad_h ? p.d_right && !p.d_left : d[3] && !d[2];

    namespace b = input::button;
    XboxWord w;
    if (up) w.buttons |= b::kUp;
    if (down) w.buttons |= b::kDown;
    if (left) w.buttons |= b::kLeft;
    if (right) w.buttons |= b::kRight;
    if (p.a) w.buttons |= b::kConfirm | b::kAts;
    if (p.b) w.buttons |= b::kCancel;
    if (p.x) w.buttons |= b::kHorn;
    if (p.menu) w.buttons |= b::kPause;

    // The left stick's X moves only the menu cursor, never the brake.
    const bool power_up = down || d[6];
    const bool power_down = up || p.lb;
    const bool brake_up = (p.d_right && !p.d_left) || (d[4] && !d[5]) || d[7];
    const bool brake_down = (p.d_left && !p.d_right) || (d[5] && !d[4]) || p.rb;
    // One byte per step in the order power up, power down, brake up, brake down, as
    // KeyState::step_notches reads them.
    w.steps = (power_up ? 1u : 0u) | (power_down ? 1u : 0u) << 8 | (brake_up ? 1u : 0u) << 16 |
              (brake_down ? 1u : 0u) << 24;
    return w;
}

std::pair<std::uint8_t, std::uint8_t> LeverArbiter::resolve(LeverReading power, LeverReading brake,
                                                            LeverNotches pn, LeverNotches bn,
                                                            std::int32_t tolerance) {
    const bool power_moved = pn.before != pn.after;
    const bool brake_moved = bn.before != bn.after;
    Source ps = arbitrate(power_moved || (linked && brake_moved), power_keyboard, power_saved, power, tolerance);
    Source bs = arbitrate(brake_moved || (linked && power_moved), brake_keyboard, brake_saved, brake, tolerance);
    // Linked levers share one physical control. Once the pad has won back either half it gets
    // both, or power and brake could come from different devices.
    if (linked && ps != bs) {
        power_keyboard = brake_keyboard = false;
        ps = bs = Source::Pad;
    }
    return {ps == Source::Keyboard ? pn.after : pn.pad, bs == Source::Keyboard ? bn.after : bn.pad};
}

std::uint32_t MergedRepeat::merge(std::span<const std::uint32_t> words) {
    std::uint32_t w = 0;
    for (std::uint32_t x : words) w |= x;
    // Pulses made by each device are dropped and made again from the merged directions; otherwise
    // two devices holding the same direction would repeat out of step.
    w &= ~0xF0u;
    constexpr std::uint32_t kPulse[] = {input::button::kUpPulse, input::button::kDownPulse,
                                        input::button::kLeftPulse, input::button::kRightPulse};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint16_t before = counters[i];
        if (w & (1u << i)) {
            if (counters[i] < std::numeric_limits<std::uint16_t>::max()) ++counters[i];
        } else {
            counters[i] = 0;
        }
        // Pulses fall on counts 1, 9, 12, 15 and so on: one at once, a pause, then every third
        // tick.
        if ((w & (1u << i)) && (before == 0 || (counters[i] >= 9 && counters[i] % 3 == 0))) w |= kPulse[i];
    }
    return w;
}

Device HintTracker::update(bool key_pressed, const std::optional<PadActivity>& pad) {
    // Without a pad the references are cleared, so a pad that returns is compared with a resting
    // one.
    if (!pad) {
        axes = {};
        buttons = 0;
        last = Device::Keyboard;
        return last;
    }
    bool moved = false;
    for (std::size_t i = 0; i < 6; ++i)
        if (std::fabs(pad->axes[i] - axes[i]) > 0.25f) moved = true;
    // The reference moves only with a real movement, so slow travel adds up until it passes 0.25
    // while jitter around one spot never does.
    if (moved) axes = pad->axes;
    if (key_pressed) last = Device::Keyboard;
    else if (moved || (pad->buttons & ~buttons) != 0) last = Device::Pad;
    buttons = pad->buttons;
    return last;
}

// The bit and axis order matters only in staying the same from tick to tick, as HintTracker
// compares each activity with the last.
PadActivity pad_activity(const gamepad::PadSnapshot& s) {
    PadActivity a;
    const bool bits[] = {s.a, s.b, s.x, s.y, s.lb, s.rb, s.menu, s.view != 0, s.d_up, s.d_down, s.d_left, s.d_right};
    for (std::size_t i = 0; i < 12; ++i)
        if (bits[i]) a.buttons |= 1u << i;
    a.axes = {s.left_x, s.left_y, s.right_x, s.right_y, s.lt, s.rt};
    return a;
}

}  // namespace vantrel::hybrid
