#pragma once
// The data manifests of the two releases the game accepts, and the check of an installed PC
// game against them.
//
// A manifest is the text the tools' `manifest` command prints, possibly with comments and
// further tables added by hand. It is read line by line, taking only the file tables, so it
// needs no TOML reader and tolerates anything else.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/manifest_entry.hpp"
#include "vantrel/formats/sha256.hpp"

namespace vantrel {

// The PC manifest's paths of the game as the installer installs it.
inline constexpr std::string_view kPcInstallPrefix = "install/Program_Executable_Files/";

// The entries whose path begins with `prefix`, the prefix removed, in the manifest's order.
// Never fails: a line it cannot use is skipped, and a malformed entry is simply missing.
std::vector<ManifestEntry> parse_manifest(std::string_view text, std::string_view prefix);

// The manifest texts built into this program. Both are empty when the build had no manifest
// files (data-manifest/pc.toml and data-manifest/dreamcast.toml): such a build cannot verify
// a real copy of the game.
std::string_view builtin_pc_manifest();
std::string_view builtin_dreamcast_manifest();

// The PC list (the installed game's files, paths such as "BIN/ravlo3k.exe") and the Dreamcast
// list (every file of the disc's data track) read from a manifest text, by default the
// built-in one.
std::vector<ManifestEntry> read_pc_list(std::string_view manifest = builtin_pc_manifest());
std::vector<ManifestEntry> read_dreamcast_list(
    std::string_view manifest = builtin_dreamcast_manifest());

// What a build without a release's manifest says wherever a copy of that release ("PC" or
// "Dreamcast") is to be checked, on one line: that it has none, how to write one and build it
// in, and that an installed game named as the data folder, which is never checked, still plays.
std::string no_release_manifest_text(std::string_view release);

// Accepts a game root (the folder holding BIN and DATA) whose BIN/ravlo3k.exe is the PC
// release's executable, or one converted here from the Dreamcast release. Only the executable
// is checked, and nothing on disk changes. An empty list is a build without the PC manifest,
// and says so (no_release_manifest_text).
std::expected<void, Error> verify_installed_game(const std::filesystem::path& root,
                                                 std::span<const ManifestEntry> pc_list);
// The same against the built-in PC list.
std::expected<void, Error> verify_installed_game(const std::filesystem::path& root);

}  // namespace vantrel
