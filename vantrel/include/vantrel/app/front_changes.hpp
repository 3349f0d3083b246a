#pragma once
// What the App does when a front-end screen reports a change: a game option is written into
// the save image and takes effect (the input rebuilt for a new control mode, the sound muted
// or back on), a port setting takes effect and is written into config.toml, the language
// chosen at the first start is installed and remembered, and a finished lever calibration is
// written into joystick.dat. A shot run changes the running game alone: it writes no file and
// warns of none.

#include <cstdint>
#include <expected>
#include <optional>

#include "vantrel/app/app.hpp"
#include "vantrel/app/calibrate_screen.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/input/tables.hpp"
#include "vantrel/storage/settings/settings.hpp"
#include "vantrel/play/sound/sound.hpp"

namespace vantrel::app {

// An option row left with its value accepted; the save written after it whatever changed.
std::expected<void, Error> apply_option_change(App& app, std::size_t row, std::int32_t value,
                                               front::SoundCodes& sounds);

// The sound option on the sound front. The interface sounds already queued this tick (plays)
// are played first and leave the list; a front that mutes through its output keeps producing
// commands, any other stops everything while muted, and when sound comes back after such a
// stop the title music is queued again.
void apply_mute(sound::Sound& sound, front::SoundCodes& sounds, bool muted);

// A port setting changed on the screen: its reaction by key, then its key written into
// config.toml.
std::expected<void, Error> apply_port_setting(App& app, std::size_t item);

// The language chosen at the first start installed, then remembered in config.toml.
std::expected<void, Error> choose_language(App& app, std::uint8_t language);

// The sound front's settings word as the settings give it.
sound::AudioSettings audio_settings(const Settings& settings);

// --- the calibration screen in the App ------------------------------------------------------

// Title item 4: the screen, with its texts when the interface texts are on.
CalibrateScreen enter_calibration(App& app);

// The pad sample the screen takes this tick: the script's, else the device's (the hybrid
// pad's slot when it is in use, else the joystick mode's); a neutral sample without either.
gamepad::PadSample calibration_sample(input::Input& input);

// One tick of the screen: the state stays, or becomes the title with the calibration item
// selected; the calibration when the screen completed it.
std::optional<input::Calibration> step_calibration(App& app, CalibrateScreen& screen, const front::MenuInput& controls,
                                                   const front::MenuContext& context, front::SoundCodes& sounds);

// A completed calibration into joystick.dat (a failed write is fatal), the save written, the
// input rebuilt on it; nothing in a shot run.
std::expected<void, Error> store_calibration(App& app, const input::Calibration& calibration);

}  // namespace vantrel::app
