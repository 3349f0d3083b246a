#pragma once
// The game program's dispatch: the start-up checks every mode shares, then the game itself or
// one of the subcommands. The modes are reached through `GameHandlers`, so that a test can
// stand in for them and so that a handler still missing from the build fails plainly.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/import/import.hpp"
#include "vantrel/modes/command/options.hpp"

namespace vantrel::entry {

using ArgsHandler = std::function<std::expected<void, Error>(std::span<const std::string> args)>;

// One member per mode and per process-wide service the dispatch reaches. A mode left empty
// fails with "the {} command is not available yet"; a service left empty is skipped.
struct GameHandlers {
    std::function<std::expected<void, Error>(const RunOptions&)> run_app;  // the game ("game")
    std::function<std::expected<void, Error>(const PlayOptions&)> run_play_command;
    std::function<std::expected<void, Error>(const ViewOptions&)> route_viewer;  // "view"
    std::function<std::expected<void, Error>(const ViewOptions&)> route_shot;    // "shot"
    ArgsHandler pad;          // the words after "pad"; finds the game data itself
    ArgsHandler label_audit;  // the words after "label-audit"
    // The process-wide windowless GPU context, made once; its stored creation error text.
    std::function<std::expected<void, std::string>()> headless_gpu;
    // Reads VANTREL_COMPOSE and allows GPU composition of the 2D layer unless it asks for the CPU.
    std::function<void()> allow_gpu_compose;
    std::function<void()> set_debug_title;  // the process-wide debug-title flag
    std::function<void(UiScaling)> set_ui_scaling;  // the value the headless shots copy
};

// The handlers this build has.
GameHandlers landed_handlers();

struct GameIo {
    std::ostream& out;
    std::ostream& err;
    OptionSources sources;
    ImportManifests manifests = {};
};

// `args` as split_entry_args gives them (program path first, --data, --disc and --console
// gone).
std::expected<void, Error> game_main(const EntryArgs& args, const GameHandlers& handlers, GameIo& io);

// "the {} command is not available yet".
Error not_available(std::string_view mode);

// "Error: ", the error's long form and a line feed.
std::string error_report(const Error& error);

}  // namespace vantrel::entry
