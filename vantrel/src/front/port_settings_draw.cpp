// The port settings screen's picture and texts.

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/front/port_settings.hpp"
#include "vantrel/english/locale/font_paths.hpp"

namespace vantrel::front {

namespace {

using K = ItemKind;

bool changeable_kind(ItemKind k) { return k != K::Font && k != K::DisplayFont && k != K::TexturePack; }

std::uint16_t level_of(const SwitchSet& s, std::string_view key) {
    if (key == "msaa") return s.msaa;
    if (key == "anisotropic") return s.anisotropic;
    return s.master_volume;
}

// The font files' names, ", " between them; entries without a file name are left out.
std::string font_names(const std::filesystem::path& list) {
    std::string out;
    for (const std::filesystem::path& p : locale::split_font_paths(path_text(list))) {
        const std::string name = path_text(p.filename());
        if (name.empty()) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// The folder's last component; the whole path when it has none (a root, "..").
std::string pack_name(const std::filesystem::path& pack) {
    std::filesystem::path p = pack;
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    const std::filesystem::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return path_text(pack);
    return path_text(name);
}

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t hit = text.find(from, at);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::string setting_value_text(const PortSettingsItem& item, const Settings& s, const locale::UiStrings& strings) {
    const auto text = [&](std::string_view key) { return std::string(strings.get(key)); };
    switch (item.kind) {
    case K::Switch: return text(s.switch_value(item.key).value_or(false) ? "on" : "off");
    case K::Language:
        if (s.lang == "en") return "English";
        if (s.lang == "ja") return "日本語";
        return s.lang;
    case K::HudLayout: return text(s.hud_layout == HudLayoutMode::Enhanced ? "hud_enhanced" : "hud_original");
    case K::UiScaling:
        switch (s.ui_scaling) {
        case UiScaling::Smooth: return text("scaling_smooth");
        case UiScaling::Integer: return text("scaling_integer");
        case UiScaling::Nearest: return text("scaling_nearest");
        }
        break;
    case K::UiScale:
        // A fixed 0 counts as auto, as it does when the scale is changed.
        if (!s.ui_scale.fixed || *s.ui_scale.fixed == 0) return text("scale_auto");
        return fmt::format("{}×", *s.ui_scale.fixed);
    case K::Font: return s.font ? font_names(*s.font) : text("font_bundled");
    case K::DisplayFont: return s.display_font ? font_names(*s.display_font) : text("display_font_same");
    case K::TexturePack: return s.texture_pack ? pack_name(*s.texture_pack) : text("texture_pack_none");
    case K::Level: {
        const std::uint16_t v = level_of(s.switches, item.key);
        return v > 1 ? fmt::format("{}×", v) : text("off");
    }
    case K::DrawDistance:
        switch (s.draw_distance) {
        case DrawDistance::Original: return text("distance_original");
        case DrawDistance::X2: return text("distance_2x");
        case DrawDistance::X3: return text("distance_3x");
        case DrawDistance::Max: return text("distance_max");
        }
        break;
    case K::AudioResampler:
        switch (s.audio_resampler) {
        case audio::Resampler::Nearest: return text("resampler_nearest");
        case audio::Resampler::Linear: return text("resampler_linear");
        case audio::Resampler::Sinc: return text("resampler_sinc");
        }
        break;
    case K::MovieScaling:
        switch (s.movie_scaling) {
        case MovieScaling::Smooth: return text("movie_smooth");
        case MovieScaling::Sharp: return text("movie_sharp");
        case MovieScaling::Nearest: return text("movie_nearest");
        }
        break;
    case K::MasterVolume: return fmt::format("{} %", s.switches.master_volume);
    }
    return {};
}

std::string setting_status_text(const PortSettingsItem& item, const SettingLocks& locks,
                                const locale::UiStrings& strings) {
    if (const auto lock = locks.find(item.key); lock != locks.end()) {
        const bool flag = lock->second.kind == SettingLock::Kind::Flag;
        return replaced(strings.get(flag ? "status_flag" : "status_env"), "{src}", lock->second.text);
    }
    if (!changeable_kind(item.kind)) return std::string(strings.get("status_file"));
    switch (item.applies) {
    case Applies::Now: return std::string(strings.get("status_now"));
    case Applies::NextStage: return std::string(strings.get("status_stage"));
    case Applies::AfterRestart: return std::string(strings.get("status_restart"));
    }
    return {};
}

void PortSettings::draw(const TextColours& colours, const locale::UiStrings& strings, const SettingLocks& locks,
                        const Settings& settings, const MenuContext& context, const FrontTables& tables,
                        sprites::SpriteLayer& layer) const {
    using namespace text_colour;
    constexpr std::uint8_t L = 3;
    draw_menu_frame(layer, tables, context, 8);
    layer.slots[135] = kHiddenSlot;
    const float x0 = tables.origin_x, y0 = tables.origin_y;
    push_menu_text(layer, L, {x0 + 96, y0 + 32, 270, 48}, strings.get("title"), 26, colours[white], colours[black]);

    const auto rows = screen_rows();
    const std::size_t item_no = std::min<std::size_t>(cursor, PORT_SETTINGS_ITEMS.size() - 1);
    for (std::size_t j = 0; j < kVisibleRows && scroll + j < rows.size(); ++j) {
        const ScreenRow row = rows[scroll + j];
        const float y = y0 + 118 + 23 * static_cast<float>(j);
        if (row.kind == ScreenRow::Kind::Heading) {
            push_menu_text(layer, L, {x0 + 40, y, 560, 23}, strings.get(group_key(ItemGroup{row.value})), 11.5f,
                           colours[gold]);
            continue;
        }
        const PortSettingsItem& item = PORT_SETTINGS_ITEMS[row.value];
        const bool here = row.value == item_no;
        if (here) push_menu_box(layer, L, {x0 + 32, y + 1, 576, 21}, colours[blue]);
        push_menu_text(layer, L, {x0 + 60, y, 284, 23}, strings.get(item.key), 11.5f, colours[here ? white : grey]);
        const std::string value = setting_value_text(item, settings, strings);
        const bool arrows = here && !locks.contains(item.key) && changeable_kind(item.kind);
        push_menu_text(layer, L, {x0 + 352, y, 248, 23}, arrows ? fmt::format("◀  {}  ▶", value) : value, 11.5f,
                       colours[arrows ? white : grey]);
    }
    if (scroll > 0) push_menu_text(layer, L, {x0 + 10, y0 + 118, 20, 23}, "▲", 9.2f, colours[gold]);
    if (scroll + kVisibleRows < rows.size()) push_menu_text(layer, L, {x0 + 10, y0 + 371, 20, 23}, "▼", 9.2f, colours[gold]);

    const PortSettingsItem& item = PORT_SETTINGS_ITEMS[item_no];
    push_menu_box(layer, L, {x0 + 32, y0 + 400, 576, 76}, colours[black]);
    const std::string desc_key = std::string(item.key) + "_desc";
    push_menu_text(layer, L, {x0 + 44, y0 + 404, 552, 22}, strings.get(desc_key), 11, colours[white]);
    push_menu_text(layer, L, {x0 + 44, y0 + 427, 552, 20}, setting_status_text(item, locks, strings), 11,
                   colours[gold]);

    const auto legend = [&](std::string_view key) {
        push_menu_text(layer, L, {x0 + 44, y0 + 452, 552, 20}, strings.get(key), 9.5f, colours[grey]);
    };
    switch (context.guide_style) {
    case 0: legend("legend_keys"); break;
    case 1: legend("legend_pad"); break;
    case 2: legend("legend_levers"); break;
    case 3: {
        std::vector<TextRun> runs;
        push_button_run(runs, kPadLeftRight);
        push_plain_run(runs, std::string(strings.get("hint_change")));
        push_gap_run(runs, 2);
        push_button_run(runs, kGlyphA);
        push_plain_run(runs, std::string(strings.get("hint_toggle")));
        push_gap_run(runs, 2);
        push_button_run(runs, kGlyphB);
        push_plain_run(runs, std::string(strings.get("hint_back")));
        push_rich_text(layer, L, {x0 + 44, y0 + 450, 552, 24}, runs, 9.5f, colours[grey]);
        break;
    }
    default: break;  // the App knows styles 0 to 3 only
    }
}

}  // namespace vantrel::front
