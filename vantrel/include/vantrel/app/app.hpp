#pragma once
// The app/ folder, the top layer of the game program (docs/architecture.md): the App with its
// front-end state machine and frame loop, the run entry, and the program's entry and dispatch.
// It may include every folder.
//
// The game program's application object: the run options and settings, the source game's
// front-end tables, the resources a stage run borrows, the App's own compositor and the
// current screen. `App::make` builds it from the run options without a window; `App::step`
// advances the front end by one tick; `start_run` and `finish_run` lend the resources to a
// stage run and take them back.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/app/calibrate_screen.hpp"
#include "vantrel/audio/output.hpp"
#include "vantrel/english/locale/ui_text.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/front/attract.hpp"
#include "vantrel/front/departure_board.hpp"
#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/language.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/front/options.hpp"
#include "vantrel/front/port_settings.hpp"
#include "vantrel/front/records.hpp"
#include "vantrel/front/route_select.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/front/title.hpp"
#include "vantrel/input/gamepad/pad_slot.hpp"
#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/storage/marks/mark_writer.hpp"
#include "vantrel/storage/marks/marks.hpp"
#include "vantrel/storage/save/write_behind.hpp"
#include "vantrel/modes/command/options.hpp"
#include "vantrel/play/movie/movie_player.hpp"
#include "vantrel/play/pacing/pacer.hpp"
#include "vantrel/modes/command/play_command.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/input/rumble/rumble.hpp"
#include "vantrel/input/script/input_script.hpp"
#include "vantrel/sprites/retained.hpp"

namespace vantrel::app {

// What starts a run or a stage job: the route selection's start outcome (`replay` is the
// difficulty, `group` the word carried through).
using RunRequest = front::RouteStart;

// The attract run's request for a demo route.
RunRequest attract_request(std::uint32_t route);

// The title box the language prompt is drawn in, and the App's text colour codes.
struct FrontContext {
    front::FrontTables tables;
    front::ScreenTables screens;
    front::AttractArt attract_art;
    std::array<std::uint16_t, 2> title_size{};  // the title sprite in pixels
    std::uint16_t title_box_x = 0;
    front::LanguageLayout title_box;
    front::TextColours text_colours{};
};

namespace app_state {
struct LeverCheck {
    RunRequest request;
    std::int32_t counter = 0;
    std::int32_t held = 0;
};
struct DepartureBoard {
    front::DepartureBoard board;
    RunRequest request;
};
struct BetweenScreens {
    std::int32_t target = 0;
    std::int32_t title_item = 0;
    RunRequest request;  // targets 4 to 6
    std::int32_t frames = 0;
};
using Calibrate = CalibrateScreen;
// The intro movie as a screen: its player, and the attract to go back to (none when the title
// menu started it).
struct Movie {
    std::unique_ptr<movie::MoviePlayer> player;
    std::optional<front::Attract> resume;
};
struct Quit {};
}  // namespace app_state

// The App's current screen, in the order the frame loop and the issue marks number them.
using AppState = std::variant<front::LanguageState,          // 0 Language
                              front::Attract,                // 1 Attract
                              front::TitleState,             // 2 Title
                              front::Options,                // 3 Options
                              front::OptionsControl,         // 4
                              front::OptionsValue,           // 5
                              front::PortSettings,           // 6
                              front::RecordsScreen,          // 7 Records
                              app_state::Calibrate,          // 8
                              front::ExitDialog,             // 9 ExitDialog
                              front::RouteSelectState,       // 10 RouteSelect
                              app_state::LeverCheck,         // 11
                              app_state::DepartureBoard,     // 12
                              app_state::BetweenScreens,     // 13
                              std::unique_ptr<play::Run>,    // 14 Play
                              app_state::Movie,              // 15
                              app_state::Quit>;              // 16
namespace state_index {
inline constexpr std::size_t language = 0, attract = 1, title = 2, options = 3, options_control = 4,
                             options_value = 5, port_settings = 6, records = 7, calibrate = 8, exit_dialog = 9,
                             route_select = 10, lever_check = 11, departure_board = 12, between = 13, play = 14,
                             movie = 15, quit = 16;
}
// The state's name as the frame trace writes it.
std::string_view trace_label(const AppState& state);

// What App::make reads from the machine: the gamepad library, the home folder's save path and
// the sound output. Tests put their own in.
struct AppPlatform {
    gamepad::PadOpener pads = platform::open_sdl_pads;
    std::function<std::optional<std::filesystem::path>()> eeprom_path;  // empty: the home folder's
    std::ostream* err = nullptr;                                         // empty: standard error
    std::optional<play::GameDirs> dirs;                                  // empty: the resolved data folder
    std::function<std::optional<std::filesystem::path>()> config_path;  // empty: the home folder's
    // The sound output device; empty: the system's.
    std::function<std::unique_ptr<audio::AudioDevice>()> audio_device;
};

// The front end's link to the attract opening and the stage intro, which their own code sets
// up in the run: empty members do nothing.
struct RunSetUps {
    std::function<std::expected<void, Error>(play::Run&)> opening;            // attract outcome 4
    std::function<std::expected<void, Error>(play::Run&, std::uint8_t)> demo;  // attract outcome 5, kind 0 or 1
    std::function<std::expected<void, Error>(play::Run&)> stage_intro;        // a stage from the menus
    // Whether the run's attract opening was skipped; none for a run without one.
    std::function<std::optional<bool>(const play::Run&)> opening_skipped;
};
// The set-ups this build has.
RunSetUps landed_run_set_ups();

class App;

// The front end's link to the option, setting and language changes and the calibration, which
// their own code applies and stores: empty members do nothing.
struct FrontChanges {
    // An option row left with a value (0 the control mode).
    std::function<std::expected<void, Error>(App&, std::size_t option, std::int32_t value,
                                             front::SoundCodes& sounds)>
        option;
    // A Port Settings item changed.
    std::function<std::expected<void, Error>(App&, std::size_t item)> setting;
    // The language chosen at the first-start prompt (0 English, 1 Japanese).
    std::function<std::expected<void, Error>(App&, std::uint8_t language)> language;
    // A calibration the calibration screen completed.
    std::function<std::expected<void, Error>(App&, const input::Calibration&)> calibration;
};

// The changes this build applies and remembers (front_changes.hpp).
FrontChanges landed_front_changes();

// The vibration preview of the options screen.
struct VibrationPreview {
    float strong = 0, weak = 0;
    std::uint32_t ticks = 0;
};

// The copies taken at start for issue marks.
struct AppStartSettings {
    Settings settings;
    SaveImage save{};
};

class App {
public:
    static std::expected<App, Error> make(entry::RunOptions options, const AppPlatform& platform = {});

    // One front-end tick; an error is fatal.
    std::expected<void, Error> step();

    // The tick services of every front-end tick, in order, with the tick's sounds and the
    // vibration level the options screen asked to preview.
    std::expected<void, Error> end_tick(const front::SoundCodes& sounds, std::optional<std::uint8_t> preview);
    void play_ui_sounds(const front::SoundCodes& sounds);
    front::MenuContext menu_context() const;

    // The resources, which only a run may hold: "internal error: entered unreachable code: the
    // resources are lent only to a run" when they are away.
    play::RunResources& res();
    // The same, for the steps that never run while a run holds them: "resources" when away.
    play::RunResources& held_resources();

    entry::RunOptions options;
    FrontContext front;
    std::optional<play::RunResources> resources;
    AppState state = app_state::Quit{};
    locale::UiStrings ui_strings{"en", std::nullopt};
    std::optional<front::Attract> attract_resume;
    std::optional<PreparedText> prepared_text;
    script::InputScript input_script;
    std::optional<sprites::RetainedCompositor> compositor;
    std::optional<Error> pending_error;
    AppStartSettings start_settings;
    RunSetUps set_ups = landed_run_set_ups();
    FrontChanges changes = landed_front_changes();
    // Starts a stage job ahead of its run: with a window the job gets the window's shared GPU
    // handles and prepares the scene's page textures on its worker; headless it gets none.
    std::function<void(const play::GameDirs&, const play::RunSetup&, play::JobGpu, std::vector<std::uint64_t>)>
        start_stage_job;

    std::optional<RunRequest> last_request;
    std::chrono::nanoseconds tick_accumulator{0};
    std::chrono::steady_clock::time_point last_frame{};
    pacing::Pacer pacer;
    std::array<std::uint8_t, 256> keys_held{};
    std::array<std::uint8_t, 256> keys_pressed{};  // since the last read (input/key_latch.hpp)
    front::MenuInput menu_controls;
    std::uint8_t demo_job_kind = 2;  // 2: no prefetched demo job
    std::uint64_t demo_job_key = 0;
    std::array<std::uint32_t, 2> attract_position{};
    std::uint64_t app_tick = 0;
    std::uint64_t movie_ticks = 0;
    rumble::RumbleLevels rumble;
    VibrationPreview preview;
    bool pad_present = false;
    bool route_flag = false;
    std::uint8_t rumble_enabled = 1;
    std::uint8_t vibration_level = 0;
    play::RunStartOptions run_start;  // tests put a scene builder of their own in
    // Where the changes are remembered and their warnings go: config.toml and eeprom.dat of the
    // home folder (none without one; the eeprom path also in a shot run, for joystick.dat).
    std::optional<std::filesystem::path> config_file;
    std::optional<std::filesystem::path> home_eeprom;
    std::ostream* err = nullptr;  // none: standard error
    // The intro movie's reader, kept running while the title or the attract shows.
    std::unique_ptr<movie::MovieReader> movie_loader;
    // The issue mark waiting for its screenshot (app/mark_capture.hpp).
    std::optional<IssueMark> pending_mark;
    // The marks being written off this thread; their lines and notices come back at the end of
    // a redraw.
    MarkWriters mark_writers;
    // The changes of config.toml and joystick.dat, written behind the game; what they say, and
    // a failure that ends the game, come back at the end of a redraw.
    WritesBehind writes_behind;

    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;

private:
    App() = default;
};

// The joystick.dat to use: the option's, else the one beside eeprom.dat.
std::optional<std::filesystem::path> joystick_dat_path(const std::optional<std::filesystem::path>& option,
                                                       const std::optional<std::filesystem::path>& eeprom);

// The front-end sprites whose sizes the menus look up: the guide cells' sprites, sorted and
// distinct, not negative, each with its art's height in tiles (0 when the bank lacks it);
// heights of 128 or more are left out.
std::vector<front::CellSize> front_sprite_sizes(const front::FrontTables& tables, const sprites::SpriteBank& bank);

// The title box: art 1284's size (0 × 0 when the bank holds fewer than 1285 arts), x centred
// on the design width plus the tables' offset, white and grey from palette 24.
front::LanguageLayout title_box(const sprites::SpriteBank& bank, const sprites::SpriteLayer& layer,
                                std::int16_t x_offset);

// Hides slots [from, to): no art, off screen, palette 0, layer 3, keep cleared.
void hide_slot_range(sprites::SpriteLayer& layer, std::size_t from, std::size_t to);
// The sound-log line of a front-end tick: the tick counted without the movie's ticks, and 0
// where a drive writes its global tick; none while a movie plays or without a sound front.
void write_front_sound_line(const App& app, play::RunResources& r);
inline void hide_menu_slots(sprites::SpriteLayer& layer) { hide_slot_range(layer, 144, 183); }

// The lever check's picture; the initial counter and held count.
void show_lever_check(const front::FrontTables& tables, sprites::SpriteLayer& layer);

// The menu input of a tick from the polled controls and the active device's notches
// (absent without levers).
front::MenuInput menu_controls_from(const input::Controls& controls, std::optional<std::array<std::uint8_t, 2>> notches);

// The vibration preview's motor levels for a tick.
rumble::MotorLevels step_preview(VibrationPreview& preview, const rumble::RumbleLevels& levels,
                                 std::uint8_t level, bool requested, std::uint8_t enabled);

// --- the hand-over ------------------------------------------------------------------------

play::RunSetup run_setup(const App& app, std::uint8_t save_difficulty, std::uint8_t control_mode,
                         const RunRequest& request);
std::expected<std::unique_ptr<play::Run>, Error> start_run(App& app, const RunRequest& request);
std::expected<void, Error> finish_run(App& app);
void begin_attract(App& app);
// The attract state after an attract run: `opening_skipped` none for a demo drive, else whether
// the opening was skipped; `demo_one` for demo number 1. True when the attract steps once at
// once (begin_attract).
bool resume_attract(front::Attract& state, std::optional<bool> opening_skipped, bool demo_one);

// A new input for the control mode inside the resources, taking over the keyboard state. It
// picks its pad again from the gamepad library the old input holds open, with levers for the
// new mode and the current joystick.dat; a keyboard mode keeps that library aside. A failure
// before the library is handed on leaves the old input as it was.
std::expected<void, Error> rebuild_input(App& app, std::uint8_t mode);

// The interface text of a language: the translation installed into the bank (with the fonts
// for Japanese from the port settings) and the interface strings replaced.
std::expected<void, Error> apply_language(App& app, bool from_port_settings);

// --- the intro movie (front_movie.cpp) -----------------------------------------------------

// Starts the intro movie (from the title menu without `resume`, from the attract with it): the
// Movie state, or the state after a movie when it cannot open.
AppState start_movie(App& app, std::optional<front::Attract> resume);
// One tick of the movie: the state stays Movie, or the state after it.
AppState movie_tick(App& app, app_state::Movie movie, const front::MenuInput& controls, front::SoundCodes& sounds);
// Closes a movie: the title with its movie item, or the attract it came from.
AppState play_movie_state(App& app, std::optional<front::Attract> resume, bool skipped, std::string_view message,
                          front::SoundCodes& sounds);
// A reader on the data folder becomes the App's when it has none.
void keep_movie_loader(App& app);
// The reader is let go on a thread of its own (a stage is about to start).
void release_movie_loader(App& app);

// Where the movie's picture goes in a window of `width` × `height` pixels.
struct MovieRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const MovieRect&) const = default;
};
MovieRect movie_viewport(const App& app, const movie::MoviePlayer& movie, std::uint32_t width, std::uint32_t height);

// Applies the multiple for the App's window to its layer and bank, and composes again when
// the canvas or the art changed. Nothing while a run holds the resources.
std::expected<void, Error> recompose_ui(App& app);

}  // namespace vantrel::app
