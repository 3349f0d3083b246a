/*
 * Checks the command line of the tools at three levels: the whole dispatcher run inside the test
 * process, the argument parsers called directly, and the built program started as a separate
 * process. The in-process tests pass a word list to run() and compare the exit status and the
 * captured text of both streams, mostly byte for byte. Because many commands look for the data
 * folder while reading their arguments, tests set or unset VANTREL_DATA_DIR first, and some cases
 * pin down which of two errors is reported. The process tests repeat a few outcomes to cover what
 * the in-process ones cannot: real streams, exit codes and the passing of arguments by the system.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dreamcast/dreamcast_command.hpp"
#include "main/tools_main.hpp"
#include "main/usage.hpp"
#include "test_env.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::tools {
namespace {

using test::ScopedDataDir;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Calls the dispatcher in this process with string streams in place of standard output and
// standard error, so a test can tell which of the two a text went to.
Outcome run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = run_tools(args, out, err);
    return {status, out.str(), err.str()};
}

// The long form of the error, with its cause. ArgumentErrors puts "Error: " before it and a
// newline after it, as for any other message.
const std::string kUnsetDataDir =
    "VANTREL_DATA_DIR is not set (run the command inside the project's development shell)\n\n"
    "Caused by:\n    environment variable not found";

// The usage as the command line's description gives it, kept in the test's data byte for
// byte: 44 lines and no final newline.
TEST(ToolsDispatch, UsageIsTheDescribedTextByteForByte) {
    const std::string want = testkit::read_text(std::filesystem::path(VANTREL_SOURCE_DIR) / "vantrel-tools" / "tests" /
                                                "data" / "usage.txt");
    // 44 lines without a final newline hold 43 newline characters. A final newline added to the
    // data file by an editor makes 44 and stops the test here, before the long comparison.
    ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 43);
    EXPECT_EQ(usage_text(), want);
}

// Having no arguments is not an error: the status is 0 and the text goes to standard output. The
// usage text has no final newline of its own, so the dispatcher adds one.
TEST(ToolsDispatch, NoArgumentsAndHelpWordsPrintTheUsage) {
    const std::vector<std::vector<std::string>> cases = {{}, {"help"}, {"-h"}, {"--help"}};
    for (const auto& args : cases) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(usage_text()) + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// Command names are matched with case, so "HELP" is unknown although "help" works. Both the error
// and the usage go to standard error, and standard output stays empty.
TEST(ToolsDispatch, UnknownCommandReportsItAndTheUsage) {
    for (const std::string command : {"HELP", "Inventory", "frobnicate"}) {
        const Outcome r = run({command, "x"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: unknown command " + command + "\n\n" + std::string(usage_text()) + "\n");
    }
}

// With data_dir_set the variable names an empty but existing folder, which is enough to get past
// the root check and reach the argument errors. Without it, the case shows that the missing
// variable is what gets reported. "export maps" appears both ways: the unknown target is named
// only when the folder is set, so the folder is looked up before the target is judged.
TEST(ToolsDispatch, ArgumentErrors) {
    testkit::TempDir data;
    const std::string missing = "missing argument\n\n" + std::string(usage_text());
    struct Case {
        std::vector<std::string> args;
        bool data_dir_set;
        std::string message;
    };
    // Numbers fail in distinct ways. 18446744073709551616 is 2^64, one more than 64 unsigned bits
    // hold, and 300 is too large for a palette number. A minus sign is an invalid digit, and so is
    // a lone "+". For --rows the text is split at the dash, so "-5" has an empty first half and
    // gives the empty-string error, while "12" has no dash and gives the A-B message.
    const Case cases[] = {
        {{"pe"}, true, missing},
        {{"inventory"}, true, missing},
        {{"strings"}, true, missing},
        {{"strings", "--jp", "a.bin"}, true, "unknown option a.bin"},
        {{"strings", "a.bin", "--min"}, true, "--min needs a value"},
        {{"strings", "a.bin", "--min", "-3"}, true, "invalid digit found in string"},
        {{"strings", "a.bin", "--min", ""}, true, "cannot parse integer from empty string"},
        {{"strings", "a.bin", "--min", "18446744073709551616"}, true, "number too large to fit in target type"},
        {{"manifest"}, true, "missing variant name"},
        {{"manifest", "/no/such/folder"}, true, "missing variant name"},
        {{"pack-rgba"}, true, missing},
        {{"export"}, true, "export: missing <what>"},
        {{"export", "all", "--out"}, true, "--out needs a path"},
        {{"export", "all", "--palette"}, true, "--palette needs N"},
        {{"export", "all", "--palette", "300"}, true, "number too large to fit in target type"},
        {{"export", "all", "--palette", "-1"}, true, "invalid digit found in string"},
        {{"export", "all", "--palette", "+"}, true, "invalid digit found in string"},
        {{"export", "all", "--verbose"}, true, "unknown option --verbose"},
        {{"export", "maps"}, true, "unknown export target maps"},
        {{"export", "maps"}, false, kUnsetDataDir},
        {{"check"}, false, kUnsetDataDir},
        {{"check", "-v"}, false, kUnsetDataDir},
        {{"trace-replay"}, true, missing},
        {{"trace-replay", "t.csv"}, false, kUnsetDataDir},
        {{"trace-sound"}, true, missing},
        {{"trace-sound", "t.csv", "--rows"}, true, "--rows needs A-B"},
        {{"trace-sound", "t.csv", "--rows", "12"}, true, "--rows needs A-B"},
        {{"trace-sound", "t.csv", "--rows", "1-x"}, true, "invalid digit found in string"},
        {{"trace-sound", "t.csv", "--rows", "-5"}, true, "cannot parse integer from empty string"},
        {{"trace-sound", "t.csv", "--log"}, true, "--log needs a file"},
        {{"trace-sound", "t.csv"}, false, kUnsetDataDir},
        {{"movie", "info", "--frames"}, true, "--frames needs a value"},
        {{"upscale-textures", "--method", "xbrz", "--scale", "0"}, true, "--scale must be 1..=8"},
        {{"upscale-textures", "--method", "xbrz"}, false, kUnsetDataDir},
        {{"upscale-sprites", "--out", data.path().string(), "--frame"}, true,
         "--frame needs a value\n\n" + std::string(upscale_sprites_help())},
        {{"upscale-sprites", "--no-external", "--zoom"}, true,
         "unknown option --zoom\n\n" + std::string(upscale_sprites_help())},
        {{"upscale-sprites", "--out", (data.path() / "out").string()}, false, kUnsetDataDir},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so that no case depends on the one before it.
        ScopedDataDir env(c.data_dir_set ? std::optional(data.path().string()) : std::nullopt);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, "Error: " + c.message + "\n") << c.args[0] << " " << c.args.size();
    }
}

// The message of this error is the dreamcast usage itself, so it must arrive complete behind the
// "Error: " prefix and without the general usage after it.
TEST(ToolsDispatch, DreamcastUsageErrorsAreReportedWhole) {
    const Outcome r = run({"dreamcast", "map", "pc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + std::string(dreamcast_usage()) + "\n");
}

// The other arguments would be errors by themselves, such as the method "bogus" or a --frame
// without its value. Help is answered before they are judged, wherever it stands, with status 0.
TEST(ToolsDispatch, UpscaleHelpWinsOverEveryOtherArgument) {
    struct Case {
        std::vector<std::string> args;
        std::string_view help;
    };
    const Case cases[] = {
        {{"upscale-textures", "--help"}, upscale_textures_help()},
        {{"upscale-textures", "--method", "bogus", "-h"}, upscale_textures_help()},
        {{"upscale-sprites", "--out", "d", "-h"}, upscale_sprites_help()},
        {{"upscale-sprites", "--help", "--frame"}, upscale_sprites_help()},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(c.help) + "\n");
    }
    for (const std::string_view help : {upscale_textures_help(), upscale_sprites_help()}) {
        // Seven newlines make eight lines, since the texts do not end in one. Adding or removing a
        // line in either help means changing this count.
        EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 7);
    }
    EXPECT_TRUE(upscale_sprites_help().ends_with("\n  --no-external leaves them out."));
}

TEST(ToolsDispatch, BothUpscaleHelpsGiveTheSameWayToInstallTheUpscalers) {
    // The textures help ends with it on a line of its own; the sprites help has it between
    // "e.g." and ";".
    const std::string_view textures = upscale_textures_help();
    const std::size_t last_line = textures.rfind('\n');
    ASSERT_NE(last_line, std::string_view::npos);
    ASSERT_TRUE(textures.substr(0, last_line).ends_with(", e.g."));
    // Skips three characters: the newline and the two spaces of indent. The last check of this
    // test confirms that the indent is there.
    const std::string_view from_textures = textures.substr(last_line + 3);
    const std::string_view sprites = upscale_sprites_help();
    const std::size_t eg = sprites.find("flags), e.g. ");
    // Must hold before the next line: npos plus the length of the marker would wrap round to a
    // small, valid-looking offset.
    ASSERT_NE(eg, std::string_view::npos);
    const std::size_t start = eg + std::string_view("flags), e.g. ").size();
    const std::size_t end = sprites.find(";\n", start);
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_EQ(sprites.substr(start, end - start), from_textures);
    EXPECT_TRUE(textures.substr(last_line + 1).starts_with("  "));
}

// Calls the parsers directly, so nothing is run. They take the whole word list with the command
// name at index 0. The variable has to be set because the export, trace-replay and check results
// carry paths built from it.
TEST(ToolsDispatch, ParsesOptionValues) {
    testkit::TempDir data;
    ScopedDataDir env(data.path().string());
    const auto bin = data.path() / "install" / "Program_Executable_Files" / "BIN";

    // A leading plus is accepted, so "+7" gives 7. The output folder was not given and takes its
    // default, and "all" expands to five steps.
    const std::vector<std::string> export_args = {"export", "all", "--palette", "+7"};
    auto exported = parse_export_args(export_args);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->palette, 7);
    EXPECT_EQ(exported->out, "out/export");
    EXPECT_EQ(exported->steps.size(), 5u);
    EXPECT_EQ(exported->paths.data, data.path() / "install" / "Program_Executable_Files" / "DATA");

    const std::vector<std::string> strings_args = {"strings", "f.bin", "--min", "12", "--jp"};
    auto strings = parse_strings_args(strings_args);
    ASSERT_TRUE(strings);
    EXPECT_EQ(strings->file, "f.bin");
    EXPECT_EQ(strings->min, 12u);
    EXPECT_TRUE(strings->jp);

    struct ReplayCase {
        std::vector<std::string> args;
        TraceMode mode;
        bool verbose;
        std::string trace;
    };
    // The mode does not follow the order of the flags: --demo and --drive each win over an earlier
    // --rules, and with none of the three the mode is Physics.
    const ReplayCase replays[] = {
        {{"trace-replay", "t.csv"}, TraceMode::Physics, false, "t.csv"},
        {{"trace-replay", "t.csv", "--rules", "--demo"}, TraceMode::Demo, false, "t.csv"},
        {{"trace-replay", "t.csv", "--rules", "--drive", "-v"}, TraceMode::Drive, true, "t.csv"},
        {{"trace-replay", "t.csv", "--rules"}, TraceMode::Rules, false, "t.csv"},
        // The first operand is the trace, whatever it looks like.
        {{"trace-replay", "-v"}, TraceMode::Physics, false, "-v"},
    };
    for (const auto& c : replays) {
        auto parsed = parse_trace_replay_args(c.args);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->mode, c.mode);
        EXPECT_EQ(parsed->verbose, c.verbose);
        EXPECT_EQ(parsed->trace, c.trace);
        EXPECT_EQ(parsed->exe, bin / "ravlo3k.exe");
    }
    // The trace after it is then a word the command does not know.
    const std::vector<std::string> flag_first = {"trace-replay", "-v", "t.csv"};
    auto refused = parse_trace_replay_args(flag_first);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unknown option t.csv");

    // "+3-17" is split at the dash into "+3" and "17", giving the pair 3 and 17. The --global flag
    // is stored inside the log option, which is why it needs --log to have any effect.
    const std::vector<std::string> sound_args = {"trace-sound", "t.csv", "--rows", "+3-17", "-v",
                                                 "--log", "game.log", "--global", "--demo"};
    auto sound = parse_trace_sound_args(sound_args);
    ASSERT_TRUE(sound);
    ASSERT_TRUE(sound->rows);
    EXPECT_EQ(*sound->rows, (std::pair<std::uint64_t, std::uint64_t>{3, 17}));
    EXPECT_TRUE(sound->verbose);
    EXPECT_TRUE(sound->demo);
    ASSERT_TRUE(sound->log);
    EXPECT_EQ(sound->log->path, "game.log");
    EXPECT_TRUE(sound->log->global);

    const std::vector<std::string> plain_sound = {"trace-sound", "t.csv", "--global"};
    auto plain = parse_trace_sound_args(plain_sound);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->rows);
    EXPECT_FALSE(plain->log);  // --global means nothing without --log

    // Here -v counts only as the word right after the command. In "check x -v" it comes one place
    // too late, and the parser neither reports it nor objects to "x".
    for (const auto& [args, verbose] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{"check", "-v"}, true}, {{"check", "x", "-v"}, false}, {{"check"}, false}}) {
        auto check = parse_check_args(args);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->verbose, verbose);
        EXPECT_EQ(check->root, data.path());
    }
}

// The search starts at index 2, past the command and its first operand. The first list has -v at
// index 3, so it is found; in "cmd -v" it sits at index 1 and is an operand, which positional_arg
// returns. Indexes count the command as 0, and one past the end gives no value.
TEST(ToolsDispatch, FlagsCountOnlyAfterTheFirstOperand) {
    const std::vector<std::string> args = {"-v", "-v", "x", "-v"};
    EXPECT_TRUE(has_flag(args, "-v"));
    const std::vector<std::string> short_args = {"cmd", "-v"};
    EXPECT_FALSE(has_flag(short_args, "-v"));
    EXPECT_EQ(positional_arg(short_args, 1).value(), "-v");
    EXPECT_FALSE(positional_arg(short_args, 2));
}

// Each context() call wraps the error, so the text added last is the headline and the original
// error comes last. A single cause is printed without a number; two are numbered from 0.
TEST(ToolsDispatch, ErrorReportListsCauses) {
    EXPECT_EQ(error_report(Error("alone")), "Error: alone\n");
    EXPECT_EQ(error_report(Error("inner").context("outer")),
              "Error: outer\n\nCaused by:\n    inner\n");
    EXPECT_EQ(error_report(Error("root").context("middle").context("top")),
              "Error: top\n\nCaused by:\n    0: middle\n    1: root\n");
}

TEST(ToolsProgram, ExitStatusAndStreams) {
    // Byte for byte: no carriage returns on either stream on any system.
    const auto usage = testkit::run_program(VANTREL_TOOLS_EXE, {});
    EXPECT_EQ(usage.out, std::string(usage_text()) + "\n");
    EXPECT_EQ(usage.err, "");
    EXPECT_EQ(usage.status, 0);
    const auto missing = testkit::run_program(VANTREL_TOOLS_EXE, {"manifest", "only-a-folder"});
    EXPECT_EQ(missing.err, "Error: missing variant name\n");
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.status, 1);
    const auto unknown = testkit::run_program(VANTREL_TOOLS_EXE, {"HELP"});
    EXPECT_EQ(unknown.err, "Error: unknown command HELP\n\n" + std::string(usage_text()) + "\n");
    EXPECT_EQ(unknown.status, 1);
}

// An unknown command is repeated in the error message, so the text on standard error shows exactly
// which bytes the program received. A quoting or encoding mistake on the way would change them.
TEST(ToolsProgram, ArgumentsArriveAsUtf8Text) {
    // Outside ASCII, with a space, a quote and back-slashes that the Windows command line
    // has to carry through its quoting.
    for (const std::string arg : {"\xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 au lait", "\xF0\x9F\x98\x80",
                                  "a\\\"b\\", "C:\\dir with space\\"}) {
        const auto run = testkit::run_program(VANTREL_TOOLS_EXE, {arg});
        EXPECT_EQ(run.err, "Error: unknown command " + arg + "\n\n" + std::string(usage_text()) + "\n");
        EXPECT_EQ(run.status, 1);
    }
}

// -h or --help after any command prints that command's own usage and runs nothing: no data
// folder is looked for and no operand is read as a file.
TEST(ToolsDispatch, EveryCommandAnswersHelpWithItsOwnUsage) {
    // With the variable unset, a command that looked for the data folder before answering would
    // fail with the "not set" error instead of status 0.
    const ScopedDataDir unset(std::nullopt);
    struct Case {
        std::vector<std::string> args;
        std::string starts;
    };
    // Only the start of each answer is compared, except for upscale-sprites, whose whole help is
    // given. The cases put the help flag directly after the command, after an option and after an
    // operand.
    const Case cases[] = {
        {{"pe", "--help"}, "usage: vantrel-tools pe <file>"},
        {{"check", "--help"}, "usage: vantrel-tools check [-v]"},
        {{"check", "-v", "-h"}, "usage: vantrel-tools check [-v]"},
        {{"strings", "some.bin", "-h"}, "usage: vantrel-tools strings <file>"},
        {{"export", "all", "--help"}, "usage: vantrel-tools export <what>"},
        {{"trace-replay", "--help"}, "usage: vantrel-tools trace-replay <trace.csv>"},
        {{"movie", "--help"}, "usage: vantrel-tools movie"},
        {{"dreamcast", "exe", "-h"}, "usage: vantrel-tools dreamcast map"},
        {{"upscale-sprites", "-h"}, std::string(upscale_sprites_help())},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(r.out.starts_with(c.starts)) << c.args[0] << ":\n" << r.out;
        EXPECT_TRUE(r.out.ends_with("\n")) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
    }
    // A command's lines stop where the next command's begin.
    const Outcome trace = run({"trace-replay", "-h"});
    EXPECT_EQ(trace.out.find("trace-sound"), std::string::npos) << trace.out;
    // The cut must not come too early either: this is text from the end of the command's own
    // description.
    EXPECT_NE(trace.out.find("demo drive from the exe's input tables) and compare\n"), std::string::npos) << trace.out;
    // A help flag does not rescue an unknown command, which still ends with status 1.
    EXPECT_EQ(run({"nosuch", "--help"}).status, 1);
}

}  // namespace
}  // namespace vantrel::tools
