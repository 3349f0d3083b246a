/*
 * Prepares a stage in a job so that it can be picked up later. start_stage_job turns the setup
 * into a request, starts the given body on it and parks the handle in one shared slot guarded by a
 * mutex; take_prepared_stage empties that slot and waits for the outcome, and adopt_prepared_stage
 * keeps the stage only if it still matches the setup. stage_job does the building: it makes the
 * drive first, because the drive names the route that the scene is then loaded for. Displaced jobs
 * and stages that no longer fit are handed to release.
 */
#include "vantrel/play/jobs.hpp"

#include <chrono>
#include <iostream>

#include "vantrel/base/display.hpp"
#include "vantrel/english/subtitles/subtitles.hpp"
#include "vantrel/world/assets.hpp"

namespace vantrel::play {

namespace {

std::atomic<std::uint64_t> g_releases{0};

// Byte 0 max_lod, 1 even_track_width, 2 early_activation, 3 distance_fade, 4 the draw distance.
std::uint64_t packed_view(const SceneConfig& c) {
    // Each switch fills a whole byte and the draw distance starts at bit 32. Switches 0 and 2 on
    // with a draw distance of 3 give 0x300010001.
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < c.scene_switches.size(); ++i)
        packed |= static_cast<std::uint64_t>(c.scene_switches[i] ? 1 : 0) << (8 * i);
    return packed | static_cast<std::uint64_t>(c.draw_distance) << 32;
}

// The texture pack comes from the config and replaces whatever the request's own dirs hold, so the
// first route and the extra routes are loaded with the same pack.
GameDirs request_dirs(const SceneRequest& request) {
    GameDirs dirs = request.dirs;
    dirs.texture_pack = request.config.texture_pack;
    return dirs;
}

std::expected<scene::Scene, Error> load_scene(const SceneRequest& request, const JobGpu& gpu) {
    const auto started = std::chrono::steady_clock::now();
    const GameDirs dirs = request_dirs(request);
    const SceneConfig& c = request.config;
    auto built = scene::build_route_scene(dirs, c.route_name, c.cab_tangent);
    if (!built) return std::unexpected(std::move(built.error()));
    scene::Scene& s = *built;
    s.stable_track_variants = c.levels.stable_track_variants;
    s.set_view_params(packed_view(c));
    s.far_traffic = c.levels.far_traffic;
    // Draw distances 0 to 3 give 32, 64, 96 and 128; a larger setting counts as 3.
    s.traffic_distance = 32.0 * static_cast<double>(std::min<std::uint8_t>(c.draw_distance, 3) + 1);
    if (auto loaded = scene::load_route_scene(s, dirs, c.stage); !loaded)
        return std::unexpected(std::move(loaded.error()));
    world::prepare_models_parallel(s.models);
    if (auto pages = prepare_scene_pages(s, gpu, c.levels.texture_filtering, c.levels.anisotropic); !pages)
        return std::unexpected(std::move(pages.error()));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    std::cerr << fmt::format("{}: loaded in {}\n", c.route_name,
                             display_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), 2));
    return std::move(*built);
}

}  // namespace

std::uint64_t release_count() { return g_releases.load(); }
void note_release() { g_releases.fetch_add(1); }

std::expected<scene::Scene, Error> scene_job(const SceneRequest& request) { return load_scene(request, request.gpu); }

// With extra routes, the first load gets a null GPU, and the request's GPU is used only in the
// second preparation, after the extra ROMs have joined the scene. Models are prepared again there
// as well, since the first pass ran before those ROMs were loaded. One failing route fails the
// whole job.
std::expected<scene::Scene, Error> scene_job_with_routes(const SceneRequest& request) {
    if (request.extra_routes.empty()) return scene_job(request);
    auto s = load_scene(request, nullptr);
    if (!s) return s;
    const GameDirs dirs = request_dirs(request);
    for (const std::uint64_t route : request.extra_routes)
        if (auto loaded = scene::load_route_roms(dirs, *s, route); !loaded)
            return std::unexpected(std::move(loaded.error()));
    // The pages are prepared once every extra ROM is in.
    world::prepare_models_parallel(s->models);
    const SwitchSet& levels = request.config.levels;
    if (auto pages = prepare_scene_pages(*s, request.gpu, levels.texture_filtering, levels.anisotropic); !pages)
        return std::unexpected(std::move(pages.error()));
    return s;
}

Error scene_loader_join() { return Error("the scene loader panicked"); }

StageRequest stage_request(const GameDirs& dirs, const RunSetup& setup, JobGpu gpu,
                           std::vector<std::uint64_t> extra_routes) {
    StageRequest r;
    r.dirs = dirs;
    // The route name is not known yet; stage_job fills it in once the drive exists.
    r.config = scene_config("", setup);
    r.stage = setup.stage;
    r.difficulty = setup.difficulty;
    r.station = setup.station;
    r.gpu = std::move(gpu);
    r.extra_routes = std::move(extra_routes);
    // With subtitles off, or with "ja" as the language, `language` stays empty and stage_job skips
    // warming the subtitle track.
    if (setup.levels().subtitles && setup.settings.lang != "ja")
        r.language.emplace(setup.settings.lang, setup.settings.locale_dir);
    return r;
}

std::expected<PreparedStage, Error> stage_job(StageRequest request) {
    auto bytes = read_game_exe(request.dirs);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto image = PeImage::parse(*bytes);
    if (!image) return std::unexpected(Error(image.error()));
    auto data = load_stage_data(*image, request.config.levels);
    if (!data) return std::unexpected(std::move(data.error()));
    // The stage and difficulty are checked before the drive is made from them.
    if (auto range = check_stage_range(request.stage, request.difficulty); !range)
        return std::unexpected(std::move(range.error()));
    auto drive = engine::Drive::make(data->drive, data->rules, data->stages, request.stage, request.difficulty,
                                     request.station, std::make_unique<GameFileSource>(request.dirs));
    if (!drive) return std::unexpected(drive.error().to_error().context("starting the stage"));
    // This must come before the scene request below copies the config, or the scene would be built
    // with an empty route name.
    request.config.route_name = loaded_route_name(*drive);
    // The config and dirs are copied here because both are needed after the scene is built: the
    // dirs for the subtitles, the config for the result.
    SceneRequest scene{request.dirs, request.config, request.gpu, request.extra_routes};
    auto first = request.build_scene(scene);
    if (!first) return std::unexpected(std::move(first.error()));
    if (request.language)
        subtitles::warm_subtitle_track(request.language->first, request.language->second, *image, request.dirs.data);
    return PreparedStage{std::move(*drive), std::move(*first), std::move(request.config), request.stage,
                         request.difficulty, request.station};
}

// Returns the job it displaces, so the caller gets rid of it after the lock is released.
std::optional<Job<PreparedStage>> PendingStage::put(Job<PreparedStage> job) {
    std::lock_guard lock(mutex_);
    std::optional<Job<PreparedStage>> previous = std::move(job_);
    job_ = std::move(job);
    return previous;
}

std::optional<Job<PreparedStage>> PendingStage::take() {
    std::lock_guard lock(mutex_);
    std::optional<Job<PreparedStage>> job = std::move(job_);
    // Moving out of an optional leaves it engaged. Without the reset, holds_job would still answer
    // true and the next take would hand out a moved-from job.
    job_.reset();
    return job;
}

bool PendingStage::holds_job() {
    std::lock_guard lock(mutex_);
    return job_.has_value();
}

PendingStage& pending_stage() {
    // The slot is allocated once and never destroyed, so it stays usable for code that runs during
    // shutdown.
    static PendingStage& slot = *new PendingStage;
    return slot;
}

void start_stage_job(const GameDirs& dirs, const RunSetup& setup, JobGpu gpu, std::vector<std::uint64_t> extra_routes,
                     const StageJobBody& body) {
    StageRequest request = stage_request(dirs, setup, std::move(gpu), std::move(extra_routes));
    // `body` is copied and the request moved in, because the job may outlast this call. The lambda
    // is mutable since it moves the request out again when it runs.
    auto job = Job<PreparedStage>::start(
        [body, request = std::move(request)]() mutable { return body(std::move(request)); });
    if (auto previous = pending_stage().put(std::move(job)))
        // Dropping a handle does not wait; the release thread only lets it go.
        release(std::move(*previous));
}

std::optional<PreparedStage> take_prepared_stage() {
    std::optional<Job<PreparedStage>> job = pending_stage().take();
    if (!job) return std::nullopt;
    // The slot is unlocked again: a new job may be put while this one is awaited.
    auto outcome = job->join();
    // Any other outcome becomes nullopt, the same answer as for an empty slot.
    if (auto* prepared = std::get_if<PreparedStage>(&outcome)) return std::move(*prepared);
    return std::nullopt;
}

std::optional<PreparedStage> adopt_prepared_stage(std::optional<PreparedStage> prepared, const RunSetup& setup) {
    if (!prepared) return std::nullopt;
    // The expected config is rebuilt from the present setup with the route name of the prepared
    // drive, as stage_job stored that name in its config. A setting in the config that changed
    // since the job started makes the two differ, and the prepared stage is then not used.
    const bool fits = prepared->stage == setup.stage && prepared->difficulty == setup.difficulty &&
                      prepared->station == setup.station &&
                      prepared->config == scene_config(loaded_route_name(prepared->drive), setup);
    if (fits) return prepared;
    release(std::move(*prepared));
    return std::nullopt;
}

}  // namespace vantrel::play
