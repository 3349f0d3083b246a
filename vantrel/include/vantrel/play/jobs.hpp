#pragma once
// The worker threads of a stage run: the stage job that the front end starts before a run
// exists, the scene jobs that load a route scene, and the release threads that only drop
// large values off the main thread.
//
// A job gets its inputs moved in and gives its result back only through its handle: joined
// once, or dropped without waiting (the job then frees its own result when it ends). Nothing
// thrown inside a job leaves its thread: it becomes the JobPanic outcome. The only shared
// state is the pending-stage slot, whose lock is held to put or take a handle, never while a
// job is joined.

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/play/run_graphics.hpp"
#include "vantrel/play/run_setup.hpp"
#include "vantrel/play/scene/route_scene.hpp"

namespace vantrel::play {

// The number of release threads started so far in this process (tests watch it).
std::uint64_t release_count();
void note_release();

// Drops `value` on a detached thread of its own.
template <class T>
void release(T value) {
    note_release();
    std::thread([v = std::move(value)]() mutable {
        // The capture dies with the thread's callable; moving it out first frees it here,
        // before the thread's own exit.
        T dropped = std::move(v);
        (void)dropped;
    }).detach();
}

// A job that threw; what it threw is not kept.
struct JobPanic {};
template <class T>
using JobOutcome = std::variant<JobPanic, Error, T>;

template <class T>
class Job {
public:
    using Body = std::function<std::expected<T, Error>()>;

    Job() = default;
    Job(Job&& other) noexcept = default;
    Job& operator=(Job&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { detach(); }

    static Job start(Body body) {
        Job job;
        job.state_ = std::make_shared<State>();
        job.thread_ = std::thread([state = job.state_, body = std::move(body)]() mutable {
            try {
                auto result = body();
                if (result) state->outcome.emplace(std::in_place_index<2>, std::move(*result));
                else state->outcome.emplace(std::in_place_index<1>, std::move(result.error()));
            } catch (...) {
                state->outcome.emplace(std::in_place_index<0>, JobPanic{});
            }
            // Dropping the body here keeps what it captured off the joining thread.
            body = nullptr;
        });
        return job;
    }

    bool valid() const { return state_ != nullptr; }

    // Waits for the job; the handle is empty afterwards.
    JobOutcome<T> join() {
        thread_.join();
        std::shared_ptr<State> state = std::move(state_);
        return std::move(*state->outcome);
    }

    // Lets the job run on unobserved. A result already there is freed on a release thread.
    void detach() {
        if (!state_) return;
        thread_.detach();
        release(std::move(state_));
        state_.reset();
    }

private:
    struct State {
        std::optional<JobOutcome<T>> outcome;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// What a scene job is asked for: the route name and the view part of the configuration, the
// folders (with the configuration's texture pack), the shared GPU handles when there is a
// window, and the extra routes whose texture and parts ROMs go into the same scene.
struct SceneRequest {
    GameDirs dirs;
    SceneConfig config;
    JobGpu gpu;
    std::vector<std::uint64_t> extra_routes;
};

using SceneBuilder = std::function<std::expected<scene::Scene, Error>(const SceneRequest&)>;

// Builds the route scene, sets its view, loads the stage's TR sets, prepares the models and,
// with GPU handles, the page textures; ends with the line "{}: loaded in {}" on standard error.
// Extra routes are ignored.
std::expected<scene::Scene, Error> scene_job(const SceneRequest& request);
// The same with the extra routes' ROMs loaded after the scene's own; the models and pages are
// prepared once everything is in.
std::expected<scene::Scene, Error> scene_job_with_routes(const SceneRequest& request);

// The error of a first scene job that panicked.
Error scene_loader_join();

struct PreparedStage {
    engine::Drive drive;
    scene::Scene scene;
    SceneConfig config;  // with the route name of the drive's loaded route
    std::uint64_t stage = 0;
    std::uint64_t difficulty = 0;
    std::uint64_t station = 0;
};

struct StageRequest {
    GameDirs dirs;
    SceneConfig config;  // its route name is filled in by the job
    std::uint64_t stage = 0;
    std::uint64_t difficulty = 0;
    std::uint64_t station = 0;
    JobGpu gpu;
    std::vector<std::uint64_t> extra_routes;
    // With subtitles wanted: the language and the extra catalogue folder, whose subtitle
    // track the job builds into the process's caches.
    std::optional<std::pair<std::string, std::optional<std::filesystem::path>>> language;
    SceneBuilder build_scene = scene_job_with_routes;
};

StageRequest stage_request(const GameDirs& dirs, const RunSetup& setup, JobGpu gpu,
                           std::vector<std::uint64_t> extra_routes);
std::expected<PreparedStage, Error> stage_job(StageRequest request);

using StageJobBody = std::function<std::expected<PreparedStage, Error>(StageRequest)>;

// Starts the stage job for the setup and puts its handle in the pending-stage slot; a handle
// it replaces is dropped on a release thread.
void start_stage_job(const GameDirs& dirs, const RunSetup& setup, JobGpu gpu, std::vector<std::uint64_t> extra_routes,
                     const StageJobBody& body = stage_job);

// The process's one pending-stage slot. Never destroyed, so that a job still running when
// the program ends never finds it gone.
class PendingStage {
public:
    std::optional<Job<PreparedStage>> put(Job<PreparedStage> job);
    std::optional<Job<PreparedStage>> take();
    bool holds_job();

private:
    std::mutex mutex_;
    std::optional<Job<PreparedStage>> job_;
};
PendingStage& pending_stage();

// Takes the slot's job and waits for it: its result, or none (silently) for a job that
// failed or threw, or when there was none.
std::optional<PreparedStage> take_prepared_stage();
// The prepared stage when it was made for this stage, difficulty, station and scene
// configuration; otherwise it is dropped on a release thread and none is returned.
std::optional<PreparedStage> adopt_prepared_stage(std::optional<PreparedStage> prepared, const RunSetup& setup);

}  // namespace vantrel::play
