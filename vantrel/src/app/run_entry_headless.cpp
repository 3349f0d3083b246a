// The game stepped without a window to a tick of the front end and photographed there: the
// front end's ticks (which write their own sound-log lines), a stage run ticked with the script's keys,
// pad and notch lines, and the picture of the screen the game stopped in.

#include <fmt/format.h>

#include <iostream>

#include "vantrel/app/run_entry.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/modes/shot/sprites_seen.hpp"

namespace vantrel::app {

namespace {

play::Run* running(App& app) {
    auto* run = std::get_if<std::unique_ptr<play::Run>>(&app.state);
    return run ? run->get() : nullptr;
}

// One tick of the run with the App's script: its keys at the App's tick over the held keys,
// its pad in the run's scripted slot, and its notch lines, which the run reads by drive tick.
std::expected<void, Error> tick_run(App& app, play::Run& run) {
    ++app.app_tick;
    const script::InputScript& script = app.input_script;
    const script::KeyTable down = script.keys_down_at(app.app_tick);
    for (std::size_t k = 0; k < run.keys_held.size(); ++k) run.keys_held[k] = down[k] || app.keys_held[k] ? 1 : 0;
    if (run.resources) {
        std::optional<gamepad::PadSample>& slot = run.resources->input.injected;
        if (slot) {
            const std::optional<script::PadEntry> entry = script.pad_at(app.app_tick);
            slot = entry ? script::injected_sample(*entry) : gamepad::PadSample::no_pad();
        }
    }
    if (run.input_script.notches.empty()) run.input_script.notches = script.notches;
    if (auto ticked = run.tick(); !ticked) return ticked;
    return finish_run(app);
}

}  // namespace

MovieShot movie_shot(const App& app, std::uint32_t width, std::uint32_t height) {
    MovieShot shot;
    shot.rect = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    const auto* movie = std::get_if<app_state::Movie>(&app.state);
    if (!movie || !movie->player) return shot;  // no picture yet: the cleared frame
    const movie::MoviePlayer& player = *movie->player;
    shot.shown = player.shown;
    if (player.frame.empty() || player.width == 0 || player.height == 0) return shot;
    shot.width = static_cast<std::uint32_t>(player.width);
    shot.height = static_cast<std::uint32_t>(player.height);
    shot.rgba = player.frame;
    const MovieRect r = movie_viewport(app, player, width, height);
    shot.rect = {r.x, r.y, r.w, r.h};
    shot.sampling = app.options.settings.movie_scaling == MovieScaling::Nearest ? overlay::scaling_nearest
                                                                                 : overlay::scaling_smooth;
    return shot;
}

std::expected<void, Error> run_headless(App& app, const entry::ShotRequest& shot, const HeadlessPlatform& platform) {
    std::ostream& err = platform.err ? *platform.err : std::cerr;
    while (app.app_tick < shot.ticks && app.state.index() != state_index::quit) {
        if (play::Run* run = running(app)) {
            if (auto ticked = tick_run(app, *run); !ticked) return ticked;
        } else {
            if (auto stepped = app.step(); !stepped) return stepped;
        }
        if (!platform.sprites_seen) continue;
        if (play::Run* run = running(app); run && run->resources)
            shot::note_sprites_seen(run->resources->layer, run->resources->bank, app.app_tick);
        else if (app.resources)
            shot::note_sprites_seen(app.resources->layer, app.resources->bank, app.app_tick);
    }
    if (platform.sprites_seen)
        if (auto seen = shot::write_sprites_seen(); !seen) return seen;

    shot::ShotFrame frame;
    frame.width = app.options.size.width;
    frame.height = app.options.size.height;
    frame.out = shot.file;
    frame.gpu = platform.gpu;
    frame.say = [&err](const std::string& line) { err << line; };
    if (play::Run* run = running(app)) {
        if (auto written = run->write_shot(shot.file, platform.gpu); !written)
            return std::unexpected(std::move(written.error()));
    } else if (app.state.index() == state_index::movie) {
        const MovieShot movie = movie_shot(app, frame.width, frame.height);
        const shot::ShotPicture picture{static_cast<std::uint32_t>(movie.width), static_cast<std::uint32_t>(movie.height),
                                        movie.rgba};
        if (auto written = shot::shoot_app_canvas(picture, movie.rect, movie.sampling, std::nullopt, frame); !written)
            return written;
        err << fmt::format("movie picture {}\n",
                           movie.shown ? fmt::format("Some({})", *movie.shown) : std::string("None"));
    } else {
        std::optional<shot::ShotLayer> layer;
        if (app.resources && app.compositor)
            layer = shot::ShotLayer{&*app.compositor, &app.resources->layer, &app.resources->bank,
                                    0x70707000u + (app.state.index() == state_index::records ? 1u : 0u)};
        if (auto written = shot::shoot_app_frame({}, layer, frame); !written) return written;
    }
    err << fmt::format("wrote {} at app tick {}\n", path_text(shot.file), app.app_tick);
    return {};
}

}  // namespace vantrel::app
