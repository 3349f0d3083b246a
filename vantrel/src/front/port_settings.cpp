#include "vantrel/front/port_settings.hpp"

#include <algorithm>

namespace vantrel::front {

namespace {

using K = ItemKind;

constexpr std::array<ScreenRow, kScreenRowCount> kRows = [] {
    std::array<ScreenRow, kScreenRowCount> rows{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < PORT_SETTINGS_ITEMS.size(); ++i) {
        const ItemGroup g = PORT_SETTINGS_ITEMS[i].group;
        if (i == 0 || g != PORT_SETTINGS_ITEMS[i - 1].group)
            rows[n++] = {ScreenRow::Kind::Heading, static_cast<std::uint8_t>(g)};
        rows[n++] = {ScreenRow::Kind::Item, static_cast<std::uint8_t>(i)};
    }
    // A new group in the table would add a heading; the count below must follow it.
    if (n != kScreenRowCount) throw "screen row count";
    return rows;
}();

constexpr std::size_t kMaxScroll = kScreenRowCount - kVisibleRows;
constexpr std::int64_t kLastItem = static_cast<std::int64_t>(kPortSettingsItemCount) - 1;

std::size_t line_of_item(std::size_t item) {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (kRows[i].kind == ScreenRow::Kind::Item && kRows[i].value == item) return i;
    return 0;
}

// The position of `current` in `order`, 0 when it is not there, moved by d with wrapping.
template <class T, std::size_t N>
T cycle(const std::array<T, N>& order, T current, int d) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; ++i)
        if (order[i] == current) at = i;
    const auto n = static_cast<std::int64_t>(N);
    const std::int64_t next = ((static_cast<std::int64_t>(at) + d) % n + n) % n;
    return order[static_cast<std::size_t>(next)];
}

void change_level(std::uint16_t& level, std::span<const std::uint16_t> table, int d) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == level) at = i;
    const auto n = static_cast<std::int64_t>(table.size());
    level = table[static_cast<std::size_t>(((static_cast<std::int64_t>(at) + d) % n + n) % n)];
}

}  // namespace

std::string_view group_key(ItemGroup group) {
    switch (group) {
    case ItemGroup::Text: return "group_text";
    case ItemGroup::Display: return "group_display";
    case ItemGroup::World: return "group_3d";
    case ItemGroup::Sound: return "group_sound";
    case ItemGroup::Saves: return "group_saves";
    }
    return "group_text";
}

std::span<const ScreenRow> screen_rows() { return kRows; }

bool change_setting(const PortSettingsItem& item, int d, Settings& s) {
    switch (item.kind) {
    case K::Switch:
        if (const auto v = s.switch_mut(item.key)) v->get() = !v->get();
        return true;
    case K::Language:
        s.lang = s.lang == "ja" ? "en" : "ja";
        s.lang_changed = true;
        return true;
    case K::HudLayout:
        s.hud_layout = s.hud_layout == HudLayoutMode::Original ? HudLayoutMode::Enhanced : HudLayoutMode::Original;
        return true;
    case K::UiScaling:
        s.ui_scaling = cycle(std::array{UiScaling::Smooth, UiScaling::Integer, UiScaling::Nearest}, s.ui_scaling, d);
        return true;
    case K::UiScale: {
        // 0 is auto; a stored multiple above 4 counts as 4.
        const std::uint32_t now = s.ui_scale.fixed ? std::min<std::uint32_t>(*s.ui_scale.fixed, 4) : 0;
        const std::uint32_t next = cycle(std::array<std::uint32_t, 5>{0, 1, 2, 3, 4}, now, d);
        s.ui_scale = next == 0 ? UiScale::automatic() : UiScale::fixed_at(next);
        return true;
    }
    case K::Font:
    case K::DisplayFont:
    case K::TexturePack: return false;
    case K::Level: change_level(s.switches.level_mut(item.key), level_table(item.key), d); return true;
    case K::DrawDistance:
        s.draw_distance = cycle(std::array<DrawDistance, 4>{DrawDistance::Original, DrawDistance::X2,
                                                            DrawDistance::X3, DrawDistance::Max},
                                s.draw_distance, d);
        return true;
    case K::AudioResampler:
        // The screen's order, not the stored one (0 nearest, 1 linear, 2 sinc).
        s.audio_resampler = cycle(std::array<audio::Resampler, 3>{audio::Resampler::Linear, audio::Resampler::Nearest,
                                                                  audio::Resampler::Sinc},
                                  s.audio_resampler, d);
        return true;
    case K::MovieScaling:
        s.movie_scaling = cycle(std::array<MovieScaling, 3>{MovieScaling::Smooth, MovieScaling::Sharp,
                                                            MovieScaling::Nearest},
                                s.movie_scaling, d);
        return true;
    case K::MasterVolume: {
        // 10 … 100 without wrapping; a value off the list counts as 100.
        std::uint16_t& v = s.switches.master_volume;
        std::int64_t tenth = (v >= 10 && v <= 100 && v % 10 == 0) ? v / 10 : 10;
        tenth = std::clamp<std::int64_t>(tenth + d, 1, 10);
        v = static_cast<std::uint16_t>(tenth * 10);
        return true;
    }
    }
    return false;
}

PortSettingsOutcome PortSettings::step(const MenuInput& input, const SettingLocks& locks, Settings& settings,
                                       SoundCodes& sounds) {
    if (input.back) {
        sounds.push_back(sound_code::back);
        return PortSettingsOutcome::back();
    }
    std::int64_t m = std::int64_t{input.down ? 1 : 0} - std::int64_t{input.up ? 1 : 0};
    if (input.lever_select == 1 && input.lever_active) {
        // Power to a higher notch moves down, brake to a higher notch moves up; the first tick
        // the levers are seen only records them.
        if (lever_seen)
            m += std::max<std::int64_t>(std::int64_t{input.power_notch} - last_power, 0) -
                 std::max<std::int64_t>(std::int64_t{input.brake_notch} - last_brake, 0);
        lever_seen = true;
        last_power = input.power_notch;
        last_brake = input.brake_notch;
    }
    if (m != 0) {
        const auto before = static_cast<std::int64_t>(std::min<std::size_t>(cursor, kLastItem));
        const std::int64_t after = std::clamp<std::int64_t>(before + m, 0, kLastItem);
        if (after != static_cast<std::int64_t>(cursor)) sounds.push_back(sound_code::cursor);
        cursor = static_cast<std::size_t>(after);
        const std::size_t i = line_of_item(cursor);
        const std::size_t t = i > 0 && kRows[i - 1].kind == ScreenRow::Kind::Heading ? i - 1 : i;
        if (t < scroll) scroll = t;
        else if (i >= scroll + kVisibleRows) scroll = i - (kVisibleRows - 1);
        scroll = std::min(scroll, kMaxScroll);
        return PortSettingsOutcome::stay();
    }
    int d = 0;
    if (input.left) d = -1;
    else if (input.right || input.confirm) d = 1;
    if (d == 0) return PortSettingsOutcome::stay();
    if (cursor >= PORT_SETTINGS_ITEMS.size()) return PortSettingsOutcome::stay();
    const PortSettingsItem& item = PORT_SETTINGS_ITEMS[cursor];
    if (locks.contains(item.key) || !change_setting(item, d, settings)) {
        sounds.push_back(sound_code::back);
        return PortSettingsOutcome::stay();
    }
    sounds.push_back(sound_code::chosen);
    return PortSettingsOutcome::changed(cursor);
}

}  // namespace vantrel::front
