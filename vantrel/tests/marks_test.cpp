/*
 * Checks how an issue mark gets to disk and back into a run: its numbered folder, its mark.toml,
 * the saved inputs and save data, the notice image, and the shell script that replays it. The
 * tests of the saved data share sample_data, whose replay and session runs differ in every value,
 * so that taking one for the other shows. The argument list of reproduce_args is checked by itself
 * first and then serves as the expected output when the generated script is really run. Mark
 * numbers come from a counter that lasts as long as the process, so the folder tests compare
 * numbers with each other and leave the first number to a separate program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/marks/marks.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

TEST(ShellQuote, PlainWordsStayAndTheRestIsQuoted) {
    // An empty word becomes a pair of quotes, or the argument would vanish from the command line.
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again. A newline stays as it is between the quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"--shot", "--shot"},
        {"replay.ppm", "replay.ppm"},
        {"a-Z_0./:=,+@%", "a-Z_0./:=,+@%"},
        {"", "''"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"a\nb", "'a\nb'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},  // any non-ASCII text is quoted
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(shell_quote(in), want) << in;
}

TEST(UtcStamp, Separators) {
    // The three separators go inside the date, between date and time, and inside the time. The
    // first form has no spaces or colons, which suits folder names.
    EXPECT_EQ(format_utc_stamp(1735787045, "", "-", ""), "20250102-030405");
    EXPECT_EQ(format_utc_stamp(1735787045, "-", " ", ":"), "2025-01-02 03:04:05");
}

TEST(MarkDir, FoldersAndMessages) {
    TempDir dir;
    std::ostringstream err;
    // Starts with an old path to show that a new mark replaces it.
    std::optional<fs::path> slot = fs::path("old.png");
    const auto a = create_mark_dir_in(dir / "marks", 1735787045, &slot, err);
    // The same second as the first mark, so only the number keeps the two folders apart. The null
    // slot shows that a caller may do without the screenshot path.
    const auto b = create_mark_dir_in(dir / "marks", 1735787045, nullptr, err);
    ASSERT_TRUE(a && b);
    // Compared with the first number and not with a constant, because other tests in this process
    // may have made marks already.
    EXPECT_EQ(b->number, a->number + 1);
    EXPECT_EQ(a->path, dir / "marks" / fmt::format("20250102-030405-{}", a->number));
    EXPECT_NE(a->path, b->path) << "two marks in one second";
    EXPECT_TRUE(fs::is_directory(a->path) && fs::is_directory(b->path));
    EXPECT_EQ(slot, a->path / "screenshot.png");
    EXPECT_EQ(err.str(), "");

    // A mark without a data folder still uses up its number: the messages expect b + 1 here and b
    // + 2 for the next failure.
    const auto c = create_mark_dir_in(std::nullopt, 0, &slot, err);
    EXPECT_FALSE(c);
#ifdef _WIN32
    EXPECT_EQ(err.str(), fmt::format("mark {}: no data dir (set VANTREL_HOME or APPDATA); not saved\n", b->number + 1));
#else
    EXPECT_EQ(err.str(), fmt::format("mark {}: no data dir (set XDG_DATA_HOME or HOME); not saved\n", b->number + 1));
#endif
    // Emptied so that the next message can be checked from its first character.
    err.str("");
    // A plain file where the marks folder should be makes creating the folder fail on any
    // platform.
    testkit::write_file(dir / "file", {});
    EXPECT_FALSE(create_mark_dir_in(dir / "file", 0, nullptr, err));
    // The reason in the middle of the message is the system's own text, so only the start and the
    // end are compared. Time 0 gives the stamp 19700101-000000.
    const std::string want_start = fmt::format("mark {}: {}: ", b->number + 2, path_text(dir / "file" / fmt::format("19700101-000000-{}", b->number + 2)));
    EXPECT_TRUE(err.str().starts_with(want_start)) << err.str();
    EXPECT_TRUE(err.str().ends_with("; not saved\n")) << err.str();
}

TEST(MarkDir, TheFirstMarkOfAProcessIsNumberOne) {
    TempDir home;
    // Set before the program starts, since a child process takes over the environment as it is at
    // that moment.
    const testkit::ScopedEnv env("VANTREL_HOME", home.path().string());
    // A process of its own is needed here: in this one the counter may already have moved past 1.
    const auto run = testkit::run_program(VANTREL_LOG_PROBE, {"marks", (home / "unused").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // Two marks: numbers 1 and 2, in <home>/marks, whatever the second.
    std::istringstream lines(run.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    for (std::string* line : {&first, &second})  // standard output is in text mode on Windows
        if (line->ends_with('\r')) line->pop_back();
    // Each line holds the mark's folder, a space and the screenshot path. What stands before the
    // first space is taken as the folder, and the rest must be that folder's number ending, the
    // space and screenshot.png inside the same folder.
    EXPECT_TRUE(first.ends_with("-1 " + path_text(fs::path(first.substr(0, first.find(' '))) / "screenshot.png"))) << first;
    EXPECT_TRUE(fs::path(first.substr(0, first.find(' '))).parent_path() == home / "marks") << first;
    EXPECT_TRUE(second.substr(0, second.find(' ')).ends_with("-2")) << second;
}

TEST(Notice, HeightAndMargin) {
    // The cases fit a height of a thirtieth of the window, kept between 18 and 80, and a margin of
    // a sixth of the height, rounded down. A window of 900 gives 30 and 5; 300 would give 10 and
    // is raised to 18; 3000 would give 100 and is cut to 80. A height of 0 still gives a notice.
    const std::pair<std::uint32_t, NoticeSize> cases[] = {
        {300, {18, 3}}, {3000, {80, 13}}, {0, {18, 3}}, {900, {30, 5}}, {30000, {80, 13}},
    };
    for (const auto& [window, want] : cases) EXPECT_EQ(notice_size(window), want) << window;
}

// A font of one advance for every character whose raster is all one coverage.
NoticeFont fake_font(float advance, std::uint8_t coverage, std::vector<float>* sizes = nullptr) {
    // Both callbacks copy what they capture, but for sizes that is only the pointer, so the vector
    // has to outlive the font. When given, it collects the size asked for at each advance.
    return {[=](char32_t, float size) {
                if (sizes) sizes->push_back(size);
                return advance;
            },
            [=](std::string_view, std::size_t w, std::size_t h) { return std::vector<std::uint8_t>(w * h, coverage); }};
}

TEST(Notice, WidthFromTheAdvances) {
    struct Case {
        std::string text;
        float advance;
        std::uint32_t width;  // of the text raster
    };
    // The raster is the sum of the advances rounded up, plus 2: two characters of 5 give 12, three
    // of 0.3 give 1 + 2 = 3, and one of 4.5 gives 5 + 2 = 7. The last case would come out wider if
    // bytes were counted in place of characters.
    const Case cases[] = {
        {"", 5.0f, 2},
        {"ab", 5.0f, 12},
        {"abc", 0.3f, 3},     // 0.9 rounded up
        {"\xe5\x8f\xb7", 4.5f, 7},  // one character of three bytes
    };
    for (const auto& c : cases) {
        std::vector<float> sizes;
        const auto img = build_notice(c.text, 300, fake_font(c.advance, 0, &sizes));
        // The 18 added to the raster's width is the space at the sides, 9 pixels each.
        EXPECT_EQ(img.width, 18 + c.width) << c.text;
        EXPECT_EQ(img.height, 18u);
        // The text is 12 high, the notice's 18 less a margin of 3 above and below, and the font is
        // asked for 0.8 of that, 9.6. For the empty text no size may be recorded, and then the
        // loop has nothing to compare.
        for (const float s : sizes) EXPECT_EQ(s, 0.8f * 12.0f);
    }
}

TEST(Notice, GoldenImageOfAFakeFont) {
    // 300 high: h 18, margin 3, text 12 high; "ab" at advance 5 is 12 wide, 9 pixels each side.
    const auto img = build_notice("ab", 300, fake_font(5.0f, 255));
    ASSERT_EQ(img.width, 30u);
    ASSERT_EQ(img.height, 18u);
    std::string rows;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // Pixels lie row by row with four bytes each, so the index is scaled by 4.
            const auto* p = &img.rgba[(y * img.width + x) * 4];
            // Full coverage must give opaque white and none the bare background, alpha included.
            // Any other colour becomes a question mark, so a wrong pixel shows its place in the
            // printed rows.
            if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) rows += '#';
            else if (p[0] == 16 && p[1] == 16 && p[2] == 19 && p[3] == 204) rows += '.';
            else rows += '?';
        }
        rows += '\n';
    }
    const std::string back(30, '.'), text = std::string(9, '.') + std::string(12, '#') + std::string(9, '.');
    std::string want;
    // Rows 3 to 14 hold the text, which leaves three rows of background above and three below.
    for (int y = 0; y < 18; ++y) want += (y >= 3 && y < 15 ? text : back) + "\n";
    EXPECT_EQ(rows, want);
}

TEST(Notice, BlendRoundsDown) {
    const auto img = build_notice("a", 300, fake_font(1.0f, 128));
    // Column 9 is the first one of the text after the side space, and row 5 lies within the text
    // rows 3 to 14, so this pixel has the font's coverage of 128.
    const auto* p = &img.rgba[(5 * img.width + 9) * 4];
    // (255 × 128 + 127 × 16) / 255 = 135.97; (255 × 128 + 127 × 204) / 255 = 229.6
    EXPECT_EQ(p[0], 135);
    // This comes to 35053 / 255 = 137.46, so 137. The background's third channel is 19 and not 16,
    // which is why it is checked apart from the first.
    EXPECT_EQ(p[2], (255 * 128 + 127 * 19) / 255);
    EXPECT_EQ(p[3], 229);
}

// The flags choose which runs the mark has, and either may be missing. The golden scripts are
// built from these values, so changing one here means changing those files too.
MarkData sample_data(bool replay, bool session) {
    MarkData d;
    d.screen = "stage drive";
    d.data_dir = "/games/data dir";
    d.window = {1280, 960, 2, 640, 480, false};
    d.settings.lang = "en";
    if (replay) {
        MarkRun r;
        r.args = {"play", "3", "--difficulty", "hard"};
        r.save = {1, 2, 3};
        r.inputs = "10 press a\n";
        r.tick = 120;
        // The run carries settings of its own beside those of the mark. The font, the locale
        // folder and the msaa value are set only here, so finding them in the arguments shows that
        // the run's settings were used.
        r.settings.lang = "en";
        r.settings.font = fs::path("/fonts/my font.ttf");
        r.settings.locale_dir = fs::path("/loc");
        r.settings.switches.msaa = 4;
        d.replay = r;
    }
    if (session) {
        MarkRun r;
        r.args = {"game"};
        r.save = {9};
        // A run without any input is allowed; its file then holds only the heading line.
        r.inputs = "";
        r.tick = 9000;
        d.session = r;
    }
    return d;
}

// The folder name, the time and the number agree with each other, as they would in a mark made by
// create_mark_dir_in.
IssueMark sample_mark() { return {"/marks/20250102-030405-7", 1735787045, 7}; }

TEST(ReproduceArgs, Order) {
    const auto d = sample_data(true, false);
    const auto args = reproduce_args(d, *d.replay, "", "replay.ppm");
    const std::vector<std::string> head = {"--data", "/games/data dir", "play", "3", "--difficulty", "hard",
                                           "--save", "eeprom.dat", "--lang", "en", "--one-line-captions"};
    const std::vector<std::string> tail = {"--locale-dir", "/loc", "--size", "1280x960",
                                           "--inputs", "inputs.txt", "--shot", "120:replay.ppm"};
    // Makes sure the list is long enough for the two slices below and that they do not overlap;
    // the settings in between are checked one by one.
    ASSERT_GT(args.size(), head.size() + tail.size());
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(std::vector<std::string>(args.end() - static_cast<long>(tail.size()), args.end()), tail);
    // Looks for the words as one unbroken sequence, so a flag counts only with its value right
    // behind it.
    auto has = [&](std::vector<std::string> seq) {
        return std::search(args.begin(), args.end(), seq.begin(), seq.end()) != args.end();
    };
    EXPECT_TRUE(has({"--font", "/fonts/my font.ttf"}));
    EXPECT_TRUE(has({"--msaa", "4"}));
    EXPECT_TRUE(has({"--no-square-pixels"})) << "a switch that is off";
    EXPECT_TRUE(has({"--draw-distance", "2x"}));
    EXPECT_FALSE(has({"--display-font"})) << "an unset path";
    EXPECT_FALSE(has({"--ui-scale"})) << "the scale follows the window";
    // The temporary data lives until the end of this statement, which is enough because the
    // arguments are returned as a list of their own.
    const auto session = reproduce_args(d, *sample_data(false, true).session, "session-", "session.ppm");
    // The data folder takes the first two places and the run's single word the third, so the save
    // flag is at index 3. The prefix goes onto its file name.
    EXPECT_EQ(session[3], "--save");
    EXPECT_EQ(session[4], "session-eeprom.dat");
    EXPECT_EQ(session.back(), "9000:session.ppm");
}

TEST(MarkSettings, NonDefaultRules) {
    MarkData d = sample_data(false, false);
    d.settings.lang = "ja";                      // the default: not listed
    d.settings.switches.msaa = 1;                // the default
    d.settings.display_font = fs::path("/f.ttf");  // absent by default
    d.settings.ui_scale = UiScale::fixed_at(2);  // absent (following the window) by default
    d.settings.switches.fog = false;
    const auto text = mark_toml_text(sample_mark(), d);
    const auto doc = parse_toml(text);
    ASSERT_TRUE(doc) << doc.error() << "\n" << text;
    const auto* settings = (*doc)["settings"].as_table();
    ASSERT_TRUE(settings);
    // The settings table lists a value even when it is the default; only the non_default list
    // leaves it out.
    EXPECT_EQ((*settings)["msaa"].value<std::int64_t>(), 1);
    // An unset path is written as a word in its place, so the key is there in any case.
    EXPECT_EQ((*settings)["font"].value<std::string>(), "(default)");
    EXPECT_EQ((*settings)["ui_scale"].value<std::int64_t>(), 2);
    std::vector<std::string> listed;
    for (const auto& n : *(*settings)["non_default"].as_array()) listed.push_back(*n.value<std::string>());
    // In row order.
    EXPECT_EQ(listed, (std::vector<std::string>{"display_font", "ui_scale", "fog"}));
}

TEST(MarkToml, TablesInOrderAndTheMarkValues) {
    MarkData d = sample_data(true, true);
    // A toml++ table keeps its keys sorted, so writing the state in plain iteration order would
    // put alpha first and ticks behind camera and input. The expected order below can come only
    // from a deliberate one.
    toml::table state{{"zeta", 1}, {"input", toml::table{{"held", 3}}}, {"ticks", toml::table{{"global", 5}}},
                      {"alpha", toml::table{{"x", 1}}}, {"camera", toml::table{{"fov", 60}}}};
    d.state = state;
    const std::string text = mark_toml_text(sample_mark(), d);
    std::vector<std::string> order;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // A header with a dot belongs to a table inside another and is skipped, so only the order
        // of the top-level tables is compared.
        if (line.starts_with("[") && line.find('.') == std::string::npos) order.push_back(line);
        else if (line.starts_with("zeta")) order.push_back("zeta");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"[mark]", "[ticks]", "[camera]", "[input]", "[alpha]", "zeta",
                                               "[window]", "[settings]", "[reproduce]"}))
        << text;
    const auto doc = parse_toml(text);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ((*doc)["mark"]["number"].value<std::int64_t>(), 7);
    EXPECT_EQ((*doc)["mark"]["time_utc"].value<std::string>(), "2025-01-02 03:04:05");
    EXPECT_EQ((*doc)["mark"]["version"].value<std::string>(), "0.1.0");
    // A missing value becomes an empty string and fails the length check below. The commit itself
    // changes with each build, so only its form is tested: 12 lowercase hex digits.
    const auto git = (*doc)["mark"]["git"].value<std::string>().value_or("");
    EXPECT_EQ(git.size(), 12u);
    EXPECT_EQ(git.find_first_not_of("0123456789abcdef"), std::string::npos) << git;
    // The canvas is an array of width and height, 640 and 480 in the sample, so index 1 is the
    // height.
    EXPECT_EQ((*doc)["window"]["canvas"][1].value<std::int64_t>(), 480);
    const auto def = (*doc)["reproduce"]["default"].value<std::string>().value_or("");
    // The data folder has a space in its name, so this also shows that the arguments are
    // shell-quoted before they are joined.
    EXPECT_TRUE(def.starts_with("vantrel --data '/games/data dir' play 3 --difficulty hard --save eeprom.dat")) << def;
    EXPECT_TRUE((*doc)["reproduce"]["session"].is_string());
}

std::string marks_read_text(const fs::path& p) {
    const auto b = testkit::read_file(p);
    return {b.begin(), b.end()};
}

// A golden script's file name and the flags for sample_data that produce it.
struct ScriptCase {
    const char* name;
    bool replay;
    bool session;
};
// The last case has a session but no replay. Its script is expected to fail and run nothing,
// whichever run is asked for.
constexpr ScriptCase kScriptCases[] = {
    {"reproduce-both.sh", true, true},
    {"reproduce-replay.sh", true, false},
    {"reproduce-none.sh", false, true},
};

TEST(ReproduceScript, GoldenFiles) {
    const fs::path data = fs::path(VANTREL_SOURCE_DIR) / "vantrel/tests/data/marks";
    for (const auto& c : kScriptCases) {
        // A fixed program path keeps the text the same on every machine, wherever the tests were
        // built.
        const auto script = reproduce_script(sample_mark(), sample_data(c.replay, c.session),
                                             std::string("/opt/vantrel/bin/vantrel"));
        EXPECT_EQ(script, marks_read_text(data / c.name)) << c.name;
    }
}

#ifndef _WIN32
TEST(ReproduceScript, PassesTheShellChecks) {
    const fs::path data = fs::path(VANTREL_SOURCE_DIR) / "vantrel/tests/data/marks";
    // The golden files are checked and not freshly generated text; the test above ties the two
    // together.
    for (const auto& c : kScriptCases) {
        const std::string path = (data / c.name).string();
        // Starts as a failure, so a command that never sets the status cannot pass.
        int status = -1;
        const auto out = testkit::run_command("shellcheck -s sh '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << c.name << ": " << out;
        // With -n the shell only parses the script, so nothing in it is run.
        testkit::run_command("sh -n '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << c.name;
    }
}

TEST(ReproduceScript, RunsTheProgramWithExactlyTheArguments) {
    TempDir dir;
    // The stub prints its arguments one a line, then the VANTREL_ variables it was given.
    const fs::path stub = dir / "stub.sh";
    // A grep that finds nothing exits with 1, which would become the stub's status and then the
    // script's; the last part turns that into success.
    const std::string stub_text =
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\nenv | grep '^VANTREL_' || true\n";
    testkit::write_file(stub, {reinterpret_cast<const std::uint8_t*>(stub_text.data()), stub_text.size()});
    // The script starts the stub directly as a program, so it needs the execute permission.
    fs::permissions(stub, fs::perms::owner_all);
    // Variables of the settings that the script must keep from the program.
    const testkit::ScopedEnv program("VANTREL", stub.string());
    // The stub prints any VANTREL_ variable that reaches it, while the expected text has arguments
    // only. A setting that leaked through would therefore show up as an extra line.
    const testkit::ScopedEnv lang("VANTREL_LANG", "ja");
    const testkit::ScopedEnv fog("VANTREL_FOG", "0");
    for (const auto& c : kScriptCases) {
        const auto d = sample_data(c.replay, c.session);
        const fs::path script = dir / c.name;
        const auto text = reproduce_script(sample_mark(), d, std::string("/nonexistent/vantrel"));
        testkit::write_file(script, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        // Without an argument the script has to run the replay, with the word session the session
        // run.
        for (const char* which : {"", "session"}) {
            int status = -1;
            const auto out =
                testkit::run_command("sh '" + script.string() + "' " + which + " 2>/dev/null", &status);
            const bool session = std::string_view(which) == "session";
            // A session that is asked for but not there falls back to the replay, so the
            // replay-only script prints the same arguments in both rounds.
            const MarkRun* run = session && d.session ? &*d.session : d.replay ? &*d.replay : nullptr;
            // Without a replay both calls have to end with status 1 and print nothing, even though
            // this case has a session. Leaving the round here also keeps the code below from
            // reading a replay that is not there.
            if (!c.replay) {
                EXPECT_EQ(status, 1) << c.name;
                EXPECT_EQ(out, "") << c.name;
                continue;
            }
            if (session && !d.session) run = &*d.replay;  // the catch-all case
            std::string want;
            // Comparing addresses tells which of the two runs was chosen, and with it the file
            // prefix and the picture name that the script must have used.
            for (const auto& a : reproduce_args(d, *run, run == &*d.replay ? "" : "session-",
                                                run == &*d.replay ? "replay.ppm" : "session.ppm"))
                want += a + "\n";
            EXPECT_EQ(status, 0) << c.name << " " << which;
            EXPECT_EQ(out, want) << c.name << " " << which;
        }
    }
}
#endif

#ifndef _WIN32
TEST(MarkToml, ReadsWithPythonsTomllib) {
    TempDir dir;
    MarkData d = sample_data(true, true);
    // The note holds both kinds of quote and a newline, so the escaping is tested against a parser
    // other than the one of the program.
    d.state = toml::table{{"run", toml::table{{"stage", 3}}}, {"other", toml::table{{"note", "it's \"b\"\n"}}}};
    const std::string text = mark_toml_text(sample_mark(), d);
    testkit::write_file(dir / "mark.toml", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    int status = -1;
    // The Python code stands inside single quotes for the shell, so the apostrophe it compares
    // with is written as \x27. Joining the parsed dictionary gives the top-level names in file
    // order.
    const auto out = testkit::run_command(
        "/usr/bin/python3 -c 'import sys, tomllib; d = tomllib.load(open(sys.argv[1], \"rb\")); "
        "print(\" \".join(d)); print(d[\"other\"][\"note\"] == \"it\\x27s \\\"b\\\"\\n\")' '" +
            (dir / "mark.toml").string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out << text;
    // The run table comes before other, though sorting by name would put it behind.
    EXPECT_EQ(out, "mark run other window settings reproduce\nTrue\n");
}
#endif

TEST(SaveIssueMark, WritesTheFolderAndPrintsTheSavedLine) {
    TempDir dir;
    IssueMark mark{dir.path(), 1735787045, 7};
    std::ostringstream err;
    int shown = 0;
    // A font loader that fails, to show that the notice is the only thing lost: the save must
    // still succeed and write its files.
    const NoticeTarget no_fonts{[]() -> std::expected<NoticeFont, std::string> { return std::unexpected("no fonts"); },
                                [&](const NoticeImage&, double) { ++shown; }};
    ASSERT_TRUE(save_issue_mark(mark, sample_data(true, true), &no_fonts, "saved", err));
    EXPECT_EQ(shown, 0) << "without fonts no notice, and the mark still counts as saved";
    // The saved line gives the replay's tick, 120, and not the session's 9000.
    EXPECT_EQ(err.str(), fmt::format("mark 7 saved: {} (stage drive, tick 120)\n", path_text(dir.path())));
    // The heading is added on saving and carries the mark's number and the run's tick; the
    // recorded inputs follow unchanged.
    EXPECT_EQ(marks_read_text(dir / "inputs.txt"), "# Vantrel issue mark 7: the inputs up to tick 120 (docs/marks.md).\n10 press a\n");
    EXPECT_EQ(marks_read_text(dir / "session-inputs.txt"), "# Vantrel issue mark 7: the inputs up to tick 9000 (docs/marks.md).\n");
    EXPECT_EQ(testkit::read_file(dir / "eeprom.dat"), (testkit::Bytes{1, 2, 3}));
    EXPECT_EQ(testkit::read_file(dir / "session-eeprom.dat"), (testkit::Bytes{9}));
    EXPECT_TRUE(fs::exists(dir / "mark.toml"));
    EXPECT_TRUE(marks_read_text(dir / "reproduce.sh").starts_with("#!/bin/sh\n"));

    TempDir other;
    std::vector<NoticeImage> images;
    const NoticeTarget with_fonts{[] { return std::expected<NoticeFont, std::string>(fake_font(5.0f, 255)); },
                                  [&](const NoticeImage& img, double seconds) {
                                      images.push_back(img);
                                      EXPECT_EQ(seconds, 2.0);
                                  }};
    err.str("");
    // No run at all: the save still succeeds, and the saved line then has no tick.
    ASSERT_TRUE(save_issue_mark({other.path(), 0, 8}, sample_data(false, false), &with_fonts, "ab", err));
    EXPECT_EQ(err.str(), fmt::format("mark 8 saved: {} (stage drive)\n", path_text(other.path())));
    ASSERT_EQ(images.size(), 1u);
    // The height of 960 is that of the sample's window, so the notice is sized by the window the
    // mark was made in.
    EXPECT_EQ(images[0], build_notice("ab", 960, fake_font(5.0f, 255)));
}

TEST(SaveIssueMark, AFailedWriteEndsTheMarkWithItsContext) {
    struct Case {
        // A folder of the same name cannot be opened as a file for writing, so exactly this one
        // write fails.
        const char* blocked;  // a folder where this file should go
        std::string context;
    };
    for (const Case& c : {Case{"inputs.txt", "writing "}, Case{"eeprom.dat", "writing the save"},
                          Case{"session-inputs.txt", "writing "}, Case{"mark.toml", "writing "},
                          Case{"reproduce.sh", "writing "}}) {
        TempDir dir;
        fs::create_directories(dir / c.blocked);
        std::ostringstream err;
        const auto r = save_issue_mark({dir.path(), 0, 1}, sample_data(true, true), nullptr, "", err);
        ASSERT_FALSE(r) << c.blocked;
        // The error names the file's full path, except for the save data, whose context is a fixed
        // phrase without a path.
        const std::string want =
            c.context == "writing " ? "writing " + path_text(dir / c.blocked) : c.context;
        EXPECT_EQ(r.error().message(), want);
        // The saved line may be printed only after the last file is written, so a failure at any
        // of these files leaves the stream empty.
        EXPECT_EQ(err.str(), "") << "no saved line";
    }
}

TEST(MarkDirOf, ParentOrItself) {
    // A path inside a mark leads to its folder; a bare name has no parent and is taken as the
    // folder itself.
    EXPECT_EQ(mark_dir_of("/a/b/screenshot.png"), fs::path("/a/b"));
    EXPECT_EQ(mark_dir_of("name"), fs::path("name"));
}

}  // namespace
}  // namespace vantrel
