// `play <stage>`: the resources the game would lend a run, assembled from the command line; the
// run stepped headless to a picture, or played in its own window until it is over.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <iostream>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/front/port_cells.hpp"
#include "vantrel/play/mark_capture.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/storage/save/write_behind.hpp"
#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/english/locale/translation.hpp"
#include "vantrel/play/pacing/pacer.hpp"
#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/play/ending_sequence.hpp"
#include "vantrel/modes/command/play_command.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/play/stage_intro_setup.hpp"
#include "vantrel/modes/shot/sprites_seen.hpp"
#include "vantrel/text/renderer.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::play {

namespace {

// The play window's handlers; the run is their state until the loop ends.
class PlayWindow final : public platform::ApplicationHandler {
public:
    explicit PlayWindow(Run& run) : run_(run), pacer_(pacing::Pacer::from_env()) {}

    void resumed(platform::ActiveEventLoop& loop) override {
        // A later resume finds the run's graphics in place and returns, so the window is not
        // created twice.
        if (run_.resources->graphics) return;
        const SwitchSet& sw = run_.setup.levels();
        const OutputSize size = run_.setup.output_size;
        auto window = window::create_window(loop, "vantrel play", size.width, size.height, sw.fullscreen);
        if (!window) return fail(loop, std::move(window.error()).context("GPU init"));
        auto graphics = window::Graphics::create(*window, std::nullopt, !sw.vsync, run_.setup.settings.effective_scale);
        if (!graphics) return fail(loop, std::move(graphics.error()).context("GPU init"));
        graphics_.emplace(std::move(*graphics));
        // Built from the member, after the move above, because the run's view depends on the
        // Graphics staying alive and in place. release() takes the two down in the opposite order.
        run_.resources->graphics = run_graphics(*graphics_);
        if (auto view = run_.prepare_world_view(); !view) return fail(loop, std::move(view.error()).context("GPU init"));
        // Restarted after the slow set-up, so the time spent opening the window and the GPU does
        // not count towards the first frame.
        run_.frame_clock.restart(std::chrono::steady_clock::now());
        // Starts the chain of frames: each redraw arranges the next one, directly or through
        // about_to_wait.
        graphics_->window()->request_redraw();
    }

    // Events pass through in a fixed order. The graphics see them first and keep the ones they
    // handle, then come the mark key, closing and redrawing, and whatever remains goes to the run.
    // Code placed after the run's handler would see only that remainder.
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId, const platform::WindowEvent& event) override {
        if (graphics_) {
            const window::EventOutcome outcome = graphics_->handle_event(event);
            if (outcome.kind == window::EventOutcome::Kind::Toggled) window::remember_fullscreen(outcome.fullscreen, writes_);
            if (outcome.kind != window::EventOutcome::Kind::NotHandled) return;
        }
        if (const auto* k = event.get<platform::WindowEvent::Keyboard>(); k && k->event.physical == platform::KeyCode::F12) {
            // The issue-mark key; its repeats and release go nowhere.
            if (k->event.state == platform::ElementState::Pressed && !k->event.repeat) request_mark();
            return;
        }
        if (event.get<platform::WindowEvent::CloseRequested>()) {
            // The run's own rumble state is cleared along with the device, so that no motor level
            // is left standing when the loop ends.
            run_.rumble_pulse = RumblePulse{};
            run_.rumble_output = rumble::MotorLevels{};
            run_.resources->input.stop_rumble();
            loop.exit();
            return;
        }
        if (event.get<platform::WindowEvent::RedrawRequested>()) {
            const auto now = std::chrono::steady_clock::now();
            pacer_.note_frame(now);
            MarkGraphics* marks = graphics_ ? &*graphics_ : nullptr;
            // The order around the frame matters: a waiting mark is taken up before the run draws,
            // and it is written afterwards from the state that the frame left behind. Without
            // graphics, marks is null in both calls.
            app::take_mark(pending_mark_, marks);
            if (auto drawn = run_.frame(); !drawn) return fail(loop, std::move(drawn.error()));
            app::write_run_mark(pending_mark_, mark_writers_, run_, marks);
            (void)writes_.collect();  // full-screen switches only, which fail with a warning
            // Exactly one thing follows a frame. A finished run ends the loop, a capped run only
            // notes a time for about_to_wait, and an uncapped one asks for its next redraw at
            // once. The cap counts from the start of the frame: with a 20 ms cap, a frame begun at
            // 100 ms is followed by one at 120 ms, however long drawing took within that span.
            if (run_.run_over) loop.exit();
            else if (frame_cap_ > pacing::Duration::zero()) next_frame_at_ = now + frame_cap_;
            else if (graphics_) graphics_->window()->request_redraw();
            return;
        }
        run_.on_window_event(event);
    }

    void about_to_wait(platform::ActiveEventLoop& loop) override {
        const auto now = std::chrono::steady_clock::now();
        if (next_frame_at_) {
            // A capped frame is asked for once its time has come; until then the loop sleeps,
            // waking early only for events.
            if (now < *next_frame_at_) return loop.set_control_flow(platform::ControlFlow::wait_until(*next_frame_at_));
            // Cleared before the request so that one due time leads to one redraw; the next frame
            // sets it again.
            next_frame_at_.reset();
            if (graphics_) graphics_->window()->request_redraw();
        }
        // Reached when no capped frame is still waiting, which leaves the sleep to the pacer.
        loop.set_control_flow(pacer_.next_deadline(now));
    }

    // The window's graphics outlive the run's view of them: the run lets go first.
    void release() {
        // Call this once the loop has ended and while the run is still alive. Marks and settings
        // writes are finished first, then the graphics go.
        app::finish_marks(mark_writers_, nullptr);  // a mark still being written is written whole
        (void)writes_.finish();
        if (run_.resources) run_.resources->graphics.reset();
        graphics_.reset();
    }

private:
    // The handlers return nothing, so an error is parked in the run and the loop is told to stop.
    // play_windowed picks it up after the loop returns.
    void fail(platform::ActiveEventLoop& loop, Error error) {
        run_.deferred_error = std::move(error);
        loop.exit();
    }

    Run& run_;
    pacing::Pacer pacer_;
    // Read once when the window handler is made; zero means no cap.
    const pacing::Duration frame_cap_ = pacing::frame_cap_from_environment();
    std::optional<pacing::Instant> next_frame_at_;  // the next capped frame's time
    std::optional<window::Graphics> graphics_;
    std::optional<IssueMark> pending_mark_;  // waiting for its screenshot
    MarkWriters mark_writers_;               // marks being written
    WritesBehind writes_;                    // config.toml's changes being written
};

std::expected<void, Error> play_headless(Run& run, const entry::ShotRequest& shot) {
    // Stops at the asked tick or when the run ends, whichever comes first. With 0 ticks the loop
    // body never runs and the picture shows the starting state. A run that ends early still gets
    // its picture, and the message below names the tick actually reached.
    while (run.play_tick < shot.ticks && !run.run_over) {
        if (auto ticked = run.tick(); !ticked) return ticked;
        // Noted after every tick rather than once at the end, so sprites that have gone again
        // before the picture are counted too.
        shot::note_sprites_seen(run.resources->layer, run.resources->bank, run.play_tick);
    }
    if (auto seen = shot::write_sprites_seen(); !seen) return seen;
    auto written = run.write_shot(shot.file);
    if (!written) return std::unexpected(std::move(written.error()));
    std::vector<std::string> names;
    for (const std::filesystem::path& file : *written) names.push_back(path_text(file));
    std::cerr << fmt::format("wrote {} at play tick {}\n", fmt::join(names, " and "), run.play_tick);
    return {};
}

std::expected<void, Error> play_windowed(Run& run) {
    auto loop = platform::create_sdl_event_loop();
    if (!loop) return std::unexpected(Error(loop.error()));
    PlayWindow handler(run);
    auto ran = (*loop)->run(handler);
    // Must come before the handler goes out of scope, as the run outlives it and would otherwise
    // keep a view of destroyed graphics.
    handler.release();
    perf::flush();
    Save& save = run.resources->save;
    // Replays and the save are written even when the loop or a frame failed, so an error late in a
    // run does not cost the player the progress. A save without a path is not written.
    save.flush_replays();
    std::optional<Error> save_error;
    if (save.eeprom_path)
        if (auto written = save.write(); !written) save_error = std::move(written.error()).context("writing the save");
    std::optional<Error> deferred = std::move(run.deferred_error);
    // Moving out of an optional leaves it engaged with a moved-from Error, so it is emptied by
    // hand.
    run.deferred_error.reset();
    std::optional<Error> loop_error;
    if (!ran) loop_error = Error(ran.error());
    return play_window_outcome(std::move(deferred), std::move(loop_error), std::move(save_error));
}

}  // namespace

// Builds the sprite bank in layers: the cells from the two ROM files, then the port cells, then
// the translation, and last the fallback font. The order follows the data, since each later step
// works on the bank that the earlier ones filled.
std::expected<FrontEndArt, Error> load_front_end_art(const GameDirs& dirs, const PeImage& image,
                                                     const Settings& settings, bool translation) {
    auto cg_bytes = find_data_file(dirs, "cg.rom");
    if (!cg_bytes) return std::unexpected(std::move(cg_bytes.error()));
    auto cg = CgArt::parse(*cg_bytes);
    if (!cg) return std::unexpected(data_file_error(std::move(cg.error()), "cg.rom"));
    auto tbl_bytes = find_data_file(dirs, "tbl.rom");
    if (!tbl_bytes) return std::unexpected(std::move(tbl_bytes.error()));
    auto entries = read_tbl_rom(*tbl_bytes);
    if (!entries) return std::unexpected(data_file_error(std::move(entries.error()), "tbl.rom"));
    sprites::SpriteBank bank = sprites::SpriteBank::load(*cg, std::move(*entries));

    auto tables = front::FrontTables::load(image);
    if (!tables) return std::unexpected(std::move(tables.error()));
    front::add_port_cells(bank, *tables);

    const locale::TranslationSettings ts{settings.lang, settings.locale_dir, settings.font, settings.display_font,
                                         settings.effective_scale, settings.sources};
    // Without a translation the install step still runs, but with an empty source. The play
    // command takes this path.
    const locale::PartsSource source = translation ? locale::PartsSource{locale::PartsSource::Render{}}
                                                   : locale::PartsSource{locale::PartsSource::Empty{}};
    if (auto installed = locale::install_translation(ts, image, bank, source); !installed)
        return std::unexpected(std::move(installed.error()));

    auto chain = locale::fonts();
    if (!chain) return std::unexpected(std::move(chain.error()));
    // The bank shares ownership of the renderer, and the renderer of its font chain, so both stay
    // alive after this function returns.
    bank.set_fallback_font(
        std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(std::move(*chain))));
    return FrontEndArt{std::move(bank), std::move(*tables)};
}

std::expected<void, Error> run_play_command(const entry::PlayOptions& options) {
    // 1. The folders and the executable; the image reads from these bytes, kept to the end.
    auto dirs = game_dirs();
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    const auto exe = read_game_exe(*dirs);
    if (!exe) return std::unexpected(exe.error());
    auto parsed = parse_game_exe(*exe);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const PeImage& image = *parsed;

    // 2-5. The save, its replays, the difficulty.
    const std::optional<std::filesystem::path> home = options.shot ? std::nullopt : eeprom_path();
    // A picture run passes no home path, which keeps it away from the player's own save. A file
    // given with --save takes precedence over either choice.
    auto save = load_save_for_run(image, home, options.save);
    if (!save) return std::unexpected(std::move(save.error()));
    // Has to precede the difficulty below, which looks for a kept value in these replays.
    if (options.replays) save->replays = ReplayStore::load(options.replays);
    RunSetup setup = play_setup(options);
    if (options.difficulty_from_save)
        setup.difficulty = play_difficulty(*save, options.replay, static_cast<std::int32_t>(setup.select_stage()));
    if (save->eeprom_path) std::cerr << fmt::format("save: {}\n", path_text(*save->eeprom_path));

    // 6-7. The input script, the devices, the recorder.
    auto script = load_input_script(options.inputs);
    if (!script) return std::unexpected(std::move(script.error()));
    // The outer optional tells whether the script says anything about the pad at tick 0, the inner
    // one whether a pad is present then. The choice is made only when the first pad entry is at
    // tick 0, and it must be in setup.input before Input::make reads it.
    if (const auto at_zero = script->pad_at(0); at_zero && !script->pads.empty() && script->pads.front().tick == 0)
        setup.input.script_pad = at_zero->has_value() ? input::ScriptPad::WithPad : input::ScriptPad::WithoutPad;
    auto in = input::Input::make(image, static_cast<int>(options.keys), setup.input);
    if (!in) return std::unexpected(std::move(in.error()));
    script::InputRecorder recorder;
    recorder.note_no_pad(false);

    // 8-9. The art; the sound.
    auto art = load_front_end_art(*dirs, image, setup.settings, false);
    if (!art) return std::unexpected(std::move(art.error()));
    std::optional<sound::Sound> sound;
    if (!options.shot && !options.mute) {
        const SwitchSet& sw = setup.levels();
        const sound::AudioSettings audio{sw.master_volume, setup.settings.audio_resampler.byte(),
                                         static_cast<std::uint8_t>(sw.smooth_volume ? 1 : 0),
                                         static_cast<std::uint8_t>(sw.extra_sound_voices ? 1 : 0)};
        auto opened = sound::Sound::open(dirs->data, image, audio);
        // Two kinds of failure part ways here. A SoundError ends the command, while any other
        // error leaves the sound empty and the run goes on silently.
        if (opened) sound.emplace(std::move(*opened));
        else if (const auto* bad = std::get_if<audio::SoundError>(&opened.error()))
            return std::unexpected(Error(audio::to_string(*bad)));
    }

    // 10-11. The run.
    RunResources resources{*dirs,         std::move(art->bank), sprites::SpriteLayer{}, std::move(*save),
                           std::move(*in), std::move(sound),    nullptr,                std::move(recorder)};
    // The save, input, art and sound now belong to the run, so later code reaches them through
    // run.resources. The graphics start out null; a windowed run fills them in
    // PlayWindow::resumed.
    auto started = Run::start(std::move(resources), setup);
    if (!started) return std::unexpected(std::move(started.error().error));
    // The run is owned by `started`, which lives until this function returns and so covers both
    // ways of playing below.
    Run& run = **started;
    if (options.global_tick) {
        run.tick_offset = *options.global_tick;
        if (run.drive) run.drive->global_tick = *options.global_tick;
    }

    // 12. The ending the options ask for, laid out as the play command starts it.
    if (options.ending) {
        const EndingChoice choice = *options.ending ? EndingChoice::Full : EndingChoice::Plain;
        if (auto laid_out = layout_ending_staff_roll(run, choice, 0); !laid_out) return laid_out;
    }

    // 12. The stage intro's tables.
    if (options.intro) {
        auto intro = load_stage_intro_tables(run);
        if (!intro) return std::unexpected(std::move(intro.error()));
        // A stage without an intro is reported but does not stop the run; only a failure to load
        // the tables does.
        if (!*intro) std::cerr << fmt::format("stage {} has no stage intro\n", setup.stage);
    }

    // 13-14.
    if (options.shot) return play_headless(run, *options.shot);
    return play_windowed(run);
}

}  // namespace vantrel::play
