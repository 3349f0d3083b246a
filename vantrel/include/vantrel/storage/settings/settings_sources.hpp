#pragma once
// Where the settings come from: the built-in defaults, then config.toml, then the VANTREL_*
// variables, then the command-line flags, each later source winning key by key; and the locks,
// which name the flag or variable that fixes a key for the run.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/storage/config/toml.hpp"
#include "vantrel/storage/settings/settings.hpp"

namespace vantrel {

// An outside launcher sets this variable to "bigpicture" when it starts the game in its
// full-screen mode; the game then starts full screen as if VANTREL_FULLSCREEN were 1.
inline constexpr std::string_view LAUNCHER_MODE_VARIABLE = "LAUNCHER_MODE";
// The same launcher names the pad it shows its own button names for; "playstation" makes the
// first-start setup screen name the PlayStation buttons.
inline constexpr std::string_view LAUNCHER_PAD_VARIABLE = "LAUNCHER_PAD_TYPE";

struct ValueFlag {
    std::string_view flag;
    std::string_view key;
};
// The flags that carry their value in the next argument and lock their key. --locale-dir also
// carries a value but has no key and no lock.
inline constexpr std::array<ValueFlag, 10> VALUE_FLAGS = {{
    {"--lang", "lang"},
    {"--font", "font"},
    {"--display-font", "display_font"},
    {"--ui-scale", "ui_scale"},
    {"--hud-layout", "hud_layout"},
    {"--ui-scaling", "ui_scaling"},
    {"--texture-pack", "texture_pack"},
    {"--draw-distance", "draw_distance"},
    {"--audio-resampler", "audio_resampler"},
    {"--movie-scaling", "movie_scaling"},
}};

// Each sets its switch off.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> ALIAS_FLAGS = {{
    {"--original-visibility", "wide_visibility"},
    {"--original-weather", "wide_weather"},
    {"--original-traffic", "far_traffic"},
    {"--uncapped", "vsync"},
}};

// Why a setting cannot be changed at run time: the argument as typed, or the variable's name.
struct SettingLock {
    enum class Kind { Flag, Env };
    Kind kind = Kind::Flag;
    std::string text;
    static SettingLock flag(std::string argument) { return {Kind::Flag, std::move(argument)}; }
    static SettingLock env(std::string name) { return {Kind::Env, std::move(name)}; }
    bool operator==(const SettingLock&) const = default;
};
using SettingLocks = std::map<std::string, SettingLock, std::less<>>;

// One variable of the environment as the system holds it (a path keeps bytes that are not
// UTF-8); absent when unset.
using EnvReader = std::function<std::optional<std::filesystem::path>(std::string_view name)>;
// The process's environment.
EnvReader process_environment();

// Everything the loader reads besides the argument list.
struct SettingsInputs {
    std::optional<std::filesystem::path> config_file;  // config.toml; none without a home folder
    EnvReader env;
    LanguageCheck has_language;
    std::ostream* err = nullptr;  // the warnings, one line each
};

// The variable's value when set and not empty. VANTREL_FULLSCREEN also reads "1" when it is
// not given and the launcher's mode variable is exactly "bigpicture".
std::optional<std::filesystem::path> setting_env_var(std::string_view name, const EnvReader& env);

// The switches of the map of config.toml's other keys (TOML booleans), then its levels.
void apply_config_file(SwitchSet& set, const toml::table& other, std::string_view source, std::ostream& err);
// VANTREL_<SWITCH> for each switch, then the levels' variables.
void apply_switch_env(SwitchSet& set, const EnvReader& env, std::ostream& err);
// Takes the switch and level flags (and a level flag's value) off the list, setting them.
void apply_switch_flags(SwitchSet& set, std::vector<std::string>& args, std::ostream& err);

// An alias, a switch flag or its "--no-" form: the switch's key and value.
std::optional<std::pair<std::string_view, bool>> parse_switch_flag(std::string_view argument);
// A level flag with its "=" part when there is one, or its "--no-" form (value "off").
std::optional<std::pair<std::string_view, std::optional<std::string>>> parse_level_flag(std::string_view argument);

// The keys that a variable or a flag of the full argument list fixes; a flag wins over a
// variable and a later flag over an earlier one.
SettingLocks locked_settings(const std::vector<std::string>& args, const EnvReader& env);
SettingLocks locked_settings(const std::vector<std::string>& args);

}  // namespace vantrel
