// GPU frames: the records a layer yields, their blobs and caches, the tile bank, the frame
// comparison, the bins, the resample-list interning, and the record kinds' pixel rules as the
// interpreter applies them.

#include <gtest/gtest.h>

#include <bit>

#include "vantrel/sprites/gpu_frame.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/paper_art.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

namespace art = testkit::screen_art;

// Every slot placed here takes palette 1, the one hand_draw and sprite_frame also use. The index
// is not checked, so i must lie within the layer's slots.
void place(SpriteLayer& l, std::size_t i, std::int16_t tbl, std::int16_t x, std::int16_t y, std::uint8_t layer) {
    l.slots[i].tbl = tbl;
    l.slots[i].x = x;
    l.slots[i].y = y;
    l.slots[i].pal = 1;
    l.slots[i].layer = layer;
}

// The cache travels with the frame so that a test can compare the frame's blobs with the resample
// table they were made from.
struct Built {
    GpuBuildCache cache;
    GpuFrame frame;
};

// Takes the full route from layer to frame: slot draws are prepared for the whole canvas, then
// turned into records. The caller owns the cache, and passing the same one again is what lets two
// builds share blobs. Tests that need a particular SlotDraw skip this and call build_gpu_frame
// themselves.
GpuFrame build(const SpriteLayer& l, const SpriteBank& bank, GpuBuildCache& cache, std::uint32_t backdrop = 0) {
    const auto target = testkit::whole_canvas(l);
    return build_gpu_frame(l, bank, prepare_slot_draws(l, bank, target), target, cache, backdrop);
}

// A record is a flat run of words: the kind at 0, the box as x0, y0, x1, y1 at 1 to 4, the framing
// at 5 to 8, then the parameters from record_param on.
std::uint32_t param(const DrawRecord& r, std::size_t k) { return r[record_param + k]; }
DrawKind kind(const DrawRecord& r) { return static_cast<DrawKind>(r[0]); }

// The blob a record's parameter refers to.
const Blob& blob_of(const GpuFrame& f, std::size_t record, std::size_t k) {
    // An entry names its word by position in the whole record, not by parameter number, hence the
    // added record_param: parameter 3 is word 12.
    for (const BlobEntry& e : f.blob_entries)
        if (e.record == record && e.word == record_param + k) return f.blobs[e.blob];
    // ADD_FAILURE marks the test failed without leaving it, so a value still has to be returned.
    ADD_FAILURE() << "record " << record << " has no blob in parameter " << k;
    // Static because the function returns a reference, which must outlive the call.
    static const Blob none;
    return none;
}

// The length is rounded up to whole words, so a blob of 5 bytes gives (5 + 3) / 4 = 2 words.
std::vector<std::uint32_t> words_of(const Blob& b) {
    std::vector<std::uint32_t> w;
    for (std::size_t k = 0; k < (b.byte_length() + 3) / 4; ++k) w.push_back(b.word(k));
    return w;
}

// --- records ------------------------------------------------------------------------------

TEST(GpuFrameRecords, LayersGoFromThreeDownSlotsFromHighIndicesAndFansLast) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    place(l, 10, art::small, 10, 0, 2);
    place(l, 20, art::small, 20, 0, 2);
    place(l, 5, art::small, 5, 0, 3);
    // The fan's colour comes out with its red and blue bytes swapped: 0xFF112233 here is
    // 0xFF332211 in the Triangles record below.
    l.push_fan(std::array<std::array<std::int32_t, 2>, 3>{{{0, 0}, {50, 0}, {0, 50}}}, 0xFF112233);
    // Widgets share the layer numbers of the slots. Within a layer the slots come first, so this
    // fill follows slot 5 and the next one follows slots 20 and 10.
    l.push_widget(3, {100, 100, 10, 10}, {WidgetKind::Fill{1, 7}});
    l.push_widget(2, {120, 100, 10, 10}, {WidgetKind::Fill{1, 8}});
    GpuBuildCache cache;
    const GpuFrame f = build(l, *bank, cache);
    std::vector<std::pair<DrawKind, std::uint32_t>> seen;  // kind and slot x or fill colour
    for (const DrawRecord& r : f.records) seen.emplace_back(kind(r), param(r, 0));
    // The fill colours are read back from the frame itself, so the comparison with want checks
    // their places, not their values. The last expectation then shows that the two records really
    // hold different colours.
    const std::uint32_t fill7 = param(f.records[1], 0), fill8 = param(f.records[4], 0);
    const std::vector<std::pair<DrawKind, std::uint32_t>> want{
        {DrawKind::Slot, 5}, {DrawKind::Fill, fill7}, {DrawKind::Slot, 20}, {DrawKind::Slot, 10},
        {DrawKind::Fill, fill8}, {DrawKind::Triangles, 0xFF332211}};
    EXPECT_EQ(seen, want);
    EXPECT_NE(fill7, fill8);
}

TEST(GpuFrameRecords, FramingWordsFollowTheDesignColumnsOnlyOnAWideCanvas) {
    const auto bank = testkit::screen_bank({}, 2, false);
    struct Case {
        std::size_t wide;
        std::array<std::uint32_t, 4> framing;
    };
    // s 2, slot at y 10, one tile row: rows [20, 52); anchor 0 shifts by wide / 2.
    for (const Case& c : {Case{0, {0, 0, 0, 0}}, Case{37, {18, 18 + 1280, 20, 52}}}) {
        // With wide 37 the shift is 37 / 2 = 18 in whole numbers, and 1280 is 640 design columns
        // at s 2. The rows start at 10 · 2 = 20 and end 16 · 2 = 32 further down. With wide 0 all
        // four framing words stay 0 although the slot is listed as framed.
        SpriteLayer l = testkit::palette_layer(2, c.wide);
        place(l, 4, art::strip, 30, 10, 1);
        l.framed = {4};
        GpuBuildCache cache;
        const GpuFrame f = build(l, *bank, cache);
        ASSERT_EQ(f.records.size(), 1u) << c.wide;
        EXPECT_EQ((std::array{f.records[0][5], f.records[0][6], f.records[0][7], f.records[0][8]}), c.framing) << c.wide;
    }
}

// A slot draw made by hand: the records read only what the draw says.
SlotDraw hand_draw(const SpriteBank& bank, const SpriteLayer& l, std::int16_t tbl) {
    // The draw holds pointers into the bank and into the layer's palettes, so both must outlive it
    // and must not be moved while it is in use.
    SlotDraw d;
    d.bank = &bank;
    d.entry = &bank.entries()[static_cast<std::size_t>(tbl)];
    d.palette = &l.palettes[1].colours;
    d.cols = d.entry->cols;
    d.rows = d.entry->rows;
    // The default columns are the art's own, 0 to cols − 1, which make a single run. Tests replace
    // them to get side columns or gaps.
    for (std::uint32_t c = 0; c < d.cols; ++c) d.columns.push_back(static_cast<std::int32_t>(c));
    d.x = 100;
    d.y = 50;
    return d;
}

TEST(GpuFrameRecords, EachRunOfVisibleColumnsIsOneSlotRecord) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    place(l, 0, art::repeat, 100, 50, 1);
    // There is one entry per slot index. Entries left unset yield no record, so the record counts
    // below come from the draws filled in by hand.
    SlotDraws draws(layer_slots);
    SlotDraw d = hand_draw(*bank, l, art::repeat);
    // Out of order on purpose: sorted, the columns are −2 to 2 and 7 to 8. Each run becomes a
    // half-open range, [−2, 3) and [7, 9), with the negative start kept as its two's complement
    // word.
    d.columns = {8, -2, -1, 0, 1, 2, 7};
    d.full = true;
    draws[0] = d;
    GpuBuildCache cache;
    const GpuFrame f = build_gpu_frame(l, *bank, draws, testkit::whole_canvas(l), cache, 0);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ((std::pair{param(f.records[0], 3), param(f.records[0], 4)}), (std::pair{static_cast<std::uint32_t>(-2), 3u}));
    EXPECT_EQ((std::pair{param(f.records[1], 3), param(f.records[1], 4)}), (std::pair{7u, 9u}));
    // A side fill's box is the whole canvas.
    EXPECT_EQ((std::array{f.records[0][1], f.records[0][2], f.records[0][3], f.records[0][4]}),
              (std::array<std::uint32_t, 4>{0, 0, 640, 480}));
}

// Makes a part w pixels wide and 4 high, with one byte per pixel in each plane: base 0 throughout
// and coverage 255 throughout. Without an ink plane the pointer is still set, but the vector
// behind it is empty. That emptiness is what selects the single ink index instead.
text::TranslatedPart part_at(std::uint16_t x, std::uint16_t w, std::uint8_t ink_index, bool ink_plane) {
    text::TranslatedPart p;
    const std::size_t n = std::size_t{w} * 4;
    p.base = std::make_shared<const std::vector<std::uint8_t>>(n, 0);
    p.coverage = std::make_shared<const std::vector<std::uint8_t>>(n, 255);
    p.ink_plane = std::make_shared<const std::vector<std::uint8_t>>(ink_plane ? n : 0, 3);
    p.area = {x, 0, w, 4};
    p.ink_index = ink_index;
    return p;
}

TEST(GpuFrameRecords, TilemapOffsetAndPartInkWords) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    place(l, 0, art::lettered, 100, 50, 1);
    // The hand-made draw for this slot uses the entry of art::small, yet its record gets tilemap
    // offset 0. The offset is therefore looked up by the slot's tbl, and an index beyond the bank
    // falls back to 0.
    place(l, 1, 99, 0, 0, 1);  // an art entry beyond the bank's
    SlotDraws draws(layer_slots);
    SlotDraw d = hand_draw(*bank, l, art::lettered);
    d.parts = std::make_shared<const std::vector<text::TranslatedPart>>(
        std::vector{part_at(0, 8, 9, false), part_at(8, 8, 9, true)});
    draws[0] = d;
    draws[1] = hand_draw(*bank, l, art::small);
    GpuBuildCache cache;
    const GpuFrame f = build_gpu_frame(l, *bank, draws, testkit::whole_canvas(l), cache, 0);
    // Slot 1, then slot 0 with its two parts.
    ASSERT_EQ(f.records.size(), 4u);
    EXPECT_EQ(param(f.records[0], 11), 0u);
    EXPECT_EQ(param(f.records[1], 11), f.bank->offsets[art::lettered]);
    // Without this check, the equality above could hold merely because both sides were 0.
    EXPECT_NE(f.bank->offsets[art::lettered], 0u);
    EXPECT_EQ(param(f.records[1], 20), 2u);
    // Each part contributes its area as x, y, width and height: (0, 0, 8, 4) and (8, 0, 8, 4).
    EXPECT_EQ(words_of(blob_of(f, 1, 19)), (std::vector<std::uint32_t>{0, 0, 8, 4, 8, 0, 8, 4}));
    EXPECT_EQ(kind(f.records[2]), DrawKind::Part);
    // A part with one ink carries its index shifted up by 8 bits and leaves parameter 9 at 0. A
    // part with an ink plane has 1 in parameter 10 and the plane as the blob of parameter 9.
    EXPECT_EQ(param(f.records[2], 10), 9u << 8);
    EXPECT_EQ(param(f.records[2], 9), 0u);
    EXPECT_EQ(param(f.records[3], 10), 1u);
    // Equal addresses mean that the blob refers to the part's own plane rather than to a copy.
    EXPECT_EQ(blob_of(f, 3, 9).address(), (*d.parts)[1].ink_plane->data());
}

TEST(GpuFrameRecords, WidgetColoursAndPictureFit) {
    const auto bank = testkit::screen_bank({}, 2, false);
    SpriteLayer l = testkit::palette_layer(2, 0);
    // A marker of colour index 0 clears what it covers.
    l.push_widget(0, {10, 10, 20, 20}, {WidgetKind::Marker{1, 0}});
    auto picture = std::make_shared<const Picture>(std::vector<std::uint8_t>(100 * 50 * 4, 200), 100, 50);
    // The quarter makes x land on a half at s 2: 100.25 · 2 = 200.5, which must round up to 201;
    // rounding halves to even would give 200. The 100 × 50 picture is limited by the width of its
    // square box, so it becomes 80 × 40 canvas pixels.
    l.push_picture(0, {100.25f, 30, 40, 40}, picture);
    GpuBuildCache cache;
    const GpuFrame f = build(l, *bank, cache);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(kind(f.records[0]), DrawKind::Triangles);
    EXPECT_EQ(param(f.records[0], 0), 0u);
    const DrawRecord& img = f.records[1];
    ASSERT_EQ(kind(img), DrawKind::Image);
    // 80 × 40 at s 2 in an 80 × 80 box: oy = round(60 + 20), ox = round(200.5 + 0).
    EXPECT_EQ((std::array{param(img, 0), param(img, 1), param(img, 2)}), (std::array<std::uint32_t, 3>{201, 80, 80}));
    // The blob holds the picture already resized, 80 · 40 · 4 = 12800 bytes, and not the 20000
    // bytes of the source.
    EXPECT_EQ(blob_of(f, 1, 3).byte_length(), 80u * 40 * 4);
    EXPECT_EQ((std::array{img[1], img[2], img[3], img[4]}), (std::array<std::uint32_t, 4>{201, 80, 281, 120}));
}

TEST(GpuFrameRecords, PushRecordDropsEmptyBoxesAndSharesBlobsByIdentity) {
    GpuFrame f;
    const std::uint32_t p[] = {1, 2, 3};
    // Boxes end exclusively, so the first has no width (x0 = x1 = 5) and the second no height (y0
    // = y1 = 9). Neither may leave a record behind.
    push_record(f, DrawKind::Fill, {5, 5, 5, 9}, {}, p);
    push_record(f, DrawKind::Fill, {5, 9, 8, 9}, {}, p);
    EXPECT_TRUE(f.records.empty());
    // Two blobs with equal words but separate storage: sharing goes by identity, so the second
    // must get a number of its own.
    const Blob a = words_blob({1, 2}), same_contents = words_blob({1, 2});
    const BlobRef refs[] = {{3, a}, {4, a}, {5, same_contents}};
    push_record(f, DrawKind::Text, {0, 0, 1, 1}, {}, p, refs);
    push_record(f, DrawKind::Text, {0, 0, 1, 1}, {}, p, std::span(refs, 1));
    EXPECT_EQ(f.blobs.size(), 2u);
    // Each entry is record, word, blob. Blob 0 serves parameters 3 and 4 of the first record and
    // parameter 3 of the second, so it is shared across records as well as within one.
    EXPECT_EQ(f.blob_entries, (std::vector<BlobEntry>{{0, 12, 0}, {0, 13, 0}, {0, 14, 1}, {1, 12, 0}}));
    EXPECT_EQ(f.records[0][record_param + 2], 3u);
    EXPECT_EQ(f.records[0][record_param + 3], 0u);  // left for the upload
    const std::vector<std::uint32_t> many(24, 0);
    // 24 parameters are more than a record can hold, and push_record ends the process rather than
    // write past its end.
    EXPECT_DEATH(push_record(f, DrawKind::Fill, {0, 0, 1, 1}, {}, many), "");
}

TEST(GpuFrameRecords, BinsTakeEveryBinABoxTouchesInRecordOrder) {
    GpuFrame f;
    // Bins are 64 pixels square and partial ones count: 130 columns need 3 and 70 rows need 2.
    // They are numbered row by row, so the bin at column x and row y is 3y + x.
    f.width = 130;
    f.height = 70;
    const std::uint32_t p[] = {0};
    push_record(f, DrawKind::Fill, {0, 0, 64, 64}, {}, p);    // bin 0 only
    push_record(f, DrawKind::Fill, {63, 63, 65, 65}, {}, p);  // bins 0, 1, 3, 4
    push_record(f, DrawKind::Fill, {128, 64, 130, 70}, {}, p);  // bin 5
    push_record(f, DrawKind::Fill, {0, 0, 130, 70}, {}, p);   // all six
    const BinTable t = bin_records(f);
    EXPECT_EQ(t.bins_x, 3u);
    EXPECT_EQ(t.bins_y, 2u);
    // Bin b owns the entries from starts[b] up to starts[b + 1]: bin 0 has the first three,
    // records 0, 1 and 3, and bin 2 just record 3. Within a bin the records stay ascending, which
    // keeps the painting order. Record 0 ends at 64 exclusively and so stays out of bin 1.
    EXPECT_EQ(t.starts, (std::vector<std::uint32_t>{0, 3, 5, 6, 8, 10, 12}));
    EXPECT_EQ(t.entries, (std::vector<std::uint32_t>{0, 1, 3, 1, 3, 3, 1, 3, 1, 3, 2, 3}));
}

// --- blobs --------------------------------------------------------------------------------

TEST(GpuFrameBlobs, BytesPackFirstByteLowestAndEveryBlobTakesWholeWords) {
    GpuFrame f;
    const Blob five = bytes_blob({1, 2, 3, 4, 5}), empty = bytes_blob({}), words = words_blob({0xAABBCCDD});
    const BlobRef refs[] = {{0, five}, {1, empty}, {2, words}};
    const std::uint32_t p[] = {0, 0, 0};
    push_record(f, DrawKind::Fill, {0, 0, 1, 1}, {}, p, refs);
    const PlacedFrame placed = place_frame(f);
    // Five bytes fill two words, the second padded with zeros. The empty blob still takes one zero
    // word, so the third blob begins at word 3. The offsets count words, and they replace the blob
    // parameters in the placed records, which start at word 9.
    EXPECT_EQ(placed.blobs, (std::vector<std::uint32_t>{0x04030201, 0x00000005, 0, 0xAABBCCDD}));
    EXPECT_EQ(placed.offsets, (std::vector<std::uint32_t>{0, 2, 3}));
    EXPECT_EQ((std::array{placed.records[9], placed.records[10], placed.records[11]}),
              (std::array<std::uint32_t, 3>{0, 2, 3}));
}

// A sprite widget of the small art at factor f on a canvas of multiple s.
Built sprite_frame(const SpriteBank& bank, float factor, std::size_t s) {
    // The cache inside the returned Built is the one used for the build, so its first resample
    // entry belongs to this sprite.
    SpriteLayer l = testkit::palette_layer(s, 0);
    l.push_widget(0, {200, 200, 32, 32}, {WidgetKind::Sprite{1, static_cast<std::uint16_t>(art::small), factor, {0, 0, 32, 32}}});
    Built b;
    b.frame = build(l, bank, b.cache);
    return b;
}

// At factor 2 and s 1 a canvas pixel covers half an art pixel each way, and ½ · ½ = 0.25 is the
// weight of its one pair. The 32 × 32 source therefore becomes a raster of 64 × 64 list numbers,
// with no_list where the art is transparent.
TEST(GpuFrameBlobs, AWholeFactorSpriteHasOneQuarterPairPerListAndTransparentPixelsHaveNone) {
    const auto bank = testkit::screen_bank({}, 1, false);
    const Built b = sprite_frame(*bank, 2.0f, 1);
    ASSERT_EQ(b.frame.records.size(), 1u);
    ASSERT_EQ(b.cache.resamples.entries.size(), 1u);
    const auto& table = *b.cache.resamples.entries[0].second.table;
    ASSERT_FALSE(table.empty());
    for (const ResampleList& list : table) {
        ASSERT_EQ(list.pairs.size(), 1u);
        EXPECT_EQ(list.pairs[0].second, 0.25f);
    }
    const auto raster = words_of(blob_of(b.frame, 0, 3));
    EXPECT_EQ(raster.size(), 64u * 64);
    EXPECT_NE(std::find(raster.begin(), raster.end(), no_list), raster.end());  // the art's holes
    const auto colours = words_of(blob_of(b.frame, 0, 4));
    ASSERT_EQ(colours.size(), table.size() * 4);
    const Palette pal = testkit::palette_layer(1, 0).palettes[1];
    // Each list has four words of colour data: the packed colour with red lowest, the opacity a, 1
    // − a, and a flag that the list draws something. A lone opaque art pixel gives a = 1 despite
    // its weight of 0.25, as the weight is measured against the covered area.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Colour c = pal.rgba(table[i].pairs[0].first);
        const std::uint32_t rgba = std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 | 255u << 24;
        EXPECT_EQ((std::vector(colours.begin() + 4 * i, colours.begin() + 4 * i + 4)),
                  (std::vector<std::uint32_t>{rgba, std::bit_cast<std::uint32_t>(1.0f), 0, 1}));
    }
}

TEST(GpuFrameBlobs, ListNumbersFollowFirstAppearanceRowsTopToBottom) {
    const auto bank = testkit::screen_bank({}, 1, false);
    const Built b = sprite_frame(*bank, 1.7f, 3);  // fractional footprints: many lists
    const auto raster = words_of(blob_of(b.frame, 0, 3));
    const auto& table = *b.cache.resamples.entries[0].second.table;
    // next counts the lists met so far, so a number may repeat an earlier one or be exactly next,
    // but may not skip ahead. A raster of 0, 1, 0, 2 moves next through 1, 2, 2, 3.
    std::uint32_t next = 0;
    for (const std::uint32_t n : raster) {
        if (n == no_list) continue;
        ASSERT_LE(n, next);
        if (n == next) ++next;
    }
    // Ending on the table's size shows that each stored list is used by some pixel.
    EXPECT_EQ(next, table.size());
    // Guards against a sprite so plain that the checks above would hold with a handful of lists.
    EXPECT_GT(next, 10u);
    // Every list is stored once.
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j) ASSERT_FALSE(table[i] == table[j]) << i << ' ' << j;
}

TEST(GpuFrameBlobs, LeastRecentlyUsedEntriesGoFirst) {
    GpuBuildCache cache;
    // Keys differ in their generation alone; the other fields keep their defaults.
    const auto key = [](std::uint64_t g) {
        LegendKey k;
        k.generation = g;
        return k;
    };
    for (std::uint64_t g = 0; g < 16; ++g) cache.legends.put(key(g), {});
    // Looking an entry up counts as using it, so this hit moves entry 0 behind entry 15 and leaves
    // entry 1 as the oldest.
    EXPECT_NE(cache.legends.find([&](const LegendKey& k) { return k == key(0); }), nullptr);
    cache.legends.put(key(16), {});  // the 17th evicts the least recently shown: 1
    std::vector<std::uint64_t> left;
    for (const auto& e : cache.legends.entries) left.push_back(e.first.generation);
    std::vector<std::uint64_t> want;
    // The entries run from the least to the most recently used: 2 to 15 untouched, then 0 from the
    // lookup, then the new 16.
    for (std::uint64_t g = 2; g < 16; ++g) want.push_back(g);
    want.push_back(0);
    want.push_back(16);
    EXPECT_EQ(left, want);
}

TEST(GpuFrameBlobs, PartBlobsAreSharedAndGoWithTheGenerationPaperBlobsWithTheirFill) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    place(l, 0, art::lettered, 100, 50, 1);
    place(l, 1, art::lettered, 200, 50, 1);
    SlotDraws draws(layer_slots);
    SlotDraw d = hand_draw(*bank, l, art::lettered);
    d.parts = std::make_shared<const std::vector<text::TranslatedPart>>(std::vector{part_at(0, 8, 9, true)});
    // Copied before d gets its paper, so slot 0 has the part alone. Both draws hold the same parts
    // pointer, which is what lets them share planes and region blob.
    draws[0] = d;
    d.x = 200;
    auto fill = std::make_shared<paper::PaperFill>();
    // The left strip is 2 × 1 and the right one 1 × 1. The paper blob puts the left pixels ahead
    // of the right ones, giving 1, 2, 3.
    fill->left.pixels = {1, 2};
    fill->left.cols = 2;
    fill->right.pixels = {3};
    fill->right.cols = 1;
    fill->width = 32;
    fill->height = 1;
    d.paper = fill;
    draws[1] = std::move(d);
    GpuBuildCache cache;
    const GpuFrame f = build_gpu_frame(l, *bank, draws, testkit::whole_canvas(l), cache, 0);
    // Slot 1 (slot, paper, part), slot 0 (slot, part): one region blob, one set of planes.
    ASSERT_EQ(f.records.size(), 5u);
    EXPECT_TRUE(blob_of(f, 0, 19).same(blob_of(f, 3, 19)));
    EXPECT_TRUE(blob_of(f, 2, 9).same(blob_of(f, 4, 9)));
    EXPECT_EQ(words_of(blob_of(f, 1, 8)), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(param(f.records[1], 11), 2u);
    // Copied out of f to serve as the reference for the two later builds: the same blob while the
    // generation stands, another one after it changes.
    const Blob regions = blob_of(f, 0, 19);

    GpuFrame again = build_gpu_frame(l, *bank, draws, testkit::whole_canvas(l), cache, 0);
    EXPECT_TRUE(blob_of(again, 0, 19).same(regions));
    bank->set_body_font(nullptr);  // a new generation
    again = build_gpu_frame(l, *bank, draws, testkit::whole_canvas(l), cache, 0);
    EXPECT_FALSE(blob_of(again, 0, 19).same(regions));

    EXPECT_EQ(cache.paper.size(), 1u);
    // The draw and the local pointer are the last owners of the fill: slot 0's copy was taken
    // before the paper was set, and d has been moved from. Leaving either in place would keep the
    // cache entry alive.
    draws[1]->paper.reset();
    fill.reset();
    again = GpuFrame{};
    // Called just for its effect on the cache, which drops the entry of a fill that no longer
    // exists.
    build_gpu_frame(l, *bank, draws, testkit::whole_canvas(l), cache, 0);
    EXPECT_TRUE(cache.paper.empty());
}

// A cache keyed by an object's address alone would serve a freed picture's pixels to a new
// picture that the allocator placed at the same address; the keys hold the object instead.
TEST(GpuFrameBlobs, AReplacedPictureNeverGetsItsPredecessorsPixels) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    GpuBuildCache cache;
    // The cache outlives each round, while the frame and the layer's previous picture do not. That
    // gives the allocator the chance to reuse the address.
    for (std::uint8_t grey : {10, 20, 30, 40}) {
        l.widgets.clear();
        l.push_picture(0, {0, 0, 8, 8}, std::make_shared<const Picture>(std::vector<std::uint8_t>(8 * 8 * 4, grey), 8, 8));
        const GpuFrame f = build(l, *bank, cache);
        ASSERT_EQ(f.records.size(), 1u);
        const auto pixels = words_of(blob_of(f, 0, 3));
        ASSERT_EQ(pixels.size(), 64u);
        // All four bytes of a pixel hold the grey, alpha included, so grey 10 reads as 0x0A0A0A0A.
        EXPECT_EQ(pixels[0], grey * 0x01010101u) << int{grey};
    }
}

// --- tile bank and frame comparison -------------------------------------------------------

TEST(GpuTileBank, TilesThenTilemapsAndRebuiltOnlyForNewTiles) {
    const auto bank = testkit::screen_bank({}, 1, false);
    const TileBank t = pack_tile_bank(*bank);
    EXPECT_EQ(t.ntiles, bank->tiles().size());
    EXPECT_EQ(t.unique_id, bank->unique_id());
    ASSERT_EQ(t.offsets.size(), bank->entries().size());
    // A tile has 256 one-byte pixels, so it takes 64 words, and the tilemaps start after the last
    // tile. Offsets are positions in words as a whole, not relative to the first tilemap.
    EXPECT_EQ(t.offsets[0], t.ntiles * 64);
    for (std::size_t e = 0; e < bank->entries().size(); ++e) {
        const ArtEntry& entry = bank->entries()[e];
        for (std::size_t i = 0; i < entry.tiles.size(); ++i) ASSERT_EQ(t.words[t.offsets[e] + i], entry.tiles[i]);
        if (e + 1 < t.offsets.size()) {
            EXPECT_EQ(t.offsets[e + 1], t.offsets[e] + std::size_t{entry.cols} * entry.rows);
        }
    }
    const std::size_t tile = bank->entries()[art::small].tiles[0];
    const Tile& pixels = *bank->tiles()[tile];
    // Four pixels share a word, first pixel lowest: pixel 5 is in word 1, bits 8 to 15.
    for (std::size_t k = 0; k < 256; ++k) ASSERT_EQ((t.words[tile * 64 + k / 4] >> (k % 4 * 8)) & 255, pixels[k]) << k;

    SpriteLayer l = testkit::palette_layer(1, 0);
    GpuBuildCache cache;
    // Holding the pointer keeps the first bank alive, so a rebuilt bank cannot turn up at the same
    // address and pass for it.
    const auto first = build(l, *bank, cache).bank;
    // Changes of font and translation leave the tiles as they were, so the packed bank must stay
    // the same object. Adding a tile further down must replace it.
    bank->set_body_font(nullptr);
    bank->set_translation(std::nullopt);
    EXPECT_EQ(build(l, *bank, cache).bank, first);
    Tile extra{};
    extra.fill(9);
    ASSERT_TRUE(bank->add_tile(extra));
    const auto second = build(l, *bank, cache).bank;
    EXPECT_NE(second, first);
    EXPECT_EQ(second->ntiles, first->ntiles + 1);
}

TEST(GpuFrameEquality, UnchangedLayersShareBlobsAndOnlySetPalettesCount) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    place(l, 3, art::small, 40, 40, 1);
    l.push_fan(std::array<std::array<std::int32_t, 2>, 3>{{{0, 0}, {50, 0}, {0, 50}}}, 0xFF112233);
    l.push_widget(0, {200, 200, 32, 32}, {WidgetKind::Sprite{1, static_cast<std::uint16_t>(art::small), 1.5f, {0, 0, 32, 32}}});
    GpuBuildCache cache;
    const GpuFrame a = build(l, *bank, cache);
    const GpuFrame b = build(l, *bank, cache);
    EXPECT_TRUE(gpu_frames_equal(a, b));
    ASSERT_EQ(a.blobs.size(), 3u);  // list raster, list colours, the fan's run table
    // The contents could match after a rebuild too; equal addresses show that the second frame
    // took its blobs from the cache.
    for (std::size_t i = 0; i < a.blobs.size(); ++i) EXPECT_EQ(a.blobs[i].address(), b.blobs[i].address()) << i;

    // Palette 77 is not marked as set, so its changed colour must not make the frames differ until
    // the flag goes up.
    l.palettes[77].colours[5] = 123;
    EXPECT_TRUE(gpu_frames_equal(a, build(l, *bank, cache)));
    l.palettes[77].set = 1;
    EXPECT_FALSE(gpu_frames_equal(a, build(l, *bank, cache)));
    // The colour stays at 123 but is ignored again once the flag is down, which leaves the
    // backdrop argument as the one difference the next line tests.
    l.palettes[77].set = 0;
    EXPECT_FALSE(gpu_frames_equal(a, build(l, *bank, cache, 1)));
}

// --- resample-list interning --------------------------------------------------------------

TEST(ResampleListInterning, NumbersByFirstAppearanceWithWeightsComparedByBits) {
    // 0.0f and −0.0f compare equal as floats but differ in the sign bit, so they must receive
    // separate numbers, 1 and 2 below.
    const ResampleList a{{{3, 0.5f}}}, zero{{{3, 0.0f}}}, negative_zero{{{3, -0.0f}}};
    ListInterner interner;
    std::vector<std::uint32_t> out;
    intern_resample_lists({a, zero, a, negative_zero, zero}, interner, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 1, 0, 2, 1}));
    // The interner keeps its lists between calls, and new numbers are appended to out: −0.0f is
    // found again as 2, and the empty list is a list like others and becomes 3.
    intern_resample_lists({negative_zero, ResampleList{}}, interner, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 1, 0, 2, 1, 2, 3}));
    EXPECT_EQ(interner.lists.size(), 4u);

    const std::int32_t table[] = {5, 7};
    // Number 2 lies past the end of the two-entry table and maps to −1, just as no_list does.
    const std::uint32_t numbers[] = {1, 0, 2, no_list};
    EXPECT_EQ(map_through_table(numbers, table), (std::vector<std::int32_t>{7, 5, -1, -1}));
}

// --- the record kinds ---------------------------------------------------------------------

// A frame of the given size and multiple whose palette 1 maps index i to (i, 2i, 3i).
GpuFrame bare_frame(std::uint32_t w, std::uint32_t h, std::uint32_t s, TileBank bank = {}) {
    GpuFrame f;
    f.width = w;
    f.height = h;
    f.scale = s;
    f.palettes.resize(256);
    f.palettes[1].set = 1;
    // The components wrap at 256: index 200 gives (200, 144, 88). pal1 wraps in the same way, so
    // expectations agree for high indices too.
    for (std::uint32_t i = 0; i < 256; ++i)
        f.palettes[1].colours[i] = testkit::palette_word(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
                                                         static_cast<std::uint8_t>(3 * i));
    f.bank = std::make_shared<const TileBank>(std::move(bank));
    return f;
}

// The canvas is row after row of four bytes in the order red, green, blue, alpha. The coordinates
// are not checked, so w must be the frame's width.
std::array<std::uint8_t, 4> pixel(std::span<const std::uint8_t> canvas, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = canvas.data() + (std::size_t{y} * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::array<std::uint8_t, 4> pal1(std::uint8_t i) {
    return {i, static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(3 * i), 255};
}

// Tiles 1 … n each filled with its own id, tile 0 filled with 200, and one tilemap row.
TileBank filled_tiles(std::uint32_t n, std::vector<std::uint32_t> tilemap) {
    // Ids must fit a byte, as the multiplication copies the id into all four pixels of a word.
    // Tile 0 gets the value 200 so that drawing it by mistake would show.
    TileBank t;
    t.ntiles = n + 1;
    t.words.assign(t.ntiles * 64, 0);
    for (std::uint32_t id = 0; id <= n; ++id)
        for (std::size_t k = 0; k < 64; ++k) t.words[id * 64 + k] = (id == 0 ? 200u : id) * 0x01010101u;
    // Taken before the tilemap is appended, so that it points at the tilemap's first word: with n
    // = 2 there are 3 tiles and it is 192.
    t.offsets = {static_cast<std::uint32_t>(t.words.size())};
    t.words.insert(t.words.end(), tilemap.begin(), tilemap.end());
    return t;
}

// The columns drawn are c0 up to but not including c1, kept as two's complement since c0 may be
// negative. The window starts out one column wide; tests widen it or add a wrap by overwriting
// words afterwards.
std::array<std::uint32_t, record_params> slot_params(std::int32_t x, std::int32_t c0, std::int32_t c1,
                                                     std::uint32_t map_cols, std::uint32_t offset) {
    std::array<std::uint32_t, record_params> p{};
    p[0] = static_cast<std::uint32_t>(x);
    p[3] = static_cast<std::uint32_t>(c0);
    p[4] = static_cast<std::uint32_t>(c1);
    p[5] = 1;  // rows
    p[6] = 1;  // window columns
    p[9] = map_cols;
    p[10] = 1;
    p[11] = offset;
    p[12] = 1;
    return p;
}

TEST(GpuRecordKinds, SlotColumnsLeftOfTheSlotAndEmptyTilesKeepThePixel) {
    // s 3, x 5: canvas columns 12 … 14 are design column 4, ax −1, tile column −1.
    GpuFrame f = bare_frame(120, 6, 3, filled_tiles(2, {1, 0, 2, 0}));
    // Fill writes its word as it stands, alpha 0x40 included, so an untouched pixel is easy to
    // tell from a palette colour, which is opaque.
    const std::uint32_t under[] = {0x40302010};
    push_record(f, DrawKind::Fill, {0, 0, 120, 6}, {}, under);
    // The run starts at −1, so the range alone does not exclude that column. Canvas column 14 must
    // round down to tile column −1; rounding toward zero would draw tile 1 there. Column 63 is
    // design column 21, 16 past the slot, hence tile column 1, and column 111 is tile column 2.
    auto p = slot_params(5, -1, 4, 4, f.bank->offsets[0]);
    p[6] = 4;
    push_record(f, DrawKind::Slot, {0, 0, 120, 6}, {}, p);
    const auto canvas = interpret_gpu_frame(f);
    const std::array<std::uint8_t, 4> fill{0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(pixel(canvas, 120, 14, 0), fill);
    EXPECT_EQ(pixel(canvas, 120, 15, 0), pal1(1));
    EXPECT_EQ(pixel(canvas, 120, 15 + 48, 0), fill);       // tile id 0, though tile 0 has pixels
    EXPECT_EQ(pixel(canvas, 120, 15 + 96, 0), pal1(2));
}

TEST(GpuRecordKinds, ARepeatSideFillWrapsColumnsIntoItsPeriod) {
    std::vector<std::uint32_t> tilemap;
    for (std::uint32_t c = 0; c < 14; ++c) tilemap.push_back(c + 1);
    GpuFrame f = bare_frame(64, 1, 1, filled_tiles(14, tilemap));
    auto p = slot_params(32, -1, 1, 14, f.bank->offsets[0]);
    // Columns outside the window wrap into the 4 columns from 10 on: −1 becomes 10 + ((−1 − 10)
    // mod 4) = 10 + 1 = 11, whose tile id is 12. Column 0 is inside the window and is read
    // directly.
    p[13] = 10;
    p[14] = 4;
    push_record(f, DrawKind::Slot, {0, 0, 64, 1}, {}, p);
    const auto canvas = interpret_gpu_frame(f);
    EXPECT_EQ(pixel(canvas, 64, 16, 0), pal1(12));  // column −1 → tilemap column 11
    EXPECT_EQ(pixel(canvas, 64, 32, 0), pal1(1));
}

TEST(GpuRecordKinds, BlendingRulesOfTextPicturesAndResampledSprites) {
    struct Case {
        const char* name;
        DrawKind kind;
        std::array<std::uint32_t, 8> params;
        std::vector<std::uint32_t> blob;  // parameter 3 (or 4 for resample colours)
        std::optional<std::uint32_t> under;  // a fill first
        std::array<std::uint8_t, 4> want;
    };
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f), half = std::bit_cast<std::uint32_t>(0.5f);
    // In a text word the low byte is coverage, 256 marks the outline and 512 the backing. The
    // first case gives red 200 · 128 / 255 = 100 and blue 100 · 127 / 255 = 49, fractions dropped.
    // Over a transparent pixel the ink keeps its full colour and the coverage becomes the alpha,
    // as 77 does. The half resample mixes 100 and 200 equally into 150.
    const Case cases[] = {
        // Outline over the backing, then coverage 128 of (200, 0, 0) over the outline (0, 0, 100).
        {"text both bits", DrawKind::Text, {0, 0, 1, 0, 0xFF0000C8, 0xFF640000, 0xFF00FF00, 3}, {512 | 256 | 128},
         std::nullopt, {100, 0, 49, 255}},
        {"text shadow only", DrawKind::Text, {0, 0, 1, 0, 0xFF0000C8, 0xFF640000, 0xFF00FF00, 3}, {512}, std::nullopt,
         {0, 255, 0, 255}},
        {"text over transparent", DrawKind::Text, {0, 0, 1, 0, 0xFF0000C8, 0, 0, 0}, {77}, std::nullopt, {200, 0, 0, 77}},
        {"picture alpha 0, no background", DrawKind::Image, {0, 0, 1, 0, 0, 0}, {0x00332211}, std::nullopt,
         {0x11, 0x22, 0x33, 0}},
        {"picture alpha 0 over a background", DrawKind::Image, {0, 0, 1, 0, 0xFF0A0B0C, 1}, {0x00332211}, std::nullopt,
         {0x0C, 0x0B, 0x0A, 255}},
        {"picture half over opaque", DrawKind::Image, {0, 0, 1, 0, 0, 0}, {0x800000FF}, 0xFF000000u, {128, 0, 0, 255}},
        {"resample a ≥ 1 is opaque", DrawKind::Resample, {0, 0, 1, 0, 0}, {0x80102030, one, 0, 1}, 0x40FFFFFFu,
         {0x30, 0x20, 0x10, 255}},
        {"resample half over opaque", DrawKind::Resample, {0, 0, 1, 0, 0}, {0x80000064, half, half, 1}, 0xFF0000C8u,
         {150, 0, 0, 255}},
        {"resample list drawing nothing", DrawKind::Resample, {0, 0, 1, 0, 0}, {0, 0, 0, 0}, 0xFF0000C8u, {200, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        GpuFrame f = bare_frame(1, 1, 1);
        // Without a fill the pixel starts as transparent black, which the cases with no under
        // colour rely on.
        if (c.under) push_record(f, DrawKind::Fill, {0, 0, 1, 1}, {}, std::array{*c.under});
        std::vector<BlobRef> refs;
        // A resample record needs two blobs: the raster in parameter 3, here one pixel using list
        // 0, and that list's four colour words in parameter 4. The other kinds read their pixel
        // straight from parameter 3.
        if (c.kind == DrawKind::Resample) {
            refs = {{3, words_blob({0})}, {4, words_blob(c.blob)}};
        } else {
            refs = {{3, words_blob(c.blob)}};
        }
        push_record(f, c.kind, {0, 0, 1, 1}, {}, c.params, refs);
        EXPECT_EQ(pixel(interpret_gpu_frame(f), 1, 0, 0), c.want) << c.name;
    }
}

TEST(GpuRecordKinds, PartsLegendsAndTheBackdrop) {
    GpuFrame f = bare_frame(4, 1, 1);
    // Part pixels 0 … 3: coverage 255, 128 without base, 128 over base index 10, nothing.
    const Blob base = bytes_blob({0, 0, 10, 0}), coverage = bytes_blob({255, 128, 128, 0});
    // Base index 0 means no base, so pixel 1 keeps the ink colour and takes alpha 128. Pixel 2
    // mixes ink (5, 10, 15) over base (10, 20, 30): red is (5 · 128 + 10 · 127) / 255 = 7.49, cut
    // to 7.
    const std::uint32_t part[] = {0, 0, 0, 0, 4, 1, 0, 1, 0, 0, 5u << 8};
    const BlobRef refs[] = {{6, base}, {8, coverage}};
    push_record(f, DrawKind::Part, {0, 0, 4, 1}, {}, part, refs);
    const auto canvas = interpret_gpu_frame(f);
    EXPECT_EQ(pixel(canvas, 4, 0, 0), pal1(5));
    EXPECT_EQ(pixel(canvas, 4, 1, 0), (std::array<std::uint8_t, 4>{5, 10, 15, 128}));
    EXPECT_EQ(pixel(canvas, 4, 2, 0), (std::array<std::uint8_t, 4>{7, 14, 22, 255}));
    EXPECT_EQ(pixel(canvas, 4, 3, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));

    GpuFrame g = bare_frame(2, 1, 1);
    // Covers the right pixel alone, with black at alpha 128, so the legend meets one transparent
    // and one half-opaque pixel.
    push_record(g, DrawKind::Fill, {1, 0, 2, 1}, {}, std::array{0x80000000u});
    const BlobRef grid[] = {{4, bytes_blob({60, 60})}};
    push_record(g, DrawKind::LegendBlend, {0, 0, 2, 1}, {}, std::array<std::uint32_t, 5>{0xFF, 0, 0, 2, 0}, grid);
    // The backdrop is limited to column 1, which is why pixel 0 keeps its alpha of 60. In pixel 1
    // the legend gives red 255 · 60 / 255 = 60 and the alpha stays 128, the larger of 128 and 60.
    // The backdrop then adds its green of 1 at 127 / 255, which is cut to 0, and makes the pixel
    // opaque without scaling the red.
    g.bd_on = 1;
    g.bd_rgb = 0x000100;
    g.bd_x0 = 1;
    g.bd_x1 = 2;
    g.bd_y1 = 1;
    const auto legend = interpret_gpu_frame(g);
    EXPECT_EQ(pixel(legend, 2, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 60}));
    // Blended over alpha 128 keeping the larger alpha, then the backdrop under the rest.
    EXPECT_EQ(pixel(legend, 2, 1, 0), (std::array<std::uint8_t, 4>{60, 0, 0, 255}));
}

}  // namespace
}  // namespace vantrel::sprites
