/*
 * Picks the handler for the command in argument 0, and turns its outcome into an exit status and
 * an error text. tools_main compares the name in order and returns from the first branch that
 * matches; a usage request is answered before any operand is parsed. run_tools wraps it: it
 * flushes and checks the output stream after the command, adds the count of files written to an
 * error, prints that error to `err` and returns 0 or 1.
 */
#include "main/tools_main.hpp"

#include <iostream>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "export/export.hpp"
#include "frame_report/frame_report.hpp"
#include "hud_upscale/upscale_sprites.hpp"
#include "dreamcast/dreamcast_command.hpp"
#include "inventory/inventory.hpp"
#include "data/output_file.hpp"
#include "main/checked_output.hpp"
#include "main/usage.hpp"
#include "movie/movie.hpp"
#include "pe/pe_report.hpp"
#include "release/data_check.hpp"
#include "release/small_commands.hpp"
#include "sound/play_sound.hpp"
#include "trace/physics_replay.hpp"
#include "trace/demo_replay.hpp"
#include "trace/drive/drive_replay.hpp"
#include "trace/rules/rules_replay.hpp"
#include "trace/sound/trace_sound.hpp"
#include "upscale/texture_pack.hpp"

namespace vantrel::tools {

namespace {
// Commands whose handlers are not in this build yet parse their arguments in full and then
// stop here, so their argument errors already behave as they will.
Error not_available(std::string_view command) {
    return Error(fmt::format("the {} command is not available yet", command));
}

// Lets a branch hand on an error from a result of another type, such as expected<std::string,
// Error> or expected<bool, Error>, as this function's own expected<void, Error>.
std::expected<void, Error> fail(Error e) { return std::unexpected(std::move(e)); }

void print_text(std::ostream& out, std::string_view text) { out << text << '\n'; }
}  // namespace

std::expected<void, Error> tools_main(Args args, std::ostream& out) {
    // No arguments at all counts as asking for the usage text, so the exit status is 0. The same
    // text after an unknown command goes out as an error.
    if (args.empty()) {
        print_text(out, usage_text());
        return {};
    }
    const std::string& command = args[0];
    if (command == "help" || command == "-h" || command == "--help") {
        print_text(out, usage_text());
        return {};
    }
    // Every command answers -h or --help with its own usage, before any of its operands is read.
    if (asks_for_help(args)) {
        // When there is no help for the command, control falls through to the branches below, so a
        // name that none of them knows still ends as "unknown command".
        if (auto help = command_help(command)) {
            print_text(out, *help);
            return {};
        }
    }
    if (command == "inventory") {
        auto folder = positional_arg(args, 1);
        if (!folder) return fail(std::move(folder.error()));
        return run_inventory(path_from_text(*folder), out);
    }
    if (command == "manifest") {
        auto options = parse_manifest_args(args);
        if (!options) return fail(std::move(options.error()));
        return run_manifest(path_from_text(options->folder), options->variant, out);
    }
    if (command == "pe") {
        auto file = positional_arg(args, 1);
        if (!file) return fail(std::move(file.error()));
        // Handlers that need a second stream get std::cerr itself, because tools_main is given
        // only `out`. What they write there is not covered by the output check in run_tools.
        return run_pe_report(*file, out, std::cerr);
    }
    if (command == "strings") {
        auto options = parse_strings_args(args);
        if (!options) return fail(std::move(options.error()));
        return run_strings(*options, out);
    }
    if (command == "pack-rgba") {
        // This handler takes the whole list, command name included, unlike those further down that
        // are given args.subspan(1).
        return run_pack_rgba(args, out);
    }
    if (command == "export") {
        auto options = parse_export_args(args);
        if (!options) return fail(std::move(options.error()));
        return exports::run_export(*options, out);
    }
    if (command == "check") {
        auto options = parse_check_args(args);
        if (!options) return fail(std::move(options.error()));
        // Two kinds of failure are kept apart: an error means the check could not be carried out,
        // while false means it ran and found something. Both end in exit status 1, with different
        // messages. The trace commands below follow the same pattern.
        auto clean = run_check(options->root, options->verbose, out);
        if (!clean) return fail(std::move(clean.error()));
        if (!*clean) return fail(Error("some files failed to parse or are unclassified"));
        return {};
    }
    if (command == "trace-replay") {
        auto options = parse_trace_replay_args(args);
        if (!options) return fail(std::move(options.error()));
        // The starting value is only a placeholder: each mode's branch assigns its own result, and
        // the last branch returns.
        std::expected<bool, Error> matched = false;
        // The physics and rules replays need only the trace and the executable; the demo and drive
        // replays are also given the data folder.
        if (options->mode == TraceMode::Physics)
            matched = trace::replay_physics(options->trace, options->exe, options->verbose, out);
        else if (options->mode == TraceMode::Rules)
            matched = trace::replay_rules(options->trace, options->exe, options->verbose, out);
        else if (options->mode == TraceMode::Demo)
            matched = trace::replay_demo(options->trace, options->exe, options->paths.data, options->verbose, out);
        else if (options->mode == TraceMode::Drive)
            matched = trace::replay_drive(options->trace, options->exe, options->paths.data, options->verbose, out);
        else
            return fail(not_available(command));
        if (!matched) return fail(std::move(matched.error()));
        if (!*matched) return fail(Error("trace mismatch"));
        return {};
    }
    if (command == "trace-sound") {
        auto options = parse_trace_sound_args(args);
        if (!options) return fail(std::move(options.error()));
        // The fields are filled by position, so this list has to keep the order in which
        // TraceSoundRequest declares them. The log starts empty and is set on the next line when
        // --log was given.
        trace::TraceSoundRequest request{options->trace, options->exe, options->paths.data, options->rows,
                                         options->verbose, options->demo, std::nullopt};
        if (options->log) request.log = trace::SoundLogSource{options->log->path, options->log->global};
        auto matched = trace::run_trace_sound(request, out);
        if (!matched) return fail(std::move(matched.error()));
        if (!*matched) return fail(Error("sound mismatch"));
        return {};
    }
    if (command == "upscale-textures" || command == "upscale-sprites") {
        // subspan(1) drops the command name, so these handlers find their first operand at index
        // 0, where the parsers in command_args count it as index 1.
        if (command == "upscale-textures") return upscale::run_upscale_textures(args.subspan(1), out);
        return hud_upscale::run_upscale_sprites(args.subspan(1), out, std::cerr);
    }
    if (command == "frame-report") return frame_report::run_frame_report(args.subspan(1), out);
    if (command == "movie") return movie::run_movie(args.subspan(1), out, std::cerr);
    if (command == "play-sound") return sound::run_play_sound(args.subspan(1), out, std::cerr);
    if (command == "dreamcast") return run_dreamcast(args.subspan(1), out);
    return fail(Error(fmt::format("unknown command {}\n\n{}", command, usage_text())));
}

std::string error_report(const Error& error) {
    return fmt::format("Error: {}\n", error.long_form());
}

int run_tools(Args args, std::ostream& out, std::ostream& err) {
    // The count is taken before the command and subtracted afterwards, so only files written
    // during this call are reported: 3 before and 5 after gives 2.
    const std::size_t files_before = output_files_written();
    auto result = tools_main(args, out);
    // This has to come before the output check, which replaces the result only when the command
    // itself succeeded.
    if (!result) result = std::unexpected(after_files_written(std::move(result.error()), output_files_written() - files_before));
    // A report that did not reach its reader is a failure even when the command succeeded; a
    // command's own failure is the one said when both happened.
    // Files written before that failure stay, and the message says how many.
    if (auto written = finish_output(out); !written && result)
        result = std::unexpected(after_files_written(std::move(written.error()), output_files_written() - files_before));
    if (result) return 0;
    // finish_output has already flushed `out`, even for a failed command, so the part of the
    // report that was written is sent on before this message.
    err << error_report(result.error());
    err.flush();
    return 1;
}

}  // namespace vantrel::tools
