/*
 * Turns the argument list into one options struct per command, or into the message the user sees.
 * Each parser checks its words, fills the defaults declared in the struct and returns at the first
 * error, so the order of checks decides which of several mistakes is reported. The strings and
 * export parsers walk the words from index 2 on in one loop, while the two trace parsers search
 * for each option separately and afterwards refuse whatever no search accounted for. The check,
 * export and trace parsers also locate the data folder, so they can fail on a faultless command
 * line.
 */
#include "main/command_args.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "main/usage.hpp"
#include "vantrel/base/parse_number.hpp"

namespace vantrel::tools {

namespace {
// The value after the option at `i`, or the option's own message when it is the last argument.
std::expected<std::string, Error> option_value(Args args, std::size_t i, const char* missing) {
    if (i + 1 >= args.size()) return std::unexpected(Error(missing));
    return args[i + 1];
}

// Rewraps the parser's error as an Error, so that callers can pass it on unchanged. The type
// argument chooses the integer type the text is parsed as.
template <class I>
std::expected<I, Error> parse_number(std::string_view text) {
    auto value = parse_int<I>(text);
    if (!value) return std::unexpected(Error(value.error()));
    return *value;
}

// The index of the first argument equal to `word`, anywhere in the list.
std::optional<std::size_t> find_arg(Args args, std::string_view word) {
    const auto it = std::find(args.begin(), args.end(), word);
    if (it == args.end()) return std::nullopt;
    return static_cast<std::size_t>(it - args.begin());
}

// The first argument from index 2 on that is none of the command's switches and none of the
// values its options took (`values`, argument positions), as "unknown option {}". Without
// this a mistyped flag would be dropped and the command would run another comparison, or the
// one it was asked for on another trace, and could report a match for it.
std::expected<void, Error> refuse_unknown_words(Args args, std::initializer_list<std::string_view> switches,
                                                std::initializer_list<std::optional<std::size_t>> values) {
    // Switches are recognised by their text, values by their position. In "trace-sound t --rows
    // 3-9 --rows 5-7" the first --rows is the one read and its value sits at position 3; the
    // second --rows passes as a switch, but "5-7" at position 5 is refused.
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (std::find(switches.begin(), switches.end(), args[i]) != switches.end()) continue;
        // An option that was not given leaves an empty entry in `values`. Wrapping i in an
        // optional makes the comparison work, and an empty entry equals no position.
        if (std::find(values.begin(), values.end(), std::optional<std::size_t>(i)) != values.end()) continue;
        return std::unexpected(Error(fmt::format("unknown option {}", args[i])));
    }
    return {};
}

std::expected<std::pair<DataPaths, std::filesystem::path>, Error> paths_and_exe() {
    auto paths = data_paths();
    if (!paths) return std::unexpected(std::move(paths.error()));
    // The path is built before *paths is moved into the pair below; afterwards paths->bin could be
    // empty.
    auto exe = paths->bin / "ravlo3k.exe";
    return std::pair{std::move(*paths), std::move(exe)};
}
}  // namespace

std::expected<std::string, Error> positional_arg(Args args, std::size_t n) {
    if (n >= args.size())
        return std::unexpected(Error(fmt::format("missing argument\n\n{}", usage_text())));
    return args[n];
}

// A `from` at or past the end gives false, so callers need not check the length first.
bool has_flag_from(Args args, std::size_t from, std::string_view flag) {
    for (std::size_t i = from; i < args.size(); ++i)
        if (args[i] == flag) return true;
    return false;
}

// Index 1 is left out because it is the operand: a file named "-v" does not switch anything on.
bool has_flag(Args args, std::string_view flag) { return has_flag_from(args, 2, flag); }

// Starts at 1, unlike has_flag, so that "export --help" counts although the word stands where the
// operand would.
bool asks_for_help(Args args) {
    return has_flag_from(args, 1, "-h") || has_flag_from(args, 1, "--help");
}

std::expected<StringsOptions, Error> parse_strings_args(Args args) {
    StringsOptions options;
    // Each option may come in any order, and a repeated --min keeps the last value. Without
    // options the struct's defaults hold: a minimum of 6 and jp off.
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--jp") {
            options.jp = true;
        } else if (args[i] == "--min") {
            auto value = option_value(args, i, "--min needs a value");
            if (!value) return std::unexpected(std::move(value.error()));
            auto min = parse_number<std::uint64_t>(*value);
            if (!min) return std::unexpected(std::move(min.error()));
            options.min = *min;
            // Steps over the value, which would otherwise be looked at as an option itself and
            // refused.
            ++i;
        } else {
            return std::unexpected(Error(fmt::format("unknown option {}", args[i])));
        }
    }
    auto file = positional_arg(args, 1);
    if (!file) return std::unexpected(std::move(file.error()));
    options.file = std::move(*file);
    return options;
}

std::expected<ManifestOptions, Error> parse_manifest_args(Args args) {
    // The variant is looked at before the folder, so a missing variant is reported first.
    if (args.size() < 3) return std::unexpected(Error("missing variant name"));
    // At least three arguments are present by now, so index 1 exists.
    auto folder = positional_arg(args, 1);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return ManifestOptions{std::move(*folder), args[2]};
}

std::expected<CheckOptions, Error> parse_check_args(Args args) {
    CheckOptions options;
    // The flag counts only directly after the command, since the folder comes from
    // data_root_from_env and not from an operand.
    options.verbose = args.size() > 1 && args[1] == "-v";
    auto root = data_root_from_env();
    if (!root) return std::unexpected(std::move(root.error()));
    options.root = std::move(*root);
    return options;
}

std::expected<ExportOptions, Error> parse_export_args(Args args) {
    if (args.size() < 2) return std::unexpected(Error("export: missing <what>"));
    const std::string& target = args[1];
    ExportOptions options;
    // The options are read before the data folder is looked up and before the target is compared,
    // so a mistyped option is reported ahead of either of those. The target itself is checked
    // last.
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--out") {
            auto value = option_value(args, i, "--out needs a path");
            if (!value) return std::unexpected(std::move(value.error()));
            options.out = path_from_text(*value);
            ++i;
        } else if (args[i] == "--palette") {
            auto value = option_value(args, i, "--palette needs N");
            if (!value) return std::unexpected(std::move(value.error()));
            // Parsed as an 8-bit number, the type of options.palette, so no narrowing follows.
            auto palette = parse_number<std::uint8_t>(*value);
            if (!palette) return std::unexpected(std::move(palette.error()));
            options.palette = *palette;
            ++i;
        } else {
            return std::unexpected(Error(fmt::format("unknown option {}", args[i])));
        }
    }
    // The data folder is found before the target is looked at.
    auto paths = data_paths();
    if (!paths) return std::unexpected(std::move(paths.error()));
    options.paths = std::move(*paths);
    // The steps are a list even for a single target, so the exporter handles "all" and one target
    // in the same way.
    if (target == "textures") options.steps = {ExportTarget::Textures};
    else if (target == "tilemaps") options.steps = {ExportTarget::Tilemaps};
    else if (target == "audio") options.steps = {ExportTarget::Audio};
    else if (target == "models") options.steps = {ExportTarget::Models};
    else if (target == "routes") options.steps = {ExportTarget::Routes};
    else if (target == "all")
        options.steps = {ExportTarget::Textures, ExportTarget::Tilemaps, ExportTarget::Audio,
                         ExportTarget::Models, ExportTarget::Routes};
    else return std::unexpected(Error(fmt::format("unknown export target {}", target)));
    return options;
}

std::expected<TraceReplayOptions, Error> parse_trace_replay_args(Args args) {
    // The data folder comes first: when it cannot be found, that is the error shown, even if the
    // trace is missing or an option is misspelt.
    auto located = paths_and_exe();
    if (!located) return std::unexpected(std::move(located.error()));
    TraceReplayOptions options;
    options.paths = std::move(located->first);
    options.exe = std::move(located->second);
    // The mode flags are tested in this order; the first present wins.
    if (has_flag(args, "--demo")) options.mode = TraceMode::Demo;
    else if (has_flag(args, "--drive")) options.mode = TraceMode::Drive;
    else if (has_flag(args, "--rules")) options.mode = TraceMode::Rules;
    else options.mode = TraceMode::Physics;
    options.verbose = has_flag(args, "-v");
    // No switch of this command takes a value, hence the empty list. Physics has no switch of its
    // own; it is what remains when none of the three mode flags is given.
    if (auto known = refuse_unknown_words(args, {"-v", "--demo", "--drive", "--rules"}, {}); !known)
        return std::unexpected(std::move(known.error()));
    auto trace = positional_arg(args, 1);
    if (!trace) return std::unexpected(std::move(trace.error()));
    options.trace = std::move(*trace);
    return options;
}

std::expected<TraceSoundOptions, Error> parse_trace_sound_args(Args args) {
    auto located = paths_and_exe();
    if (!located) return std::unexpected(std::move(located.error()));
    TraceSoundOptions options;
    options.paths = std::move(located->first);
    options.exe = std::move(located->second);
    options.verbose = has_flag(args, "-v");
    // The position is kept beyond this block, because the check for unknown words further down
    // needs to know where the value stands.
    const auto rows_at = find_arg(args, "--rows");
    if (const auto at = rows_at) {
        auto value = option_value(args, *at, "--rows needs A-B");
        if (!value) return std::unexpected(std::move(value.error()));
        // The first dash splits the range: in "120-180" it is at index 3, giving 120 before it and
        // 180 after it. Equal ends such as "7-7" are accepted.
        const auto dash = value->find('-');
        if (dash == std::string::npos) return std::unexpected(Error("--rows needs A-B"));
        auto first = parse_number<std::uint64_t>(std::string_view(*value).substr(0, dash));
        if (!first) return std::unexpected(std::move(first.error()));
        auto last = parse_number<std::uint64_t>(std::string_view(*value).substr(dash + 1));
        if (!last) return std::unexpected(std::move(last.error()));
        // A reversed range would print no row and say nothing.
        if (*first > *last) return std::unexpected(Error(fmt::format("unknown option --rows {}", *value)));
        options.rows = std::pair{*first, *last};
    }
    options.demo = has_flag(args, "--demo");
    const auto log_at = find_arg(args, "--log");
    if (const auto at = log_at) {
        auto value = option_value(args, *at, "--log needs a file");
        if (!value) return std::unexpected(std::move(value.error()));
        // --global is stored only together with --log. Given alone it passes the check for unknown
        // words but changes nothing.
        options.log = SoundLogOption{std::move(*value), has_flag(args, "--global")};
    }
    // The value stands right after its option, and option_value has already made sure that an
    // argument exists there. An absent option stays empty.
    const auto value_after = [](std::optional<std::size_t> at) {
        return at ? std::optional<std::size_t>(*at + 1) : std::nullopt;
    };
    if (auto known = refuse_unknown_words(args, {"-v", "--demo", "--global", "--rows", "--log"},
                                          {value_after(rows_at), value_after(log_at)});
        !known)
        return std::unexpected(std::move(known.error()));
    auto trace = positional_arg(args, 1);
    if (!trace) return std::unexpected(std::move(trace.error()));
    options.trace = std::move(*trace);
    return options;
}

}  // namespace vantrel::tools
