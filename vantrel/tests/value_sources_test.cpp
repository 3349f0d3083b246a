// The settings' values from config.toml, the environment and the flags as the game's start takes
// them (the game's option parser, then the App on the synthetic game): a bad word warns or
// stops the start as its source's rules say, and a value that only fails when it is used (a
// language without a catalogue, a font that cannot be loaded) stops the start with an error
// that names where the value was set.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/english/locale/catalogue_cache.hpp"
#include "vantrel/modes/command/options.hpp"
#include "vantrel/storage/settings/settings_sources.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;

struct Case {
    const char* what;
    std::string file;  // config.toml's text, "" for none; "{font}" is a font path that is not there
    Env env;
    std::vector<std::string> args;
    // The error's messages from the outermost, "{config}" for config.toml's path and "{font}"
    // for the missing font; the last one is a prefix (the system's words follow it). Empty:
    // the game starts.
    std::vector<std::string> error;
    std::string warnings;  // what the start writes to standard error before the App is built
    std::optional<std::uint32_t> ui_scale = std::nullopt;
    std::string lang = "ja";
};

std::string filled(std::string text, const fs::path& config, const fs::path& font) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{config}", path_text(config)},
                                      std::pair<std::string, std::string>{"{font}", path_text(font)}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
}

TEST(ValueSources, EachSourceWarnsOrStopsAsItsRulesSayAndAnErrorNamesTheSource) {
    const std::string reading = "reading font {font}";
    const Case cases[] = {
        {"a font of config.toml", "lang = \"en\"\nfont = '{font}'\n", {}, {},
         {"font from config.toml ({config})", reading}, ""},
        {"a display font of config.toml", "lang = \"en\"\ndisplay_font = '{font}'\n", {}, {},
         {"display_font from config.toml ({config})", reading}, ""},
        {"VANTREL_FONT", "", {{"VANTREL_LANG", "en"}, {"VANTREL_FONT", "{font}"}}, {},
         {"font from VANTREL_FONT", reading}, ""},
        {"VANTREL_DISPLAY_FONT", "", {{"VANTREL_LANG", "en"}, {"VANTREL_DISPLAY_FONT", "{font}"}}, {},
         {"display_font from VANTREL_DISPLAY_FONT", reading}, ""},
        {"--font wins over config.toml", "lang = \"en\"\nfont = '{font}'\n", {}, {"--font", "{font}"},
         {"font from --font", reading}, ""},
        {"VANTREL_LANG without a catalogue", "", {{"VANTREL_LANG", "zz"}}, {},
         {"lang from VANTREL_LANG", "no catalogue for language \"zz\""}, ""},
        {"--lang without a catalogue", "", {}, {"--lang", "zz"},
         {"lang from --lang", "no catalogue for language \"zz\""}, ""},
        {"config.toml's lang without a catalogue asks again", "lang = \"zz\"\n", {}, {}, {},
         "warning: config.toml: no language zz; asking again\n"},
        {"config.toml's ui_scale out of range", "ui_scale = 9\n", {}, {}, {},
         "warning: config.toml: ui_scale must be 1..=4\n"},
        {"VANTREL_HUD_LAYOUT with a bad word", "", {{"VANTREL_HUD_LAYOUT", "x"}}, {}, {},
         "VANTREL_HUD_LAYOUT: expected original or enhanced\n"},
        {"VANTREL_UI_SCALE that is a word", "", {{"VANTREL_UI_SCALE", "abc"}}, {}, {}, ""},
        {"VANTREL_UI_SCALE that is negative", "", {{"VANTREL_UI_SCALE", "-1"}}, {}, {}, ""},
        {"VANTREL_UI_SCALE that is a fraction", "", {{"VANTREL_UI_SCALE", "2.5"}}, {}, {}, ""},
        {"VANTREL_UI_SCALE above 4", "", {{"VANTREL_UI_SCALE", "9"}}, {}, {}, "", 4},
        {"a good font source is not an error", "lang = \"en\"\n", {}, {}, {}, "", std::nullopt, "en"},
    };
    for (const Case& c : cases) {
        AppFixture f;
        const fs::path config = f.home.path() / "config.toml";
        const fs::path font = f.home.path() / "no such font.ttf";
        if (!c.file.empty()) testkit::write_file(config, testkit::ascii(filled(c.file, config, font)));
        Env env;
        for (const auto& [name, value] : c.env) env[name] = filled(value, config, font);
        const vantrel::EnvReader reader = [&env](std::string_view name) -> std::optional<fs::path> {
            const auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return path_from_text(it->second);
        };
        const vantrel::LanguageCheck has_language = [](std::string_view code, const std::optional<fs::path>& dir) {
            return locale::load_catalogue(code, dir).has_value();
        };
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(filled(a, config, font));
        std::ostringstream warnings;
        auto options = entry::parse_game_options(
            args, entry::OptionSources{vantrel::SettingsInputs{config, reader, has_language, &warnings}});
        if (!options) {
            ADD_FAILURE() << c.what << ": " << options.error().short_form();
            continue;
        }
        EXPECT_EQ(warnings.str(), c.warnings) << c.what;
        options->mute = true;
        options->size = {640, 480};
        auto app = App::make(std::move(*options), f.platform());
        if (c.error.empty()) {
            if (!app) {
                ADD_FAILURE() << c.what << ": " << app.error().short_form();
                continue;
            }
            EXPECT_EQ(app->options.settings.ui_scale.fixed, c.ui_scale) << c.what;
            EXPECT_EQ(app->options.settings.lang, c.lang) << c.what;
            continue;
        }
        if (app) {
            ADD_FAILURE() << c.what << ": the game started";
            continue;
        }
        const auto messages = app.error().messages();
        if (messages.size() != c.error.size()) {
            ADD_FAILURE() << c.what << ": " << app.error().short_form();
            continue;
        }
        for (std::size_t i = 0; i + 1 < messages.size(); ++i)
            EXPECT_EQ(messages[i], filled(c.error[i], config, font)) << c.what;
        EXPECT_TRUE(messages.back().starts_with(filled(c.error.back(), config, font)))
            << c.what << ": " << app.error().short_form();
    }
}

}  // namespace
}  // namespace vantrel::app
