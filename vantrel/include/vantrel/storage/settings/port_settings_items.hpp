#pragma once
// The items of the port settings screen: the game's own 52 settings in the screen's order,
// each with how its value is shown and changed, its group and when a change takes effect.
//
// This is the one list of the settings' keys: the catalogue's [ui] keys (each key and its
// "_desc") are taken from it, and port_settings.cpp checks at compile time that its keys are
// exactly the settings record's switches, levels and value flags. The header needs nothing
// else, so the catalogue reader can take the keys without the settings record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrel {

enum class ItemKind : std::uint8_t {
    Switch = 0,
    Language = 1,
    HudLayout = 2,
    UiScaling = 3,
    UiScale = 4,
    Font = 5,
    DisplayFont = 6,
    TexturePack = 7,
    Level = 8,  // msaa, anisotropic
    DrawDistance = 9,
    AudioResampler = 10,
    MovieScaling = 11,
    MasterVolume = 12,
};

// The group heading an item stands under, and when a change takes effect.
enum class ItemGroup : std::uint8_t { Text = 0, Display = 1, World = 2, Sound = 3, Saves = 4 };
enum class Applies : std::uint8_t { Now = 0, NextStage = 1, AfterRestart = 2 };

struct PortSettingsItem {
    std::string_view key;  // config.toml key, label key of the row; with "_desc" its description
    ItemKind kind;
    ItemGroup group;
    Applies applies;
};

inline constexpr std::size_t kPortSettingsItemCount = 52;

namespace port_settings_detail {
using K = ItemKind;
using G = ItemGroup;
using A = Applies;
}  // namespace port_settings_detail

inline constexpr std::array<PortSettingsItem, kPortSettingsItemCount> PORT_SETTINGS_ITEMS = [] {
    using namespace port_settings_detail;
    return std::array<PortSettingsItem, kPortSettingsItemCount>{{
        {"lang", K::Language, G::Text, A::Now},
        {"one_line_captions", K::Switch, G::Text, A::NextStage},
        {"staff_kanji", K::Switch, G::Text, A::NextStage},
        {"landmark_names", K::Switch, G::Text, A::NextStage},
        {"dreamcast_plates", K::Switch, G::Text, A::NextStage},
        {"board_names", K::Switch, G::Text, A::NextStage},
        {"subtitles", K::Switch, G::Text, A::NextStage},
        {"font", K::Font, G::Text, A::AfterRestart},
        {"display_font", K::DisplayFont, G::Text, A::AfterRestart},
        {"hud_layout", K::HudLayout, G::Display, A::NextStage},
        {"ui_scaling", K::UiScaling, G::Display, A::Now},
        {"ui_scale", K::UiScale, G::Display, A::Now},
        {"wide_menus", K::Switch, G::Display, A::Now},
        {"hud_upscale", K::Switch, G::Display, A::Now},
        {"interpolate", K::Switch, G::Display, A::NextStage},
        {"vsync", K::Switch, G::Display, A::AfterRestart},
        {"fullscreen", K::Switch, G::Display, A::Now},
        {"movie_scaling", K::MovieScaling, G::Display, A::Now},
        {"wide_visibility", K::Switch, G::World, A::NextStage},
        {"square_pixels", K::Switch, G::World, A::NextStage},
        {"stable_track_variants", K::Switch, G::World, A::NextStage},
        {"texture_filtering", K::Switch, G::World, A::NextStage},
        {"anisotropic", K::Level, G::World, A::NextStage},
        {"msaa", K::Level, G::World, A::NextStage},
        {"ground_variation", K::Switch, G::World, A::NextStage},
        {"ground_detiling", K::Switch, G::World, A::NextStage},
        {"texture_pack", K::TexturePack, G::World, A::NextStage},
        {"fog", K::Switch, G::World, A::NextStage},
        {"wide_weather", K::Switch, G::World, A::NextStage},
        {"wide_coupling_band", K::Switch, G::World, A::NextStage},
        {"cab_fov_fixed", K::Switch, G::World, A::Now},
        {"far_traffic", K::Switch, G::World, A::NextStage},
        {"max_lod", K::Switch, G::World, A::NextStage},
        {"even_track_width", K::Switch, G::World, A::NextStage},
        {"early_activation", K::Switch, G::World, A::NextStage},
        {"draw_distance", K::DrawDistance, G::World, A::NextStage},
        {"distance_fade", K::Switch, G::World, A::NextStage},
        {"fine_depth", K::Switch, G::World, A::NextStage},
        {"master_volume", K::MasterVolume, G::Sound, A::Now},
        {"audio_resampler", K::AudioResampler, G::Sound, A::Now},
        {"smooth_volume", K::Switch, G::Sound, A::Now},
        {"extra_sound_voices", K::Switch, G::Sound, A::Now},
        {"save_on_change", K::Switch, G::Saves, A::Now},
        {"save_timed_out_names", K::Switch, G::Saves, A::NextStage},
        {"hybrid_input", K::Switch, G::Saves, A::Now},
        {"keyboard_with_controller", K::Switch, G::Saves, A::Now},
        {"exit_no_to_menu", K::Switch, G::Saves, A::Now},
        {"movie_in_menu", K::Switch, G::Saves, A::Now},
        {"unique_routes", K::Switch, G::Saves, A::Now},
        {"pc_start_times", K::Switch, G::Saves, A::NextStage},
        {"pc_result_monitor", K::Switch, G::Saves, A::NextStage},
        {"pc_station_caption", K::Switch, G::Saves, A::NextStage},
    }};
}();

}  // namespace vantrel
