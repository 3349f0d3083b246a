// The modes and services that this build has, plugged into the dispatch. A mode that lands
// later is added here as one assignment.

#include "vantrel/app/run_entry.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/input/pad_command.hpp"
#include "vantrel/modes/label_audit/label_audit.hpp"
#include "vantrel/app/main/game_main.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/modes/command/play_command.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/modes/shot/ppm.hpp"
#include "vantrel/modes/view/route_view.hpp"
#include "vantrel/window/gpu_context.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::entry {

namespace {

// The pad tool reads its control tables from the game data's executable.
std::expected<void, Error> pad(std::span<const std::string> args) {
    auto dirs = play::game_dirs();
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    // The image reads from these bytes: they outlive it.
    const auto bytes = play::read_game_exe(*dirs);
    if (!bytes) return std::unexpected(bytes.error());
    auto image = PeImage::parse(*bytes);
    if (!image) return std::unexpected(Error(std::move(image.error())));
    return input::pad_command(*image, args);
}

}  // namespace

GameHandlers landed_handlers() {
    GameHandlers h;
    h.pad = pad;
    // The audit's crops draw the English with the text renderer.
    h.label_audit = label_audit::run_label_audit;
    // The shots render on the windowless GPU context.
    h.headless_gpu = []() -> std::expected<void, std::string> {
        auto gpu = window::shared_headless_gpu();
        if (!gpu) return std::unexpected(gpu.error());
        return {};
    };
    h.set_debug_title = window::set_debug_title_flag;
    // The viewer's window and the shots render through the GPU layer.
    h.route_viewer = view::run_route_viewer;
    h.route_shot = view::run_route_shot;
    // A stage played from the command line draws and photographs through the GPU layer.
    h.run_play_command = play::run_play_command;
    // The game itself: its window and GPU context, or its headless shot.
    h.run_app = [](const RunOptions& options) { return app::run_app(options); };
    h.set_ui_scaling = shot::set_shot_ui_scaling;
    h.allow_gpu_compose = [] {
        sprites::set_gpu_compose_allowed(sprites::compose_mode_from_env() != sprites::ComposeMode::Cpu);
    };
    return h;
}

}  // namespace vantrel::entry
