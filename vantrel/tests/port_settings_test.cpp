// The port settings screen: its item table and screen lines, the cursor and scroll, the change
// of each kind of setting, the picture as widget lists, and the values written to config.toml.

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/front/port_settings.hpp"
#include "vantrel/english/locale/font_paths.hpp"
#include "vantrel/english/locale/port_setting_keys.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"

namespace vantrel::front {
namespace {

using test::kColours;
using test::widget_lines;
using Sounds = std::vector<std::uint32_t>;

// The tests follow a setting from its row in PORT_SETTINGS_ITEMS to the config file.
// PortSettings::step takes one tick of input with the locks, moves the cursor and scroll or edits
// the Settings, adds sound codes and returns an outcome; draw turns the same state into widgets,
// and write_setting stores a value. The cursor and the changed outcome are both indices into the
// item table, which counts no headings, while the scroll counts screen lines, which do include
// them. item_named turns a key into such an index and throws for an unknown one, so a renamed item
// can't silently test another row.
std::size_t item_named(std::string_view key) {
    for (std::size_t i = 0; i < PORT_SETTINGS_ITEMS.size(); ++i)
        if (PORT_SETTINGS_ITEMS[i].key == key) return i;
    throw std::logic_error("no such item");
}

// One tick with a single key down. The member pointer picks the field, and the others keep their
// defaults.
MenuInput port_settings_keys(std::uint8_t MenuInput::*field) {
    MenuInput m;
    m.*field = 1;
    return m;
}

TEST(PortSettingsItems, TheTableRowByRow) {
    // key, kind, group, applies: the screen's table as its documentation gives it.
    const char* rows[] = {
        "lang 1 0 0", "one_line_captions 0 0 1", "staff_kanji 0 0 1", "landmark_names 0 0 1",
        "dreamcast_plates 0 0 1", "board_names 0 0 1", "subtitles 0 0 1", "font 5 0 2", "display_font 6 0 2",
        "hud_layout 2 1 1", "ui_scaling 3 1 0", "ui_scale 4 1 0", "wide_menus 0 1 0", "hud_upscale 0 1 0",
        "interpolate 0 1 1", "vsync 0 1 2", "fullscreen 0 1 0", "movie_scaling 11 1 0", "wide_visibility 0 2 1",
        "square_pixels 0 2 1", "stable_track_variants 0 2 1", "texture_filtering 0 2 1", "anisotropic 8 2 1",
        "msaa 8 2 1", "ground_variation 0 2 1", "ground_detiling 0 2 1", "texture_pack 7 2 1", "fog 0 2 1",
        "wide_weather 0 2 1", "wide_coupling_band 0 2 1", "cab_fov_fixed 0 2 0", "far_traffic 0 2 1",
        "max_lod 0 2 1", "even_track_width 0 2 1", "early_activation 0 2 1", "draw_distance 9 2 1",
        "distance_fade 0 2 1", "fine_depth 0 2 1", "master_volume 12 3 0", "audio_resampler 10 3 0",
        "smooth_volume 0 3 0", "extra_sound_voices 0 3 0", "save_on_change 0 4 0", "save_timed_out_names 0 4 1",
        "hybrid_input 0 4 0", "keyboard_with_controller 0 4 0", "exit_no_to_menu 0 4 0", "movie_in_menu 0 4 0",
        "unique_routes 0 4 0", "pc_start_times 0 4 1", "pc_result_monitor 0 4 1", "pc_station_caption 0 4 1",
    };
    // Stops the test here if the counts differ, since the loop indexes both lists by the table's
    // length.
    ASSERT_EQ(std::size(rows), PORT_SETTINGS_ITEMS.size());
    for (std::size_t i = 0; i < PORT_SETTINGS_ITEMS.size(); ++i) {
        const PortSettingsItem& it = PORT_SETTINGS_ITEMS[i];
        // The enums are compared by number, so reordering their values fails here even if the
        // table is untouched. The last number selects the status line: 0 for status_now, 1 for
        // status_stage, 2 for status_restart, unless a lock or a file setting takes precedence.
        EXPECT_EQ(fmt::format("{} {} {} {}", it.key, static_cast<int>(it.kind), static_cast<int>(it.group),
                              static_cast<int>(it.applies)),
                  rows[i])
            << i;
        // The catalogue's [ui] keys are the same list.
        EXPECT_EQ(locale::port_setting_keys()[i], it.key);
    }
}

TEST(PortSettingsRows, HeadingsBeforeEachGroup) {
    const auto rows = screen_rows();
    ASSERT_EQ(rows.size(), 57u);
    std::vector<std::size_t> headed;
    std::vector<std::uint8_t> groups;
    std::size_t items = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == ScreenRow::Kind::Heading) {
            // A heading on the last line would make the next check read past the end.
            ASSERT_LT(i + 1, rows.size());
            ASSERT_EQ(rows[i + 1].kind, ScreenRow::Kind::Item);
            headed.push_back(rows[i + 1].value);
            groups.push_back(rows[i].value);
        } else {
            // Item lines must count up from 0 without a gap or a repeat, whatever headings lie
            // between them.
            EXPECT_EQ(rows[i].value, items++);
        }
    }
    EXPECT_EQ(headed, (std::vector<std::size_t>{0, 9, 18, 38, 42}));
    EXPECT_EQ(groups, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(items, 52u);
    const char* port_settings_keys[] = {"group_text", "group_display", "group_3d", "group_sound", "group_saves"};
    for (std::uint8_t g = 0; g < 5; ++g) EXPECT_EQ(group_key(ItemGroup{g}), port_settings_keys[g]);
}

// Twelve lines are visible, so with 57 lines the largest scroll is 45. The cases start from a
// given cursor and scroll, and moving must leave the settings alone.
TEST(PortSettingsStep, CursorAndScroll) {
    MenuInput both;
    both.up = both.down = 1;
    struct Case {
        const char* name;
        std::size_t cursor, scroll;
        MenuInput input;
        std::size_t after, scroll_after;
        Sounds sounds;
    };
    const std::uint32_t cur = sound_code::cursor;
    const Case cases[] = {
        {"down into the display group", 8, 0, port_settings_keys(&MenuInput::down), 9, 0, {cur}},
        {"down past the last visible line", 9, 0, port_settings_keys(&MenuInput::down), 10, 1, {cur}},
        {"down into the 3D group shows its heading", 17, 8, port_settings_keys(&MenuInput::down), 18, 10, {cur}},
        {"up to the first item of a group pulls its heading in", 10, 12, port_settings_keys(&MenuInput::up), 9, 10, {cur}},
        {"up to item 0 shows the first heading", 1, 1, port_settings_keys(&MenuInput::up), 0, 0, {cur}},
        {"up at item 0", 0, 0, port_settings_keys(&MenuInput::up), 0, 0, {}},
        {"down at item 51", 51, 45, port_settings_keys(&MenuInput::down), 51, 45, {}},
        {"down to item 51", 50, 40, port_settings_keys(&MenuInput::down), 51, 45, {cur}},
        {"up and down together", 20, 10, both, 20, 10, {}},
    };
    for (const Case& c : cases) {
        PortSettings s;
        s.cursor = c.cursor;
        s.scroll = c.scroll;
        Settings settings;
        const Settings before = settings;
        Sounds sounds;
        EXPECT_EQ(s.step(c.input, {}, settings, sounds), PortSettingsOutcome::stay()) << c.name;
        EXPECT_EQ(s.cursor, c.after) << c.name;
        EXPECT_EQ(s.scroll, c.scroll_after) << c.name;
        EXPECT_EQ(sounds, c.sounds) << c.name;
        EXPECT_EQ(settings, before) << c.name;
    }
}

// A lever moves the cursor by the notches it rises, power downwards and brake upwards. Falling
// back does nothing, and the first reading only sets the starting point, so a lever already pulled
// on entry doesn't move the cursor.
TEST(PortSettingsStep, LeversMoveOnlyAfterTheyWereSeen) {
    const auto lever = [](std::uint8_t power, std::uint8_t brake, bool active = true) {
        MenuInput m;
        m.lever_select = 1;
        m.lever_active = active ? 1 : 0;
        m.power_notch = power;
        m.brake_notch = brake;
        return m;
    };
    // Ticks of one run: (input, cursor after).
    const std::vector<std::pair<MenuInput, std::size_t>> ticks = {
        {lever(3, 0), 4},  // first seen: no move
        {lever(0, 0), 4},  // back: nothing
        {lever(3, 0), 7},  // 0 → 3 moves three down
        {lever(3, 0), 7},
        {lever(3, 2), 5},  // brake up moves up
        {lever(3, 9), 0},  // seven up from 5 stops at 0
        {lever(5, 0, false), 0},  // levers not active: ignored
        {lever(5, 0), 2},  // 3 → 5, seen before
    };
    // One object runs through all ticks because it remembers the last notches. The inactive tick
    // must not be remembered: if its power 5 were stored, the last tick would see no rise and stay
    // at 0 instead of moving 3 to 5, two down.
    PortSettings s;
    s.cursor = 4;
    Settings settings;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        Sounds sounds;
        s.step(ticks[i].first, {}, settings, sounds);
        EXPECT_EQ(s.cursor, ticks[i].second) << "tick " << i;
    }
}

// `before` sets the starting state and `after` the one expected difference from it. Comparing the
// whole Settings also catches a step that changes a second field.
TEST(PortSettingsStep, ChangesByKind) {
    using Edit = std::function<void(Settings&)>;
    struct Case {
        const char* name;
        std::string_view key;
        MenuInput input;
        Edit before, after;
    };
    const MenuInput left = port_settings_keys(&MenuInput::left), right = port_settings_keys(&MenuInput::right),
                    confirm = port_settings_keys(&MenuInput::confirm);
    const Edit none = [](Settings&) {};
    // No number stands for the automatic scale, which is kept apart from a fixed scale of 0.
    const auto scale = [](std::optional<std::uint32_t> n) {
        return [n](Settings& s) { s.ui_scale = n ? UiScale::fixed_at(*n) : UiScale::automatic(); };
    };
    const auto msaa = [](std::uint16_t v) { return [v](Settings& s) { s.switches.msaa = v; }; };
    const auto aniso = [](std::uint16_t v) { return [v](Settings& s) { s.switches.anisotropic = v; }; };
    const auto volume = [](std::uint16_t v) { return [v](Settings& s) { s.switches.master_volume = v; }; };
    const auto resampler = [](audio::Resampler r) { return [r](Settings& s) { s.audio_resampler = r; }; };
    const auto scaling = [](UiScaling u) { return [u](Settings& s) { s.ui_scaling = u; }; };
    const auto distance = [](DrawDistance d) { return [d](Settings& s) { s.draw_distance = d; }; };
    const auto movie = [](MovieScaling m) { return [m](Settings& s) { s.movie_scaling = m; }; };
    // The flag is part of the expected result. Starting states set it to false, so the step itself
    // has to raise it.
    const auto lang = [](const char* code, bool changed) {
        return [code, changed](Settings& s) {
            s.lang = code;
            s.lang_changed = changed;
        };
    };
    using R = audio::Resampler;
    // Lists wrap in both directions, except the volume, which stops at 10 and 100. A value off the
    // list is first taken as a listed one and then stepped: UI scale 7 counts as 4, so left gives
    // 3; msaa 3 counts as 1, so right gives 2; volume 55 counts as 100, so left gives 90.
    const Case cases[] = {
        {"switch flips right", "fog", right, none, [](Settings& s) { s.switches.fog = false; }},
        {"switch flips left", "fullscreen", left, none, [](Settings& s) { s.switches.fullscreen = true; }},
        {"switch flips on confirm", "smooth_volume", confirm, none,
         [](Settings& s) { s.switches.smooth_volume = true; }},
        {"ja to en", "lang", right, none, lang("en", true)},
        {"en to ja", "lang", left, lang("en", false), lang("ja", true)},
        {"another code to ja", "lang", right, lang("de", false), lang("ja", true)},
        {"HUD layout", "hud_layout", left, none, [](Settings& s) { s.hud_layout = HudLayoutMode::Enhanced; }},
        {"HUD layout back", "hud_layout", right, [](Settings& s) { s.hud_layout = HudLayoutMode::Enhanced; },
         [](Settings& s) { s.hud_layout = HudLayoutMode::Original; }},
        {"UI scaling on", "ui_scaling", right, none, scaling(UiScaling::Integer)},
        {"UI scaling wraps back", "ui_scaling", left, none, scaling(UiScaling::Nearest)},
        {"UI scaling wraps on", "ui_scaling", right, scaling(UiScaling::Nearest), scaling(UiScaling::Smooth)},
        {"UI scale auto to 1", "ui_scale", right, scale(std::nullopt), scale(1)},
        {"UI scale 4 to auto", "ui_scale", right, scale(4), scale(std::nullopt)},
        {"UI scale auto back to 4", "ui_scale", left, scale(std::nullopt), scale(4)},
        {"UI scale above 4 counts as 4", "ui_scale", left, scale(7), scale(3)},
        {"UI scale 0 is auto", "ui_scale", right, scale(0), scale(1)},
        {"msaa 8 to 1", "msaa", right, msaa(8), msaa(1)},
        {"msaa 1 back to 8", "msaa", left, none, msaa(8)},
        {"msaa off the list counts as 1", "msaa", right, msaa(3), msaa(2)},
        {"anisotropic to 16", "anisotropic", right, aniso(8), aniso(16)},
        {"anisotropic 16 to 1", "anisotropic", right, aniso(16), aniso(1)},
        {"draw distance wraps", "draw_distance", right, distance(DrawDistance::Max),
         distance(DrawDistance::Original)},
        {"draw distance back", "draw_distance", left, none, distance(DrawDistance::Original)},
        {"resampler linear to nearest", "audio_resampler", right, resampler(R::Linear), resampler(R::Nearest)},
        {"resampler nearest to sinc", "audio_resampler", right, resampler(R::Nearest), resampler(R::Sinc)},
        {"resampler sinc to linear", "audio_resampler", right, resampler(R::Sinc), resampler(R::Linear)},
        {"resampler linear back to sinc", "audio_resampler", left, resampler(R::Linear), resampler(R::Sinc)},
        {"movie scaling", "movie_scaling", right, movie(MovieScaling::Sharp), movie(MovieScaling::Nearest)},
        {"movie scaling wraps back", "movie_scaling", left, none, movie(MovieScaling::Nearest)},
        {"volume 100 stays", "master_volume", right, none, none},
        {"volume down", "master_volume", left, none, volume(90)},
        {"volume 10 stays", "master_volume", left, volume(10), volume(10)},
        {"volume off the list counts as 100", "master_volume", left, volume(55), volume(90)},
    };
    for (const Case& c : cases) {
        PortSettings s;
        s.cursor = item_named(c.key);
        Settings settings, expected;
        // The starting edit goes into both copies, the expected change only into the second; the
        // step has to make up the difference.
        c.before(settings);
        c.before(expected);
        c.after(expected);
        Sounds sounds;
        // The outcome is `changed` even where the volume is already at its end and stays the same,
        // and the chosen sound plays as well.
        EXPECT_EQ(s.step(c.input, {}, settings, sounds), PortSettingsOutcome::changed(s.cursor)) << c.name;
        EXPECT_EQ(settings, expected) << c.name;
        EXPECT_EQ(sounds, Sounds{sound_code::chosen}) << c.name;
    }
}

// Font and texture pack paths can't be stepped through, and a locked setting can't be changed from
// this screen. Both give the back sound, the same as leaving, so a caller has to tell them apart
// by the outcome: stay or back.
TEST(PortSettingsStep, RefusedChangesAndBack) {
    SettingLocks locks;
    locks.emplace("fog", SettingLock::flag("--no-fog"));
    locks.emplace("master_volume", SettingLock::env("VANTREL_MASTER_VOLUME"));
    struct Case {
        std::string_view key;
        MenuInput input;
        PortSettingsOutcome outcome;
        Sounds sounds;
    };
    const Case cases[] = {
        {"font", port_settings_keys(&MenuInput::right), PortSettingsOutcome::stay(), {sound_code::back}},
        {"display_font", port_settings_keys(&MenuInput::confirm), PortSettingsOutcome::stay(), {sound_code::back}},
        {"texture_pack", port_settings_keys(&MenuInput::left), PortSettingsOutcome::stay(), {sound_code::back}},
        {"fog", port_settings_keys(&MenuInput::right), PortSettingsOutcome::stay(), {sound_code::back}},
        {"master_volume", port_settings_keys(&MenuInput::left), PortSettingsOutcome::stay(), {sound_code::back}},
        {"vsync", port_settings_keys(&MenuInput::back), PortSettingsOutcome::back(), {sound_code::back}},
        {"vsync", {}, PortSettingsOutcome::stay(), {}},
    };
    for (const Case& c : cases) {
        PortSettings s;
        s.cursor = item_named(c.key);
        Settings settings;
        // A font is set so that a step which cleared it would be noticed.
        settings.font = "/fonts/a.ttf";
        const Settings before = settings;
        Sounds sounds;
        EXPECT_EQ(s.step(c.input, locks, settings, sounds), c.outcome) << c.key;
        EXPECT_EQ(settings, before) << c.key;
        EXPECT_EQ(sounds, c.sounds) << c.key;
    }
}

TEST(PortSettingsText, ValueTexts) {
    const test::TestStrings t;
    // Lists of font files are split at the host's own separator, so the test paths have to be
    // joined with the same one.
    const char sep = locale::host_path_list_form == locale::PathListForm::Windows ? ';' : ':';
    using Edit = std::function<void(Settings&)>;
    struct Case {
        std::string_view key;
        Edit edit;
        std::string text;
    };
    // Paths are shown by their last part. In a font list, empty parts and a path ending in a slash
    // are left out, so one.ttf, an empty part and /dir/ give just "one.ttf". A texture pack
    // instead loses its trailing slash, /packs/hd/ giving "hd", while "/" alone is shown whole. An
    // unknown language shows its code, and msaa 1 reads as "Off".
    const Case cases[] = {
        {"fog", [](Settings&) {}, "On"},
        {"fullscreen", [](Settings&) {}, "Off"},
        {"lang", [](Settings&) {}, "日本語"},
        {"lang", [](Settings& s) { s.lang = "en"; }, "English"},
        {"lang", [](Settings& s) { s.lang = "de"; }, "de"},
        {"hud_layout", [](Settings& s) { s.hud_layout = HudLayoutMode::Enhanced; }, "hud_enhanced"},
        {"ui_scaling", [](Settings& s) { s.ui_scaling = UiScaling::Integer; }, "scaling_integer"},
        {"ui_scale", [](Settings&) {}, "scale_auto"},
        {"ui_scale", [](Settings& s) { s.ui_scale = UiScale::fixed_at(2); }, "2×"},
        {"font", [](Settings&) {}, "font_bundled"},
        {"font", [&](Settings& s) { s.font = fmt::format("/a/one.ttf{}/b/two.otf", sep); }, "one.ttf, two.otf"},
        {"font", [&](Settings& s) { s.font = fmt::format("/a/one.ttf{0}{0}/dir/", sep); }, "one.ttf"},
        {"display_font", [](Settings&) {}, "display_font_same"},
        {"display_font", [](Settings& s) { s.display_font = "/f/big.otf"; }, "big.otf"},
        {"texture_pack", [](Settings&) {}, "texture_pack_none"},
        {"texture_pack", [](Settings& s) { s.texture_pack = "/packs/hd"; }, "hd"},
        {"texture_pack", [](Settings& s) { s.texture_pack = "/packs/hd/"; }, "hd"},
        {"texture_pack", [](Settings& s) { s.texture_pack = "/"; }, "/"},
        {"msaa", [](Settings&) {}, "Off"},
        {"msaa", [](Settings& s) { s.switches.msaa = 4; }, "4×"},
        {"anisotropic", [](Settings& s) { s.switches.anisotropic = 16; }, "16×"},
        {"draw_distance", [](Settings& s) { s.draw_distance = DrawDistance::X3; }, "distance_3x"},
        {"audio_resampler", [](Settings&) {}, "resampler_sinc"},
        {"audio_resampler", [](Settings& s) { s.audio_resampler = audio::Resampler::Nearest; }, "resampler_nearest"},
        {"movie_scaling", [](Settings& s) { s.movie_scaling = MovieScaling::Sharp; }, "movie_sharp"},
        {"master_volume", [](Settings& s) { s.switches.master_volume = 80; }, "80 %"},
    };
    for (const Case& c : cases) {
        Settings s;
        c.edit(s);
        EXPECT_EQ(setting_value_text(PORT_SETTINGS_ITEMS[item_named(c.key)], s, t.strings), c.text) << c.key;
    }
}

// A lock comes first: fog, vsync and font name the flag or variable that set them. Next come the
// settings made in the file, then the time at which a change applies.
TEST(PortSettingsText, StatusLines) {
    const test::TestStrings t;
    SettingLocks locks;
    locks.emplace("fog", SettingLock::flag("--no-fog"));
    locks.emplace("vsync", SettingLock::env("VANTREL_VSYNC"));
    locks.emplace("font", SettingLock::flag("--font"));
    // display_font has the same "applies" number as vsync in the item table, yet its line is
    // status_file, because a path can't be changed on this screen at all.
    const std::pair<std::string_view, std::string> cases[] = {
        {"fog", "set by --no-fog, --no-fog"}, {"vsync", "from VANTREL_VSYNC"},  {"font", "set by --font, --font"},
        {"display_font", "status_file"},      {"texture_pack", "status_file"}, {"lang", "status_now"},
        {"wide_weather", "status_stage"},     {"interpolate", "status_stage"}, {"fullscreen", "status_now"},
        {"display_font", "status_file"},      {"vsync", "from VANTREL_VSYNC"},
    };
    for (const auto& [key, text] : cases)
        EXPECT_EQ(setting_status_text(PORT_SETTINGS_ITEMS[item_named(key)], locks, t.strings), text) << key;
    // Without its lock the same item falls back to the text for when it applies.
    EXPECT_EQ(setting_status_text(PORT_SETTINGS_ITEMS[item_named("vsync")], {}, t.strings), "status_restart");
}

// Checks every widget of one page in order. At scroll 0 the twelve lines are the first heading,
// items 0 to 8, the second heading and item 9.
TEST(PortSettingsDraw, FirstPageWithTheCursorOnASwitch) {
    const FrontTables tables = test::option_tables();
    const test::TestStrings t;
    PortSettings s;
    s.cursor = 2;
    sprites::SpriteLayer layer;
    // Something left over in the slot, to show that draw hides it.
    layer.slots[135].tbl = 5;
    s.draw(kColours, t.strings, {}, Settings{}, MenuContext{}, tables, layer);
    EXPECT_EQ(layer.slots[135], kHiddenSlot);
    EXPECT_EQ(layer.slots[143].tbl, 1508);
    // An ordinary line: label on the left, value on the right, both in ink 2. Line n of the page
    // is at y = 126 + 23 * n, so item 0, below its heading, is at 149.
    const auto item = [](float y, const char* label, const char* value) {
        return std::vector<std::string>{
            fmt::format("widget layer 3 box 76,{},284,23: text '{}' size 11.5 ink 24,2", y, label),
            fmt::format("widget layer 3 box 368,{},248,23: text '{}' size 11.5 ink 24,2", y, value)};
    };
    std::vector<std::string> expected = {
        "widget layer 3 box 112,40,270,48: text 'title' size 26 ink 24,1 outline 24,5",
        "widget layer 3 box 56,126,560,23: text 'group_text' size 11.5 ink 24,3"};
    const auto add = [&](std::vector<std::string> lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
    add(item(149, "lang", "日本語"));
    add(item(172, "one_line_captions", "On"));
    add({"widget layer 3 box 48,196,576,21: fill 24,4",
         "widget layer 3 box 76,195,284,23: text 'staff_kanji' size 11.5 ink 24,1",
         "widget layer 3 box 368,195,248,23: text '◀  On  ▶' size 11.5 ink 24,1"});
    add(item(218, "landmark_names", "On"));
    add(item(241, "dreamcast_plates", "On"));
    add(item(264, "board_names", "On"));
    add(item(287, "subtitles", "On"));
    add(item(310, "font", "font_bundled"));
    add(item(333, "display_font", "display_font_same"));
    add({"widget layer 3 box 56,356,560,23: text 'group_display' size 11.5 ink 24,3"});
    add(item(379, "hud_layout", "hud_original"));
    // The mark is level with the last visible line, at 126 + 11 * 23 = 379. There is none for
    // going up, since the page is at the top.
    add({"widget layer 3 box 26,379,20,23: text '▼' size 9.2 ink 24,3",
         "widget layer 3 box 48,408,576,76: fill 24,5",
         "widget layer 3 box 60,412,552,22: text 'staff_kanji_desc' size 11 ink 24,1",
         "widget layer 3 box 60,435,552,20: text 'status_stage' size 11 ink 24,3",
         "widget layer 3 box 60,460,552,20: text 'legend_keys' size 9.5 ink 24,2"});
    EXPECT_EQ(widget_lines(layer), expected);
}

TEST(PortSettingsDraw, ScrollMarksLockedCursorAndLegends) {
    const FrontTables tables = test::option_tables();
    const test::TestStrings t;
    SettingLocks locks;
    locks.emplace("master_volume", SettingLock::env("VANTREL_MASTER_VOLUME"));
    // Draws into a fresh layer each time, so no widget of an earlier call can satisfy a later
    // check. The style selects the legend on the last line.
    const auto texts = [&](const PortSettings& s, std::uint8_t style) {
        sprites::SpriteLayer layer;
        MenuContext context;
        context.guide_style = style;
        s.draw(kColours, t.strings, locks, Settings{}, context, tables, layer);
        return widget_lines(layer);
    };
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string up = "widget layer 3 box 26,126,20,23: text '▲' size 9.2 ink 24,3";
    const std::string down = "widget layer 3 box 26,379,20,23: text '▼' size 9.2 ink 24,3";
    struct Marks {
        std::size_t scroll;
        bool up, down;
    };
    for (const Marks m : {Marks{0, false, true}, Marks{20, true, true}, Marks{45, true, false}}) {
        PortSettings s;
        s.scroll = m.scroll;
        // The cursor stays on the last item, which is off the page at scroll 0 and 20: draw shows
        // the page it is given, and the marks depend on the scroll alone.
        s.cursor = 51;
        const auto lines = texts(s, 0);
        EXPECT_EQ(has(lines, up), m.up) << m.scroll;
        EXPECT_EQ(has(lines, down), m.down) << m.scroll;
    }
    // A locked cursor item shows its value plain and grey; master_volume is line 42, the eighth.
    PortSettings locked;
    locked.cursor = item_named("master_volume");
    locked.scroll = 35;
    const auto lines = texts(locked, 1);
    // Eighth line: 126 + 7 * 23 = 287. The arrows are missing because the value can't be changed,
    // while the label keeps the cursor's ink.
    EXPECT_TRUE(has(lines, "widget layer 3 box 368,287,248,23: text '100 %' size 11.5 ink 24,2"));
    EXPECT_TRUE(has(lines, "widget layer 3 box 76,287,284,23: text 'master_volume' size 11.5 ink 24,1"));
    EXPECT_TRUE(has(lines, "widget layer 3 box 60,435,552,20: text 'from VANTREL_MASTER_VOLUME' size 11 ink 24,3"));
    EXPECT_EQ(lines.back(), "widget layer 3 box 60,460,552,20: text 'legend_pad' size 9.5 ink 24,2");
    EXPECT_EQ(texts(locked, 2).back(), "widget layer 3 box 60,460,552,20: text 'legend_levers' size 9.5 ink 24,2");
    // Style 3 builds the legend from button glyphs, with each hint's text beside its glyph.
    EXPECT_EQ(texts(locked, 3).back(),
              "widget layer 3 box 60,458,552,24: legend size 9.5: glyph '' dpad lit left,right fill 90,94,102 "
              "ink 255,255,255: text 'hint_change': gap 2: glyph 'A' face fill 92,184,45 ink 255,255,255: "
              "text 'hint_toggle': gap 2: glyph 'B' face fill 226,58,49 ink 255,255,255: text 'hint_back' ink 24,2");
}

// These are the words and types that go into the file, not the texts on the screen: msaa is the
// number 8 here where the screen shows "8×".
TEST(PortSettingsConfig, ValueOfEachWord) {
    using Edit = std::function<void(Settings&)>;
    struct Case {
        std::string_view key;
        Edit edit;
        std::optional<ConfigValue> value;
    };
    // Building the std::string first settles on the text alternative, so the pointer can't turn
    // into a bool.
    const auto text = [](const char* t) { return std::optional<ConfigValue>(std::string(t)); };
    const auto number = [](std::int64_t n) { return std::optional<ConfigValue>(n); };
    // No value stands for an absent key: an automatic UI scale and an unset font have nothing to
    // write. A language is passed through as it is, even one the screen doesn't offer.
    const Case cases[] = {
        {"fog", [](Settings&) {}, ConfigValue(true)},
        {"fullscreen", [](Settings&) {}, ConfigValue(false)},
        {"lang", [](Settings& s) { s.lang = "de"; }, text("de")},
        {"hud_layout", [](Settings&) {}, text("original")},
        {"hud_layout", [](Settings& s) { s.hud_layout = HudLayoutMode::Enhanced; }, text("enhanced")},
        {"ui_scaling", [](Settings&) {}, text("smooth")},
        {"ui_scaling", [](Settings& s) { s.ui_scaling = UiScaling::Integer; }, text("integer")},
        {"ui_scaling", [](Settings& s) { s.ui_scaling = UiScaling::Nearest; }, text("nearest")},
        {"ui_scale", [](Settings&) {}, std::nullopt},
        {"ui_scale", [](Settings& s) { s.ui_scale = UiScale::fixed_at(4); }, number(4)},
        {"font", [](Settings&) {}, std::nullopt},
        {"texture_pack", [](Settings& s) { s.texture_pack = "/p/q"; }, text("/p/q")},
        {"draw_distance", [](Settings& s) { s.draw_distance = DrawDistance::Original; }, text("original")},
        {"draw_distance", [](Settings&) {}, text("2x")},
        {"draw_distance", [](Settings& s) { s.draw_distance = DrawDistance::X3; }, text("3x")},
        {"draw_distance", [](Settings& s) { s.draw_distance = DrawDistance::Max; }, text("max")},
        {"audio_resampler", [](Settings& s) { s.audio_resampler = audio::Resampler::Nearest; }, text("nearest")},
        {"audio_resampler", [](Settings&) {}, text("sinc")},
        {"movie_scaling", [](Settings& s) { s.movie_scaling = MovieScaling::Sharp; }, text("sharp")},
        {"movie_scaling", [](Settings& s) { s.movie_scaling = MovieScaling::Nearest; }, text("nearest")},
        {"msaa", [](Settings& s) { s.switches.msaa = 8; }, number(8)},
        {"anisotropic", [](Settings& s) { s.switches.anisotropic = 2; }, number(2)},
        {"master_volume", [](Settings&) {}, number(100)},
    };
    for (const Case& c : cases) {
        Settings s;
        c.edit(s);
        EXPECT_EQ(setting_config_value(PORT_SETTINGS_ITEMS[item_named(c.key)], s), c.value) << c.key;
    }
    // A switch item whose key is not a switch has no value.
    EXPECT_EQ(setting_config_value({"no_such_switch", ItemKind::Switch, ItemGroup::Text, Applies::Now}, Settings{}),
              std::nullopt);
}

// The value of every item written into config.toml one after another, read back by Python's
// own TOML reader; then an auto UI scale and an unset font remove their keys.
TEST(PortSettingsConfig, WrittenValuesReadBackWithPythonsTomllib) {
    const testkit::TempDir dir;
    const auto config = dir / "config.toml";
    // The optional values are all set, so that each item has something to write and the file ends
    // up with 52 keys.
    Settings s;
    s.lang = "en";
    s.hud_layout = HudLayoutMode::Enhanced;
    s.ui_scaling = UiScaling::Nearest;
    s.ui_scale = UiScale::fixed_at(3);
    s.font = "/fonts/one.ttf";
    s.display_font = "/fonts/two.otf";
    s.texture_pack = "/packs/hd";
    s.draw_distance = DrawDistance::Max;
    s.audio_resampler = audio::Resampler::Linear;
    s.movie_scaling = MovieScaling::Sharp;
    s.switches.fog = false;
    s.switches.msaa = 4;
    s.switches.anisotropic = 16;
    s.switches.master_volume = 70;
    // Spells each value as the Python script prints it, type name first, so a number written as a
    // string would be told apart. Items without a value are skipped, as their keys must not be in
    // the file.
    const auto expected_of = [](const Settings& settings) {
        std::vector<std::string> lines;
        for (const PortSettingsItem& item : PORT_SETTINGS_ITEMS) {
            const auto v = setting_config_value(item, settings);
            if (!v) continue;
            std::string text;
            if (const auto* b = std::get_if<bool>(&*v)) text = fmt::format("bool:{}", *b ? "True" : "False");
            else if (const auto* n = std::get_if<std::int64_t>(&*v)) text = fmt::format("int:{}", *n);
            else text = "str:" + std::get<std::string>(*v);
            lines.push_back(fmt::format("{}={}", item.key, text));
        }
        // The script sorts by key and this sorts whole lines. The order is the same because "="
        // comes before "_" and the letters, so a key still precedes a longer one that starts with
        // it.
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const auto script = dir / "read.py";
    // tomllib reads only from a file opened in binary mode, hence 'rb'.
    testkit::write_file(script, testkit::ascii("import sys, tomllib\n"
                                               "with open(sys.argv[1], 'rb') as f:\n"
                                               "    t = tomllib.load(f)\n"
                                               "for k in sorted(t):\n"
                                               "    print(f'{k}={type(t[k]).__name__}:{t[k]}')\n"));
    // Error output is merged into the text, so a failed parse shows Python's own message in the
    // failed check.
    const auto read_back = [&] {
        int status = -1;
        const std::string out = testkit::run_command(
            "/usr/bin/python3 '" + path_text(script) + "' '" + path_text(config) + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    std::ostringstream err;
    // All items go into the same file one by one, so each write has to keep the keys of those
    // before it. The first one finds no file yet.
    for (const PortSettingsItem& item : PORT_SETTINGS_ITEMS) ASSERT_TRUE(write_setting(config, item, s, err)) << item.key;
    EXPECT_EQ(err.str(), "");
    const auto all = read_back();
    EXPECT_EQ(all, expected_of(s));
    EXPECT_EQ(all.size(), 52u);
    // expected_of itself relies on setting_config_value, so a mistake there could cancel out.
    // These two lines compare with fixed text instead.
    EXPECT_TRUE(std::find(all.begin(), all.end(), "ui_scale=int:3") != all.end());
    EXPECT_TRUE(std::find(all.begin(), all.end(), "audio_resampler=str:linear") != all.end());

    s.ui_scale = UiScale::automatic();
    s.font.reset();
    // Writing an item without a value has to take its key out of the file. Leaving the old one
    // would bring back scale 3 on the next read.
    ASSERT_TRUE(write_setting(config, PORT_SETTINGS_ITEMS[item_named("ui_scale")], s, err));
    ASSERT_TRUE(write_setting(config, PORT_SETTINGS_ITEMS[item_named("font")], s, err));
    const auto fewer = read_back();
    EXPECT_EQ(fewer, expected_of(s));
    // 52 keys less the two removed; the rest must have survived.
    EXPECT_EQ(fewer.size(), 50u);
}

}  // namespace
}  // namespace vantrel::front
