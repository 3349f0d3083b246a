#pragma once
// The per-user home folder: config.toml, the save (eeprom.dat with REPLAY.DAT beside it) and
// the logs folder. Found once per process; the first use also moves an old `vtrl` folder
// over, once.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vantrel/base/error.hpp"

namespace vantrel {

// The uncached lookup: VANTREL_HOME when it is an absolute path, else <APPDATA>/vantrel (off
// Windows, the per-user data folder of user_folders.hpp); absent without either. A relative
// VANTREL_HOME is ignored, not an error.
std::optional<std::filesystem::path> home_dir();

// Copies the folder `from` into `to` (created with its missing ancestors): folders that are
// not symbolic links by the same procedure, every other entry as a file (a link is followed).
// The first failure ends the copy, under the path it concerns; what was copied stays.
std::expected<void, Error> copy_folder_tree(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

// When `home` does not exist and a folder `vtrl` stands beside it, copies that folder to a
// staging folder `vantrel.migrating` beside it (replacing a leftover one) and renames the copy
// to `home`. Gives the note to show on success, nothing when there was nothing to do. The old
// folder is never changed.
std::expected<std::optional<std::string>, Error> migrate_legacy_folder(
    const std::filesystem::path& home);

// The home folder of this run, computed on first use (under a once-only initialiser; other
// threads wait for it). Migration messages go to standard error; a failed migration runs
// with the old folder.
const std::optional<std::filesystem::path>& home_folder();
// The note of a migration made by this run, for the log once it is open.
const std::optional<std::string>& migration_note();

// <home folder>/config.toml and <home folder>/eeprom.dat; absent without a home folder.
std::optional<std::filesystem::path> config_path();
std::optional<std::filesystem::path> eeprom_path();

}  // namespace vantrel
