#pragma once
// The source game's executable from the installed game's BIN folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "data/data_paths.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::tools {

inline constexpr const char* kGameExeName = "ravlo3k.exe";

// The bytes of ravlo3k.exe in the BIN folder (the name in any ASCII case), or the read error
// as it stands.
std::expected<std::vector<std::uint8_t>, Error> read_game_exe(const DataPaths& paths);

// The image reader leaves section data to its reads, each of which fails or answers on its own:
// a section whose file data runs past the end is an executable cut short, and one whose memory
// overlaps another's answers for the other's addresses (the first section in table order
// answers), which no loader maps. Says the first such section, or nothing.
std::optional<std::string> damaged_section(const PeImage& image);

}  // namespace vantrel::tools
