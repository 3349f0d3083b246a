#include "vantrel/front/port_settings.hpp"

#include "vantrel/base/files.hpp"

namespace vantrel {

namespace {
using K = ItemKind;
using G = ItemGroup;
using A = Applies;
}  // namespace

const std::array<PortSettingsItem, 52> PORT_SETTINGS_ITEMS = {{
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

namespace {
std::optional<ConfigValue> path_value(const std::optional<std::filesystem::path>& p) {
    if (!p) return std::nullopt;
    return ConfigValue(path_text(*p));
}
std::string text_of(std::string_view s) { return std::string(s); }
}  // namespace

std::optional<ConfigValue> setting_config_value(const PortSettingsItem& item, const Settings& s) {
    switch (item.kind) {
    case K::Switch:
        if (const auto v = s.switch_value(item.key)) return ConfigValue(*v);
        return std::nullopt;
    case K::Language:
        return ConfigValue(s.lang);
    case K::HudLayout:
        return ConfigValue(text_of(s.hud_layout == HudLayoutMode::Enhanced ? "enhanced" : "original"));
    case K::UiScaling:
        switch (s.ui_scaling) {
        case UiScaling::Smooth: return ConfigValue(text_of("smooth"));
        case UiScaling::Integer: return ConfigValue(text_of("integer"));
        case UiScaling::Nearest: return ConfigValue(text_of("nearest"));
        }
        break;
    case K::UiScale:
        if (!s.ui_scale.fixed) return std::nullopt;
        return ConfigValue(static_cast<std::int64_t>(*s.ui_scale.fixed));
    case K::Font: return path_value(s.font);
    case K::DisplayFont: return path_value(s.display_font);
    case K::TexturePack: return path_value(s.texture_pack);
    case K::Level:
    case K::MasterVolume: {
        // Only the three level keys have these kinds.
        auto copy = s.switches;
        return ConfigValue(static_cast<std::int64_t>(copy.level_mut(item.key)));
    }
    case K::DrawDistance:
        switch (s.draw_distance) {
        case DrawDistance::Original: return ConfigValue(text_of("original"));
        case DrawDistance::X2: return ConfigValue(text_of("2x"));
        case DrawDistance::X3: return ConfigValue(text_of("3x"));
        case DrawDistance::Max: return ConfigValue(text_of("max"));
        }
        break;
    case K::AudioResampler: return ConfigValue(std::string(s.audio_resampler.text()));
    case K::MovieScaling:
        switch (s.movie_scaling) {
        case MovieScaling::Smooth: return ConfigValue(text_of("smooth"));
        case MovieScaling::Sharp: return ConfigValue(text_of("sharp"));
        case MovieScaling::Nearest: return ConfigValue(text_of("nearest"));
        }
        break;
    }
    return std::nullopt;
}

}  // namespace vantrel
