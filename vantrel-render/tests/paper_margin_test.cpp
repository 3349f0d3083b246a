/*
 * Tests the pieces that paper margins are made from: the blending record of each column, the
 * wrapped texture columns, the texture samples of each pixel, the cache of finished tables, and
 * the side rendered from them. A side is a half-open span of columns with a MarginEdge, which
 * gives the ramp's inner column, the direction outwards and the ramp's width. Expected values are
 * worked out here or by a Python script and compared exactly. The table cache outlives a single
 * test, so tests that list its keys clear it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/paper/margin_table.hpp"
#include "vantrel/paper/paper_fill.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/paper_art.hpp"

namespace vantrel::paper {
namespace {

// Computes 3t² − 2t³ without clamping, so callers keep t within [0, 1]. Results are compared
// exactly, which makes the order of the operations part of the expectation.
float smoothstep(float t) { return (3.0f - 2.0f * t) * (t * t); }

TEST(PaperMargins, ColumnRecordsOfBothSidesWithRamp24) {
    constexpr std::int32_t W = 640, r = 24, e = 128;
    // The spans are [−128, 24) and [616, 768), each with 128 margin and 24 ramp columns. Both are
    // listed by rising x; only the direction tells which way is outwards.
    const auto left = margin_columns(-e, r, {r - 1, -1, r});
    const auto right = margin_columns(W - r, W + e, {W - r, +1, r});
    ASSERT_EQ(left.size(), 152u);
    ASSERT_EQ(right.size(), 152u);
    // Column k counted outwards from the ramp band's inner column: the left side's x = 23 − k,
    // the right side's x = 616 + k.
    for (std::int32_t k = 0; k < r + e; ++k) {
        // The left record of x = 23 − k sits at x − from = 23 − k + 128, so its index falls as k
        // rises.
        const MarginColumn& l = left[static_cast<std::size_t>(r - 1 - k + e)];
        const MarginColumn& rt = right[static_cast<std::size_t>(k)];
        EXPECT_EQ(l.x, 23 - k);
        EXPECT_EQ(rt.x, 616 + k);
        MarginColumn expected{0, 0.0f, 0, 0.0f};
        // A column has either a texture weight or a far mix. In the ramp the added half measures
        // from the column's centre, so k = 0 gives 0.5 / 24. In the margin k = 24 gives 1 / 96 and
        // k = 119 gives 96 / 96, and min holds the value at 1 from there on.
        if (k < r) {
            expected.in_ramp = 1;
            expected.texture_weight = smoothstep((static_cast<float>(k) + 0.5f) / 24.0f);
        } else {
            expected.far_mix = smoothstep(std::min(static_cast<float>(k - r + 1) / 96.0f, 1.0f));
        }
        expected.x = l.x;
        EXPECT_EQ(l, expected) << "left, k = " << k;
        expected.x = rt.x;
        EXPECT_EQ(rt, expected) << "right, k = " << k;
    }
    // The ends named: the inner column, the art's edge column, the first and 96th margin column.
    EXPECT_EQ(left[e + 23].texture_weight, smoothstep(0.5f / 24.0f));
    EXPECT_EQ(left[e + 0].texture_weight, smoothstep(23.5f / 24.0f));
    EXPECT_EQ(left[e - 1].far_mix, smoothstep(1.0f / 96.0f));
    EXPECT_LT(left[e - 95].far_mix, 1.0f);
    EXPECT_EQ(left[e - 96].far_mix, 1.0f);
    EXPECT_EQ(left[0].far_mix, 1.0f);
}

TEST(PaperMargins, TextureColumnsAreEuclideanRemainders) {
    struct Case { std::int32_t from, to; std::uint64_t tw; std::vector<std::int32_t> ox; };
    // The % operator would give −1 for −1 by 128, which is no texture column. The remainders here
    // stay within [0, tw), so the pattern runs on unbroken across x = 0. Likewise 637 − 4 × 128 =
    // 125. Empty and reversed spans give no columns.
    const Case cases[] = {
        {-1, 0, 128, {127}},
        {-5, 3, 3, {1, 2, 0, 1, 2, 0, 1, 2}},
        {-128, -126, 128, {0, 1}},
        {637, 640, 128, {125, 126, 127}},
        {4, 4, 7, {}},
        {9, 2, 7, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texture_columns(c.from, c.to, c.tw), c.ox) << "[" << c.from << ", " << c.to << ") by " << c.tw;
}

// The lattice, the hash and the weights checked against a transcription in python's numpy
// float32, on random pixels, texture sizes and texture positions.
TEST(PaperMargins, ExemplarSampleMatchesAnIndependentTranscription) {
    testkit::require_python_module("numpy");
    testkit::TempDir dir;
    // The fixed seed yields the same 3000 inputs on each run, so a reported mismatch can be
    // reproduced.
    std::mt19937 rng(25);
    struct Input { std::uint64_t tw, th; std::int32_t x, y; std::uint64_t ox, oy; };
    std::vector<Input> inputs;
    for (int k = 0; k < 3000; ++k) {
        Input in;
        // Every third texture is at most 8 wide and every fifth at most 4 high, where positions
        // wrap often; otherwise the limits are 2040 and 4080.
        in.tw = 1 + rng() % (k % 3 == 0 ? 8 : 2040);
        in.th = 1 + rng() % (k % 5 == 0 ? 4 : 4080);
        // Every fourth input reaches up to two million pixels out. x is centred on 0 and y is
        // shifted towards positive values, but both take either sign.
        const std::int32_t span = k % 4 == 0 ? 2'000'000 : 3000;
        in.x = static_cast<std::int32_t>(rng() % (2 * span)) - span;
        in.y = static_cast<std::int32_t>(rng() % (2 * span)) - span / 4;
        in.ox = rng() % in.tw;
        in.oy = rng() % in.th;
        inputs.push_back(in);
    }
    std::string text;
    for (const auto& in : inputs)
        text += fmt::format("{} {} {} {} {} {}\n", in.tw, in.th, in.x, in.y, in.ox, in.oy);
    const auto path = dir / "pixels.txt";
    testkit::write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // Starts as a failure, so a status that was never filled in cannot pass for success.
    int status = -1;
    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/vantrel-render/tests/exemplar_sample.py";
    // 2>&1 puts error text into the output, where the ASSERT below can show it. On success the
    // output must hold nothing but the numbers.
    const std::string out = testkit::run_command("/usr/bin/python3 '" + script + "' '" + path.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    int right = 0;
    for (const auto& in : inputs) {
        std::array<std::uint32_t, 6> v{};
        // Each input has six hexadecimal words, in input order: three texel references, then the
        // bit patterns of three float weights. Passing bits instead of decimals keeps the weights
        // exact.
        for (auto& word : v) lines >> std::hex >> word;
        ASSERT_TRUE(lines) << "python gave fewer lines than pixels";
        const MarginSample s = exemplar_sample(in.tw, in.th, in.x, in.y, in.ox, in.oy);
        const MarginSample expected{{v[0], v[1], v[2]},
                                    {std::bit_cast<float>(v[3]), std::bit_cast<float>(v[4]), std::bit_cast<float>(v[5])}};
        ASSERT_EQ(s, expected) << "tw " << in.tw << " th " << in.th << " at (" << in.x << ", " << in.y << ")";
        for (std::uint32_t ref : s.refs) {
            // Without its texture bit a reference is a plain index, here below 2040 × 4080 =
            // 8,323,200.
            ASSERT_LT(ref & ~right_texture_bit, in.tw * in.th);
            right += (ref & right_texture_bit) != 0;
        }
    }
    // Both textures are picked (about half each).
    EXPECT_GT(right, 3000);
    EXPECT_LT(right, 6000);
}

// Bit 31 of a reference picks the texture, so an index must stay below 2^31; an index that
// merely fits 32 bits would be read from the other texture.
TEST(PaperMarginsDeathTest, RefusesATexelIndexOfTwoToThe31) {
    // In this style the child process runs the test program afresh instead of going on from a bare
    // fork, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 2^16 × 2^15 texels: every index fits 31 bits.
    for (std::int32_t x = 0; x < 2000; x += 7)
        exemplar_sample(1u << 16, 1u << 15, x, 3 * x, (1u << 16) - 1, (1u << 15) - 1);
    // 2^32 − 1 columns of one row: half the columns lie at 2^31 or beyond.
    const auto wide = [] {
        // A reference may fall in the lower half of the columns, where its index is still valid,
        // so a hundred positions are tried; one index of 2^31 or more is enough.
        for (std::int32_t x = 0; x < 4000; x += 40) exemplar_sample(0xFFFF'FFFFu, 1, x, 0, 0x8000'0000u, 0);
    };
    EXPECT_DEATH(wide(), "exemplar index");
}

// Table keys: 4 × 3 textures, 5 rows, a span of 4 + i columns.
std::shared_ptr<const MarginTable> small_table(std::int32_t i, std::uint64_t rows = 5) {
    return paper_margin_table(4, 3, rows, -4, i, {-1, -1, 0});
}

TEST(PaperMargins, CacheKeepsEightTablesInInsertionOrder) {
    clear_margin_cache();
    // Holding these pointers keeps an evicted table alive, so its address cannot be reused and the
    // pointer comparison further down really tells two tables apart.
    std::vector<std::shared_ptr<const MarginTable>> first;
    for (std::int32_t i = 0; i < 8; ++i) first.push_back(small_table(i));
    const auto keys_of = [](std::vector<std::int32_t> ends) {
        std::vector<MarginKey> keys;
        for (std::int32_t i : ends) keys.push_back({4, 3, 5, -4, i, {-1, -1, 0}});
        return keys;
    };
    EXPECT_EQ(margin_cache_keys(), keys_of({0, 1, 2, 3, 4, 5, 6, 7}));

    // A hit returns the cached table and leaves its place.
    const std::uint64_t built = margin_tables_built();
    // The counter includes builds from before this point, so it is compared with the value just
    // read and not with a fixed number.
    EXPECT_EQ(small_table(0), first[0]);
    EXPECT_EQ(margin_tables_built(), built);
    EXPECT_EQ(margin_cache_keys(), keys_of({0, 1, 2, 3, 4, 5, 6, 7}));

    // The ninth key evicts the first inserted, though it was the last found.
    small_table(8);
    EXPECT_EQ(margin_cache_keys(), keys_of({1, 2, 3, 4, 5, 6, 7, 8}));
    const auto rebuilt = small_table(0);
    EXPECT_NE(rebuilt, first[0]);
    EXPECT_EQ(*rebuilt, *first[0]);
    // The two builds are key 8 and key 0 again. Inserting key 0 pushed out key 1, by then the
    // oldest.
    EXPECT_EQ(margin_tables_built(), built + 2);
    EXPECT_EQ(margin_cache_keys(), keys_of({2, 3, 4, 5, 6, 7, 8, 0}));
    clear_margin_cache();
}

TEST(PaperMargins, AKeyDifferingInAnyFieldBuildsItsOwnTable) {
    const MarginKey k{4, 3, 5, -6, 2, {1, -1, 2}};
    MarginKey variants[8] = {k, k, k, k, k, k, k, k};
    variants[0].texture_width = 5;
    variants[1].texture_rows = 4;
    variants[2].art_rows = 6;
    variants[3].x_from = -7;
    variants[4].x_to = 3;
    variants[5].edge.edge = 0;
    variants[6].edge.direction = 1;
    variants[7].edge.ramp = 3;
    for (const MarginKey& v : variants) {
        // Starting empty for each variant lets the list of keys be exactly k and v.
        clear_margin_cache();
        const auto get = [](const MarginKey& key) {
            return paper_margin_table(key.texture_width, key.texture_rows, key.art_rows, key.x_from, key.x_to, key.edge);
        };
        const auto base = get(k);
        const auto other = get(v);
        EXPECT_NE(base, other);
        EXPECT_EQ(margin_cache_keys(), (std::vector<MarginKey>{k, v}));
        // Getting the same pointer once more shows that the table of v did not replace the one of
        // k.
        EXPECT_EQ(get(k), base);
    }
    clear_margin_cache();
}

// Keeps the picture together with the art made from its pixels, so a test holds both for as long
// as it renders.
struct SideInputs {
    testkit::PaperArtPicture picture;
    PaperArt art;
    PaperTexture texture;
    EdgeProfile left, right;
};

// The analysis of an art the way a build does it, for the side renders.
SideInputs side_inputs(std::uint64_t w, std::uint64_t h, const PaperParams& p) {
    SideInputs s;
    s.picture = testkit::gradient_paper_art(w, h, 3);
    s.art = {w, h, s.picture.pixels, paper_colours(s.picture.palette)};
    // The left tile starts at column 0 and the right one at w − exemplar_width, which is 48 for a
    // width of 64 and tiles of 16.
    s.texture = {exemplar_tile_job(s.art, p, 0), exemplar_tile_job(s.art, p, w - p.exemplar_width), p.exemplar_width,
                 std::uint64_t{p.row_to} - p.row_from};
    // The two bands mirror each other: offset 1 and width 4 in an art 64 wide give columns [1, 5)
    // on the left and [59, 63) on the right.
    s.left = edge_profile(s.art, p.profile_offset, std::uint64_t{p.profile_offset} + p.profile_width);
    s.right = edge_profile(s.art, w - p.profile_offset - p.profile_width, w - p.profile_offset);
    return s;
}

TEST(PaperMargins, ExtentsOf64And128AgreeOnTheirSharedColumns) {
    clear_margin_cache();
    const PaperParams p{0, 32, 16, 4, 1, 4};
    const std::int32_t W = 64, r = p.ramp;
    const std::uint64_t H = 48;
    const SideInputs in = side_inputs(W, H, p);
    // offset is where the shorter span begins within the longer one: −64 lies 64 columns after
    // −128 on the left, and both right spans begin at the same column.
    struct Side { std::int32_t from64, to64, from128, to128; MarginEdge edge; std::size_t offset; };
    // The left spans share their right ends, the right spans their left ends.
    const Side sides[] = {{-64, r, -128, r, {r - 1, -1, r}, 64},
                          {W - r, W + 64, W - r, W + 128, {W - r, +1, r}, 0}};
    for (const Side& s : sides) {
        const auto t64 = paper_margin_table(p.exemplar_width, 32, H, s.from64, s.to64, s.edge);
        const auto t128 = paper_margin_table(p.exemplar_width, 32, H, s.from128, s.to128, s.edge);
        const EdgeProfile& profile = s.edge.direction < 0 ? in.left : in.right;
        const PaperSide p64 = render_paper_rows(in.texture, profile, s.from64, s.to64, s.edge, in.art);
        const PaperSide p128 = render_paper_rows(in.texture, profile, s.from128, s.to128, s.edge, in.art);
        ASSERT_EQ(t64->columns.size(), 68u);
        ASSERT_EQ(t128->columns.size(), 132u);
        ASSERT_EQ(p64.pixels.size(), 68u * H);
        for (std::size_t j = 0; j < 68; ++j) {
            EXPECT_EQ(t64->columns[j], t128->columns[j + s.offset]);
            for (std::size_t y = 0; y < H; ++y) {
                // Samples and pixels are stored row by row, and each span steps by its own width,
                // 68 or 132. What belongs to a given x and y must not depend on how far the margin
                // reaches.
                ASSERT_EQ(t64->samples[y * 68 + j], t128->samples[y * 132 + j + s.offset]) << j << ", " << y;
                ASSERT_EQ(p64.pixels[y * 68 + j], p128.pixels[y * 132 + j + s.offset]) << j << ", " << y;
            }
        }
    }
    clear_margin_cache();
}

// With flat zero textures a side is its base colour: the near profile at the art's edge moving
// to the far one 96 columns out, and inside the ramp the art's own colour weighed against it.
TEST(PaperMargins, SidesBlendProfilesAndTheArtWhereTheTextureIsFlat) {
    constexpr std::int32_t W = 8, r = 2;
    constexpr std::uint64_t H = 3;
    std::array<std::uint32_t, 256> palette{};
    palette[5] = testkit::palette_word(40, 60, 80);
    const std::vector<std::uint8_t> pixels(W * H, 5);
    const PaperArt art{W, H, pixels, paper_colours(palette)};
    const PaperTexture flat{std::vector<PaperCell>(6), std::vector<PaperCell>(6), 3, 2};
    // From near to far one channel rises and two fall, and 50.4 makes the final rounding count.
    const PaperCell near{100, 100, 100}, far{200, 0, 50.4f};
    const EdgeProfile profile{std::vector<PaperCell>(H, near), std::vector<PaperCell>(H, far)};
    const auto word = [](float cr, float cg, float cb) {
        const auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 255.0f))); };
        return byte(cr) | byte(cg) << 8 | byte(cb) << 16 | 0xFF00'0000u;
    };
    const auto expected = [&](const MarginColumn& m) {
        const float base[3] = {(far.r - near.r) * m.far_mix + near.r, (far.g - near.g) * m.far_mix + near.g,
                               (far.b - near.b) * m.far_mix + near.b};
        if (!m.in_ramp) return word(base[0], base[1], base[2]);
        // p / n and q / n have squares that add up to 1. For the inner column p = smoothstep(0.25)
        // = 0.15625 and q = 0.84375, so q / n is about 0.983 and red becomes (40 − 100) × 0.983 +
        // 100, rounded to 41. In the outer ramp column q / n is about 0.182 and red is 89.
        const float p = m.texture_weight, q = 1.0f - p, n = std::sqrt(p * p + q * q);
        const float own[3] = {40, 60, 80};
        float v[3];
        for (int k = 0; k < 3; ++k) v[k] = (own[k] - base[k]) * q / n + base[k];
        return word(v[0], v[1], v[2]);
    };
    struct Side { std::int32_t from, to; MarginEdge edge; };
    for (const Side& s : {Side{-100, r, {r - 1, -1, r}}, Side{W - r, W + 100, {W - r, +1, r}}}) {
        const PaperSide side = render_paper_rows(flat, profile, s.from, s.to, s.edge, art);
        const auto columns = margin_columns(s.from, s.to, s.edge);
        ASSERT_EQ(side.cols, 102u);
        ASSERT_EQ(side.pixels.size(), 102u * H);
        EXPECT_EQ(side.first, s.from);
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t j = 0; j < 102; ++j)
                ASSERT_EQ(side.pixels[y * 102 + j], expected(columns[j])) << "column " << columns[j].x << ", row " << y;
        // From the 96th margin column on, the far colour alone.
        const std::size_t far_col = s.edge.direction < 0 ? 4 : 97;
        // Index 4 on the left is x = −100 + 4 = −96, and index 97 on the right is x = 6 + 97 =
        // 103, or W + 95. The word holds 200 as 0xC8, then 0, then 50.4 rounded to 50, which is
        // 0x32.
        EXPECT_EQ(side.pixels[far_col], 0xFF32'00C8u);
    }
}

TEST(PaperMargins, EmptySpansAndArtWithoutRowsGiveEmptyTablesAndSides) {
    const PaperParams p{0, 32, 16, 4, 1, 4};
    const SideInputs in = side_inputs(64, 48, p);
    // An empty span.
    for (const auto& [from, to] : {std::pair{5, 5}, std::pair{9, -3}}) {
        // A reversed span such as [9, −3) counts as empty, and the side still reports the from it
        // was given as its first column.
        const auto t = paper_margin_table(16, 32, 48, from, to, {3, -1, 4});
        EXPECT_TRUE(t->columns.empty());
        EXPECT_TRUE(t->samples.empty());
        const PaperSide side = render_paper_rows(in.texture, in.left, from, to, {3, -1, 4}, in.art);
        EXPECT_EQ(side, (PaperSide{{}, 0, from}));
    }
    // No rows: the span's columns, no samples, no pixels.
    const auto t = paper_margin_table(16, 32, 0, -64, 4, {3, -1, 4});
    // The column records depend on the span alone, so all 64 + 4 of them exist even though no row
    // is sampled.
    EXPECT_EQ(t->columns.size(), 68u);
    EXPECT_TRUE(t->samples.empty());
    // This art still has its 48 rows, so it is the empty profile that leaves the side without
    // pixels.
    const PaperSide side = render_paper_rows(in.texture, EdgeProfile{}, -64, 4, {3, -1, 4}, in.art);
    EXPECT_EQ(side, (PaperSide{{}, 68, -64}));
}

}  // namespace
}  // namespace vantrel::paper
