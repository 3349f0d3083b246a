/*
 * Checks how a Dreamcast sprite stored as direct colour gets matched to a 256-colour palette found
 * in the PC executable. The path runs from zero-filtered windows of .rdata, through per-index
 * colour statistics of paired pixels, to a FitRecord holding the best palette and the runner-up.
 * That record then feeds the text report, the lines of the Dreamcast map and the side-by-side
 * pictures. The tests of those later steps build their records by hand, so they do not depend on
 * the search. Executables are synthesised in memory, and only the picture test touches the disk.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dreamcast/palette_fit.hpp"
#include "image/image_file.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::tools {
namespace {

using testkit::Bytes;

constexpr std::uint32_t kRdata = 0x44E000;

// Keeps the file bytes next to the PeImage parsed from them, so that both have the same lifetime
// on the heap.
struct Image {
    Bytes file;
    PeImage pe;
};

// Builds a PE with a single section at `va`. The Dreamcast variant lowers the image base to
// 0x10000 because its tests put data at 0x90000, and a section has to lie above the base. The
// bytes are moved into the Image before parsing, so the parser reads them where they will stay.
std::unique_ptr<Image> image(const char* name, std::uint32_t va, Bytes data, bool dreamcast = false) {
    testkit::SynthPe b;
    if (dreamcast) b.machine(0x1A6).image_base(0x10000);
    b.section(name, va, std::move(data));
    auto img = std::make_unique<Image>();
    img->file = b.bytes();
    auto pe = PeImage::parse(img->file);
    EXPECT_TRUE(pe);
    img->pe = *pe;
    return img;
}

TEST(PaletteFit, CandidatesAreTheWindowsThatAreNotAllZero) {
    struct Case {
        const char* name;
        std::size_t non_zero_at;  // offset in a 0x800-byte .rdata; past the end: none
        std::vector<std::uint32_t> addresses;
    };
    // A window is 0x400 bytes (256 colours of 4 bytes) and starts on a 16-byte step, so the last
    // one in 0x800 bytes starts at +0x400. A byte at +0x7F0 therefore lies in that window alone,
    // and a byte at +0 only in the first.
    const Case cases[] = {
        {"all zero", 0x800, {}},
        {"one byte in the last 16", 0x7F0, {kRdata + 0x400}},
        {"one byte at the start", 0, {kRdata}},
        {"one byte in the middle: every window that holds it", 0x400, {}},
    };
    for (const Case& c : cases) {
        Bytes data(0x800, 0);
        if (c.non_zero_at < data.size()) data[c.non_zero_at] = 1;
        const auto img = image(".rdata", kRdata, data);
        std::vector<std::uint32_t> got;
        for (const auto& p : candidate_palettes(img->pe)) got.push_back(p.address);
        std::vector<std::uint32_t> want = c.addresses;
        // The window at +0 ends at +0x3FF and just misses the byte at +0x400. The 64 windows from
        // +0x10 to +0x400 hold it, too many to write out in the table.
        if (c.non_zero_at == 0x400)
            for (std::uint32_t a = kRdata + 0x10; a <= kRdata + 0x400; a += 16) want.push_back(a);
        EXPECT_EQ(got, want) << c.name;
    }
}

Palette palette_of(std::uint32_t colour) {
    Palette p{};
    p.fill(colour);
    return p;
}

TEST(PaletteFit, ErrorIsTheMeanColourDistanceOfTheCountedPixels) {
    // Index 1: two pixels averaging (10, 20, 30); index 2: one pixel (100, 0, 0); the rest
    // index 0, or transparent on the Dreamcast side, uncounted.
    const std::vector<std::uint8_t> pc = {1, 1, 2, 0, 3};
    // Alpha decides what counts: 128 in the second pixel is enough, 127 in the last is not, which
    // leaves index 3 with a count of 0. The fourth pixel is opaque but has PC index 0, which is
    // skipped whatever its alpha.
    const std::vector<std::uint8_t> dc = {5, 10, 20, 255, 15, 30, 40, 128, 100, 0, 0, 200, 9, 9, 9, 255, 9, 9, 9, 127};
    const PaletteStats s = palette_stats(pc, dc);
    EXPECT_EQ(s[1].count, 2u);
    EXPECT_EQ(s[3].count, 0u);
    EXPECT_EQ(s[0].count, 0u);
    Palette p{};
    p[1] = 0x141E0A;  // B 10, R 30, G 20: R, G, B = (30, 20, 10)
    p[2] = 0x00FA00;  // R 250
    // (2 × (20 + 0 + 20) + 1 × 150) / 3
    EXPECT_DOUBLE_EQ(palette_error(s, p), 230.0 / 3);
    // With no counted pixels there is nothing to divide by, and the error is defined as 0, not as
    // NaN.
    EXPECT_EQ(palette_error(PaletteStats{}, p), 0.0);
}

TEST(PaletteFit, BestTwoInErrorOrderTiesByAddress) {
    // Against opaque black these score 255, 0, 0 and 1, the colour word holding red in its
    // second-lowest byte. The two zeros tie and are ordered by address, which pushes the near miss
    // at 0x400 out of the record.
    const std::vector<CandidatePalette> candidates = {
        {0x100, palette_of(0x00FF00)}, {0x200, palette_of(0)}, {0x300, palette_of(0)}, {0x400, palette_of(0x000100)}};
    const std::vector<std::uint8_t> pc(4, 1);
    const std::vector<std::uint8_t> black(16, 0), transparent(16, 0);
    std::vector<std::uint8_t> opaque_black = black;
    for (std::size_t i = 3; i < 16; i += 4) opaque_black[i] = 255;
    const FitRecord r = fit_palette(palette_stats(pc, opaque_black), candidates, 7);
    EXPECT_EQ(r.best, (PaletteFit{0, 0x200}));
    EXPECT_EQ(r.second, (PaletteFit{0, 0x300}));
    EXPECT_EQ(r.pc_index, 7u);
    // A sprite with no opaque pixel counts nothing: every candidate scores 0, the lowest wins.
    const FitRecord clear = fit_palette(palette_stats(pc, transparent), candidates, 0);
    EXPECT_EQ(clear.best, (PaletteFit{0, 0x100}));
    // With a single candidate there is no runner-up, and `second` stays empty instead of repeating
    // the best.
    const FitRecord one = fit_palette(palette_stats(pc, opaque_black), std::span(candidates).first(1), 0);
    EXPECT_EQ(one.second, std::nullopt);
}

TEST(PaletteFit, NoCandidateFailsNamingTheExecutable) {
    const SpritePicture pc{std::vector<std::uint8_t>(256, 1), std::nullopt, 1, 1};
    const SpritePicture dc{std::nullopt, std::vector<std::uint8_t>(1024, 255), 1, 1};
    // On the Dreamcast side this picture has indices and no direct colours, so it asks for no fit.
    // That is why the empty candidate list is an error for `dc` but not for this one.
    const SpritePicture flagged{std::vector<std::uint8_t>(256, 1), std::nullopt, 1, 1};
    const SpriteAlignment a = {std::pair{0uz, 1.0}};
    auto r = fit_sprite_palettes(a, std::vector{pc}, std::vector{dc}, {}, "pc/BIN/ravlo3k.exe");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "pc/BIN/ravlo3k.exe holds no candidate palette to fit sprite 0x000 to");
    // Nothing to fit needs no candidate.
    auto none = fit_sprite_palettes(a, std::vector{pc}, std::vector{flagged}, {}, "x");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(PaletteFit, ReportBinsAndWorstFirst) {
    // The errors sit on the bin edges: a lower bound belongs to its bin, so 5 goes to 5-15 and 40
    // to 40-100. Binning and sorting use the unrounded value: 39.96 prints as 40.0, yet counts in
    // 15-40 and comes after the true 40. The runner-up's address is printed in decimal, 4513792
    // being 0x44E000.
    std::vector<FitRecord> records = {
        {{4.99, 0x44E000}, 0, PaletteFit{12.5, 4513792}},
        {{5, 0x44E010}, 1, std::nullopt},
        {{39.96, 0x44E020}, 2, PaletteFit{0.1, 16}},
        {{100, 0x44E030}, 3, PaletteFit{300, 1}},
        {{40, 0x44E040}, 4, PaletteFit{1e-7, 2}},
        {{100, 0x44E050}, 5, std::nullopt},
    };
    std::ostringstream out;
    print_fit_report(records, out);
    EXPECT_EQ(out.str(),
              "palette fit error: <5 1, 5-15 1, 15-40 1, 40-100 1, >=100 2\n"
              "palette fits, worst first:\n"
              "  pc 0x003: 0x44e030 err 100.0 (next Some((300.0, 1)))\n"
              "  pc 0x005: 0x44e050 err 100.0 (next None)\n"
              "  pc 0x004: 0x44e040 err 40.0 (next Some((1e-07, 2)))\n"
              "  pc 0x002: 0x44e020 err 40.0 (next Some((0.1, 16)))\n"
              "  pc 0x001: 0x44e010 err 5.0 (next None)\n"
              "  pc 0x000: 0x44e000 err 5.0 (next Some((12.5, 4513792)))\n");

    // The list stops at 30 records: 32 newlines are the two heading lines plus 30 entries. The one
    // dropped is the smallest error, here sprite 0.
    std::vector<FitRecord> many(31);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = {{double(i), 0}, i, std::nullopt};
    std::ostringstream limited;
    print_fit_report(many, limited);
    const std::string text = limited.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
    EXPECT_EQ(text.find("pc 0x000:"), std::string::npos);
}

TEST(PaletteFit, QuantiseOnlyWhereTheDreamcastKeepsThePaletteWhole) {
    Bytes palettes(0x800);
    for (std::size_t i = 0; i < palettes.size(); ++i) palettes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const auto pc = image(".rdata", kRdata, palettes);
    const auto dc = image(".data", 0x90000, palettes, true);
    Bytes other = palettes;
    // Flips a bit in the last byte of the 0x400-byte palette, so a comparison that stopped short
    // of the end would miss it.
    other[0x3FF] ^= 1;
    const auto dc_other = image(".data", 0x90000, other, true);
    const dreamcast::MapSeg whole{kRdata, 0x800, 0x90000};
    // The palette spans +0 to +0x3FF, but the first segment covers only 0x200 bytes. The second
    // lands 0x10 further on than a straight continuation at 0x90200, so the palette is not
    // contiguous in the Dreamcast file.
    const std::vector<dreamcast::MapSeg> split = {{kRdata, 0x200, 0x90000}, {kRdata + 0x200, 0x600, 0x90210}};
    struct Case {
        const char* name;
        double error;
        std::vector<dreamcast::MapSeg> segs;
        const Image* dc;
        bool quantised;
    };
    const Case cases[] = {
        {"bytes equal, one segment, error below 20", 19.99, {whole}, dc.get(), true},
        {"an error of exactly 20", 20.0, {whole}, dc.get(), false},
        {"the last colour in another segment", 0, split, dc.get(), false},
        {"a byte differs", 0, {whole}, dc_other.get(), false},
        {"no segment", 0, {}, dc.get(), false},
    };
    for (const Case& c : cases) {
        dreamcast::DreamcastMap map;
        map.segs = c.segs;
        map.pc_sprites = 9;
        map.extra = {0, 1, 2};
        const std::vector<DcTilemap> maps = {{{}, 0, 1, 1}, {{}, 1, 1, 1}, {{}, 0, 1, 1}};
        const std::vector<FitRecord> records = {{{c.error, kRdata}, 5, std::nullopt}};
        std::ostringstream out;
        ASSERT_TRUE(fill_palette_lines(records, pc->pe, c.dc->pe, maps, map, out));
        // The extra entries 0 and 2 are direct-colour: ids 9 + 0 and 9 + 2.
        if (c.quantised) {
            EXPECT_EQ(map.quantise, (std::vector<dreamcast::MapQuantise>{{5, kRdata}})) << c.name;
            EXPECT_EQ(map.own_palette, (std::vector<std::uint16_t>{9, 11})) << c.name;
            EXPECT_EQ(out.str(), "palettes: 1 sprites re-indexed into PC palettes, 2 with their own\n");
        } else {
            EXPECT_TRUE(map.quantise.empty()) << c.name;
            // A sprite that cannot be re-indexed keeps a palette of its own, so its id 5 joins the
            // direct-colour extras, ahead of them in ascending order.
            EXPECT_EQ(map.own_palette, (std::vector<std::uint16_t>{5, 9, 11})) << c.name;
        }
    }
}

TEST(PaletteFit, DumpIdsAreHexadecimalPieces) {
    struct Case {
        const char* value;
        std::vector<std::uint64_t> ids;
    };
    // Pieces are split at commas and not trimmed, so " 0x13" is dropped for its space. Repeated 0x
    // prefixes and a leading plus are accepted. Empty pieces, a minus sign, a bare 0x and values
    // over 64 bits are skipped without failing the rest.
    const Case cases[] = {
        {"12,0x13,zz", {0x12, 0x13}},
        {"12, 0x13", {0x12}},
        {"", {}},
        {"0x0xAb,+c,,ffffffffffffffff,10000000000000000", {0xAB, 0xC, 0xFFFFFFFFFFFFFFFF}},
        {"-1,0x", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(dump_ids(c.value), c.ids) << c.value;
}

TEST(PaletteFit, DumpPicturesShowBothSidesAndPassPngcheck) {
    testkit::TempDir dir;
    // PC 0 and 1 matched (0 to a direct-colour picture fitted to a palette, 1 to an indexed
    // one), PC 2 unmatched.
    SpritePicture pc0{std::vector<std::uint8_t>(512, 0), std::nullopt, 2, 1};
    (*pc0.indexed)[1] = 3;
    const SpritePicture pc1{std::vector<std::uint8_t>(256, 4), std::nullopt, 1, 1};
    std::vector<std::uint8_t> dc_px(512 * 4, 0);
    dc_px[0] = 10, dc_px[3] = 200;
    const SpritePicture dc0{std::nullopt, dc_px, 2, 1};
    const SpritePicture dc1{std::vector<std::uint8_t>(256, 6), std::nullopt, 1, 1};
    const std::vector<SpritePicture> pc = {pc0, pc1, pc1}, dc = {dc0, dc1};
    const SpriteAlignment a = {std::pair{0uz, 0.9}, std::pair{1uz, 0.9}, std::nullopt};
    Palette colours{};
    colours[3] = 0x203040;  // B 0x40, R 0x30, G 0x20
    const std::vector<CandidatePalette> candidates = {{0x44E000, colours}};
    // Only PC sprite 0 has a record, so sprite 1, though matched, has no palette to be drawn with.
    const std::vector<FitRecord> records = {{{1, 0x44E000}, 0, std::nullopt}};
    const auto folder = dir / "out" / "dreamcast";
    // Neither `out` nor `dreamcast` exists yet, so the call has to create both levels. Id 2 has no
    // match and id 7 is past the last sprite; both are passed over without an error.
    ASSERT_TRUE(write_dump_pictures(folder, std::vector<std::uint64_t>{0, 1, 2, 7}, a, pc, dc, records, candidates));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sprite-000.png", "sprite-001.png"}));
    for (const auto& name : names) {
        int status = -1;
        const std::string check = testkit::run_command("pngcheck '" + (folder / name).string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
    }
    auto zero = decode_png(testkit::read_file(folder / "sprite-000.png"), 1024);
    ASSERT_TRUE(zero);
    // Each side is 2 tiles of 16 pixels wide, 32 in all; the PC sprite takes x 0 to 31 and the
    // Dreamcast one starts at x 32. For the one-tile sprite 1 the right half starts at x 16.
    EXPECT_EQ(zero->width, 64u);
    EXPECT_EQ(zero->height, 16u);
    const auto px = [&](const image::RgbaImage& img, std::size_t x, std::size_t y) {
        const std::uint8_t* p = img.pixels.data() + (y * img.width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(*zero, 0, 0), (std::vector<int>{0, 0, 0, 0}));          // index 0 of a palette
    // The top byte of the colour word 0x203040 is 0, yet the pixel is opaque: alpha is not taken
    // from the palette.
    EXPECT_EQ(px(*zero, 1, 0), (std::vector<int>{0x30, 0x20, 0x40, 255}));  // its colour 3
    EXPECT_EQ(px(*zero, 32, 0), (std::vector<int>{10, 0, 0, 200}));       // the Dreamcast pixel
    auto one = decode_png(testkit::read_file(folder / "sprite-001.png"), 1024);
    ASSERT_TRUE(one);
    EXPECT_EQ(px(*one, 0, 0), (std::vector<int>{4, 4, 4, 255}));   // no fit: grey by index
    EXPECT_EQ(px(*one, 16, 0), (std::vector<int>{6, 6, 6, 255}));  // indexed Dreamcast side

    // No ids: only the folder.
    const auto empty = dir / "empty" / "dreamcast";
    ASSERT_TRUE(write_dump_pictures(empty, {}, a, pc, dc, records, candidates));
    EXPECT_TRUE(std::filesystem::is_directory(empty));
    EXPECT_TRUE(std::filesystem::is_empty(empty));
}

}  // namespace
}  // namespace vantrel::tools
