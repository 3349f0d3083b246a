/*
 * Runs Settings::load on combinations of config file, environment variables and command-line
 * arguments, and checks that flags beat variables and variables beat the file. A table of cases
 * drives the main test: each row's file goes into a fresh directory, its variables behind a reader
 * function, and the loaded record is compared with the defaults plus the row's changes. The
 * arguments left over, the warning text and the locks from locked_settings are compared as well.
 * Two smaller tests cover the flags whose bad values stop the load and the functions that
 * recognise a single flag.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/settings/settings_sources.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;
using Args = std::vector<std::string>;

// The returned reader borrows `env`, so the map has to outlive it; a temporary map would leave it
// dangling. A missing name gives no value, while a name set to "" gives an empty path, and the
// loader can tell the two apart.
EnvReader reader_of(const Env& env) {
    return [&env](std::string_view name) -> std::optional<fs::path> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return path_from_text(it->second);  // the values are UTF-8, as the real reader gives them
    };
}

// A catalogue exists for "en", and for "xx" only in the folder "extra".
bool fake_catalogues(std::string_view code, const std::optional<fs::path>& locale_dir) {
    // With no folder given, the comparison with "extra" is false, so "xx" has no catalogue by
    // default.
    return code == "en" || (code == "xx" && locale_dir == fs::path("extra"));
}

// The lock keeps the argument as it was typed: `--msaa=4` is recorded with its value, and an alias
// under its own name rather than that of the switch it sets.
SettingLock flag(const char* text) { return SettingLock::flag(text); }
SettingLock env(const char* text) { return SettingLock::env(text); }

// One row: `file`, `env`, `args` and `headless` go in, the other fields are what must come out.
// `headless` stands last so that rows can leave it out.
struct SourceCase {
    const char* what;
    std::optional<std::string> file;  // config.toml's text; none: no file
    Env env;
    Args args;
    // Rows name only what differs from a default Settings, so an unexpected change to another
    // field fails the comparison too.
    std::function<void(Settings&)> expected;  // applied to the defaults
    SettingLocks locks;
    // The arguments that load did not consume, in their first order.
    Args remaining;
    std::string err;  // "{path}" stands for the file's path
    bool headless = false;
};

// For rows that end at the defaults, whether a source was refused, overridden or simply asked for
// the default value.
void no_change(Settings&) {}

// The part of the msaa warning that follows the source and the key, which the rows put in front.
const std::string kMsaaWarning = "must be off or one of 1, 2, 4, 8\n";

// Some rows look odd but fix real rules. In `--msaa --no-fog` the level flag swallows `--no-fog`
// as its value, so fog stays on, yet locked_settings reports a lock for both. An out-of-range
// ui_scale is clamped from a flag but only warned about in the file. A value of the wrong kind for
// `lang` or `ui_scale` discards the whole file, whereas a bad word costs just its own key. An
// empty VANTREL_VSYNC neither warns nor locks.
std::vector<SourceCase> cases() {
    return {
        {"a flag wins over the variable, which wins over the file", "fog = false\n", {{"VANTREL_FOG", "1"}},
         {"--no-fog"}, [](Settings& s) { s.switches.fog = false; }, {{"fog", flag("--no-fog")}}, {}, ""},
        {"the variable wins over the file", "fog = false\n", {{"VANTREL_FOG", "1"}}, {}, no_change,
         {{"fog", env("VANTREL_FOG")}}, {}, ""},
        {"the file alone", "fog = false\n", {}, {}, [](Settings& s) { s.switches.fog = false; }, {}, {}, ""},
        {"headless ignores the file but not the variable", "msaa = 4\nfog = false\n", {{"VANTREL_MSAA", "4"}}, {},
         [](Settings& s) { s.switches.msaa = 4; }, {{"msaa", env("VANTREL_MSAA")}}, {}, "", true},
        {"headless takes the level flag", "msaa = 2\n", {}, {"--msaa", "4"}, [](Settings& s) { s.switches.msaa = 4; },
         {{"msaa", flag("--msaa")}}, {}, "", true},
        {"a level flag with its value attached", std::nullopt, {}, {"--msaa=4"},
         [](Settings& s) { s.switches.msaa = 4; }, {{"msaa", flag("--msaa=4")}}, {}, ""},
        {"the negated level flag", std::nullopt, {{"VANTREL_MSAA", "4"}}, {"--no-msaa"}, no_change,
         {{"msaa", flag("--no-msaa")}}, {}, ""},
        {"the negated level flag takes no value", std::nullopt, {}, {"--no-msaa=4"}, no_change, {}, {"--no-msaa=4"}, ""},
        {"a level flag at the end warns with the empty value", std::nullopt, {}, {"--shot", "--msaa"}, no_change,
         {{"msaa", flag("--msaa")}}, {"--shot"}, "warning: --msaa: msaa " + kMsaaWarning},
        {"a level flag takes the next argument whatever it is", std::nullopt, {}, {"--msaa", "--no-fog"}, no_change,
         {{"msaa", flag("--msaa")}, {"fog", flag("--no-fog")}}, {}, "warning: --msaa: msaa " + kMsaaWarning},
        {"a value flag takes the next argument whatever it is", std::nullopt, {}, {"--lang", "--no-fog", "x.png"},
         [](Settings& s) { s.lang = "--no-fog", s.lang_chosen = true; },
         {{"lang", flag("--lang")}, {"fog", flag("--no-fog")}}, {"x.png"}, ""},
        {"--ui-scale 0 counts as 1", std::nullopt, {}, {"--ui-scale", "0"},
         [](Settings& s) { s.ui_scale = UiScale::fixed_at(1), s.effective_scale = 1; },
         {{"ui_scale", flag("--ui-scale")}}, {}, ""},
        {"--ui-scale 9 counts as 4", std::nullopt, {}, {"--ui-scale", "9"},
         [](Settings& s) { s.ui_scale = UiScale::fixed_at(4), s.effective_scale = 4; },
         {{"ui_scale", flag("--ui-scale")}}, {}, ""},
        {"digits too many for the parser are above 4", std::nullopt, {}, {"--ui-scale", "+99999999999999999999999"},
         [](Settings& s) { s.ui_scale = UiScale::fixed_at(4), s.effective_scale = 4; },
         {{"ui_scale", flag("--ui-scale")}}, {}, ""},
        {"VANTREL_UI_SCALE that is a word is ignored silently", std::nullopt, {{"VANTREL_UI_SCALE", "big"}}, {},
         no_change, {{"ui_scale", env("VANTREL_UI_SCALE")}}, {}, ""},
        {"VANTREL_UI_SCALE that is a number", "ui_scale = 1\n", {{"VANTREL_UI_SCALE", "3"}}, {},
         [](Settings& s) { s.ui_scale = UiScale::fixed_at(3), s.effective_scale = 3; },
         {{"ui_scale", env("VANTREL_UI_SCALE")}}, {}, ""},
        {"ui_scale 9 in the file warns", "ui_scale = 9\n", {}, {}, no_change, {}, {},
         "warning: config.toml: ui_scale must be 1..=4\n"},
        {"ui_scale 2 in the file", "ui_scale = 2\n", {}, {},
         [](Settings& s) { s.ui_scale = UiScale::fixed_at(2), s.effective_scale = 2; }, {}, {}, ""},
        {"draw-distance words are in any case", std::nullopt, {}, {"--draw-distance", "MAX"},
         [](Settings& s) { s.draw_distance = DrawDistance::Max; }, {{"draw_distance", flag("--draw-distance")}}, {}, ""},
        {"an alias sets its switch off", std::nullopt, {}, {"--original-weather", "--no-original-weather"},
         [](Settings& s) { s.switches.wide_weather = false; }, {{"wide_weather", flag("--original-weather")}},
         {"--no-original-weather"}, ""},
        {"a later flag replaces an earlier lock", std::nullopt, {{"VANTREL_VSYNC", "1"}}, {"--uncapped", "--vsync"},
         no_change, {{"vsync", flag("--vsync")}}, {}, ""},
        {"master_volume 0 in the file is off", "master_volume = 0\n", {{"VANTREL_MASTER_VOLUME", "50"}},
         {"--no-master-volume"}, no_change,
         {{"master_volume", flag("--no-master-volume")}}, {}, ""},
        {"master_volume false in the file is off", "master_volume = false\nanisotropic = 16\n", {}, {},
         [](Settings& s) { s.switches.anisotropic = 16; }, {}, {}, ""},
        {"master_volume true in the file warns", "master_volume = true\n", {}, {}, no_change, {}, {},
         "warning: config.toml: master_volume must be off or one of 100, 10, 20, 30, 40, 50, 60, 70, 80, 90\n"},
        {"switches need booleans; levels take strings and integers", "fog = 1\nmsaa = \"4\"\nanisotropic = 8\n", {}, {},
         [](Settings& s) { s.switches.msaa = 4, s.switches.anisotropic = 8; }, {}, {},
         "warning: config.toml: fog must be true or false\n"},
        {"a numeric lang voids the whole file", "fog = false\nlang = 5\n", {}, {}, no_change, {}, {},
         "warning: {path} is not valid: lang: expected a string, found an integer\nusing the defaults\n"},
        {"a string ui_scale voids the whole file", "fog = false\nui_scale = '2'\n", {}, {}, no_change, {}, {},
         "warning: {path} is not valid: ui_scale: expected an integer of 0 or more, found a string\n"
         "using the defaults\n"},
        {"the named values of the file", "lang = 'en'\nhud_layout = 'enhanced'\nui_scaling = 'integer'\n"
         "draw_distance = ' 3X '\naudio_resampler = 'Linear'\nmovie_scaling = 'sharp'\nfont = ''\n"
         "display_font = 'd.ttf'\ntexture_pack = ''\nmystery = 1\n[window]\nfog = 1\n", {}, {},
         [](Settings& s) {
             // draw_distance and audio_resampler accept ' 3X ' and 'Linear', so case does not
             // matter to them. hud_layout is strict: the next row shows 'Enhanced' refused.
             s.lang = "en", s.lang_chosen = true, s.hud_layout = HudLayoutMode::Enhanced;
             s.ui_scaling = UiScaling::Integer, s.draw_distance = DrawDistance::X3;
             s.audio_resampler = audio::Resampler::Linear, s.movie_scaling = MovieScaling::Sharp;
             // An empty font is kept as an empty path, but an empty texture_pack leaves that
             // setting unset, so it is not listed here. The unknown key and the `fog` inside
             // [window] pass without a warning.
             s.font = fs::path(), s.display_font = fs::path("d.ttf");
         },
         {}, {}, ""},
        {"bad words in the file warn", "hud_layout = 'Enhanced'\nui_scaling = 'sharp'\ndraw_distance = '4x'\n"
         "audio_resampler = 'cubic'\nmovie_scaling = ''\nlang = ''\n", {}, {}, no_change, {}, {},
         "warning: config.toml: hud_layout must be \"original\" or \"enhanced\"\n"
         "warning: config.toml: ui_scaling must be \"smooth\", \"integer\" or \"nearest\"\n"
         "warning: config.toml: draw_distance must be \"original\", \"2x\", \"3x\" or \"max\"\n"
         "warning: config.toml: audio_resampler must be \"linear\", \"nearest\" or \"sinc\"\n"
         "warning: config.toml: movie_scaling must be \"smooth\", \"sharp\" or \"nearest\"\n"},
        {"a configured language without a catalogue asks again", "lang = 'xx'\n", {}, {}, no_change, {}, {},
         "warning: config.toml: no language xx; asking again\n"},
        {"the catalogue is looked for in the effective folder", "lang = 'xx'\n", {}, {"--locale-dir", "extra"},
         [](Settings& s) { s.lang = "xx", s.lang_chosen = true, s.locale_dir = fs::path("extra"); }, {}, {}, ""},
        {"a language given by the flag is not checked", std::nullopt, {}, {"--lang", "xx"},
         [](Settings& s) { s.lang = "xx", s.lang_chosen = true; }, {{"lang", flag("--lang")}}, {}, ""},
        {"a language of the file replaced by the flag is not checked", "lang = 'xx'\n", {}, {"--lang", "yy"},
         [](Settings& s) { s.lang = "yy", s.lang_chosen = true; }, {{"lang", flag("--lang")}}, {}, ""},
        {"the launcher's big-picture mode starts full screen", std::nullopt, {{"LAUNCHER_MODE", "bigpicture"}}, {},
         [](Settings& s) { s.switches.fullscreen = true; }, {{"fullscreen", env("VANTREL_FULLSCREEN")}}, {}, ""},
        {"VANTREL_FULLSCREEN wins over the launcher", std::nullopt,
         {{"LAUNCHER_MODE", "bigpicture"}, {"VANTREL_FULLSCREEN", "0"}}, {}, no_change,
         {{"fullscreen", env("VANTREL_FULLSCREEN")}}, {}, ""},
        {"another launcher mode does nothing", std::nullopt, {{"LAUNCHER_MODE", "BigPicture"}}, {}, no_change, {}, {}, ""},
        {"a bad switch word in a variable warns and still locks", "fog = false\n",
         {{"VANTREL_FOG", "maybe"}, {"VANTREL_VSYNC", ""}}, {}, [](Settings& s) { s.switches.fog = false; },
         {{"fog", env("VANTREL_FOG")}}, {}, "warning: VANTREL_FOG: expected 1 or 0 (true or false)\n"},
        {"a value flag has no attached form", std::nullopt, {}, {"--lang=en", "--shot"}, no_change, {},
         {"--lang=en", "--shot"}, ""},
        {"the word variables", std::nullopt,
         {{"VANTREL_HUD_LAYOUT", "Enhanced"}, {"VANTREL_UI_SCALING", "sharp"}, {"VANTREL_DRAW_DISTANCE", "far"},
          {"VANTREL_AUDIO_RESAMPLER", "cubic"}, {"VANTREL_MOVIE_SCALING", "x"}},
         {}, no_change,
         {{"hud_layout", env("VANTREL_HUD_LAYOUT")}, {"ui_scaling", env("VANTREL_UI_SCALING")},
          {"draw_distance", env("VANTREL_DRAW_DISTANCE")}, {"audio_resampler", env("VANTREL_AUDIO_RESAMPLER")},
          {"movie_scaling", env("VANTREL_MOVIE_SCALING")}},
         {},
         "VANTREL_HUD_LAYOUT: expected original or enhanced\n"
         "VANTREL_UI_SCALING: expected smooth, integer or nearest\n"
         "VANTREL_DRAW_DISTANCE: expected original, 2x, 3x or max\n"
         "VANTREL_AUDIO_RESAMPLER: expected linear, nearest or sinc\n"
         "VANTREL_MOVIE_SCALING: expected smooth, sharp or nearest\n"},
        {"the value variables", "lang = 'xx'\nfont = 'f.ttf'\n",
         {{"VANTREL_LANG", "en"}, {"VANTREL_FONT", "g.ttf"}, {"VANTREL_TEXTURE_PACK", "pack"},
          {"VANTREL_HUD_LAYOUT", "enhanced"}, {"VANTREL_AUDIO_RESAMPLER", " nearest\xE2\x80\x83"},
          {"VANTREL_LOCALE_DIR", "cats"}},
         {"--texture-pack", "other", "--fog", "--texture-pack", "last"},
         [](Settings& s) {
             // The file's "xx" has no catalogue, but VANTREL_LANG replaces it before the check, so
             // no warning appears. For texture_pack the flag beats the variable, and of the two
             // flags the later one, "last", counts.
             s.lang = "en", s.lang_chosen = true, s.font = fs::path("g.ttf"), s.texture_pack = fs::path("last");
             // The resampler's value ends in an em space (U+2003), which is trimmed like the
             // ordinary space before it.
             s.hud_layout = HudLayoutMode::Enhanced, s.audio_resampler = audio::Resampler::Nearest;
             // The locale folder takes effect but has no entry among the locks below, unlike the
             // other variables of this row.
             s.locale_dir = fs::path("cats");
         },
         {{"lang", env("VANTREL_LANG")}, {"font", env("VANTREL_FONT")}, {"texture_pack", flag("--texture-pack")},
          {"hud_layout", env("VANTREL_HUD_LAYOUT")}, {"audio_resampler", env("VANTREL_AUDIO_RESAMPLER")},
          {"fog", flag("--fog")}},
         {}, ""},
    };
}

TEST(SettingsSources, EachSourceOverridesTheOneBefore) {
    for (const SourceCase& c : cases()) {
        // A new directory for each row, so a row without a file cannot pick up the config.toml of
        // the row before.
        testkit::TempDir dir;
        const fs::path config = dir / "config.toml";
        if (c.file) testkit::write_file(config, testkit::ascii(*c.file));
        std::ostringstream err;
        // load takes the arguments it understands out of this vector. The row's own copy stays
        // whole for locked_settings below.
        Args args = c.args;
        const SettingsInputs inputs{config, reader_of(c.env), fake_catalogues, &err};
        const auto settings = Settings::load(args, c.headless, inputs);
        ASSERT_TRUE(settings) << c.what << ": " << settings.error().short_form();
        Settings expected;
        c.expected(expected);
        EXPECT_TRUE(*settings == expected) << c.what;
        EXPECT_EQ(args, c.remaining) << c.what;
        std::string expected_err = c.err;
        // The path is known only at run time, so the marker, 6 characters long, is replaced here.
        if (const auto at = expected_err.find("{path}"); at != std::string::npos)
            expected_err.replace(at, 6, path_text(config));
        // The whole text is compared, so an extra warning or a different order fails the row.
        EXPECT_EQ(err.str(), expected_err) << c.what;
        // Locks follow from the arguments and the variables alone; neither the file nor headless
        // mode plays a part.
        EXPECT_EQ(locked_settings(c.args, reader_of(c.env)), c.locks) << c.what;
    }
}

// Unlike the level flags, which warn and carry on, these flags make load return an error when
// their value is missing or not accepted.
TEST(SettingsSources, ValueFlagsWithoutAGoodValueStopTheLoad) {
    struct Failure {
        Args args;
        std::string error;  // the short form
    };
    // "Enhanced" and "Smooth" fail because these two flags compare case. For --ui-scale a number
    // out of range would be clamped, but "-1" is an error since a minus sign counts as an invalid
    // digit. A missing scale is parsed as an empty string, hence the other message.
    const Failure failures[] = {
        {{"--hud-layout", "Enhanced"}, "--hud-layout needs original or enhanced"},
        {{"--ui-scaling", "Smooth"}, "--ui-scaling needs smooth, integer or nearest"},
        {{"--draw-distance", "4x"}, "--draw-distance needs original, 2x, 3x or max"},
        {{"--audio-resampler", "cubic"}, "--audio-resampler needs linear, nearest or sinc"},
        {{"--movie-scaling"}, "--movie-scaling needs smooth, sharp or nearest"},
        {{"--ui-scale", "big"}, "--ui-scale needs 1..=4: invalid digit found in string"},
        {{"--ui-scale", "-1"}, "--ui-scale needs 1..=4: invalid digit found in string"},
        {{"--fog", "--ui-scale"}, "--ui-scale needs 1..=4: cannot parse integer from empty string"},
        {{"--lang"}, "--lang needs a code"},
        {{"--font"}, "--font needs a file"},
        {{"--display-font"}, "--display-font needs a file"},
        {{"--texture-pack"}, "--texture-pack needs a dir"},
        {{"--locale-dir"}, "--locale-dir needs a dir"},
    };
    for (const Failure& f : failures) {
        Args args = f.args;
        std::ostringstream err;
        // Named, not a temporary, because the reader keeps a reference to it until load returns.
        const Env none;
        // No config path at all, so these errors come from the arguments alone.
        const SettingsInputs inputs{std::nullopt, reader_of(none), fake_catalogues, &err};
        const auto settings = Settings::load(args, false, inputs);
        ASSERT_FALSE(settings) << f.error;
        EXPECT_EQ(settings.error().short_form(), f.error);
    }
}

TEST(SettingsSources, FlagRecognisers) {
    EXPECT_EQ(parse_switch_flag("--fog"), (std::pair<std::string_view, bool>{"fog", true}));
    // The hyphens of the flag become the underscores of the key, and "no-" turns the value to
    // false.
    EXPECT_EQ(parse_switch_flag("--no-wide-visibility"), (std::pair<std::string_view, bool>{"wide_visibility", false}));
    // An alias yields the key of the switch it stands for, with the value already turned round.
    EXPECT_EQ(parse_switch_flag("--uncapped"), (std::pair<std::string_view, bool>{"vsync", false}));
    // Aliases have no negated form, a switch takes no attached value, and the key's own spelling
    // with underscores is not a flag. "--msaa" belongs to the level flags.
    for (const char* none : {"--no-uncapped", "--fog=1", "--msaa", "-fog", "--no-", "--wide_weather"})
        EXPECT_EQ(parse_switch_flag(none), std::nullopt) << none;

    using Level = std::pair<std::string_view, std::optional<std::string>>;
    // No value means that it has to come from the next argument; "" in the line below means it was
    // attached and empty. A caller must keep these apart.
    EXPECT_EQ(parse_level_flag("--msaa"), (Level{"msaa", std::nullopt}));
    EXPECT_EQ(parse_level_flag("--anisotropic="), (Level{"anisotropic", ""}));
    // The split is at the first '=', so the rest, '=' included, is the value.
    EXPECT_EQ(parse_level_flag("--master-volume=5=0"), (Level{"master_volume", "5=0"}));
    // The negated form is turned into the word "off", so it needs no handling of its own when the
    // level is parsed.
    EXPECT_EQ(parse_level_flag("--no-master-volume"), (Level{"master_volume", "off"}));
    for (const char* none : {"--no-msaa=4", "--fog", "--msaa4", "--no-no-msaa"})
        EXPECT_EQ(parse_level_flag(none), std::nullopt) << none;
}

}  // namespace
}  // namespace vantrel
