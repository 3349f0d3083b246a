#pragma once
// The Dreamcast map derived from the user's PC and Dreamcast releases: sprites aligned,
// palettes fitted, executables paired, slot layouts matched, and the lines filled by rule
// (codes, modes, stacks, constants) worked out here. Every step reports on `out`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

struct DreamcastMapInputs {
    std::filesystem::path pc_folder;  // holding DATA and BIN
    std::filesystem::path dc_folder;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;  // [start, end), sorted; may be empty
    std::optional<std::vector<std::uint32_t>> pc_functions;
    std::optional<std::filesystem::path> out;
};

// With DC_DUMP set, debug pictures go to "out/dreamcast" under the working folder.
std::expected<void, Error> build_dreamcast_map(const DreamcastMapInputs& inputs, std::ostream& out);

}  // namespace vantrel::tools
