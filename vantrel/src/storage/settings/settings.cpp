/*
 * Parses and names the settings: words for switches, levels and modes, and the flag and variable
 * names made from a setting's key. Text is trimmed and lower-cased before it is compared, and the
 * parsers return none for an unknown word so that the caller chooses between a warning and an
 * error. Switches are reached by key through two tables in the same order, SWITCHES and
 * kSwitchMembers. Levels go through parse_level(), which accepts only the values of the level's
 * own table and otherwise leaves the setting as it was.
 */
#include "vantrel/storage/settings/settings.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/text_decode.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel {

namespace {

// The members of SwitchSet in SWITCHES order.
constexpr std::array<bool SwitchSet::*, 39> kSwitchMembers = {
    &SwitchSet::wide_visibility, &SwitchSet::square_pixels, &SwitchSet::stable_track_variants,
    &SwitchSet::texture_filtering, &SwitchSet::ground_variation, &SwitchSet::ground_detiling,
    &SwitchSet::fog, &SwitchSet::wide_weather, &SwitchSet::wide_coupling_band,
    &SwitchSet::cab_fov_fixed, &SwitchSet::far_traffic, &SwitchSet::max_lod,
    &SwitchSet::even_track_width, &SwitchSet::early_activation, &SwitchSet::distance_fade,
    &SwitchSet::fine_depth, &SwitchSet::interpolate, &SwitchSet::vsync, &SwitchSet::fullscreen,
    &SwitchSet::wide_menus, &SwitchSet::hud_upscale, &SwitchSet::one_line_captions,
    &SwitchSet::staff_kanji, &SwitchSet::landmark_names, &SwitchSet::dreamcast_plates,
    &SwitchSet::board_names, &SwitchSet::subtitles, &SwitchSet::save_on_change,
    &SwitchSet::save_timed_out_names, &SwitchSet::hybrid_input,
    &SwitchSet::keyboard_with_controller, &SwitchSet::exit_no_to_menu, &SwitchSet::movie_in_menu,
    &SwitchSet::unique_routes, &SwitchSet::pc_start_times, &SwitchSet::pc_result_monitor,
    &SwitchSet::pc_station_caption, &SwitchSet::smooth_volume, &SwitchSet::extra_sound_voices,
};

// The first entry is what "off" selects, so it must stay in front; the order is also the one the
// warning prints.
constexpr std::uint16_t kMsaaLevels[] = {1, 2, 4, 8};
constexpr std::uint16_t kAnisotropicLevels[] = {1, 2, 4, 8, 16};
// The default and off value first, so the warning lists 100 before 10.
constexpr std::uint16_t kVolumeLevels[] = {100, 10, 20, 30, 40, 50, 60, 70, 80, 90};

// The index is used directly in kSwitchMembers, so a key and its member must stand at the same
// place in both tables.
std::optional<std::size_t> switch_index(std::string_view key) {
    for (std::size_t i = 0; i < SWITCHES.size(); ++i)
        if (SWITCHES[i] == key) return i;
    return std::nullopt;
}

// The code point at s[i] when it is a well-formed sequence of at most three bytes (every
// white-space character is), with its length.
std::optional<std::pair<char32_t, std::size_t>> short_code_point(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // Checks the length before reading, so a sequence cut off at the end of the text gives none
    // instead of reading past it.
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (b(0) < 0x80) return std::pair{static_cast<char32_t>(b(0)), std::size_t{1}};
    // Lead bytes C0 and C1 are left out because they could only spell ASCII the long way. C2 A0
    // gives 2 << 6 | 0x20 = 0xA0, the no-break space.
    if (b(0) >= 0xC2 && b(0) <= 0xDF && cont(1))
        return std::pair{static_cast<char32_t>((b(0) & 0x1F) << 6 | (b(1) & 0x3F)), std::size_t{2}};
    if (b(0) >= 0xE0 && b(0) <= 0xEF && cont(1) && cont(2)) {
        const auto cp = static_cast<char32_t>((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
        // A smaller value would fit in two bytes, so this form of it is malformed. E3 80 80 gives
        // 3 << 12 = 0x3000, the ideographic space, and passes.
        if (cp >= 0x800) return std::pair{cp, std::size_t{3}};
    }
    return std::nullopt;
}

}  // namespace

// The result is a view into the caller's text and must not outlive it. The front is trimmed one
// code point at a time; at the end only the length of the trimmed copy is used, to cut the view.
std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        const auto cp = short_code_point(s, 0);
        if (!cp || !is_unicode_white_space(cp->first)) break;
        s.remove_prefix(cp->second);
    }
    const std::string trimmed = trim_end_white_space(s);
    return s.substr(0, trimmed.size());
}

std::optional<MovieScaling> MovieScaling::parse(std::string_view text) {
    const std::string word = ascii_lower(trim_white_space(text));
    if (word == "smooth") return MovieScaling::Smooth;
    if (word == "sharp") return MovieScaling::Sharp;
    if (word == "nearest") return MovieScaling::Nearest;
    return std::nullopt;
}

std::optional<DrawDistance> DrawDistance::parse(std::string_view text) {
    const std::string word = ascii_lower(trim_white_space(text));
    if (word == "original") return DrawDistance::Original;
    if (word == "2" || word == "2x") return DrawDistance::X2;
    if (word == "3" || word == "3x") return DrawDistance::X3;
    if (word == "max") return DrawDistance::Max;
    return std::nullopt;
}

std::optional<bool> SwitchSet::get(std::string_view key) const {
    const auto i = switch_index(key);
    if (!i) return std::nullopt;
    return this->*kSwitchMembers[*i];
}

// Null for an unknown key. Callers that dereference the result without a test must pass a key from
// SWITCHES.
bool* SwitchSet::switch_mut(std::string_view key) {
    const auto i = switch_index(key);
    if (!i) return nullptr;
    return &(this->*kSwitchMembers[*i]);
}

// An unknown key is a programming error: the assertion catches it in debug builds, and without
// assertions it would change the volume.
std::uint16_t& SwitchSet::level_mut(std::string_view key) {
    if (key == "msaa") return msaa;
    if (key == "anisotropic") return anisotropic;
    assert(key == "master_volume");
    return master_volume;
}

std::optional<std::reference_wrapper<bool>> Settings::switch_mut(std::string_view key) {
    bool* b = switches.switch_mut(key);
    if (!b) return std::nullopt;
    return std::ref(*b);
}

// A fixed scale wins whatever the window's height. Otherwise the scale follows the height, and the
// Integer mode is passed on as the second argument.
std::uint32_t Settings::ui_scale_for(std::uint32_t window_height) const {
    if (ui_scale.fixed) return *ui_scale.fixed;
    return world::canvas_multiple(window_height, ui_scaling == UiScaling::Integer);
}

// "master_volume" becomes "--master-volume". The flag parsers compare against this result, so a
// key needs no flag text of its own.
std::string switch_flag_name(std::string_view key) {
    std::string flag = "--";
    for (char c : key) flag += c == '_' ? '-' : c;
    return flag;
}

// "master_volume" becomes "VANTREL_MASTER_VOLUME". Only a to z are changed, so the result doesn't
// depend on the locale.
std::string setting_env_name(std::string_view key) {
    std::string name = "VANTREL_";
    for (char c : key) name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

std::optional<bool> parse_switch_word(std::string_view text) {
    const std::string word = ascii_lower(trim_white_space(text));
    if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
    if (word == "0" || word == "no" || word == "off" || word == "false") return false;
    return std::nullopt;
}

std::span<const std::uint16_t> level_table(std::string_view key) {
    if (key == "msaa") return kMsaaLevels;
    if (key == "anisotropic") return kAnisotropicLevels;
    assert(key == "master_volume");
    return kVolumeLevels;
}

void parse_level(SwitchSet& set, std::string_view key, std::string_view text, std::string_view source,
                 std::ostream& err) {
    const auto table = level_table(key);
    // Compared with false because none must not count as off. "0" is an off word too, so for the
    // volume it selects 100, the table's first entry, and not silence.
    if (parse_switch_word(text) == false) {
        set.level_mut(key) = table.front();
        return;
    }
    // "on" or "true" is no level and ends in the warning. "1" is tried as a number here: it is
    // valid for msaa but not for the volume. For msaa "3" also gives the warning and the old level
    // stays.
    if (const auto n = parse_int<std::uint16_t>(trim_white_space(text))) {
        if (std::find(table.begin(), table.end(), *n) != table.end()) {
            set.level_mut(key) = *n;
            return;
        }
    }
    err << fmt::format("warning: {}: {} must be off or one of {}\n", source, key, fmt::join(table, ", "));
}

}  // namespace vantrel
