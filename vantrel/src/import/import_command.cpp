/*
 * Imports game data for three callers: the plain import command, a launcher that reads progress
 * lines, and the --disc option. They check that the source exists before classifying it, then hand
 * it to import_game_data with a printer that turns ImportProgress reports into text. Each printer
 * goes in through std::ref, so the one object keeps its stream and the last file name it printed
 * from report to report. The command's results go to standard output, while percentages go to the
 * error stream.
 */
#include "vantrel/import/import_command.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/storage/home/exit_kind.hpp"
#include "vantrel/storage/home/imported_game.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage =
    "usage: vantrel import <disc image (.cue, .mds/.mdf, .bin, .iso) or folder>\n"
    "       vantrel import --progress [--game=<path>]";
constexpr std::string_view kGamePrefix = "--game=";

// The flush sends the line out at once, so a launcher on a pipe sees it while the import is still
// running, and it makes a failed write show up in the stream state tested next.
std::expected<void, Error> print_line(std::ostream& out, std::string_view line) {
    out << line << '\n';
    out.flush();
    if (!out) return std::unexpected(Error("writing to standard output failed"));
    return {};
}

std::expected<void, Error> launcher_import(std::span<const std::string> args, std::ostream& out,
                                           const ImportManifests& manifests) {
    // The first --game argument wins; other arguments are not looked at here.
    const auto game_arg = std::find_if(args.begin(), args.end(),
                                       [](const std::string& a) { return a.starts_with(kGamePrefix); });
    // Tested before the --game argument is required, so a launcher that starts again after a
    // finished import gets its success line even without a path.
    if (imported_game_dir()) return print_line(out, "progress 1 Game data already imported");
    if (game_arg == args.end())
        return std::unexpected(Error("no game data imported yet: choose your disc image again"));
    const std::string given = game_arg->substr(kGamePrefix.size());
    if (auto missing = missing_import_source(path_from_text(given))) return std::unexpected(std::move(*missing));
    const ImportSource source = classify_import_source(path_from_text(given));
    // The launcher mode takes disc sources alone; the plain command accepts an installed game and
    // reports it as a usable folder.
    if (std::holds_alternative<import_source::InstalledGame>(source))
        return std::unexpected(Error(fmt::format(
            "{} is an installed game, not a disc image: choose the disc image (.cue, .mds/.mdf, .bin or .iso)",
            given)));
    if (auto p = print_line(out, "progress 0 Reading your disc image"); !p) return p;
    ProgressLinePrinter printer(out);
    auto imported = import_game_data(source, std::ref(printer), manifests);
    if (!imported) return std::unexpected(std::move(imported.error()));
    return print_line(out, "progress 1 Game data imported and verified");
}

}  // namespace

void PercentPrinter::operator()(const ImportProgress& p) {
    // One line per file: repeated reports for the same file are dropped, and so are reports
    // without a file name.
    if (p.file.empty() || p.file == last_) return;
    const std::uint64_t total = p.total == 0 ? 1 : p.total;
    // done × 100 in 128 bits, so that sizes near the top of u64 do not wrap (both compilers
    // the project builds with, for Linux and for Windows, have the type).
    __extension__ using Wide = unsigned __int128;
    // The division rounds down: 2 of 3 bytes gives 200 / 3 = 66. A total of zero was replaced by 1
    // above, so it cannot divide by zero.
    const auto percent = static_cast<std::uint64_t>(static_cast<Wide>(p.done) * 100 / total);
    err_ << fmt::format("{:>3}%  {}\n", percent, p.file);
    last_ = p.file;
}

void ProgressLinePrinter::operator()(const ImportProgress& p) {
    // Unlike PercentPrinter, an empty name is let through when it follows a named file, and it
    // becomes the closing "Checked all game files" line.
    if (p.file == last_) return;
    const double total = static_cast<double>(p.total == 0 ? 1 : p.total);
    const std::string message = p.file.empty() ? std::string("Checked all game files") : "Unpacking " + p.file;
    // The launcher gets a fraction with three decimals, not a percentage: 1 of 4 bytes prints as
    // "progress 0.250".
    out_ << fmt::format("progress {:.3f} {}\n", static_cast<double>(p.done) / total, message);
    out_.flush();
    // A launcher that stopped reading does not stop the import.
    out_.clear();
    last_ = p.file;
}

std::expected<void, Error> run_import_command(std::span<const std::string> args, std::ostream& out,
                                              std::ostream& err, const ImportManifests& manifests) {
    if (args.empty()) return std::unexpected(Error(std::string(kUsage)));
    // The flag may stand anywhere among the arguments and selects the launcher mode before the
    // check for exactly one argument, which "--progress --game=..." would fail.
    if (std::ranges::find(args, std::string("--progress")) != args.end())
        return launcher_import(args, out, manifests);
    if (args.size() != 1) return std::unexpected(Error(std::string(kUsage)));
    if (auto missing = missing_import_source(path_from_text(args[0]))) return std::unexpected(std::move(*missing));
    const ImportSource source = classify_import_source(path_from_text(args[0]));
    PercentPrinter printer(err);
    auto imported = import_game_data(source, std::ref(printer), manifests);
    if (!imported) return std::unexpected(std::move(imported.error()));
    if (std::holds_alternative<import_source::InstalledGame>(source))
        return print_line(out, fmt::format("{} is a usable game folder", path_text(*imported)));
    return print_line(out, fmt::format("imported and verified into {}", path_text(*imported)));
}

std::expected<void, Error> import_from_disc_flag(const fs::path& path, std::ostream& err,
                                                 const ImportManifests& manifests) {
    // Once an import has finished, only a folder is still looked at (listing it, never opening
    // a file in it): an installed game given here is used in place even then.
    const bool imported = imported_game_dir().has_value();
    std::error_code ec;
    // The error code overload does not throw; a path that cannot be examined counts as no folder
    // and is skipped once an import exists.
    if (imported && !fs::is_directory(path, ec)) return {};
    if (missing_import_source(path))
        return std::unexpected(
            Error::typed(ExitKind::WrongDisc, fmt::format("--disc {} does not exist", path_text(path))));
    const ImportSource source = classify_import_source(path);
    if (const auto* installed = std::get_if<import_source::InstalledGame>(&source)) {
        const auto pc_list = parse_manifest(manifests.pc, kPcInstallPrefix);
        // The override is set only after verification succeeds, so a rejected folder leaves the
        // data directory setting as it was.
        if (auto v = verify_installed_game(installed->root, pc_list); !v) return v;
        set_data_dir_override(installed->root);
        return {};
    }
    // Reached with a finished import when the folder is not an installed game: the existing import
    // is kept and nothing is read from the folder.
    if (imported) return {};
    PercentPrinter printer(err);
    auto result = import_game_data(source, std::ref(printer), manifests);
    if (!result) {
        Error& e = result.error();
        // An import error in its own words (a build without the release's manifest) has no
        // headline above it to blame the disc: the option's line keeps those words first.
        if (const ExitKind* kind = e.find<ExitKind>(); kind && e.cause_count() == 0)
            return std::unexpected(Error::typed(*kind, fmt::format("--disc {}: {}", path_text(path), e.message())));
        // Other errors keep their causes and gain the option and path as context.
        return std::unexpected(std::move(e).context(fmt::format("--disc {}", path_text(path))));
    }
    err << fmt::format("imported and verified into {}\n", path_text(*result));
    return {};
}

}  // namespace vantrel
