// External upscaler runs against the stand-in program built beside these tests, reached by
// --tool and under the real programs' names on a test PATH; and the child-process layer.

#include <gtest/gtest.h>

#include <filesystem>

#include "upscale/child_process.hpp"
#include "upscale/upscale.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel::tools::upscale {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// Drives upscale_page with small made-up tiles and a program that plays the external upscaler,
// then compares the pictures, the standard error text and the recorded command line with what the
// settings call for. The fixture's run method sets environment variables that tell the program
// where to record its arguments and how to misbehave, so they have to be in place before the child
// starts. Later tests leave the fixture and call the command builder, the built-in methods and the
// process layer directly.
const fs::path kStandIn = VANTREL_STAND_IN_UPSCALER;

// Tiles of distinct sizes, each pixel's colour from its tile, position and channel.
std::vector<PageTile> some_tiles(std::size_t n) {
    std::vector<PageTile> tiles(n);
    for (std::size_t k = 0; k < n; ++k) {
        PageTile& t = tiles[k];
        // Widths cycle through 2, 3, 4 and heights through 1, 2, so sizes repeat after six tiles:
        // tile 7 is 3×2, the same as tile 1. Only the colours tell such a pair apart.
        t.padded_width = 2 + static_cast<std::uint32_t>(k % 3);
        t.padded_height = 1 + static_cast<std::uint32_t>(k % 2);
        t.rgb.resize(std::size_t{t.padded_width} * t.padded_height * 3);
        for (std::size_t i = 0; i < t.rgb.size(); ++i) t.rgb[i] = static_cast<std::uint8_t>(k * 31 + i * 7);
        t.mask.assign(std::size_t{t.padded_width} * t.padded_height, 1);
    }
    return tiles;
}

// The pointers lead into the caller's vector, which has to outlive them and must not grow or be
// reassigned meanwhile.
std::vector<const PageTile*> refs(const std::vector<PageTile>& tiles) {
    std::vector<const PageTile*> out;
    for (const auto& t : tiles) out.push_back(&t);
    return out;
}

// A line counts once its newline is read, so text after the last newline is dropped, while an
// empty argument still comes back as an empty string.
std::vector<std::string> lines_of(const fs::path& file) {
    const Bytes bytes = testkit::read_file(file);
    std::vector<std::string> out;
    std::string line;
    for (const std::uint8_t b : bytes) {
        if (b == '\n') out.push_back(std::exchange(line, {}));
        else line.push_back(static_cast<char>(b));
    }
    return out;
}

struct ToolRun {
    std::expected<std::vector<RgbPicture>, Error> result;
    std::string err;
    std::vector<std::string> argv;  // as the program recorded it; empty when it did not run
};

// Each test gets its own temporary folder. The pack folder inside is only named here, not created,
// so a test can tell whether a refused run touched the disk.
class ExternalRun : public ::testing::Test {
protected:
    testkit::TempDir dir;
    fs::path pack = dir / "pack";

    UpscaleOptions options(UpscaleMethod method, std::uint32_t scale, bool with_tool = true) {
        UpscaleOptions o;
        o.out = pack;
        if (with_tool) o.tool = kStandIn;
        o.method = std::move(method);
        o.scale = scale;
        return o;
    }

    ToolRun run(const UpscaleOptions& o, const std::vector<PageTile>& tiles, const std::string& mode = "") {
        const fs::path record = dir / "argv.txt";
        std::error_code ignored;
        // A record left by an earlier run in the same test would pass for this one's, and an empty
        // argv could no longer show that the program did not start.
        fs::remove(record, ignored);
        testkit::ScopedEnv argv_env("STAND_IN_ARGV", record.string());
        // An empty mode becomes nullopt, so the variable is not set to an empty string.
        testkit::ScopedEnv mode_env("STAND_IN_MODE", mode.empty() ? std::nullopt : std::optional(mode));
        const auto r = refs(tiles);
        ::testing::internal::CaptureStderr();
        auto result = upscale_page(o, r);
        ToolRun out{std::move(result), ::testing::internal::GetCapturedStderr(), {}};
        if (fs::exists(record)) out.argv = lines_of(record);
        return out;
    }
};

// The stand-in replicates pixels, so its ×N output is nearest ×N of the tile.
RgbPicture nearest_of(const PageTile& t, std::uint32_t f) {
    RgbPicture out;
    // Dividing by f leads back to the source pixel: for a 2×1 tile at f = 4 the output is 8×4, and
    // x = 5 reads column 5 / 4 = 1.
    for (std::uint32_t y = 0; y < t.padded_height * f; ++y)
        for (std::uint32_t x = 0; x < t.padded_width * f; ++x)
            for (int c = 0; c < 3; ++c) out.push_back(t.rgb[((y / f) * t.padded_width + x / f) * 3 + c]);
    return out;
}

// Each case runs on the same nine tiles and checks the words the program received, the announced
// command and the pictures. The ×2 Esrgan case can still be compared with nearest ×2: each 2×2
// block that is averaged in the ×4 picture comes from one source pixel, so its mean is that
// pixel's colour.
TEST_F(ExternalRun, EsrganAndWaifu2xCommandLinesAndResults) {
    const std::string in = (pack / ".work" / "in").string(), out = (pack / ".work" / "out").string();
    const std::string tool = kStandIn.string();
    struct Case {
        UpscaleMethod method;
        std::uint32_t scale;
        std::vector<std::string> argv;
    };
    // The Esrgan model decides the -s value: realesrgan-x4plus gets 4 even for ×2, while
    // realesr-animevideov3 gets the wanted 3. For Waifu2x the noise level picks the mode,
    // noise-scale for 3 and plain scale for 0.
    const Case cases[] = {
        {{Esrgan{}}, 4, {tool, "-i", in, "-o", out, "-n", "realesrgan-x4plus", "-s", "4", "-f", "png"}},
        // ×2 asks the program for ×4 and halves its pictures.
        {{Esrgan{}}, 2, {tool, "-i", in, "-o", out, "-n", "realesrgan-x4plus", "-s", "4", "-f", "png"}},
        {{Esrgan{"realesr-animevideov3"}}, 3,
         {tool, "-i", in, "-o", out, "-n", "realesr-animevideov3", "-s", "3", "-f", "png"}},
        {{Waifu2x{3}}, 2,
         {tool, "-i", in, "-o", out, "--scale-ratio", "2", "--noise-level", "3", "-m", "noise-scale", "-f", "png"}},
        {{Waifu2x{0}}, 3,
         {tool, "-i", in, "-o", out, "--scale-ratio", "3", "--noise-level", "0", "-m", "scale", "-f", "png"}},
    };
    const std::vector<PageTile> tiles = some_tiles(9);
    for (const auto& c : cases) {
        const ToolRun r = run(options(c.method, c.scale), tiles);
        ASSERT_TRUE(r.result) << r.result.error().long_form();
        EXPECT_EQ(r.argv, c.argv);
        std::string running = "running";
        for (const auto& w : c.argv) running += " \"" + w + "\"";
        // The announcement must be the whole of standard error. The expected words are wrapped in
        // quotes without escaping, which holds as long as the paths contain no quote or backslash.
        EXPECT_EQ(r.err, running + "\n");
        ASSERT_EQ(r.result->size(), tiles.size());
        for (std::size_t i = 0; i < tiles.size(); ++i)
            EXPECT_EQ((*r.result)[i], nearest_of(tiles[i], c.scale)) << c.method.name() << " tile " << i;
        EXPECT_FALSE(fs::exists(pack / ".work"));
    }
}

// The mode tells the program how to fail. The scale stays ×4, so tile 0, which is 2×1, must come
// back as 8×4, the size named in the wrong-size and huge messages.
TEST_F(ExternalRun, FailuresOfTheProgramAndItsOutputs) {
    const std::string q = "\"" + kStandIn.string() + "\"";
    const std::string out = (pack / ".work" / "out").string();
    struct Case {
        std::string mode;
        std::string error;
    };
    const Case cases[] = {
        {"exit3", q + " failed: exit code: 3"},
        {"signal", q + " failed: signal: 9"},
        {"skip7", "no output for tile 7"},
        // t0000070.png is not tile 7's picture: the stem must be followed by ".png" or "_".
        {"stray", "no output for tile 7"},
        {"wrong-size", out + "/t000000.png: (9, 4), expected 8×4"},
        // The header's size is refused before any pixel is decoded (the decoder's own limit
        // would name the largest side instead).
        {"huge", out + "/t000000.png: (100000, 100000), expected 8×4"},
    };
    const std::vector<PageTile> tiles = some_tiles(9);
    for (const auto& c : cases) {
        const ToolRun r = run(options({Esrgan{}}, 4), tiles, c.mode);
        ASSERT_FALSE(r.result) << c.mode;
        EXPECT_EQ(r.result.error().short_form(), c.error);
        // A failed run leaves the work folder for inspection.
        EXPECT_TRUE(fs::exists(pack / ".work" / "in" / "t000008.png")) << c.mode;
    }
}

TEST_F(ExternalRun, SuffixedNamesAreAccepted) {
    const std::vector<PageTile> tiles = some_tiles(3);
    const ToolRun r = run(options({Esrgan{}}, 4), tiles, "suffix");
    ASSERT_TRUE(r.result) << r.result.error().long_form();
    // Tile 2 is 4×1, a size the other two do not have, so a picture matched to the wrong tile
    // could not pass.
    EXPECT_EQ((*r.result)[2], nearest_of(tiles[2], 4));
}

TEST_F(ExternalRun, AScaleThatDoesNotDivideFailsBeforeAnyFile) {
    // The wanted scale has to divide the tool's 4. That 8 is a multiple of 4 does not help.
    for (const std::uint32_t scale : {3u, 5u, 8u}) {
        const ToolRun r = run(options({Esrgan{}}, scale), some_tiles(2));
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().short_form(),
                  fmt::format("the tool scales ×4, which ×{} does not divide", scale));
        // No record means the program was not started, and the missing pack folder means the check
        // came before any folder was made.
        EXPECT_TRUE(r.argv.empty());
        EXPECT_FALSE(fs::exists(pack));
    }
}

TEST_F(ExternalRun, KeepWorkAndAnEmptyListStillRunTheProgram) {
    UpscaleOptions o = options({Waifu2x{1}}, 2);
    o.keep_work = true;
    const ToolRun kept = run(o, some_tiles(2));
    ASSERT_TRUE(kept.result);
    EXPECT_TRUE(fs::exists(pack / ".work" / "out" / "t000001.png"));
    // The next run clears what the last one left.
    const ToolRun empty = run(options({Waifu2x{1}}, 2), {});
    ASSERT_TRUE(empty.result);
    EXPECT_TRUE(empty.result->empty());
    // An empty tile list is not cut short: the program is started all the same and the result is
    // just empty.
    EXPECT_FALSE(empty.argv.empty());
    EXPECT_FALSE(fs::exists(pack / ".work"));
}

TEST_F(ExternalRun, ProgramsAreFoundOnPathByTheirNames) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::create_symlink(kStandIn, bin / kEsrganProgram);
    fs::create_symlink(kStandIn, bin / kWaifu2xProgram);
    const char* old_path = std::getenv("PATH");
    // The test folder goes first so that it wins over an installed upscaler, with the rest of PATH
    // kept behind it. An unset PATH counts as empty.
    testkit::ScopedEnv path("PATH", bin.string() + ":" + (old_path ? old_path : ""));
    for (const UpscaleMethod& m : {UpscaleMethod{Esrgan{}}, UpscaleMethod{Waifu2x{2}}}) {
        const ToolRun r = run(options(m, 4, false), some_tiles(2));
        ASSERT_TRUE(r.result) << r.result.error().long_form();
        ASSERT_FALSE(r.argv.empty());
        EXPECT_EQ(r.argv[0], m.name() == "waifu2x" ? kWaifu2xProgram : kEsrganProgram);
    }
}

TEST_F(ExternalRun, AProgramThatCannotStartNamesItselfAndTheCause) {
    UpscaleOptions o = options({Esrgan{}}, 4);
    o.tool = dir / "no such upscaler";
    const ToolRun r = run(o, some_tiles(1));
    ASSERT_FALSE(r.result);
    const auto messages = r.result.error().messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "starting \"" + o.tool->string() + "\" (is it on PATH? see --tool)");
    EXPECT_EQ(messages[1], "No such file or directory (os error 2)");
}

// The command and its running line name the paths in the system's own form: on Windows every
// separator is a backslash, also where a path was put together from "out/texpacks" (the
// default output folder) or given with slashes; the line quotes each word like a string
// literal, so there each backslash is doubled.
TEST(ExternalCommand, NamesPathsInTheSystemsOwnForm) {
    UpscaleOptions o;
    o.method = {Waifu2x{1}};
    o.scale = 2;
    o.tool = path_from_text("C:/tools/waifu2x.exe");
    const fs::path work = fs::path("out/texpacks") / "waifu2x" / ".work";
    // Only the words are built and nothing is started, so neither the tool nor the folders need to
    // exist.
    const auto words = external_command(o, work / "in", work / "out");
#ifdef _WIN32
    const std::vector<std::string> expected = {"C:\\tools\\waifu2x.exe", "-i", "out\\texpacks\\waifu2x\\.work\\in",
                                               "-o", "out\\texpacks\\waifu2x\\.work\\out", "--scale-ratio", "2",
                                               "--noise-level", "1", "-m", "noise-scale", "-f", "png"};
    // In a raw literal both backslashes of a pair are real characters, so this is the doubled form
    // the printed line must have, while the list above holds single ones.
    const std::string line = R"("C:\\tools\\waifu2x.exe" "-i" "out\\texpacks\\waifu2x\\.work\\in" )"
                             R"("-o" "out\\texpacks\\waifu2x\\.work\\out" "--scale-ratio" "2" )"
                             R"("--noise-level" "1" "-m" "noise-scale" "-f" "png")";
#else
    const std::vector<std::string> expected = {"C:/tools/waifu2x.exe", "-i", "out/texpacks/waifu2x/.work/in",
                                               "-o", "out/texpacks/waifu2x/.work/out", "--scale-ratio", "2",
                                               "--noise-level", "1", "-m", "noise-scale", "-f", "png"};
    const std::string line = R"("C:/tools/waifu2x.exe" "-i" "out/texpacks/waifu2x/.work/in" )"
                             R"("-o" "out/texpacks/waifu2x/.work/out" "--scale-ratio" "2" )"
                             R"("--noise-level" "1" "-m" "noise-scale" "-f" "png")";
#endif
    EXPECT_EQ(words, expected);
    EXPECT_EQ(quoted_command(words), line);
}

TEST(UpscaleSizes, TilesWhoseUpscalePassesTheLargestPageAreRefused) {
    PageTile t;
    // At ×4 a width of 4096 gives exactly 16384, the limit, while 4097 gives 16388 and is the
    // first to pass it.
    t.padded_width = 4097;
    t.padded_height = 1;  // no pixels are read: the size is refused first
    const PageTile* list[] = {&t};
    UpscaleOptions o;
    o.method = {Nearest{}};
    o.scale = 4;
    auto r = upscale_page(o, list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().short_form(),
              "tile 0 (page 0 of file 0): 4097×1 padded texels ×4 is 16388×4, more than 16384 a side");
}

TEST(UpscaleMethods, NearestAndXbrzAtScaleOneGiveTheInputs) {
    const std::vector<PageTile> tiles = some_tiles(5);
    for (const UpscaleMethod& m : {UpscaleMethod{Nearest{}}, UpscaleMethod{Xbrz{}}}) {
        UpscaleOptions o;
        o.method = m;
        o.scale = 1;
        auto r = upscale_page(o, refs(tiles));
        ASSERT_TRUE(r);
        for (std::size_t i = 0; i < tiles.size(); ++i) EXPECT_EQ((*r)[i], tiles[i].rgb) << m.name();
    }
    UpscaleOptions o;
    o.method = {Nearest{}};
    o.scale = 3;
    auto r = upscale_page(o, refs(tiles));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[4], nearest_of(tiles[4], 3));
}

// --- the child-process layer -------------------------------------------------------------

TEST(ChildProcess, ExitStatusTexts) {
    using K = ExitStatus::Kind;
    // Codes up to 0x7fffffff print in decimal, while 0xc0000005 prints in hexadecimal. A value of
    // 0 is not enough for success: a signalled end with 0 still counts as a failure.
    EXPECT_EQ(exit_status_text({K::Exited, 3}), "exit code: 3");
    EXPECT_EQ(exit_status_text({K::Exited, 0x7fffffff}), "exit code: 2147483647");
    EXPECT_EQ(exit_status_text({K::Exited, 0xc0000005}), "exit code: 0xc0000005");
    EXPECT_EQ(exit_status_text({K::Signalled, 9}), "signal: 9");
    EXPECT_FALSE((ExitStatus{K::Signalled, 0}.success()));
}

// Runs on Windows too: the stand-in without arguments ends with status 2.
TEST(ChildProcess, StartsAProgramAndWaitsForItsStatus) {
    const std::vector<std::string> args = {kStandIn.string()};
    auto status = run_and_wait(kStandIn, args);
    ASSERT_TRUE(status) << status.error().long_form();
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 2}));
}

// On Windows the words pass through the command-line quoting and the child's C runtime.
TEST(ChildProcess, ArgumentsArriveAsGiven) {
    testkit::TempDir dir;
    const fs::path record = dir / "argv.txt";
    testkit::ScopedEnv argv_env("STAND_IN_ARGV", record.string());
    // The words cover the hard parts of quoting: a space, inner quotes, a backslash at the end,
    // backslashes before a quote, an empty word and a tab. None has a newline, since the record is
    // split into lines.
    const std::vector<std::string> args = {kStandIn.string(), "two words", "say \"hi\"", R"(C:\dir\)",
                                           R"(a\\"b)", "", "tab\there", "plain"};
    auto status = run_and_wait(kStandIn, args);
    ASSERT_TRUE(status) << status.error().long_form();
    EXPECT_EQ(lines_of(record), args);
}

// A bare name is looked up on PATH (on Windows with ".exe" added).
TEST(ChildProcess, BareNamesAreFoundOnThePath) {
    testkit::TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(kStandIn, bin / kStandIn.filename());
    const char* old_path = std::getenv("PATH");
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    testkit::ScopedEnv path("PATH", bin.string() + separator + (old_path ? old_path : ""));
    const std::string name = kStandIn.stem().string();
    const std::vector<std::string> args = {name};
    auto status = run_and_wait(name, args);
    ASSERT_TRUE(status) << status.error().long_form();
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 2}));
    auto missing = run_and_wait("no-such-upscaler-anywhere", std::vector<std::string>{"x"});
    EXPECT_FALSE(missing);
}

TEST(ChildProcess, WindowsQuotingFollowsTheRuntimeSplit) {
    struct Case { std::string word, quoted; };
    // A word is quoted when it is empty or has a space, tab or quote. Backslashes are doubled only
    // where a quote follows, the closing one included: in a\"b the backslash becomes two and the
    // quote gets one of its own, three in all, while those in a\\b c stay as they are.
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {R"(C:\dir\file.png)", R"(C:\dir\file.png)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\b c)", R"("a\\b c")"},
        {"\xE6\x97\xA5 x", "\"\xE6\x97\xA5 x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_quote_argument(c.word), c.quoted) << c.word;
    const std::vector<std::string> words = {"prog.exe", "-i", "C:\\a b\\in"};
    EXPECT_EQ(windows_command_line(words), "prog.exe -i \"C:\\a b\\in\"");
}

TEST(ChildProcess, WindowsPathSearch) {
    const std::vector<std::string> files = {"C:\\tools\\waifu2x-converter-cpp.exe", "D:\\bin\\up.bat",
                                            "C:\\second\\realesrgan-ncnn-vulkan.exe"};
    // Replaces the disk by a fixed list with exact comparison, so the search runs alike on any
    // system.
    const auto is_file = [&](const std::string& p) { return std::find(files.begin(), files.end(), p) != files.end(); };
    struct Case { std::string program, path; std::optional<std::string> found; };
    // Entries are tried in order, with empty ones passed over, surrounding quotes removed and a
    // trailing backslash not doubled. A program given with a separator comes back as it is,
    // unchecked: ./x is found though no listed file has that name.
    const Case cases[] = {
        {"waifu2x-converter-cpp", "C:\\none;C:\\tools", "C:\\tools\\waifu2x-converter-cpp.exe"},
        {"realesrgan-ncnn-vulkan", ";\"C:\\second\";C:\\tools\\", "C:\\second\\realesrgan-ncnn-vulkan.exe"},
        {"up.bat", "D:\\bin\\", "D:\\bin\\up.bat"},
        {"up", "D:\\bin", std::nullopt},  // only ".exe" is added
        {"missing", "C:\\tools", std::nullopt},
        {"C:\\elsewhere\\x.exe", "C:\\tools", "C:\\elsewhere\\x.exe"},
        {"./x", "C:\\tools", "./x"},
    };
    for (const auto& c : cases) EXPECT_EQ(search_program_path(c.program, c.path, is_file), c.found) << c.program;
}

}  // namespace
}  // namespace vantrel::tools::upscale
