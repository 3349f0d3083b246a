// The station result of a real run of the synthetic game, photographed headless on lavapipe:
// the tests' driver takes stage 0 to its first stop, and the shot taken while the result is up
// shows the replay of the stop in the world view (the built-in scenery's pieces, or nothing
// without them) with the HUD and the result's own sprites over it. The stop view's train is
// photographed the same way, from the built-in formations.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "../run_fixture.hpp"
#include "gpu_fixture.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::play {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The design size: the canvas lies over the picture pixel for pixel.
constexpr std::uint32_t kWidth = 640, kHeight = 480;

using Rgb = std::array<std::uint8_t, 3>;

struct Picture {
    std::string bytes;  // the PPM file
    Rgb at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = 15 + (std::size_t{y} * kWidth + x) * 3;
        return {static_cast<std::uint8_t>(bytes[i]), static_cast<std::uint8_t>(bytes[i + 1]),
                static_cast<std::uint8_t>(bytes[i + 2])};
    }
};

bool near(const Rgb& a, const Rgb& b) {
    for (std::size_t k = 0; k < 3; ++k)
        if (std::abs(int{a[k]} - int{b[k]}) > 2) return false;
    return true;
}

// The pieces of the scenery sets 0 and 1: model 3 (all five details), one unit long.
StageAddenda with_scenery() {
    StageAddenda extras;
    extras.result_scenery.resize(2);
    for (auto& set : extras.result_scenery)
        for (int k = 0; k < 40; ++k) set.push_back(screens::ScenePiece{{3, 3, 3, 3, 3}, 0, 1.0f});
    return extras;
}

// The shown game with a layout for the station result: its badge in palette 4, sprite 416 in
// slot 75, and the new remaining time in slots 24 to 26 at (300, 200) onwards (the synthetic
// HUD leaves those hidden). Rows of the result's first layout: x, y, layer, palette and slot
// are values 5 to 9 of 40-byte records, the list ended by a record whose first value is -1.
testkit::SyntheticGame result_game() {
    testkit::SyntheticGame game = testkit::shown_game();
    const std::array<std::array<std::int16_t, 5>, 5> rows = {{
        {200, 316, 3, 4, 75},  // the first row stands 16 higher
        {16, 192, 3, 4, 87},
        {300, 200, 3, 4, 24},
        {316, 200, 3, 4, 25},
        {332, 200, 3, 4, 26},
    }};
    testkit::ByteWriter w;
    for (const auto& row : rows) {
        for (int k = 0; k < 5; ++k) w.i16(0);
        for (const std::int16_t v : row) w.i16(v);
        for (int k = 10; k < 20; ++k) w.i16(0);
    }
    w.i16(-1);
    game.exe.poke(0x464298, w.take());
    return game;
}

class StationResultShot : public GpuTest {
protected:
    test::Game g{result_game()};
    testkit::TempDir out;

    std::unique_ptr<play::Run> start() {
        RunSetup setup = test::setup_for();
        setup.output_size = {kWidth, kHeight};
        CaptureStderr();
        auto started = play::Run::start(g.resources(), setup);
        const std::string err = GetCapturedStderr();
        if (!started) {
            ADD_FAILURE() << started.error().error.short_form() << "\n" << err;
            return nullptr;
        }
        return std::move(*started);
    }
    // Ticks with the tests' driver until `until` holds; false when the limit came first.
    template <class Until>
    bool drive(play::Run& r, Until until, int limit = 9000) {
        CaptureStderr();
        for (int i = 0; i < limit && !until(r); ++i) {
            const engine::DriveInput d = testkit::test_driver(*r.drive);
            r.drive_input = engine::DriveInput::make(0, 0, 0, d.power_notch(), d.brake_notch());
            if (const auto ticked = r.tick(); !ticked) {
                GetCapturedStderr();
                ADD_FAILURE() << ticked.error().short_form();
                return false;
            }
        }
        GetCapturedStderr();
        return until(r);
    }
    Picture shoot(play::Run& r, const std::string& name) {
        const std::filesystem::path path = out.path() / (name + ".ppm");
        CaptureStderr();
        const auto written = r.write_shot(path);
        const std::string said = GetCapturedStderr();
        EXPECT_TRUE(written) << name << ": " << (written ? "" : written.error().short_form());
        Picture p{testkit::read_text(path)};
        EXPECT_EQ(p.bytes.size(), 15 + std::size_t{kWidth} * kHeight * 3) << name << said;
        return p;
    }
};

TEST_F(StationResultShot, TheReplayOfTheStopUnderTheHudAndTheResult) {
    // The nearest piece of the scenery stands across the track in front of the replay's camera
    // (write_result_cameras), in the middle of the main view; no sprite covers it.
    constexpr std::uint32_t kPieceX = 390, kPieceY = 290;
    for (const bool scenery : {false, true}) {
        SCOPED_TRACE(scenery);
        const test::ScopedStageAddenda extras(scenery ? with_scenery() : StageAddenda{});
        auto run = start();
        ASSERT_TRUE(run);
        play::Run& r = *run;
        // The result has counted the new remaining time into the HUD's time slots; its replay
        // has run to the stop.
        ASSERT_TRUE(drive(r, [](const play::Run& x) {
            const auto* res = std::get_if<front::post_run_state::Result>(&x.post_run->state());
            return res && res->screen.intro < 0 && res->screen.timer >= 60;
        }));
        EXPECT_EQ(r.flow_state(), 4);
        ASSERT_EQ(r.world_view, world_view::station_result);
        ASSERT_TRUE(r.result_view);
        EXPECT_EQ(r.result_view->scenery.empty(), !scenery);
        const Picture p = shoot(r, scenery ? "result" : "result-bare");
        ASSERT_EQ(p.bytes.size(), 15 + std::size_t{kWidth} * kHeight * 3);

        // The world: the piece where it stands, black without the scenery.
        ASSERT_TRUE(r.compositor);
        const std::span<const std::uint8_t> canvas = r.compositor->canvas();
        ASSERT_EQ(canvas.size(), std::size_t{kWidth} * kHeight * 4);
        const auto canvas_at = [&](std::uint32_t x, std::uint32_t y) {
            const std::size_t i = (std::size_t{y} * kWidth + x) * 4;
            return std::array<std::uint8_t, 4>{canvas[i], canvas[i + 1], canvas[i + 2], canvas[i + 3]};
        };
        EXPECT_EQ(canvas_at(kPieceX, kPieceY)[3], 0) << "no sprite over the piece";
        EXPECT_EQ(p.at(kPieceX, kPieceY) != Rgb{}, scenery);

        // The 2D result: the hundreds of the new remaining time in the HUD's slot 24, drawn as
        // the CPU compositor drew it.
        const auto& res = std::get<front::post_run_state::Result>(r.post_run->state());
        ASSERT_TRUE(res.screen.remaining);
        const sprites::Slot& slot = r.resources->layer.slots[24];
        EXPECT_EQ(slot.tbl, static_cast<std::int16_t>(res.screen.style.time_digits[std::clamp(*res.screen.remaining, 0, 999) / 100]));
        ASSERT_LT(slot.x, 640 - 16);
        ASSERT_LT(slot.y, 480 - 16);
        std::size_t drawn = 0;
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                const std::uint32_t cx = static_cast<std::uint32_t>(slot.x) + x, cy = static_cast<std::uint32_t>(slot.y) + y;
                const auto c = canvas_at(cx, cy);
                if (c[3] != 255) continue;
                ++drawn;
                EXPECT_TRUE(near(p.at(cx, cy), Rgb{c[0], c[1], c[2]})) << cx << "," << cy;
            }
        EXPECT_GT(drawn, 0u) << "the digit's tile shows";
    }
}

// The stop view of a run standing at its first station, its camera on the track behind the
// train: with the built-in formation of stage 0 its nearest car (model 3, its front at
// z = 2.3 - 0.1 x 4 - 0.5 + 1 + 1 + 1) stands in the middle of the view, and without it the
// view is empty.
TEST_F(StationResultShot, TheStopViewShowsTheTrainOfTheBuiltInFormation) {
    constexpr std::uint32_t kCarX = 268, kCarY = 272;
    for (const bool cars : {false, true}) {
        SCOPED_TRACE(cars);
        StageAddenda extras;
        if (cars) {
            extras.stop_view.formation_map = {1};
            extras.stop_view.formations = {{}, {{3, 1.0f}, {0, 1.0f}, {3, 1.0f}}};
            extras.stop_view.stop_offsets = {0.5f};
        }
        const test::ScopedStageAddenda with(extras);
        auto run = start();
        ASSERT_TRUE(run);
        play::Run& r = *run;
        EXPECT_EQ(r.stage_data->stages.stop_view, extras.stop_view) << "from the built-in data";
        engine::RulesState& rules = r.drive->rules;
        rules.scene.running = true;
        rules.phase = 2;
        rules.sub_phase = 1;
        rules.scene.sample = 0;
        rules.scene.count = 10;
        engine::ObstacleSceneRecord rec;
        rec.sample = 4.0f;
        rec.prev_sample = 4.0f;
        rec.eye = {0.6f, 0.8f, 10.0f};
        rec.target = {0.6f, 0.5f, 4.0f};
        rules.scene_record = rec;
        r.drive->stop_index = 0;
        ASSERT_NE(rules.stop_record(), nullptr);
        const Picture p = shoot(r, cars ? "stop" : "stop-bare");
        ASSERT_EQ(p.bytes.size(), 15 + std::size_t{kWidth} * kHeight * 3);
        EXPECT_EQ(p.at(kCarX, kCarY) != Rgb{}, cars);
        EXPECT_EQ(p.at(kCarX + 80, kCarY), Rgb{}) << "beside the car";
    }
}

}  // namespace
}  // namespace vantrel::play
