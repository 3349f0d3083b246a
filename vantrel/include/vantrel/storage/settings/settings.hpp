#pragma once
// The storage/ folder (docs/architecture.md): settings and config.toml, the home and data
// folders, the save, stored replays, the log files and issue marks. It may include platform/.
//
// The settings record: every user-adjustable choice of the game, the table of its on/off
// switches, the lookups by configuration key, and the word and number parsers that the
// config file, the environment and the command line share (settings_sources.hpp applies them).
//
// Every setting has one name, its configuration key; its flag is "--" and the key with "-" for
// "_", its variable "VANTREL_" and the key in upper case. Off is the source game's behaviour.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/audio/resampler.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel {

// The 2D layout: the 4:3 design, or the driving HUD at the window's edges.
enum class HudLayoutMode : std::uint8_t { Original = 0, Enhanced = 1 };
// How the 2D layer reaches the window.
enum class UiScaling : std::uint8_t { Smooth = 0, Integer = 1, Nearest = 2 };

// The intro movie's filter.
class MovieScaling {
public:
    enum Value : std::uint8_t { Smooth = 0, Sharp = 1, Nearest = 2 };
    constexpr MovieScaling(Value v = Smooth) : v_(v) {}  // NOLINT: a value of the enumeration
    constexpr operator Value() const { return v_; }      // NOLINT: switch over the variants
    // "smooth", "sharp" or "nearest", trimmed and in any ASCII case.
    static std::optional<MovieScaling> parse(std::string_view text);

private:
    Value v_;
};

// The 3D view's far plane: 320 m, twice, three times, or 1280 m.
class DrawDistance {
public:
    enum Value : std::uint8_t { Original = 0, X2 = 1, X3 = 2, Max = 3 };
    constexpr DrawDistance(Value v = X2) : v_(v) {}  // NOLINT: a value of the enumeration
    constexpr operator Value() const { return v_; }  // NOLINT: switch over the variants
    // "original", "2x" or "2", "3x" or "3", "max", trimmed and in any ASCII case.
    static std::optional<DrawDistance> parse(std::string_view text);

private:
    Value v_;
};

// The multiple of the 640 × 480 canvas: following the window height, or fixed.
struct UiScale {
    std::optional<std::uint32_t> fixed;  // none: Auto
    static UiScale automatic() { return {}; }
    static UiScale fixed_at(std::uint32_t multiple) { return {multiple}; }
    bool is_auto() const { return !fixed; }
    bool operator==(const UiScale&) const = default;
};

// The 39 switch keys in record order. The loader and the lock builder walk this order.
inline constexpr std::array<std::string_view, 39> SWITCHES = {
    "wide_visibility", "square_pixels", "stable_track_variants", "texture_filtering",
    "ground_variation", "ground_detiling", "fog", "wide_weather", "wide_coupling_band",
    "cab_fov_fixed", "far_traffic", "max_lod", "even_track_width", "early_activation",
    "distance_fade", "fine_depth", "interpolate", "vsync", "fullscreen", "wide_menus",
    "hud_upscale", "one_line_captions", "staff_kanji", "landmark_names", "dreamcast_plates",
    "board_names", "subtitles", "save_on_change", "save_timed_out_names", "hybrid_input",
    "keyboard_with_controller", "exit_no_to_menu", "movie_in_menu", "unique_routes",
    "pc_start_times", "pc_result_monitor", "pc_station_caption", "smooth_volume",
    "extra_sound_voices",
};

// The three levels in their order; each level's table starts with its off value.
inline constexpr std::array<std::string_view, 3> LEVELS = {"msaa", "anisotropic", "master_volume"};

// The switches and levels: a plain copyable record.
struct SwitchSet {
    std::uint16_t msaa = 1;
    std::uint16_t anisotropic = 1;
    std::uint16_t master_volume = 100;  // per cent

    bool wide_visibility = true;
    bool square_pixels = false;
    bool stable_track_variants = false;
    bool texture_filtering = false;
    bool ground_variation = false;
    bool ground_detiling = false;
    bool fog = true;
    bool wide_weather = true;
    bool wide_coupling_band = true;
    bool cab_fov_fixed = true;
    bool far_traffic = true;
    bool max_lod = true;
    bool even_track_width = true;
    bool early_activation = true;
    bool distance_fade = true;
    bool fine_depth = true;
    bool interpolate = true;
    bool vsync = true;
    bool fullscreen = false;
    bool wide_menus = true;
    bool hud_upscale = false;
    bool one_line_captions = true;
    bool staff_kanji = true;
    bool landmark_names = true;
    bool dreamcast_plates = true;
    bool board_names = true;
    bool subtitles = true;
    bool save_on_change = true;
    bool save_timed_out_names = true;
    bool hybrid_input = true;
    bool keyboard_with_controller = true;
    bool exit_no_to_menu = true;
    bool movie_in_menu = true;
    bool unique_routes = true;
    bool pc_start_times = false;
    bool pc_result_monitor = true;
    bool pc_station_caption = true;
    bool smooth_volume = false;
    bool extra_sound_voices = false;

    // The switch of a key of SWITCHES; none for any other key.
    std::optional<bool> get(std::string_view key) const;
    bool* switch_mut(std::string_view key);
    // One of the three LEVELS keys; any other key is a broken invariant.
    std::uint16_t& level_mut(std::string_view key);

    bool operator==(const SwitchSet&) const = default;
};

// Whether a catalogue of the language code exists (with the extra catalogue folder). The
// loader asks it about a language that config.toml chose.
using LanguageCheck =
    std::function<bool(std::string_view code, const std::optional<std::filesystem::path>& locale_dir)>;
struct SettingsInputs;  // settings_sources.hpp

// Where the values that are only used later (a catalogue read, a font list loaded) were set, so
// that their errors say what to edit: "VANTREL_FONT", "--font", or "config.toml (<path>)";
// empty for a default. Not part of the values: equal settings stay equal whatever their sources.
struct ValueSources {
    std::string lang;
    std::string font;
    std::string display_font;
    bool operator==(const ValueSources&) const { return true; }
};

struct Settings {
    UiScale ui_scale;
    std::string lang = "ja";
    std::optional<std::filesystem::path> font;
    std::optional<std::filesystem::path> display_font;
    std::optional<std::filesystem::path> locale_dir;
    std::optional<std::filesystem::path> texture_pack;
    std::uint32_t effective_scale = 1;  // the canvas multiple in use
    bool lang_chosen = false;           // false shows the first-start language prompt
    bool lang_changed = false;          // set by the port settings screen: texts to be rebuilt
    HudLayoutMode hud_layout = HudLayoutMode::Original;
    UiScaling ui_scaling = UiScaling::Smooth;
    audio::Resampler audio_resampler = audio::Resampler::Sinc;
    MovieScaling movie_scaling = MovieScaling::Smooth;
    DrawDistance draw_distance = DrawDistance::X2;
    SwitchSet switches;
    ValueSources sources;

    // The switch with that key; none for a key that is not one of the 39. (The lookup the
    // screens call `switch`, a word C++ keeps for itself.)
    std::optional<bool> switch_value(std::string_view key) const { return switches.get(key); }
    std::optional<std::reference_wrapper<bool>> switch_mut(std::string_view key);

    // The canvas multiple for a window height: the fixed one, else the height's multiple,
    // rounded down with integer scaling and up otherwise.
    std::uint32_t ui_scale_for(std::uint32_t window_height) const;
    void update_ui_scale(std::uint32_t window_height) { effective_scale = ui_scale_for(window_height); }

    // The settings of this run from config_path(), the process environment and standard error
    // (settings_sources.hpp). `args` loses every argument the loader consumes; headless shot
    // runs never read the file.
    static std::expected<Settings, Error> load(std::vector<std::string>& args, bool headless,
                                               const LanguageCheck& has_language);
    static std::expected<Settings, Error> load(std::vector<std::string>& args, bool headless,
                                               const SettingsInputs& inputs);

    bool operator==(const Settings&) const = default;
};

// "--" and the key with "-" for "_"; for switches and levels alike.
std::string switch_flag_name(std::string_view key);
// "VANTREL_" and the key with its ASCII letters in upper case.
std::string setting_env_name(std::string_view key);

// On for "1", "on", "yes", "true"; off for "0", "no", "off", "false"; trimmed, any ASCII case.
std::optional<bool> parse_switch_word(std::string_view text);

// The level table of a LEVELS key, its off value first.
std::span<const std::uint16_t> level_table(std::string_view key);

// Sets the level `key` from `text`: an off word gives the table's first value, a number of the
// table gives itself; anything else leaves the level and writes
// "warning: {source}: {key} must be off or one of {table}" to `err`.
void parse_level(SwitchSet& set, std::string_view key, std::string_view text, std::string_view source,
                 std::ostream& err);

// The text without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace vantrel
