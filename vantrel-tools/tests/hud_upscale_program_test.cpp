// `upscale-sprites` end to end: the built program on the synthetic game with two layer dumps,
// its pictures checked by pngcheck and read back; the sheets' sizes and cells; the stand-in
// upscalers on a test PATH; and the frame recomposition's failures.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "hud_upscale/hud_groups.hpp"
#include "hud_upscale/recompose.hpp"
#include "hud_upscale/sheets.hpp"
#include "hud_upscale/upscale_sprites.hpp"
#include "image/image_file.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools::hud_upscale {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// A dump of every line kind as the game writes them, with a comment and a blank line: a
// 160 × 120 canvas at scale 1, three slots (one cut from the dial, one on palette 9 only the
// dump sets, one shifted), a fan, and text widgets the recomposition leaves out.
std::string shot_dump(int widgets) {
    // A palette line holds the word "palette", an index and 256 colours, and the reader refuses a
    // line with another count. Entry 0 is written as zero, the index whose pixels come out
    // transparent.
    std::string palette9 = "palette 9";
    for (int i = 0; i < 256; ++i) palette9 += fmt::format(" {:08x}", i == 0 ? 0 : 0x00102030u + i * 0x010101u);
    std::string palette4 = "palette 4";
    for (int i = 0; i < 256; ++i) palette4 += fmt::format(" {:08x}", i == 0 ? 0 : 0x00300000u + i * 0x000301u);
    // Slots stand in drawing order, so a later one paints over an earlier one. The rect fields
    // count tiles: "1 0 2 2" cuts 2 × 2 tiles from the dial's second column, 32 × 32 pixels, while
    // four zeros take the whole map. The palette lines follow the slots that use them, so a slot's
    // palette can only be looked up once the whole dump is read.
    return fmt::format(
        "# written by hand\n"
        "canvas 160 120 scale 1 wide 0 shake 0 0\n"
        "widgets {}\n"
        "\n"
        "slot 120 tbl 1354 x 4 y 70 rect 1 0 2 2 pal 4 layer 3 shift 0\n"
        "slot 119 tbl 200 x 120 y 8 rect 0 0 0 0 pal 9 layer 2 shift 0\n"
        "slot 40 tbl 400 x 60 y 80 rect 0 0 0 0 pal 4 layer 1 shift 6\n"
        "{}\n{}\n"
        "fan 0 argb ff2040e0 0 0 40 0 40 20 0 20\n",
        widgets, palette4, palette9);
}

// A binary PPM in which each byte follows from its position, so a test can compute the colour of a
// pixel it looks at. The cast wraps the sum modulo 256: pixel (1, 1) holds 8, 68 and 128.
Bytes world_ppm(std::uint32_t w, std::uint32_t h) {
    const std::string header = fmt::format("P6\n{} {}\n255\n", w, h);
    Bytes b(header.begin(), header.end());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) b.push_back(static_cast<std::uint8_t>(x * 3 + y * 5 + c * 60));
    return b;
}

// Directory iteration has no defined order, so the list is sorted before it is compared or passed
// on. A folder that does not exist makes the iterator throw.
std::vector<fs::path> pngs_under(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".png") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

image::RgbaImage read_png(const fs::path& file) {
    // The function returns a value, so a fatal ASSERT cannot be used here. A picture that fails to
    // open is recorded as a failure with its path and error text, and the caller gets a default
    // picture.
    auto picture = open_image_file(file, 1 << 15);
    EXPECT_TRUE(picture) << file << (picture ? "" : picture.error().short_form());
    return picture ? *picture : image::RgbaImage{};
}

// Packs the four bytes of a pixel with red lowest and alpha highest, the layout of the sheet
// colours it is compared with. The position is not checked, so the caller keeps x and y within the
// picture.
std::uint32_t word_at(const image::RgbaImage& p, std::int64_t x, std::int64_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) * 4;
    return std::uint32_t{p.pixels[at]} | std::uint32_t{p.pixels[at + 1]} << 8 | std::uint32_t{p.pixels[at + 2]} << 16 |
           std::uint32_t{p.pixels[at + 3]} << 24;
}

// A synthetic game written into a temporary folder, with two shots beside it. Members initialise
// in declaration order, so dir has to stay ahead of root and shots, which are paths inside it.
struct Installed {
    testkit::TempDir dir;
    testkit::SyntheticGame game = testkit::synthetic_hud_sprite_game();
    fs::path root = dir / "root";
    fs::path shots = dir / "shots";

    // The two shots differ in what a mix-up would show. The first has 3 widgets, which triggers
    // the notice, and an 80 × 60 world; the second has none and a 90 × 60 world. The second name
    // has nothing before "layer.txt", so no suffix is cut and its world picture is
    // "layer.txt.world.ppm".
    Installed() {
        game.write_to(root / testkit::kPcInstallFolder);
        fs::create_directories(shots);
        testkit::write_file(shots / "shot1.layer.txt", testkit::ascii(shot_dump(3)));
        testkit::write_file(shots / "shot1.world.ppm", world_ppm(80, 60));
        testkit::write_file(shots / "layer.txt", testkit::ascii(shot_dump(0)));
        testkit::write_file(shots / "layer.txt.world.ppm", world_ppm(90, 60));
    }
    // The environment variable holds until the return, so the program started in the last line
    // inherits it. The arguments are taken by value; putting the subcommand in front changes only
    // this copy.
    testkit::ProgramRun run(std::vector<std::string> args) const {
        testkit::ScopedEnv env("VANTREL_DATA_DIR", root.string());
        args.insert(args.begin(), "upscale-sprites");
        return testkit::run_program(VANTREL_TOOLS_EXE, args);
    }
    // Loads the art in this process from the bytes the program read on disk, so a test can derive
    // the expected layout from the same sprites. A failed load throws, because a function that
    // returns a value cannot use ASSERT.
    HudArt art() const {
        const Bytes exe_bytes = game.exe_bytes();
        auto exe = PeImage::parse(exe_bytes);
        const auto files = game.data_files();
        auto loaded = load_hud_art(files.at("cg.rom"), files.at("tbl.rom"), *exe);
        if (!loaded) throw std::runtime_error(loaded.error().short_form());
        return std::move(*loaded);
    }
};

// One run without the external methods, shared by the suite.
struct Sheets {
    // The order of these members matters: out is a path inside the install, and run starts the
    // program with both. The program has therefore finished before the constructor body lists the
    // pictures it wrote.
    Installed at;
    fs::path out = at.dir / "sheets";
    // The --frame options add up, unlike --out: both dumps are recomposed in this one run.
    testkit::ProgramRun run = at.run({"--out", (at.dir / "first").string(), "--no-external", "--frame",
                                      (at.shots / "shot1.layer.txt").string(), "--out", out.string(), "--frame",
                                      (at.shots / "layer.txt").string()});
    std::string pngcheck;
    // Starts at a value that is not success, so a status that is not filled in cannot pass for a
    // good check.
    int pngcheck_status = -1;
    Sheets() {
        // All pictures go to a single pngcheck call, each path quoted for the shell. Error output
        // is merged into the text, which the test prints when the status is not 0.
        std::string files;
        for (const fs::path& p : pngs_under(out)) files += " '" + p.string() + "'";
        pngcheck = testkit::run_command("pngcheck -q" + files + " 2>&1", &pngcheck_status);
    }
};

// Each test gets its own fixture object, while the static member keeps the one program run they
// share. A fatal failure in SetUp keeps the test body from running, so the tests can use s_
// without a check.
class UpscaleSpritesProgram : public ::testing::Test {
protected:
    void SetUp() override {
        s_ = fixture_.get();
        ASSERT_TRUE(s_) << fixture_.error();
        ASSERT_EQ(s_->run.status, 0) << s_->run.err;
    }
    static testkit::SharedFixture<Sheets> fixture_;
    const Sheets* s_ = nullptr;
};
testkit::SharedFixture<Sheets> UpscaleSpritesProgram::fixture_;

TEST_F(UpscaleSpritesProgram, WritesEverySheetAndPrintsItsProgress) {
    // Standard output is this one line exactly. Progress and notices go to standard error, which
    // is searched for fragments instead.
    EXPECT_EQ(s_->run.out, "written to " + s_->out.string() + "\n");
    EXPECT_FALSE(fs::exists(s_->at.dir / "first"));  // the later --out wins
    EXPECT_EQ(s_->pngcheck_status, 0) << s_->pngcheck;
    const std::string& err = s_->run.err;
    // 97 is the sum over the twelve groups: 2 + 15 + 13 + 15 + 9 + 6 + 11 + 2 + 7 + 4 + 7 + 6.
    EXPECT_NE(err.find("12 groups, 97 sprites\n"), std::string::npos) << err;
    // The time differs from run to run, so only the form of the line is matched: the id at the
    // start of a line, a number with one decimal and a unit.
    EXPECT_TRUE(std::regex_search(err, std::regex("\nnearest2: [0-9]+\\.[0-9](s|ms|µs|ns)\n"))) << err;
    EXPECT_EQ(err.find("realesr"), std::string::npos);  // left out without a word
    EXPECT_EQ(err.find("waifu2x"), std::string::npos);
    EXPECT_TRUE(std::regex_search(err, std::regex("zoom DIAL: art [0-9]+×[0-9]+\n"))) << err;
    EXPECT_NE(err.find("zoom MASCOT: art 0×16\n"), std::string::npos) << err;  // the empty sprite's crop draws nothing
    // The notice for the first shot's widgets, and the shots in the order given.
    EXPECT_NE(err.find((s_->at.shots / "shot1.layer.txt").string() +
                       ": 3 text widgets are not recomposed (shoot with --lang ja)\n"),
              std::string::npos);
    const std::size_t first = err.find("shot1: nearest4\n"), second = err.find("layer.txt: nearest4\n");
    // Both positions must be found before they are compared: npos is the largest value, so a
    // missing second line would otherwise pass as coming later.
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);

    // The full list of pictures: 5 here, 12 groups × 2 scales = 24 row files and 2 shots × 4
    // methods = 8 frames, 37 in all. The lists are compared whole, so an extra file fails as
    // surely as a missing one.
    std::vector<std::string> expected = {"sheet_x2.png", "sheet_x4.png", "zoom_x4.png", "shot1_crops.png",
                                         "layer.txt_crops.png"};
    for (const char* group : {"speedometer", "clock_digits", "remaining_time", "stop_distance", "signals_and_lamps",
                              "signs", "station_plates", "vehicle", "brake_and_notch", "route_board", "navigator",
                              "messages"})
        for (const char* scale : {"_x2.png", "_x4.png"}) expected.push_back(fmt::format("rows/{}{}", group, scale));
    // Four methods recompose frames. Sharp bilinear, the fifth ×4 method that needs no external
    // program, has a column on the sheets but no frame.
    for (const char* stem : {"shot1", "layer.txt"})
        for (const char* id : {"nearest4", "xbrz4", "xbrzidx4", "scale4x"})
            expected.push_back(fmt::format("frames/{}_{}.png", stem, id));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> written;
    for (const fs::path& p : pngs_under(s_->out)) written.push_back(p.lexically_relative(s_->out).generic_string());
    EXPECT_EQ(written, expected);
}

TEST_F(UpscaleSpritesProgram, SheetSizesFollowTheLayoutAndEverySpriteSitsInItsCell) {
    const HudArt art = s_->at.art();
    const auto groups = hud_sprite_groups(art);
    ASSERT_TRUE(groups);
    // The widest group sets the cell width for the whole sheet, so all layouts are needed before a
    // position can be computed.
    std::int64_t maxw = 0;
    std::vector<GroupLayout> layouts;
    for (const SpriteGroup& g : *groups) {
        std::vector<SpriteSize> sizes;
        for (const IndexedSprite& sprite : g.sprites) sizes.push_back({sprite.width, sprite.height});
        layouts.push_back(layout_group(sizes));
        maxw = std::max(maxw, layouts.back().width);
    }
    // Pairs of scale and column count without external programs: four methods at ×2, and five at
    // ×4, where sharp bilinear joins.
    for (const auto& [s, methods] : {std::pair<std::int64_t, std::int64_t>{2, 4}, {4, 5}}) {
        const image::RgbaImage sheet = read_png(s_->out / fmt::format("sheet_x{}.png", s));
        // A cell is the widest layout plus 4 source pixels on each side, times the scale, and a
        // gap of 4s follows it. The first cell starts 240 pixels from the left.
        const std::int64_t cw = s * (maxw + 8), pitch = cw + 4 * s;
        EXPECT_EQ(sheet.width, 240 + methods * pitch + 4 * s);
        // The top of the first group's row: 31 pixels down at ×2, 47 at ×4.
        std::int64_t g = 8 * s + 15;
        for (const GroupLayout& layout : layouts) {
            // A very low group still gets a row of 8s + 15 pixels. At ×4 that is 47, which applies
            // up to a layout height of 3, since 4 × (3 + 8) = 44.
            const std::int64_t rh = std::max(8 * s + 15, s * (layout.height + 8));
            // Each cell keeps a frame 4s wide of cell colour: nothing drawn reaches it.
            for (std::int64_t j = 0; j < methods; ++j) {
                const std::int64_t left = 240 + j * pitch;
                for (std::int64_t y = g; y < g + rh; ++y)
                    for (std::int64_t x = left; x < left + cw; ++x) {
                        const bool frame = x < left + 4 * s || x >= left + cw - 4 * s || y < g + 4 * s || y >= g + rh - 4 * s;
                        if (frame && word_at(sheet, x, y) != kCellColour) {
                            ADD_FAILURE() << "sheet x" << s << " column " << j << " at " << x << "," << y;
                            // Leaves both pixel loops after the first bad pixel, so a misplaced
                            // cell gives one message and not thousands; the next column is still
                            // checked. The label needs the empty statement after it.
                            goto next_cell;
                        }
                    }
            next_cell:;
            }
            g += rh + 4 * s;
        }
        // After the last row g has moved past the closing gap too, so it equals the height of the
        // sheet.
        EXPECT_EQ(sheet.height, g);
    }
    // Each group's row file holds that group alone.
    const image::RgbaImage clock = read_png(s_->out / "rows" / "clock_digits_x4.png");
    // The same layout with a single row: 47 pixels on top, the row's own height and a gap of 16.
    // Index 1 is CLOCK DIGITS.
    EXPECT_EQ(clock.height, (8 * 4 + 15) + 4 * 4 + std::max<std::int64_t>(8 * 4 + 15, 4 * (layouts[1].height + 8)));
    // The zoom sheet: five ×4 columns of the eight crops, their rows by the clamped crop heights.
    const image::RgbaImage zoom = read_png(s_->out / "zoom_x4.png");
    std::vector<ZoomCrop> crops = zoom_crops(*groups);
    // A crop names its sprite by position in the list of all groups joined, not within its group,
    // so the groups are flattened in order first.
    std::vector<IndexedSprite> flat;
    for (const SpriteGroup& g2 : *groups) flat.insert(flat.end(), g2.sprites.begin(), g2.sprites.end());
    std::int64_t cw = 0, height = 39;
    for (ZoomCrop& c : crops) {
        // Clamping changes the crop in place and must come before the sizes are used. A crop
        // clamped to 0 × 16 adds nothing to the width but still takes 16 × 8 + 36 = 164 pixels of
        // height.
        clamp_crop(c, flat[c.sprite].width, flat[c.sprite].height);
        cw = std::max(cw, c.width * 8);
        height += c.height * 8 + 36;
    }
    EXPECT_EQ(zoom.width, 180 + 5 * (cw + 36));
    EXPECT_EQ(zoom.height, height);
}

TEST_F(UpscaleSpritesProgram, RecomposedFramesAndCropsSheets) {
    for (const auto& [stem, w, h] : {std::tuple<const char*, std::int64_t, std::int64_t>{"shot1", 80, 60},
                                     {"layer.txt", 90, 60}}) {
        const image::RgbaImage frame = read_png(s_->out / "frames" / fmt::format("{}_nearest4.png", stem));
        EXPECT_EQ(frame.width, w);
        EXPECT_EQ(frame.height, h);
        // Every fourth byte from index 3 is an alpha value: the finished frame has to be opaque
        // everywhere.
        for (std::size_t i = 3; i < frame.pixels.size(); i += 4) ASSERT_EQ(frame.pixels[i], 255);
        const image::RgbaImage crops = read_png(s_->out / fmt::format("{}_crops.png", stem));
        // The divisions are whole-number ones, each rounded down by itself. For the 80 × 60 shot
        // the width is 24 + 24 + 16 + 32 + 60 = 156, and the height is 4 × (max(14, 18) + 39) =
        // 228.
        EXPECT_EQ(crops.width, 3 * w / 10 + 3 * w / 10 + w / 5 + 2 * w / 5 + 60);
        EXPECT_EQ(crops.height, 4 * (std::max(113 * h / 480, 5 * h / 16) + 39));  // one row per method
    }
    // The fan covers the top left of the layer: at 80 × 60 the 640 × 480 layer is fitted at an
    // eighth, so its 160 × 80 layer pixels are the picture's 20 × 10 corner, in the fan's colour.
    const image::RgbaImage frame = read_png(s_->out / "frames" / "shot1_xbrz4.png");
    // The dump gives the fan as ff2040e0 with red above blue; the picture's word has red lowest,
    // so the same colour reads 0xFFE04020.
    EXPECT_EQ(word_at(frame, 5, 5), 0xFFE04020u);
    // Outside the layer's slots and fan the world shows through unchanged.
    EXPECT_EQ(word_at(frame, 40, 30) & 0xFFFFFF, (40u * 3 + 30 * 5) % 256 | ((40u * 3 + 30 * 5 + 60) % 256) << 8 |
                                                     ((40u * 3 + 30 * 5 + 120) % 256) << 16);
}

TEST(UpscaleSprites, ExternalMethodsThroughTheStandIns) {
    Installed at;
    // The stand-in under Real-ESRGAN's program name on PATH; waifu2x pointed at a program that
    // does not exist, so both of its methods are skipped and absent from every sheet.
    const fs::path bin = at.dir / "bin";
    fs::create_directories(bin);
    fs::create_symlink(VANTREL_STAND_IN_UPSCALER, bin / "realesrgan-ncnn-vulkan");
    const char* old_path = std::getenv("PATH");
    testkit::ScopedEnv path("PATH", bin.string() + ":" + (old_path ? old_path : ""));
    const fs::path out = at.dir / "out";
    const testkit::ProgramRun run = at.run({"--waifu2x", (at.dir / "no-such-program").string(), "--out", out.string(),
                                            "--frame", (at.shots / "shot1.layer.txt").string()});
    // A method that cannot start its program is skipped with a notice; the run itself still
    // succeeds.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("waifu2x-n0-2: skipped (starting \""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("realesr-animevideov3-4: "), std::string::npos);
    // The line above would also match a skip notice, which begins with the same id and colon, so
    // the absence of "skipped" is checked separately.
    EXPECT_EQ(run.err.find("realesr-animevideov3-4: skipped"), std::string::npos) << run.err;
    const image::RgbaImage x2 = read_png(out / "sheet_x2.png");
    const image::RgbaImage x4 = read_png(out / "sheet_x4.png");
    // 5 of 7 columns at ×2, 8 of 10 at ×4: the widths' method counts, cell widths cancelling.
    const std::int64_t x2_pitch = (x2.width - 240 - 8) / 5, x4_pitch = (x4.width - 240 - 16) / 8;
    EXPECT_EQ(x2.width, 240 + 5 * x2_pitch + 8);
    EXPECT_EQ(x4.width, 240 + 8 * x4_pitch + 16);
    // A pitch is s × (widest layout + 8) + 4s, which is proportional to the scale, so ×4 has
    // exactly twice the pitch of ×2.
    EXPECT_EQ(x2_pitch * 2, x4_pitch);
    EXPECT_EQ(fs::exists(out / "frames" / "shot1_realesrgan-x4plus-4.png"), true);
    EXPECT_EQ(fs::exists(out / "frames" / "shot1_waifu2x-n0-4.png"), false);
    const image::RgbaImage crops = read_png(out / "shot1_crops.png");
    // Seven rows: the four methods that run without a program and the three Real-ESRGAN ones, each
    // 18 + 39 = 57 pixels high.
    EXPECT_EQ(crops.height, 7 * (std::max(113 * 60 / 480, 5 * 60 / 16) + 39));
}

#ifndef _WIN32
// A shot whose name is not text (Windows names are always text to the tools) recomposes from its
// own world picture: the dump's name with ".layer.txt" replaced, whatever its bytes; the files
// written take the stem "frame".
TEST(UpscaleSprites, AShotNamedOutsideTextUsesItsOwnWorldPicture) {
    Installed at;
    const fs::path out = at.dir / "odd";
    // The byte 0xFF occurs nowhere in valid UTF-8. The escape ends at the dot, which is not a
    // hexadecimal digit.
    testkit::write_file(at.shots / "bad\xff.layer.txt", testkit::ascii(shot_dump(3)));
    testkit::write_file(at.shots / "bad\xff.world.ppm", world_ppm(80, 60));
    const testkit::ProgramRun r =
        at.run({"--out", out.string(), "--no-external", "--frame", (at.shots / "bad\xff.layer.txt").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out / "frame_crops.png")) << r.err;
}
#endif

TEST(UpscaleSprites, OptionErrorsComeBeforeAnyFile) {
    Installed at;
    const fs::path out = at.dir / "never";
    // --frame stands last and so has no value. The --out before it is already read by then, yet
    // its folder must not appear.
    const testkit::ProgramRun r = at.run({"--out", out.string(), "--frame"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: --frame needs a value\n\nupscale-sprites [--out DIR]")) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST(FrameRecomposition, FailuresEndTheShot) {
    Installed at;
    const HudArt art = at.art();
    const fs::path out = at.dir / "out";
    struct Case {
        std::string dump_name;
        std::string dump;
        std::optional<Bytes> world;
        std::string message;
    };
    const std::string good = shot_dump(0);
    std::string unknown_pal = good;
    // "pal 9" matches only the slot line, since the palette line reads "palette 9". The slot then
    // asks for palette 8 while the dump sets 4 and 9.
    unknown_pal.replace(unknown_pal.find("pal 9"), 5, "pal 8");
    std::string no_tile = good;
    // The error prints the number in hexadecimal: 9999 is 0x270f.
    no_tile.replace(no_tile.find("tbl 1354"), 8, "tbl 9999");
    // No world bytes means the file is not written. The text of that system error depends on the
    // platform, so the SYSTEM case checks only its context and cause count. The marks in braces
    // stand for paths known only once the temporary folder exists.
    const Case cases[] = {
        {"a.layer.txt", good, std::nullopt, "SYSTEM"},
        {"b.layer.txt", good, testkit::ascii("P6 2"), "{world}: truncated header"},
        {"c.layer.txt", good, testkit::ascii("P6 2 2 255 abc"), "{world}: short pixel data"},
        {"d.layer.txt", unknown_pal, world_ppm(8, 6), "palette 8 not in the dump"},
        {"e.layer.txt", no_tile, world_ppm(8, 6), "no tilemap 0x270f"},
        {"f.layer.txt", "widgets 1\n", world_ppm(8, 6), "{dump}: dump has no canvas line"},
    };
    for (const Case& c : cases) {
        const fs::path dump = at.shots / c.dump_name;
        testkit::write_file(dump, testkit::ascii(c.dump));
        const fs::path world = at.shots / (dump_stem(dump) + ".world.ppm");
        if (c.world) testkit::write_file(world, *c.world);
        std::ostringstream err;
        // Reading and recomposing are joined in one result, so a failure from either step reaches
        // the same checks below.
        auto r = [&]() -> std::expected<void, Error> {
            auto inputs = read_frame_inputs(dump, err);
            if (!inputs) return std::unexpected(std::move(inputs.error()));
            return recompose_frame(*inputs, art, out, ExternalTools{out / ".work", {}, {}}, false, err);
        }();
        ASSERT_FALSE(r) << c.dump_name;
        if (c.message == "SYSTEM") {
            EXPECT_EQ(r.error().message(), world.string());  // the world picture's path as context
            EXPECT_EQ(r.error().cause_count(), 1u);
        } else {
            std::string message = c.message;
            if (const auto at_world = message.find("{world}"); at_world != std::string::npos)
                message.replace(at_world, 7, world.string());
            if (const auto at_dump = message.find("{dump}"); at_dump != std::string::npos)
                message.replace(at_dump, 6, dump.string());
            EXPECT_EQ(r.error().short_form(), message) << c.dump_name;
        }
        // Whichever step failed, no crops sheet may be left for the shot.
        EXPECT_FALSE(fs::exists(out / (dump_stem(dump) + "_crops.png")));
    }
    std::ostringstream err;
    // An empty list counts as success: it leaves a notice and writes no file.
    auto none = write_crops_sheet({}, out / "none_crops.png", "none", err);
    EXPECT_TRUE(none);
    EXPECT_EQ(err.str(), "none: no method recomposed the frame, so there is no crops sheet\n");
    EXPECT_FALSE(fs::exists(out / "none_crops.png"));
}

}  // namespace
}  // namespace vantrel::tools::hud_upscale
