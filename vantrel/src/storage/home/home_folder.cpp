/*
 * Locates the program's home folder and, on the first request in a process, may fill it from an
 * older "vtrl" folder beside it. home_dir only computes a path, while home_folder, migration_note,
 * config_path and eeprom_path share one cached state. The copy is built in a staging folder and
 * then renamed, so an interrupted run does not leave a half-filled home behind.
 */
#include "vantrel/storage/home/home_folder.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/user_folders.hpp"

namespace vantrel {

namespace {

Error failure_at(const std::filesystem::path& path, std::error_code ec) {
    return system_error(ec).context(path_text(path));
}

struct HomeState {
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> note;
};

HomeState compute_home() {
    HomeState state;
    state.folder = home_dir();
    if (!state.folder) return state;
    // Someone who names the folder has chosen it: nothing is moved into it.
    const auto named = env_path("VANTREL_HOME");
    // A relative value also stops the copy, although home_dir ignores it and falls back to the
    // application data folder.
    if (named && !named->empty()) return state;

    auto migrated = migrate_legacy_folder(*state.folder);
    if (!migrated) {
        const std::filesystem::path legacy = state.folder->parent_path() / "vtrl";
        fmt::print(stderr, "warning: could not copy {} to {} ({}); using the old folder\n",
                   path_text(legacy), path_text(*state.folder), migrated.error().short_form());
        // The old folder serves as home for this run, so settings and saves stay reachable. Home
        // still does not exist unless something else creates it, so the next start tries the copy
        // again.
        state.folder = legacy;
    } else if (*migrated) {
        fmt::print(stderr, "{}\n", **migrated);
        state.note = std::move(*migrated);
    }
    return state;
}

const HomeState& home_state() {
    // Initialised once even when threads race for it, so the copy runs at most once per process.
    // The references handed out by home_folder and migration_note point into this object.
    static const HomeState state = compute_home();
    return state;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto named = absolute_env_path("VANTREL_HOME")) return named;
    if (auto app_data = roaming_app_data_dir()) return *app_data / "vantrel";
    return std::nullopt;
}

// Stops at the first failure and leaves what was copied so far, so the caller has to deal with a
// partial target. A file that already exists in the target is an error, because copy_file does not
// overwrite by default.
std::expected<void, Error> copy_folder_tree(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    if (ec) return std::unexpected(failure_at(to, ec));
    std::filesystem::directory_iterator it(from, ec);
    if (ec) return std::unexpected(failure_at(from, ec));
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::filesystem::path target = to / entry.path().filename();
        std::error_code kind_ec;
        // A link to a folder is not descended into, which avoids cycles. It goes to copy_file
        // instead, which fails on it, while a link to a file is copied as the file's contents.
        if (entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) {
            auto copied = copy_folder_tree(entry.path(), target);
            if (!copied) return copied;
            continue;
        }
        std::filesystem::copy_file(entry.path(), target, ec);
        if (ec) return std::unexpected(failure_at(entry.path(), ec));
    }
    // A failed increment makes the iterator equal to end, so the loop stops as if finished. This
    // check tells the two apart.
    if (ec) return std::unexpected(failure_at(from, ec));
    return {};
}

std::expected<std::optional<std::string>, Error> migrate_legacy_folder(
    const std::filesystem::path& home) {
    std::error_code ec;
    // Any entry of that name, even a broken link, is the user's: it is left alone.
    if (std::filesystem::symlink_status(home, ec).type() != std::filesystem::file_type::not_found)
        return std::nullopt;
    const std::filesystem::path parent = home.parent_path();
    const std::filesystem::path legacy = parent / "vtrl";
    if (!std::filesystem::is_directory(legacy, ec)) return std::nullopt;

    // An interrupted run leaves a half-filled staging folder; it is never the user's data.
    const std::filesystem::path staging = parent / "vantrel.migrating";
    if (std::filesystem::symlink_status(staging, ec).type() != std::filesystem::file_type::not_found) {
        std::filesystem::remove_all(staging, ec);
        if (ec) return std::unexpected(failure_at(staging, ec));
    }
    auto copied = copy_folder_tree(legacy, staging);
    if (!copied) return std::unexpected(std::move(copied.error()));
    // Both names share a parent, so the finished tree appears under its final name in one step. On
    // failure the legacy folder is untouched and compute_home falls back to it.
    std::filesystem::rename(staging, home, ec);
    if (ec) return std::unexpected(failure_at(home, ec));
    return fmt::format("copied the settings and saves from {} to {} (the old folder is kept)",
                       path_text(legacy), path_text(home));
}

const std::optional<std::filesystem::path>& home_folder() { return home_state().folder; }

const std::optional<std::string>& migration_note() { return home_state().note; }

std::optional<std::filesystem::path> config_path() {
    const auto& home = home_folder();
    if (!home) return std::nullopt;
    return *home / "config.toml";
}

std::optional<std::filesystem::path> eeprom_path() {
    const auto& home = home_folder();
    if (!home) return std::nullopt;
    return *home / "eeprom.dat";
}

}  // namespace vantrel
