#pragma once
// The command-line parsing that the tools entry does itself. Every function takes the whole
// argument list after the program name: argument 0 is the command, 1 the first operand.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/data_paths.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel::tools {

using Args = std::span<const std::string>;

// Argument n, or "missing argument", a blank line and the usage text.
std::expected<std::string, Error> positional_arg(Args args, std::size_t n);
// True when `flag` is one of the arguments from index 2 on (after the command and its first
// operand).
bool has_flag(Args args, std::string_view flag);
// True when `flag` is one of the arguments from index `from` on.
bool has_flag_from(Args args, std::size_t from, std::string_view flag);

struct StringsOptions {
    std::string file;
    std::uint64_t min = 6;
    bool jp = false;
};
std::expected<StringsOptions, Error> parse_strings_args(Args args);

struct ManifestOptions {
    std::string folder;
    std::string variant;
};
std::expected<ManifestOptions, Error> parse_manifest_args(Args args);

struct CheckOptions {
    std::filesystem::path root;
    bool verbose = false;
};
std::expected<CheckOptions, Error> parse_check_args(Args args);

enum class ExportTarget { Textures, Tilemaps, Audio, Models, Routes };
struct ExportOptions {
    std::filesystem::path out = "out/export";
    std::uint8_t palette = 4;
    DataPaths paths;
    std::vector<ExportTarget> steps;  // "all" is the five in this order
};
std::expected<ExportOptions, Error> parse_export_args(Args args);

enum class TraceMode { Physics, Rules, Drive, Demo };
struct TraceReplayOptions {
    DataPaths paths;
    std::filesystem::path exe;
    TraceMode mode = TraceMode::Physics;
    bool verbose = false;
    std::string trace;
};
std::expected<TraceReplayOptions, Error> parse_trace_replay_args(Args args);

struct SoundLogOption {
    std::string path;
    bool global = false;
};
struct TraceSoundOptions {
    DataPaths paths;
    std::filesystem::path exe;
    bool verbose = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> rows;
    bool demo = false;
    std::optional<SoundLogOption> log;
    std::string trace;
};
std::expected<TraceSoundOptions, Error> parse_trace_sound_args(Args args);

// True when an argument after the command is "-h" or "--help".
bool asks_for_help(Args args);

}  // namespace vantrel::tools
