#pragma once
// The input/ folder (docs/architecture.md): keyboard and gamepad input turned into notches and
// buttons, the gamepad, hybrid input, rumble and the input scripts. It may include platform/,
// storage/ and english/.
//
// The game's whole input state for a control mode 0 to 6, built once and polled once per
// tick. Its three parts (the keyboard, the hybrid pad, the gamepad slots) are plain members,
// so that a rebuild for a new mode or new settings can carry them into the new `Input`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/input/gamepad/pad_sample.hpp"
#include "vantrel/input/gamepad/pad_slot.hpp"
#include "vantrel/input/hybrid/hybrid.hpp"
#include "vantrel/input/controls.hpp"

namespace vantrel::input {

enum class HintDevice : std::uint8_t { Follow, Pad, Keyboard };
enum class ScriptPad : std::uint8_t { None, WithPad, WithoutPad };

struct InputOptions {
    std::optional<std::filesystem::path> joystick_dat;
    std::optional<std::filesystem::path> combo;
    bool keyboard_with_controller = false;
    bool hybrid_input = false;
    bool no_pads = false;
    HintDevice hint_device = HintDevice::Follow;
    ScriptPad script_pad = ScriptPad::None;
};

// The pad side of hybrid input.
struct HybridPad {
    hybrid::Layout layout = hybrid::Layout::Xbox;
    PadState pad;         // its own lever state in the joystick layout
    ModeRecord record{};  // mode 4's record in the Xbox layout
    hybrid::DirectionState directions{};
    bool y_held = false;
    hybrid::LeverArbiter arbiter;
    hybrid::MergedRepeat merged;
    std::uint32_t previous_merged = 0;
    hybrid::HintTracker hints;
};

class Input {
public:
    // `open` opens the gamepad library (SDL's in the game).
    static std::expected<Input, Error> make(const PeImage& image, int mode, const InputOptions& options,
                                            const gamepad::PadOpener& open = platform::open_sdl_pads);

    // One tick: the key table, and whether holding Shift keeps a joystick mode from reading
    // the pad this tick. Moves the notches, read with power() and brake() after it. The first
    // poll after a marked change of device kind reports no controls and keeps the keyboard's
    // notches.
    Controls poll_controls(const KeyTable& keys, bool shift_gate);
    // The form without a keyboard.
    Controls poll_controls_without_keys();

    std::uint8_t power() const;
    std::uint8_t brake() const;
    // Sets the pair power() and brake() read: a replay's levers, or the levers a pause kept.
    void set_notches(std::uint8_t power, std::uint8_t brake);
    // After a forced brake or a leg's set-up: software levers go to power 0 and the emergency
    // brake; absolute levers stay where the device holds them, and with hybrid input and its
    // pad there the pair is the pad's (its own levers' positions in the joystick layout, the
    // pair as it stands in the Xbox layout).
    void release_software_levers();
    // Before a run started without a lever check: with hybrid input and its pad there, the
    // pair is the pad's as above and the keyboard's takeover of its levers ends; with hybrid
    // input and no pad, or with the keyboard alone, P0 and the emergency brake; a pad of a
    // joystick mode keeps the positions of absolute levers and is put at P0 and the emergency
    // brake otherwise.
    void reset_start_notches();
    // Hybrid input with its pad there (a scripted one, or a slot whose pad is available).
    bool hybrid_pad_present() const;
    // What kind of device moves the levers: 0 the keyboard, 1 + the joystick kind for the pad
    // of a joystick mode, 4 a hybrid pad in the Xbox layout, 5 + the joystick kind for one in
    // the joystick layout.
    std::uint8_t device_kind() const;
    // A rebuilt input taking over from the one it replaces: the keyboard always; of the same
    // kind of device, also the hybrid pad's trackers and lever positions; of another kind,
    // the change is marked, so that the first poll reports nothing (see poll_controls).
    void take_over(Input& old);
    bool analog_levers() const;
    hybrid::Device hint_device() const;
    bool is_hybrid() const { return hybrid_pad.has_value(); }

    // Rumble on the pad in use. set_rumble and can_rumble do nothing while a script injects
    // pad samples; a failure is printed once per slot and otherwise ignored.
    void set_rumble(float strong, float weak);
    // Stops the motors; when one was running, waits 100 ms so that the stop reaches the
    // device before the caller goes on (it may be about to exit).
    void stop_rumble();
    bool can_rumble() const;

    KeyState keys;
    PadState pad;                                // a non-hybrid joystick mode's levers
    std::optional<gamepad::PadSlot> primary;     // the pads of a non-hybrid joystick mode
    std::optional<HybridPad> hybrid_pad;         // set when hybrid input is on
    std::optional<gamepad::PadSlot> hybrid_slot; // absent with no_pads or a script
    // The gamepad library that a keyboard mode (or a pad mode without a pad) keeps open and
    // unread, for a rebuild into a pad mode to pick its pad from.
    std::unique_ptr<platform::PadBackend> idle_pads;
    std::optional<gamepad::PadSample> last_sample;
    // The input script's sample of this tick; a sample marked as no pad counts as none.
    std::optional<gamepad::PadSample> injected;
    HintDevice fixed_hint = HintDevice::Follow;
    // Set by take_over when the kind of device changed; the next poll clears it.
    bool device_kind_changed = false;

private:
    Controls poll_devices(const KeyTable& keys, bool shift_gate);
    Controls poll_hybrid(const KeyTable& keys);
    gamepad::PadSlot* slot_in_use();
};

}  // namespace vantrel::input
