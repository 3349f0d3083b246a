/*
 * Prepares everything the route viewer needs before it opens: it builds the scene of the chosen
 * route, applies the view settings to it, reports one line about the load and works out where the
 * ride starts and ends. set_up_view looks up the game's directories and hands over to
 * set_up_view_at, which takes them as given. The first failure ends the setup and is returned as
 * the error.
 */
#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "vantrel/base/display.hpp"
#include "vantrel/modes/view/route_view.hpp"

namespace vantrel::view {

// Adds no line break: the caller's text brings its own.
void say_to_stderr(const std::string& line) { std::cerr << line << std::flush; }

std::expected<ViewSetup, Error> set_up_view(const entry::ViewOptions& options, const Say& say,
                                            const std::function<std::chrono::steady_clock::time_point()>& now) {
    auto dirs = play::game_dirs();
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    return set_up_view_at(*dirs, options, say, now);
}

std::expected<ViewSetup, Error> set_up_view_at(const play::GameDirs& dirs, const entry::ViewOptions& options,
                                               const Say& say,
                                               const std::function<std::chrono::steady_clock::time_point()>& now) {
    // An empty now falls back to the steady clock, while a caller's own clock makes the reported
    // load time predictable.
    const auto clock = now ? now : [] { return std::chrono::steady_clock::now(); };
    ViewSetup s;
    s.dirs = dirs;
    // Must be set before the scene is built, as the builder receives these directories.
    s.dirs.texture_pack = options.settings.texture_pack;
    s.visibility = view_visibility(options.settings, options.size.width, options.size.height);

    const auto started = clock();
    auto scene = scene::build_route_scene(s.dirs, options.route, s.visibility.tan_half_fov_x);
    if (!scene) return std::unexpected(std::move(scene.error()));
    s.scene = std::move(*scene);
    s.scene.stable_track_variants = options.settings.switches.stable_track_variants;
    s.scene.set_view_params(packed_view_params(options.settings));
    s.scene.colour_set = options.gradient_variant;

    // The report shows one less than the list holds, and 0 for an empty list, where the unsigned
    // subtraction would wrap.
    const std::size_t placements = s.scene.route.placements.size();
    // The area is the scene number of the route's first stage, the COM its index in the
    // executable's list of route files.
    say(fmt::format("{}: area {}, COM {}, eye height {}, {} placements, visibility {}, loaded in {}\n",
                    options.route, s.scene.scene_set + 1, s.scene.route_index, display_fixed(s.scene.eye_height, 3),
                    placements == 0 ? 0 : placements - 1, visibility_text(s.visibility),
                    display_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(clock() - started), 2)));

    // Checked after the report, so a route that is too short still prints its line.
    s.end = route_end_position(s.scene.route);
    // Below the lowest position there is no range to clamp into.
    if (!(s.end >= kLowestPosition))
        return std::unexpected(Error(fmt::format("route {} is too short to view", options.route)));
    // Clamps against end, so it has to follow the check above.
    s.start = view_start_position(s.scene.route, s.end);
    return s;
}

}  // namespace vantrel::view
