#pragma once
// The per-user folders the game reads from the environment.
//
// On Windows these are the user's application-data folders (APPDATA, roaming, for the home
// folder; LOCALAPPDATA for the imported game data, which is large and machine-bound). Other
// systems have one per-user data folder for both: XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share when HOME is absolute.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantrel {

// The variable's value as a path: absent when unset, empty when set to nothing. On Windows it
// is read as UTF-16, so every name the system allows comes through.
std::optional<std::filesystem::path> env_path(std::string_view name);

// The variable's value when it is an absolute path (on Windows: a drive or UNC prefix and a
// root), else absent.
std::optional<std::filesystem::path> absolute_env_path(std::string_view name);

// APPDATA on Windows; the per-user data folder elsewhere.
std::optional<std::filesystem::path> roaming_app_data_dir();
// LOCALAPPDATA on Windows; the per-user data folder elsewhere.
std::optional<std::filesystem::path> local_app_data_dir();

// The program's cache folder, whose files may be lost at any time and are made again:
// %LOCALAPPDATA%\vantrel on Windows; elsewhere $XDG_CACHE_HOME/vantrel when that is absolute,
// else $HOME/.cache/vantrel when HOME is absolute; none otherwise.
std::optional<std::filesystem::path> user_cache_dir();

}  // namespace vantrel
