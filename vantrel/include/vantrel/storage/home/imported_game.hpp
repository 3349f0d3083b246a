#pragma once
// Where the importer keeps the game data it has imported and checked.

#include <filesystem>
#include <optional>

namespace vantrel {

// <VANTREL_HOME>/game when VANTREL_HOME is an absolute path, else <LOCALAPPDATA>/vantrel/game
// (off Windows, the per-user data folder of user_folders.hpp); absent without either.
std::optional<std::filesystem::path> game_data_dir();

// The importer's game folder once an import has finished there: a verified import writes
// vantrel-import.toml last, so a regular file of that name alone says so.
std::optional<std::filesystem::path> imported_game_dir();

}  // namespace vantrel
