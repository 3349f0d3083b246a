// The game's run entry: the headless shot, the first-start setup screen handing over to the
// game in one event loop, the windowed game with its early GPU bring-up, and the save written
// when the loop ends.

#include "vantrel/app/run_entry.hpp"

#include <cstdlib>

#include "vantrel/app/frame_loop.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/window/logo/logo.hpp"
#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/import/setup/setup_window.hpp"

namespace vantrel::app {

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// The frame loop as the entry holds it: the early bring-up handed to it, and its window gone
// before the App is taken back.
class FrameLoopGame final : public GameLoop {
public:
    // The bring-up is moved into the loop only if one was started; otherwise `gpu_thread` is left
    // as the loop made it.
    FrameLoopGame(App app, std::optional<window::EarlyGpu> gpu) : loop_(std::move(app)) {
        if (gpu) loop_.gpu_thread.emplace(std::move(*gpu));
    }
    void resumed(platform::ActiveEventLoop& loop) override { loop_.resumed(loop); }
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId id, const platform::WindowEvent& e) override {
        loop_.window_event(loop, id, e);
    }
    void about_to_wait(platform::ActiveEventLoop& loop) override { loop_.about_to_wait(loop); }
    // Graphics are released while the App is still whole, and only then is it moved out. The loop
    // is left with a moved-from App, so this is a last call, as the `&&` marks.
    App take_app() && override {
        loop_.release_graphics();
        return std::move(loop_.app());
    }

private:
    FrameLoop loop_;
};

// The setup screen's loop as the entry holds it.
class SetupLoopPhase final : public SetupPhase {
public:
    explicit SetupLoopPhase(std::unique_ptr<setup::SetupScreen> screen) : loop_(std::move(screen)) {}
    void resumed(platform::ActiveEventLoop& loop) override { loop_.resumed(loop); }
    void window_event(platform::ActiveEventLoop& loop, const platform::WindowEvent& e) override {
        loop_.window_event(loop, e);
    }
    bool about_to_wait(platform::ActiveEventLoop& loop) override {
        return loop_.about_to_wait(loop) == setup::SetupTurn::Done;
    }
    std::optional<Error> take_error() override { return loop_.take_error(); }

private:
    setup::SetupLoop loop_;
};

}  // namespace

// The name is copied because `getenv` needs a terminating null, which a `string_view` does not
// promise. A variable set to nothing comes back as an empty string, not as `nullopt`.
EnvReader process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
}

// A chosen language wins; otherwise the first non-empty variable decides alone. LC_ALL=de_DE.UTF-8
// with LANG=ja_JP.UTF-8 gives "en", while an empty LC_ALL is passed over and that LANG gives "ja".
std::string setup_language(const entry::RunOptions& options, const EnvReader& env) {
    if (options.settings.lang_chosen) return options.settings.lang;
    for (const std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::optional<std::string> value = env(name);
        if (!value || value->empty()) continue;
        return value->starts_with("ja") ? "ja" : "en";
    }
    return "en";
}

// Being set is enough: an empty value, or "0", counts as a request.
bool sound_log_requested(const EnvReader& env) { return env("VANTREL_SOUND_LOG").has_value(); }

// Takes the App by value, so the save that `save` points into lives until the last write is done.
// A run's save goes before the App's own, which is used when there is no run or the run has no
// resources.
std::expected<void, Error> save_on_exit(App app) {
    perf::flush();
    Save* save = nullptr;
    if (auto* run = std::get_if<std::unique_ptr<play::Run>>(&app.state); run && *run && (*run)->resources)
        save = &(*run)->resources->save;
    else if (app.resources)
        save = &app.resources->save;
    std::expected<void, Error> written;
    if (save) written = save->write_at_exit();
    // The changes still being written land before the program ends; a failure among them that
    // ends the game ends it now.
    if (auto changed = app.writes_behind.finish(); !changed && !app.pending_error)
        app.pending_error = std::move(changed.error());
    // An error already pending comes first, then one from the writes behind, and last the result
    // of the exit save. That save has been tried in each case.
    if (app.pending_error) return fail(std::move(*app.pending_error));
    return written;
}

// One event handler with two phases: events go to `setup_` until it is done, then to `game_`. The
// two never exist together, as the setup phase is destroyed before the game is made.
SetupThenGame::SetupThenGame(std::unique_ptr<SetupPhase> setup, entry::RunOptions options,
                             const RunEntryPlatform& platform)
    : setup_(std::move(setup)), options_(std::move(options)), platform_(platform) {}

SetupThenGame::~SetupThenGame() = default;

void SetupThenGame::resumed(platform::ActiveEventLoop& loop) {
    if (game_) return game_->resumed(loop);
    if (setup_) setup_->resumed(loop);
}

void SetupThenGame::window_event(platform::ActiveEventLoop& loop, platform::WindowId window,
                                 const platform::WindowEvent& event) {
    if (game_) return game_->window_event(loop, window, event);
    if (setup_) setup_->window_event(loop, event);
}

void SetupThenGame::about_to_wait(platform::ActiveEventLoop& loop) {
    if (game_) return game_->about_to_wait(loop);
    if (!setup_ || !setup_->about_to_wait(loop)) return;
    // The error has to be read out before the reset destroys the phase that holds it.
    if (auto e = setup_->take_error()) error_ = std::move(e);
    setup_.reset();
    if (!options_) return;
    entry::RunOptions options = std::move(*options_);
    options_.reset();
    auto app = platform_.make_app(std::move(options));
    if (!app) {
        error_ = std::move(app.error()).context("starting the game after the setup screen");
        loop.exit();
        return;
    }
    // The bring-up starts only after the App is made, so the failure path above has no GPU thread
    // to wait for.
    std::optional<window::EarlyGpu> gpu = platform_.start_gpu ? platform_.start_gpu(loop) : std::nullopt;
    game_ = platform_.game_loop(std::move(*app), std::move(gpu));
    // The setup screen ran with the loop waiting for events; the game needs it to keep turning
    // without them.
    loop.set_control_flow(platform::ControlFlow::poll());
    // An earlier resumed event went to the setup phase, so the game is given its own here.
    game_->resumed(loop);
}

// The stored error is handed over once. If there is none and the loop ended with the setup phase
// still in place, that phase is asked.
std::optional<Error> SetupThenGame::take_error() {
    if (error_) {
        std::optional<Error> e = std::move(error_);
        error_.reset();
        return e;
    }
    return setup_ ? setup_->take_error() : std::nullopt;
}

// Empty when the loop ended before a game was made, or when the App was already taken.
std::optional<App> SetupThenGame::take_app() {
    if (!game_) return std::nullopt;
    App app = std::move(*game_).take_app();
    game_.reset();
    return app;
}

RunEntryPlatform default_run_entry_platform() {
    RunEntryPlatform p;
    p.data_dir = [] { return resolve_data_dir(); };
    p.event_loop = [] { return platform::create_sdl_event_loop(); };
    p.start_gpu = [](platform::ActiveEventLoop& loop) -> std::optional<window::EarlyGpu> {
        return window::EarlyGpu::start(loop.vulkan_instance_extensions());
    };
    p.make_app = [](entry::RunOptions options) { return App::make(std::move(options)); };
    p.game_loop = [](App app, std::optional<window::EarlyGpu> gpu) -> std::unique_ptr<GameLoop> {
        return std::make_unique<FrameLoopGame>(std::move(app), std::move(gpu));
    };
    p.setup = [](const entry::RunOptions& o, const std::string& language) -> std::unique_ptr<SetupPhase> {
        return std::make_unique<SetupLoopPhase>(setup::make_setup_screen(o.size.width, o.size.height,
                                                                         o.settings.switches.fullscreen, language,
                                                                         o.settings.locale_dir, logo::board_image(),
                                                                         o.manifests));
    };
    return p;
}

std::expected<void, Error> run_app(const entry::RunOptions& options) {
    return run_app(options, default_run_entry_platform());
}

// A shot runs without an event loop or the data folder check. With no data folder the setup screen
// comes first and the game follows in the same loop; otherwise the game starts directly.
std::expected<void, Error> run_app(const entry::RunOptions& options, const RunEntryPlatform& platform) {
    if (options.shot) {
        auto app = platform.make_app(options);
        if (!app) return fail(std::move(app.error()));
        return run_headless(*app, *options.shot, platform.headless);
    }

    if (!platform.data_dir()) {
        auto loop = platform.event_loop();
        if (!loop) return fail(Error(loop.error()));
        (*loop)->set_control_flow(platform::ControlFlow::wait());
        SetupThenGame handler(platform.setup(options, setup_language(options)), options, platform);
        auto ran = (*loop)->run(handler);
        // The handler's error is looked at before the loop's own, as it says what went wrong in
        // the setup or the start of the game.
        if (auto e = handler.take_error()) return fail(std::move(*e));
        if (!ran) return fail(Error(ran.error()));
        // No App means the game never started, so there is nothing to save and the exit counts as
        // a success.
        if (auto app = handler.take_app()) return save_on_exit(std::move(*app));
        return {};
    }

    auto loop = platform.event_loop();
    if (!loop) return fail(Error(loop.error()));
    // Started ahead of `make_app`, so the GPU comes up on its thread while the App is being built.
    std::optional<window::EarlyGpu> gpu = platform.start_gpu ? platform.start_gpu(**loop) : std::nullopt;
    auto app = platform.make_app(options);
    if (!app) {
        // The bring-up thread may be inside the graphics driver still; the process must not end
        // and unload the driver under it, so the fatal report waits for it.
        if (gpu) (void)gpu->join();
        return fail(std::move(app.error()));
    }
    std::unique_ptr<GameLoop> game = platform.game_loop(std::move(*app), std::move(gpu));
    (*loop)->set_control_flow(platform::ControlFlow::poll());
    auto ran = (*loop)->run(*game);
    if (!ran) return fail(Error(ran.error()));
    return save_on_exit(std::move(*game).take_app());
}

}  // namespace vantrel::app
