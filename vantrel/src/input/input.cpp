/*
 * Sets up the devices for a control mode and turns them into one set of controls per tick. There
 * are three arrangements: the keyboard alone, a primary pad with notches of its own, and hybrid
 * input, where keyboard and pad both act on the notches held in keys. poll_controls goes through
 * poll_devices, which hands over to poll_hybrid when a hybrid pad is set up. The notch accessors
 * follow the same split, and take_over carries the running state into a newly made Input so that
 * changing the mode does not look like new key presses.
 */
#include "vantrel/input/input.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

namespace vantrel::input {

namespace {

void print_fallback(int mode) {
    fmt::print("no gamepad: control mode {} falls back to keyboard mode 0\n", mode);
    std::fflush(stdout);
}

bool shift_held(const KeyTable& keys) { return (keys[0x2A] & 1) || (keys[0x36] & 1); }

}  // namespace

std::expected<Input, Error> Input::make(const PeImage& image, int mode, const InputOptions& options,
                                        const gamepad::PadOpener& open) {
    if (mode < 0 || mode >= kControlModes) return std::unexpected(Error("control modes are 0..=6"));
    auto table = ControlModeTable::load(image);
    if (!table) return std::unexpected(std::move(table.error()));
    Input in;
    in.fixed_hint = options.hint_device;

    if (!options.hybrid_input) {
        // Modes from 4 up belong to a pad; their keyboard part uses mode 0, which is also what
        // remains when no pad is found.
        in.keys = KeyState::for_mode(*table, mode < 4 ? mode : 0);
        if (mode < 4) return in;
        auto config = read_combo_file(mode, options.combo);
        if (!config) return std::unexpected(std::move(config.error()));
        if (options.script_pad == ScriptPad::None && !options.no_pads) {
            gamepad::PadSlot slot = gamepad::open_gamepads(open, config->combos);
            if (slot.state == gamepad::SlotState::Active) in.primary = std::move(slot);
            else in.idle_pads = std::move(slot.library);
        }
        if (!in.primary) {
            print_fallback(mode);
            // Having no pad is a success with keyboard control, not an error.
            return in;
        }
        auto tables = JoystickTables::load(image);
        if (!tables) return std::unexpected(std::move(tables.error()));
        in.pad = PadState::make(*tables, load_calibration(*tables, options.joystick_dat),
                                static_cast<JoystickKind>(config->joystick_kind), options.keyboard_with_controller);
        return in;
    }

    // Loaded for keyboard modes as well, because the Xbox layout takes its record from these
    // tables.
    auto tables = JoystickTables::load(image);
    if (!tables) return std::unexpected(std::move(tables.error()));
    std::optional<JoyConfig> config;
    if (mode >= 4) {
        auto c = read_combo_file(mode, options.combo);
        if (!c) return std::unexpected(std::move(c.error()));
        config = std::move(*c);
    }
    bool available = options.script_pad == ScriptPad::WithPad;
    if (options.script_pad == ScriptPad::None && !options.no_pads) {
        // Kept without an active pad too: one connected later is picked up by its events.
        in.hybrid_slot = gamepad::open_gamepads(open, config ? config->combos : std::nullopt);
        available = in.hybrid_slot->state == gamepad::SlotState::Active;
    }
    if (mode >= 4 && !available) print_fallback(mode);
    in.keys = KeyState::for_mode(*table, mode < 4 ? mode : 0);

    HybridPad& h = in.hybrid_pad.emplace();
    // The joystick layout needs a pad present now and a mode from 4 up whose configured kind is
    // not 0; everything else gets the Xbox layout.
    if (available && config && config->joystick_kind != 0) {
        h.layout = hybrid::Layout::Joystick;
        const auto kind = static_cast<JoystickKind>(config->joystick_kind);
        h.pad = PadState::make(*tables, load_calibration(*tables, options.joystick_dat), kind,
                               options.keyboard_with_controller);
        h.record = h.pad.record;
        // A one-axis pad gives power and brake from the same axis, so the arbiter must hand them
        // over together.
        h.arbiter.linked = kind == JoystickKind::OneAxis;
    } else {
        h.layout = hybrid::Layout::Xbox;
        h.record = tables->records[0];
    }
    // An injected sample replaces the real slot in poll_hybrid; this one starts at rest.
    if (options.script_pad == ScriptPad::WithPad) in.injected = gamepad::PadSample{0, 0, 0, 0, {}};
    else if (options.script_pad == ScriptPad::WithoutPad) in.injected = gamepad::PadSample::no_pad();
    return in;
}

Controls Input::poll_controls(const KeyTable& table, bool shift_gate) {
    if (!device_kind_changed) return poll_devices(table, shift_gate);
    // The first poll after a change of device kind: the devices are read, so that what is held
    // now is not taken for a press on the next tick, but nothing is reported and the keyboard
    // levers stay where they were.
    device_kind_changed = false;
    const std::uint8_t power = keys.power, brake = keys.brake;
    (void)poll_devices(table, shift_gate);
    // Only the keyboard's pair is put back; a pad's own notches already follow its levers after
    // this poll.
    keys.power = power;
    keys.brake = brake;
    return Controls{};
}

Controls Input::poll_devices(const KeyTable& table, bool shift_gate) {
    if (hybrid_pad) return poll_hybrid(table);
    // The keyboard is stepped in every case, even when the pad decides, so its counters and
    // previous word stay current and a held key is not taken for a new press later.
    const Controls k = keys.step(table, 0);
    // While shift is held under the gate the pad is not stepped at all: its counters and notches
    // stay frozen and the keyboard's controls are reported.
    if (shift_gate && shift_held(table)) return k;
    if (!primary) return k;
    if (auto sample = gamepad::read_pad(*primary, pad.record)) {
        last_sample = sample;
        return pad.step(*sample, k.held);
    }
    // Unplugged: the counters clear, the notches stay, the keyboard's pass-through remains.
    const std::uint8_t p = pad.power, b = pad.brake;
    // Stepping can rewrite the notches, as the one-axis branch sets both before it looks at a
    // threshold; hence the copies put back afterwards.
    const Controls c = pad.step(gamepad::PadSample{}, k.held);
    pad.power = p;
    pad.brake = b;
    return c;
}

Controls Input::poll_controls_without_keys() { return poll_controls(KeyTable{}, false); }

// The pad is read first, because its steps feed the keyboard step that follows. The arbiter then
// settles the notches, and last the two button words are merged and given their edges.
Controls Input::poll_hybrid(const KeyTable& table) {
    HybridPad& h = *hybrid_pad;
    std::optional<gamepad::PadSample> sample;
    if (injected) {
        if (!injected->is_no_pad()) sample = injected;
    } else if (hybrid_slot) {
        sample = gamepad::read_pad(*hybrid_slot, h.record);
    }
    last_sample = sample;

    std::uint32_t pad_word = 0;
    StepBytes steps = 0;
    hybrid::LeverReading power_reading, brake_reading;
    // In stick units of -1000 to 1000. Matched lever positions use 0 instead, where a change of a
    // single index already counts as movement.
    std::int32_t tolerance = 50;
    if (sample && h.layout == hybrid::Layout::Xbox) {
        const hybrid::XboxWord w = hybrid::xbox_layout_word(h.directions, sample->snapshot);
        pad_word = w.buttons;
        // Set only on the tick Y goes down, like the one-tick auto run of the keyboard.
        if (sample->snapshot.y && !h.y_held) pad_word |= button::kAutoRun;
        steps = w.steps;
        h.y_held = sample->snapshot.y;
    } else if (sample) {
        // Only the held bits are used, and no keyboard word is passed in: the keyboard joins in
        // the merge below, and edges are taken from the result.
        pad_word = h.pad.step(*sample, 0).held;
        if (sample->kind == gamepad::kAnalogSample) {
            power_reading = {true, sample->y};
            brake_reading = {true, h.pad.kind == JoystickKind::OneAxis ? sample->y : sample->x};
        } else {
            power_reading = {(sample->kind & 1) != 0, static_cast<std::int32_t>((sample->kind >> 8) & 0xFF)};
            brake_reading = {((sample->kind >> 16) & 1) != 0, static_cast<std::int32_t>(sample->kind >> 24)};
            tolerance = 0;
        }
    } else {
        // Forgetting the directions makes a stick pass the higher switch-on limit again after a
        // reconnect.
        h.directions = {};
    }

    // Taken before the step, since the arbiter recognises a keyboard movement by the notch
    // changing across it.
    const std::uint8_t power_before = keys.power, brake_before = keys.brake;
    const Controls k = keys.step(table, steps);
    if (h.layout == hybrid::Layout::Joystick) {
        const auto [p, b] = h.arbiter.resolve(power_reading, brake_reading, {power_before, keys.power, h.pad.power},
                                              {brake_before, keys.brake, h.pad.brake}, tolerance);
        // Writing the result back makes the next key step start from the notch the pad's lever
        // left, not from an old keyboard notch.
        keys.power = p;
        keys.brake = b;
    }

    const std::uint32_t words[] = {k.held, pad_word};
    const std::uint32_t held = h.merged.merge(words);
    // Edges come from the merged word, so pressing a key for a button the pad already holds is no
    // second press.
    const Controls c = Controls::from_words(held, h.previous_merged);
    h.previous_merged = held;

    // A count of 1 means the key went down on this tick; keys merely held do not claim the hint.
    const bool key_pressed = std::ranges::any_of(keys.counters, [](std::uint16_t n) { return n == 1; });
    h.hints.update(key_pressed, sample ? std::optional(hybrid::pad_activity(sample->snapshot)) : std::nullopt);
    return c;
}

// Hybrid input leaves primary empty, so its levers are read from keys like those of the plain
// keyboard.
std::uint8_t Input::power() const { return primary ? pad.power : keys.power; }
std::uint8_t Input::brake() const { return primary ? pad.brake : keys.brake; }

void Input::set_notches(std::uint8_t p, std::uint8_t b) {
    if (primary) {
        pad.power = p;
        pad.brake = b;
    } else {
        keys.power = p;
        keys.brake = b;
    }
}

bool Input::hybrid_pad_present() const {
    if (!hybrid_pad) return false;
    // An injected sample decides alone, whatever a slot would say.
    if (injected) return !injected->is_no_pad();
    return hybrid_slot && hybrid_slot->state == gamepad::SlotState::Active;
}

void Input::release_software_levers() {
    // With hybrid input and its pad there, the pair is the pad's: a pad in the joystick layout
    // keeps levers of its own, and the pair goes back to where they stand; one in the Xbox
    // layout steps the pair itself, which stays. Either way a player whose levers are released
    // does not find the emergency brake on at the next leg.
    if (analog_levers()) return;
    if (hybrid_pad_present()) {
        // Analog levers have returned above, so this is the digital pad, whose stepped notches are
        // copied to the pair.
        if (hybrid_pad->layout == hybrid::Layout::Joystick) set_notches(hybrid_pad->pad.power, hybrid_pad->pad.brake);
        return;
    }
    set_notches(0, kEmergencyBrake);
}

void Input::reset_start_notches() {
    if (hybrid_pad_present()) {
        // The pad's levers give the pair, and neither lever stays taken over by the keyboard.
        HybridPad& h = *hybrid_pad;
        if (h.layout == hybrid::Layout::Joystick) set_notches(h.pad.power, h.pad.brake);
        h.arbiter.power_keyboard = h.arbiter.brake_keyboard = false;
        h.arbiter.power_saved = h.arbiter.brake_saved = {};
        return;
    }
    // A primary pad with analog levers gives its notches by position at the next reading. Hybrid
    // input whose pad is absent does not stop here and starts with the emergency brake.
    if (!hybrid_pad && primary && analog_levers()) return;
    set_notches(0, kEmergencyBrake);
}

// 0 is the keyboard, 1 and up a primary pad by kind, 4 the Xbox layout and 5 and up the joystick
// layout by kind. The ranges stay apart while kinds run from 0 to 2; take_over only asks whether
// two values are equal.
std::uint8_t Input::device_kind() const {
    if (hybrid_pad)
        return hybrid_pad->layout == hybrid::Layout::Xbox ? 4 : static_cast<std::uint8_t>(5 + static_cast<int>(hybrid_pad->pad.kind));
    if (primary) return static_cast<std::uint8_t>(1 + static_cast<int>(pad.kind));
    return 0;
}

void Input::take_over(Input& old) {
    // Key state moves over whatever the device, so a key held through the change goes on counting
    // instead of starting again at 1.
    keys.counters = old.keys.counters;
    keys.previous = old.keys.previous;
    keys.power = old.keys.power;
    keys.brake = old.keys.brake;
    if (device_kind() != old.device_kind()) {
        // The old pad state means nothing to another kind of device, so it is left behind and the
        // next poll reports nothing.
        device_kind_changed = true;
        return;
    }
    if (hybrid_pad && old.hybrid_pad) {
        // The trackers and the levers' positions; the tables, the record and the calibration
        // are the new input's own.
        HybridPad& h = *hybrid_pad;
        const HybridPad& o = *old.hybrid_pad;
        h.directions = o.directions;
        h.y_held = o.y_held;
        h.arbiter.power_keyboard = o.arbiter.power_keyboard;
        h.arbiter.brake_keyboard = o.arbiter.brake_keyboard;
        h.arbiter.power_saved = o.arbiter.power_saved;
        h.arbiter.brake_saved = o.arbiter.brake_saved;
        h.merged = o.merged;
        h.previous_merged = o.previous_merged;
        h.hints = o.hints;
        h.pad.previous = o.pad.previous;
        h.pad.eb_counter = o.pad.eb_counter;
        h.pad.power = o.pad.power;
        h.pad.brake = o.pad.brake;
    }
}

// The Xbox layout moves the notches in steps, so it does not count as analog even though it reads
// sticks and triggers.
bool Input::analog_levers() const {
    if (hybrid_pad)
        return hybrid_pad->layout == hybrid::Layout::Joystick && hybrid_pad->pad.kind != JoystickKind::Digital;
    return primary && pad.kind != JoystickKind::Digital;
}

hybrid::Device Input::hint_device() const {
    if (fixed_hint == HintDevice::Pad) return hybrid::Device::Pad;
    if (fixed_hint == HintDevice::Keyboard) return hybrid::Device::Keyboard;
    return hybrid_pad ? hybrid_pad->hints.last : hybrid::Device::Keyboard;
}

// A slot with a library but no pad is still returned; set_pad_rumble copes with the missing pad.
gamepad::PadSlot* Input::slot_in_use() {
    std::optional<gamepad::PadSlot>& slot = hybrid_pad ? hybrid_slot : primary;
    if (!slot || slot->state == gamepad::SlotState::Unavailable) return nullptr;
    return &*slot;
}

namespace {

void rumble_or_print(gamepad::PadSlot& slot, float strong, float weak) {
    auto r = gamepad::set_pad_rumble(slot, strong, weak);
    // Only the first failure is printed. The flag outlives a change of pad, so a device that keeps
    // failing does not fill the output.
    if (r || slot.rumble.error_printed) return;
    slot.rumble.error_printed = true;
    fmt::print("vibration: {}\n", r.error());
    std::fflush(stdout);
}

}  // namespace

void Input::set_rumble(float strong, float weak) {
    // An injected sample has no hardware behind it to vibrate.
    if (injected) return;
    if (gamepad::PadSlot* slot = slot_in_use()) rumble_or_print(*slot, strong, weak);
}

void Input::stop_rumble() {
    gamepad::PadSlot* slot = slot_in_use();
    // If no effect was ever bound there is nothing to stop, and the pad is not touched.
    if (!slot || !slot->rumble.effects_for) return;
    // Read before the stop, which overwrites the stored levels with 0. The caller is blocked for
    // 100 ms only if something was really running.
    const bool running = slot->rumble.strong > 0 || slot->rumble.weak > 0;
    rumble_or_print(*slot, 0, 0);
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool Input::can_rumble() const {
    if (injected) return false;
    const std::optional<gamepad::PadSlot>& slot = hybrid_pad ? hybrid_slot : primary;
    return slot && slot->state != gamepad::SlotState::Unavailable && gamepad::pad_can_rumble(*slot);
}

}  // namespace vantrel::input
