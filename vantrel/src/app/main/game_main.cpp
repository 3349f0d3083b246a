/*
 * Picks one mode from the word after the program name and runs it. `game_main` first does the
 * steps that come before a mode (GPU hooks, help, the disc import), then has the options of that
 * mode parsed and passes them to `run_parsed`, which applies the shared settings and calls the
 * handler. The handlers arrive as callables in `GameHandlers`, and an empty mode handler turns
 * into the `not_available` error.
 */
#include "vantrel/app/main/game_main.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/import/import_command.hpp"
#ifndef _WIN32
#include "vantrel/modes/desktop/install_desktop.hpp"
#endif
#include "vantrel/modes/command/usage.hpp"

namespace vantrel::entry {

namespace {

std::expected<void, Error> fail(Error e) { return std::unexpected(std::move(e)); }

// A parse error returns before any hook runs. The title flag and the UI scaling are set ahead of
// the handler call, so a handler that opens a window or renders finds them in place.
template <class Options, class Handler>
std::expected<void, Error> run_parsed(std::expected<Options, Error> options, const Handler& handler,
                                      std::string_view mode, const GameHandlers& h) {
    if (!options) return fail(std::move(options.error()));
    if (options->debug_title && h.set_debug_title) h.set_debug_title();
    if (h.set_ui_scaling) h.set_ui_scaling(options->settings.ui_scaling);
    if (!handler) return fail(not_available(mode));
    return handler(*options);
}

std::expected<void, Error> install_desktop(std::span<const std::string> args, std::ostream& out) {
#ifdef _WIN32
    (void)args;
    (void)out;
    return fail(Error("install-desktop is for Linux desktops; on Windows make a shortcut to vantrel.exe"));
#else
    const auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto data = desktop::data_home(env("XDG_DATA_HOME"), env("HOME"));
    if (!data) return fail(std::move(data.error()));
    std::error_code ec;
    // On Linux this link names the running executable, however the program was started.
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(system_error(ec).context("finding the program's own path"));
    return desktop::run_install_desktop(args, *data, path_text(own), out);
#endif
}

}  // namespace

Error not_available(std::string_view mode) {
    return Error(fmt::format("the {} command is not available yet", mode));
}

std::string error_report(const Error& error) { return fmt::format("Error: {}\n", error.long_form()); }

std::expected<void, Error> game_main(const EntryArgs& entry, const GameHandlers& h, GameIo& io) {
    if (h.allow_gpu_compose) h.allow_gpu_compose();
    const std::vector<std::string>& args = entry.args;
    const std::optional<std::string> word = args.size() > 1 ? std::optional(args[1]) : std::nullopt;
    // The search skips the program name; an empty list starts at offset 0, since stepping past its
    // end would be undefined.
    const bool any_shot = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--shot") != args.end();
    if ((word == "shot" || any_shot) && h.headless_gpu)
        if (auto gpu = h.headless_gpu(); !gpu) return fail(Error(std::move(gpu.error())));
    if (word == "-h" || word == "--help") {
        io.out << usage_text() << '\n';
        return {};
    }
    if (entry.disc)
        if (auto imported = import_from_disc_flag(*entry.disc, io.err, io.manifests); !imported)
            return fail(std::move(imported.error()));
    // Without the program name, so `rest[0]` is `word`; the `min` keeps an empty list valid.
    const std::vector<std::string> rest(args.begin() + std::min<std::size_t>(args.size(), 1), args.end());
    // A leading `--` word is an option of the game itself: `vantrel --debug` parses as game
    // options, while `vantrel -x` falls through to the usage error.
    if (!word || (word->size() >= 2 && word->starts_with("--")))
    {
        auto options = parse_game_options(rest, io.sources);
        if (options) options->manifests = io.manifests;
        return run_parsed(std::move(options), h.run_app, "game", h);
    }
    // `word` is set from here on, so `rest` has at least one element and `begin() + 1` is valid.
    const std::span<const std::string> after(rest.begin() + 1, rest.end());
    if (word == "play")
        return run_parsed(parse_play_options({after.begin(), after.end()}, io.sources), h.run_play_command, "play", h);
    if (word == "install-desktop") return install_desktop(after, io.out);
    if (word == "import") return run_import_command(after, io.out, io.err, io.manifests);
    if (word == "label-audit") return h.label_audit ? h.label_audit(after) : fail(not_available("label-audit"));
    if (word == "pad") return h.pad ? h.pad(after) : fail(not_available("pad"));
    // Unlike `play`, `view` and `shot` hand their parser the mode word as well.
    if (word == "view") return run_parsed(parse_view_options(rest, io.sources), h.route_viewer, "view", h);
    if (word == "shot") return run_parsed(parse_view_options(rest, io.sources), h.route_shot, "shot", h);
    return fail(Error(std::string(usage_text())));
}

}  // namespace vantrel::entry
