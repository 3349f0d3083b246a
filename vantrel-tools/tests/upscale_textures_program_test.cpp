// `upscale-textures` end to end: the built program on a synthetic data folder, its pages read
// back by the QOI format's reference decoder and its pack.toml by python3's TOML reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"

// The reference codec of the format's authors, as Debian ships it (libqoi-dev).
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace vantrel::tools {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// 16 × 8 pages whose texel (x, y) is an RGB565 value from x and y, 0 (the colour key) on a
// diagonal band.
TexPage test_page(std::uint16_t seed) {
    TexPage p;
    p.width = 16;
    p.height = 8;
    // The low five bits hold the seed, which is above 0 for the pages below, so only the band is
    // 0. With seed 1, (1, 0) lies on the band and (3, 0) becomes 3 << 11 | 1 = 6145.
    for (std::uint16_t y = 0; y < 8; ++y)
        for (std::uint16_t x = 0; x < 16; ++x)
            p.texels.push_back((x + 2 * y) % 7 == seed % 7 ? 0
                                                          : static_cast<std::uint16_t>(x << 11 | (y * 8) << 5 | seed));
    return p;
}

// A data folder that lasts as long as the object, with its source pages kept in memory for
// comparison. The member order matters: data is built from dir, and the constructor writes out the
// page vectors set up before it runs.
struct Pack {
    testkit::TempDir dir;
    fs::path data = dir / "root" / "install" / "Program_Executable_Files" / "DATA";
    std::vector<TexPage> rc_pages = {test_page(1), test_page(2)};
    std::vector<TexPage> r1_pages = {test_page(3)};

    Pack() {
        fs::create_directories(data);
        // Full-cover, duplicate and overlapping rectangles.
        const TexRect rc_rects[] = {{1, 0, 0, 0, 255, 255}, {2, 0, 0, 0, 127, 127}, {3, 0, 0, 0, 127, 127},
                                    {4, 0, 64, 64, 127, 127}, {5, 1, 200, 0, 55, 255}};
        testkit::write_file(data / "texRC.rom", testkit::tex_rom(rc_rects, rc_pages));
        // Rectangles are in 256ths of the page, their last two numbers one less than the size, and
        // widen to whole texels. Here x runs from 1 to 3 and y from 0.5 to 1.5, which widens to 0
        // to 2, so the tile is 1-0-2-2.
        const TexRect r1_rects[] = {{1, 0, 16, 16, 31, 31}};
        testkit::write_file(data / "texR1.rom", testkit::tex_rom(r1_rects, r1_pages));
        // Its name does not fit tex*.rom, so the counts the program prints must leave it out.
        testkit::write_file(data / "unrelated.rom", Bytes{1, 2, 3});
    }

    testkit::ProgramRun run(std::vector<std::string> args) const {
        // The variable is set only while the program runs. The command name goes in front of the
        // caller's options.
        testkit::ScopedEnv root("VANTREL_DATA_DIR", (dir / "root").string());
        args.insert(args.begin(), "upscale-textures");
        return testkit::run_program(VANTREL_TOOLS_EXE, args);
    }
};

struct Decoded {
    std::uint32_t width = 0, height = 0, channels = 0;
    Bytes rgba;
};

Decoded reference_decode(const fs::path& file) {
    const Bytes bytes = testkit::read_file(file);
    qoi_desc desc{};
    // The 4 asks for RGBA output whatever the file holds, while desc.channels still reports the
    // count in the file's header.
    void* pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4);
    // A failed decode gives zero sizes, which the callers' size checks catch.
    if (!pixels) return {};
    Decoded d{desc.width, desc.height, desc.channels, {}};
    d.rgba.assign(static_cast<std::uint8_t*>(pixels),
                  static_cast<std::uint8_t*>(pixels) + std::size_t{desc.width} * desc.height * 4);
    std::free(pixels);
    return d;
}

// Sorting the items makes the printed text independent of their order in the file.
constexpr std::string_view kTomlScript = R"py(
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    doc = tomllib.load(f)
print(sorted(doc.items()))
)py";

TEST(UpscaleTexturesProgram, XbrzPackOfTwoRomsDecodesWithTheReferenceReader) {
    const Pack pack;
    const fs::path out = pack.dir / "pack";
    // Neither --mask nor --pad is given, so the smooth mask and the padding of 2 read back below
    // are the defaults.
    const testkit::ProgramRun run = pack.run({"--method", "xbrz", "--scale", "2", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // texR1.rom: whole, 1-0-2-2; texRC.rom page 0: whole, 0-0-8-4 (the duplicate and the full
    // cover dropped), 4-2-8-4; page 1: whole, 12-0-4-8.
    EXPECT_EQ(run.err, "2 files, 3 pages, 7 tiles; upscaling ×2 with xbrz\n");
    // Times vary, so only their shape is matched. Three pages of 32×16 take a few kilobytes at
    // most, hence 0.0 MiB.
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex("3 pages written to " + out.string() +
                            R"( \(0\.0 MiB\) in [0-9]+\.[0-9](s|ms|µs) \(upscaling [0-9]+\.[0-9](s|ms|µs|ns)\)\n)")))
        << run.out;

    const struct { const char* file; const TexPage* page; } pages[] = {
        {"texr1/page00.qoi", &pack.r1_pages[0]},
        {"texrc/page00.qoi", &pack.rc_pages[0]},
        {"texrc/page01.qoi", &pack.rc_pages[1]},
    };
    for (const auto& p : pages) {
        const Decoded d = reference_decode(out / p.file);
        ASSERT_EQ(d.width, 32u) << p.file;
        ASSERT_EQ(d.height, 16u) << p.file;
        EXPECT_EQ(d.channels, 4u);
        // Alpha is the fourth byte of each pixel. Even the smooth mask leaves no values in
        // between.
        for (std::size_t i = 3; i < d.rgba.size(); i += 4)
            EXPECT_TRUE(d.rgba[i] == 0 || d.rgba[i] == 255) << p.file << " pixel " << i / 4;
    }

    const Bytes toml_bytes = testkit::read_file(out / "pack.toml");
    const std::string toml(toml_bytes.begin(), toml_bytes.end());
    // Matching the whole file fixes the keys and their order as well as the values.
    EXPECT_TRUE(std::regex_match(
        toml, std::regex("# Texture pack made by vantrel-tools upscale-textures \\(docs/texture-packs.md\\)\\.\n"
                         "# Derived from the game data: never commit it\\.\n"
                         "method = \"xbrz\"\nscale = 2\nmask = \"smooth\"\npad = 2\npages = 3\ntiles = 7\n"
                         "upscale_seconds = [0-9]+\\.[0-9]\ntotal_seconds = [0-9]+\\.[0-9]\n")))
        << toml;
    const fs::path script = pack.dir / "read_toml.py";
    testkit::write_file(script, Bytes(kTomlScript.begin(), kTomlScript.end()));
    int status = -1;
    // The single quotes keep the shell from splitting the paths, and 2>&1 brings a Python error
    // into the text shown on failure.
    const std::string read = testkit::run_command(
        "/usr/bin/python3 '" + script.string() + "' '" + (out / "pack.toml").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << read;
    EXPECT_TRUE(std::regex_match(read, std::regex(R"(\[\('mask', 'smooth'\), \('method', 'xbrz'\), \('pad', 2\), )"
                                                  R"(\('pages', 3\), \('scale', 2\), \('tiles', 7\), )"
                                                  R"(\('total_seconds', [0-9.]+\), \('upscale_seconds', [0-9.]+\)\]\n)")))
        << read;
}

// Printing without a line end lets the output be compared with the name directly.
constexpr std::string_view kMethodScript = R"py(
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    print(tomllib.load(f)["method"], end="")
)py";

// The model name reaches pack.toml as the user typed it, quotes and backslashes included.
TEST(UpscaleTexturesProgram, ExternalPackKeepsAnOddModelNameReadable) {
    const Pack pack;
    const fs::path out = pack.dir / "pack";
    // A quote in the middle and a backslash at the end: unescaped, the first would end the TOML
    // string early and the second would swallow its closing quote.
    const std::string model = "odd\"model\\";
    const testkit::ProgramRun run = pack.run({"--method", "esrgan", "--model", model, "--tool",
                                              VANTREL_STAND_IN_UPSCALER, "--only", "texr1", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The summary line shows the name as typed, without escapes.
    EXPECT_TRUE(run.err.starts_with("1 files, 1 pages, 2 tiles; upscaling ×4 with esrgan-" + model + "\nrunning \""))
        << run.err;
    EXPECT_FALSE(fs::exists(out / ".work"));
    const Decoded d = reference_decode(out / "texr1/page00.qoi");
    // No --scale is given, so ×4 applies and 16×8 becomes 64×32.
    EXPECT_EQ(d.width, 64u);
    EXPECT_EQ(d.height, 32u);
    const fs::path script = pack.dir / "method.py";
    testkit::write_file(script, Bytes(kMethodScript.begin(), kMethodScript.end()));
    int status = -1;
    const std::string method = testkit::run_command(
        "/usr/bin/python3 '" + script.string() + "' '" + (out / "pack.toml").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << method;
    EXPECT_EQ(method, "esrgan-" + model);
}

TEST(UpscaleTexturesProgram, NearestMaskIsTransparentExactlyOverTheColourKey) {
    const Pack pack;
    const fs::path out = pack.dir / "pack";
    // TEXRC picks texRC.rom, so --only ignores case.
    const testkit::ProgramRun run =
        pack.run({"--method", "xbrz", "--scale", "3", "--mask", "nearest", "--only", "TEXRC", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(out / "texr1"));
    for (std::size_t p = 0; p < pack.rc_pages.size(); ++p) {
        const Decoded d = reference_decode(out / fmt::format("texrc/page{:02}.qoi", p));
        ASSERT_EQ(d.width, 48u);
        ASSERT_EQ(d.height, 24u);
        for (std::uint32_t y = 0; y < 24; ++y)
            for (std::uint32_t x = 0; x < 48; ++x) {
                // Goes back from the output pixel to its texel: (10, 7) at ×3 is column 3, row 2,
                // so index 2 * 16 + 3 = 35.
                const bool key = pack.rc_pages[p].texels[(y / 3) * 16 + x / 3] == 0;
                const std::uint8_t* px = &d.rgba[(std::size_t{y} * 48 + x) * 4];
                EXPECT_EQ(px[3], key ? 0 : 255) << p << ": " << x << "," << y;
                // The filled colour under the key is a neighbour's, not black.
                if (key) {
                    EXPECT_NE(px[0] | px[1] | px[2], 0) << p << ": " << x << "," << y;
                }
            }
    }
}

TEST(UpscaleTexturesProgram, FailuresBeforeAnyPage) {
    const Pack pack;
    // A page far wider than any real one: at ×4 it would pass the largest pack page.
    const TexPage wide{std::vector<std::uint16_t>(5000, 0x1234), 5000, 1};
    testkit::write_file(pack.data / "texWIDE.rom", testkit::tex_rom({}, std::span(&wide, 1)));
    const fs::path out = pack.dir / "pack";
    struct Case { std::vector<std::string> args; std::string err; };
    // Here --only takes the name without its extension, so texR1.rom matches nothing. Padding
    // counts on both sides: 16 + 2 × 4000 = 8016, which ×4 makes 32064, and the wide page gives
    // 5004 × 4 = 20016, both above 16384.
    const Case cases[] = {
        {{"--method", "xbrz", "--only", "texR1.rom"}, "Error: no tex*.rom matched\n"},
        {{"--method", "esrgan", "--scale", "3", "--only", "texrc"}, "Error: the tool scales ×4, which ×3 does not divide\n"},
        {{"--method", "nearest", "--pad", "4000"},
         "Error: texR1.rom page 0: 16×8 texels with padding 4000 upscaled ×4 pass the largest page side 16384\n"},
        {{"--method", "xbrz", "--only", "texwide"},
         "Error: texWIDE.rom page 0: 5000×1 texels with padding 2 upscaled ×4 pass the largest page side 16384\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", out.string()});
        const testkit::ProgramRun run = pack.run(args);
        EXPECT_EQ(run.status, 1);
        // Only the end is compared, as other lines may come before the error.
        EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
        // The cases share one output folder, so a page written by an earlier case would show up
        // here too.
        EXPECT_FALSE(fs::exists(out / "texrc")) << c.err;
        EXPECT_FALSE(fs::exists(out / "pack.toml"));
    }
}

}  // namespace
}  // namespace vantrel::tools
