/*
 * Holds the list of port setting keys and builds a second list that pairs each key with the key of
 * its description. The second list is made once, on the first call, and kept for the life of the
 * process.
 */
#include "vantrel/locale/port_setting_keys.hpp"

#include <array>
#include <string>

namespace vantrel::locale {

namespace {

// The size is written out by hand. A key too many fails to compile, but a missing one leaves an
// empty entry at the end, so change the number together with the list.
constexpr std::array<std::string_view, 52> kKeys{
    "lang", "one_line_captions", "staff_kanji", "landmark_names", "dreamcast_plates", "board_names",
    "subtitles", "font", "display_font", "hud_layout", "ui_scaling", "ui_scale", "wide_menus",
    "hud_upscale", "interpolate", "vsync", "fullscreen", "movie_scaling", "wide_visibility",
    "square_pixels", "stable_track_variants", "texture_filtering", "anisotropic", "msaa",
    "ground_variation", "ground_detiling", "texture_pack", "fog", "wide_weather", "wide_coupling_band",
    "cab_fov_fixed", "far_traffic", "max_lod", "even_track_width", "early_activation", "draw_distance",
    "distance_fade", "fine_depth", "master_volume", "audio_resampler", "smooth_volume",
    "extra_sound_voices", "save_on_change", "save_timed_out_names", "hybrid_input",
    "keyboard_with_controller", "exit_no_to_menu", "movie_in_menu", "unique_routes", "pc_start_times",
    "pc_result_monitor", "pc_station_caption"};

}  // namespace

std::span<const std::string_view> port_setting_keys() { return kKeys; }

const std::vector<std::string_view>& port_setting_ui_keys() {
    // The "_desc" texts live as long as the process, so the list can hand out views of them.
    static const std::array<std::string, kKeys.size()> descs = [] {
        std::array<std::string, kKeys.size()> d;
        for (std::size_t i = 0; i < kKeys.size(); ++i) d[i] = std::string(kKeys[i]) + "_desc";
        return d;
    }();
    // Must come after descs, whose strings are by now in their final place: a short string may
    // keep its characters inside itself, so moving it would break the views. Key i lands at 2i and
    // its "_desc" at 2i + 1.
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> k;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            k.push_back(kKeys[i]);
            k.push_back(descs[i]);
        }
        return k;
    }();
    return keys;
}

}  // namespace vantrel::locale
