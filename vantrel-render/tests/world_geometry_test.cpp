/*
 * Checks how a FrameGeometry turns models, backgrounds and lines into the flat lists of one frame.
 * The tests build small WorldAssets from testkit pages and parts, call clear() with them so that
 * there is one batch per texture page, add or push geometry, and then read the lists directly. The
 * frame's origin and far plane are set before clear(), which has to leave them alone. Other tests
 * compare vertex records byte by byte with a hand-built image, fill EffectLists, and count the
 * allocations of a repeated frame.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <cstring>
#include <vector>

#include "vantrel/testkit/alloc_count.hpp"
#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/geometry.hpp"

namespace vantrel::world {
namespace {

// The sixteen values run column after column, so the translation sits in elements 12 to 14, where
// translated() writes it.
constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Mat4 translated(float x, float y, float z) {
    Mat4 m = kIdentity;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

template <class T>
std::vector<std::uint8_t> bytes_of(const T& value) {
    // Copies the whole object, padding included, so a record that gained a gap between its fields
    // differs from the Image in size or content.
    std::vector<std::uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// The little-endian image the GPU reads: each value at its offset.
struct Image {
    std::vector<std::uint8_t> bytes;
    // Bytes the test never writes stay 0xEE, so a field left out of the expected image shows up as
    // a difference instead of matching a zero by chance.
    explicit Image(std::size_t n) : bytes(n, 0xEE) {}
    Image& f32(std::size_t at, std::initializer_list<float> values) {
        // The bit pattern goes through u32 unchanged, and the offset moves on by 4 per value:
        // f32(12, {4, 5}) fills bytes 12 to 19.
        for (float v : values) u32(at, std::bit_cast<std::uint32_t>(v)), at += 4;
        return *this;
    }
    Image& u32(std::size_t at, std::uint32_t v) {
        // Shifting puts the low byte first whatever the host's byte order. The caller keeps at + 4
        // within the image, since the index is not checked.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
};

TEST(WorldGeometry, VertexRecordsMatchTheirBufferLayouts) {
    // Each component has its own value, so two swapped fields cannot compare equal. The size is 12
    // + 8 + 8 + 16 + 4 + 4 = 52 bytes.
    const Vertex v{{1, 2, 3}, {4, 5}, {6, 7}, {8, 9, 10, 11}, 0xA1B2C3D4, 0x01020304};
    Image vi(52);
    vi.f32(0, {1, 2, 3}).f32(12, {4, 5}).f32(20, {6, 7}).f32(28, {8, 9, 10, 11});
    vi.u32(44, 0xA1B2C3D4).u32(48, 0x01020304);
    EXPECT_EQ(bytes_of(v), vi.bytes);

    const ColourVertex c{{1, 2, 3}, {0.25f, 0.5f, 0.75f, 1}};
    Image ci(28);
    ci.f32(0, {1, 2, 3}).f32(12, {0.25f, 0.5f, 0.75f, 1});
    EXPECT_EQ(bytes_of(c), ci.bytes);

    const TexVertex t{{1, 2, 3}, {4, 5}};
    Image ti(20);
    ti.f32(0, {1, 2, 3}).f32(12, {4, 5});
    EXPECT_EQ(bytes_of(t), ti.bytes);
}

// Two pages; texture 1 covers page 0 whole, texture 2 a corner of page 1.
WorldAssets two_page_assets() {
    WorldAssets a;
    // A texture entry is id, page, left, top and two extents. The tests below expect the width
    // extent to count one texel more, so 63 means 64 wide, while the height extent is taken as it
    // stands.
    store_scene_pages(a, TexRom{{{1, 0, 0, 0, 255, 255}, {2, 1, 64, 32, 63, 31}},
                                {testkit::checker_page(8, 8, 0xFFFF, 1), testkit::gradient_page(16, 8)}});
    return a;
}

TEST(WorldGeometry, UnknownModelsAreCountedAndKeepTheOrder) {
    WorldAssets assets = two_page_assets();
    assets.models[0] = {testkit::flat_quad(1, 0, 256, 0, 0, 256)};
    FrameGeometry g;
    g.clear(assets);
    // 65536 does not fit the 16-bit model ids. Cut down to 16 bits it would be 0, and model 0
    // exists here, so a truncated lookup would wrongly succeed.
    EXPECT_FALSE(g.add_instance_plain(assets, 65536, kIdentity));
    EXPECT_FALSE(g.add_instance_plain(assets, 9, kIdentity));
    EXPECT_EQ(g.missing, 2u);
    EXPECT_EQ(g.instances, 0u);
    EXPECT_TRUE(g.add_instance_plain(assets, 0, kIdentity));
    // A miss between two hits must not use up an order number: the next instance still gets order
    // 1, not 2.
    EXPECT_FALSE(g.add_instance_plain(assets, 65536, kIdentity));
    EXPECT_TRUE(g.add_instance_measured(assets, 0, kIdentity));
    EXPECT_EQ(g.instances, 2u);
    EXPECT_EQ(g.missing, 3u);
    const auto& verts = g.batches[0].vertices;
    ASSERT_EQ(verts.size(), 8u);
    EXPECT_EQ(verts[0].order, 0u);
    EXPECT_EQ(verts[4].order, 1u);
    // The second quad repeats the first one's pattern with 4 added, the number of vertices already
    // in the batch.
    EXPECT_EQ(g.batches[0].indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6}));
    g.clear(assets);
    EXPECT_EQ(g.missing, 0u);
    EXPECT_EQ(g.instances, 0u);
    EXPECT_TRUE(g.batches[0].vertices.empty());
}

TEST(WorldGeometry, PartsWithoutTextureOrPageAddNothingButTheInstanceCounts) {
    WorldAssets two = two_page_assets();
    // Neither 5 nor −3 is in the texture table, which holds 1 and 2. The negative id must be
    // turned down as well, not used as an index.
    two.models[1] = {testkit::flat_quad(5, 0, 256, 0, 0, 256), testkit::flat_quad(-3, 0, 256, 0, 0, 256)};
    two.models[2] = {testkit::flat_quad(2, 0, 256, 0, 0, 256)};
    WorldAssets one;
    store_scene_pages(one, TexRom{{{1, 0, 0, 0, 255, 255}}, {testkit::solid_page(4, 4, 7)}});
    struct Case {
        const char* name;
        const WorldAssets* cleared_against;
        std::uint32_t model;
    };
    const Case cases[] = {
        {"unknown texture ids", &two, 1},
        // Cleared against assets of one page, while texture 2 of the model lies on page 1.
        {"page past the batches", &one, 2},
    };
    for (const auto& c : cases)
        for (bool classify : {false, true}) {
            FrameGeometry g;
            g.clear(*c.cleared_against);
            // The model itself is found, so the call succeeds and the instance counts even though
            // each of its parts is dropped.
            EXPECT_TRUE(g.add_instance(two, c.model, kIdentity, classify)) << c.name;
            EXPECT_EQ(g.instances, 1u) << c.name;
            for (const auto& b : g.batches) {
                EXPECT_TRUE(b.vertices.empty()) << c.name;
                EXPECT_TRUE(b.indices.empty()) << c.name;
            }
        }
}

TEST(WorldGeometry, TextureRectanglesGiveRectAndPageCoordinates) {
    WorldAssets assets = two_page_assets();
    // After the texture id come x from and to, the height, and z from and to, in 1/256 of a world
    // unit. Vertex 1 therefore lies at (1, 0, 0).
    Part whole = testkit::flat_quad(1, 0, 256, 0, 0, 256);
    whole.vertices[1].s = 128;  // s 0.5
    whole.vertices[1].t = 64;   // t 0.25
    Part corner = whole;
    corner.rect = 2;
    assets.models[1] = {whole};
    assets.models[2] = {corner};
    struct Case {
        std::uint32_t model;
        std::size_t page;
        // Left, top, width and height of the texture as fractions of its page.
        std::array<float, 4> rect;
        // The rectangle's corner plus (s, t) times its size. For model 2, u is 0.25 + 0.5 × 0.25 =
        // 0.375.
        std::array<float, 2> uv;  // of the vertex with s 0.5, t 0.25
    };
    const Case cases[] = {
        // (0, 0, 255, 255): the height is 255/256, not 1; uv (s, 255 t / 256).
        {1, 0, {0, 0, 1, 255.0f / 256.0f}, {0.5f, 255.0f * 0.25f / 256.0f}},
        // (64, 32, 63, 31): width (64 + 64) / 256 − 64 / 256, height (32 + 31) / 256 − 32 / 256.
        {2, 1, {0.25f, 0.125f, 0.25f, 31.0f / 256.0f}, {(64 + 64 * 0.5f) / 256.0f, (32 + 31 * 0.25f) / 256.0f}},
    };
    for (const auto& c : cases) {
        FrameGeometry g;
        g.clear(assets);
        ASSERT_TRUE(g.add_instance_plain(assets, c.model, kIdentity));
        const auto& verts = g.batches[c.page].vertices;
        ASSERT_EQ(verts.size(), 4u) << c.model;
        // Exact comparison works because the divisions are by 256, which floats represent without
        // rounding here.
        EXPECT_EQ(verts[1].rect, c.rect) << c.model;
        EXPECT_EQ(verts[1].uv, c.uv) << c.model;
        // The tile coordinates stay the plain s and t, untouched by the rectangle, so they are the
        // same for both models.
        EXPECT_EQ(verts[1].tile, (std::array<float, 2>{0.5f, 0.25f})) << c.model;
        EXPECT_EQ(verts[1].pos, (std::array<float, 3>{1, 0, 0})) << c.model;
        EXPECT_EQ(verts[1].surface, 0u);
    }
}

TEST(WorldGeometry, FarInstancesKeepTheirOffsetsFromTheOrigin) {
    WorldAssets assets = two_page_assets();
    Part p = testkit::flat_quad(1, 1, 3, 5, 7, 9);  // offsets of 1/256 and more
    assets.models[1] = {p};
    FrameGeometry g;
    // Near 1e6 neighbouring floats are 1/16 apart, so an offset of 1/256 added to the world
    // position would be rounded away. The origin has to come off the translation first, before the
    // small offsets are added.
    g.origin = {1e6f, 0.0f, 1e6f};
    g.clear(assets);
    // A quarter turn as well, so that every column of the transform takes part.
    const Mat4 m = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1e6f, 0, 1e6f, 1};
    ASSERT_TRUE(g.add_instance_plain(assets, 1, m));
    const auto& verts = g.batches[0].vertices;
    ASSERT_EQ(verts.size(), 4u);
    // (x, y, z) turns to (z, y, −x) before the translation, which the origin takes off again.
    EXPECT_EQ(verts[0].pos, (std::array<float, 3>{7 / 256.0f, 5 / 256.0f, -1 / 256.0f}));
    // Vertex 2 is the opposite corner, x 3 and z 9, so the turn gives (9, 5, −3) / 256.
    EXPECT_EQ(verts[2].pos, (std::array<float, 3>{9 / 256.0f, 5 / 256.0f, -3 / 256.0f}));
}

TEST(WorldGeometry, BackgroundDepthsFromTheSourceZ) {
    struct Case {
        std::uint16_t z;
        std::optional<float> far;
        // Depth runs backwards: 1 at z 0, 0 at z 32768 and negative beyond that, as 1 − z / 32768.
        float depth;
        // Zero in each case, which makes EXPECT_NEAR ask for the exact value.
        float tolerance;
    };
    const Case cases[] = {
        {0, std::nullopt, 1, 0},
        {16384, std::nullopt, 0.5f, 0},
        {32768, std::nullopt, 0, 0},
        {16384, 32.0f, 0.5f, 0},  // the source game's own far plane: no move
        // b = 1 sits at 1.6 / 0.05 = 32 units, moved to 64 − 32 + 32 = 64: the far plane again.
        {32768, 64.0f, 0, 0},
        // Past the source game's far plane the depth stays 1 − b, with or without a far plane.
        {65535, std::nullopt, 1 - 65535 / 32768.0f, 0},
        {65535, 64.0f, 1 - 65535 / 32768.0f, 0},
        {40000, 64.0f, 1 - 40000 / 32768.0f, 0},
    };
    const Corners corners = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    const QuadColours colours = {{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}}};
    for (const auto& c : cases) {
        WorldAssets assets = two_page_assets();
        FrameGeometry g;
        g.far = c.far;
        g.clear(assets);
        g.push_background(corners, colours, c.z);
        g.push_textured_background(1, corners, corners, c.z);
        g.push_textured_background(2, corners, corners, c.z);  // no page 2: dropped
        // Four corners become two triangles of three vertices, without indices.
        ASSERT_EQ(g.backgrounds.size(), 6u);
        // There is one list per texture page, and the dropped push must not add a third.
        ASSERT_EQ(g.textured_backgrounds.size(), 2u);
        ASSERT_EQ(g.textured_backgrounds[1].size(), 6u);
        EXPECT_TRUE(g.textured_backgrounds[0].empty());
        const float d = g.backgrounds[0].pos[2];
        EXPECT_TRUE(std::isfinite(d)) << c.z;
        EXPECT_NEAR(d, c.depth, c.tolerance) << c.z << " far " << c.far.value_or(0);
        // The free function and both push methods must agree to the last bit, or a plain and a
        // textured background with the same z would land at different depths.
        EXPECT_EQ(background_depth(c.z, c.far), d);
        EXPECT_EQ(g.textured_backgrounds[1][5].pos[2], d);
        // Both triangles share the diagonal from corner 0 to corner 2.
        const std::size_t order[6] = {0, 1, 2, 0, 2, 3};
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(g.backgrounds[k].pos[0], corners[order[k]][0]);
            EXPECT_EQ(g.backgrounds[k].pos[1], corners[order[k]][1]);
            EXPECT_EQ(g.backgrounds[k].colour, colours[order[k]]);
            EXPECT_EQ(g.textured_backgrounds[1][k].uv, corners[order[k]]);
        }
    }
}

TEST(WorldGeometry, LinesArePairsRelativeToTheOrigin) {
    FrameGeometry g;
    g.origin = {10, 20, 30};
    const Rgba red = {1, 0, 0, 1};
    // A single point has no partner, so it makes no segment.
    const std::array<float, 3> one[] = {{11, 21, 31}};
    g.push_lines(one, red);
    EXPECT_TRUE(g.lines.empty());
    // Three points give two segments. The middle point is stored twice, as the end of the first
    // and the start of the second: 2 × (3 − 1) = 4 vertices.
    const std::array<float, 3> three[] = {{11, 21, 31}, {12, 22, 32}, {13, 23, 33}};
    g.push_lines(three, red);
    ASSERT_EQ(g.lines.size(), 4u);
    const std::array<float, 3> expected[] = {{1, 1, 1}, {2, 2, 2}, {2, 2, 2}, {3, 3, 3}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g.lines[i].pos, expected[i]) << i;
        EXPECT_EQ(g.lines[i].colour, red);
    }
}

TEST(WorldGeometry, EffectQuadsGrowTheirRows) {
    effects::EffectLists lists;
    EXPECT_TRUE(lists.empty());
    const Corners corners = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    const Corners uvs = {{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}}};
    // Writing to row 3 of an empty list creates rows 0 to 3, and the three below it stay empty.
    effects::push_effect_quad(lists, 3, corners, uvs, 16384);
    ASSERT_EQ(lists.rows.size(), 4u);
    for (std::size_t r = 0; r < 3; ++r) EXPECT_TRUE(lists.rows[r].empty());
    ASSERT_EQ(lists.rows[3].size(), 6u);
    EXPECT_FALSE(lists.empty());
    const std::size_t order[6] = {0, 1, 2, 0, 2, 3};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(lists.rows[3][k].pos, (std::array<float, 3>{corners[order[k]][0], corners[order[k]][1], 0.5f}));
        EXPECT_EQ(lists.rows[3][k].uv, uvs[order[k]]);
    }
    // A push to a lower row fills the row that is there and leaves the row count at 4.
    effects::push_effect_quad(lists, 1, corners, uvs, 0);
    EXPECT_EQ(lists.rows.size(), 4u);
    EXPECT_EQ(lists.rows[1][0].pos[2], 1.0f);
    // Colour quads take no far-plane move: 65535 gives 1 − 65535 / 32768.
    effects::push_effect_tris(lists, corners, {0, 0, 0, 0.5f}, 65535);
    ASSERT_EQ(lists.colour.size(), 6u);
    // Vertex 4 is corner 2 in the order 0, 1, 2, 0, 2, 3, hence x and y of 1.
    EXPECT_EQ(lists.colour[4].pos, (std::array<float, 3>{1, 1, 1 - 65535 / 32768.0f}));
    EXPECT_EQ(lists.colour[4].colour, (Rgba{0, 0, 0, 0.5f}));
    lists.clear();
    // empty() goes by the quads held, not by the number of rows: clear() empties the rows but
    // keeps all four.
    EXPECT_TRUE(lists.empty());
    EXPECT_EQ(lists.rows.size(), 4u);
}

TEST(WorldGeometry, MeasuredInstancesMarkTheirGround) {
    WorldAssets assets;
    // Texture 1 repeats both ways (checker), 2 only along v (gradient), 3 not at all.
    TexPage stripes = testkit::checker_page(8, 8, 0xFFFF, 1);
    for (std::size_t x = 0; x < 8; ++x) stripes.texels[x] = 0;  // first row keyed out
    for (std::size_t y = 0; y < 8; ++y) stripes.texels[y * 8] = 0;  // and the first column
    store_scene_pages(assets, TexRom{{{1, 0, 0, 0, 255, 255}, {2, 1, 0, 0, 255, 255},
                                      {3, 2, 0, 0, 255, 255}},
                                     {testkit::checker_page(8, 8, 0xFFFF, 1),
                                      testkit::gradient_page(16, 8), stripes}});
    ASSERT_EQ(prepared_model_page(assets, 3), 0);
    // An upright box (walls two units high) with a floor and a roof 13/256 ≈ 0.05 above it.
    assets.models[1] = testkit::upright_box(1, 13);
    // A flat model: two floors, one with a short texture span.
    assets.models[2] = {testkit::flat_quad(2, -256, 256, 0, -256, 256),
                        testkit::flat_quad(1, -256, 256, 64, -256, 256, 254, 256),
                        testkit::flat_quad(3, -256, 256, 0, -256, 256)};
    struct Case {
        std::uint32_t model;
        bool classify;
        std::vector<std::uint32_t> surfaces;  // per part
    };
    // Short names for the flag bits, to keep the expected values of a model on one line.
    constexpr std::uint32_t G = SURFACE_GROUND, U = SURFACE_TILE_U, V = SURFACE_TILE_V;
    const Case cases[] = {
        {1, true, {G | U | V, 0, 0, 0, 0, 0}},  // the roof lies 0.05 above the lowest point
        {1, false, {0, 0, 0, 0, 0, 0}},
        {2, true, {G | V, G | V, G}},  // s span 254: no U; t span 256 on a checker: V
        {2, false, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        FrameGeometry g;
        g.clear(assets);
        // Lifted and moved: the ground test works on world heights.
        ASSERT_TRUE(g.add_instance(assets, c.model, translated(100, 7, -50), c.classify));
        // Parts go to the batch of their texture's page, so each page needs its own position. The
        // parts of model 2 use textures 2, 1 and 3 and so start at vertex 0 of pages 1, 0 and 2.
        std::vector<std::size_t> next(g.batches.size(), 0);
        const auto& parts = assets.models.at(static_cast<std::uint16_t>(c.model));
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::size_t page = static_cast<std::size_t>(model_entry(assets, parts[i].rect)->page);
            for (std::size_t k = 0; k < parts[i].vertices.size(); ++k)
                EXPECT_EQ(g.batches[page].vertices[next[page] + k].surface, c.surfaces[i])
                    << "model " << c.model << " part " << i << " classify " << c.classify;
            // The next part on the same page starts after this one's vertices, because parts are
            // appended in model order.
            next[page] += parts[i].vertices.size();
        }
    }
}

TEST(WorldGeometry, TriangleCountDividesPerBatch) {
    FrameGeometry g;
    // Leftover indices of one batch cannot form a triangle with those of another, so the division
    // comes before the sum.
    g.batches.resize(3);
    g.batches[0].indices.resize(4);  // 1
    g.batches[1].indices.resize(5);  // 1
    g.batches[2].indices.resize(6);  // 2
    EXPECT_EQ(triangle_count(g), 4u);  // not 15 / 3
}

#ifdef VANTREL_COUNTS_ALLOCATIONS
// Only the allocation count fills frames this way, and it counts on glibc builds alone.
void fill_frame(FrameGeometry& g, const WorldAssets& assets) {
    const Corners corners = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    const QuadColours colours{};
    // The calls below touch the backgrounds, the batches and the lines, so growth in any of these
    // lists would be counted.
    g.far = 64.0f;
    g.origin = {50, 0, 50};
    g.clear(assets);
    g.push_background(corners, colours, 30000);
    g.push_textured_background(0, corners, corners, 100);
    for (int i = 0; i < 40; ++i) {
        // The model ids go round 1, 2, 3, so the assets passed in need these three models.
        g.add_instance_measured(assets, 1 + i % 3, instance_matrix_yaw(0.1f * i, 1.0f * i, 0, 2.0f * i));
        g.add_instance_plain(assets, 2, translated(0, 0, 1.0f * i));
    }
    const std::array<float, 3> track[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
    g.push_lines(track, {1, 1, 1, 1});
}
#endif

TEST(WorldGeometry, ASecondIdenticalFrameAllocatesNothing) {
#ifdef VANTREL_COUNTS_ALLOCATIONS
    WorldAssets assets = two_page_assets();
    assets.models[1] = testkit::upright_box(1, 13);
    assets.models[2] = {testkit::flat_quad(2, -256, 256, 0, -256, 256)};
    assets.models[3] = {testkit::flat_quad(1, -256, 256, 0, -256, 256), testkit::wall_quad(2, 0, 256, 0, 256, 0)};
    FrameGeometry g;
    // The first frame grows the lists. The second can do without allocations only if clear()
    // empties them and keeps their capacity.
    fill_frame(g, assets);
    const auto first_triangles = triangle_count(g);
    // Read after the assets and the first frame are built, so that their allocations stay out of
    // the difference.
    const std::size_t before = testkit::allocations_so_far();
    fill_frame(g, assets);
    EXPECT_EQ(testkit::allocations_so_far() - before, 0u);
    // An equal triangle count shows that the second frame did the same work and did not get its
    // zero by adding less.
    EXPECT_EQ(triangle_count(g), first_triangles);
    EXPECT_GT(first_triangles, 0u);
    // The counter does see allocations: a fresh geometry makes its lists.
    FrameGeometry fresh;
    const std::size_t before_fresh = testkit::allocations_so_far();
    fill_frame(fresh, assets);
    EXPECT_GT(testkit::allocations_so_far(), before_fresh);
#else
    // Without the counter nothing can be measured, so the test fails openly and does not pass
    // unchecked.
    ADD_FAILURE() << "allocation counting needs glibc's dynamic loader (RTLD_NEXT)";
#endif
}

}  // namespace
}  // namespace vantrel::world
