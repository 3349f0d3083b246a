/*
 * Maps environment variables to the per-user folders for data and cache. The folder functions go
 * through absolute_env_path, so an unset, empty or relative variable is skipped and the next
 * choice is tried.
 */
#include "vantrel/storage/home/user_folders.hpp"

#include <cstdlib>
#include <string>

namespace vantrel {

std::optional<std::filesystem::path> env_path(std::string_view name) {
#ifdef _WIN32
    const std::wstring wide(name.begin(), name.end());  // variable names here are ASCII
    const wchar_t* value = ::_wgetenv(wide.c_str());
#else
    const std::string narrow(name);
    const char* value = std::getenv(narrow.c_str());
#endif
    if (!value) return std::nullopt;
    // A variable set to nothing gives an empty path rather than no value, so callers that treat
    // the two alike must test for it.
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> absolute_env_path(std::string_view name) {
    auto value = env_path(name);
    if (!value || !value->is_absolute()) return std::nullopt;
    return value;
}

namespace {
#ifndef _WIN32
std::optional<std::filesystem::path> user_data_dir() {
    if (auto xdg = absolute_env_path("XDG_DATA_HOME")) return xdg;
    if (auto home = absolute_env_path("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}
#endif
}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
#ifdef _WIN32
    return absolute_env_path("APPDATA");
#else
    // Same folder as local_app_data_dir here, so the default game folder lies inside the default
    // home folder.
    return user_data_dir();
#endif
}

std::optional<std::filesystem::path> local_app_data_dir() {
#ifdef _WIN32
    return absolute_env_path("LOCALAPPDATA");
#else
    return user_data_dir();
#endif
}

std::optional<std::filesystem::path> user_cache_dir() {
    // A home named by VANTREL_HOME (a portable copy, or a test's) keeps its cache with it.
    if (auto named = absolute_env_path("VANTREL_HOME")) return *named / "cache";
#ifdef _WIN32
    // The default game folder, "game", sits directly under this one, so deleting the whole cache
    // folder would also delete an imported game.
    if (auto local = absolute_env_path("LOCALAPPDATA")) return *local / "vantrel";
#else
    if (auto xdg = absolute_env_path("XDG_CACHE_HOME")) return *xdg / "vantrel";
    if (auto home = absolute_env_path("HOME")) return *home / ".cache" / "vantrel";
#endif
    return std::nullopt;
}

}  // namespace vantrel
