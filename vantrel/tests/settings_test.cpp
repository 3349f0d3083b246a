/*
 * Checks the Settings record by itself, without files, variables or arguments: its defaults, the
 * lookup of switches by key, the names derived from a key and the parsing of words and levels. The
 * lookup tests go through the SWITCHES table and compare each key with a default record, which
 * ties table and members together. The last test covers the canvas multiple, which is computed
 * from the window height and stored only when update_ui_scale is called.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "vantrel/storage/settings/settings.hpp"

namespace vantrel {
namespace {

TEST(SettingsRecord, DefaultsAreTheSourceGamesOwnWithTheTenOffSwitches) {
    const Settings s;
    EXPECT_EQ(s.lang, "ja");
    EXPECT_FALSE(s.lang_chosen);
    EXPECT_TRUE(s.ui_scale.is_auto());
    EXPECT_EQ(s.effective_scale, 1u);
    EXPECT_EQ(s.hud_layout, HudLayoutMode::Original);
    EXPECT_EQ(s.ui_scaling, UiScaling::Smooth);
    EXPECT_EQ(s.audio_resampler, audio::Resampler::Sinc);
    EXPECT_EQ(s.movie_scaling, MovieScaling::Smooth);
    EXPECT_EQ(s.draw_distance, DrawDistance::X2);
    EXPECT_FALSE(s.font || s.display_font || s.locale_dir || s.texture_pack);
    EXPECT_EQ(s.switches.msaa, 1);
    EXPECT_EQ(s.switches.anisotropic, 1);
    EXPECT_EQ(s.switches.master_volume, 100);

    // Every key in SWITCHES that is not listed here must be on by default, so a new switch that
    // starts off has to be added.
    const std::set<std::string_view> off = {"square_pixels",    "stable_track_variants", "texture_filtering",
                                            "ground_variation", "ground_detiling",       "fullscreen",
                                            "hud_upscale",      "pc_start_times",        "smooth_volume",
                                            "extra_sound_voices"};
    std::set<std::string_view> keys;
    for (const std::string_view key : SWITCHES) {
        keys.insert(key);
        ASSERT_TRUE(s.switch_value(key)) << key;
        EXPECT_EQ(*s.switch_value(key), !off.contains(key)) << key;
    }
    // A set drops repeated keys, so this count fails on a duplicate in the table as well as on an
    // added or removed switch.
    EXPECT_EQ(keys.size(), 39u);
}

TEST(SettingsRecord, SwitchesAreFoundByKeyInRecordOrder) {
    // The table's order is the record's: each key reaches its own member.
    EXPECT_EQ(SWITCHES.front(), "wide_visibility");
    EXPECT_EQ(SWITCHES[6], "fog");
    EXPECT_EQ(SWITCHES[18], "fullscreen");
    EXPECT_EQ(SWITCHES.back(), "extra_sound_voices");
    for (const std::string_view key : SWITCHES) {
        Settings s;
        const bool before = *s.switch_value(key);
        // switch_mut gives a reference into the record, so the assignment changes `s` itself.
        s.switch_mut(key)->get() = !before;
        int changed = 0;
        // Counts the keys that differ from a fresh record. Exactly 1 shows that no two keys reach
        // the same member; 2 would mean a shared one.
        for (const std::string_view other : SWITCHES) changed += *s.switch_value(other) != *Settings{}.switch_value(other);
        EXPECT_EQ(changed, 1) << key;
        EXPECT_EQ(*s.switch_value(key), !before) << key;
    }
    Settings s;
    // The loop would not notice two keys that had changed places, so these lines tie two keys to
    // their named members.
    s.switch_mut("wide_weather")->get() = false;
    EXPECT_FALSE(s.switches.wide_weather);
    s.switch_mut("extra_sound_voices")->get() = true;
    EXPECT_TRUE(s.switches.extra_sound_voices);

    EXPECT_EQ(s.switch_value("fog"), true);
    // Levels and other settings are not switches, and the case of a key matters.
    for (const char* not_a_switch : {"msaa", "lang", "master_volume", "Fog", ""}) {
        EXPECT_EQ(s.switch_value(not_a_switch), std::nullopt) << not_a_switch;
        EXPECT_FALSE(s.switch_mut(not_a_switch)) << not_a_switch;
    }
}

TEST(SettingsRecord, FlagAndVariableNamesFollowFromTheKey) {
    struct Case {
        const char* key;
        const char* flag;
        const char* variable;
    };
    // The functions only transform text, so they serve keys that are not switches too, such as
    // draw_distance and msaa.
    const Case cases[] = {
        {"draw_distance", "--draw-distance", "VANTREL_DRAW_DISTANCE"},
        {"save_on_change", "--save-on-change", "VANTREL_SAVE_ON_CHANGE"},
        {"msaa", "--msaa", "VANTREL_MSAA"},
        {"keyboard_with_controller", "--keyboard-with-controller", "VANTREL_KEYBOARD_WITH_CONTROLLER"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(switch_flag_name(c.key), c.flag);
        EXPECT_EQ(setting_env_name(c.key), c.variable);
    }
}

TEST(SettingsWords, SwitchWordsAreTrimmedOfUnicodeWhiteSpaceInAnyCase) {
    struct Case {
        const char* text;
        std::optional<bool> value;
    };
    // An unknown word gives no value rather than false, so a caller can warn instead of switching
    // something off.
    const Case cases[] = {
        {" yes ", true},
        {"TRUE", true},
        {"\xE3\x80\x80On\xC2\xA0", true},  // ideographic space, no-break space
        {"1", true},
        {"no", false},
        {"No", false},
        {"\tOFF\n", false},
        {"False", false},
        {"0", false},
        {"y", std::nullopt},
        {"2", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"yes please", std::nullopt},
        {"\xE2\x80\x8Byes", std::nullopt},  // a zero-width space is no white space
    };
    for (const Case& c : cases) EXPECT_EQ(parse_switch_word(c.text), c.value) << c.text;
}

TEST(SettingsWords, DrawDistanceAndMovieScalingWords) {
    struct DistanceCase {
        const char* text;
        std::optional<DrawDistance> value;
    };
    // The number alone and the number with an x in either case mean the same, but the x has to
    // come last.
    const DistanceCase distances[] = {
        {"2", DrawDistance::X2},       {"2x", DrawDistance::X2},  {"2X", DrawDistance::X2},
        {"3", DrawDistance::X3},       {"3x", DrawDistance::X3},  {" max\xE2\x80\x83", DrawDistance::Max},
        {"MAX", DrawDistance::Max},    {"Original", DrawDistance::Original},
        {"4x", std::nullopt},          {"", std::nullopt},        {"x2", std::nullopt},
    };
    for (const DistanceCase& c : distances) EXPECT_EQ(DrawDistance::parse(c.text), c.value) << c.text;

    struct MovieCase {
        const char* text;
        std::optional<MovieScaling> value;
    };
    const MovieCase movies[] = {
        {"smooth", MovieScaling::Smooth}, {" Sharp ", MovieScaling::Sharp},
        {"NEAREST", MovieScaling::Nearest}, {"bilinear", std::nullopt}, {"", std::nullopt},
    };
    for (const MovieCase& c : movies) EXPECT_EQ(MovieScaling::parse(c.text), c.value) << c.text;
}

TEST(SettingsWords, LevelsTakeOffWordsAndTableNumbersAndWarnOtherwise) {
    const std::string volume_warning =
        "warning: src: master_volume must be off or one of 100, 10, 20, 30, 40, 50, 60, 70, 80, 90\n";
    const std::string msaa_warning = "warning: src: msaa must be off or one of 1, 2, 4, 8\n";
    struct Case {
        const char* key;
        const char* text;
        std::uint16_t level;  // from a start of 40 for the volume and 2 for msaa
        std::string warning;
    };
    // The off words give the neutral level, 100 for the volume and 1 for the other two. Other
    // numbers must be in the table: "5" is refused although 50 is allowed. "65536" does not fit 16
    // bits and must not wrap to 0, which would count as off.
    const Case cases[] = {
        {"master_volume", "off", 100, ""},
        {"master_volume", "0", 100, ""},
        {"master_volume", "FALSE", 100, ""},
        {"master_volume", " No ", 100, ""},
        {"master_volume", "50", 50, ""},
        {"master_volume", "+50", 50, ""},
        {"master_volume", "5", 40, volume_warning},
        {"master_volume", "1", 40, volume_warning},
        {"master_volume", "on", 40, volume_warning},
        {"master_volume", "true", 40, volume_warning},
        {"master_volume", "", 40, volume_warning},
        {"msaa", "1", 1, ""},
        {"msaa", "08", 8, ""},
        {"msaa", " 4 ", 4, ""},
        {"msaa", "3", 2, msaa_warning},
        {"msaa", "65536", 2, msaa_warning},
        {"msaa", "-1", 2, msaa_warning},
        {"msaa", "+", 2, msaa_warning},
        {"msaa", "4x", 2, msaa_warning},
        {"anisotropic", "16", 16, ""},
        {"anisotropic", "off", 1, ""},
    };
    for (const Case& c : cases) {
        // The starting levels differ from the defaults, so a refused word, which leaves 40, can be
        // told from "off", which gives 100.
        SwitchSet set;
        set.master_volume = 40;
        set.msaa = 2;
        set.anisotropic = 2;
        std::ostringstream err;
        parse_level(set, c.key, c.text, "src", err);
        EXPECT_EQ(set.level_mut(c.key), c.level) << c.key << " " << c.text;
        EXPECT_EQ(err.str(), c.warning) << c.key << " " << c.text;
    }
}

TEST(SettingsRecord, CanvasMultipleFollowsTheWindowUnlessFixed) {
    struct Case {
        UiScale scale;
        UiScaling scaling;
        std::uint32_t height;
        std::uint32_t multiple;
    };
    // The scaling mode matters only to the automatic scale: at a height of 800 it gives 2 for
    // smooth and nearest but 1 for integer. A fixed 3 stays 3 at 240 and at 4000.
    const Case cases[] = {
        {UiScale::automatic(), UiScaling::Smooth, 800, 2},
        {UiScale::automatic(), UiScaling::Nearest, 800, 2},
        {UiScale::automatic(), UiScaling::Integer, 800, 1},
        {UiScale::fixed_at(3), UiScaling::Smooth, 800, 3},
        {UiScale::fixed_at(3), UiScaling::Integer, 240, 3},
        {UiScale::fixed_at(3), UiScaling::Smooth, 4000, 3},
    };
    for (const Case& c : cases) {
        Settings s;
        s.ui_scale = c.scale;
        s.ui_scaling = c.scaling;
        EXPECT_EQ(s.ui_scale_for(c.height), c.multiple) << c.height;
        // ui_scale_for only computes; the stored scale is still the default 1 until
        // update_ui_scale writes it.
        EXPECT_EQ(s.effective_scale, 1u);
        s.update_ui_scale(c.height);
        EXPECT_EQ(s.effective_scale, c.multiple) << c.height;
    }
}

}  // namespace
}  // namespace vantrel
