/*
 * Works out what kind of game source a path is and brings its files into the game data folder.
 * classify_import_source picks the kind, and import_game_data runs the matching route: verify an
 * installed game in place, unpack a PC cabinet, or convert a Dreamcast disc. The two copying
 * routes start with prepare_import_folder, write into a ".partial" sibling of the game folder, and
 * end with finish_import, which adds a record file and swaps the folders by renaming.
 * recover_import_folder uses that record to repair a swap that was cut short, so the record must
 * stay the last file written.
 */
#include "vantrel/import/import.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/disc/cabinet.hpp"
#include "vantrel/disc/disc_image.hpp"
#include "vantrel/disc/sheet.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/storage/home/exit_kind.hpp"
#include "vantrel/storage/home/imported_game.hpp"

namespace vantrel {

namespace fs = std::filesystem;
using namespace import_source;

namespace {

// Recovery tests only that a regular file of this name exists and does not read its contents.
constexpr std::string_view kRecordName = "vantrel-import.toml";
constexpr std::string_view kPc = "PC";

// The text after the last dot of the file name, lower-cased; none for "", ".x", ".." or a name
// without a dot.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path_text(path.filename());
    // The last dot of ".." is at index 1, so the test for index 0 below would let it through with
    // an empty extension.
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // Only the last part counts, so "a.tar.gz" gives "gz". A name ending in a dot gives an empty
    // string, which matches none of the classifier's extensions.
    return ascii_lower(std::string_view(name).substr(dot + 1));
}

// A bare file name has an empty parent; "." makes the lookups search the current folder instead.
fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Resolves a sheet to the data file it names, and that file, not the sheet, becomes the DiscImage.
// A sheet that cannot be read or parsed, or whose file is not there, gives Unusable.
ImportSource classify_sheet(const fs::path& path, bool gdi) {
    auto bytes = read_whole_file(path);
    if (!bytes) return Unusable{};
    std::string file;
    if (gdi) {
        auto sheet = disc::GdiSheet::parse(*bytes);
        if (!sheet) return Unusable{};
        file = std::move(sheet->file);
    } else {
        auto sheet = disc::CueSheet::parse(*bytes);
        if (!sheet) return Unusable{};
        file = std::move(sheet->file);
    }
    // Only the name's last component counts, looked up in the sheet's own folder.
    const std::string name = disc::sheet_file_name(file);
    if (auto found = find_file_ignoring_case(folder_of(path), name)) return DiscImage{*found};
    return Unusable{};
}

// A build without the release's manifest would refuse every real disc file by file, as if
// the disc were the wrong one; it says what is missing instead. The error carries the failed
// import's kind in its own words, so that no headline above it blames the disc.
std::expected<void, Error> has_manifest(std::span<const ManifestEntry> list, std::string_view release) {
    if (!list.empty()) return {};
    return std::unexpected(Error::typed(ExitKind::WrongDisc, no_release_manifest_text(release)));
}

// Adds the WrongDisc kind only where no ExitKind is attached yet, so a kind chosen deeper in the
// import survives.
Error wrong_disc(Error e) {
    if (e.find<ExitKind>()) return e;
    return with_exit_kind(std::move(e), ExitKind::WrongDisc);
}

// What one import run tells its sink.
struct Progress {
    // Held by reference, so a Progress must not outlive the sink passed to its import.
    const ProgressSink& sink;
    ImportProgress state;
    // The name as messages show it: a cabinet's names come from the disc, and a line of the
    // launcher form must hold one name only.
    void show(std::string_view file) {
        state.file = name_display_text(file);
        // An empty sink is allowed: the state is still updated, but nobody is told.
        if (sink) sink(state);
    }
};

// Writes one file below the partial folder, creating the folders on its way. The target comes from
// the manifest entry's path, and folders that already exist are not an error, so files that share
// one can be written in turn.
std::expected<void, Error> write_member(const fs::path& partial, const ManifestEntry& entry,
                                        std::span<const std::uint8_t> bytes) {
    const fs::path target = partial / path_from_text(entry.path);
    const fs::path parent = target.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(system_error(ec).context(fmt::format("creating {}", path_text(parent))));
    if (auto w = write_file_synced(target, bytes); !w)
        return std::unexpected(std::move(w.error()).context(fmt::format("writing {}", path_text(target))));
    return {};
}

// Checks and unpacks the cabinet's members one at a time, then swaps the result into place and
// returns the game folder. An early return leaves the partial folder as it is; import_game_data
// removes it.
std::expected<fs::path, Error> unpack_cabinet(const disc::CabinetSource& source, std::span<const ManifestEntry> pc_list,
                                              const ProgressSink& sink) {
    if (auto m = has_manifest(pc_list, kPc); !m) return std::unexpected(std::move(m.error()));
    auto cabinet = disc::Cabinet::open(source);
    if (!cabinet) return std::unexpected(Error(cabinet.error()).context("reading the disc's InstallShield cabinet"));
    auto folders = prepare_import_folder();
    if (!folders) return std::unexpected(std::move(folders.error()));
    const auto& [game, partial] = *folders;

    Progress progress{sink, {}};
    // The total needs a pass of its own before the first report, so that the sink can show a share
    // of the whole from the start.
    for (const disc::CabinetFile& member : cabinet->files) progress.state.total += member.expanded_size;
    // Counted by list entry, not by member: a member held twice must not stand in for one
    // that is missing.
    std::vector<bool> written(pc_list.size(), false);
    for (const disc::CabinetFile& member : cabinet->files) {
        progress.show(member.path);
        // The comparison is exact, including case, unlike the name lookup in the Dreamcast route.
        // A member that matches no entry ends the import instead of being skipped.
        const auto entry = std::find_if(pc_list.begin(), pc_list.end(),
                                        [&](const ManifestEntry& e) { return e.path == member.path; });
        if (entry == pc_list.end())
            return std::unexpected(Error(
                fmt::format("{} is not a file of the {} disc: this is a different release of the game, which is not "
                            "supported yet",
                            name_display_text(member.path), kPc)));
        auto bytes = disc::Cabinet::extract(source, member);
        if (!bytes)
            return std::unexpected(
                Error(bytes.error()).context(fmt::format("unpacking {}", name_display_text(member.path))));
        // The hash is compared before anything is written, so a member that differs from the list
        // does not reach the partial folder.
        if (sha256(*bytes) != entry->sha256)
            return std::unexpected(
                Error(fmt::format("{} differs from the {} disc's: the image is damaged or a different release",
                                  name_display_text(member.path), kPc)));
        if (auto w = write_member(partial, *entry, *bytes); !w) return std::unexpected(std::move(w.error()));
        progress.state.done += bytes->size();
        written[static_cast<std::size_t>(entry - pc_list.begin())] = true;
    }
    // With a list of A, B and C and a cabinet holding A, A and B, three members pass the checks
    // above but only two flags are set, so the import is refused as 2 of 3.
    const auto count = static_cast<std::size_t>(std::count(written.begin(), written.end(), true));
    if (count != pc_list.size())
        return std::unexpected(Error(fmt::format("the disc's cabinet has {} of the {} game files; the image is incomplete",
                                                 count, pc_list.size())));
    if (auto f = finish_import(partial, game, "pc"); !f) return std::unexpected(std::move(f.error()));
    // Each earlier report went out before its member was added to done, so without this one the
    // sink would not see the last member counted.
    progress.show("");
    return game;
}

// Where the Dreamcast disc's files come from: a folder holding them, or the disc's volume.
using DcSource = std::variant<fs::path, disc::IsoVolume>;

// Reads one file by name from either kind of source. The folder branch looks the name up without
// regard to case and reports the folder in its error; the volume branch leaves the lookup to
// IsoVolume.
std::expected<std::vector<std::uint8_t>, Error> read_dc_source(const DcSource& source, std::string_view name) {
    if (const fs::path* folder = std::get_if<fs::path>(&source)) {
        const auto found = find_file_ignoring_case(*folder, name);
        if (!found)
            return std::unexpected(Error(fmt::format("{}: no {}", path_text(*folder), name_display_text(name))));
        auto bytes = read_whole_file(*found);
        if (!bytes)
            return std::unexpected(
                std::move(bytes.error()).context(fmt::format("reading {}", path_display_text(*found))));
        return bytes;
    }
    const auto& volume = std::get<disc::IsoVolume>(source);
    auto record = volume.find(name);
    if (!record) return std::unexpected(Error(record.error()));
    // find has three outcomes: an error, success with no record, and a record. A directory of that
    // name counts as no file.
    if (!*record || (*record)->is_dir)
        return std::unexpected(Error(fmt::format("the disc has no {}", name_display_text(name))));
    auto bytes = volume.read_file(**record);
    if (!bytes) return std::unexpected(Error(bytes.error()));
    return std::move(*bytes);
}

// Runs the conversion through two callbacks: read supplies source files checked against the
// Dreamcast list, and write puts finished PC files into the partial folder. Both lists must be
// present before the import folder is touched, since preparing it removes leftovers of earlier
// runs.
std::expected<fs::path, Error> convert_dreamcast_disc(const DcSource& source, std::span<const ManifestEntry> pc_list,
                                                      const ImportManifests& manifests, const ProgressSink& sink) {
    const std::vector<ManifestEntry> dc_list = parse_manifest(manifests.dreamcast, "");
    if (auto m = has_manifest(dc_list, "Dreamcast"); !m) return std::unexpected(std::move(m.error()));
    // The conversion writes the PC release's files and checks them against its list.
    if (auto m = has_manifest(pc_list, kPc); !m) return std::unexpected(std::move(m.error()));
    auto folders = prepare_import_folder();
    if (!folders) return std::unexpected(std::move(folders.error()));
    const auto& [game, partial] = *folders;

    Progress progress{sink, {}};
    std::size_t expected = 0;
    // Entries that classify_pc_path turns down are left out of both the byte total and the file
    // count, so neither progress nor the final check waits for them.
    for (const ManifestEntry& e : pc_list)
        if (dreamcast::classify_pc_path(e)) {
            progress.state.total += e.size;
            ++expected;
        }

    // Hands the converter only files that are on the Dreamcast list and match its hash. Names are
    // compared in lower case on both sides. The callback must return a FormatError, so a richer
    // Error is reduced to its short text here.
    const auto read = [&](std::string_view name) -> std::expected<std::vector<std::uint8_t>, FormatError> {
        const auto entry = std::find_if(dc_list.begin(), dc_list.end(), [&](const ManifestEntry& e) {
            return ascii_lower(e.path) == ascii_lower(name);
        });
        if (entry == dc_list.end())
            return std::unexpected(FormatError::invalid(
                "Dreamcast disc", fmt::format("{} is not a file of the Dreamcast disc", name_display_text(name))));
        auto bytes = read_dc_source(source, name);
        if (!bytes) return std::unexpected(FormatError::invalid("Dreamcast disc", bytes.error().short_form()));
        if (sha256(*bytes) != entry->sha256)
            return std::unexpected(FormatError::invalid(
                "Dreamcast disc",
                fmt::format("{} differs from the Dreamcast disc's: the image is damaged or a different release",
                            name_display_text(name))));
        return std::move(*bytes);
    };
    std::vector<std::string> written;
    // Keeps the original error when the disk fills up. The FormatError that goes through the
    // converter carries only text, and import_game_data needs the original to recognise a full
    // disk.
    std::optional<Error> full;
    const auto write = [&](const ManifestEntry& entry, std::span<const std::uint8_t> bytes)
        -> std::expected<void, FormatError> {
        progress.show(entry.path);
        if (auto w = write_member(partial, entry, bytes); !w) {
            if (is_disk_full(w.error())) full = w.error();
            return std::unexpected(FormatError::invalid(
                "import", fmt::format("writing {}: {}", name_display_text(entry.path), w.error().messages().back())));
        }
        progress.state.done += entry.size;
        // Each path is kept once, so a file written again does not raise the count compared with
        // expected.
        if (std::find(written.begin(), written.end(), entry.path) == written.end()) written.push_back(entry.path);
        return {};
    };
    if (auto c = dreamcast::convert_dreamcast(pc_list, read, write, manifests.dreamcast_map); !c) {
        // The saved error goes first: the converter's own would read as a conversion failure and
        // end up as a wrong disc.
        if (full) return std::unexpected(std::move(*full).context("converting the Dreamcast disc"));
        return std::unexpected(Error(c.error()).context("converting the Dreamcast disc"));
    }
    // A conversion that reports success but leaves files out stops here: 99 distinct paths where
    // 100 were expected is an error, and finish_import is not reached.
    if (written.size() != expected)
        return std::unexpected(
            Error(fmt::format("the conversion wrote {} of the {} game files", written.size(), expected)));
    if (auto f = finish_import(partial, game, "dreamcast"); !f) return std::unexpected(std::move(f.error()));
    progress.show("");
    return game;
}

// Decides which game disc an image holds by the files on its volume. DATA1.CAB is looked for first
// and leads to the PC route; otherwise RAVLO3K.EXE leads to the conversion. A directory with
// either name does not count.
std::expected<fs::path, Error> import_disc_image(const fs::path& image, std::span<const ManifestEntry> pc_list,
                                                 const ImportManifests& manifests, const ProgressSink& sink) {
    auto file = disc::DiscFile::open(image);
    if (!file)
        return std::unexpected(std::move(file.error()).context(fmt::format("opening {}", path_display_text(image))));
    // The result serves as the data track for both kinds of disc, not as a yes or no about the
    // Dreamcast. An empty one means that no data track was found.
    const auto track = disc::is_dreamcast_disc(*file, 0);
    if (!track)
        return std::unexpected(Error(fmt::format(
            "{}: no CD data track found (not a disc image, or an unsupported layout)", path_display_text(image))));
    auto volume = disc::IsoVolume::open(*track);
    if (!volume) return std::unexpected(Error(volume.error()));
    auto cabinet = volume->find("DATA1.CAB");
    if (!cabinet) return std::unexpected(Error(cabinet.error()));
    if (*cabinet && !(*cabinet)->is_dir)
        return unpack_cabinet(disc::CabinetSource(volume->file(**cabinet)), pc_list, sink);
    auto program = volume->find("RAVLO3K.EXE");
    if (!program) return std::unexpected(Error(program.error()));
    // The volume moves into the source, so it must not be used here after this call.
    if (*program && !(*program)->is_dir) return convert_dreamcast_disc(std::move(*volume), pc_list, manifests, sink);
    return std::unexpected(Error(fmt::format("{}: this disc has no DATA1.CAB; it is not the game's disc (volume {})",
                                             path_display_text(image), name_display_text(volume->volume_id))));
}

// Picks the route for the source's kind and returns the folder that holds the game. An installed
// game is verified where it stands and its own root returned; nothing is copied.
std::expected<fs::path, Error> import_source_data(const ImportSource& source, const ProgressSink& sink,
                                                  const ImportManifests& manifests) {
    const std::vector<ManifestEntry> pc_list = parse_manifest(manifests.pc, kPcInstallPrefix);
    if (const auto* installed = std::get_if<InstalledGame>(&source)) {
        // The unpacking and converting functions make this check themselves, but this route calls
        // neither.
        if (auto m = has_manifest(pc_list, kPc); !m) return std::unexpected(std::move(m.error()));
        if (auto v = verify_installed_game(installed->root, pc_list); !v) return std::unexpected(std::move(v.error()));
        return installed->root;
    }
    if (const auto* folder = std::get_if<PcDiscFolder>(&source)) {
        auto file = disc::DiscFile::open(folder->cabinet);
        if (!file)
            return std::unexpected(
                std::move(file.error()).context(fmt::format("opening {}", path_text(folder->cabinet))));
        return unpack_cabinet(disc::CabinetSource(std::move(*file)), pc_list, sink);
    }
    if (const auto* dc = std::get_if<DreamcastFolder>(&source))
        return convert_dreamcast_disc(dc->folder, pc_list, manifests, sink);
    if (const auto* image = std::get_if<DiscImage>(&source))
        return import_disc_image(image->image, pc_list, manifests, sink);
    if (const auto* archive = std::get_if<Archive>(&source))
        return std::unexpected(Error(fmt::format(
            "this is a .{} archive: extract it first with your archive tool, then choose the disc image (.cue, "
            ".mds/.mdf, .bin or .iso) that was inside",
            archive->extension)));
    // Unusable ends up here, as no branch above takes it.
    return std::unexpected(Error("not a disc image, a copy of the disc or an installed game"));
}

// Its metadata can be read (a dangling link counts: it is removed like anything else).
bool has_metadata(const fs::path& path) {
    std::error_code ec;
    // The status call comes first so that ec is set by the time it is tested. A path whose status
    // cannot be read counts as absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A path that does not exist is no error for remove_all, and a link is removed without touching
// what it points to.
std::expected<void, Error> remove_folder(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(system_error(ec).context(fmt::format("removing {}", path_text(path))));
    return {};
}

// A plain rename, with no fallback to copying. Both paths are siblings of the game folder in the
// calls here, so a swap does not rewrite the files.
std::expected<void, Error> move_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        return std::unexpected(
            system_error(ec).context(fmt::format("moving {} to {}", path_text(from), path_text(to))));
    return {};
}

// Appends to the whole file name and replaces no extension: "game.v1" with ".old" gives
// "game.v1.old" in the same parent. Working on the native string avoids a change of encoding.
fs::path sibling(const fs::path& game, std::string_view suffix) {
    return game.parent_path() / (game.filename().native() + fs::path(suffix).native());
}

}  // namespace

// Folders are judged by what they contain and files by their extension, and the first match wins.
// A path that does not exist fails the folder test and is classified by extension, so a DiscImage
// may name a missing file; missing_import_source answers that question.
ImportSource classify_import_source(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        if (auto root = find_game_root(path)) return InstalledGame{*root};
        if (auto cab = find_file_ignoring_case(path, "data1.cab")) return PcDiscFolder{*cab};
        // Both files are needed; a folder with just one of them is Unusable.
        if (find_file_ignoring_case(path, "RAVLO3K.EXE") && find_file_ignoring_case(path, "CG1.ROM"))
            return DreamcastFolder{path};
        return Unusable{};
    }
    const auto ext = extension_of(path);
    if (!ext) return Unusable{};
    if (*ext == "cue" || *ext == "gdi") return classify_sheet(path, *ext == "gdi");
    // The .mds only points the way: "Game.mds" leads to "Game.mdf" beside it, in whatever case,
    // and that file becomes the image.
    if (*ext == "mds") {
        const std::string stem = path_text(path.stem());
        if (auto mdf = find_file_ignoring_case(folder_of(path), stem + ".mdf")) return DiscImage{*mdf};
        return Unusable{};
    }
    // The extension alone decides here; the contents are first looked at when the import opens the
    // image.
    for (std::string_view image : {"mdf", "bin", "iso", "img"})
        if (*ext == image) return DiscImage{path};
    // These lead to the message to extract the archive first. That includes "cab", so choosing a
    // disc's data1.cab itself, rather than its folder, ends here too.
    for (std::string_view archive : {"zip", "rar", "exe", "lzh", "tar", "cab", "7z", "gz", "xz"})
        if (*ext == archive) return Archive{*ext};
    return Unusable{};
}

// Gives an error only when the path is known not to exist. Other failures, such as a denied
// permission, return nothing and are left for the import to report. Links are followed, so a
// dangling one counts as missing.
std::optional<Error> missing_import_source(const fs::path& path) {
    std::error_code ec;
    if (fs::status(path, ec).type() != fs::file_type::not_found) return std::nullopt;
    return Error::typed(ExitKind::WrongDisc, fmt::format("{} does not exist", path_text(path)));
}

std::expected<fs::path, Error> import_game_data(const ImportSource& source, const ProgressSink& sink,
                                                const ImportManifests& manifests) {
    auto result = import_source_data(source, sink, manifests);
    if (result) return result;
    // What a failed import wrote is of no use to the next one, and on a full disk it is what
    // keeps the disk full.
    const auto game = game_data_dir();
    // The installed-game route writes nothing, so a ".partial" folder present then is not its own
    // and stays. Errors of the removal are dropped in favour of the one that ended the import.
    if (game && !std::holds_alternative<InstalledGame>(source)) {
        std::error_code ec;
        fs::remove_all(sibling(*game, ".partial"), ec);
    }
    // This returns before wrong_disc, so a full disk is not reported as the wrong disc. Other
    // failures get that kind unless they already carry one.
    if (is_disk_full(result.error())) {
        const fs::path folder = game ? game->parent_path() : fs::path();
        return std::unexpected(
            std::move(result.error()).context(fmt::format("importing: the disk is full ({})", path_text(folder))));
    }
    return std::unexpected(wrong_disc(std::move(result.error())));
}

// Returns the game folder and the partial path beside it. On success the parent exists and no
// ".partial" or ".old" is left; the partial folder itself is created later, by the first
// write_member.
std::expected<std::pair<fs::path, fs::path>, Error> prepare_import_folder() {
    const auto game = game_data_dir();
    if (!game) return std::unexpected(Error("no folder for the game data (HOME / LOCALAPPDATA unset)"));
    const fs::path parent = game->parent_path();
    // A relative path of one part has an empty parent, and a root is its own parent; neither gives
    // a place for the sibling folders.
    if (parent.empty() || parent == *game) return std::unexpected(Error("import folder has a parent"));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(system_error(ec).context(fmt::format("creating {}", path_text(parent))));
    const fs::path partial = sibling(*game, ".partial");
    const fs::path old = sibling(*game, ".old");
    // A finish interrupted between its two renames: whichever copy is whole becomes `game`.
    if (auto recovered = recover_import_folder(); recovered && !*recovered)
        return std::unexpected(std::move(recovered->error()));
    // The removals must follow the recovery, since either folder may hold the only whole copy
    // until it has been moved back.
    if (has_metadata(old))
        if (auto r = remove_folder(old); !r) return std::unexpected(std::move(r.error()));
    if (has_metadata(partial))
        if (auto r = remove_folder(partial); !r) return std::unexpected(std::move(r.error()));
    return std::pair{*game, partial};
}

// Swaps a completed partial folder into place in a fixed order: write the record, move game to
// ".old", move partial to game, delete ".old". A stop between the two moves leaves no game folder
// but a partial one with its record, which recover_import_folder can finish. The variant goes
// between quotes unescaped, so it must contain no quote or backslash.
std::expected<void, Error> finish_import(const fs::path& partial, const fs::path& game, std::string_view variant) {
    const std::string record =
        fmt::format("# Written by vantrel after a verified import.\nvariant = \"{}\"\n", variant);
    const auto* data = reinterpret_cast<const std::uint8_t*>(record.data());
    // Atomic, so that a record on the disk always means a whole import beside it.
    if (auto w = write_atomically(partial / kRecordName, std::span(data, record.size())); !w)
        return std::unexpected(std::move(w.error()));
    const fs::path old = sibling(game, ".old");
    const bool had_game = has_metadata(game);
    if (had_game) {
        // A rename does not replace a folder that has files in it, so an earlier ".old" must be
        // gone first.
        if (has_metadata(old))
            if (auto r = remove_folder(old); !r) return std::unexpected(std::move(r.error()));
        if (auto m = move_folder(game, old); !m) return std::unexpected(std::move(m.error()));
    }
    if (auto m = move_folder(partial, game); !m) {
        // Put the earlier import back; should that fail too, the next import does.
        if (had_game) {
            // A separate error code, so that the caller still gets the reason the new folder could
            // not be moved in.
            std::error_code ec;
            fs::rename(old, game, ec);
        }
        return std::unexpected(std::move(m.error()));
    }
    // The new folder is in place and complete; an earlier one that will not go away now is
    // removed by the next import.
    std::error_code ec;
    fs::remove_all(old, ec);
    return {};
}

// An empty result means there was nothing to do, a string describes a completed recovery, and an
// Error means the move failed. Callers must test both layers, as prepare_import_folder does.
std::optional<std::expected<std::string, Error>> recover_import_folder() {
    const auto game = game_data_dir();
    // An existing game folder is left alone, even when a finished partial copy lies beside it.
    if (!game || has_metadata(*game)) return std::nullopt;
    const fs::path partial = sibling(*game, ".partial");
    const fs::path old = sibling(*game, ".old");
    std::error_code ec;
    // The record is the last file an import writes: with it the new copy is whole and newer
    // than the one it was to replace.
    if (fs::is_regular_file(partial / kRecordName, ec)) {
        if (auto m = move_folder(partial, *game); !m) return std::unexpected(std::move(m.error()));
        // Failing to remove the old copy does not undo the recovery; prepare_import_folder tries
        // again at the next import.
        fs::remove_all(old, ec);
        return fmt::format("recovered the game data: the finished import in {} is now {}", path_text(partial),
                           path_text(*game));
    }
    // The earlier copy only with its record too: a folder without one was never a whole import,
    // and the next import removes it.
    if (fs::is_regular_file(old / kRecordName, ec)) {
        if (auto m = move_folder(old, *game); !m) return std::unexpected(std::move(m.error()));
        return fmt::format("recovered the game data: the earlier import in {} is {} again", path_text(old),
                           path_text(*game));
    }
    // Folders without a record stay where they are; clearing them is left to
    // prepare_import_folder.
    return std::nullopt;
}

}  // namespace vantrel
