/*
 * Names the folder for an imported game and reports it only once the import's marker file is
 * there.
 */
#include "vantrel/storage/home/imported_game.hpp"

#include <system_error>

#include "vantrel/storage/home/user_folders.hpp"

namespace vantrel {

std::optional<std::filesystem::path> game_data_dir() {
    if (auto home = absolute_env_path("VANTREL_HOME")) return *home / "game";
    if (auto local = local_app_data_dir()) return *local / "vantrel" / "game";
    return std::nullopt;
}

std::optional<std::filesystem::path> imported_game_dir() {
    auto dir = game_data_dir();
    if (!dir) return std::nullopt;
    std::error_code ec;
    // Only the marker is tested, not DATA and BIN. An error while looking counts as no import.
    if (!std::filesystem::is_regular_file(*dir / "vantrel-import.toml", ec)) return std::nullopt;
    return dir;
}

}  // namespace vantrel
