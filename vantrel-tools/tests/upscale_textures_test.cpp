// The texture-pack builder's parts: the command's options, the tiles of a page, cutting them
// out with their padding and pasting their upscales back, and pack.toml.

#include <gtest/gtest.h>

#include "inventory/inventory.hpp"
#include "main/usage.hpp"
#include "upscale/texture_pack.hpp"

namespace vantrel::tools::upscale {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exercises the steps of building a texture pack on inputs small enough to work out by hand.
// Rectangles in 1/256ths of a page become texel tiles, a tile is cut from an RGBA page into padded
// RGB plus a separate mask, and an upscaled tile is cropped and written into the scaled page. The
// page helpers give texels distinct reds, so a wrong source row or column shows up as a wrong
// number. The later tests cover argument parsing with its error texts, the choice of ROMs by name,
// and the exact text of pack.toml.
TexRect rect(std::uint16_t page, std::uint8_t u, std::uint8_t v, std::uint8_t wm1, std::uint8_t hm1) {
    return TexRect{0, page, u, v, wm1, hm1};
}

// Sizes arrive as width − 1 and height − 1 in 1/256ths of the page, so 127 by 127 on a 16 × 8 page
// is 128/256 of each side, an 8 × 4 tile. The whole page leads each expected list, which lets
// paste_tile lay it down first and the smaller tiles over it.
TEST(PageTileRects, WholePageFirstThenTheRectanglesLargestFirst) {
    struct Case {
        const char* name;
        std::vector<TexRect> rects;
        std::uint32_t w, h;
        std::vector<TileRect> expected;
    };
    const TileRect whole16x8{0, 0, 16, 8, true};
    // In the rounding case the end is (3 + 60 + 1) × 16 / 256 = 4 exactly, so the tile spans
    // columns 0 to 3. In the right-edge case the start is 15.94, rounded down to 15, and the end
    // would pass the page, so it stops at 16 and leaves one column. In the last case the areas are
    // 16, 16, 16 and 64 texels: the 64 moves to the front and the three equal ones keep their
    // input order.
    const Case cases[] = {
        {"no rectangles", {}, 16, 8, {whole16x8}},
        {"other pages' rectangles are left out", {rect(1, 0, 0, 127, 127)}, 16, 8, {whole16x8}},
        {"full cover dropped", {rect(0, 0, 0, 255, 255)}, 16, 8, {whole16x8}},
        {"duplicate dropped, first kept",
         {rect(0, 0, 0, 127, 127), rect(0, 0, 0, 127, 127)}, 16, 8, {whole16x8, {0, 0, 8, 4, false}}},
        // u 3 of 256 on a 16-wide page is 0.1875 texels: the start rounds down, the end up.
        {"edges round outwards", {rect(0, 3, 0, 60, 127)}, 16, 8, {whole16x8, {0, 0, 4, 4, false}}},
        {"u = 255 and w − 1 = 255 end at the right edge", {rect(0, 255, 0, 255, 63)}, 16, 8,
         {whole16x8, {15, 0, 1, 2, false}}},
        // On a 1-texel page every rectangle is the whole page or empty.
        {"tiny page", {rect(0, 128, 0, 0, 0)}, 1, 1, {{0, 0, 1, 1, true}}},
        {"stable by decreasing area",
         {rect(0, 0, 0, 63, 127), rect(0, 128, 0, 127, 63), rect(0, 64, 128, 63, 127), rect(0, 0, 0, 127, 255)},
         16, 8,
         {whole16x8, {0, 0, 8, 8, false}, {0, 0, 4, 4, false}, {8, 0, 8, 2, false}, {4, 4, 4, 4, false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(page_tile_rects(c.rects, 0, c.w, c.h), c.expected) << c.name;
}

// A 4 × 3 page whose texel (x, y) has red 10x + y, green 100, blue x + y, and is transparent
// at (3, 0).
Bytes numbered_page() {
    Bytes rgba;
    // Rows are the outer loop because the page is row-major: texel (x, y) starts at byte (4y + x)
    // × 4.
    for (std::uint8_t y = 0; y < 3; ++y)
        for (std::uint8_t x = 0; x < 4; ++x)
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(10 * x + y), 100, static_cast<std::uint8_t>(x + y),
                                     static_cast<std::uint8_t>(x == 3 && y == 0 ? 0 : 255)});
    return rgba;
}

std::vector<int> reds(const PageTile& t) {
    std::vector<int> out;
    // The tile's picture is packed RGB with no alpha, hence the step of 3. Index i of the result
    // is column i % padded_width of row i / padded_width, padding included.
    for (std::size_t i = 0; i < t.rgb.size(); i += 3) out.push_back(t.rgb[i]);
    return out;
}

// A whole-page tile takes its padding from the opposite edge. With a padding of 1, padded texel
// (px, py) comes from page texel (px − 1, py − 1), taken modulo 4 and 3.
TEST(CutPageTile, WholePageWrapsAroundTheEdges) {
    const PageTile t = cut_page_tile(numbered_page(), 4, 3, {0, 0, 4, 3, true}, 1, 2, 5);
    EXPECT_EQ(t.padded_width, 6u);
    EXPECT_EQ(t.padded_height, 5u);
    EXPECT_EQ(t.file, 2u);
    EXPECT_EQ(t.page, 5u);
    EXPECT_TRUE(t.wraps);
    // Row −1 is row 2, column −1 is column 3; (3, 0) is transparent and filled from its
    // neighbours, so its red is not 30.
    const std::vector<int> r = reds(t);
    EXPECT_EQ(std::vector<int>(r.begin() + 1, r.begin() + 5), (std::vector<int>{2, 12, 22, 32}));
    EXPECT_EQ(r[0], 32);
    // Index 12 starts padded row 2, which is page row 1: column 3 wrapped round, then columns 0 to
    // 3, then column 0 again.
    EXPECT_EQ(std::vector<int>(r.begin() + 12, r.begin() + 18), (std::vector<int>{31, 1, 11, 21, 31, 1}));
    EXPECT_EQ(t.mask[6 * 1 + 4], 0);  // page texel (3, 0)
    EXPECT_EQ(t.mask[6 * 1 + 0], 0);  // its wrapped copy at column −1
    EXPECT_EQ(t.mask[6 * 4 + 4], 0);  // and at row 3 (wrapped to row 0)
    // Page column 3 appears at padded columns 0 and 4, and page row 0 at padded rows 1 and 4, so
    // the one transparent texel shows up 2 × 2 = 4 times.
    EXPECT_EQ(std::count(t.mask.begin(), t.mask.end(), 0), 4);
    EXPECT_NE(r[6 * 1 + 4], 30);
}

TEST(CutPageTile, RectangleRepeatsItsOwnEdgesAndNotItsNeighbours) {
    // A padding of 2 on each side turns the 2 × 1 rectangle into 6 × 5. Unclamped, it would reach
    // page columns −1 to 4 and rows −1 to 3, and so take in the transparent texel (3, 0).
    const PageTile t = cut_page_tile(numbered_page(), 4, 3, {1, 1, 2, 1, false}, 2, 0, 0);
    EXPECT_EQ(t.padded_width, 6u);
    EXPECT_EQ(t.padded_height, 5u);
    // Every row repeats the rectangle's row 1 clamped: 11 11 11 21 21 21.
    const std::vector<int> row = {11, 11, 11, 21, 21, 21};
    const std::vector<int> r = reds(t);
    for (int y = 0; y < 5; ++y) EXPECT_EQ(std::vector<int>(r.begin() + 6 * y, r.begin() + 6 * y + 6), row);
    // All 6 × 5 = 30 mask entries are opaque, which shows that the padding's mask is clamped to
    // the rectangle just as its colours are.
    EXPECT_EQ(std::count(t.mask.begin(), t.mask.end(), 1), 30);
}

TEST(CutPageTile, NoPaddingGivesTheBareRectangle) {
    const PageTile t = cut_page_tile(numbered_page(), 4, 3, {2, 0, 2, 2, false}, 0, 0, 0);
    EXPECT_EQ(t.padded_width, 2u);
    EXPECT_EQ(t.padded_height, 2u);
    // The mask still marks the texel as transparent although its colour has been filled in; the
    // colour and the cut-out travel separately.
    EXPECT_EQ(t.mask, (Bytes{1, 0, 1, 1}));
    // The transparent texel takes the rounded mean of its three neighbours: (20 + 21 + 31 + 1) / 3.
    EXPECT_EQ(reds(t), (std::vector<int>{20, 24, 21, 31}));
}

TEST(PasteTile, PaddingIsCutAwayAndTheLaterSmallerTileWins) {
    const std::uint32_t s = 2, pad = 1;
    // The page starts as zeros, so a pixel that no tile reaches would fail both the red and the
    // alpha check below.
    PackPage page{8, 6, Bytes(8 * 6 * 4, 0)};  // a 4 × 3 page at ×2
    // Tile pictures of one colour each; the whole page's mask is opaque, the small tile's
    // mask transparent in its top-left output pixel.
    const auto tile_of = [&](TileRect r) {
        PageTile t;
        t.x = r.x, t.y = r.y, t.width = r.width, t.height = r.height;
        t.padded_width = r.width + 2 * pad;
        t.padded_height = r.height + 2 * pad;
        return t;
    };
    const PageTile whole = tile_of({0, 0, 4, 3, true});
    const PageTile small = tile_of({1, 1, 1, 1, false});
    // The picture and mask given to paste_tile cover the padded tile at output scale: 12 × 10
    // pixels for the whole page and 6 × 6 for the small tile.
    const std::size_t whole_px = std::size_t{s * whole.padded_width} * s * whole.padded_height;
    const std::size_t small_px = std::size_t{s * small.padded_width} * s * small.padded_height;
    Bytes whole_rgb(whole_px * 3, 7), whole_mask(whole_px, 1);
    Bytes small_rgb(small_px * 3, 9), small_mask(small_px, 1);
    // The padding ring of the small tile's picture is marked 50 and must not appear.
    for (std::size_t i = 0; i < small_px; ++i) {
        const std::size_t x = i % (s * small.padded_width), y = i / (s * small.padded_width);
        // The small tile's own pixels are columns and rows 2 and 3 of its 6 × 6 picture;
        // everything around them is padding.
        if (x < s * pad || y < s * pad || x >= s * (pad + 1) || y >= s * (pad + 1)) small_rgb[i * 3] = 50;
    }
    // This is index 2 × 6 + 2 = 14, pixel (2, 2) of the padded picture. Without the padding it is
    // the tile's first pixel, and the tile's origin (1, 1) at ×2 puts it at page pixel (2, 2).
    small_mask[(s * pad) * (s * small.padded_width) + s * pad] = 0;
    paste_tile(page, whole, whole_rgb, whole_mask, s, pad);
    // The order of these two calls matters: a tile overwrites what is already there, so pasting
    // the whole page second would hide the small tile.
    paste_tile(page, small, small_rgb, small_mask, s, pad);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const std::uint8_t* px = &page.rgba[(y * 8 + x) * 4];
            const bool in_small = x >= 2 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(px[0], in_small ? 9 : 7) << x << "," << y;
            // The whole page had made pixel (2, 2) opaque, so an alpha of 0 here means the later
            // tile replaces alpha as well as colour, while its red of 9 is still written.
            EXPECT_EQ(px[3], in_small && x == 2 && y == 2 ? 0 : 255) << x << "," << y;
        }
}

// --- options ---------------------------------------------------------------------------------

std::string help_after(const std::string& first) {
    return first + "\n\n" + std::string(upscale_textures_help());
}

TEST(UpscaleTexturesOptions, ErrorsInCheckOrder) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string cause;  // empty: none
    };
    const Case cases[] = {
        {{}, help_after("--method is required"), ""},
        {{"--scale", "2"}, help_after("--method is required"), ""},
        {{"--method", "bicubic"}, help_after("unknown method bicubic"), ""},
        {{"--method", "xbrz", "--scale", "0"}, "--scale must be 1..=8", ""},
        {{"--method", "xbrz", "--scale", "9"}, "--scale must be 1..=8", ""},
        {{"--method", "xbrz", "--scale", "x"}, "--scale needs a whole number", "invalid digit found in string"},
        {{"--method", "xbrz", "--scale", "-2"}, "--scale needs a whole number", "invalid digit found in string"},
        {{"--method", "xbrz", "--scale", ""}, "--scale needs a whole number", "cannot parse integer from empty string"},
        {{"--method", "xbrz", "--pad", "99999999999"}, "--pad needs a number", "number too large to fit in target type"},
        {{"--method", "waifu2x", "--noise", "256"}, "--noise needs 0..3", "number too large to fit in target type"},
        {{"--method", "xbrz", "--mask", "soft"}, "--mask soft: expected smooth or nearest", ""},
        {{"--method", "xbrz", "--frobnicate"}, help_after("unknown option --frobnicate"), ""},
        {{"--method"}, help_after("--method needs a value"), ""},
        {{"--method", "xbrz", "--out"}, help_after("--out needs a value"), ""},
        // Each argument is checked as it is read, before the method is looked at ...
        {{"--method", "bicubic", "--scale", "x"}, "--scale needs a whole number", "invalid digit found in string"},
        {{"--scale", "9", "--bogus"}, help_after("unknown option --bogus"), ""},
        // ... then the method's presence, then its word, then the scale's range.
        {{"--scale", "9"}, help_after("--method is required"), ""},
        {{"--method", "bicubic", "--scale", "9"}, help_after("unknown method bicubic"), ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_upscale_textures_args(c.args);
        // Asserted rather than expected, because reading error() from a successful parse would not
        // be valid.
        ASSERT_FALSE(parsed) << c.message;
        EXPECT_EQ(parsed.error().message(), c.message);
        const auto messages = parsed.error().messages();
        // The first message is the error itself, already compared above; whatever follows it is
        // the chain of causes.
        std::vector<std::string> causes(messages.begin() + 1, messages.end());
        EXPECT_EQ(causes, c.cause.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.cause})
            << c.message;
    }
}

// The rows show that the default padding depends on the method, 2 for xbrz and 8 for esrgan and
// waifu2x, and that the output folder follows the method's full name, the esrgan model included. A
// noise of 7 is lowered to 3 rather than refused, and leaving it out gives 1. In the
// repeated-option row, --out consumes the first --mask as its path, so only the second one is read
// as an option.
TEST(UpscaleTexturesOptions, DefaultsAndValues) {
    struct Case {
        std::vector<std::string> args;
        std::string method_name, out;
        std::uint32_t scale, pad;
        bool smooth, keep_work;
        int noise;  // −1: not waifu2x
    };
    const Case cases[] = {
        {{"--method", "xbrz"}, "xbrz", "out/texpacks/xbrz", 4, 2, true, false, -1},
        {{"--method", "nearest", "--scale", "+1", "--pad", "0"}, "nearest", "out/texpacks/nearest", 1, 0, true, false, -1},
        {{"--method", "esrgan"}, "esrgan-realesrgan-x4plus", "out/texpacks/esrgan-realesrgan-x4plus", 4, 8, true, false, -1},
        {{"--method", "esrgan", "--model", "realesr-animevideov3", "--scale", "3"}, "esrgan-realesr-animevideov3",
         "out/texpacks/esrgan-realesr-animevideov3", 3, 8, true, false, -1},
        {{"--method", "waifu2x", "--noise", "7"}, "waifu2x", "out/texpacks/waifu2x", 4, 8, true, false, 3},
        {{"--method", "waifu2x", "--noise", "0", "--keep-work"}, "waifu2x", "out/texpacks/waifu2x", 4, 8, true, true, 0},
        {{"--method", "waifu2x"}, "waifu2x", "out/texpacks/waifu2x", 4, 8, true, false, 1},
        // A repeated option replaces the earlier value; values are taken whatever they look like.
        {{"--method", "nearest", "--method", "xbrz", "--out", "--mask", "--mask", "nearest", "--scale", "8"},
         "xbrz", "--mask", 8, 2, false, false, -1},
        // --model matters only to esrgan.
        {{"--model", "m", "--method", "xbrz"}, "xbrz", "out/texpacks/xbrz", 4, 2, true, false, -1},
    };
    for (const auto& c : cases) {
        auto parsed = parse_upscale_textures_args(c.args);
        ASSERT_TRUE(parsed) << parsed.error().long_form();
        const UpscaleOptions& u = parsed->upscale;
        EXPECT_EQ(u.method.name(), c.method_name);
        EXPECT_EQ(u.out, std::filesystem::path(c.out));
        EXPECT_EQ(u.scale, c.scale);
        EXPECT_EQ(u.pad, c.pad);
        EXPECT_EQ(u.smooth_mask, c.smooth);
        EXPECT_EQ(u.keep_work, c.keep_work);
        // get_if gives a null pointer when the method is of another kind, which the next line
        // turns into the table's −1.
        const auto* w = std::get_if<Waifu2x>(&u.method.kind);
        EXPECT_EQ(w ? w->noise : -1, c.noise) << c.method_name;
    }
}

// An entry is compared with the file name minus its extension, so texR1.rom as an entry matches
// nothing. Entries are split at commas, and one that matches no file is passed over without an
// error.
TEST(UpscaleTexturesOptions, OnlyComparesStemsIgnoringCase) {
    const std::vector<std::string> names = {"tex.rom", "texR1.rom", "texRC.rom", "texTR2.rom", "texture"};
    struct Case { std::string only; std::vector<std::string> kept; };
    const Case cases[] = {
        {"TEXR1", {"texR1.rom"}},
        {"texR1.rom", {}},
        {"texrc,textr2,nothing", {"texRC.rom", "texTR2.rom"}},
        {"TEXTURE", {"texture"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_upscale_textures_args(std::vector<std::string>{"--method", "xbrz", "--only", c.only});
        ASSERT_TRUE(parsed);
        EXPECT_EQ(select_texture_roms(names, parsed->only), c.kept) << c.only;
    }
    // With no --only at all the list comes back whole.
    EXPECT_EQ(select_texture_roms(names, std::nullopt), names);
}

TEST(PackToml, StringsAreTomlBasicStrings) {
    EXPECT_EQ(toml_quoted("esrgan-a\"b\\c\td\x01"), "\"esrgan-a\\\"b\\\\c\\td\\u0001\"");
    // The figures pin the one-decimal format: 0.04 prints as 0.0, and 1.25, which a double holds
    // exactly, lies halfway and goes to the even digit, 1.2. The false flag becomes the mask word
    // nearest.
    PackSummary s{"esrgan-x\"y", 2, false, 8, 3, 12, 0.04, 1.25};
    EXPECT_EQ(pack_toml(s),
              "# Texture pack made by vantrel-tools upscale-textures (docs/texture-packs.md).\n"
              "# Derived from the game data: never commit it.\n"
              "method = \"esrgan-x\\\"y\"\n"
              "scale = 2\n"
              "mask = \"nearest\"\n"
              "pad = 8\n"
              "pages = 3\n"
              "tiles = 12\n"
              "upscale_seconds = 0.0\n"
              "total_seconds = 1.2\n");
}

}  // namespace
}  // namespace vantrel::tools::upscale
