// The GPU compositor on lavapipe: the compose shader against the processor's compositor and the
// record interpreter, the bins it composes, what it uploads and when, the limits it keeps to;
// and the parts that need no device: the adapter test, SipHash-1-3, the uniform's layout and
// the hashes' input.

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "../canvas_difference.hpp"
#include "../screen_fonts.hpp"
#include "gpu_fixture.hpp"
#include "vantrel/gpu/readback.hpp"
#include "vantrel/gpu2d/gpu_compositor.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace gpu = vantrel::gpu;
namespace gpu2d = vantrel::gpu2d;
namespace sprites = vantrel::sprites;
namespace testkit = vantrel::testkit;

namespace {

using vantrel::test::canvas_difference;

// Sets the format and usage alone. The other members keep their defaults.
gpu::TextureViewDesc view_desc(gpu::TextureFormat format, std::uint32_t usage) {
    gpu::TextureViewDesc d;
    d.format = format;
    d.usage = usage;
    return d;
}

// Limits tighter than lavapipe's, and the blob buffer's first size.
gpu2d::GpuCompositorOptions options(std::optional<std::uint64_t> binding_size, std::uint64_t blob_size = 16u << 20) {
    // An empty binding_size sets no tighter limit. The default blob size is 16 × 2^20 = 16777216
    // bytes, large enough that tests with small blobs see no reset.
    gpu2d::GpuCompositorOptions o;
    o.max_storage_buffer_binding_size = binding_size;
    o.blob_buffer_size = blob_size;
    return o;
}

// A canvas texture as the overlay makes it: RGBA8 unorm with an sRGB view format, a storage
// view in unorm and a sampled view in sRGB.
struct Canvas {
    // Both views look at this one texture: the compositor writes through `storage`, and read()
    // copies from the texture itself.
    gpu::Texture texture;
    gpu::TextureView storage;
    gpu::TextureView srgb;
};

// Shared helpers for the tests that need a device. Those that return a value report failure with
// EXPECT and an empty result, because ASSERT works only in functions returning void.
class ComposeTest : public GpuTest {
protected:
    Canvas canvas(std::uint32_t w, std::uint32_t h) {
        using namespace gpu::texture_usage;
        // copy_src serves read(), and copy_dst lets a test put a pattern in the texture before
        // composing.
        gpu::TextureDesc d = texture_desc("2d canvas", w, h, gpu::TextureFormat::Rgba8Unorm,
                                          storage_binding | texture_binding | copy_src | copy_dst);
        // A view in another format than the texture's must be announced when the texture is
        // created, or the sRGB view below would be refused.
        d.view_formats = {gpu::TextureFormat::Rgba8UnormSrgb};
        auto t = device().create_texture(d);
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // good result.
        EXPECT_TRUE(t) << t.error().short_form();
        if (!t) return {};
        auto storage = device().create_view(*t, view_desc(gpu::TextureFormat::Rgba8Unorm, storage_binding));
        auto srgb = device().create_view(*t, view_desc(gpu::TextureFormat::Rgba8UnormSrgb, texture_binding));
        EXPECT_TRUE(storage && srgb);
        if (!storage || !srgb) return {};
        return {*t, *storage, *srgb};
    }

    // Gives the bytes as RGBA, top row first. A failed read gives an empty vector, so the
    // comparison that follows fails as well.
    std::vector<std::uint8_t> read(const Canvas& c) {
        auto image = gpu::read_rgba(device(), c.texture);
        EXPECT_TRUE(image) << image.error().short_form();
        return image ? image->pixels : std::vector<std::uint8_t>{};
    }

    gpu2d::GpuCompositor compositor(const gpu2d::GpuCompositorOptions& options = {}) {
        auto c = gpu2d::GpuCompositor::create(device(), options);
        if (!c) {
            ADD_FAILURE() << c.error().short_form();
            // There is no compositor to return, so this ends the whole program and not just the
            // test. The failure is added first to get its message out.
            std::abort();
        }
        return std::move(*c);
    }

    // Returns false when the compositor refuses the frame. `reuse` says that the target still
    // holds the last composition, so bins whose hashes have not changed may be skipped; false
    // composes every bin.
    bool dispatch(gpu2d::GpuCompositor& c, const sprites::GpuFrame& f, const Canvas& target, bool reuse) {
        return c.dispatch(device(), device().queue(), f, target.storage, reuse);
    }
};

const vantrel::text::test::TestFonts& fonts() {
    const auto* f = vantrel::text::test::test_fonts().get();
    if (!f) throw std::runtime_error(vantrel::text::test::test_fonts().error());
    return *f;
}

// One layer in two forms: the frame to give the GPU, and the pixels it is expected to produce.
struct Built {
    sprites::GpuFrame frame;
    std::vector<std::uint8_t> cpu;  // compose_layer plus put_backdrop
};

// The frame of the layer and the processor's canvas, composed with `backdrop` (bit 0 on, the
// colour above) or, when given, the canvas without it that `cpu` holds.
Built build(const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank, sprites::GpuBuildCache& cache,
            std::uint32_t backdrop, std::optional<std::vector<std::uint8_t>> cpu = std::nullopt) {
    const std::size_t w = layer.canvas_width(), h = layer.canvas_height();
    // The target rectangle is the whole canvas, so both compositors cover every pixel.
    const sprites::ComposeTarget target{{0, 0, w, h}, w, h, layer.multiple(), 0};
    // The same slot draws feed the frame and the processor's canvas, so a difference between the
    // two comes from the composing and not from the preparation.
    const sprites::SlotDraws draws = sprites::prepare_slot_draws(layer, bank, target);
    Built b{sprites::build_gpu_frame(layer, bank, draws, target, cache, backdrop), layer.new_canvas()};
    // A canvas passed in must lack the backdrop, as put_backdrop adds it below. Passing it saves
    // composing the same layer again for each backdrop.
    if (cpu) b.cpu = std::move(*cpu);
    else sprites::compose_layer(layer, bank, draws, target, b.cpu);
    // Shifting by 8 drops the flag byte and leaves the colour: 0x3060C001 >> 8 = 0x3060C0.
    if (backdrop & 1) sprites::put_backdrop(layer, b.cpu, backdrop >> 8, {0, 0, w, h});
    return b;
}

// --- bit-exact on lavapipe -------------------------------------------------------------------

class GpuComposeScreens : public ComposeTest, public testing::WithParamInterface<std::string> {};

// Multiples 1 to 4 without a margin, and a canvas 641 wide (multiple 1, margin 1), whose last
// column of bins is one pixel wide. (lavapipe takes seconds for a canvas of multiple 4.)
TEST_P(GpuComposeScreens, ReadBackAsTheCpuCompositorAndTheInterpreter) {
    const auto screens = testkit::synth_screens(vantrel::text::test::screen_fonts(fonts()), {0, 1}, GetParam());
    ASSERT_EQ(screens.size(), 8u);
    // One compositor serves all the screens, so its buffers carry over from one canvas size to the
    // next.
    auto c = compositor();
    std::size_t composed = 0;
    for (const auto& screen : screens) {
        const auto snap = screen.layer.snapshot(*screen.bank);
        const sprites::SpriteLayer& layer = snap.get();
        // Of the canvases with a margin only the one at multiple 1 stays. With the four that have
        // no margin this makes the 5 counted at the end.
        if (layer.wide != 0 && layer.multiple() != 1) continue;
        ++composed;
        const auto w = static_cast<std::uint32_t>(layer.canvas_width());
        const auto h = static_cast<std::uint32_t>(layer.canvas_height());
        const Canvas target = canvas(w, h);
        std::optional<std::vector<std::uint8_t>> plain;
        // 0 has to come first: that pass leaves `plain` without a backdrop, and the later passes
        // put theirs on a copy of it.
        for (const std::uint32_t backdrop : {0u, 0x3060C0u << 8 | 1u, 0xFFFFFFu << 8 | 1u}) {  // white wraps
            sprites::GpuBuildCache cache;
            const Built b = build(layer, *screen.bank, cache, backdrop, plain);
            if (!plain) plain = b.cpu;
            ASSERT_FALSE(b.frame.records.empty()) << screen.name;
            // The passes share one target, so reuse is off and each dispatch composes the whole
            // canvas.
            ASSERT_TRUE(dispatch(c, b.frame, target, false)) << screen.name;
            EXPECT_TRUE(c.last_dispatch().dispatched);
            const auto got = read(target);
            // Two separate checks: the processor's pixels test the frame and the shader together,
            // while the interpreter reads the same records as the shader. If only the first fails,
            // the records themselves are the place to look.
            EXPECT_EQ(canvas_difference(b.cpu, got, w), "") << screen.name << " backdrop " << (backdrop & 1);
            EXPECT_EQ(canvas_difference(sprites::interpret_gpu_frame(b.frame), got, w), "")
                << screen.name << " backdrop " << (backdrop & 1);
        }
    }
    EXPECT_EQ(composed, 5u);
}

// The family's name becomes part of the test's name, so it may hold only characters that
// googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Families, GpuComposeScreens, testing::ValuesIn(testkit::screen_families()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// --- bins and dirty bins -----------------------------------------------------------------------

// A frame of no records on a canvas of w × h at multiple 1, with a tile bank of its own.
sprites::GpuFrame empty_frame(std::uint32_t w, std::uint32_t h, std::uint64_t bank_id = 1) {
    // All 256 palettes exist but are unset. The bank holds no tiles, yet its id still matters: the
    // compositor uploads a bank again when the id differs from the last one.
    sprites::GpuFrame f;
    f.width = w;
    f.height = h;
    f.scale = 1;
    f.palettes.resize(256);
    auto bank = std::make_shared<sprites::TileBank>();
    bank->unique_id = bank_id;
    f.bank = bank;
    return f;
}

// The box is x0, y0, x1, y1 with the ends left out, and red is the lowest byte of `rgba`.
void push_fill(sprites::GpuFrame& f, std::array<std::int64_t, 4> box, std::uint32_t rgba) {
    const std::uint32_t params[] = {rgba};
    sprites::push_record(f, sprites::DrawKind::Fill, box, {}, params);
}

// The bins from 0 to n - 1 in rising order, the order in which dirty bins are listed.
std::vector<std::uint32_t> all_bins(std::size_t n) {
    std::vector<std::uint32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint32_t>(i);
    return v;
}

// Bins are 64 pixels square and a partial one counts as a whole. 640 × 480 gives 10 × 8 = 80 bins,
// 641 × 480 gives 11 × 8 = 88, and 64 × 65 gives 1 × 2 = 2.
TEST_F(ComposeTest, BinsCoverTheCanvasAndInvocationsOutsideItWriteNothing) {
    auto c = compositor();
    struct Case { std::uint32_t w, h; std::size_t bins; };
    for (const Case k : {Case{640, 480, 80}, Case{641, 480, 88}, Case{64, 65, 2}}) {
        // A bigger texture, patterned, so a write past the canvas would show.
        const Canvas target = canvas(700, 500);
        std::vector<std::uint8_t> pattern(700 * 500 * 4);
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
        ASSERT_TRUE(device().queue().write_texture(target.texture, 0, 0, 0, 700, 500, pattern, 700 * 4));
        sprites::GpuFrame f = empty_frame(k.w, k.h);
        push_fill(f, {0, 0, k.w, k.h}, 0x80402010u);
        // Every bin is dirty even with reuse on. The first case has no earlier hashes, and each
        // later one has another canvas size, which enters the frame hash and through it every
        // bin's hash.
        ASSERT_TRUE(dispatch(c, f, target, true)) << k.w;
        EXPECT_EQ(c.bin_hashes().size(), k.bins) << k.w;
        EXPECT_EQ(c.last_dispatch().dirty, all_bins(k.bins)) << k.w;
        const auto got = read(target);
        // Counts wrong bytes and checks once, as a check for each of the 1400000 bytes would flood
        // the output on a failure.
        std::size_t wrong = 0;
        for (std::size_t y = 0; y < 500; ++y)
            for (std::size_t x = 0; x < 700; ++x) {
                const std::size_t i = (y * 700 + x) * 4;
                const bool inside = x < k.w && y < k.h;
                // 0x80402010 as bytes in memory, lowest first. The canvas beneath is transparent,
                // so the colour arrives unchanged.
                const std::uint8_t fill[4] = {0x10, 0x20, 0x40, 0x80};
                for (std::size_t ch = 0; ch < 4; ++ch) wrong += got[i + ch] != (inside ? fill[ch] : pattern[i + ch]);
            }
        EXPECT_EQ(wrong, 0u) << k.w << " × " << k.h;
    }
}

// Each step changes the layer left by the one before, so their order matters. The 32-pixel sprite
// at (100, 100) spans 100 to 131 both ways, hence columns 1 and 2 of rows 1 and 2: bins 11, 12, 21
// and 22. At (300, 10) it spans columns 4 and 5 of row 0: bins 4 and 5. A move dirties both sets,
// because the old place has to be cleared.
TEST_F(ComposeTest, MovingOneSpriteComposesTheBinsUnderItsOldAndNewBoxes) {
    sprites::SpriteLayer layer = testkit::palette_layer(1, 0);
    const auto bank = testkit::screen_bank(vantrel::text::test::screen_fonts(fonts()), 1, false);
    // This fill stays where it is, so its bins are dirty only when everything is composed.
    layer.push_widget(0, {500, 300, 40, 40}, {sprites::WidgetKind::Fill{2, 7}});
    // A reference into the layer, so the steps' changes to `slot` are seen by the next build.
    sprites::Slot& slot = layer.slots[5];
    slot.tbl = testkit::screen_art::small;  // 32 × 32 pixels
    slot.pal = 1;
    slot.layer = 1;
    slot.x = 100;
    slot.y = 100;
    sprites::GpuBuildCache cache;
    auto c = compositor();
    const Canvas target = canvas(640, 480);
    struct Step {
        std::function<void()> change;
        bool reuse;
        std::vector<std::uint32_t> dirty;  // bins_x = 10
    };
    const Step steps[] = {
        {[] {}, true, all_bins(80)},                           // the first composition
        {[&] { slot.x = 300, slot.y = 10; }, true, {4, 5, 11, 12, 21, 22}},  // rows 0; 1 and 2
        {[] {}, true, {}},                                     // unchanged
        {[] {}, false, all_bins(80)},                          // another compositor drew in between
        // A slot's palette reaches its record through the palette's hash.
        {[&] { layer.palettes[1].colours[3] ^= 0x010101u; }, true, {4, 5}},
        // A palette no record reads changes nothing.
        {[&] { layer.palettes[3].colours[3] ^= 0x010101u; }, true, {}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].change();
        const Built b = build(layer, *bank, cache, 0);
        ASSERT_TRUE(dispatch(c, b.frame, target, steps[i].reuse)) << i;
        EXPECT_EQ(c.last_dispatch().dirty, steps[i].dirty) << i;
        // With no dirty bin there is nothing to run, so the compute pass is left out altogether.
        EXPECT_EQ(c.last_dispatch().dispatched, !steps[i].dirty.empty()) << i;
        // Checked after the skipped steps too: the target must still show the right picture when
        // nothing was composed.
        EXPECT_EQ(canvas_difference(b.cpu, read(target), 640), "") << i;
    }
}

// The backdrop covers x from bd_x0 up to but not including bd_x1, and y from 0 up to but not
// including bd_y1. The four points sit on its edges: (20, 0) and (149, 79) are the corners inside,
// while (19, 0) and (20, 80) are just outside.
TEST_F(ComposeTest, AFrameWithoutRecordsGivesTransparentPixelsAndTheBackdrop) {
    sprites::GpuFrame f = empty_frame(200, 100);
    f.bd_on = 1;
    f.bd_rgb = 10 | 20 << 8 | 30 << 16;
    f.bd_x0 = 20;
    f.bd_x1 = 150;
    f.bd_y1 = 80;
    auto c = compositor();
    const Canvas target = canvas(200, 100);
    ASSERT_TRUE(dispatch(c, f, target, false));
    const auto got = read(target);
    EXPECT_EQ(canvas_difference(sprites::interpret_gpu_frame(f), got, 200), "");
    const auto at = [&](std::size_t x, std::size_t y) {
        return std::vector<std::uint8_t>(got.begin() + (y * 200 + x) * 4, got.begin() + (y * 200 + x) * 4 + 4);
    };
    EXPECT_EQ(at(20, 0), (std::vector<std::uint8_t>{10, 20, 30, 255}));
    EXPECT_EQ(at(149, 79), (std::vector<std::uint8_t>{10, 20, 30, 255}));
    EXPECT_EQ(at(19, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(at(20, 80), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST_F(ComposeTest, TheBackdropWrapsEachChannel) {
    sprites::GpuFrame f = empty_frame(4, 1);
    // Red and blue exceed the alpha of 100. With premultiplied colours no greater than alpha the
    // sum could not pass 255, and nothing would wrap.
    push_fill(f, {0, 0, 4, 1}, 200 | 0u << 8 | 250u << 16 | 100u << 24);
    f.bd_on = 1;
    f.bd_rgb = 255 | 0 << 8 | 40 << 16;
    f.bd_x1 = 4;
    f.bd_y1 = 1;
    auto c = compositor();
    const Canvas target = canvas(4, 1);
    ASSERT_TRUE(dispatch(c, f, target, false));
    const auto got = read(target);
    // 200 + 255 × 155 ÷ 255 = 355 and 250 + 40 × 155 ÷ 255 = 274 wrap modulo 256 to 99 and 18.
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 4), (std::vector<std::uint8_t>{99, 0, 18, 255}));
}

// --- uploads -------------------------------------------------------------------------------------

TEST_F(ComposeTest, TheBankGoesUpOncePerIdAndPalettesOnlyWhenSetAndChanged) {
    auto c = compositor();
    const Canvas target = canvas(64, 64);
    sprites::GpuFrame f = empty_frame(64, 64, 1);
    // No record in this test reads a palette, so the writes follow from the palettes' own state
    // and not from the bins composed.
    for (std::size_t p : {1, 2, 7}) {
        f.palettes[p].set = 1;
        f.palettes[p].colours.fill(static_cast<std::uint32_t>(p));
    }
    f.palettes[9].colours.fill(9);  // unset: never written
    // A change to the frame, then what the next dispatch must upload: whether the bank goes up,
    // and the indices of the palettes written.
    struct Step {
        std::function<void()> change;
        bool bank;
        std::vector<std::uint32_t> palettes;
    };
    const Step steps[] = {
        {[] {}, true, {1, 2, 7}},
        {[] {}, false, {}},
        {[&] { f.palettes[2].colours[200] = 5; }, false, {2}},
        {[&] { f.palettes[9].colours[0] = 1; }, false, {}},
        // Unset, palette 2 keeps what the buffer holds: set again with the same colours it
        // needs no write.
        {[&] { f.palettes[2].set = 0; }, false, {}},
        {[&] { f.palettes[2].set = 1; }, false, {}},
        {[&] { f.bank = std::make_shared<sprites::TileBank>(sprites::TileBank{{1, 2, 3}, {}, 1, 2}); }, true, {}},
        {[] {}, false, {}},
    };
    // The steps share one compositor and one frame, so each expects only what differs from what
    // the buffers already hold.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].change();
        ASSERT_TRUE(dispatch(c, f, target, true)) << i;
        EXPECT_EQ(c.last_dispatch().bank_uploaded, steps[i].bank) << i;
        EXPECT_EQ(c.last_dispatch().palettes_written, steps[i].palettes) << i;
    }
}

// Blobs of n bytes, each byte `value`.
sprites::Blob bytes_of(std::size_t n, std::uint8_t value) { return sprites::bytes_blob(std::vector<std::uint8_t>(n, value)); }

TEST_F(ComposeTest, BlobsTakeWholeWordsPaddedWithZeros) {
    // The first frame fills the blob buffer with 0xFF; the second does not fit after it, so it
    // goes up from 0 over those bytes.
    auto c = compositor(options(std::nullopt, 64));
    // Two pixels are enough to show the two words of the 5-byte blob.
    const Canvas target = canvas(2, 1);
    sprites::GpuFrame first = empty_frame(2, 1);
    first.blobs = {bytes_of(64, 0xFF)};
    ASSERT_TRUE(dispatch(c, first, target, false));
    EXPECT_EQ(c.blob_cursor(), 64u);

    sprites::GpuFrame f = empty_frame(2, 1);
    // Offsets are counted in words. The empty blob still takes one word, the 5 bytes take two and
    // the 3 bytes take one, so the blobs start at 0, 1 and 3, and the cursor ends at 4 words = 16
    // bytes.
    f.blobs = {bytes_of(0, 0), sprites::bytes_blob({1, 2, 3, 4, 5}), bytes_of(3, 9)};
    // An image two pixels wide reads the 5-byte blob's two words as colours.
    const std::uint32_t params[] = {0, 0, 2, 0, 0, 0};
    sprites::push_record(f, sprites::DrawKind::Image, {0, 0, 2, 1}, {}, params);
    // Record 0 gets the offset of blob 1 in its fourth parameter. The 0 given for it in `params`
    // is only a place holder until the record is patched.
    f.blob_entries = {{0, static_cast<std::uint8_t>(sprites::record_param + 3), 1}};
    ASSERT_TRUE(dispatch(c, f, target, false));
    EXPECT_TRUE(c.last_dispatch().blobs_reset);
    EXPECT_EQ(c.blob_buffer_size(), 64u);
    EXPECT_EQ(c.blob_offsets(), (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(c.blob_cursor(), 16u);
    // The second word reads 5, 0, 0, 0. Without the zero padding the 0xFF bytes of the first frame
    // would still show there.
    EXPECT_EQ(read(target), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST_F(ComposeTest, BlobsResetWhenTheCursorWouldOverflowAndGrowToTwiceTheFrameWithinTheLimit) {
    constexpr std::uint64_t kLimit = 300002;  // rounded down to 300000
    auto c = compositor(options(kLimit, 64));
    const Canvas target = canvas(64, 64);
    // These are made once and shared by the steps, because a blob is recognised by its address and
    // not its contents. The 38 bytes of `b` take 40 in the buffer.
    const sprites::Blob a = bytes_of(40, 1), b = bytes_of(38, 2), big = bytes_of(200000, 3),
                        too_big = bytes_of(300001, 4);
    struct Step {
        std::vector<sprites::Blob> blobs;
        bool ok;
        bool reset;
        std::size_t written;
        std::uint64_t size, cursor;
        bool all_bins;  // the bin hashes were forgotten
    };
    // In the second step the reset drops `a` as well, so both blobs are written again. 80 + 200000
    // does not fit in 160, which brings the next reset, and its doubling stops at 300000. After
    // the refusal the compositor starts from nothing, so `a` is written at 0 without a reset being
    // reported, and the buffer keeps its size.
    const Step steps[] = {
        {{a}, true, false, 1, 64, 40, true},
        {{a, b}, true, true, 2, 160, 80, true},    // 40 + 40 > 64: grown to 2 × 80
        {{a, b}, true, false, 0, 160, 80, false},  // already there
        {{b}, true, false, 0, 160, 80, false},     // blobs no record names change no bin
        {{big}, true, true, 1, 300000, 200000, true},  // 2 × 200000 is more than the limit
        {{too_big}, false, true, 0, 300000, 0, true},
        {{a}, true, false, 1, 300000, 40, true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        sprites::GpuFrame f = empty_frame(64, 64);
        f.blobs = steps[i].blobs;
        EXPECT_EQ(dispatch(c, f, target, true), steps[i].ok) << i;
        // A refused step is checked only for being refused. The rest of its row is not compared.
        if (!steps[i].ok) continue;
        EXPECT_EQ(c.last_dispatch().blobs_reset, steps[i].reset) << i;
        EXPECT_EQ(c.last_dispatch().blobs_written, steps[i].written) << i;
        EXPECT_EQ(c.blob_buffer_size(), steps[i].size) << i;
        EXPECT_EQ(c.blob_cursor(), steps[i].cursor) << i;
        // A 64 × 64 canvas is a single bin, so the dirty list holds either one entry or none.
        EXPECT_EQ(c.last_dispatch().dirty.size(), steps[i].all_bins ? 1u : 0u) << i;
    }
}

TEST_F(ComposeTest, LongUnusedBlobsArePrunedAboveFourThousandAndNinetySix) {
    auto c = compositor();
    const Canvas target = canvas(64, 64);
    sprites::GpuFrame many = empty_frame(64, 64);
    // The blobs all have the same bytes but are separate objects, so each is uploaded and counted
    // by itself.
    for (std::size_t i = 0; i < 4097; ++i) many.blobs.push_back(bytes_of(4, 1));
    ASSERT_TRUE(dispatch(c, many, target, true));  // dispatch 1
    sprites::GpuFrame one = empty_frame(64, 64);
    one.blobs = {bytes_of(4, 2)};
    ASSERT_TRUE(dispatch(c, one, target, true));  // 2
    EXPECT_EQ(c.uploaded_blobs(), 4098u);
    // Dispatch 600 is 599 after the many blobs' last use: kept, and nothing is composed.
    while (c.dispatches() < 600) ASSERT_TRUE(dispatch(c, one, target, true));
    EXPECT_EQ(c.last_dispatch().blobs_pruned, 0u);
    EXPECT_TRUE(c.last_dispatch().dirty.empty());
    ASSERT_TRUE(dispatch(c, one, target, true));  // 601
    // At dispatch 601 the many blobs have gone unused for 600 dispatches, one more than above, and
    // the 4098 blobs held are over the threshold. Only the one in use stays.
    EXPECT_EQ(c.last_dispatch().blobs_pruned, 4097u);
    EXPECT_EQ(c.uploaded_blobs(), 1u);
    // Pruning also forgets the bin hashes, so the bin is composed again though the frame is the
    // same.
    EXPECT_EQ(c.last_dispatch().dirty, all_bins(1));
    // 4098 blobs of 4 bytes: the cursor still stands at 16392, as dropping entries does not move
    // it back.
    EXPECT_EQ(c.blob_cursor(), 4u * 4098);  // the space comes back at the next reset only
}

// --- limits ----------------------------------------------------------------------------------------

TEST_F(ComposeTest, TheFrameBufferGrowsInPowersOfTwoWithinTheLimitAndAFrameBeyondItIsRefused) {
    constexpr std::uint64_t kLimit = 300000;
    auto c = compositor(options(kLimit));
    // The size before any frame, and the first of the powers of two that the cases step through.
    EXPECT_EQ(c.frame_buffer_size(), 65536u);
    // One pixel, so that thousands of records compose quickly: the last fill shows.
    const Canvas target = canvas(1, 1);
    struct Case {
        // Of the 33 words 32 are the record itself. For 400 records that is (400 × 33 + 3) × 4 =
        // 52812 bytes.
        std::size_t records;  // 33 words each, and 3 more
        bool ok;
        std::uint64_t size;
    };
    const Case cases[] = {
        {400, true, 65536},     // 52812 bytes
        {600, true, 131072},    // 79212
        {1700, true, 262144},   // 224412
        {2100, true, 300000},   // 277212: the next power of two is past the limit
        {2300, false, 300000},  // 303612
        {10, true, 300000},
    };
    // The cases run in order on one compositor. The buffer does not shrink, so the last case, with
    // 10 records, still finds 300000 bytes; it also shows that a refusal leaves the compositor
    // usable.
    for (const Case& k : cases) {
        sprites::GpuFrame f = empty_frame(1, 1);
        // Each fill is opaque and carries its own number in the low bytes, so the pixel tells
        // which record was drawn last.
        for (std::size_t i = 0; i < k.records; ++i) push_fill(f, {0, 0, 1, 1}, 0xFF000000u | static_cast<std::uint32_t>(i));
        EXPECT_EQ(dispatch(c, f, target, false), k.ok) << k.records;
        EXPECT_EQ(c.frame_buffer_size(), k.size) << k.records;
        // With 600 records the last is number 599 = 0x257, so red is 0x57 and green is 0x02.
        const auto last = static_cast<std::uint8_t>(k.records - 1), high = static_cast<std::uint8_t>((k.records - 1) >> 8);
        if (k.ok) {
            EXPECT_EQ(read(target), (std::vector<std::uint8_t>{last, high, 0, 255})) << k.records;
        }
    }
}

TEST_F(ComposeTest, ATargetThatCannotTakeTheFrameIsRefused) {
    auto c = compositor();
    // One column short of the frame's 64, which is enough for a refusal.
    const Canvas small = canvas(63, 64);
    sprites::GpuFrame f = empty_frame(64, 64);
    push_fill(f, {0, 0, 64, 64}, 0xFF0000FFu);
    EXPECT_FALSE(dispatch(c, f, small, true));
    // An sRGB view is no storage view.
    const Canvas right = canvas(64, 64);
    EXPECT_FALSE(c.dispatch(device(), device().queue(), f, right.srgb, true));
    // An empty view is refused with a false result as well, without ending the program.
    EXPECT_FALSE(c.dispatch(device(), device().queue(), f, gpu::TextureView{}, true));
    // Everything is uploaded afresh after a refusal, and composes.
    EXPECT_TRUE(dispatch(c, f, right, true));
    EXPECT_TRUE(c.last_dispatch().bank_uploaded);
    EXPECT_EQ(c.last_dispatch().dirty, all_bins(1));
    EXPECT_EQ(canvas_difference(sprites::interpret_gpu_frame(f), read(right), 64), "");
}

TEST_F(ComposeTest, ABankBeyondTheLimitIsRefused) {
    auto c = compositor(options(262144));
    const Canvas target = canvas(64, 64);
    sprites::GpuFrame f = empty_frame(64, 64);
    push_fill(f, {0, 0, 64, 64}, 0xFF0000FFu);
    // 65537 words are 262148 bytes, one word over the limit of 262144. The bank below has 65536
    // words and meets the limit exactly, so the limit itself is allowed.
    f.bank = std::make_shared<sprites::TileBank>(sprites::TileBank{std::vector<std::uint32_t>(65537, 0), {}, 1, 5});
    EXPECT_FALSE(dispatch(c, f, target, true));
    f.bank = std::make_shared<sprites::TileBank>(sprites::TileBank{std::vector<std::uint32_t>(65536, 0), {}, 1, 6});
    EXPECT_TRUE(dispatch(c, f, target, true));
}

TEST_F(ComposeTest, LavapipeCanCompose) {
    // The test has one form for an adapter, used before a device exists, and one for a device
    // already made. Both must agree here.
    EXPECT_TRUE(gpu2d::gpu_can_compose(*adapter_));
    EXPECT_TRUE(gpu2d::gpu_can_compose(device()));
}

// --- without a device ----------------------------------------------------------------------------

TEST(GpuCompose, AdapterRecordsAreTestedAtEveryThreshold) {
    // Exactly the lowest values that pass. 256 invocations are one workgroup of 16 × 16 × 1.
    gpu::DeviceLimits good;
    good.max_storage_textures_per_stage = 1;
    good.max_storage_buffers_per_stage = 4;
    good.max_compute_workgroup_size = {16, 16, 1};
    good.max_compute_invocations = 256;
    struct Case {
        const char* what;
        std::function<void(gpu2d::AdapterRecord&)> change;
        bool can;
    };
    // Each row moves one value just past its threshold, so a false answer can come only from that
    // value.
    const Case cases[] = {
        {"the thresholds", [](auto&) {}, true},
        {"OpenGL", [](auto& a) { a.backend = gpu::Backend::Gl; }, false},
        {"storage textures 0", [](auto& a) { a.limits.max_storage_textures_per_stage = 0; }, false},
        {"storage buffers 3", [](auto& a) { a.limits.max_storage_buffers_per_stage = 3; }, false},
        {"workgroup x 15", [](auto& a) { a.limits.max_compute_workgroup_size[0] = 15; }, false},
        {"workgroup y 15", [](auto& a) { a.limits.max_compute_workgroup_size[1] = 15; }, false},
        {"invocations 255", [](auto& a) { a.limits.max_compute_invocations = 255; }, false},
        {"workgroup z 1 is enough", [](auto& a) { a.limits.max_compute_workgroup_size[2] = 1; }, true},
    };
    for (const auto& k : cases) {
        // A fresh record for each row, so a change does not carry over into the next.
        gpu2d::AdapterRecord a{gpu::Backend::Vulkan, good};
        k.change(a);
        EXPECT_EQ(gpu2d::gpu_can_compose(a), k.can) << k.what;
    }
}

TEST(GpuCompose, SipHashIsPythonsBytesHash) {
    // Python 3.11 hashes bytes with SipHash-1-3; PYTHONHASHSEED=0 makes both keys 0. The result
    // is read as a signed 64-bit number (and -1 would become -2, which none of these gives).
    std::vector<std::vector<std::uint8_t>> inputs;
    // The hash works on words of 8 bytes, so the lengths lie just below, at and just above its
    // multiples. There is no empty input: Python gives 0 for that without running the hash.
    for (std::size_t n : {1, 7, 8, 9, 15, 16, 17, 63, 64, 1000}) {
        std::vector<std::uint8_t> in(n);
        // Adding n makes inputs of different lengths differ from the first byte, so none is the
        // start of another.
        for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<std::uint8_t>(i * 37 + n);
        inputs.push_back(in);
    }
    std::string hex;
    for (const auto& in : inputs) {
        // The leading space separates the arguments. Hex digits need no quoting in the shell.
        hex += ' ';
        for (std::uint8_t b : in) hex += fmt::format("{:02x}", b);
    }
    // The seed is read at start: python3 starts itself again with it, which leaves this
    // process's environment alone.
    int status = -1;
    const std::string out = testkit::run_command(
        "/usr/bin/python3 -c 'import os, sys; os.execve(sys.executable, [sys.executable, \"-c\", "
        "\"import sys\\nfor h in sys.argv[1:]: print(hash(bytes.fromhex(h)))\"] + sys.argv[1:], "
        "dict(os.environ, PYTHONHASHSEED=\"0\"))'" + hex,
        &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    // Python prints one line for each argument in the order given, so the lines pair up with
    // `inputs`.
    for (const auto& in : inputs) {
        std::int64_t want = 0;
        ASSERT_TRUE(lines >> want) << out;
        // The cast reads the unsigned result in Python's signed form, with the bits unchanged.
        EXPECT_EQ(static_cast<std::int64_t>(gpu2d::siphash13(in)), want) << in.size() << " bytes";
        // Fed in pieces of 3, the same.
        gpu2d::SipHasher13 h;
        // Pieces of 3 do not line up with words of 8, so the hasher has to carry an unfinished
        // word from one write to the next. The last piece may be shorter: 1000 bytes end with a
        // piece of 1.
        for (std::size_t i = 0; i < in.size(); i += 3)
            h.write(std::span(in).subspan(i, std::min<std::size_t>(3, in.size() - i)));
        EXPECT_EQ(static_cast<std::int64_t>(h.finish()), want) << in.size() << " bytes in pieces";
    }
}

TEST(GpuCompose, GlobalsLayout) {
    struct Field { std::size_t offset, want; const char* name; };
    using G = gpu2d::Globals;
    // The shader finds the fields by offset, so a member moved or added in the middle would make
    // it read the wrong values. Sixteen fields of 4 bytes, the two pads included, fill 64 bytes.
    const Field fields[] = {
        {offsetof(G, cw), 0, "cw"},          {offsetof(G, ch), 4, "ch"},
        {offsetof(G, s), 8, "s"},            {offsetof(G, bins_x), 12, "bins_x"},
        {offsetof(G, ntiles), 16, "ntiles"}, {offsetof(G, zero), 20, "zero"},
        {offsetof(G, bd_on), 24, "bd_on"},   {offsetof(G, bd_rgb), 28, "bd_rgb"},
        {offsetof(G, bd_x0), 32, "bd_x0"},   {offsetof(G, bd_x1), 36, "bd_x1"},
        {offsetof(G, bd_y1), 40, "bd_y1"},   {offsetof(G, bins_off), 44, "bins_off"},
        {offsetof(G, entries_off), 48, "entries_off"}, {offsetof(G, dirty_off), 52, "dirty_off"},
        {offsetof(G, pad1), 56, "pad1"},     {offsetof(G, pad2), 60, "pad2"},
    };
    for (const auto& f : fields) EXPECT_EQ(f.offset, f.want) << f.name;
}

// Little-endian bytes of the hashes' input.
struct Feed {
    std::vector<std::uint8_t> bytes;
    Feed& w(std::uint64_t v) { return put(v, 8); }
    Feed& u32(std::uint32_t v) { return put(v, 4); }
    // Copies memory as it lies, so for arrays of 32-bit words it gives little-endian bytes only on
    // a little-endian machine.
    Feed& raw(const void* p, std::size_t n) {
        bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
        return *this;
    }
    Feed& put(std::uint64_t v, std::size_t n) {
        // Lowest byte first: 0x30201 in 4 bytes becomes 01 02 03 00.
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::uint64_t hash() const { return gpu2d::siphash13(bytes); }
};

TEST(GpuCompose, HashesAreFedAsLaidOutAndPalettesReachSlotsAndParts) {
    sprites::GpuFrame f = empty_frame(100, 70, 77);
    f.scale = 2;
    f.bd_on = 1;
    f.bd_rgb = 0x30201;
    f.bd_x0 = 5;
    f.bd_x1 = 95;
    f.bd_y1 = 60;
    // Only 4 palettes, so that index 4 lies beyond the frame and its hash can be checked to stay
    // 0.
    f.palettes.resize(4);
    for (std::size_t p : {1, 3}) {
        f.palettes[p].set = 1;
        for (std::uint32_t i = 0; i < 256; ++i) f.palettes[p].colours[i] = i * 3 + static_cast<std::uint32_t>(p);
    }
    const sprites::Blob art = bytes_of(10, 1), base = bytes_of(6, 2), cover = bytes_of(6, 3);
    std::uint32_t slot[23]{};
    slot[12] = 1;
    // Parameter 15 of the slot refers to this blob. push_record adds the blobs to the frame in
    // turn, giving `art` 0, `base` 1 and `cover` 2.
    const sprites::BlobRef slot_refs[] = {{15, art}};
    sprites::push_record(f, sprites::DrawKind::Slot, {0, 0, 70, 70}, {}, slot, slot_refs);
    std::uint32_t part[11]{};
    part[7] = 3;
    const sprites::BlobRef part_refs[] = {{6, base}, {8, cover}};
    // The canvas of 100 × 70 has 2 × 2 bins. The slot's box reaches 70 both ways and so touches
    // all four, the part at x = 65 lies in bin 1 only, and the fill lies in bin 0 only.
    sprites::push_record(f, sprites::DrawKind::Part, {65, 0, 66, 1}, {}, part, part_refs);
    push_fill(f, {0, 0, 1, 1}, 0xFF0000FFu);

    // In words: 10 bytes take 3 and 6 bytes take 2, so the blobs start at 0, 3 and 5.
    const std::vector<std::uint32_t> offsets = {0, 3, 5};
    const auto patched = gpu2d::patch_records(f, offsets);
    const auto bins = sprites::bin_records(f);
    const gpu2d::FrameHashes h = gpu2d::hash_frame(f, patched, bins);

    // A set palette is fed as 1, the number of colours and their 1024 bytes. An unset one is a
    // single 0, whatever colours it holds.
    const auto palette = [&](std::size_t p) {
        Feed fd;
        if (f.palettes[p].set) fd.w(1).w(256).raw(f.palettes[p].colours.data(), 1024);
        else fd.w(0);
        return fd.hash();
    };
    EXPECT_EQ(h.palettes[0], palette(0));
    EXPECT_EQ(h.palettes[1], palette(1));
    EXPECT_EQ(h.palettes[3], palette(3));
    EXPECT_EQ(h.palettes[4], 0u);  // beyond the frame's palettes
    // A record is fed as its word count, its 32 patched words, the number of its blobs, the
    // address and length of each, and last the hash of its palette if it reads one. A blob's
    // contents are not fed, so changed bytes have to come in a new blob.
    const auto record = [&](std::size_t r, std::vector<sprites::Blob> blobs, std::optional<std::uint64_t> pal) {
        Feed fd;
        fd.w(32).raw(patched.data() + r * 32, 128).w(blobs.size());
        for (const auto& b : blobs) fd.w(reinterpret_cast<std::uintptr_t>(b.address())).w(b.byte_length());
        if (pal) fd.w(*pal);
        return fd.hash();
    };
    ASSERT_EQ(h.records.size(), 3u);
    EXPECT_EQ(h.records[0], record(0, {art}, palette(1)));
    EXPECT_EQ(h.records[1], record(1, {base, cover}, palette(3)));
    EXPECT_EQ(h.records[2], record(2, {}, std::nullopt));
    // With the backdrop on, a 1 and a 4 come before its four values. Further down, with it off, a
    // single 0 takes the place of them all.
    const std::uint64_t frame =
        Feed{}.u32(100).u32(70).u32(2).w(1).w(4).u32(0x30201).u32(5).u32(95).u32(60).w(77).hash();
    EXPECT_EQ(h.frame, frame);
    ASSERT_EQ(h.bins.size(), 4u);  // 2 × 2
    // A bin is the frame's hash followed by those of its records in drawing order, so a change to
    // the size, scale, backdrop or bank id makes every bin dirty.
    EXPECT_EQ(h.bins[0], Feed{}.w(frame).w(h.records[0]).w(h.records[2]).hash());
    EXPECT_EQ(h.bins[1], Feed{}.w(frame).w(h.records[0]).w(h.records[1]).hash());
    EXPECT_EQ(h.bins[3], Feed{}.w(frame).w(h.records[0]).hash());
    EXPECT_EQ(Feed{}.u32(100).u32(70).u32(2).w(0).w(77).hash(),
              [&] {
                  sprites::GpuFrame off = f;
                  off.bd_on = off.bd_rgb = off.bd_x0 = off.bd_x1 = off.bd_y1 = 0;
                  return gpu2d::hash_frame(off, patched, bins).frame;
              }());

    // A palette change reaches the slot through p12 and the part through p7, nothing else.
    struct Case { std::size_t palette; std::array<bool, 3> changed; };
    for (const Case k : {Case{1, {true, false, false}}, Case{3, {false, true, false}}, Case{2, {false, false, false}}}) {
        sprites::GpuFrame g = f;
        // One flipped bit in one colour. The patched records and the bins are passed in as before,
        // so only the palette's hash can carry the change.
        g.palettes[k.palette].colours[9] ^= 1;
        const auto changed = gpu2d::hash_frame(g, patched, bins).records;
        for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(changed[r] != h.records[r], k.changed[r]) << k.palette << ' ' << r;
    }
}

TEST(GpuCompose, ABlobEntryOutOfRangeStopsTheProgram) {
    sprites::GpuFrame f = empty_frame(64, 64);
    push_fill(f, {0, 0, 1, 1}, 0);
    f.blobs = {bytes_of(4, 1)};
    const std::vector<std::uint32_t> offsets = {7};
    // The members are in the order record, word, blob. Each entry breaks one bound: record 1 of
    // one, blob 1 of one, word 32 of 32.
    const sprites::BlobEntry bad[] = {{1, 9, 0}, {0, 9, 1}, {0, 32, 0}};  // record, blob, word
    for (const auto& e : bad) {
        f.blob_entries = {e};
        // The empty pattern accepts any message; what counts is that the call ends the process.
        EXPECT_DEATH(gpu2d::patch_records(f, offsets), "") << e.record << ' ' << int{e.word} << ' ' << e.blob;
    }
    // Word 31 is the last one in a record and still allowed. It receives the blob's offset of 7.
    f.blob_entries = {{0, 31, 0}};
    EXPECT_EQ(gpu2d::patch_records(f, offsets)[31], 7u);
}

}  // namespace
