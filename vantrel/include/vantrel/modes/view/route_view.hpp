#pragma once
// The route viewer (`view <route.com>`) and the route shot (`shot <route.com> --at <metres>
// --out <file.ppm>`): one route's scene loaded the way a stage loads it, then either one
// picture at a distance from the start, or a window flying a camera along the track.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "vantrel/base/error.hpp"
#include "vantrel/modes/command/options.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/play/scene/route_scene.hpp"
#include "vantrel/modes/view/view_logic.hpp"

namespace vantrel::view {

using Say = std::function<void(const std::string&)>;
// The commands' own sink: standard error, flushed after each line.
void say_to_stderr(const std::string& line);

// What the set-up shared by both modes leaves.
struct ViewSetup {
    play::GameDirs dirs;
    scene::Scene scene;
    SceneVisibility visibility;
    float start = kLowestPosition;
    float end = kLowestPosition;
};

// The folders (with the texture pack), the visibility, the scene with the view settings and
// the gradient set, the load line, and the position range. A route whose end lies below 1.5
// fails with "route {} is too short to view".
std::expected<ViewSetup, Error> set_up_view(const entry::ViewOptions& options, const Say& say,
                                            const std::function<std::chrono::steady_clock::time_point()>& now = {});
// Set up with the process's folders (`game_dirs`).
std::expected<ViewSetup, Error> set_up_view_at(const play::GameDirs& dirs, const entry::ViewOptions& options,
                                               const Say& say,
                                               const std::function<std::chrono::steady_clock::time_point()>& now = {});

// `shot`: the set-up, then the picture at `at` metres after the start, "wrote {}".
std::expected<void, Error> run_route_shot(const entry::ViewOptions& options);
// `view`: the set-up, then the window's event loop until Escape or a close. A window or GPU
// that cannot start prints "GPU init failed: {:#}" and fails with the GraphicsFailed kind.
std::expected<void, Error> run_route_viewer(const entry::ViewOptions& options);

}  // namespace vantrel::view
