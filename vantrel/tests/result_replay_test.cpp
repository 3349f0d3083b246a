/*
 * Follows a ResultReplay from its inputs to the drawn picture. create() turns stage, station, view
 * and camera, with the tables and scenery sets, into a fixed choice of lists and distances; tick()
 * then moves the distance and the stopped count on, and build_result_scene() and
 * render_result_scene() read that state without advancing it. The fixtures encode their origin in
 * their numbers, so a model id names its set and word, and a vertex names its model. Some tests
 * write fields such as stopped directly to reach a moment without ticking there.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "vantrel/hud/screens/result_replay.hpp"
#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/assets.hpp"

namespace vantrel::screens {
namespace {

// Stage s has scenery set s + 1 except stage 2 (0: none) and stage 3 (negative: none); view v
// has base offset v / 4.
ResultCameraTables tables() {
    // Both tables end at index 19. The case with view 40 relies on that: it reads past the end and
    // must get a base of 0.
    ResultCameraTables t;
    for (std::uint32_t i = 0; i < 20; ++i) {
        t.table_a.push_back(i + 1);
        // The table holds raw 32-bit words, so the float goes in by its bits. A numeric conversion
        // would turn view 1's 0.25 into 0.
        t.table_b.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(i) / 4));
    }
    t.table_a[2] = 0;
    // Stored as the unsigned word 0xFFFFFFFC, which create() has to read as signed to see that it
    // is negative.
    t.table_a[3] = static_cast<std::uint32_t>(-4);
    return t;
}

// Set n holds one piece whose models are 1000 n + 1 .. 1000 n + 5.
PieceSetList sets(std::size_t count = 22) {
    // With the default count of 22 the last index is 21, the second half of the pair {20, 21}, so
    // each set named in the case table exists.
    PieceSetList s(count);
    for (std::uint32_t n = 0; n < count; ++n) {
        ScenePiece p;
        // The thousands give the set and the last digit the word plus one: 12001 is word 0 of set
        // 12.
        for (std::uint32_t k = 0; k < 5; ++k) p.models[k] = 1000 * n + k + 1;
        p.length = 1;
        s[n] = {p};
    }
    return s;
}

engine::StopReplay ring_of(std::initializer_list<float> samples) {
    // Samples are recorded in argument order, and playback starts with the first of them.
    engine::StopReplay r;
    for (float v : samples) r.record(v);
    return r;
}

TEST(ResultReplay, SetsPairsAndOffsets) {
    struct Case {
        const char* what;
        ReplayInputs in;
        bool terminal;
        std::uint32_t set;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> pair;
        float base;
        float offset;
        std::uint8_t camera;
    };
    using P = std::pair<std::uint32_t, std::uint32_t>;
    // The inputs read stop record, stage, station, view, camera and two pair flags; the arrival
    // flag is left at its default. Stage 1 at station 30 shows how the view decides: view 14 gives
    // set 8, while view 13 falls back to table entry 1, which is set 2. A terminal row takes the
    // fixed base 1.07 instead of its view's entry.
    const Case cases[] = {
        {"before the end", {{}, 0, 5, 8, 2}, false, 1, {}, 2.0f, 0, 2},
        {"no set for stage 2", {{}, 2, 5, 4, 1}, false, 0, {}, 1.0f, 0, 1},
        {"a negative entry is none", {{}, 3, 5, 4, 3}, false, 0, {}, 1.0f, 0, 3},
        {"camera 4", {{}, 0, 5, 0, 4}, false, 1, {}, 0, 0, 0},
        {"camera -1", {{}, 0, 5, 0, -1}, false, 1, {}, 0, 0, 0},
        {"stage 0 at station 23", {{}, 0, 23, 8, 0}, true, 12, {}, 1.07f, 0, 0},
        {"stage 2 past it, view 12", {{}, 2, 24, 12, 0}, false, 7, {}, 3.0f, 0, 0},
        {"stage 1 past it, view 14", {{}, 1, 30, 14, 0}, false, 8, {}, 3.5f, 0, 0},
        {"past it, another view", {{}, 1, 30, 13, 0}, false, 2, {}, 3.25f, 0, 0},
        {"stage 17 station 15 pair a", {{}, 17, 15, 0, 0, true, true}, true, 12, P{17, 18}, 1.07f, 40, 0},
        {"stage 18 station 15 pair b", {{}, 18, 15, 0, 0, false, true}, true, 12, P{20, 21}, 1.07f, 40, 0},
        {"stage 18 station 15 no pair", {{}, 18, 15, 0, 0}, true, 12, {}, 1.07f, 0, 0},
        {"stage 5 has no end station", {{}, 5, 23, 12, 0}, false, 6, {}, 3.0f, 0, 0},
        {"stage 16 neither", {{}, 16, 15, 14, 0}, false, 17, {}, 3.5f, 0, 0},
        {"a view past the table", {{}, 0, 1, 40, 0}, false, 1, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ResultReplay r = ResultReplay::create(c.in, tables(), sets());
        EXPECT_EQ(r.terminal, c.terminal) << c.what;
        EXPECT_EQ(r.set, c.set) << c.what;
        EXPECT_EQ(r.pair, c.pair) << c.what;
        EXPECT_EQ(r.base, c.base) << c.what;
        EXPECT_EQ(r.sample_offset, c.offset) << c.what;
        EXPECT_EQ(r.camera, c.camera) << c.what;
        // Set 0 is a filled list here as well, so a stage without scenery shows model 1 rather
        // than an empty list.
        EXPECT_EQ(r.scenery.front().models[0], 1000 * c.set + 1) << c.what;
        EXPECT_EQ(r.after.size(), c.terminal ? 1u : 0u) << c.what;
        EXPECT_EQ(r.pair_first.size(), c.pair ? 1u : 0u) << c.what;
        // No row sets the arrival flag, so the count starts far below zero, with or without a
        // pair.
        EXPECT_EQ(r.stopped, -9999);
    }
    // Missing sets are empty lists: the terminal set's "after" needs more than 13 sets.
    ReplayInputs end{{}, 18, 15, 0, 0, false, true, true};
    // Thirteen sets have indices 0 to 12: the terminal set 12 is there, but 13 and the pair's 20
    // and 21 are not. Each must come back empty instead of being read out of bounds.
    const ResultReplay few = ResultReplay::create(end, tables(), sets(13));
    EXPECT_FALSE(few.scenery.empty());
    EXPECT_TRUE(few.after.empty());
    EXPECT_TRUE(few.pair_first.empty() && few.pair_second.empty());
    EXPECT_EQ(few.stopped, 0) << "arrival starts the count at 0";
}

TEST(ResultReplay, SamplesAndPlayback) {
    // No sample written: both distances are the ring's first slot (offset with a pair).
    engine::StopReplay empty;
    // Written into the slot directly and not through record(), so the ring still counts as having
    // no samples.
    empty.samples[0] = 7.5f;
    ReplayInputs in{empty, 0, 1, 0, 0};
    ResultReplay still = ResultReplay::create(in, tables(), sets());
    EXPECT_TRUE(still.samples.empty());
    EXPECT_EQ(still.current, 7.5f);
    EXPECT_EQ(still.previous, 7.5f);
    still.tick();
    EXPECT_EQ(still.current, 7.5f);
    ReplayInputs paired{empty, 18, 15, 0, 0, false, true};
    // A pair shifts the distance by 40, also for the fallback slot: 7.5 + 40 = 47.5.
    EXPECT_EQ(ResultReplay::create(paired, tables(), sets()).current, 47.5f);

    // One sample a tick, then the last one held.
    in.stop_record = ring_of({3.0f, 2.0f, 1.0f});
    ResultReplay r = ResultReplay::create(in, tables(), sets());
    ASSERT_EQ(r.samples, (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(r.current, 3.0f);
    // The 3 comes first although current already holds it after create(): the first tick reads
    // sample 0 again, and only the second moves on to 2.
    const float want[] = {3, 2, 1, 1, 1};
    for (float w : want) {
        const float before = r.current;
        r.tick();
        EXPECT_EQ(r.current, w);
        EXPECT_EQ(r.previous, before);
    }
    EXPECT_EQ(r.remaining, 0u);
    // The position stops at the last index, 2, and does not run past the samples while the final
    // one is held.
    EXPECT_EQ(r.position, 2u);
    EXPECT_EQ(r.stopped, -9999) << "no pair: no count";
    // distance() blends from previous to current: 1 + (3 - 1) * 0.5 = 2. Fractions outside 0 to 1
    // are clamped to the two ends.
    r.previous = 1.0f;
    r.current = 3.0f;
    EXPECT_EQ(r.distance(0.5f), 2.0f);
    EXPECT_EQ(r.distance(-1.0f), 1.0f);
    EXPECT_EQ(r.distance(9.0f), 3.0f);

    // With a pair the stopped count runs from the first tick below 0.01 and saturates.
    ReplayInputs stop{ring_of({0.5f, -40.0f, -39.995f}), 18, 15, 0, 0, true, false, true};
    ResultReplay p = ResultReplay::create(stop, tables(), sets());
    // The third value is written as the same float sum because the comparison is exact, and
    // -39.995f + 40.0f need not equal 0.005f.
    ASSERT_EQ(p.samples, (std::vector<float>{40.5f, 0.0f, -39.995f + 40.0f}));
    p.tick();  // reads 40.5; the next sample, 0, is below 0.01
    EXPECT_EQ(p.stopped, 1);
    p.tick();
    p.tick();
    EXPECT_EQ(p.stopped, 3);
    // One below the limit, so the first tick reaches it and the second must leave it there. A
    // plain increment would overflow a signed integer, which is undefined.
    p.stopped = std::numeric_limits<std::int32_t>::max() - 1;
    p.tick();
    p.tick();
    EXPECT_EQ(p.stopped, std::numeric_limits<std::int32_t>::max());
}

// Every model a single quad whose first corner lies at x = id / 256 on the model's axis, so
// the batch's vertices say which model went where.
world::WorldAssets replay_scene(std::initializer_list<std::uint32_t> ids) {
    world::WorldAssets assets;
    TexRom rom;
    rom.rects = {{1, 0, 0, 0, 15, 15}};
    rom.pages = {testkit::solid_page(16, 16, 1)};
    store_scene_pages(assets, rom);
    std::vector<Parts> models;
    for (std::uint32_t id : ids) {
        // The id doubles as a 16-bit coordinate, so ids must stay at or below 32767; the largest
        // used here is 13001.
        const auto x = static_cast<std::int16_t>(id);
        models.push_back({static_cast<std::int16_t>(id), {testkit::flat_quad(1, x, x, 0, 0, 0)}});
    }
    build_model_map(assets, std::move(models));
    return assets;
}

// (model id, z) of each instance drawn, in order.
std::vector<std::pair<std::uint32_t, float>> drawn(const world::FrameGeometry& g) {
    std::vector<std::pair<std::uint32_t, float>> out;
    // Expects at least one batch, as at(0) throws otherwise, and reads only the first. Each
    // instance is one quad, hence the step of four vertices and the use of the first corner alone.
    const auto& v = g.batches.at(0).vertices;
    for (std::size_t i = 0; i < v.size(); i += 4)
        out.push_back({static_cast<std::uint32_t>(std::lround(v[i].pos[0] * 256)), v[i].pos[2]});
    return out;
}

TEST(ResultScene, CameraModelSceneryWindowAndDetail) {
    const world::WorldAssets assets =
        replay_scene({30, 33, 34, 35, 11, 12, 13, 14, 15, 21, 22, 23, 24, 25, 41, 51, 61});
    for (std::int32_t camera = 0; camera < 4; ++camera) {
        ReplayInputs in{ring_of({10.0f}), 0, 1, 0, camera};
        // Two empty sets leave nothing but the camera's own model to draw, at z 0 whatever the
        // distance.
        ResultReplay r = ResultReplay::create(in, tables(), PieceSetList(2));
        world::FrameGeometry g;
        build_result_scene(r, g, assets, 0);
        const std::uint32_t want[] = {30, 35, 33, 34};
        ASSERT_EQ(drawn(g).size(), 1u);
        EXPECT_EQ(drawn(g)[0], (std::pair<std::uint32_t, float>{want[camera], 0.0f}));
    }

    // d = 10, base 0.5: z starts at -1.5 and each piece adds its length first.
    PieceSetList s(2);
    const auto piece = [](std::uint32_t first, float length) {
        return ScenePiece{{first, first + 1, first + 2, first + 3, first + 4}, 0, length};
    };
    s[1] = {piece(11, -22.5f),  // z -24: drawn, the farthest detail
            piece(21, -0.25f),  // z -24.25: outside, still advances
            piece(11, 6.5f),    // -17.75: word 3
            piece(21, 5.75f),   // -12.0: word 2 (not below -12)
            piece(11, 6.0f),    // -6.0: word 1
            piece(21, 2.75f),   // -3.25: word 1
            piece(11, 0.25f),   // -3.0: word 0
            piece(21, 5.5f),    // 2.5: outside
            piece(11, -0.5f)};  // 2.0: word 0
    ResultCameraTables t = tables();
    // The lengths above are chosen for a base of exactly 0.5. They are binary fractions too, so
    // the running z lands exactly on the limits -24, -12, -6 and -3.
    t.table_b[2] = std::bit_cast<std::uint32_t>(0.5f);
    ReplayInputs in{ring_of({10.0f}), 0, 1, 2, 0};
    ResultReplay r = ResultReplay::create(in, t, s);
    world::FrameGeometry g;
    build_result_scene(r, g, assets, 0);
    const auto got = drawn(g);
    // The camera's model leads, then come the pieces inside the window in list order. The second
    // piece (z -24.25) and the eighth (z 2.5) leave no entry, yet their lengths still move the
    // pieces after them.
    const std::vector<std::uint32_t> want_ids{30, 15, 14, 23, 12, 22, 11, 11};
    ASSERT_EQ(got.size(), want_ids.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, want_ids[i]) << i;
    EXPECT_FLOAT_EQ(got[1].second, -24.0f);
    EXPECT_FLOAT_EQ(got[7].second, 2.0f);
    // The start is taken in double: -0.1 x d - base.
    EXPECT_EQ(static_cast<float>(-0.1 * 10.0 - 0.5), -1.5f);
}

TEST(ResultScene, TerminalSceneryAndTheConsists) {
    const world::WorldAssets assets = replay_scene({30, 12001, 13001, 41, 51, 61, 71});
    PieceSetList s = sets();
    s[17] = {ScenePiece{{41}, 0, 3.0f}, ScenePiece{{51}, 0, 4.0f}};  // pair_first: L2 3, L1 4
    s[18] = {ScenePiece{{61}, 0, 2.0f}};                             // a one-piece consist
    // The sample -40 plus the pair's offset of 40 gives distance 0, so the consist positions below
    // depend on the lengths alone.
    ReplayInputs in{ring_of({-40.0f}), 17, 15, 0, 0, true, false, true};
    ResultReplay r = ResultReplay::create(in, tables(), s);
    ASSERT_TRUE(r.pair);
    const auto frame = [&] {
        world::FrameGeometry g;
        build_result_scene(r, g, assets, 1);
        return drawn(g);
    };
    // Stopped below 30: the terminal set and the first consist at -L1/2 and -L1/2 - L2.
    auto got = frame();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].first, 12001u);
    // The consist is laid out from its last record backwards: 51 with length 4 sits at -4 / 2 =
    // -2, then 41 with length 3 at -2 - 3 = -5.
    EXPECT_EQ(got[2], (std::pair<std::uint32_t, float>{51, -2.0f}));
    EXPECT_EQ(got[3], (std::pair<std::uint32_t, float>{41, -5.0f}));
    r.stopped = 30;
    got = frame();
    EXPECT_EQ(got[1].first, 13001u) << "the scenery after the stop";
    EXPECT_EQ(got.size(), 4u);
    // From 40 on the second consist replaces the first; at 30 only the scenery had changed. Its
    // single piece of length 2 lies at -1.
    r.stopped = 40;
    got = frame();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], (std::pair<std::uint32_t, float>{61, -1.0f}));
    // A model id of 0 skips its record.
    r.pair_second = {ScenePiece{{71}, 0, 1.0f}, ScenePiece{{0}, 0, 2.0f}};
    got = frame();
    ASSERT_EQ(got.size(), 3u);
    // The skipped record still takes up its length: half of 2 gives -1, and 71 with length 1
    // follows at -2.
    EXPECT_EQ(got[2], (std::pair<std::uint32_t, float>{71, -2.0f}));
    // Without the arrival flag the count never reaches a switch.
    in.arrival = false;
    ResultReplay never = ResultReplay::create(in, tables(), s);
    // The distance is already 0, so the count does run, but 100 ticks from -9999 leave it near
    // -9900.
    for (int i = 0; i < 100; ++i) never.tick();
    EXPECT_LT(never.stopped, 0);
}

struct Drawn {
    world::WorldCamera camera;
    world::WorldView view;
};

// Renders at fraction 0.5 and keeps the camera and view of each draw call, in call order.
std::vector<Drawn> record(const ResultReplay& r, const world::ViewportRect& vp, bool square) {
    std::vector<Drawn> out;
    const auto ok = render_result_scene(
        r,
        [&](const world::WorldCamera& c, const world::WorldView& v) -> std::expected<void, Error> {
            out.push_back({c, v});
            return {};
        },
        vp, square, 0.5f);
    EXPECT_TRUE(ok);
    return out;
}

TEST(ResultScene, MainViewAndInset) {
    const world::ViewportRect vp{10, 20, 992, 800};  // twice the design size
    for (const bool square : {false, true}) {
        ReplayInputs in{ring_of({4.0f, 2.0f}), 0, 1, 0, 3};
        ResultReplay r = ResultReplay::create(in, tables(), sets());
        r.tick();
        const auto views = record(r, vp, square);
        ASSERT_EQ(views.size(), 2u);
        const auto& main = views[0].view;
        // Offsets and sizes scale by 2 with the viewport, and its origin is added unscaled: 10 +
        // 176 * 2 = 362.
        EXPECT_EQ(main.x, 10 + 352.0f);
        EXPECT_EQ(main.y, 20 + 168.0f);
        EXPECT_EQ(main.width, 640.0f);
        EXPECT_EQ(main.height, 624.0f);
        EXPECT_EQ(main.lens.far, 32.0f);
        EXPECT_EQ(main.lens.fov_tenths, 450);
        EXPECT_EQ(main.clear, 1);
        EXPECT_EQ(main.lens.x_stretch, square ? 1.0f : (640.0f / 624.0f) / 1.0201744f);
        // The fraction has to match the one record() passes, or the expected eye would belong to
        // another moment.
        const CameraPose pose = r.tables.pose_at(3, r.distance(0.5f));
        EXPECT_EQ(views[0].camera.eye, (std::array<float, 3>{pose.eye.x, pose.eye.y, pose.eye.z}));

        const auto& inset = views[1].view;
        EXPECT_EQ(inset.x, 10 + 14 * 2.0f);
        EXPECT_EQ(inset.y, 20 + 160 * 2.0f);
        EXPECT_EQ(inset.width, 304.0f);
        EXPECT_EQ(inset.height, 320.0f);
        // The inset is drawn second and must not clear, since it lies over a picture already
        // drawn.
        EXPECT_EQ(inset.clear, 0);
        EXPECT_EQ(inset.lens.fov_tenths, 755);
        EXPECT_EQ(inset.lens.x_stretch, square ? 1.0f : (304.0f / 320.0f) / 1.0f);
        EXPECT_EQ(views[1].camera.eye, (std::array<float, 3>{0.4704f, 0.29f, 0.6099f}));
        EXPECT_EQ(views[1].camera.target, (std::array<float, 3>{-0.8338f, -0.52f, -2.1028f}));
    }

    // The Dreamcast centre, the source game's own monitor, and an aspect factor of 1.3.
    ReplayInputs in{ring_of({4.0f}), 0, 1, 0, 1};
    ResultCameraTables dc = tables();
    dc.inset_center_y = 168;
    dc.aspect_factor = 1.3f;
    const world::ViewportRect design{0, 0, 496, 400};
    const auto dc_views = record(ResultReplay::create(in, dc, sets()), design, false);
    EXPECT_EQ(dc_views[1].view.y, 88.0f);
    // The factor is not used as given: 4096 / 1.3 is about 3150.8, cut to 3150, so the divisor is
    // 4096 / 3150, slightly above 1.3.
    EXPECT_EQ(dc_views[1].view.lens.x_stretch, (152.0f / 160.0f) / (4096.0f / 3150.0f));
    EXPECT_EQ(dc_views[1].camera.eye, (std::array<float, 3>{-0.438435f, 0.3f, 0.588782f}));
    ResultCameraTables pc = tables();
    use_pc_result_monitor(pc);
    const auto pc_views = record(ResultReplay::create(in, pc, sets()), design, false);
    // This monitor keeps the centre (90, 240) and changes the size, so each edge is the centre
    // less half of 116.25 or 125.
    EXPECT_EQ(pc_views[1].view.x, 90 - 58.125f);
    EXPECT_EQ(pc_views[1].view.y, 240 - 62.5f);
    EXPECT_EQ(pc_views[1].view.width, 116.25f);
    EXPECT_EQ(pc_views[1].view.height, 125.0f);
    EXPECT_EQ(pc_views[1].view.lens.fov_tenths, 623);

    // A failing first draw stops before the inset.
    int calls = 0;
    const auto failed = render_result_scene(
        ResultReplay::create(in, pc, sets()),
        [&](const world::WorldCamera&, const world::WorldView&) -> std::expected<void, Error> {
            ++calls;
            return std::unexpected(Error("lost device"));
        },
        design, false, 0);
    EXPECT_FALSE(failed);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vantrel::screens
