// The game program's dispatch and option parsing, in-process: the modes are recording stand-ins
// and the settings read a fixed environment and no config.toml.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/storage/home/exit_kind.hpp"
#include "vantrel/app/main/fatal_error.hpp"
#include "vantrel/app/main/game_main.hpp"
#include "vantrel/modes/command/usage.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel::entry {
namespace {

namespace fs = std::filesystem;

// Splits at each line feed and keeps empty pieces: "a\n" gives {"a", ""} and empty text gives one
// empty line. The result is therefore never empty, so callers may use back() and [0] on it, and a
// trailing line feed shows up as an extra line.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
        out.emplace_back(text.substr(start, nl - start));
    out.emplace_back(text.substr(start));
    return out;
}

// Copies an error's messages in order, outermost first, so a case can list the whole chain: `play
// x` gives "stage must be a number" and then the number parser's text.
std::vector<std::string> chain(const Error& e) {
    std::vector<std::string> out;
    for (auto m : e.messages()) out.emplace_back(m);
    return out;
}

std::string usage() { return std::string(usage_text()); }
// The option and the usage text form a single message with a blank line between them, not a
// message with a cause; the dispatch table compares it as a chain of one.
std::string unknown(std::string_view arg) { return "unknown option " + std::string(arg) + "\n\n" + usage(); }

// One run of game_main with every mode recorded.
struct Harness {
    // The variables a run can look up through the reader in go(). It starts empty, so the
    // machine's own environment does not reach the reader's answers.
    std::map<std::string, std::string> env;
    std::ostringstream out, err, warnings;
    // Stays empty unless a mode handler ran. The tests rely on this to tell help, which succeeds
    // without a handler, and a failed parse, which must not start a mode.
    std::string mode;
    // The options are held as optionals so that a mode which did not run leaves its slot empty;
    // reading a default-built struct could hide a wrong dispatch.
    std::optional<RunOptions> game;
    std::optional<PlayOptions> play;
    std::optional<ViewOptions> view;
    std::vector<std::string> words;  // a pad or label-audit run's arguments
    int debug_title_calls = 0;
    int gpu_calls = 0;
    std::optional<UiScaling> ui_scaling;
    // When set, the windowless context handler fails with this text, after the call has been
    // counted.
    std::optional<std::string> gpu_error;
    ImportManifests manifests;

    // Each handler captures `this`, so the harness must stay in place and alive while the returned
    // handlers are in use.
    GameHandlers handlers() {
        GameHandlers h;
        // The comma expression assigns from left to right, and its last operand, a successful
        // result, is what the lambda returns. The other mode handlers follow the same pattern.
        h.run_app = [this](const RunOptions& o) { return mode = "game", game = o, std::expected<void, Error>(); };
        h.run_play_command = [this](const PlayOptions& o) {
            return mode = "play", play = o, std::expected<void, Error>();
        };
        h.route_viewer = [this](const ViewOptions& o) { return mode = "view", view = o, std::expected<void, Error>(); };
        h.route_shot = [this](const ViewOptions& o) { return mode = "shot", view = o, std::expected<void, Error>(); };
        // The span only views the caller's arguments, so they are copied into `words` to remain
        // readable after the run has returned.
        h.pad = [this](std::span<const std::string> a) {
            return mode = "pad", words.assign(a.begin(), a.end()), std::expected<void, Error>();
        };
        h.label_audit = [this](std::span<const std::string> a) {
            return mode = "label-audit", words.assign(a.begin(), a.end()), std::expected<void, Error>();
        };
        // This handler fails with a plain string, unlike the modes, which fail with an Error.
        // HeadlessRunsMakeTheWindowlessContextFirst checks that the string becomes the whole error
        // text.
        h.headless_gpu = [this]() -> std::expected<void, std::string> {
            ++gpu_calls;
            if (gpu_error) return std::unexpected(*gpu_error);
            return {};
        };
        h.set_debug_title = [this] { ++debug_title_calls; };
        h.set_ui_scaling = [this](UiScaling s) { ui_scaling = s; };
        return h;
    }

    // Runs game_main once with the recorded handlers, or with `with` in place of the whole set.
    // State adds up over calls on one harness, so the tests make a new harness for each run whose
    // records they check.
    std::expected<void, Error> go(std::vector<std::string> args, std::optional<GameHandlers> with = std::nullopt) {
        // split_entry_args takes the program's name as its first word, so tests can leave it out
        // of their argument lists.
        args.insert(args.begin(), "vantrel");
        // An unset variable gives nullopt, while one set to "" gives an empty path. The hint
        // device cases depend on the difference: unset means no hint, but empty is an error.
        const EnvReader reader = [this](std::string_view name) -> std::optional<fs::path> {
            const auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return fs::path(it->second);
        };
        // Accepts every language, so that `--lang en` or VANTREL_LANG=ja works without language
        // files on disk.
        const LanguageCheck any_language = [](std::string_view, const std::optional<fs::path>&) { return true; };
        GameIo io{out, err, OptionSources{SettingsInputs{std::nullopt, reader, any_language, &warnings}}, manifests};
        return game_main(split_entry_args(args), with ? *with : handlers(), io);
    }
};

// A mistyped option from a shortcut: the error is the option and the whole usage text, which
// the fatal box shows cut to a screen, ending with the log's line.
TEST(GameUsage, AUsageErrorsBoxFitsAScreen) {
    Harness h;
    const auto r = h.go({"--fulscreen"});
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().short_form(), unknown("--fulscreen"));
    const fs::path log = fs::path("home") / "logs" / "vantrel.log";
    const std::string box = fatal_box_text(r.error(), log);
    const auto lines = lines_of(box);
    // This has to stop the test on failure: the checks below read index 2 and size() - 3, which
    // would run out of range on a shorter box.
    ASSERT_GE(lines.size(), 4u);
    // The two extra lines are the blank one and the log's line, which come after the lines counted
    // by kFatalBoxLines.
    EXPECT_LE(lines.size(), kFatalBoxLines + 2) << box;
    // The loop leaves out the last line, because it holds the log's path, whose length is not
    // bound by the box's width.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // Counts UTF-8 characters, not bytes. Continuation bytes have the top bits 10, so masking
        // with 0xC0 gives 0x80 and they are skipped: the ellipsis, E2 80 A6, counts as one.
        const auto characters = std::count_if(lines[i].begin(), lines[i].end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(static_cast<std::size_t>(characters), kFatalBoxLineChars) << "line " << i + 1 << ": " << lines[i];
    }
    EXPECT_EQ(lines[0], "unknown option --fulscreen");
    // The usage text's first line, broken at a space.
    EXPECT_TRUE(lines[2].starts_with("usage: vantrel ") && lines_of(usage())[0].starts_with(lines[2])) << lines[2];
    // Read from the end, the box is the log's line, a blank line and the ellipsis that marks where
    // the usage text was cut.
    EXPECT_EQ(lines[lines.size() - 3], "\u2026");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "Log: " + log.string());
}

TEST(GameUsage, IsTheDocumentedTextLineForLineWithoutAFinalLineFeed) {
    // The file is opened in binary so that no platform translates its line endings, and a stray
    // carriage return would show as a difference.
    std::ifstream f(fs::path(VANTREL_SOURCE_DIR) / "vantrel/tests/data/entry/usage.txt", std::ios::binary);
    std::string golden((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(golden.ends_with('\n'));
    // The stored file ends with a line feed and usage_text() does not, so exactly one is dropped.
    // Without this, lines_of would give the expected text one more, empty line.
    golden.pop_back();
    const auto expected = lines_of(golden), actual = lines_of(usage_text());
    // The counts must agree before the loop indexes both lists. Comparing line by line then names
    // the line that differs instead of printing two whole texts.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
    EXPECT_FALSE(usage_text().ends_with('\n'));

    Harness h;
    ASSERT_TRUE(h.go({"-h"}));
    // The final line feed is added when the help is printed, not stored in the text, so error
    // messages can end with the usage text cleanly.
    EXPECT_EQ(h.out.str(), usage() + "\n");
}

// The settings file the help names is the one the program reads and writes: the help's
// places, taken in order with the environment filled in (a variable counts when it holds an
// absolute path), give the program's path of config.toml.
TEST(GameUsage, NamesTheSettingsFileTheProgramUses) {
    const std::string_view text = usage_text();
    const auto at = text.find("settings file: ");
    ASSERT_NE(at, std::string_view::npos);
    const auto end = text.find(" (", at);
    // The 15 is the length of "settings file: ", so the words begin just after the label and stop
    // before the " (" that follows the places. If no " (" were found, substr would cut the
    // oversized count at the end of the text.
    std::istringstream words(std::string(text.substr(at + 15, end - at - 15)));
    std::string joined;
    // Reading word by word and joining with single spaces undoes the help's line wrapping and
    // indentation, so a separator broken over two lines is still found below.
    for (std::string w; words >> w;) joined += (joined.empty() ? "" : " ") + w;
    std::vector<std::string> places;
    // Splits at ", else ", which is 7 characters long: "A, else B, else C" gives A, B and C. For
    // the last place `next` is npos, and substr takes the rest before the loop ends.
    for (std::size_t from = 0;;) {
        const auto next = joined.find(", else ", from);
        places.push_back(joined.substr(from, next - from));
        if (next == std::string::npos) break;
        from = next + 7;
    }
    ASSERT_EQ(places.size(), 3u) << joined;

    struct Case {
        const char* name;
        // A value of nullopt stands for a variable that is not set, as distinct from one set to a
        // relative path; both should lead to the next place.
        std::optional<std::string> vantrel_home, xdg_data_home, home;
    };
    const Case cases[] = {
        {"all three", "/v/home", "/x/data", "/u"},
        {"a relative VANTREL_HOME", "rel", "/x/data", "/u"},
        {"XDG_DATA_HOME", std::nullopt, "/x/data", "/u"},
        {"a relative XDG_DATA_HOME", std::nullopt, "x", "/u"},
        {"HOME alone", std::nullopt, std::nullopt, "/u"},
        {"none", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // home_dir() takes no arguments, so the case's values have to be put into the process
        // environment itself. The guards live for one pass of the loop and must still be alive
        // when home_dir() is called.
        const testkit::ScopedEnv v("VANTREL_HOME", c.vantrel_home), x("XDG_DATA_HOME", c.xdg_data_home),
            h("HOME", c.home);
        // Passes on a value only when it is set and absolute. A relative one becomes nullopt,
        // exactly as if the variable were unset.
        const auto absolute = [](const std::optional<std::string>& value) {
            return value && fs::path(*value).is_absolute() ? value : std::nullopt;
        };
        // The first place whose variable counts wins. With VANTREL_HOME=rel and
        // XDG_DATA_HOME=/x/data, the first place is passed over and the second gives a path under
        // /x/data.
        std::optional<fs::path> named;
        for (const std::string& place : places) {
            const struct {
                std::string_view prefix;
                std::optional<std::string> value;
            } forms[] = {{"$VANTREL_HOME/", absolute(c.vantrel_home)},
                         {"$XDG_DATA_HOME/", absolute(c.xdg_data_home)},
                         {"~/", absolute(c.home)}};
            // The three prefixes differ in their first characters, so a place matches one form at
            // most. A place with an unknown prefix matches none and is skipped.
            for (const auto& form : forms)
                if (place.starts_with(form.prefix) && form.value)
                    named = fs::path(*form.value) / fs::path(place.substr(form.prefix.size()));
            if (named) break;
        }
        const auto home = home_dir();
        // With no usable variable both sides are nullopt, so the test also requires the program to
        // find no home in that case.
        EXPECT_EQ(named, home ? std::optional(*home / "config.toml") : std::nullopt) << c.name;
    }
}

// The game's run is handed the program's manifests, the ones its `import` checks against: the
// first-start setup screen imports against them.
TEST(GameDispatch, TheGameRunHasTheProgramsManifests) {
    Harness h;
    // Three different texts, so that fields swapped on their way to the game's run would be
    // noticed.
    h.manifests = {"pc list", "dreamcast list", "map"};
    ASSERT_TRUE(h.go({"--lang", "en"}));
    ASSERT_TRUE(h.game);
    EXPECT_EQ(h.game->manifests.pc, "pc list");
    EXPECT_EQ(h.game->manifests.dreamcast, "dreamcast list");
    EXPECT_EQ(h.game->manifests.dreamcast_map, "map");
}

// The cases fix some easily missed rules. `-h` means help only as the first word: after `--mute`
// the game run's parser has it and calls it unknown. `--data D` and `--console` are taken out
// wherever they stand, so `play --console 3` equals `play 3`. A mode's name must match whole:
// `playing` gives the usage text.
TEST(GameDispatch, ChoosesTheModeByTheWordAfterTheRemovedOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string mode;  // empty: the run fails with `error`
        std::vector<std::string> error = {};
    };
    const Case cases[] = {
        {{}, "game"},
        {{"--lang", "en"}, "game"},
        {{"--mute"}, "game"},
        {{"-x"}, "", {usage()}},
        {{"-"}, "", {usage()}},
        {{"-h", "anything"}, "help"},
        {{"--help"}, "help"},
        {{"--mute", "-h"}, "", {unknown("-h")}},
        {{"--data", "D", "view", "r.com"}, "view"},
        {{"--data=D", "view", "r.com"}, "view"},
        {{"--console", "play", "3"}, "play"},
        {{"play", "--console", "3"}, "play"},
        {{"shot", "r.com", "--at", "5"}, "shot"},
        {{"pad", "monitor", "--mode", "4"}, "pad"},
        {{"label-audit", "--out", "o"}, "label-audit"},
        {{"play"}, "", {usage()}},
        {{"play", "x"}, "", {"stage must be a number", "invalid digit found in string"}},
        {{"play", "3", "--first-run"}, "", {unknown("--first-run")}},
        {{"view"}, "", {usage()}},
        {{"shot"}, "", {usage()}},
#ifdef _WIN32
        {{"install-desktop"}, "", {"install-desktop is for Linux desktops; on Windows make a shortcut to vantrel.exe"}},
#else
        {{"install-desktop", "--exec"}, "", {"--exec needs a path"}},
#endif
        {{"playing"}, "", {usage()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Harness h;
        const auto result = h.go(c.args);
        if (c.mode.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(chain(result.error()), c.error);
            // A failed run must not have started a mode either, so an error raised after the
            // handler had run would be caught here.
            EXPECT_EQ(h.mode, "");
        } else {
            ASSERT_TRUE(result) << result.error().long_form();
            // Help has no handler to record it, so success with an empty mode is read as "help".
            EXPECT_EQ(h.mode.empty() ? "help" : h.mode, c.mode);
        }
    }
}

TEST(GameDispatch, ModesNotInTheBuildSayTheyAreNotAvailable) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "game"},         {{"play", "3"}, "play"},           {{"view", "r.com"}, "view"},
        {{"shot", "r.com"}, "shot"}, {{"pad", "monitor"}, "pad"}, {{"label-audit"}, "label-audit"},
    };
    // The arguments are valid, so the failure can come only from the empty handler set. In the
    // `shot` case the context handler is empty too, yet the error still names the command.
    for (const auto& [args, mode] : cases) {
        Harness h;
        const auto result = h.go(args, GameHandlers{});
        ASSERT_FALSE(result) << mode;
        EXPECT_EQ(result.error().long_form(), "the " + mode + " command is not available yet");
        EXPECT_EQ(exit_status(result.error()), 1);
    }
}

TEST(GameDispatch, HandsTheWordsAfterTheSubcommandOn) {
    Harness h;
    ASSERT_TRUE(h.go({"--data", "D", "pad", "learn", "--mode", "5"}));
    // Neither the removed `--data D` nor the word `pad` itself reaches the handler.
    EXPECT_EQ(h.words, (std::vector<std::string>{"learn", "--mode", "5"}));
    // Covers both spellings of a value, `--disc=a.iso` in one word and `--data D` in two. The
    // program's name stays at the front of what is left.
    const auto split = split_entry_args({"vantrel", "--disc=a.iso", "--data", "D", "--console", "play"});
    EXPECT_EQ(split.args, (std::vector<std::string>{"vantrel", "play"}));
    EXPECT_EQ(split.data, fs::path("D"));
    EXPECT_EQ(split.disc, fs::path("a.iso"));
}

TEST(GameDispatch, HeadlessRunsMakeTheWindowlessContextFirst) {
    Harness h;
    ASSERT_TRUE(h.go({"--shot", "5:a.ppm"}));
    // The count is exactly one: `--shot` makes the game run headless, and the context must not be
    // made twice.
    EXPECT_EQ(h.gpu_calls, 1);
    EXPECT_TRUE(h.game->input.headless);
    Harness plain;
    ASSERT_TRUE(plain.go({"play", "3"}));
    EXPECT_EQ(plain.gpu_calls, 0);
    EXPECT_FALSE(plain.play->input.headless);

    Harness failing;
    failing.gpu_error = "no Vulkan device";
    // The failed context decides the error although `-h` follows, and nothing is printed: the
    // device is tried before the rest of the arguments is acted on.
    const auto shot = failing.go({"shot", "r.com", "-h"});
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().long_form(), "no Vulkan device");
    EXPECT_EQ(failing.out.str(), "");
}

// The first bad argument decides the error; numbers fail with the number parser's own text.
TEST(GameOptions, ValueErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Some inputs sit one past a limit: 4294967296 is 2^32, 256 is 2^8 and 18446744073709551616 is
    // 2^64. A size without a lower-case x is reported as a missing WxH, while one with an x but a
    // bad side gets the parser's text: `x600` has an empty width, and `800x600x2` leaves an x
    // among the digits.
    const Case cases[] = {
        {{"--size", "800x600x2"}, "invalid digit found in string"},
        {{"--size"}, "--size needs WxH"},
        {{"--size", "800"}, "--size needs WxH"},
        {{"--size", "800X600"}, "--size needs WxH"},
        {{"--size", "x600"}, "cannot parse integer from empty string"},
        {{"--size", "4294967296x1"}, "number too large to fit in target type"},
        {{"--size", "-1x1"}, "invalid digit found in string"},
        {{"--combo"}, "--combo needs a file"},
        {{"--save"}, "--save needs a file"},
        {{"--inputs"}, "--inputs needs a file"},
        {{"--replays"}, "--replays needs a file"},
        {{"--joystick-dat"}, "--joystick-dat needs a file"},
        {{"--shot"}, "--shot needs TICKS:FILE"},
        {{"--shot", "90"}, "--shot needs TICKS:FILE"},
        {{"--shot", "x:a.ppm"}, "invalid digit found in string"},
        {{"--shot", ":a.ppm"}, "cannot parse integer from empty string"},
        {{"--hint-device"}, "--hint-device needs pad or keyboard"},
        {{"--hint-device", "joypad"}, "hint device joypad: pad or keyboard"},
        {{"--mute", "--bogus"}, unknown("--bogus")},
        {{"play", "3", "--keys"}, "--keys needs a mode"},
        {{"play", "3", "--keys", "+"}, "invalid digit found in string"},
        {{"play", "3", "--ending"}, "--ending needs full or plain"},
        {{"play", "3", "--station"}, "--station needs a number"},
        {{"play", "3", "--station", "-1"}, "invalid digit found in string"},
        {{"play", "3", "--difficulty"}, "--difficulty needs a number"},
        {{"play", "3", "--speedometer"}, "--speedometer needs 0, 1 or 2"},
        {{"play", "3", "--speedometer", "256"}, "number too large to fit in target type"},
        {{"play", "3", "--global-tick"}, "--global-tick needs a number"},
        {{"play", "3", "--global-tick", "4294967296"}, "number too large to fit in target type"},
        {{"play", "3", "--size"}, "--size needs WxH"},
        {{"play", "3", "--combo"}, "--combo needs a file"},
        {{"play", "3", "--at", "1"}, unknown("--at")},
        {{"play", "18446744073709551616"}, "stage must be a number\n\nCaused by:\n    number too large to fit in target type"},
        {{"view", "r.com", "--at"}, "--at needs metres"},
        {{"view", "r.com", "--out"}, "--out needs a path"},
        {{"view", "r.com", "--size"}, "--size needs WxH"},
        {{"view", "r.com", "--size", "1x"}, "cannot parse integer from empty string"},
        {{"view", "r.com", "--speed"}, "--speed needs km/h"},
        {{"view", "r.com", "--gradient-variant"}, "--gradient-variant needs 0 or 1"},
        {{"view", "r.com", "--gradient-variant", "x"}, "invalid digit found in string"},
        {{"view", "r.com", "--at", "ten"}, "invalid float literal"},
        {{"view", "r.com", "--at", ""}, "cannot parse float from empty string"},
        {{"view", "r.com", "--speed", "0x10"}, "invalid float literal"},
        {{"shot", "r.com", "--at", "5", "--out"}, "--out needs a path"},
        {{"view", "r.com", "--mute"}, unknown("--mute")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Harness h;
        const auto result = h.go(c.args);
        ASSERT_FALSE(result);
        // The long form is compared, so a message with a cause must match including its "Caused
        // by" part, as the case of the oversized stage shows.
        EXPECT_EQ(result.error().long_form(), c.message);
        EXPECT_EQ(h.mode, "");
    }
}

TEST(GameOptions, DefaultsOfTheGameRun) {
    Harness h;
    ASSERT_TRUE(h.go({}));
    const RunOptions& o = *h.game;
    EXPECT_EQ(o.size, (FrameSize{1280, 800}));
    EXPECT_FALSE(o.mute);
    EXPECT_FALSE(o.shot || o.save || o.inputs || o.replays || o.input.combo || o.input.joystick_dat);
    EXPECT_FALSE(o.input.hint_device);
    EXPECT_FALSE(o.input.headless);
    EXPECT_TRUE(o.input.hybrid_input);
    EXPECT_TRUE(o.input.keyboard_with_controller);
    // No setting was given on the command line, so none is locked; compare `--no-hybrid-input` in
    // the next test.
    EXPECT_TRUE(o.locks.empty());
    EXPECT_EQ(o.settings.effective_scale, 2u);  // ceil(800 / 480)
    // The scaling handler must be called even when no option asks for it: an optional left empty
    // would not equal Smooth.
    EXPECT_EQ(h.ui_scaling, UiScaling::Smooth);
}

TEST(GameOptions, ValuesOfTheGameRun) {
    Harness h;
    ASSERT_TRUE(h.go({"--shot", "90:a:b.ppm", "--size", "1x2", "--size", "1920x1200", "--save", "a", "--save", "b",
                      "--combo", "c", "--inputs", "i", "--replays", "r", "--joystick-dat", "j", "--mute",
                      "--hint-device", "Keyboard", "--no-hybrid-input", "--ui-scaling", "integer"}));
    const RunOptions& o = *h.game;
    // The value is split at its first colon only, so 90 is the tick and the file name keeps the
    // colon in "a:b.ppm".
    EXPECT_EQ(o.shot, (ShotRequest{90, "a:b.ppm"}));
    // When an option is repeated the last one counts: 1920x1200 replaces 1x2 here, and "b"
    // replaces "a" below.
    EXPECT_EQ(o.size, (FrameSize{1920, 1200}));
    EXPECT_EQ(o.save, fs::path("b"));
    EXPECT_EQ(o.input.combo, fs::path("c"));
    EXPECT_EQ(o.inputs, fs::path("i"));
    EXPECT_EQ(o.replays, fs::path("r"));
    EXPECT_EQ(o.input.joystick_dat, fs::path("j"));
    EXPECT_TRUE(o.mute);
    EXPECT_TRUE(o.input.headless);
    EXPECT_EQ(o.input.hint_device, script::DeviceHint::Keyboard);
    EXPECT_FALSE(o.input.hybrid_input);  // a copy of the loaded switch
    EXPECT_TRUE(o.locks.contains("hybrid_input"));
    // This height tells the two scalings apart: 1200 / 480 is 2.5, which integer scaling rounds
    // down to 2, where the smooth default's rounding up would give 3.
    EXPECT_EQ(o.settings.effective_scale, 2u);  // integer scaling: floor(1200 / 480)
    EXPECT_EQ(h.ui_scaling, UiScaling::Integer);

    Harness fixed;
    ASSERT_TRUE(fixed.go({"--ui-scale", "4", "--size", "640x480"}));
    // A fixed scale is taken as given, not reduced to the frame: a height of 480 would lead to 1
    // by the ratio.
    EXPECT_EQ(fixed.game->settings.effective_scale, 4u);
}

TEST(GameOptions, HintDeviceFromTheFlagAndTheEnvironment) {
    struct Case {
        std::optional<std::string> env;
        std::vector<std::string> args;
        std::optional<script::DeviceHint> device;
        std::string error = {};
    };
    using script::DeviceHint;
    // Names are matched without regard to case or surrounding spaces, and the flag wins over the
    // variable. The variable is still checked when a flag is given, so a bad value there fails the
    // run even beside a good `--hint-device pad`.
    const Case cases[] = {
        {std::nullopt, {"--hint-device", " pad "}, DeviceHint::Pad},
        {std::nullopt, {"--hint-device", "CONTROLLER"}, DeviceHint::Pad},
        {std::nullopt, {"--hint-device", "keys"}, DeviceHint::Keyboard},
        {"gamepad", {}, DeviceHint::Pad},
        {"pad", {"--hint-device", "keyboard"}, DeviceHint::Keyboard},
        {"joypad", {"--hint-device", "pad"}, std::nullopt, "hint device joypad: pad or keyboard"},
        {"", {}, std::nullopt, "hint device : pad or keyboard"},
#ifndef _WIN32
        {"\xff", {}, std::nullopt},  // bytes that are not text: no hint (Windows variables are always text)
#endif
    };
    for (const Case& c : cases) {
        for (const bool play : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.args) + (play ? " play" : " game"));
            Harness h;
            if (c.env) h.env["VANTREL_HINT_DEVICE"] = *c.env;
            std::vector<std::string> args = c.args;
            // The subcommand must come first to be taken as the mode's word, so it goes in front
            // of the case's options.
            if (play) args.insert(args.begin(), {"play", "3"});
            const auto result = h.go(args);
            // An empty `error` means the run must succeed, even if `device` is nullopt, which then
            // means that no hint was set.
            if (!c.error.empty()) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().long_form(), c.error);
                continue;
            }
            ASSERT_TRUE(result) << result.error().long_form();
            EXPECT_EQ(play ? h.play->input.hint_device : h.game->input.hint_device, c.device);
        }
    }
}

TEST(GameOptions, FirstRunAndDebugTitle) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool first_run;
    };
    // Two things hold the question back, a chosen language and a headless run. An explicit
    // `--first-run` overrides both, and giving it twice does no harm.
    const Case cases[] = {
        {{}, {}, true},  // no language chosen yet
        {{"--lang", "en"}, {}, false},
        {{}, {{"VANTREL_LANG", "ja"}}, false},
        {{"--first-run", "--lang", "en", "--first-run"}, {}, true},
        {{"--shot", "1:a.ppm"}, {}, false},  // headless runs never ask
        {{"--shot", "1:a.ppm", "--first-run"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Harness h;
        h.env = c.env;
        const auto result = h.go(c.args);
        ASSERT_TRUE(result) << result.error().long_form();
        EXPECT_EQ(h.game->first_run, c.first_run);
    }

    Harness title;
    ASSERT_TRUE(title.go({"--debug-title", "--mute", "--debug-title"}));
    EXPECT_TRUE(title.game->debug_title);
    // Once, although the option was given twice: the handler follows the final setting, not each
    // occurrence.
    EXPECT_EQ(title.debug_title_calls, 1);
    Harness play_title;
    ASSERT_TRUE(play_title.go({"play", "3", "--debug-title"}));
    EXPECT_EQ(play_title.debug_title_calls, 1);
    Harness view_title;
    // The option stands where the route would be, so this checks that the route is the first word
    // left over, not simply the word after `view`.
    ASSERT_TRUE(view_title.go({"view", "--debug-title", "r.com"}));
    EXPECT_EQ(view_title.view->route, "r.com");
    EXPECT_EQ(view_title.debug_title_calls, 1);
    Harness none;
    ASSERT_TRUE(none.go({"play", "3"}));
    EXPECT_EQ(none.debug_title_calls, 0);
}

TEST(PlayOptions, Values) {
    Harness d;
    // The number parser accepts a leading plus sign, so "+3" is stage 3.
    ASSERT_TRUE(d.go({"play", "+3"}));
    const PlayOptions& def = *d.play;
    EXPECT_EQ(def.stage, 3u);
    EXPECT_EQ(def.difficulty, 0u);
    // The difficulty of 0 cannot show whether the player asked for it, so this flag does. Giving
    // `--difficulty` clears it, as the second run checks.
    EXPECT_TRUE(def.difficulty_from_save);
    EXPECT_EQ(def.station, 0u);
    EXPECT_EQ(def.keys, 0u);
    EXPECT_FALSE(def.ending || def.speedometer || def.global_tick || def.intro || def.replay || def.keep_failed_replay);

    Harness h;
    // 4294967295 is 2^32 - 1, the largest tick that fits; ValueErrors has the next number failing.
    ASSERT_TRUE(h.go({"play", "19", "--keys", "6", "--intro", "--ending", "Full", "--replay", "--station", "4",
                      "--difficulty", "2", "--speedometer", "7", "--global-tick", "4294967295",
                      "--keep-failed-replay", "--shot", "5:s.ppm", "--mute", "--lang", "en"}));
    const PlayOptions& o = *h.play;
    EXPECT_EQ(o.stage, 19u);
    EXPECT_EQ(o.keys, 6u);
    EXPECT_TRUE(o.intro);
    // An empty optional does not equal false, so this also proves that a value was stored: "Full"
    // is accepted and counts as not full.
    EXPECT_EQ(o.ending, false);  // compared exactly with "full"
    EXPECT_TRUE(o.replay);
    EXPECT_EQ(o.station, 4u);
    EXPECT_EQ(o.difficulty, 2u);
    EXPECT_FALSE(o.difficulty_from_save);
    EXPECT_EQ(o.speedometer, 7);  // ranges are the stage run's to honour
    EXPECT_EQ(o.global_tick, 4294967295u);
    EXPECT_TRUE(o.keep_failed_replay);
    EXPECT_EQ(o.shot, (ShotRequest{5, "s.ppm"}));
    EXPECT_TRUE(o.input.headless);
    EXPECT_TRUE(o.mute);
    EXPECT_EQ(o.settings.lang, "en");

    Harness full;
    // The later `--ending` replaces the earlier one, and stage 0 gets through the parser.
    ASSERT_TRUE(full.go({"play", "0", "--ending", "plain", "--ending", "full"}));
    EXPECT_EQ(full.play->ending, true);
}

TEST(ViewOptions, Values) {
    Harness d;
    ASSERT_TRUE(d.go({"view", "r.com"}));
    const ViewOptions& def = *d.view;
    EXPECT_EQ(def.route, "r.com");
    EXPECT_EQ(def.at, 0.0f);
    EXPECT_EQ(def.speed, 80.0f);
    EXPECT_EQ(def.size, (FrameSize{1280, 800}));
    EXPECT_EQ(def.gradient_variant, 0u);
    EXPECT_FALSE(def.hud || def.fog || def.shot || def.out);

    Harness h;
    // "-inf" begins with a dash but is read as the value of `--speed`, because an option takes the
    // next word whatever it looks like. The second `--at` replaces the first, so 1.5e3 ends as .5.
    ASSERT_TRUE(h.go({"shot", "r.com", "--at", "1.5e3", "--out", "o.ppm", "--hud", "--size", "640x480", "--speed",
                      "-inf", "--gradient-variant", "1", "--fog", "--at", ".5"}));
    const ViewOptions& o = *h.view;
    EXPECT_EQ(h.mode, "shot");
    EXPECT_TRUE(o.shot);
    EXPECT_EQ(o.at, 0.5f);
    EXPECT_EQ(o.out, fs::path("o.ppm"));
    EXPECT_TRUE(o.hud);
    EXPECT_EQ(o.size, (FrameSize{640, 480}));
    EXPECT_EQ(o.speed, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(o.gradient_variant, 1u);
    // The settings take "--fog" as their switch; the view noted it first.
    EXPECT_TRUE(o.fog);
    EXPECT_EQ(o.settings.effective_scale, 1u);

    Harness off;
    ASSERT_TRUE(off.go({"view", "r.com", "--no-fog"}));
    // The view's fog is off by default, so this line shows only that `--no-fog` does not turn it
    // on; the next one shows that the setting itself went off.
    EXPECT_FALSE(off.view->fog);
    EXPECT_FALSE(off.view->settings.switches.fog);
}

TEST(GameExit, TheFirstExitKindInTheChainIsTheStatus) {
    const Error plain = Error("inner").context("outer");
    // With no exit kind anywhere in the chain, the status falls back to 1.
    EXPECT_EQ(exit_status(plain), 1);
    // The kind added last, NoGameData, lies outside GraphicsFailed and is met first, which gives
    // 10. The "starting" context around both carries no kind and is passed over.
    const Error kinds = with_exit_kind(with_exit_kind(Error("x"), ExitKind::GraphicsFailed), ExitKind::NoGameData);
    EXPECT_EQ(exit_status(std::move(Error(kinds)).context("starting")), 10);
    // The report starts from the outermost message and indents the cause by four spaces. Unlike
    // the usage text, it ends with its own line feed.
    EXPECT_EQ(error_report(plain), "Error: outer\n\nCaused by:\n    inner\n");
}

}  // namespace
}  // namespace vantrel::entry
