/*
 * Takes a drive from lent resources to a running state and gives the resources back at the end.
 * Run::start builds drive, HUD, texts, sound and scene in a fixed order, and on failure returns
 * the resources with the error; Run::finish takes them out of an ended run. In between, the two
 * scene_job functions load at most one awaited scene ahead, and swap_scene installs it or loads
 * one on the spot. Both start and swap_scene end in prepare_world_view, which restarts frame
 * timing and hands the scene to the graphics.
 */
#include "vantrel/play/run.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "vantrel/english/locale/ui_text.hpp"
#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel/hud/station_plates.hpp"
#include "vantrel/play/sound/subtitle_sound.hpp"

namespace vantrel::play {

namespace {

// The presence of a body font is the one test for translated text, so hints, subtitles and stage
// texts agree on it.
bool translation_active(const sprites::SpriteBank& bank) { return bank.body_font() != nullptr; }

// Ticks the run's yes/no dialog stays after its answer, as the front end's exit dialog does.
constexpr std::int32_t kRecordDialogCloseDelay = 3;

// Unlike the clean-up in Run::finish, this parks the slots at fixed values instead of default ones
// and leaves layer.anchor as it is.
void hide_every_slot(sprites::SpriteLayer& layer) {
    for (sprites::Slot& slot : layer.slots) {
        slot.x = 2048;
        slot.y = 2048;
        slot.tbl = -1;
        slot.layer = 3;
    }
    layer.anchors.fill(0);
    layer.widgets.clear();
    layer.fans.clear();
    layer.framed.clear();
}

// Gauge kind 0 and 2 as stored, anything else the needle (1); the panel's 0 and 1 as stored,
// anything else 2.
std::uint8_t speedometer_style(std::uint8_t v) { return v == 0 || v == 2 ? v : 1; }
std::uint8_t second_option(std::uint8_t v) { return v <= 1 ? v : 2; }

}  // namespace

void set_up_english_plates(hud::Hud& hud, const sprites::SpriteBank& bank,
                           const std::optional<hud::IdNames>& plate_names, bool synthetic_plates) {
    if (!plate_names) return;
    // The synthetic sprites must be in place first, since the plates are built from the same
    // hud.sprites.
    if (synthetic_plates) hud::give_synthetic_plate_sprites(hud.sprites.plate_sprites, *plate_names);
    hud::StationPlates::build(hud.sprites, bank, *plate_names);
}

// Builds the stage texts on a worker thread while this thread loads tables, subtitles and sound.
// The worker uses in.hud and in.bank by reference, so the caller must keep them alive and must not
// change them until this returns. A silent sound may be left in the caller's sound even when a
// later step fails.
std::expected<StageExtras, Error> start_stage_extras(const StageExtrasInputs& in, std::optional<sound::Sound>& sound) {
    const SwitchSet& sw = in.setup.levels();
    std::optional<hud::StageTexts> texts;
    bool texts_failed = false;
    // The captured locals are written by the worker and read here only after the join, which is
    // why they need no lock.
    std::thread worker([&] {
        // Nothing thrown here may leave the thread.
        try {
            texts = hud::StageTexts::build(in.hud, in.bank, in.names.landmarks,
                                           sw.one_line_captions ? in.names.captions : std::nullopt,
                                           sw.board_names ? in.names.board_texts : std::nullopt);
        } catch (...) {
            // An exception leaving a thread function would end the program, so it becomes a flag
            // and then an ordinary error after the join.
            texts_failed = true;
        }
    });
    // The worker is joined on every path below.
    struct Joiner {
        // Destroying a std::thread that is still joinable also ends the program. Being declared
        // after the thread and the locals it writes, this guard is destroyed before them, so an
        // early return waits for the worker first. After the normal join below it does nothing.
        std::thread& t;
        ~Joiner() {
            if (t.joinable()) t.join();
        }
    } joiner{worker};

    auto tables = front::ScreenTables::load(in.image);
    if (!tables) return std::unexpected(std::move(tables.error()));
    // A copy, so that the run flag can be set on it; the dialog and its cells are taken from the
    // same copy further down.
    front::ScreenTables run_tables = *tables;
    run_tables.run_flag = sw.pc_result_monitor;
    const locale::UiStrings strings(in.setup.settings.lang, in.setup.settings.locale_dir);
    front::PauseHintTexts hints = front::pause_hint_texts(strings);
    // Left empty without a translation, while the hints themselves are still returned to the
    // caller.
    std::optional<front::PauseHintTexts> drawn_hints;
    if (translation_active(in.bank)) drawn_hints = hints;
    front::PostRun post_run(run_tables, in.bank, drawn_hints, false);

    subtitles::SubtitleSettings subtitle_settings{sw.subtitles, in.setup.settings.lang, in.setup.settings.locale_dir,
                                                  translation_active(in.bank)};
    auto subs = subtitles::set_up_subtitles(subtitle_settings, in.image, in.dirs.data, sound);
    if (!subs) return std::unexpected(Error(subtitles::error_text(subs.error())));

    // Stage cues run when there is a sound front, a rumbling pad or a sound log to feed.
    const bool want_stage = in.rumble || std::getenv("VANTREL_SOUND_LOG") != nullptr;
    if (sound || want_stage) {
        if (!sound) {
            // Rumble and the log need the stage cues even when nothing can be heard, so a sound
            // without output takes the place. Run::finish drops it again unless a log is asked
            // for.
            auto silent = sound::Sound::silent(in.image);
            if (!silent) return std::unexpected(Error(audio::to_string(silent.error())));
            sound.emplace(std::move(*silent));
        }
        // One entry of history is kept when there are subtitles to feed, and it is set before the
        // stage starts so that the first cues are covered.
        sound->set_subtitle_history(subs->has_value() ? 1 : 0);
        if (auto started = sound->start_stage(in.image, in.drive); !started)
            return std::unexpected(Error(audio::to_string(started.error())));
    }

    // Both results of the worker may be read from here on. With no failure flagged, texts is
    // certainly filled, which the dereference in the return relies on.
    worker.join();
    if (texts_failed) return std::unexpected(Error("the stage texts panicked"));
    const front::Dialog& record = run_tables.dialogs[3];
    // The dialog takes its size from its own sprite's art, not from a fixed pair of numbers.
    const auto box = front::art_box(in.bank, record.sprite);
    front::ExitDialog record_dialog = front::ExitDialog::with_title(
        front::ExitDialog::make(record, static_cast<std::uint16_t>(box[0]), static_cast<std::uint16_t>(box[1]),
                                kRecordDialogCloseDelay),
        std::string(strings.get("record_title")));
    return StageExtras{std::move(*texts),
                       std::move(post_run),
                       std::move(hints),
                       std::string(strings.get("record_title")),
                       std::move(record_dialog),
                       std::vector<front::SpriteCell>(run_tables.dialog_cells.begin(), run_tables.dialog_cells.end()),
                       std::string(strings.get("mark_saved")),
                       std::string(strings.get("replay_mark")),
                       std::move(*subs)};
}

// Consumes the run: the resources are moved out first, and what remains of the run is destroyed on
// return. The run must still hold its resources, so this cannot follow a failed start.
RunResources Run::finish(std::unique_ptr<Run> run) {
    RunResources out = std::move(*run->resources);
    run->resources.reset();

    run->rumble_pulse = RumblePulse{};
    run->rumble_output = rumble::MotorLevels{};
    // Clearing the run's own levels would not reach the pad, so the motors are stopped through the
    // input as well.
    out.input.set_rumble(0, 0);

    if (out.sound) {
        // A sound without output was there only for cues, so it goes with the run; one with
        // output, or one feeding a log, is quietened and handed back for the next run.
        if (out.sound->output() == nullptr && std::getenv("VANTREL_SOUND_LOG") == nullptr) {
            out.sound.reset();
        } else {
            out.sound->system().set_sequence_log(0);
            if (run->intro) out.sound->end_stage();
            else out.sound->reset_stage_sound();
        }
    }

    sprites::SpriteLayer& layer = out.layer;
    // The layer is lent too, so it goes back with default slots and nothing of this run's HUD on
    // it.
    layer.slots.fill(sprites::Slot{});
    layer.anchors.fill(0);
    layer.anchor = 0;
    layer.widgets.clear();
    layer.fans.clear();
    layer.framed.clear();
    return out;
}

// The numbered steps depend on each other, so their order matters. Changes made to the lent parts
// on the way, such as the texture pack or the upscale flag, stay in them when a later step fails.
std::expected<std::unique_ptr<Run>, RunStartFailure> Run::start(RunResources lent, RunSetup setup_in,
                                                                 RunStartOptions options) {
    std::unique_ptr<Run> run(new Run);
    // Held on the heap so that the res reference below stays valid, and so that a failure can give
    // everything back by moving one pointer.
    run->resources = std::make_unique<RunResources>(std::move(lent));
    run->setup = std::move(setup_in);
    run->build_scene = options.build_scene;
    // Reads the run, so it must follow the assignment of the setup above.
    run->special_views = run_mode_views(*run);
    run->replay_recorder = ReplayRecorder(static_cast<std::int32_t>(run->setup.select_stage()));
    RunResources& res = *run->resources;
    const RunSetup& setup = run->setup;
    const SwitchSet& sw = setup.levels();
    std::optional<Job<scene::Scene>> first_job;
    // Every failure gives the lent parts back with its error; a started scene job is let go.
    const auto fail = [&](Error e) -> std::expected<std::unique_ptr<Run>, RunStartFailure> {
        if (first_job) first_job->detach();
        return std::unexpected(RunStartFailure{std::move(e), std::move(run->resources)});
    };

    // 1. Copies for issue marks.
    run->start_settings.settings = setup.settings;
    run->start_settings.save = res.save.image;
    if (res.input.is_hybrid())
        run->start_settings.hint = res.input.hint_device() == hybrid::Device::Pad ? input::HintDevice::Pad
                                                                                   : input::HintDevice::Keyboard;

    // 2. The texture pack, and art built again after an upscale change.
    res.dirs.texture_pack = setup.settings.texture_pack;
    // Only a changed setting throws the upscaled art away; an unchanged one keeps it from run to
    // run.
    if (res.bank.hires != sw.hud_upscale) {
        res.bank.hires = sw.hud_upscale;
        res.bank.clear_hires();
    }

    // 3-5. The executable and the stage tables; a stage or difficulty past the rule tables
    // fails before they are read.
    auto bytes = read_game_exe(res.dirs);
    if (!bytes) return fail(std::move(bytes.error()));
    auto parsed = PeImage::parse(*bytes);
    if (!parsed) return fail(Error(parsed.error()));
    const PeImage& image = *parsed;
    auto data = load_stage_data(image, sw);
    if (!data) return fail(std::move(data.error()));
    run->stage_data = std::move(*data);
    if (auto range = check_stage_range(setup.stage, setup.difficulty); !range) return fail(std::move(range.error()));
    run->stage_rule_value = run->stage_data->rules.limit_allowance_kmh.at(setup.stage, setup.difficulty);

    // 6-7. The prepared stage when it still fits, else a drive of our own.
    std::optional<PreparedStage> adopted = adopt_prepared_stage(take_prepared_stage(), setup);
    if (adopted) {
        std::cerr << start_line(adopted->drive, setup.stage, setup.difficulty, setup.station) << '\n';
        run->drive.emplace(std::move(adopted->drive));
        run->scene.emplace(std::move(adopted->scene));
    } else {
        auto drive = build_drive(*run->stage_data, setup, setup.station, res.dirs);
        if (!drive) return fail(std::move(drive.error()));
        run->drive.emplace(std::move(*drive));
    }
    const engine::Drive& drive = *run->drive;
    // Must be set before the first scene_request, which copies it into the scene's configuration.
    run->cab_tangent = cab_view_tangent(setup);

    // 8-10. The layer cleared, the interface texts for the output, the run's compositor.
    hide_every_slot(res.layer);
    app::UiTextWindow window;
    // The real output size counts when there is graphics; otherwise the size from the setup stands
    // in, so texts can still be laid out.
    if (res.graphics) std::tie(window.width, window.height) = graphics_size(*res.graphics);
    else window = {setup.output_size.width, setup.output_size.height};
    window.wide_menus = setup.wide_canvas();
    window.no_graphics = res.graphics == nullptr;
    if (auto rebuilt = app::rebuild_ui_text(setup.settings, res.dirs, res.bank, res.layer, window, std::nullopt);
        !rebuilt)
        return fail(std::move(rebuilt.error()));
    // The canvas size is read only after the text rebuild, which is given the layer and the output
    // size.
    run->compositor.emplace(res.layer.canvas_width(), res.layer.canvas_height());

    // 11. The first scene loads while the HUD, texts and sound are set up.
    if (!adopted) {
        SceneRequest request = run->scene_request(loaded_route_name(drive), {});
        // The job owns copies of the loader and the request, so it does not depend on the run and
        // may outlive it when detached.
        first_job = Job<scene::Scene>::start([build = run->build_scene, request = std::move(request)] {
            return build(request);
        });
    }

    // 12-15. Palettes and HUD.
    if (auto palettes = hud::install_palettes(image, res.layer); !palettes) return fail(Error(palettes.error()));
    auto made = hud::Hud::make(image, setup.stage, setup.control_mode == 5 || setup.control_mode == 6 ? 1 : 0);
    if (!made) return fail(Error(hud::to_string(made.error())));
    run->hud.emplace(std::move(*made));
    hud::Hud& hud = *run->hud;
    // A negative x marks a caption position that is not set; a position the HUD already has is
    // kept.
    if (sw.pc_station_caption && hud.captions.caption_pos.x < 0) hud.captions.caption_pos = {80, 112};
    hud.sprites.gauge_kind =
        speedometer_style(setup.speedometer ? *setup.speedometer : res.save.image[kSaveSpeedometer]);
    hud.sprites.panel_mode = second_option(res.save.image[kSaveSecondOption]);

    // 16-18. The English names the catalogue gives for plates, landmarks and captions.
    const auto requests = hud::stage_text_requests(setup.settings, translation_active(res.bank));
    const locale::CatalogueSource source{setup.settings.lang, setup.settings.locale_dir};
    auto names = hud::read_stage_text_inputs(requests, source, image.is_dreamcast());
    if (!names) return fail(std::move(names.error()));
    set_up_english_plates(hud, res.bank, names->plate_names, requests.synthetic_plates);
    if (names->staff) {
        run->caption_names = names->staff;
        // The staff names are kept even when their kanji are not wanted; only that part is emptied
        // in the run's copy.
        if (!names->staff_kanji) run->caption_names->staff_kanji.clear();
    }

    // 19-21. Rumble, the stage extras, the texts installed, the HUD ready.
    const bool rumble = res.input.can_rumble() && res.save.image[kSaveVibration] != 0;
    auto extras = start_stage_extras({hud, res.bank, *names, image, setup, res.dirs, drive, rumble}, res.sound);
    if (!extras) return fail(std::move(extras.error()));
    run->run_texts.record_title = extras->record_title;
    run->run_texts.record_dialog = std::move(extras->record_dialog);
    run->run_texts.dialog_cells = std::move(extras->dialog_cells);
    // The HUD may be changed again here because the text worker was joined before the extras came
    // back. The texts go in before the reset, so the HUD starts with them.
    hud.set_stage_texts(std::move(extras->texts));
    if (setup.replay) hud::set_replay_mark_text(hud.sprites, res.bank, extras->replay_mark);
    hud.reset(res.layer);
    run->post_run.emplace(std::move(extras->post_run));
    run->hint_texts = std::move(extras->hint_texts);
    run->subtitles = std::move(extras->subtitles);
    run->mark_saved_text = std::move(extras->mark_saved);

    // 23. The first scene.
    if (first_job) {
        auto outcome = first_job->join();
        // Emptied straight after the join, so that the failures below do not detach a job that has
        // already finished.
        first_job.reset();
        if (std::holds_alternative<JobPanic>(outcome)) return fail(scene_loader_join());
        if (auto* e = std::get_if<Error>(&outcome)) return fail(std::move(*e));
        run->scene.emplace(std::move(std::get<scene::Scene>(outcome)));
    }
    // Every later step may count on a scene, whichever of the two ways it came.
    if (!run->scene) return fail(Error("a scene job without a scene ahead"));

    // 24-27. The input script, the hint device it fixes, the stored replay.
    auto script = load_input_script(setup.inputs);
    if (!script) return fail(std::move(script.error()));
    run->input_script = std::move(*script);
    if (run->input_script.hint && res.input.is_hybrid())
        res.input.fixed_hint =
            *run->input_script.hint == script::DeviceHint::Pad ? input::HintDevice::Pad : input::HintDevice::Keyboard;
    run->playback = find_stage_replay(setup, res.save.replays);
    if (run->playback.state == ReplayPlayback::State::Loaded)
        std::cerr << fmt::format("replay: playing back select stage {}\n", run->playback.select_stage);

    // 28-29. Clocks, rumble strengths, weather, the first drive input.
    const auto now = std::chrono::steady_clock::now();
    // Restarted after the slow loading, so that the time spent there is not counted as time to
    // drive.
    run->frame_clock.restart(now);
    run->frame_clock.snap_to_refresh = sw.vsync;
    run->rumble = rumble::RumbleLevels::load(image);
    run->rumble_level = rumble ? res.save.image[kSaveVibration] : 0;
    auto weather = weather::WeatherTables::load(image, setup.stage, sw.wide_weather);
    if (!weather) return fail(Error(weather.error()));
    run->weather.emplace(std::move(*weather));
    run->drive_input = engine::DriveInput::make(0, 0, 0, res.input.power(), res.input.brake());
    // Records which route the scene belongs to; start_scene_job compares against it and refuses to
    // load that route again.
    run->scene_index = drive.com_index;

    // 30.
    if (auto view = run->prepare_world_view(); !view) return fail(std::move(view.error()));
    return run;
}

// Collects all a loader needs into one value that a job can own. Without graphics the gpu field
// stays at its default.
SceneRequest Run::scene_request(std::string route_name, std::vector<std::uint64_t> extra_routes) const {
    SceneRequest r;
    r.dirs = resources->dirs;
    r.config = scene_config(route_name, setup);
    r.config.cab_tangent = cab_tangent;
    if (resources->graphics) r.gpu = job_gpu(*resources->graphics);
    r.extra_routes = std::move(extra_routes);
    return r;
}

// Does nothing when the route is already shown or already loading. In the second case the extra
// routes of the new call are not used, since the running job keeps the request it began with.
void Run::start_scene_job(std::uint32_t route_index, std::string route_name, std::vector<std::uint64_t> extra_routes) {
    if (route_index == scene_index) return;
    if (scene_ahead && scene_ahead->route_index == route_index) return;
    SceneRequest request = scene_request(std::move(route_name), std::move(extra_routes));
    auto job = Job<scene::Scene>::start([build = build_scene, request = std::move(request)] { return build(request); });
    // A job for another route runs on unobserved.
    if (scene_ahead) scene_ahead->job.detach();
    scene_ahead = SceneAhead{route_index, std::move(job)};
}

void Run::scene_job_for_next_route(std::optional<std::uint32_t> next_route) {
    // The last route has no next one, and an index past the names or a route without a name starts
    // no job, so this can be called at any time.
    if (!next_route || !drive || *next_route >= drive->com_names.size()) return;
    const auto& name = drive->com_names[*next_route];
    if (!name) return;
    start_scene_job(*next_route, *name, {});
}

void Run::scene_job_for_station(std::uint64_t station, std::vector<std::uint64_t> extra_routes) {
    if (!drive) return;
    // The location pairs the route's index with its name; a station without one starts nothing.
    if (const auto at = drive->station_location(station))
        start_scene_job(at->first, std::string(at->second), std::move(extra_routes));
}

// Changes to the scene of the drive's current route, and needs a drive. A failed load returns
// before the old scene is released, so that scene stays in place, though the job ahead is already
// used up.
std::expected<void, Error> Run::swap_scene() {
    const std::uint32_t route = drive->com_index;
    std::optional<SceneAhead> ahead = std::move(scene_ahead);
    // Moving from an optional leaves it holding a moved-from value, so it is emptied by hand;
    // otherwise start_scene_job could still see a job there.
    scene_ahead.reset();
    std::optional<scene::Scene> next;
    if (ahead && ahead->route_index == route) {
        // Waits for the job if it is still loading. A panic or an error in it is not reported:
        // next stays empty and the scene is loaded again below.
        auto outcome = ahead->job.join();
        if (auto* s = std::get_if<scene::Scene>(&outcome)) next.emplace(std::move(*s));
    } else if (ahead) {
        ahead->job.detach();
    }
    if (!next) {
        // Reached with no job, a job for another route or a failed job. This load runs on the
        // calling thread and blocks it, and the request goes without the job's gpu.
        SceneRequest request = scene_request(loaded_route_name(*drive), {});
        request.gpu = nullptr;
        auto loaded = build_scene(request);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        next.emplace(std::move(*loaded));
    }
    if (scene) release(std::move(*scene));
    scene = std::move(next);
    scene_index = route;
    // Blending is switched off across the change, so positions from before it are not mixed with
    // those after it.
    interpolate_between_ticks = false;
    return prepare_world_view();
}

// Succeeds at once without graphics, leaving the clock alone.
std::expected<void, Error> Run::prepare_world_view() {
    if (!resources->graphics) return {};
    // The time a scene took to load must not appear as one long frame, so the clock starts from
    // now with no ticks owed.
    frame_clock.last_frame = std::chrono::steady_clock::now();
    frame_clock.tick_accumulator = std::chrono::nanoseconds{0};
    frame_clock.last_frame_time.reset();
    apply_run_view(*resources->graphics, setup, scene ? &*scene : nullptr);
    // The view is applied even without a scene, but there are then no pages to install.
    if (!scene) return {};
    return install_scene_pages(*resources->graphics, *scene);
}

}  // namespace vantrel::play
