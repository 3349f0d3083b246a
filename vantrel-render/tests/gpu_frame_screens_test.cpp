// The CPU reference of the compose shader against the CPU compositor: for every synthetic
// screen, the GPU frame's records interpreted pixel by pixel give compose_layer's canvas, with
// and without the backdrop. Not built on Windows: the screens' text needs the rasteriser.

#include <gtest/gtest.h>

#include <stdexcept>

#include "canvas_difference.hpp"
#include "screen_fonts.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/gpu_frame.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

using vantrel::test::canvas_difference;

// The parameter is the name of a screen family, so each family runs and fails as a test of its
// own.
class GpuFrameScreens : public testing::TestWithParam<std::string> {};

// Both paths start from the same slot draws, so a difference can come only from how the draws are
// composed. The screens are composed once on the processor and compared for three backdrops.
TEST_P(GpuFrameScreens, InterpretedRecordsComposeAsTheCpuCompositor) {
    const auto* fonts = text::test::test_fonts().get();
    // Checked before the dereference on the next line; the message gives the reason the fonts
    // could not be loaded.
    ASSERT_TRUE(fonts) << text::test::test_fonts().error();
    const auto screens = testkit::synth_screens(text::test::screen_fonts(*fonts), {0, 37}, GetParam());
    ASSERT_EQ(screens.size(), 8u);
    for (const auto& screen : screens) {
        const auto snap = screen.layer.snapshot(*screen.bank);
        // A reference into the snapshot, which therefore has to live as long as the layer is used
        // in this round.
        const SpriteLayer& layer = snap.get();
        const std::size_t w = layer.canvas_width(), h = layer.canvas_height();
        const ComposeTarget target{{0, 0, w, h}, w, h, layer.multiple(), 0};
        const SlotDraws draws = prepare_slot_draws(layer, *screen.bank, target);
        auto cpu = layer.new_canvas();
        compose_layer(layer, *screen.bank, draws, target, cpu);
        // White wraps every channel of a partly covered bright pixel: the sums pass 255.
        for (const std::uint32_t backdrop : {0u, 0x3060C0u << 8 | 1u, 0xFFFFFFu << 8 | 1u}) {
            GpuBuildCache cache;
            const GpuFrame frame = build_gpu_frame(layer, *screen.bank, draws, target, cache, backdrop);
            EXPECT_FALSE(frame.records.empty()) << screen.name;
            // Copied because put_backdrop works in place, and the canvas without a backdrop is
            // needed again for the next value.
            auto want = cpu;
            if (backdrop & 1) put_backdrop(layer, want, backdrop >> 8, {0, 0, w, h});
            const auto got = interpret_gpu_frame(frame);
            // The helper returns a description of the difference, which is empty when the canvases
            // agree.
            EXPECT_EQ(canvas_difference(want, got, w), "") << screen.name << " backdrop " << (backdrop & 1);
        }
    }
}

// --- text and legend widgets --------------------------------------------------------------

struct TextFixture {
    std::shared_ptr<const SpriteBank> bank;
    SpriteLayer layer;
};

// Gives a layer on which only palettes 1, 2 and 3 are set. It throws when there are no fonts,
// since ASSERT cannot be used in a function that returns a value.
TextFixture text_fixture() {
    const auto* fonts = text::test::test_fonts().get();
    if (!fonts) throw std::runtime_error(text::test::test_fonts().error());
    TextFixture t{testkit::screen_bank(text::test::screen_fonts(*fonts), 1, false), {}};
    for (std::uint8_t p : {1, 2, 3}) {
        t.layer.palettes[p].set = 1;
        // Gives every entry its own colour, for example entry 9 is 0x1B2D3F.
        for (std::uint32_t i = 0; i < 256; ++i) t.layer.palettes[p].colours[i] = i * 0x00030507u;
    }
    return t;
}

// Builds the whole canvas at multiple 1 without a backdrop. The cache belongs to the caller, so
// that a test can build twice with what the first build left in it.
GpuFrame build(const TextFixture& t, GpuBuildCache& cache) {
    const SpriteLayer& l = t.layer;
    const ComposeTarget target{{0, 0, l.canvas_width(), l.canvas_height()}, l.canvas_width(), l.canvas_height(), 1, 0};
    return build_gpu_frame(l, *t.bank, prepare_slot_draws(l, *t.bank, target), target, cache, 0);
}

TEST(GpuFrameText, RasterWordsCarryCoverageOutlineAndBackingSpan) {
    TextFixture t = text_fixture();
    TextStyle style;
    style.palette = 1;
    style.colour = 9;
    style.outline = 1;
    style.outline_palette = 2;
    style.outline_colour = 4;
    style.backing = 1;
    style.backing_palette = 3;
    style.backing_colour = 6;
    t.layer.push_text(0, {100, 100, 120, 30}, "AB", style);
    GpuBuildCache cache;
    const GpuFrame f = build(t, cache);
    ASSERT_EQ(f.records.size(), 1u);
    const DrawRecord& r = f.records[0];
    // Two flags, one for the outline and one for the backing. Both are clear once the palettes are
    // unset further down.
    EXPECT_EQ(r[record_param + 7], 3u);
    const PlacedFrame placed = place_frame(f);
    const std::size_t w = 120, h = 30;
    const TextPixels want = text_widget_pixels(*t.bank->body_font(), "AB", style, w, h, 1, true, true);
    ASSERT_TRUE(want.ink_columns);
    ASSERT_TRUE(want.outline);
    std::size_t outlined = 0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // One word per pixel: bits 0 to 7 are the coverage, bit 8 the outline and bit 9 the
            // backing span. A fully covered, outlined pixel inside the span would be 255 + 256 +
            // 512 = 1023, and nothing may be set above that.
            const std::uint32_t d = placed.blobs[placed.offsets[0] + y * w + x];
            // The span is half open: its second column is the first one past the ink.
            const bool in_span = want.ink_columns->first <= x && x < want.ink_columns->second;
            ASSERT_EQ(d & 255, (*want.coverage)[y * w + x]) << x << ' ' << y;
            ASSERT_EQ((d >> 8) & 1, (*want.outline)[y * w + x]) << x << ' ' << y;
            ASSERT_EQ((d & 512) != 0, in_span) << x << ' ' << y;
            ASSERT_EQ(d & ~0x3FFu, 0u);
            outlined += (d >> 8) & 1;
        }
    // An outline that was empty on both sides would also match pixel for pixel, so at least one
    // outlined pixel is required.
    EXPECT_GT(outlined, 0u);
    // Without usable outline and backing palettes neither bit is set.
    t.layer.palettes[2].set = 0;
    t.layer.palettes[3].set = 0;
    // Reuses the cache on purpose of the check: the words stored for the outlined version must not
    // come back now that the palettes are unset.
    const GpuFrame plain = build(t, cache);
    EXPECT_EQ(plain.records[0][record_param + 7], 0u);
    const PlacedFrame p2 = place_frame(plain);
    for (std::size_t i = 0; i < w * h; ++i) ASSERT_EQ(p2.blobs[i] & ~255u, 0u) << i;
}

TEST(GpuFrameText, TheSameTextInTwoWidgetsIsOneBlob) {
    TextFixture t = text_fixture();
    TextStyle style;
    style.palette = 1;
    style.colour = 9;
    t.layer.push_text(0, {100, 100, 120, 30}, "AB", style);
    t.layer.push_text(1, {300, 300, 120, 30}, "AB", style);
    t.layer.push_text(1, {300, 400, 120, 30}, "BA", style);
    GpuBuildCache cache;
    const GpuFrame f = build(t, cache);
    ASSERT_EQ(f.records.size(), 3u);
    // Three widgets but two different texts. Position and layer do not enter into what makes a
    // blob the same.
    EXPECT_EQ(f.blobs.size(), 2u);
    EXPECT_EQ(f.blob_entries[0].blob, f.blob_entries[2].blob);  // "AB" on layer 1, then on layer 0
    // The second build finds its blobs in the cache and must still give an equal frame.
    EXPECT_TRUE(gpu_frames_equal(f, build(t, cache)));
}

TEST(GpuFrameText, LegendsOnUnsetPalettesAreWhiteOnADarkPlate) {
    TextFixture t = text_fixture();
    TextStyle style;
    style.size = 10.0f;
    // text_fixture sets only palettes 1 to 3, so 200 and the backing's 201 are both unset.
    style.palette = 200;
    style.backing = 1;
    style.backing_palette = 201;
    t.layer.push_widget(0, {10, 100, 300, 24}, {WidgetKind::Legend{style, {{LegendItem::Text{"HH"}}}}});
    GpuBuildCache cache;
    const GpuFrame f = build(t, cache);
    std::vector<std::uint32_t> colours;
    for (const DrawRecord& r : f.records) {
        ASSERT_EQ(r[0], static_cast<std::uint32_t>(DrawKind::LegendBlend));
        colours.push_back(r[record_param]);
    }
    // White for the text and 0x141414 for the plate. Only their presence is checked, not which
    // record comes first.
    EXPECT_NE(std::find(colours.begin(), colours.end(), 0xFFFFFFu), colours.end());
    EXPECT_NE(std::find(colours.begin(), colours.end(), 0x141414u), colours.end());
    // The canvas agrees with the CPU compositor's.
    const SpriteLayer& l = t.layer;
    const ComposeTarget target{{0, 0, l.canvas_width(), l.canvas_height()}, l.canvas_width(), l.canvas_height(), 1, 0};
    auto cpu = l.new_canvas();
    compose_layer(l, *t.bank, prepare_slot_draws(l, *t.bank, target), target, cpu);
    EXPECT_EQ(canvas_difference(cpu, interpret_gpu_frame(f), l.canvas_width()), "");
}

// The family name becomes the suffix of the test's name, so it may contain only letters, digits
// and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Families, GpuFrameScreens, testing::ValuesIn(testkit::screen_families()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace vantrel::sprites
