#pragma once
// The modes/ folder (docs/architecture.md): the command line's options, the play command, the
// route viewer, shots and the layer dump, and the label audit. It may include platform/ to
// import/.
//
// The game program's command line: the options of the game, of `play`, and of `view` and
// `shot`, parsed into the records their runs take.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/import/import.hpp"
#include "vantrel/input/script/input_script.hpp"
#include "vantrel/storage/settings/settings.hpp"
#include "vantrel/storage/settings/settings_sources.hpp"

namespace vantrel::entry {

struct FrameSize {
    std::uint32_t width = 1280;
    std::uint32_t height = 800;
    bool operator==(const FrameSize&) const = default;
};

struct ShotRequest {
    std::uint64_t ticks = 0;
    std::filesystem::path file;
    bool operator==(const ShotRequest&) const = default;
};

struct InputOptions {
    std::optional<std::filesystem::path> joystick_dat;
    std::optional<std::filesystem::path> combo;
    bool hybrid_input = false;
    bool keyboard_with_controller = false;
    bool headless = false;  // some argument is "--shot"
    std::optional<script::DeviceHint> hint_device;

    // No paths; the hint from VANTREL_HINT_DEVICE when it holds text, whose unknown word fails
    // even where --hint-device follows.
    static std::expected<InputOptions, Error> make(bool hybrid_input, bool keyboard_with_controller,
                                                   bool headless, const EnvReader& env);
    bool operator==(const InputOptions&) const = default;
};

struct RunOptions {
    Settings settings;
    SettingLocks locks;
    InputOptions input;
    std::optional<std::filesystem::path> inputs;
    std::optional<std::filesystem::path> save;
    std::optional<std::filesystem::path> replays;
    std::optional<ShotRequest> shot;
    FrameSize size;
    bool mute = false;
    bool first_run = false;
    bool debug_title = false;  // a "--debug-title" was removed
    // The releases the first-start setup screen's import checks against: the program's own,
    // the ones `vantrel import` uses.
    ImportManifests manifests;
};

struct PlayOptions {
    Settings settings;
    InputOptions input;
    std::optional<std::filesystem::path> inputs;
    std::optional<std::filesystem::path> save;
    std::optional<std::filesystem::path> replays;
    std::optional<ShotRequest> shot;
    FrameSize size;
    bool mute = false;
    std::uint64_t stage = 0;
    std::uint64_t difficulty = 0;
    bool difficulty_from_save = true;
    std::uint64_t station = 0;
    std::uint64_t keys = 0;  // the joystick mode
    std::optional<std::uint32_t> global_tick;
    std::optional<std::uint8_t> speedometer;
    std::optional<bool> ending;  // true for "full"
    bool intro = false;
    bool replay = false;
    bool keep_failed_replay = false;
    bool debug_title = false;
};

struct ViewOptions {
    std::string route;
    std::optional<std::filesystem::path> out;
    float at = 0;      // metres
    float speed = 80;  // km/h
    FrameSize size;
    std::uint64_t gradient_variant = 0;
    bool hud = false;
    bool fog = false;   // "--fog" was given, looked for before the settings take it
    bool shot = false;  // the `shot` subcommand
    Settings settings;
    bool debug_title = false;
};

// What the parsers read besides the arguments: the settings' sources (config.toml, the
// environment, the warnings' stream) and the environment for VANTREL_HINT_DEVICE.
struct OptionSources {
    SettingsInputs settings;
};
// The process's own.
OptionSources process_option_sources();

// The game's options, `args` without the program path.
std::expected<RunOptions, Error> parse_game_options(std::vector<std::string> args, const OptionSources& sources);
// The arguments after "play".
std::expected<PlayOptions, Error> parse_play_options(std::vector<std::string> args, const OptionSources& sources);
// The arguments from the subcommand word ("view" or "shot") on.
std::expected<ViewOptions, Error> parse_view_options(std::vector<std::string> args, const OptionSources& sources);

// The device word of --hint-device: the word or "hint device {}: pad or keyboard".
std::expected<script::DeviceHint, Error> parse_hint_device(std::string_view text);

// Remove every "--first-run" / "--debug-title"; true when one was there.
bool drop_first_run_args(std::vector<std::string>& args);
bool drop_debug_title_args(std::vector<std::string>& args);

// The program's arguments with --data and --disc (each with its value) and every "--console"
// taken out, and the two values.
struct EntryArgs {
    std::vector<std::string> args;  // program path first
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> disc;
};
EntryArgs split_entry_args(const std::vector<std::string>& args);
// The same of the process's arguments, recording --data and --disc for the run.
EntryArgs process_entry_args();

}  // namespace vantrel::entry
