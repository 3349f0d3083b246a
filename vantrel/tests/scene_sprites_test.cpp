// The route scenes' sprite list built into the program: its text, its refusals, the list the
// scenes take, and what the selection draws of it.

#include <gtest/gtest.h>

#include <string>

#include "vantrel/play/scene/visible.hpp"
#include "vantrel/play/stage_data/scene_sprites.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::play {
namespace {

TEST(SceneSprites, EntriesCommentsAndLineEndsReadInOrder) {
    const auto s = parse_scene_sprites(
        "# bands\r\nsprite 3 64 32 4 -8 0x1A04\n\n  sprite\t4294967295 1 0 -1 2147483647 4294967295 # kept\n", "x.txt");
    ASSERT_TRUE(s) << s.error().short_form();
    const std::vector<SceneSprite> want = {{3, 64, 32, 4, -8, 0x1A04},
                                           {4294967295u, 1, 0, -1, 2147483647, 0xFFFFFFFFu}};
    EXPECT_EQ(*s, want);
    const auto empty = parse_scene_sprites("", "x.txt");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(SceneSprites, RefusalsNameTheFileAndTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case c : {
             Case{"sprite -1 1 1 1 1 1", "x.txt line 1: the model is not an unsigned 32-bit number"},
             Case{"\nsprite 1 2147483648 1 1 1 1", "x.txt line 2: the width is not a signed 32-bit number"},
             Case{"sprite 1 1 1x 1 1 1", "x.txt line 1: the height is not a signed 32-bit number"},
             Case{"sprite 1 1 1 0x 1 1", "x.txt line 1: the repeats is not a signed 32-bit number"},
             Case{"sprite 1 1 1 1 - 1", "x.txt line 1: the anchor is not a signed 32-bit number"},
             Case{"sprite 1 1 1 1 1 0x100000000", "x.txt line 1: the word is not an unsigned 32-bit number"},
             Case{"sprite 1 1 1 1 1",
                  "x.txt line 1: a sprite entry is a model, a width, a height, repeats, an anchor and a word"},
             Case{"sprites 1 1 1 1 1 1", "x.txt line 1: unknown entry \"sprites\""},
         }) {
        const auto s = parse_scene_sprites(c.text, "x.txt");
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error().short_form(), c.message);
    }
}

// A sprite list in place of the built-in one while it lives.
struct ScopedSprites {
    explicit ScopedSprites(std::vector<SceneSprite> s) {
        use_scene_sprites(std::make_shared<const std::vector<SceneSprite>>(std::move(s)));
    }
    ~ScopedSprites() { use_scene_sprites(nullptr); }
    ScopedSprites(const ScopedSprites&) = delete;
    ScopedSprites& operator=(const ScopedSprites&) = delete;
};

// Hands on only what the sprite objects and the object ahead give.
struct BandSink final : scene::VisibleSink {
    std::vector<std::size_t> pages;
    std::vector<std::uint16_t> depths;
    std::vector<std::uint32_t> instances;
    void clear(const world::WorldAssets&) override {}
    void set_far(std::optional<float>) override {}
    void set_origin(const std::array<float, 3>&) override {}
    void push_background(const world::Corners&, const world::QuadColours&, std::uint16_t) override {}
    void push_textured_background(std::size_t page, const world::Corners&, const world::Corners&,
                                  std::uint16_t z) override {
        pages.push_back(page);
        depths.push_back(z);
    }
    void push_lines(std::span<const std::array<float, 3>>, const world::Rgba&) override {}
    void add_instance(const world::WorldAssets&, std::uint32_t id, const world::Mat4&, bool) override {
        instances.push_back(id);
    }
};

TEST(SceneSprites, TheScenesTakeTheListAndDrawTheBandsTheirCuesNameUnlessSpritesAreHidden) {
    const std::shared_ptr<const std::vector<SceneSprite>> builtin = scene_sprites();
    ASSERT_TRUE(builtin);
    // The repository has no data-manifest/scene-sprites.txt: the built-in list is empty.
    if (builtin_scene_sprites().empty()) {
        EXPECT_TRUE(builtin->empty());
    }

    testkit::TempDir dir;
    testkit::synthetic_game().write_to(dir.path());
    const auto build = [&] {
        auto s = scene::build_route_scene(game_dirs_at(dir.path()), testkit::synthetic::kComAName, std::nullopt);
        if (!s) throw std::runtime_error(s.error().short_form());
        return std::move(*s);
    };
    scene::Scene plain = build();
    EXPECT_EQ(plain.tables.sprites, *builtin);
    // The scenery cues of scene set 0 under an inactive scene object name sprite 0.
    ASSERT_LT(plain.route_index, plain.tables.objects.size());
    plain.tables.objects[plain.route_index].flags = 0;
    BandSink without;
    scene::select_visible(plain, without, 500, 0.0f, false, 1.0f);

    // Sprite 0 on model 2 of the scene, sprite 1 on a model the scene does not have.
    const std::vector<SceneSprite> list = {{2, 64, 32, 1, 0, 0}, {9999, 64, 32, 1, 0, 0}};
    scene::Scene with = [&] {
        const ScopedSprites in_place(list);
        return build();
    }();
    EXPECT_EQ(with.tables.sprites, list);
    with.tables.objects[with.route_index].flags = 0;
    EXPECT_EQ(*scene_sprites(), *builtin);
    BandSink drawn;
    scene::select_visible(with, drawn, 500, 0.0f, false, 1.0f);
    ASSERT_GT(drawn.pages.size(), without.pages.size());
    // The view spans 0 to 496 at width factor 2.1505375 × 248 / 348: tiles -1 to 1.
    BandSink whole;
    scene::select_visible(with, whole, 500, 0.0f, false, 2.1505375f * 248.0f / 348.0f);
    EXPECT_EQ(whole.pages.size(), without.pages.size() + 3);
    for (std::size_t i = without.pages.size(); i < whole.pages.size(); ++i) EXPECT_EQ(whole.depths[i], 0x7FF0);

    with.hide_sprites = true;
    BandSink hidden;
    scene::select_visible(with, hidden, 500, 0.0f, false, 1.0f);
    EXPECT_EQ(hidden.pages, without.pages);

    // Only sprite 1 named: a model the scene lacks draws nothing; past the list neither.
    with.hide_sprites = false;
    for (const std::size_t named : {std::size_t{1}, std::size_t{2}}) {
        with.tables.objects[with.route_index] = SceneObject{1, 2, static_cast<std::int32_t>(named), -1, -1, 0, 0};
        BandSink none;
        scene::select_visible(with, none, 500, 0.0f, false, 1.0f);
        EXPECT_EQ(none.pages, without.pages) << named;
    }
}

}  // namespace
}  // namespace vantrel::play
