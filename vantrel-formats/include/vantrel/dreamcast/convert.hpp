#pragma once
// The plan that builds every file of the installed PC game from a Dreamcast disc: for each
// entry of the PC list it picks the Dreamcast files and the way they become the PC file, and
// hands the finished bytes to the caller. Keeps no state and starts no thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/manifest_entry.hpp"

namespace vantrel::dreamcast {

// The Dreamcast map text built into this library (data-manifest/dreamcast-map.txt); empty
// when the build had none, and such a build cannot convert a real Dreamcast disc.
std::string_view builtin_dreamcast_map();

// A Dreamcast disc file by its name at the root of the disc, in upper case ("CG1.ROM").
using DcFileReader = std::function<std::expected<std::vector<std::uint8_t>, FormatError>(std::string_view name)>;
// Stores one finished PC file under its PC list entry.
using PcFileWriter =
    std::function<std::expected<void, FormatError>(const ManifestEntry& entry, std::span<const std::uint8_t> bytes)>;

// True for the entries the conversion produces: "BIN/ravlo3k.exe" and everything in "DATA/".
bool classify_pc_path(const ManifestEntry& entry);

// Writes every produced entry of `pc_list`, one at a time in list order (tbl.rom and cg.rom
// together, at the first of the two), or returns the first error: of the map text, the reader,
// a converter, the writer, or a rule of the plan. Nothing is written after a failure, and an
// empty map text fails before anything is read.
std::expected<void, FormatError> convert_dreamcast(std::span<const ManifestEntry> pc_list,
                                                   const DcFileReader& read, const PcFileWriter& write,
                                                   std::string_view map_text = builtin_dreamcast_map());

}  // namespace vantrel::dreamcast
