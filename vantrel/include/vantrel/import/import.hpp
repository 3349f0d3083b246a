#pragma once
// The import/ folder (docs/architecture.md): the import of the game data and the first-start
// setup screen. It may include platform/ to play/.
//
// The import: a path the user chose becomes a checked game data folder. The PC disc's cabinet
// is unpacked (from a copy of the disc or inside a disc image) or a Dreamcast disc converted,
// every file is checked against the manifests, and only a complete import replaces `game`.
// An installed PC game is checked and used where it lies.
//
// Names read from a disc or a cabinet are only compared with the manifests' paths: what
// reaches the disk is always a manifest path under the import folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vantrel/base/error.hpp"
#include "vantrel/dreamcast/convert.hpp"
#include "vantrel/import/manifest.hpp"

namespace vantrel {

namespace import_source {
struct InstalledGame {
    std::filesystem::path root;
    bool operator==(const InstalledGame&) const = default;
};
struct PcDiscFolder {
    std::filesystem::path cabinet;
    bool operator==(const PcDiscFolder&) const = default;
};
struct DreamcastFolder {
    std::filesystem::path folder;
    bool operator==(const DreamcastFolder&) const = default;
};
struct DiscImage {
    std::filesystem::path image;
    bool operator==(const DiscImage&) const = default;
};
struct Archive {
    std::string extension;  // lower case, without the dot
    bool operator==(const Archive&) const = default;
};
struct Unusable {
    bool operator==(const Unusable&) const = default;
};
}  // namespace import_source

using ImportSource =
    std::variant<import_source::InstalledGame, import_source::PcDiscFolder, import_source::DreamcastFolder,
                 import_source::DiscImage, import_source::Archive, import_source::Unusable>;

struct ImportProgress {
    std::string file;        // the file being produced, as shown; empty once every file is checked
    std::uint64_t done = 0;  // bytes finished before it
    std::uint64_t total = 0; // bytes of the whole import
};

// Called on the importing thread, between files.
using ProgressSink = std::function<void(const ImportProgress&)>;

// The texts an import checks against; the built-in ones unless a test gives its own.
struct ImportManifests {
    std::string_view pc = builtin_pc_manifest();
    std::string_view dreamcast = builtin_dreamcast_manifest();
    std::string_view dreamcast_map = dreamcast::builtin_dreamcast_map();
};

// What the path is. Never fails: an error while looking counts as a kind that does not fit.
ImportSource classify_import_source(const std::filesystem::path& path);

// "{} does not exist" when nothing is at the path (a link to nothing included), as its own
// headline with the failed import's kind: a missing path is no verdict on a disc. None when
// something is there or its state cannot be read (the import then says why).
std::optional<Error> missing_import_source(const std::filesystem::path& path);

// The data root: the game root of an installed game, else the import folder `game`. Every
// error's outermost context is ExitKind::WrongDisc unless the chain holds a kind already (a
// build without the release's manifest says so in its own words). The progress events' names
// are in their display form (name_display_text): one line each.
std::expected<std::filesystem::path, Error> import_game_data(const ImportSource& source, const ProgressSink& sink,
                                                             const ImportManifests& manifests = {});

// (`game`, `game.partial`) with the parent created and a stale `game.partial` removed. A
// finish interrupted between its renames is recovered first (`recover_import_folder`); a
// `game.old` left beside `game` is removed.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, Error> prepare_import_folder();

// Writes the import record into `partial` and puts it in the place of `game`. `game` is never
// absent or half removed: the earlier folder moves aside to `game.old` and is removed only
// once the new one is in place.
std::expected<void, Error> finish_import(const std::filesystem::path& partial, const std::filesystem::path& game,
                                         std::string_view variant);

// A re-import killed between its two renames leaves no `game`, but both whole copies: when
// `game` is missing, a `game.partial` holding its import record (the new copy, complete)
// becomes `game`, else a `game.old` holding its record (the earlier one) does; a copy without
// its record is never taken. Gives the line for the log; none when there was nothing to
// recover; an error when the rename failed.
std::optional<std::expected<std::string, Error>> recover_import_folder();

}  // namespace vantrel
