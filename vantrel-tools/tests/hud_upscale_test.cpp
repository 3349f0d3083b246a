// The sprite tools' pieces: the sprite methods and their resampler, the HUD sprite groups on
// synthetic art, the caption font, the layer-dump and world-picture readers and the drawing of
// a recomposed layer.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <sstream>

#include "hud_upscale/caption_font.hpp"
#include "hud_upscale/hud_groups.hpp"
#include "hud_upscale/recompose.hpp"
#include "hud_upscale/sheets.hpp"
#include "hud_upscale/sprite_methods.hpp"
#include "hud_upscale/upscale_sprites.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/modes/shot/layer_dump.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/synthetic_game.hpp"
#include "vantrel/xbrz/xbrz.hpp"

namespace vantrel::tools::hud_upscale {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using Kind = SpriteMethod::Kind;

// Entry 0 stays 0. The multiplier is odd, so its products differ in their low 24 bits for
// different indices: the other 255 entries are distinct colours and none is zero. A wrong index
// therefore shows up as a wrong colour.
Palette test_palette() {
    Palette p{};
    for (std::uint32_t i = 1; i < 256; ++i) p[i] = (i * 0x9E3779B1u) & 0x00FFFFFFu;
    return p;
}

// The caller supplies w × h indices in row order. A size with a zero side and no indices makes an
// empty sprite, which the methods must also accept.
IndexedSprite sprite_of(std::vector<std::uint8_t> indices, std::uint32_t w, std::uint32_t h,
                        Palette palette = test_palette()) {
    return IndexedSprite{std::move(indices), w, h, palette};
}

// Runs one method on a list of sprites and records a failure with its text. The default tools name
// no programs, which is enough for the methods computed in this process.
std::vector<PixelImage> apply(const std::vector<IndexedSprite>& sprites, const SpriteMethod& m,
                              const ExternalTools& tools = {}) {
    auto r = apply_sprite_method(sprites, m, tools);
    EXPECT_TRUE(r) << (r ? "" : r.error().short_form());
    return r ? *r : std::vector<PixelImage>{};
}

// --- methods -------------------------------------------------------------------------------

TEST(SpriteMethods, ListsIdsAndCaptions) {
    struct Row {
        const char* id;
        const char* caption;
    };
    // The order is part of what is checked: other tests here pick methods by position, such as
    // methods_x4()[1] for sharp bilinear and methods_x2()[4] and [5] for two external ones.
    const Row x2[] = {{"nearest2", "NEAREST X2"},
                      {"xbrz2", "XBRZ X2"},
                      {"xbrzidx2", "XBRZ INDEXED X2"},
                      {"scale2x", "SCALE2X"},
                      {"realesr-animevideov3-2", "REALESR-ANIMEVIDEOV3 X2"},
                      {"waifu2x-n0-2", "WAIFU2X ART NOISE 0 X2"},
                      {"waifu2x-n1-2", "WAIFU2X ART NOISE 1 X2"}};
    const Row x4[] = {{"nearest4", "NEAREST X4"},
                      {"sharpbilinear4x5-6", "SHARP BILINEAR X3.33 (CANVAS X4 AT 1600P)"},
                      {"xbrz4", "XBRZ X4"},
                      {"xbrzidx4", "XBRZ INDEXED X4"},
                      {"scale4x", "SCALE4X"},
                      {"realesrgan-x4plus-4", "REALESRGAN-X4PLUS X4"},
                      {"realesrgan-x4plus-anime-4", "REALESRGAN-X4PLUS-ANIME X4"},
                      {"realesr-animevideov3-4", "REALESR-ANIMEVIDEOV3 X4"},
                      {"waifu2x-n0-4", "WAIFU2X ART NOISE 0 X4"},
                      {"waifu2x-n1-4", "WAIFU2X ART NOISE 1 X4"}};
    const auto check = [](const std::vector<SpriteMethod>& methods, std::span<const Row> rows) {
        // The fatal check leaves only this lambda, which is enough to keep the loop from indexing
        // past a shorter list.
        ASSERT_EQ(methods.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(methods[i].id(), rows[i].id);
            EXPECT_EQ(methods[i].caption(), rows[i].caption);
        }
    };
    check(methods_x2(), x2);
    check(methods_x4(), x4);
    // Enlarging by 4 and then taking 5/6 gives 20/6 = 3.33. That has no exact binary value, hence
    // the tolerance; the plain ×4 is compared exactly.
    EXPECT_NEAR(methods_x4()[1].effective_scale(), 10.0 / 3.0, 1e-12);
    EXPECT_EQ(methods_x4()[0].effective_scale(), 4.0);
}

TEST(SpriteMethods, IndexMethodsEnlargeIndicesThroughThePalette) {
    // Scale2x with clamped edges: the corner pixels take their diagonal neighbours' values.
    const std::vector<std::uint8_t> pattern = {1, 1, 0, 1, 0, 0, 0, 0, 2};
    // Receives the factor actually reached, which can be larger than the one asked for, because
    // each pass doubles the size.
    std::uint32_t f = 0;
    EXPECT_EQ(scale2x_indices(pattern, 3, 3, 2, f), (std::vector<std::uint8_t>{
                                                        1, 1, 1, 1, 0, 0,  //
                                                        1, 1, 1, 0, 0, 0,  //
                                                        1, 1, 1, 0, 0, 0,  //
                                                        1, 0, 0, 0, 0, 0,  //
                                                        0, 0, 0, 0, 0, 2,  //
                                                        0, 0, 0, 0, 2, 2}));
    EXPECT_EQ(f, 2u);
    EXPECT_EQ(scale2x_indices(pattern, 3, 3, 1, f), pattern);
    EXPECT_EQ(f, 1u);
    scale2x_indices(pattern, 3, 3, 3, f);
    EXPECT_EQ(f, 4u);  // two passes: 3 is reached as 4

    const Palette pal = test_palette();
    // The second sprite has height but no width. It must still yield a picture, an empty one, so
    // that results and sprites stay paired by position.
    const std::vector<IndexedSprite> sprites = {sprite_of(pattern, 3, 3), sprite_of({}, 0, 5)};
    for (const SpriteMethod& m : {SpriteMethod{Kind::Nearest, 3}, SpriteMethod{Kind::Scale, 3},
                                  SpriteMethod{Kind::XbrzIndexed, 2}}) {
        const std::vector<PixelImage> out = apply(sprites, m);
        ASSERT_EQ(out.size(), 2u);
        // Scale2x asked for 3 runs two passes, so its picture is 12 × 12, while nearest at 3 gives
        // 9 × 9.
        const std::uint32_t k = m.kind == Kind::Scale ? 4 : m.scale;
        EXPECT_EQ(out[0].width, 3 * k) << m.id();
        EXPECT_EQ(out[0].height, 3 * k) << m.id();
        EXPECT_TRUE(out[1].pixels.empty()) << m.id();
        for (const std::uint32_t w : out[0].pixels)  // opaque palette colours or transparent, nothing between
            EXPECT_TRUE(w == 0 || w == palette_word(pal[1]) || w == palette_word(pal[2])) << m.id() << fmt::format(" {:#x}", w);
    }
    // Nearest: output pixel i takes source ((i / W) / f) × width + (i mod W) / f.
    const PixelImage near = apply({sprite_of({1, 2}, 2, 1)}, SpriteMethod{Kind::Nearest, 2})[0];
    const std::uint32_t a = palette_word(pal[1]), b = palette_word(pal[2]);
    // The 2 × 1 sprite becomes 4 × 2. Pixel 5 lies in the second row: (5 / 4) / 2 = 0 and (5 mod
    // 4) / 2 = 0, so it takes source pixel 0, the colour a.
    EXPECT_EQ(near.pixels, (std::vector<std::uint32_t>{a, a, b, b, a, a, b, b}));
    EXPECT_EQ(palette_word(0x00332211u), 0xFF113322u);  // blue, red, green -> red, green, blue
}

TEST(SpriteMethods, XbrzIndexedSeesTransparencyAsMagenta) {
    // A diagonal edge of index 1 on transparent pixels: xBRZ rounds it, unless index 1 is
    // itself magenta, when the picture is flat to it and stays as replication would make it.
    std::vector<std::uint8_t> edge(8 * 8);
    // Row 0 is filled right across and each further row has one pixel less, down to a single pixel
    // in row 7. Only a diagonal like this gives xBRZ something to round.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) edge[y * 8 + x] = x + y < 8 ? 1 : 0;
    Palette magenta{}, green{};
    magenta[1] = 0x0000FFFFu;  // blue 255, red 255, green 0
    green[1] = 0x00FF0000u;
    const SpriteMethod xbrz{Kind::XbrzIndexed, 4};
    const SpriteMethod nearest{Kind::Nearest, 4};
    const PixelImage flat = apply({sprite_of(edge, 8, 8, magenta)}, xbrz)[0];
    const PixelImage replicated = apply({sprite_of(edge, 8, 8, magenta)}, nearest)[0];
    // The pictures are 8 × 4 = 32 pixels wide, so i % 32 and i / 32 name the column and row of a
    // difference.
    for (std::size_t i = 0; i < flat.pixels.size(); ++i)
        EXPECT_EQ(flat.pixels[i], replicated.pixels[i]) << i % 32 << "," << i / 32;
    const PixelImage rounded = apply({sprite_of(edge, 8, 8, green)}, xbrz)[0];
    // Without this check the comparison above would also pass if the method merely replicated
    // pixels.
    EXPECT_NE(rounded.pixels, apply({sprite_of(edge, 8, 8, green)}, nearest)[0].pixels);
    // Working on indices moves the edge but blends nothing: each pixel is the palette colour or
    // fully transparent.
    for (const std::uint32_t w : rounded.pixels) EXPECT_TRUE(w == 0 || w == palette_word(green[1]));
}

TEST(SpriteMethods, SharpBilinearSizesAndEdges) {
    const SpriteMethod sharp = methods_x4()[1];
    // Three opaque columns: at ×4 their edge falls between two taps of the 34-pixel row.
    std::vector<std::uint8_t> half(10 * 7, 0);
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) half[y * 10 + x] = 9;
    const PixelImage out = apply({sprite_of(half, 10, 7)}, sharp)[0];
    ASSERT_EQ(out.width, 34u);  // 40 × 5 / 6 rounded up
    // 7 × 4 = 28 rows, times 5/6 is 23.33, rounded up to 24.
    ASSERT_EQ(out.height, 24u);
    const std::uint32_t colour = palette_word(test_palette()[9]) & 0x00FFFFFFu;
    bool partial = false;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // The last column lies well inside the transparent part. No colour is kept under zero
        // alpha there, so the comparison is with the entire word.
        EXPECT_EQ(out.pixels[y * out.width + 33], 0u);  // wholly transparent stays the word 0
        EXPECT_EQ(out.pixels[y * out.width + 0], colour | 0xFF000000u);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::uint32_t w = out.pixels[y * out.width + x];
            const std::uint32_t alpha = w >> 24;
            // Wholly transparent pixels have no colour left to compare.
            if (alpha == 0) continue;
            // Premultiplied: the edge keeps its colour and only loses alpha.
            EXPECT_EQ(w & 0x00FFFFFFu, colour) << x << "," << y;
            partial |= alpha > 0 && alpha < 255;
        }
    }
    // Proves the loop met pixels on the soft edge; if there were none, the colour check would have
    // covered opaque pixels alone.
    EXPECT_TRUE(partial);
    // Empty sprites give empty pictures.
    EXPECT_TRUE(apply({sprite_of({}, 0, 7)}, sharp)[0].pixels.empty());
}

TEST(SpriteMethods, SharpBilinearAgreesWithANumpyTranscription) {
    testkit::require_python_module("numpy");
    testkit::TempDir dir;
    // A fixed seed, and a generator whose sequence the standard defines, give the same pictures on
    // each run, so a difference can be reproduced.
    std::mt19937 rng(20261215);
    struct Size {
        std::uint32_t w, h, tw, th;
    };
    // Enlarging (flat zones), reducing (plain bilinear), and the ×4 method's own sizes.
    for (const Size size : {Size{7, 5, 30, 17}, Size{40, 28, 34, 24}, Size{3, 9, 3, 40}, Size{16, 16, 53, 53}}) {
        // About one pixel in four has the top bit cleared, which puts its alpha below 128; the
        // others are at 128 or above. The colour bits stay random in both, so weighting by alpha
        // matters to the result.
        PixelImage source{size.w, size.h, {}};
        for (std::uint32_t i = 0; i < size.w * size.h; ++i)
            source.pixels.push_back(rng() % 4 == 0 ? rng() & 0x7FFFFFFFu : rng() | 0x80000000u);
        // The script's input is four 32-bit numbers, the source and target sizes, followed by one
        // word per source pixel. For the first size that is 4 + 35 = 39 words.
        testkit::ByteWriter input;
        for (const std::uint32_t v : {size.w, size.h, size.tw, size.th}) input.u32(v);
        for (const std::uint32_t v : source.pixels) input.u32(v);
        testkit::write_file(dir / "in.bin", input.data());
        int status = -1;
        const std::string log = testkit::run_command(
            fmt::format("/usr/bin/python3 '{}/vantrel-tools/tests/sharp_bilinear_transcription.py' '{}' '{}' 2>&1",
                        VANTREL_SOURCE_DIR, (dir / "in.bin").string(), (dir / "out.bin").string()),
            &status);
        ASSERT_EQ(status, 0) << log;
        // Read only after the status check, since a script that failed may have left no output, or
        // the output of the size before.
        const Bytes expected = testkit::read_file(dir / "out.bin");
        // The resampler's result is in linear light. It is converted back to sRGB words here, so
        // the comparison covers the final rounding as well.
        const std::vector<std::uint32_t> ours =
            linear_to_srgb_pixels(resample_sharp_bilinear(source, size.tw, size.th));
        // Four bytes for each pixel. This must hold before the loop, which indexes the script's
        // output by our pixel count.
        ASSERT_EQ(expected.size(), 4 * ours.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Assembled byte by byte with the lowest first, the layout of our words, so the
            // comparison does not depend on the machine's byte order.
            const std::uint32_t theirs = std::uint32_t{expected[4 * i]} | std::uint32_t{expected[4 * i + 1]} << 8 |
                                         std::uint32_t{expected[4 * i + 2]} << 16 | std::uint32_t{expected[4 * i + 3]} << 24;
            // Differences are counted, not reported singly, so a wrong size gives one line.
            // Nothing is tolerated: both must agree to the last bit.
            differ += ours[i] != theirs;
        }
        EXPECT_EQ(differ, 0u) << size.w << "x" << size.h << " -> " << size.tw << "x" << size.th;
    }
}

TEST(SpriteMethods, PaddedMethodsCutTheSpriteOutOfTheUpscaledTile) {
    // A sprite with a transparent hole: xBRZ's picture has the sprite's size × scale, opaque
    // exactly where the smoothly enlarged mask says so, and the colour bled under the rest.
    std::vector<std::uint8_t> indices(6 * 4, 5);
    // One transparent pixel at column 2, row 1, surrounded by opaque ones.
    indices[1 * 6 + 2] = 0;
    const std::vector<PixelImage> out = apply({sprite_of(indices, 6, 4), sprite_of({}, 0, 0)}, SpriteMethod{Kind::Xbrz, 2});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].width, 12u);
    EXPECT_EQ(out[0].height, 8u);
    EXPECT_TRUE(out[1].pixels.empty());
    const std::uint32_t colour = palette_word(test_palette()[5]);
    EXPECT_EQ(out[0].pixels[0], colour);
    // At ×2 the hole starts at column 4, row 2 of the 12-pixel-wide picture. Its alpha is 0, yet
    // the neighbours' colour remains beneath, unlike the word 0 that the index methods leave.
    EXPECT_EQ(out[0].pixels[2 * 12 + 4] >> 24, 0u);  // inside the hole
    EXPECT_EQ(out[0].pixels[2 * 12 + 4] & 0x00FFFFFFu, colour & 0x00FFFFFFu);
}

TEST(SpriteMethods, ExternalMethodsRunTheUpscalerOnceAndReportFailures) {
    testkit::TempDir dir;
    ExternalTools tools{dir / ".work", fs::path(VANTREL_STAND_IN_UPSCALER), fs::path(VANTREL_STAND_IN_UPSCALER)};
    const std::vector<IndexedSprite> sprites = {sprite_of(std::vector<std::uint8_t>(9, 3), 3, 3),
                                                sprite_of({0, 4, 4, 0}, 2, 2)};
    // The external methods come before nearest, so the later blocks also show that a method
    // dropped early does not stop the ones behind it.
    const std::vector<SpriteMethod> methods = {methods_x2()[4], methods_x2()[5], methods_x2()[0]};
    {
        std::ostringstream err;
        const std::vector<MethodRun> runs = run_sprite_methods(true, tools, methods, sprites, err);
        // All three must have run before runs[2] can be taken as nearest.
        ASSERT_EQ(runs.size(), 3u) << err.str();
        // The stand-in replicates, so the external pictures equal nearest's where opaque.
        for (std::size_t s = 0; s < sprites.size(); ++s)
            for (std::size_t i = 0; i < runs[2].pictures[s].pixels.size(); ++i) {
                // Words are compared only where both pictures are opaque, so a different mask at a
                // sprite's edge does not count as a difference.
                if (runs[2].pictures[s].pixels[i] >> 24 == 255 && runs[0].pictures[s].pixels[i] >> 24 == 255) {
                    EXPECT_EQ(runs[0].pictures[s].pixels[i], runs[2].pictures[s].pixels[i]);
                }
            }
        EXPECT_NE(err.str().find("realesr-animevideov3-2: "), std::string::npos);
    }
    {
        testkit::ScopedEnv mode("STAND_IN_MODE", "exit3");
        std::ostringstream err;
        const std::vector<MethodRun> runs = run_sprite_methods(true, tools, methods, sprites, err);
        // Failed methods are missing from the result and not present as empty entries, so nearest
        // moves up to index 0.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].method.id(), "nearest2");
        const std::string text = err.str();
        EXPECT_NE(text.find("realesr-animevideov3-2: skipped ("), std::string::npos) << text;
        EXPECT_NE(text.find("waifu2x-n0-2: skipped ("), std::string::npos) << text;
        EXPECT_NE(text.find(": exit code: 3"), std::string::npos) << text;  // the chain on one line
    }
    {
        std::ostringstream err;
        // With the first argument false the external methods are left out even though both
        // programs are set.
        const std::vector<MethodRun> runs = run_sprite_methods(false, tools, methods, sprites, err);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(err.str().find("realesr"), std::string::npos);  // left out without a word
    }
}

TEST(SpriteMethods, SheetPngRefusesAShortPicture) {
    testkit::TempDir dir;
    PixelImage image = PixelImage::filled(3, 2, 0xFF0000FFu);
    ASSERT_TRUE(write_sheet_png(image, dir / "a.png"));
    // Leaves 5 words for a 3 × 2 picture. The size is checked before the file is written, so the
    // error is about the picture and not the path.
    image.pixels.pop_back();
    auto r = write_sheet_png(image, dir / "b.png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().short_form(), "image size");
    // Back to six words, so the errors below can only come from the path.
    image.pixels.push_back(0);
    // A missing folder is made; a file in its place is refused, naming the picture.
    testkit::write_file(dir / "taken", testkit::Bytes{1});
    r = write_sheet_png(image, dir / "taken" / "c.png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "writing " + (dir / "taken" / "c.png").string());
    EXPECT_TRUE(write_sheet_png(image, dir / "missing" / "c.png"));
}

// --- groups --------------------------------------------------------------------------------

struct GameArt {
    testkit::SyntheticGame game = testkit::synthetic_hud_sprite_game();
    // Errors are passed on, not thrown, so a test can print their text in its own assertion. The
    // bytes and files read here end with the call; the art returned must not depend on them.
    std::expected<HudArt, Error> load() const {
        const Bytes exe_bytes = game.exe_bytes();
        auto exe = PeImage::parse(exe_bytes);
        if (!exe) return std::unexpected(Error(exe.error()));
        const auto files = game.data_files();
        return load_hud_art(files.at("cg.rom"), files.at("tbl.rom"), *exe);
    }
};

TEST(HudGroups, TwelveGroupsFromTheSyntheticGame) {
    GameArt g;
    auto art = g.load();
    ASSERT_TRUE(art) << art.error().short_form();
    auto groups = hud_sprite_groups(*art);
    ASSERT_TRUE(groups) << groups.error().short_form();
    // Names and counts in sheet order. The counts add up to 97, the total the program prints for
    // the same synthetic game.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"SPEEDOMETER", 2},       {"CLOCK DIGITS", 15}, {"REMAINING TIME", 13}, {"STOP DISTANCE", 15},
        {"SIGNALS AND LAMPS", 9}, {"SIGNS", 6},
        // plates 400, 401, 402 (403 is a fourth, -5 skipped), 1208, the pair 410/411, five more
        {"STATION PLATES", 11},   {"VEHICLE", 2},       {"BRAKE AND NOTCH", 7}, {"ROUTE BOARD", 4},
        {"NAVIGATOR", 7},         {"MESSAGES", 6}};
    ASSERT_EQ(groups->size(), expected.size());
    // The number of sprites in the groups passed so far, which is what group_start must return: 0
    // for SPEEDOMETER, 2 for CLOCK DIGITS, 17 for REMAINING TIME.
    std::size_t before = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*groups)[i].name, expected[i].first);
        EXPECT_EQ((*groups)[i].sprites.size(), expected[i].second) << expected[i].first;
        EXPECT_EQ(group_start(*groups, expected[i].first), before);
        before += (*groups)[i].sprites.size();
    }
    // An unknown name also gives 0, the same answer as the first group, so a caller cannot tell a
    // misspelt name from SPEEDOMETER.
    EXPECT_EQ(group_start(*groups, "NO SUCH GROUP"), 0u);

    const auto& plates = (*groups)[6].sprites;
    // Plate 400 is 2 × 3 tiles with one empty: cropped to its visible pixels, kept whole here.
    EXPECT_EQ(plates[0].width, 32u);
    EXPECT_EQ(plates[0].height, 48u);
    // The 0-column map stays as it is (nothing visible: the whole picture).
    const auto& navigator = (*groups)[10].sprites;
    // No columns and one row of tiles: the height of 16 survives although the picture has no
    // pixels.
    EXPECT_EQ(navigator[4].width, 0u);
    EXPECT_EQ(navigator[4].height, 16u);
    // Palettes: clock digits in 5 then 6, the navigator's last one in 16.
    EXPECT_EQ((*groups)[1].sprites[0].palette, art->palettes.at(5));
    EXPECT_EQ((*groups)[1].sprites[10].palette, art->palettes.at(6));
    EXPECT_EQ(navigator[6].palette, art->palettes.at(16));
}

TEST(HudGroups, PatchesWriteTheirEntries) {
    Palette p{};
    p.fill(0x123456u);
    SegmentPatch segments{};
    // One mask per digit, bit 0 for segment a. The patch starts at the mask of digit 1, so
    // masks[0] is not used by it.
    segments.masks = {0x7F, 0x06, 0x5B, 0x4F, 0, 0, 0, 0, 0, 0};  // digits 1, 2, 3 as a display shows them
    apply_patch(p, segments);
    // Digit k + 1 owns the seven entries from 219 + 7k, one per segment, so the three digits fill
    // 219 to 239. Mask 0x06 has bits 1 and 2 set: entries 220 and 221 are lit, and the other five
    // of that digit take the unlit grey.
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t b = 0; b < 7; ++b)
            EXPECT_EQ(p[219 + 7 * k + b], (segments.masks[k + 1] >> b & 1) ? 0x00FF0000u : 0x00555555u);
    // The entries on either side of the 21 must keep the fill value, which would expose a start or
    // count that is off by one.
    EXPECT_EQ(p[218], 0x123456u);
    EXPECT_EQ(p[240], 0x123456u);
    EXPECT_EQ(p[219 + 0], 0x00555555u);  // digit 1's segment a is unlit
    EXPECT_EQ(p[219 + 1], 0x00FF0000u);

    // The two lists get different values, so each entry shows which list it came from as well as
    // which position.
    RouteBoardPatch board;
    for (std::int32_t i = 0; i < 16; ++i) {
        board.a[i] = 0xA00 + i;
        board.b[i] = 0xB00 + i;
    }
    apply_patch(p, board);
    EXPECT_EQ(p[79], 0x123456u);
    // Entries 80 to 82 come from b and those from 83 from a, at the same position in either list:
    // entry 83 takes a[3], not a[0]. Entries 79 and 96 lie outside the range and stay as they
    // were.
    EXPECT_EQ(p[80], 0xB00u);
    EXPECT_EQ(p[82], 0xB02u);
    EXPECT_EQ(p[83], 0xA03u);
    EXPECT_EQ(p[95], 0xA0Fu);
    EXPECT_EQ(p[96], 0x123456u);
}

TEST(HudGroups, SpriteBuildingRulesAndErrors) {
    GameArt g;
    auto art = g.load();
    ASSERT_TRUE(art);
    // The speedometer's 7-segment sprite reads 1, 2, 3 whatever the palette held.
    auto seven = hud_sprite(*art, 83, 4, SegmentPatch{art->hud.segment_masks});
    ASSERT_TRUE(seven);
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t b = 0; b < 7; ++b)
            EXPECT_EQ(seven->palette[219 + 7 * k + b],
                      (art->hud.segment_masks[k + 1] >> b & 1) ? 0x00FF0000u : 0x00555555u);
    EXPECT_EQ(seven->width, 48u);  // 3 × 1 tiles; the middle one empty but between visible ones

    // A palette listed twice takes its last record.
    Palette first{}, last{};
    first.fill(1);
    last.fill(2);
    const SlotPalette rows[] = {{4, first}, {9, first}, {4, last}};
    art->set_palettes(rows);
    EXPECT_EQ(art->palettes.at(4), last);

    struct Case {
        std::uint32_t tbl;
        std::uint8_t palette;
        const char* message;
    };
    // Map numbers are reported in hexadecimal: 1364 is 0x554. A palette that no record set is an
    // error too, and does not fall back to zeros.
    for (const Case c : {Case{0x53e + 0x400, 4, "no tilemap 0x93e"}, Case{1364, 4, "no tilemap 0x554"},
                         Case{10, 2, "palette 2 is not set at init"}}) {
        auto r = hud_sprite(*art, c.tbl, c.palette);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().short_form(), c.message);
    }
    // An all-zero tile map keeps its whole size.
    art->entries[20] = ArtEntry{{0, 0, 0, 0}, 2, 2};
    auto blank = hud_sprite(*art, 20, 4);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->width, 32u);
    EXPECT_EQ(blank->height, 32u);

    // Build order: CLOCK DIGITS fails before SPEEDOMETER, though it comes later on the sheet.
    art->entries.resize(1342);
    auto groups = hud_sprite_groups(*art);
    ASSERT_FALSE(groups);
    EXPECT_EQ(groups.error().short_form(), "no tilemap 0x54a");  // SPEEDOMETER's dial, built 4th
    // Now both groups lack a map. The message names 1350, or 0x546, which shows that the clock
    // digits are built before the dial.
    art->hud.rows_10[1][0] = 1350;
    groups = hud_sprite_groups(*art);
    ASSERT_FALSE(groups);
    EXPECT_EQ(groups.error().short_form(), "no tilemap 0x546");
    // 1342 is the first number past the shortened table, so the check must refuse an index equal
    // to the size.
    auto brake = hud_sprite(*art, 1342, 4);
    ASSERT_FALSE(brake);
    EXPECT_EQ(brake.error().short_form(), "no tilemap 0x53e");
}

TEST(HudGroups, TilemapImageRectangles) {
    GameArt g;
    auto art = g.load();
    ASSERT_TRUE(art);
    const ArtEntry& dial = art->entries[1354];  // 4 × 3 tiles
    struct Case {
        TileRect rect;
        std::uint32_t w, h;
    };
    // Position and size are in tiles, and a size of 0 means up to the map's edge: from (1, 1) that
    // leaves 3 × 2 tiles, 48 × 32 pixels. A stated size is kept even where it reaches outside the
    // map, before it or behind it. A start past the right edge with width 0 gives no columns.
    for (const Case c : {Case{{0, 0, 0, 0}, 64, 48}, Case{{1, 1, 0, 0}, 48, 32}, Case{{-3, -1, 2, 1}, 32, 16},
                         Case{{3, 0, 4, 1}, 64, 16}, Case{{9, 0, 0, 0}, 0, 48}}) {
        const TilemapImage image = tilemap_image(dial, art->art, c.rect);
        EXPECT_EQ(image.width, c.w);
        EXPECT_EQ(image.height, c.h);
        EXPECT_EQ(image.indices.size(), std::size_t{c.w} * c.h);
    }
    // Cells past the map stay 0: only the first column of a 4-wide cut from column 3 is drawn.
    const TilemapImage edge = tilemap_image(dial, art->art, TileRect{3, 0, 4, 1});
    // Tiles are stored row by row, so the entry at index 3 is the last column of the top row.
    const auto tile = art->art.tile(dial.tiles[3]);
    ASSERT_TRUE(tile);
    EXPECT_EQ(edge.indices[0], (*tile)[0]);
    // The cut is 64 pixels wide and only its first 16 columns have a tile behind them.
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 16; x < 64; ++x) EXPECT_EQ(edge.indices[y * 64 + x], 0);
}

// --- caption font --------------------------------------------------------------------------

TEST(CaptionFont, GlyphsAdvanceAndClip) {
    // Draws on a fresh transparent picture and returns all its pixels, so two texts are equal only
    // if every glyph lands in the same place.
    const auto drawn = [](std::string_view text, std::uint32_t w = 60, std::uint32_t h = 15) {
        PixelImage image = PixelImage::filled(w, h, 0);
        draw_caption_text(image, 0, 0, text);
        return image.pixels;
    };
    EXPECT_EQ(drawn("x4"), drawn("X4"));
    EXPECT_EQ(drawn("A"), drawn("a"));
    // Characters without glyphs take their place.
    for (std::string_view blank : {" ", "*", "+", ",", ";", "<", "=", ">", "?", "@", "[", "~", "é", "\x80"}) {
        // The first check shows that nothing is drawn, the second that exactly one place is used.
        // The accented letter takes more than one byte in UTF-8 but still one place, and so does
        // the lone byte that is not valid text.
        EXPECT_EQ(drawn(blank), drawn("")) << blank;
        EXPECT_EQ(drawn(std::string(blank) + "A"), drawn(" A")) << blank;
    }
    // "A": rows 2 5 7 5 5, each lit cell 3 × 3 of the caption colour.
    const std::vector<std::uint32_t> a = drawn("A", 9, 15);
    // Each number is a row of three cells with the leftmost in the highest bit. Row 0 is 2, binary
    // 010, so only the pixels with x from 3 to 5 are lit.
    const std::uint8_t rows[] = {2, 5, 7, 5, 5};
    for (std::uint32_t y = 0; y < 15; ++y)
        for (std::uint32_t x = 0; x < 9; ++x)
            EXPECT_EQ(a[y * 9 + x], (rows[y / 3] >> (2 - x / 3) & 1) ? kCaptionColour : 0u) << x << "," << y;
    // Cut at the right and bottom edges, and off the left and top, without error.
    PixelImage small = PixelImage::filled(10, 4, 0);
    draw_caption_text(small, -4, -2, "WWWW");
    draw_caption_text(small, 8, 3, "8");
    EXPECT_EQ(small.pixels[9 + 3 * 10], kCaptionColour);  // the top-left cell of "8" is unlit, its middle lit
}

// --- layer dumps and world pictures --------------------------------------------------------

std::string palette_line(int index, std::size_t colours, std::string colour = "00ff0000") {
    std::string line = fmt::format("palette {}", index);
    for (std::size_t i = 0; i < colours; ++i) line += " " + colour;
    return line;
}

// 1280 × 960 is 80 × 60 tiles of 16 pixels. The slot rectangle accepted below has exactly that
// size, and one tile more in width is refused.
constexpr std::string_view kCanvas = "canvas 1280 960 scale 2 wide 0 shake 0 0\n";

TEST(LayerDump, ReadsEveryLineKind) {
    // Besides the line kinds this covers a CR LF ending, leading spaces and an explicit plus sign.
    // Canvas, widgets and palette 9 appear twice with different values, and the later line has to
    // win each time.
    const std::string text = std::string("# a comment\n\n") + "canvas 640 480 scale 1 wide 0 shake 0 0\r\n" +
                             "widgets 0\n" + "  slot 200 tbl 12 x -5 y +7 rect 1 2 3 4 pal 9 layer 3 shift 40\n" +
                             palette_line(9, 256) + "\n" + palette_line(9, 256, "ffffffff") + "\n" +
                             "fan 0 argb 80ff0000 0 0 10 0 10 10\n" + "canvas 1280 960 scale 2 wide 4 shake -1 2\n" +
                             "widgets 3\n";
    auto dump = parse_layer_dump(text);
    ASSERT_TRUE(dump) << dump.error().short_form();
    ASSERT_TRUE(dump->canvas);
    EXPECT_EQ(dump->canvas->width, 1280u);
    EXPECT_EQ(dump->canvas->scale, 2u);
    EXPECT_EQ(dump->shake_x, -1);
    EXPECT_EQ(dump->shake_y, 2);
    EXPECT_EQ(dump->widgets, 3);
    ASSERT_EQ(dump->slots.size(), 1u);
    const DumpSlot& s = dump->slots[0];
    EXPECT_EQ(s.tbl, 12);
    EXPECT_EQ(s.x, -5);
    EXPECT_EQ(s.y, 7);
    EXPECT_EQ(s.rect.x, 1);
    EXPECT_EQ(s.rect.height, 4);
    EXPECT_EQ(s.pal, 9);
    EXPECT_EQ(s.shift, 40);
    EXPECT_EQ(dump->palettes.at(9)[255], 0xFFFFFFFFu);  // the later line replaces
    ASSERT_EQ(dump->fans.size(), 1u);
    EXPECT_EQ(dump->fans[0].argb, 0x80FF0000u);
    EXPECT_EQ(dump->fans[0].points.size(), 3u);
}

TEST(LayerDump, ErrorsNameTheLine) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string canvas(kCanvas);
    // Several numbers lie just outside the accepted range: 65536 is past 16 bits, palette 256 past
    // 8 bits, and 4097 × 4 = 16388 past 16384. A scale of 5000 would leave 640 × 4 / 5000 = 0.5
    // pixels. The fan with three coordinates fails because they come in pairs. A canvas line with
    // scale 0 counts as none at all.
    const Case cases[] = {
        {canvas + "sprite 1 2\n", "unknown dump line: sprite 1 2"},
        {canvas + "slot 1 tbl 2 x 3\n", "short line: slot 1 tbl 2 x 3"},
        {canvas + "slot 1 tbl 2 x 3 y q rect 0 0 0 0 pal 1 layer 0 shift 0\n",
         "bad number in: slot 1 tbl 2 x 3 y q rect 0 0 0 0 pal 1 layer 0 shift 0: invalid digit found in string"},
        {canvas + "slot 1 tbl 65536 x 3 y 0 rect 0 0 0 0 pal 1 layer 0 shift 0\n", "number too large to fit in target type"},
        {canvas + "slot 1 tbl 2 x 3 y 0 rect 0 0 0 0 pal -1 layer 0 shift 0\n", "number too small to fit in target type"},
        {canvas + "fan 0 argb\n", "fan colour"},
        {canvas + "fan 0\n", "fan colour"},
        {canvas + "fan 0 argb ff0000 1 2 3\n", "short line: fan 0 argb ff0000 1 2 3"},
        {canvas + "fan 0 argb 1ffffffff 1 2\n", "number too large to fit in target type"},
        {canvas + "fan 0 argb zz 1 2\n", "invalid digit found in string"},
        {canvas + palette_line(7, 3) + "\n", "palette 7: 3 colours"},
        {canvas + palette_line(256, 256) + "\n", "number too large to fit in target type"},
        {canvas + palette_line(3, 255) + " 12345678g\n", "invalid digit found in string"},
        {"widgets 0\n", "dump has no canvas line"},
        {"canvas 640 480 scale 0 wide 0 shake 0 0\n", "dump has no canvas line"},
        // Sizes that would divide by zero or exhaust memory are refused.
        {"canvas 0 480 scale 1 wide 0 shake 0 0\n", "canvas size not positive: canvas 0 480 scale 1 wide 0 shake 0 0"},
        {"canvas 640 -1 scale 1 wide 0 shake 0 0\n", "canvas size not positive: canvas 640 -1 scale 1 wide 0 shake 0 0"},
        {"canvas 4097 480 scale 1 wide 0 shake 0 0\n",
         "canvas larger than 16384 pixels a side at x4: canvas 4097 480 scale 1 wide 0 shake 0 0"},
        {"canvas 640 480 scale 5000 wide 0 shake 0 0\n",
         "canvas smaller than a pixel at x4: canvas 640 480 scale 5000 wide 0 shake 0 0"},
        {canvas + "slot 1 tbl 2 x 3 y 0 rect 0 0 81 1 pal 1 layer 0 shift 0\n",
         "slot rectangle larger than the canvas: slot 1 tbl 2 x 3 y 0 rect 0 0 81 1 pal 1 layer 0 shift 0"},
    };
    for (const Case& c : cases) {
        auto dump = parse_layer_dump(c.text);
        ASSERT_FALSE(dump) << c.text;
        EXPECT_EQ(dump.error().short_form(), c.message) << c.text;
    }
    // 4096 at scale 1 is exactly 16384 at ×4, and 80 cells are the canvas's width.
    EXPECT_TRUE(parse_layer_dump("canvas 4096 480 scale 1 wide 0 shake 0 0\n"));
    EXPECT_TRUE(parse_layer_dump(canvas + "slot 1 tbl 2 x 3 y 0 rect 0 0 80 60 pal 1 layer 0 shift 0\n"));
}

// The number of pixel bytes is separate from the size in the header, so a test can supply too few
// or too many. The bytes are 0, 7, 14 and so on, modulo 256.
Bytes ppm(std::string header, std::size_t pixel_bytes) {
    Bytes b(header.begin(), header.end());
    for (std::size_t i = 0; i < pixel_bytes; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
}

TEST(WorldPicture, ReadsP6AndRefusesTheRest) {
    auto ok = parse_world_ppm(ppm("P6 2 1 255 ", 6), "w.ppm");
    ASSERT_TRUE(ok) << ok.error().short_form();
    EXPECT_EQ(ok->width, 2u);
    EXPECT_EQ(ok->rgb, (Bytes{0, 7, 14, 21, 28, 35}));
    // One white-space byte ends the header: a second one is the first pixel byte.
    auto two = parse_world_ppm(ppm("P6\n2\t1\r255\n\n", 5), "w.ppm");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->rgb[0], '\n');
    EXPECT_TRUE(parse_world_ppm(ppm("P6 1 1 255 ", 9), "w.ppm"));  // bytes after the pixels are ignored
    struct Case {
        Bytes bytes;
        std::string message;
    };
    // The huge size fits 32 bits a side, but its byte count, 3 × 4000000000 × 4000000000, is about
    // 4.8 × 10^19 and past 64 bits, so a plain product would wrap. The header with no white space
    // after 255 is complete yet has no pixel data.
    const Case cases[] = {
        {ppm("P6 2 1", 0), "w.ppm: truncated header"},
        {ppm("P3 2 1 255 ", 6), "w.ppm: not an 8-bit P6 PPM"},
        {ppm("P6 2 1 65535 ", 12), "w.ppm: not an 8-bit P6 PPM"},
        {ppm("P6 -2 1 255 ", 6), "invalid digit found in string"},
        {ppm("P6 2 1 255 ", 5), "w.ppm: short pixel data"},
        {ppm("P6 2 1 255", 0), "w.ppm: short pixel data"},
        // A size far past the file's length is refused before anything is allocated.
        {ppm("P6 4000000000 4000000000 255 ", 3), "w.ppm: short pixel data"},
        {ppm("P6 0 5 255 ", 0), "w.ppm: the picture is empty"},
    };
    for (const Case& c : cases) {
        auto r = parse_world_ppm(c.bytes, "w.ppm");
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().short_form(), c.message);
    }
}

TEST(LayerDump, StemsAndFanPoints) {
    EXPECT_EQ(dump_stem("shots/shot1.layer.txt"), "shot1");
    // The suffix that is cut includes its leading dot, so a file called just "layer.txt" keeps its
    // whole name. A path without a file name falls back to "frame".
    EXPECT_EQ(dump_stem("layer.txt"), "layer.txt");
    EXPECT_EQ(dump_stem("a/b.txt"), "b.txt");
    EXPECT_EQ(dump_stem("a/"), "frame");
#ifndef _WIN32
    // A name that is not text (Windows reads narrow names through its code page: always text).
    EXPECT_EQ(dump_stem(fs::path("bad\xff.layer.txt")), "frame");
    EXPECT_EQ(world_picture_path(fs::path("a/bad\xff.layer.txt")), fs::path("a/bad\xff.world.ppm"));
#endif
    EXPECT_EQ(world_picture_path("shots/shot1.layer.txt"), fs::path("shots/shot1.world.ppm"));
    EXPECT_EQ(world_picture_path("layer.txt"), fs::path("layer.txt.world.ppm"));
    EXPECT_EQ(world_picture_path("a/"), fs::path("a/frame.world.ppm"));

    const DumpFan fan{10, 0xFF102030u, {{1, 2}, {3, 4}}};
    // The shake is added to the point before scaling, and the shift has its own factor: x = 10 × 2
    // + (1 - 1) × 4 = 20 and y = (2 + 2) × 4 = 16 for the first point.
    const auto points = fan_points_to_canvas(fan, -1, 2, 4, 2.0);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (std::pair<double, double>{20.0 + 0.0, 16.0}));
    EXPECT_EQ(points[1], (std::pair<double, double>{20.0 + 8.0, 24.0}));

    // Two points draw nothing; four draw the two triangles that share the first point.
    PixelImage canvas = PixelImage::filled(8, 8, 0);
    const std::vector<std::pair<double, double>> line = {{0, 0}, {8, 8}};
    fill_fan(canvas, line, 0x11223344u);
    EXPECT_EQ(canvas.pixels, PixelImage::filled(8, 8, 0).pixels);
    const std::vector<std::pair<double, double>> quad = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    fill_fan(canvas, quad, 0x00223344u);  // the fan's own alpha is not used
    // The square covers all 64 pixels with no gap along the shared diagonal. The fan's colour has
    // red highest and the picture's word has it lowest, so 223344 becomes 443322, with full alpha.
    EXPECT_EQ(canvas.pixels, PixelImage::filled(8, 8, 0xFF443322u).pixels);
    PixelImage half = PixelImage::filled(8, 8, 0);
    const std::vector<std::pair<double, double>> tri = {{0, 0}, {8, 0}, {8, 8}};
    fill_fan(half, tri, 0xFF000000u);
    EXPECT_EQ(half.pixels[7], 0xFF000000u);      // top right, inside
    EXPECT_EQ(half.pixels[7 * 8], 0u);           // bottom left, outside
}

TEST(LayerDump, SlotsDrawOnlyTheirOpaquePixels) {
    // A canvas of scale 4 drawn at ×4 keeps its 16 × 8 size, which makes the ratio r equal to 1.
    LayerDump dump = *parse_layer_dump("canvas 16 8 scale 4 wide 0 shake 1 0\n");
    // The fields are map, x, y, rectangle, palette and shift. The pictures passed below belong to
    // the slots by position, so both lists need the same order and length.
    dump.slots = {DumpSlot{0, 0, 1, {}, 0, 2}, DumpSlot{0, 2, 0, {}, 0, 0}};
    // Alpha 127 is not drawn, 128 is drawn opaque; the later slot paints over the earlier one.
    PixelImage first{2, 1, {0x7F0000FFu, 0x800000FFu}};
    PixelImage second{1, 1, {0xFF00FF00u}};
    const PixelImage canvas = draw_layer_canvas(dump, std::vector<PixelImage>{first, second}, 4);
    ASSERT_EQ(canvas.width, 16u);
    ASSERT_EQ(canvas.height, 8u);
    // r = 1: the first slot at x = 2 + 4 × (0 + 1) = 6, y = 4.
    EXPECT_EQ(canvas.pixels[4 * 16 + 6], 0u);
    // Pictures are already enlarged and are copied one to one, so the second pixel lands right
    // beside the first.
    EXPECT_EQ(canvas.pixels[4 * 16 + 7], 0xFF0000FFu);
    // The second slot has no shift: x = 4 × (2 + 1) = 12. The shake moves slots just as it moves
    // fans.
    EXPECT_EQ(canvas.pixels[0 * 16 + 12], 0xFF00FF00u);
}

// The game writes the dump that this reader takes back: a layer the game's own writer wrote
// reads with every field the upscaler draws from, in drawing order.
TEST(LayerDump, ReadsWhatTheGamesWriterWrote) {
    testkit::TempDir dir;
    sprites::SpriteLayer layer;
    layer.scale = 2;
    // The canvas width below is 640 × 2 + 160 = 1440. The height is not affected and stays 480 × 2
    // = 960.
    layer.wide = 160;
    layer.shake = {-2, 3};
    layer.push_widget(0, {}, sprites::WidgetKind{sprites::WidgetKind::Fill{}});
    for (std::size_t i = 0; i < 256; ++i) layer.palettes[7].colours[i] = 0xff000000u | static_cast<std::uint32_t>(i);
    // Only a palette marked as set gets a line in the dump.
    layer.palettes[7].set = 1;
    layer.slots[3].tbl = 0x1a3;
    layer.slots[3].x = -12;
    layer.slots[3].y = 40;
    // Sizes are stored as bytes but written as signed numbers: 0xfe reads back as 254 - 256 = -2.
    layer.slots[3].rect = {2, 0, 0xfe, 4};
    layer.slots[3].pal = 7;
    layer.slots[3].layer = 0;
    // This anchor shifts the slot by the full extra width, 160. The slot and the fan left at their
    // defaults are shifted by half of it, 80.
    layer.anchors[3] = 2;
    layer.slots[150].tbl = 5;
    layer.slots[150].pal = 8;  // unset: no palette line
    layer.slots[150].layer = 3;
    // Room for four points, of which the count of 3 says how many are used: the point 7, 8 must
    // not reach the dump.
    layer.fans.push_back({{{{1, 2}, {3, 4}, {5, 6}, {7, 8}}}, 0xff102030u, 3, 0});
    const fs::path path = dir.path() / "f.layer.txt";
    ASSERT_TRUE(shot::write_layer_dump(layer, path));
    const Bytes bytes = testkit::read_file(path);
    // The view does not own its text, so the bytes are kept in a named variable for as long as the
    // parser reads them.
    auto dump = parse_layer_dump(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(dump) << dump.error().short_form();
    ASSERT_TRUE(dump->canvas);
    EXPECT_EQ(dump->canvas->width, 1440u);
    EXPECT_EQ(dump->canvas->height, 960u);
    EXPECT_EQ(dump->canvas->scale, 2u);
    EXPECT_EQ(dump->shake_x, -2);
    EXPECT_EQ(dump->shake_y, 3);
    EXPECT_EQ(dump->widgets, 1);
    ASSERT_EQ(dump->slots.size(), 2u);
    // The order read back is the drawing order, not the slot number: slot 150 on layer 3 comes
    // before slot 3 on layer 0.
    EXPECT_EQ(dump->slots[0].tbl, 5);  // layer 3 first
    EXPECT_EQ(dump->slots[0].shift, 80);
    const DumpSlot& s = dump->slots[1];
    EXPECT_EQ(s.tbl, 0x1a3);
    EXPECT_EQ(s.x, -12);
    EXPECT_EQ(s.y, 40);
    EXPECT_EQ(s.rect.x, 2);
    EXPECT_EQ(s.rect.y, 0);
    EXPECT_EQ(s.rect.width, -2);
    EXPECT_EQ(s.rect.height, 4);
    EXPECT_EQ(s.pal, 7);
    EXPECT_EQ(s.shift, 160);
    ASSERT_EQ(dump->palettes.size(), 1u);
    // Entry 200 was filled with its own index, and 200 is 0xc8.
    EXPECT_EQ(dump->palettes.at(7)[200], 0xff0000c8u);
    ASSERT_EQ(dump->fans.size(), 1u);
    EXPECT_EQ(dump->fans[0].shift, 80);
    EXPECT_EQ(dump->fans[0].argb, 0xff102030u);
    EXPECT_EQ(dump->fans[0].points, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 2}, {3, 4}, {5, 6}}));
}

}  // namespace
}  // namespace vantrel::tools::hud_upscale
