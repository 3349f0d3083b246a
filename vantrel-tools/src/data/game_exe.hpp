#pragma once
// The source game's executable from the installed game's BIN folder.

#include <cstdint>
#include <expected>
#include <vector>

#include "data/data_paths.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel::tools {

inline constexpr const char* kGameExeName = "ravlo3k.exe";

// The bytes of ravlo3k.exe in the BIN folder (the name in any ASCII case), or the read error
// as it stands.
std::expected<std::vector<std::uint8_t>, Error> read_game_exe(const DataPaths& paths);

}  // namespace vantrel::tools
