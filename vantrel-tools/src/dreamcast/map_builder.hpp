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

#include <span>

#include "vantrel/base/error.hpp"
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/formats/pe_image.hpp"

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

// The steps worked out here, for the builder and its tests.

// Code addresses through the pointer fields: each Dreamcast code value w of a `ptr` field whose
// PC value v is PC code gives w → v, unless w comes with two different PC values.
std::vector<dreamcast::MapCode> pair_code_pointers(const PeImage& pc, const PeImage& dc,
                                                   const dreamcast::DreamcastMap& map);

// Unmapped PC data words (runs starting in the PC's .rdata) whose non-zero values the
// Dreamcast keeps as literals in its .text, up to 4 words each, only inside the read ranges.
std::vector<dreamcast::MapConst> find_code_constants(const PeImage& pc, const PeImage& dc,
                                                     std::span<const std::uint32_t> unmapped,
                                                     std::span<const std::pair<std::uint32_t, std::uint32_t>> reads);

// Per read range of the data: how many of its words are unmapped or differ. Nothing without
// ranges.
void print_read_report(const dreamcast::DreamcastMap& map, std::span<const std::uint32_t> diffs,
                       std::span<const std::pair<std::uint32_t, std::uint32_t>> reads, std::ostream& out);

}  // namespace vantrel::tools
