// The save and the parameters of a run of the play command.

#include <iostream>

#include "vantrel/base/files.hpp"
#include "vantrel/modes/command/play_command.hpp"

namespace vantrel::play {

// Without a save file, the save is opened from the home path, which may be empty. With one, the
// home path is ignored and the file's bytes are laid over the default image, so the defaults are
// there beneath them.
std::expected<Save, Error> load_save_for_run(const PeImage& image, const std::optional<std::filesystem::path>& home,
                                             const std::optional<std::filesystem::path>& save_file) {
    if (!save_file) return Save::open(image, home);
    auto bytes = read_whole_file(*save_file);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(path_text(*save_file)));
    auto factory = default_save_image(image);
    if (!factory) return std::unexpected(std::move(factory.error()));
    // A save read this way has no path: nothing is ever written back to it.
    return unpack_save(image_over_factory(*factory, *bytes).image, std::nullopt);
}

// The difficulty sits in the top two bits of byte 7 of the save: 0x80 >> 6 gives 2. For a replay,
// the difficulty kept under the key wins if there is one; otherwise the save's value stands.
std::uint64_t play_difficulty(const Save& save, bool replay, std::int32_t key) {
    std::uint64_t difficulty = save.image[7] >> 6;
    if (replay)
        if (const auto kept = save.replays.kept_difficulty(key)) difficulty = static_cast<std::uint64_t>(*kept);
    return difficulty;
}

// Several errors can arrive together and one is returned: first the run's own, then the loop's,
// then the save's.
std::expected<void, Error> play_window_outcome(std::optional<Error> deferred, std::optional<Error> loop,
                                               std::optional<Error> save) {
    if (deferred) return std::unexpected(std::move(*deferred));
    if (loop) return std::unexpected(std::move(*loop));
    if (save) return std::unexpected(std::move(*save));
    return {};
}

RunSetup play_setup(const entry::PlayOptions& o) {
    RunSetup s;
    s.settings = o.settings;
    s.input.joystick_dat = o.input.joystick_dat;
    s.input.combo = o.input.combo;
    s.input.hybrid_input = o.input.hybrid_input;
    s.input.keyboard_with_controller = o.input.keyboard_with_controller;
    // A headless run reads no pads: its inputs are the script's.
    s.input.no_pads = o.input.headless;
    if (o.input.hint_device)
        s.input.hint_device =
            *o.input.hint_device == script::DeviceHint::Pad ? input::HintDevice::Pad : input::HintDevice::Keyboard;
    s.inputs = o.inputs;
    s.stage = o.stage;
    // Provisional: run_play_command overwrites it from the save unless --difficulty was given.
    s.difficulty = o.difficulty;
    s.station = o.station;
    s.control_mode = static_cast<std::uint8_t>(o.keys);
    s.output_size = {o.size.width, o.size.height};
    s.speedometer = o.speedometer;
    // A picture run is always muted, in step with run_play_command, which opens no sound for it.
    s.mute = o.mute || o.shot.has_value();
    s.playback = PlaybackGates::allowed();
    s.replay = o.replay;
    s.keep_replay_on_leave = o.keep_failed_replay;
    s.save = o.save;
    s.replays = o.replays;
    return s;
}

}  // namespace vantrel::play
