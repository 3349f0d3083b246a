// The stage and scene jobs of a run on worker threads: outcomes through the handle, the
// pending-stage slot and its lock, adoption of a prepared stage, and the scene-ahead job with
// its swap. Scene builders are the tests' own where the real one is not the point; waits are
// latches, never sleeps.

#include <gtest/gtest.h>

#include "vantrel/testkit/latch.hpp"
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../run_fixture.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/play/jobs.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::play {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Job, OutcomesComeThroughTheJoin) {
    // The three ways a body can end give three alternatives of the outcome: the value 7, the
    // returned error "no", and JobPanic for an exception that left the body.
    auto ok = Job<int>::start([] { return std::expected<int, Error>(7); });
    auto failed = Job<int>::start([] { return std::expected<int, Error>(std::unexpected(Error("no"))); });
    auto threw = Job<int>::start([]() -> std::expected<int, Error> { throw std::runtime_error("boom"); });
    auto a = ok.join();
    auto b = failed.join();
    auto c = threw.join();
    EXPECT_EQ(std::get<int>(a), 7);
    EXPECT_EQ(std::get<Error>(b).message(), "no");
    EXPECT_TRUE(std::holds_alternative<JobPanic>(c));
    // The join uses up the handle, so a joined job no longer counts as valid.
    EXPECT_FALSE(ok.valid());
}

TEST(Job, ADroppedJobRunsOnAndFreesItsResultItself) {
    auto go = std::make_shared<testkit::Latch>(1);
    auto freed = std::make_shared<testkit::Latch>(1);
    struct Marker {
        std::shared_ptr<testkit::Latch> freed;
        // Moving a Marker empties its pointer, so the moved-from shells left on the way out of the
        // body count nothing. Only the Marker that still holds the latch opens it, when the result
        // itself is destroyed.
        ~Marker() {
            if (freed) freed->count_down();
        }
        Marker(std::shared_ptr<testkit::Latch> f) : freed(std::move(f)) {}
        Marker(Marker&& o) noexcept : freed(std::move(o.freed)) {}
    };
    {
        // The body captures both latches by value because it goes on running after this scope and
        // its handle are gone.
        auto job = Job<Marker>::start([go, freed]() -> std::expected<Marker, Error> {
            go->wait();
            return Marker(freed);
        });
    }  // dropped while the job waits
    // The body may return only now, after the handle was dropped, so nobody is left to join it.
    // The wait below ends only when the result has been destroyed; a leaked result would hang the
    // test here.
    go->count_down();
    freed->wait();
}

using test::Game;

// A scene builder that notes what it was asked for and gives an empty scene of the route. Its
// record is shared with the builds, so a detached one may outlive the test.
struct FakeScenes {
    struct State {
        std::mutex mutex;
        std::vector<std::string> routes;
        std::vector<bool> with_gpu;
        // Builds of these routes wait for their latch; set before the first build.
        std::map<std::string, std::shared_ptr<testkit::Latch>> holds;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    SceneBuilder builder() const {
        // Captures a copy of the shared pointer and not this object, so a build on a detached job
        // still has a valid record after the FakeScenes is gone.
        return [state = state](const SceneRequest& r) -> std::expected<scene::Scene, Error> {
            std::shared_ptr<testkit::Latch> hold;
            {
                // The lock covers the notes and the lookup only. Were it held during the wait
                // below, a held build would block calls() and routes() as well as the builds of
                // other routes.
                std::lock_guard lock(state->mutex);
                state->routes.push_back(r.config.route_name);
                state->with_gpu.push_back(r.gpu != nullptr);
                if (const auto it = state->holds.find(r.config.route_name); it != state->holds.end()) hold = it->second;
            }
            if (hold) hold->wait();
            scene::Scene s;
            // SYNTH_B.COM gives index 2 and every other name, OTHER.COM included, gives 1. The
            // swap tests tell the old scene from the new one by this number.
            s.route_index = r.config.route_name == "SYNTH_B.COM" ? 2 : 1;
            return s;
        };
    }
    void hold(const std::string& route, std::shared_ptr<testkit::Latch> latch) {
        std::lock_guard lock(state->mutex);
        state->holds[route] = std::move(latch);
    }
    std::size_t calls() const {
        std::lock_guard lock(state->mutex);
        return state->routes.size();
    }
    std::vector<std::string> routes() const {
        std::lock_guard lock(state->mutex);
        return state->routes;
    }
    std::vector<bool> with_gpu() const {
        std::lock_guard lock(state->mutex);
        return state->with_gpu;
    }
};

RunSetup setup_for(std::uint64_t stage = 0) {
    RunSetup s;
    s.stage = stage;
    return s;
}

// Starts a run whose scenes come from the given fake, and drops what the start prints to standard
// error. A failed start throws, which fails the calling test with the error's text, so callers can
// use the pointer unchecked.
std::unique_ptr<Run> start(const Game& g, FakeScenes& scenes, RunSetup setup = setup_for()) {
    CaptureStderr();
    auto run = Run::start(g.resources(), std::move(setup), {scenes.builder()});
    GetCapturedStderr();
    if (!run) throw std::runtime_error(run.error().error.short_form());
    return std::move(*run);
}

TEST(StageJob, ASecondJobReplacesTheFirstAndOnlyItIsAwaited) {
    const Game g;
    FakeScenes scenes;
    auto never = std::make_shared<testkit::Latch>(1);
    // The count keeps rising through the whole program, so tests compare it with a reading taken
    // just before the action.
    const std::uint64_t releases = release_count();
    StageJobBody held = [never](StageRequest r) {
        // This body stays blocked until the last line of the test. If taking the prepared stage
        // waited for the first job as well, the test would never get that far.
        never->wait();
        return stage_job(std::move(r));
    };
    start_stage_job(g.dirs, setup_for(1), nullptr, {}, held);
    const SceneBuilder build = scenes.builder();
    // Puts the fake builder into the request before the real stage job runs. The lambda owns its
    // copy of the builder, so it does not depend on this function's locals.
    start_stage_job(g.dirs, setup_for(), nullptr, {}, [build](StageRequest r) {
        r.build_scene = build;
        return stage_job(std::move(r));
    });
    EXPECT_GE(release_count(), releases + 1);  // the first handle went to a release thread
    auto prepared = take_prepared_stage();
    ASSERT_TRUE(prepared);
    // Stage 0 is the second request's; the first asked for stage 1.
    EXPECT_EQ(prepared->stage, 0u);
    EXPECT_EQ(prepared->config.route_name, "SYNTH_A.COM");
    EXPECT_FALSE(take_prepared_stage());  // the slot is empty again
    // Lets the replaced job finish, so that its thread does not stay blocked for the rest of the
    // program.
    never->count_down();
}

TEST(StageJob, TheSlotIsFreeWhileItsJobIsAwaited) {
    // The job itself uses the slot while the main thread waits for it: a lock held over the
    // join would never let it.
    start_stage_job({}, setup_for(), nullptr, {}, [](StageRequest) -> std::expected<PreparedStage, Error> {
        // Until the main thread has taken this job's handle out of the slot, the slot holds it.
        while (pending_stage().holds_job()) std::this_thread::yield();
        // The loop ended because the main thread took the handle and is now joining this job. The
        // slot can be locked from here and is empty, so there is nothing to take.
        EXPECT_FALSE(pending_stage().take());
        return std::unexpected(Error("done"));
    });
    // The job's error is not passed on: the caller just gets no prepared stage.
    EXPECT_FALSE(take_prepared_stage());
}

TEST(StageJob, AdoptionAsOneTable) {
    const Game g;
    FakeScenes scenes;
    using Change = void (*)(RunSetup&);
    struct Case {
        const char* what;
        Change change;
        bool adopted;
    };
    // Each row after the first changes a single field of the setup, so a wrong result points at
    // the one comparison that caused it.
    const Case cases[] = {
        {"same", [](RunSetup&) {}, true},
        {"stage", [](RunSetup& s) { s.stage = 1; }, false},
        {"difficulty", [](RunSetup& s) { s.difficulty = 2; }, false},
        {"station", [](RunSetup& s) { s.station = 1; }, false},
        {"cab tangent", [](RunSetup& s) { s.output_size = {2560, 1080}; }, false},
        {"levels", [](RunSetup& s) { s.settings.switches.master_volume = 40; }, false},
        {"switch", [](RunSetup& s) { s.settings.switches.fog = false; }, false},
        {"scene switch", [](RunSetup& s) { s.settings.switches.early_activation = false; }, false},
        {"draw distance", [](RunSetup& s) { s.settings.draw_distance = DrawDistance::Original; }, false},
        {"texture pack", [](RunSetup& s) { s.settings.texture_pack = "pack"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Prepares the stage on this thread, without the pending slot, so the row tests adoption
        // alone.
        StageRequest r = stage_request(g.dirs, setup_for(), nullptr, {});
        r.build_scene = scenes.builder();
        auto prepared = stage_job(std::move(r));
        ASSERT_TRUE(prepared) << prepared.error().short_form();
        RunSetup at_start = setup_for();
        c.change(at_start);
        // Read after the stage is built, so the difference below counts only what the adoption
        // releases.
        const std::uint64_t releases = release_count();
        auto adopted = adopt_prepared_stage(std::move(*prepared), at_start);
        EXPECT_EQ(adopted.has_value(), c.adopted);
        // A refused stage is handed to a release thread, which adds one to the count; an adopted
        // one adds nothing.
        EXPECT_EQ(release_count(), releases + (c.adopted ? 0 : 1));
    }
}

TEST(StageJob, AdoptedStageSkipsTheFirstSceneJobAndPrintsTheStartLineOnce) {
    const Game g;
    FakeScenes scenes;
    const SceneBuilder build = scenes.builder();
    start_stage_job(g.dirs, setup_for(), nullptr, {}, [build](StageRequest r) {
        r.build_scene = build;
        return stage_job(std::move(r));
    });
    // The run gets a builder of its own, so the two call counts show which side built the scene:
    // one call in the stage job and none in the start.
    FakeScenes run_scenes;
    CaptureStderr();
    auto run = Run::start(g.resources(), setup_for(), {run_scenes.builder()});
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(run) << run.error().error.short_form();
    EXPECT_EQ(run_scenes.calls(), 0u);
    EXPECT_EQ(scenes.calls(), 1u);
    // The first and last match are the same when the line is printed once. They are also equal
    // when it is missing, as both are then npos, so the next check looks for the start of the line
    // by itself.
    EXPECT_EQ(err.find("stage 0 difficulty 0 from station 0 (合成一条)\n"),
              err.rfind("stage 0 difficulty 0 from station 0 (合成一条)\n"));
    EXPECT_NE(err.find("stage 0 difficulty 0 from station 0"), std::string::npos);
}

TEST(StageJob, AFailedOrPanickingJobIsSilentAndTheStartReportsItsOwn) {
    const Game g;
    // With the route file gone, the start's own load fails too, after the job has failed or
    // panicked.
    std::filesystem::remove(g.dirs.data / "SYNTH_A.COM");
    for (const bool panic : {false, true}) {
        start_stage_job(g.dirs, setup_for(), nullptr, {}, [panic](StageRequest r) -> std::expected<PreparedStage, Error> {
            if (panic) throw std::runtime_error("job");
            return stage_job(std::move(r));
        });
        FakeScenes scenes;
        CaptureStderr();
        auto run = Run::start(g.resources(), setup_for(), {scenes.builder()});
        const std::string err = GetCapturedStderr();
        ASSERT_FALSE(run);
        // The outermost context comes first in the messages. It is the start's own, not something
        // carried over from the job.
        EXPECT_EQ(run.error().error.messages().front(), "starting the stage");
        EXPECT_EQ(err, "");
    }
}

TEST(SceneJob, AFirstSceneJobThatPanicsFailsTheStart) {
    const Game g;
    CaptureStderr();
    auto run = Run::start(g.resources(), setup_for(),
                          {[](const SceneRequest&) -> std::expected<scene::Scene, Error> { throw std::bad_alloc(); }});
    GetCapturedStderr();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().error.short_form(), "the scene loader panicked");
    // A failed start hands the resources back inside its error, so the caller still has them.
    ASSERT_TRUE(run.error().resources);
}

TEST(SceneJob, HeadlessJobsGetNoGpuHandles) {
    const Game g;
    FakeScenes scenes;
    auto run = start(g, scenes);
    run->start_scene_job(2, "SYNTH_B.COM", {});
    ASSERT_TRUE(run->scene_ahead);
    // Joined directly, without a swap, so that the second build has made its note before the
    // record is read. The two entries are the start's build and this one.
    run->scene_ahead->job.join();
    run->scene_ahead.reset();
    EXPECT_EQ(scenes.with_gpu(), (std::vector<bool>{false, false}));
}

TEST(SceneJob, AheadJobForTheRouteInUseOrTheOneLoadingStartsNothing) {
    const Game g;
    FakeScenes scenes;
    auto hold = std::make_shared<testkit::Latch>(1);
    // Holding the route keeps its job loading, so the second request for it below is sure to meet
    // a job in progress.
    scenes.hold("SYNTH_B.COM", hold);
    auto run = start(g, scenes);
    ASSERT_EQ(scenes.calls(), 1u);
    run->start_scene_job(1, "SYNTH_A.COM", {});  // in use
    EXPECT_FALSE(run->scene_ahead);
    run->start_scene_job(2, "SYNTH_B.COM", {});
    run->start_scene_job(2, "SYNTH_B.COM", {});  // loading already
    // Must come before the swap, which waits for this job; with the latch still closed it would
    // wait forever.
    hold->count_down();
    ASSERT_TRUE(run->scene_ahead);
    // The swap takes the route it needs from the drive's com_index, so setting it stands for the
    // train reaching the second route.
    run->drive->com_index = 2;
    ASSERT_TRUE(run->swap_scene());
    // One build for the start and one for the ahead job; neither the route in use nor the repeated
    // request added another.
    EXPECT_EQ(scenes.calls(), 2u);
    EXPECT_EQ(run->scene_index, 2u);
    EXPECT_EQ(run->scene->route_index, 2u);
}

TEST(SceneJob, ASwapToARouteWhoseJobLoadedAnotherLoadsHereAndDetachesTheOther) {
    const Game g;
    FakeScenes scenes;
    auto hold = std::make_shared<testkit::Latch>(1);
    scenes.hold("OTHER.COM", hold);
    auto run = start(g, scenes);
    // This job stays held until the end of the test, so a swap that joined it instead of detaching
    // it would hang.
    run->start_scene_job(3, "OTHER.COM", {});
    run->drive->com_index = 2;
    const std::uint64_t releases = release_count();
    // The drive wants route 2 but the job is loading route 3, so the swap builds SYNTH_B.COM
    // itself on this thread.
    ASSERT_TRUE(run->swap_scene());
    EXPECT_FALSE(run->scene_ahead);
    EXPECT_EQ(run->scene_index, 2u);
    EXPECT_GE(release_count(), releases + 2);  // the detached job's handle and the old scene
    // The other route's job may not have begun yet; the swap's own load came after the first.
    std::vector<std::string> routes = scenes.routes();
    std::erase(routes, "OTHER.COM");
    EXPECT_EQ(routes, (std::vector<std::string>{"SYNTH_A.COM", "SYNTH_B.COM"}));
    // The detached job can now end. It shares the latch and the record, so it may do so after this
    // test has returned.
    hold->count_down();
}

TEST(SceneJob, AMissingRouteInTheAheadJobShowsAtTheSwapAndTheOldSceneStays) {
    const Game g;
    FakeScenes scenes;
    auto run = start(g, scenes);
    // The real builder goes in only after the start, so the first scene still comes from the fake
    // and the missing file is met by the ahead job alone.
    run->build_scene = scene_job_with_routes;
    std::filesystem::remove(g.dirs.data / "SYNTH_B.COM");
    run->start_scene_job(2, "SYNTH_B.COM", {});
    run->drive->com_index = 2;
    const auto swapped = run->swap_scene();
    ASSERT_FALSE(swapped);
    EXPECT_NE(swapped.error().short_form().find("SYNTH_B.COM"), std::string::npos) << swapped.error().short_form();
    // A failed swap changes neither the index nor the scene, so the run still has a matching pair.
    EXPECT_EQ(run->scene_index, 1u);
    EXPECT_EQ(run->scene->route_index, 1u);
}

TEST(SceneJob, ExtraRoutesGoIntoTheSameScene) {
    const Game g;
    SceneRequest r;
    r.dirs = g.dirs;
    r.config = scene_config("SYNTH_A.COM", setup_for());
    CaptureStderr();
    auto plain = scene_job_with_routes(r);
    // The same request is run again with only the extra route added, so any additional texture
    // pages come from that route.
    r.extra_routes = {1};
    auto extra = scene_job_with_routes(r);
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(plain) << plain.error().short_form();
    ASSERT_TRUE(extra) << extra.error().short_form();
    EXPECT_GT(extra->models.pages.size(), plain->models.pages.size());
    // The extra route's index, 1, ends up last in the list of trains.
    EXPECT_EQ(extra->trains.back(), 1u);
    EXPECT_NE(err.find("SYNTH_A.COM: loaded in "), std::string::npos);
}

}  // namespace
}  // namespace vantrel::play
