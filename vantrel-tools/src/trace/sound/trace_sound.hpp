#pragma once
// trace-sound: the system's stage sounds against a trace of the source game's voices, from a
// replay of the trace's drive, of its attract demos, or from the game program's sound log.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "vantrel/base/error.hpp"

namespace vantrel::tools::trace {

struct SoundLogSource {
    std::string path;
    bool global = false;
};

struct TraceSoundRequest {
    std::string trace;
    std::filesystem::path exe;
    std::filesystem::path data_dir;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> rows;
    bool verbose = false;
    bool demo = false;  // ignored with a log
    std::optional<SoundLogSource> log;
};

// Prints the report(s); true when every compared start matched.
std::expected<bool, Error> run_trace_sound(const TraceSoundRequest& request, std::ostream& out);

}  // namespace vantrel::tools::trace
