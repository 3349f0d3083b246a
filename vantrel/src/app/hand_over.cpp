// The resources lent to a stage run and taken back at its end, the run's set-up from a menu
// request, and the attract's first step after a run.

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>

#include "vantrel/app/app.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/play/opening.hpp"
#include "vantrel/play/stage_intro_setup.hpp"

namespace vantrel::app {

RunSetUps landed_run_set_ups() {
    RunSetUps s;
    s.opening = [](play::Run& run) { return play::load_opening_tables(run); };
    s.demo = [](play::Run& run, std::uint8_t kind) { return play::start_demo_run(run, kind); };
    // A stage without an intro record starts its drive at once.
    s.stage_intro = [](play::Run& run) -> std::expected<void, Error> {
        auto loaded = play::load_stage_intro_tables(run);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        return {};
    };
    // The opening keeps its state past its last tick, with whether the player skipped it.
    s.opening_skipped = [](const play::Run& run) -> std::optional<bool> {
        if (!run.opening) return std::nullopt;
        return run.opening->skipped;
    };
    return s;
}

play::RunSetup run_setup(const App& app, std::uint8_t save_difficulty, std::uint8_t control_mode,
                         const RunRequest& request) {
    play::RunSetup s;
    s.settings = app.options.settings;
    s.input.joystick_dat = app.options.input.joystick_dat;
    s.input.combo = app.options.input.combo;
    s.input.keyboard_with_controller = app.options.settings.switches.keyboard_with_controller;
    s.input.hybrid_input = app.options.settings.switches.hybrid_input;
    if (app.options.input.hint_device)
        s.input.hint_device = *app.options.input.hint_device == script::DeviceHint::Pad ? input::HintDevice::Pad
                                                                                         : input::HintDevice::Keyboard;
    s.stage = request.route;
    s.difficulty = request.replay ? static_cast<std::uint64_t>(*request.replay) : save_difficulty;
    s.station = 0;
    s.control_mode = control_mode;
    s.output_size = {app.options.size.width, app.options.size.height};
    s.mute = app.options.mute;
    s.variant = request.variant;
    s.replay = request.replay.has_value();
    s.playback = play::PlaybackGates::allowed();
    return s;
}

std::expected<std::unique_ptr<play::Run>, Error> start_run(App& app, const RunRequest& request) {
    app.demo_job_kind = 2;
    // The front end's commands of this tick get their own line before the run takes the
    // sound over; the run's own start goes into its first tick's line.
    write_front_sound_line(app, app.held_resources());
    play::RunResources resources = std::move(app.held_resources());
    app.resources.reset();
    const play::RunSetup setup =
        run_setup(app, front::save_difficulty(resources.save.image), resources.save.image[818], request);
    std::cerr << fmt::format("select stage {} \u2192 route {}{}, difficulty {}\n", request.stage, request.route,
                             request.variant ? " (variant)" : "", setup.difficulty);
    front::hide_all_slots(resources.layer);
    auto run = play::Run::start(std::move(resources), setup, app.run_start);
    if (!run) return std::unexpected(std::move(run.error().error));
    (*run)->tick_offset = app.app_tick - app.movie_ticks;
    (*run)->keys_held = app.keys_held;
    (*run)->keys_pressed = app.keys_pressed;
    return std::move(*run);
}

bool resume_attract(front::Attract& a, std::optional<bool> opening_skipped, bool demo_one) {
    namespace st = front::attract_state;
    const auto skip_to_title = [&a] {
        a.state = st::wait;
        ++a.cycle;
        a.timer = 2;
        a.index = 2;
        a.skipped = true;
    };
    if (!opening_skipped) {
        if (a.state == st::demo) {
            if (demo_one) skip_to_title();
            else {
                a.state = st::wait;
                a.timer = 1;
            }
        }
        return false;
    }
    if (*opening_skipped) {
        if (a.state == st::title) skip_to_title();
        return false;
    }
    if (a.state == st::title) a.state = st::next;
    return true;
}

std::expected<void, Error> finish_run(App& app) {
    auto* held = std::get_if<std::unique_ptr<play::Run>>(&app.state);
    if (!held) return {};
    play::Run& run = **held;
    if (run.deferred_error) return std::unexpected(std::move(*run.deferred_error));
    if (!run.run_over) return {};

    bool begin = false;
    AppState next = app_state::Quit{};
    if (app.attract_resume) {
        front::Attract a = std::move(*app.attract_resume);
        app.attract_resume.reset();
        const std::optional<bool> opening = app.set_ups.opening_skipped ? app.set_ups.opening_skipped(run) : std::nullopt;
        begin = resume_attract(a, opening, run.demo && run.demo->demo_number == 1);
        next = std::move(a);
    } else if (app.last_request) {
        next = app_state::BetweenScreens{5, 0, *app.last_request, 4};
    } else {
        next = app_state::BetweenScreens{run.quit ? 0x100 : 0, 0, {}, 5};
    }
    app.last_request.reset();

    AppState old = std::exchange(app.state, std::move(next));
    auto* old_run = std::get_if<std::unique_ptr<play::Run>>(&old);
    if (!old_run) {
        std::cerr << "internal error: entered unreachable code\n";
        std::abort();
    }
    play::RunResources resources = play::Run::finish(std::move(*old_run));
    front::hide_all_slots(resources.layer);
    app.route_flag = false;
    app.resources.emplace(std::move(resources));
    if (auto r = recompose_ui(app); !r) return r;
    app.menu_controls = {};
    app.tick_accumulator = {};
    app.last_frame = std::chrono::steady_clock::now();
    if (begin) begin_attract(app);
    return {};
}

namespace {

// The gamepad library the input holds open: its pad mode's slot, or the one a keyboard mode
// keeps aside; none when it opened none (no pads, a script, a library that failed to open).
std::unique_ptr<platform::PadBackend>* open_pad_library(input::Input& in) {
    for (std::optional<gamepad::PadSlot>* slot : {&in.primary, &in.hybrid_slot})
        if (*slot && (*slot)->library) return &(*slot)->library;
    return in.idle_pads ? &in.idle_pads : nullptr;
}

}  // namespace

std::expected<void, Error> rebuild_input(App& app, std::uint8_t mode) {
    play::RunResources& r = app.held_resources();
    auto bytes = play::read_game_exe(r.dirs);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto image = PeImage::parse(*bytes);
    if (!image) return std::unexpected(Error(image.error()));
    const play::RunSetup setup = run_setup(app, 0, mode, {});
    input::InputOptions options = setup.input;
    options.joystick_dat = joystick_dat_path(app.options.input.joystick_dat, app.home_eeprom);
    input::Input& old = r.input;
    // The new input picks its pad again from the library already open, so that its levers are
    // built at once for the new mode and on the joystick.dat just written; it never opens a
    // second one.
    std::unique_ptr<platform::PadBackend>* library = open_pad_library(old);
    options.no_pads = library == nullptr;
    if (library) old.set_rumble(0, 0);  // the new slot starts with the motors off
    const gamepad::PadOpener hand_on = [library]() -> std::expected<std::unique_ptr<platform::PadBackend>, std::string> {
        (void)(*library)->take_events();  // its list of pads as it is now
        return std::move(*library);
    };
    auto made = input::Input::make(*image, mode, options, hand_on);
    if (!made) return std::unexpected(std::move(made.error()));
    // A keyboard mode opens no pad: the library waits beside it for the next pad mode.
    if (library && *library) made->idle_pads = std::move(*library);
    made->take_over(old);
    r.input = std::move(*made);
    return {};
}

void begin_attract(App& app) {
    if (!app.resources) return;
    auto* a = std::get_if<front::Attract>(&app.state);
    if (!a) return;
    front::SoundCodes sounds;
    play::RunResources& r = *app.resources;
    (void)front::Attract::step(*a, app.front.attract_art, front::MenuInput{},
                               front::all_routes_cleared(app.front.tables, r.save.image),
                               front::save_difficulty(r.save.image), r.layer, sounds);
    app.attract_position = {a->cycle, a->photo_counter};
    app.play_ui_sounds(sounds);
}

}  // namespace vantrel::app
