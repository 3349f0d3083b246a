#pragma once
// The game without a subcommand: the game data found (or the first-start setup screen run
// until an import gives it, then the game in the same event loop), the GPU brought up on a
// thread of its own while the App is built, the window loop run, and the save written at the
// end. A run with a shot steps the front end without a window and writes the picture of the
// requested tick instead, and never writes the save.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/app/app.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/modes/command/options.hpp"
#include "vantrel/overlay/overlay.hpp"
#include "vantrel/platform/window.hpp"
#include "vantrel/modes/shot/shots.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::app {

// The environment as the entry reads it: none when unset.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
EnvReader process_env();

// The language of the setup window: the `lang` setting once one was chosen; otherwise the first
// of LC_ALL, LC_MESSAGES and LANG that is set and not empty: "ja" when it begins with "ja",
// else "en"; "en" when none is.
std::string setup_language(const entry::RunOptions& options, const EnvReader& env = process_env());

// Whether VANTREL_SOUND_LOG is set, with any value.
bool sound_log_requested(const EnvReader& env = process_env());

// The end of a windowed game: the frame trace flushed, REPLAY.DAT written when the replays
// changed (a failure only warns), the save image written whenever the save has a path (the
// run's save while a run holds the resources). The App's pending error comes first; else a
// save error under "writing the save".
std::expected<void, Error> save_on_exit(App app);

// What the headless shot takes of the movie screen: the picture, its place in the frame, the
// sampling and the number of the picture shown (none before the first).
struct MovieShot {
    std::uint32_t width = 0, height = 0;
    std::span<const std::uint8_t> rgba;
    overlay::TargetRect rect{};
    std::uint8_t sampling = 0;
    std::optional<std::uint64_t> shown;
};
MovieShot movie_shot(const App& app, std::uint32_t width, std::uint32_t height);

struct HeadlessPlatform {
    std::ostream* err = nullptr;  // the run's lines; standard error when null
    shot::ShotGpu gpu = shot::headless_shot_gpu();
    // The sprite-usage record, which is decided once per process: tests that fork their own
    // processes to check it switch it off here.
    bool sprites_seen = true;
};

// Steps the App to the shot's tick (or until it quits) and writes the picture of the state it
// is in: "wrote {path} at app tick {tick}".
std::expected<void, Error> run_headless(App& app, const entry::ShotRequest& shot, const HeadlessPlatform& platform = {});

// The game's part of the event loop, holding the App until the loop ends.
class GameLoop : public platform::ApplicationHandler {
public:
    virtual App take_app() && = 0;
};

// The setup screen's part of the event loop while there is no game.
class SetupPhase {
public:
    virtual ~SetupPhase() = default;
    virtual void resumed(platform::ActiveEventLoop& loop) = 0;
    virtual void window_event(platform::ActiveEventLoop& loop, const platform::WindowEvent& event) = 0;
    // True once, in the wake-up in which the import is done and the screen has gone.
    virtual bool about_to_wait(platform::ActiveEventLoop& loop) = 0;
    virtual std::optional<Error> take_error() = 0;
};

// The machine as run_app uses it; tests put their own pieces in.
struct RunEntryPlatform {
    // The game data folder, or the error that there is none (dropped: the setup runs).
    std::function<std::expected<std::filesystem::path, Error>()> data_dir;
    std::function<std::expected<std::unique_ptr<platform::EventLoop>, std::string>()> event_loop;
    // Starts the GPU bring-up for the loop's windows; what it gives goes to the game loop.
    std::function<std::optional<window::EarlyGpu>(platform::ActiveEventLoop&)> start_gpu;
    std::function<std::expected<App, Error>(entry::RunOptions)> make_app;
    std::function<std::unique_ptr<GameLoop>(App, std::optional<window::EarlyGpu>)> game_loop;
    // The first-start setup screen and window for the options' window size and full screen
    // switch, in the language given.
    std::function<std::unique_ptr<SetupPhase>(const entry::RunOptions&, const std::string& language)> setup;
    HeadlessPlatform headless;
};
// The process's own: resolve_data_dir, the SDL loop, the early bring-up, App::make, the frame
// loop, the setup screen and window.
RunEntryPlatform default_run_entry_platform();

std::expected<void, Error> run_app(const entry::RunOptions& options);
std::expected<void, Error> run_app(const entry::RunOptions& options, const RunEntryPlatform& platform);

// The setup-first loop's handler: the setup screen's turn of the loop while there is no App;
// once its import is done the App is built in the same wake-up, the GPU bring-up started, the
// loop set to poll and the game's window made at once; every later event goes to the game.
class SetupThenGame final : public platform::ApplicationHandler {
public:
    SetupThenGame(std::unique_ptr<SetupPhase> setup, entry::RunOptions options, const RunEntryPlatform& platform);
    ~SetupThenGame() override;

    void resumed(platform::ActiveEventLoop& loop) override;
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId window,
                      const platform::WindowEvent& event) override;
    void about_to_wait(platform::ActiveEventLoop& loop) override;

    // The error that ended the loop (the setup's, or the game's start after it).
    std::optional<Error> take_error();
    GameLoop* game() const { return game_.get(); }
    // The App, once the loop ended with a game.
    std::optional<App> take_app();

private:
    std::unique_ptr<SetupPhase> setup_;
    std::optional<entry::RunOptions> options_;
    const RunEntryPlatform& platform_;
    std::unique_ptr<GameLoop> game_;
    std::optional<Error> error_;
};

}  // namespace vantrel::app
