/*
 * Checks what select_visible and select_traffic hand to a sink for a given scene, position and set
 * of options. One scene is built from the synthetic game and kept for the whole run; the selection
 * tests each edit their own copy, run the selection into a RecordingSink and compare the recorded
 * calls with values worked out from the same scene tables. Where possible the expected value comes
 * from calling the lower-level helper directly, so a mismatch points at the selection and not at
 * the helper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/formats/placements.hpp"
#include "vantrel/play/scene/visible.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::scene {
namespace {

struct Background {
    world::Corners corners;
    world::QuadColours colours;
    std::uint16_t z;
};
struct Instance {
    std::uint32_t id;
    world::Mat4 transform;
    bool measured;
};
// The points arrive as a span that the sink does not own, so only their number is kept.
struct Lines {
    std::size_t points;
    world::Rgba colour;
};

// Keeps everything it is handed, in order.
struct RecordingSink final : VisibleSink {
    // Empty both before any call and after set_far(nullopt), so a test that expects nullopt must
    // first have seen a value here.
    std::optional<float> far;
    std::array<float, 3> origin{};
    std::vector<Background> backgrounds;
    std::size_t textured = 0;
    std::vector<Instance> instances;
    std::vector<Lines> lines;
    int clears = 0;

    // Only counts: the recorded lists are not emptied, so a sink used for two selections holds the
    // results of both. Tests that compare whole lists therefore take a new sink for each
    // selection.
    void clear(const world::WorldAssets&) override { ++clears; }
    void set_far(std::optional<float> f) override { far = f; }
    void set_origin(const std::array<float, 3>& o) override { origin = o; }
    void push_background(const world::Corners& c, const world::QuadColours& q, std::uint16_t z) override {
        backgrounds.push_back({c, q, z});
    }
    void push_textured_background(std::size_t, const world::Corners&, const world::Corners&, std::uint16_t) override {
        ++textured;
    }
    void push_lines(std::span<const std::array<float, 3>> p, const world::Rgba& c) override {
        lines.push_back({p.size(), c});
    }
    void add_instance(const world::WorldAssets&, std::uint32_t id, const world::Mat4& m, bool measured) override {
        instances.push_back({id, m, measured});
    }
    // Ids in the order of arrival with repeats kept, so comparisons also check the drawing order.
    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> out;
        for (const auto& i : instances) out.push_back(i.id);
        return out;
    }
};

// Route A of the synthetic game as a scene, built once for the suite.
const Scene& built_scene() {
    // A static local is initialised once, on the first call. The temporary directory is destroyed
    // when the lambda returns, so nothing in the scene may need its files afterwards.
    static const Scene scene = [] {
        testkit::TempDir dir;
        testkit::synthetic_game().write_to(dir.path());
        auto s = build_route_scene(play::game_dirs_at(dir.path()), testkit::synthetic::kComAName, std::nullopt);
        // Throwing makes the calling test fail with the reader's own message instead of going on
        // with an empty result.
        if (!s) throw std::runtime_error(s.error().short_form());
        return std::move(*s);
    }();
    return scene;
}

// Copies field by field, so whatever is not listed keeps Scene's default. A field that the
// selection starts to read has to be added here, or the tests will run on its default without
// notice.
Scene copy_scene() {
    const Scene& s = built_scene();
    Scene c{};
    c.route = s.route;
    c.tables = s.tables;
    c.runs = s.runs;
    c.base_runs = s.base_runs;
    c.scene_set = s.scene_set;
    c.route_index = s.route_index;
    c.eye_height = s.eye_height;
    // The models stay empty: the selection hands ids on whether or not they are known.
    return c;
}

TEST(SceneColours, CornerCodes) {
    ColourTable ramp{};
    ramp[5] = Rgb{255, 51, 0};
    // The comparisons below are exact, so the expected channels go through the same float power as
    // the result has to.
    const auto p = [](float v) { return std::pow(v, 2.2f); };
    struct Case {
        std::uint16_t code;
        world::Rgba colour;
    };
    // With bit 15 set the three low nibbles are red, green and blue out of 15. With it clear,
    // 0x0305 takes ramp entry 5, whose 51 becomes 51 / 255 = 0.2 before the power, while 0x0000
    // and 0x0405 give mid grey, the latter although entry 5 is filled.
    const Case cases[] = {
        {0x8F00, {1, 0, 0, 1}},
        {0xF00F, {0, 0, 1, 1}},  // bits 12 to 14 are not part of the colour
        {0x8555, {p(5.0f / 15), p(5.0f / 15), p(5.0f / 15), 1}},
        {0x0305, {1, p(0.2f), 0, 1}},
        {0x0000, {p(0.5f), p(0.5f), p(0.5f), 1}},
        {0x0405, {p(0.5f), p(0.5f), p(0.5f), 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(corner_colour(c.code, ramp), c.colour) << std::hex << c.code;
    // Four 16-bit codes in one word, the lowest 16 bits being corner 0: 0x8F00, 0xF00F, 0x0305 and
    // 0x0000, in that order.
    const world::QuadColours q = quad_colours(0x0000'0305'F00F'8F00ull, ramp);
    EXPECT_EQ(q[0], cases[0].colour);
    EXPECT_EQ(q[1], cases[1].colour);
    EXPECT_EQ(q[2], cases[3].colour);
    EXPECT_EQ(q[3], cases[4].colour);
}

TEST(SceneSelection, SkyTopMovesToTheViewTopAndFarFollowsTheDistance) {
    Scene scene = copy_scene();
    RecordingSink sink;
    select_visible(scene, sink, 500, 0.5f, false, 1.0f);
    EXPECT_EQ(sink.clears, 1);
    EXPECT_EQ(sink.far, 64.0f);
    ASSERT_FALSE(sink.backgrounds.empty());
    const Background& sky = sink.backgrounds.front();
    EXPECT_EQ(sky.z, 32766);
    // The corners at the smallest y are at the top of the 3D view (y 52), the others where the
    // record puts them.
    const auto& rec = scene.tables.backdrops[0].corners;
    std::int16_t top = rec[0].y;
    for (const auto& c : rec) top = std::min(top, c.y);
    for (std::size_t i = 0; i < 4; ++i) {
        // Row 52 maps to 1 and row 400 to -1, so row 226 gives 1 - 2 x 174 / 348 = 0. A topmost
        // corner at row 100 would be expected at 1, not at the 0.72 its own row gives.
        const float want = rec[i].y == top ? 1.0f : 1.0f - 2.0f * (static_cast<float>(rec[i].y) - 52.0f) / 348.0f;
        EXPECT_EQ(sky.corners[i][1], want) << i;
    }
    const ColourTable ramp = colour_ramp_table(scene.tables.colour_sets[0][1]);
    EXPECT_EQ(sky.colours, quad_colours(colour_word(scene.tables.backdrops[0]), ramp));
    // Taken with the same two arguments as the selection, because the origin must equal the eye
    // exactly.
    const CameraPoint cam = scene.camera_at(500, 0.5f);
    EXPECT_EQ(sink.origin, (std::array<float, 3>{cam.eye.x, cam.eye.y, cam.eye.z}));

    scene.draw_distance = 0;
    // The same sink is used again on purpose: far still holds 64, so an empty value proves that it
    // was set anew.
    select_visible(scene, sink, 500, 0.5f, false, 1.0f);
    EXPECT_EQ(sink.far, std::nullopt);
}

// The pieces the readers lay for the scene's settings, as ids in order.
std::vector<std::uint32_t> pieces(const Scene& s, std::uint64_t at, bool extended, float distance) {
    // Calls the piece reader directly with the settings a case should lead to, so the test checks
    // which settings select_visible chooses and not how pieces are laid.
    const CameraPoint cam = s.camera_at(at, 0);
    const PieceView view{.extended = extended, .draw_distance = distance};
    std::vector<std::uint32_t> out;
    for (const auto& p : collect_visible_pieces(s.route, s.tables, s.scene_set, at, TrackPose{cam.eye, cam.target}, view))
        out.push_back(p.model);
    return out;
}

TEST(SceneSelection, PlacementDistanceByDrawDistanceAndEarlyActivation) {
    Scene scene = copy_scene();
    // Without runs no placements are added, so the recorded ids are the pieces alone.
    scene.runs.clear();
    struct Case {
        std::uint8_t draw_distance;
        bool early;
        bool extended;
        float distance;
    };
    // Early activation matters at draw distance 0, where it turns on the extended view at 32. At
    // draw distance 3 the distance is 128 even with early activation set.
    const Case cases[] = {{0, false, false, 0}, {0, true, true, 32}, {1, false, true, 64}, {3, true, true, 128}};
    for (const auto& c : cases) {
        scene.draw_distance = c.draw_distance;
        scene.early_activation = c.early;
        RecordingSink sink;
        select_visible(scene, sink, 900, 0, false, 1.0f);
        EXPECT_EQ(sink.ids(), pieces(scene, 900, c.extended, c.distance)) << int{c.draw_distance} << c.early;
        // Two empty lists would also compare equal, so this makes sure that something was laid.
        EXPECT_FALSE(sink.instances.empty());
    }
}

TEST(SceneSelection, ASceneSetPastTheRampListDrawsOnlyTheWorld) {
    Scene scene = copy_scene();
    scene.scene_set = 5;
    engine::TrafficPose train{};
    const CameraPoint cam = scene.camera_at(600, 0);
    // Three rows of four: an identity rotation with the position in the last column. The train
    // stands at the eye, so the first of its five models, 70, is expected.
    train.frame = {1, 0, 0, cam.eye.x, 0, 1, 0, cam.eye.y, 0, 0, 1, cam.eye.z};
    train.model_ids = {70, 71, 72, 73, 74};
    scene.traffic = {train};
    // On from 0 with no end, for placement 0. Its id comes before the train's in the expected
    // list.
    scene.runs = {ActivationRun{0, kNeverOff, 0}};
    RecordingSink sink;
    select_visible(scene, sink, 600, 0, false, 1.0f);
    EXPECT_TRUE(sink.backgrounds.empty());
    EXPECT_EQ(sink.textured, 0u);
    EXPECT_EQ(sink.ids(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(scene.route.placements[0].id), 70}));
}

TEST(SceneSelection, TrackPartsHideModel4911AndTakeVariants) {
    Scene scene = copy_scene();
    // Run 2 is on only near the start, so it shows at position 5 and not at 100. The run for
    // placement 60000 must add nothing.
    scene.runs = {ActivationRun{0, kNeverOff, 0}, ActivationRun{0, kNeverOff, 1}, ActivationRun{0, 10, 2},
                  ActivationRun{0, kNeverOff, 60000}};
    scene.route.placements[0].id = 4911;
    // Animation 1 stands in for model 5001 with one frame; animation 2 for 5002 with two.
    scene.route.placements[1].id = 5001;
    scene.route.placements[2].id = 5002;
    // Read before the frames are replaced at the end of the test.
    const std::uint32_t frame_1 = scene.tables.animations[1].frames.at(0);
    // Captures by reference, so each call sees the route index, variant and frames as they stand
    // at that moment.
    auto parts = [&](std::uint64_t at) {
        RecordingSink sink;
        // No pieces, so that only the runs' instances arrive.
        Scene s = copy_scene();
        s.runs = scene.runs;
        s.route.placements = scene.route.placements;
        s.tables = scene.tables;
        s.route_index = scene.route_index;
        s.variant = scene.variant;
        // A set past the ramp list lays no pieces and no backgrounds.
        s.scene_set = 5;
        select_visible(s, sink, at, 0, false, 1.0f);
        return sink.ids();
    };
    // On route index 10 model 4911 is hidden from 1401 to 1999, both included; on index 1 it stays
    // at 1500.
    scene.route_index = 10;
    using Ids = std::vector<std::uint32_t>;
    EXPECT_EQ(parts(1400), (Ids{4911, frame_1}));
    EXPECT_EQ(parts(1401), (Ids{frame_1}));
    EXPECT_EQ(parts(1999), (Ids{frame_1}));
    EXPECT_EQ(parts(2000), (Ids{4911, frame_1}));
    scene.route_index = 1;
    EXPECT_EQ(parts(1500), (Ids{4911, frame_1}));
    EXPECT_EQ(parts(5), (Ids{4911, frame_1, scene.tables.animations[2].frames.at(0)}));
    scene.variant = 1;  // past animation 1's single frame
    EXPECT_EQ(parts(5), (Ids{4911, 5001, scene.tables.animations[2].frames.at(1)}));
    scene.variant = 0;
    // Variant 0 would be within the six frames, but with that many the placement keeps its own id,
    // 5001.
    scene.tables.animations[1].frames.assign(6, 77);  // a limit above 5
    EXPECT_EQ(parts(100), (Ids{4911, 5001}));
}

TEST(SceneSelection, FarTrafficIsLookedUpAtTheFarEdge) {
    Scene scene = copy_scene();
    const TrackPose cab = track_point_at(scene.route, 600, 0, scene.eye_height);
    const Vec3 d = segment_direction(TrackPose{cab.position, scene.camera_at(600, 0).target});
    engine::TrafficPose train{};
    // Puts the train 40 ahead of the cab along the line of sight, so the traffic distances 41 and
    // 39 fall just either side of it.
    const Vec3 at{cab.position.x + 40 * d.x, cab.position.y + 40 * d.y, cab.position.z + 40 * d.z};
    train.frame = {1, 0, 0, at.x, 0, 1, 0, at.y, 0, 0, 1, at.z};
    train.model_ids = {80, 81, 82, 83, 84};
    struct Case {
        bool far, max_lod;
        double distance;
        std::vector<std::uint32_t> ids;
    };
    const Case cases[] = {
        {false, false, 64, {}},    // along -40 is out of range
        {true, false, 64, {84}},   // looked up at -15: the farthest level
        {true, true, 64, {80}},    // max_lod: level 0
        {true, false, 41, {84}},   // within the traffic distance
        {true, false, 39, {}},     // beyond the traffic distance
    };
    for (const auto& c : cases) {
        scene.far_traffic = c.far;
        scene.max_lod = c.max_lod;
        scene.traffic_distance = c.distance;
        RecordingSink sink;
        select_traffic(scene, sink, 600, 0, {train});
        EXPECT_EQ(sink.ids(), c.ids) << c.far << c.max_lod << c.distance;
    }
}

TEST(SceneSelection, TrackLinesPerSegment) {
    Scene scene = copy_scene();
    RecordingSink sink;
    select_visible(scene, sink, 500, 0, true, 1.0f);
    // The fifth argument turns the lines on, one call per segment. The size checks are assertions
    // because the entries are indexed next.
    ASSERT_EQ(sink.lines.size(), scene.route.segments.size());
    ASSERT_GE(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0].colour, (world::Rgba{1.0f, 0.1f, 0.1f, 1.0f}));
    EXPECT_EQ(sink.lines[1].colour, (world::Rgba{1.0f, 0.6f, 0.1f, 1.0f}));
    EXPECT_EQ(sink.lines[0].points, scene.route.segment_points(0).size());
}

}  // namespace
}  // namespace vantrel::scene
