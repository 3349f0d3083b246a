/*
 * Checks a folder of game data by giving each file found one verdict and printing a tally.
 * run_check walks the root and asks reader_for, by path and name, for a reader; parse_data_file
 * then runs it over the whole file. A path without a reader is looked up with known_file_note, and
 * one that has neither keeps the default verdict. A file that cannot be read or parsed becomes a
 * failed verdict rather than an error, so the walk goes on. Afterwards the files needed at start
 * are looked for in the same list, and a lacking one counts as a failure.
 */
#include "release/data_check.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "data/file_records.hpp"
#include "data/game_exe.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/part_block.hpp"
#include "vantrel/formats/parts.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/route.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/formats/texture_rom.hpp"

namespace vantrel::tools {

namespace {

using Bytes = std::span<const std::uint8_t>;

// These helpers build the verdicts of the readers: the text is a summary on success and the reason
// on failure, and run_check prints it after the path.
FileVerdict parsed(std::string summary) { return {CheckOutcome::Parsed, std::move(summary)}; }
FileVerdict failed(std::string error) { return {CheckOutcome::Failed, std::move(error)}; }
FileVerdict failed(const FormatError& e) { return failed(to_string(e)); }

// An MPEG pack start code whose header has the MPEG-1 marker bits 0010 in its first byte.
FileVerdict check_movie(Bytes bytes) {
    // The size test comes first because the fifth byte is read. Its high four bits must be 0010:
    // 0x21 passes, 0x44 does not.
    if (bytes.size() > 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0xBA &&
        (bytes[4] >> 4) == 0x2)
        return parsed("MPEG-1 program stream (playback postponed, D2)");
    return failed("not an MPEG-1 program stream");
}

// Unpacks and parses each entry that is present and throws the result away; what counts is that
// each step succeeds. The first failure ends the check and names its entry.
FileVerdict check_parts(Bytes bytes) {
    auto archive = Rom2::parse(bytes);
    if (!archive) return failed(archive.error());
    std::size_t present = 0;
    for (std::size_t i = 0; i < archive->count(); ++i) {
        const auto entry = archive->entry(i);
        if (!entry) continue;
        // Numbers the present entries alone, from 0. If places 0 and 1 are absent, a fault in
        // place 2 is reported as "entry 0".
        const std::size_t h = present++;
        // The packed data starts after two bytes, and subspan(2) on a shorter entry would be out
        // of range.
        if (entry->size() < 2) return failed(fmt::format("entry {}: too short", h));
        auto body = unpack_parts(entry->subspan(2));
        if (!body) return failed(fmt::format("entry {}: {}", h, to_string(body.error())));
        auto blocks = parse_part_blocks(*body);
        if (!blocks) return failed(fmt::format("entry {}: {}", h, to_string(blocks.error())));
    }
    return parsed(fmt::format("{} model parts", archive->count()));
}

// File-name key: the last component in lower case.
std::string data_check_name_key(std::string_view rule_path) {
    // "install/DATA/CG.ROM" gives "cg.rom"; a path without a slash is taken whole.
    const auto slash = rule_path.rfind('/');
    return ascii_lower(slash == std::string_view::npos ? rule_path : rule_path.substr(slash + 1));
}

// A file at any depth below "disc/" (the path in lower case).
bool below_disc(std::string_view lower_path) {
    // "disc/" is five characters long, so the longer size demands something after the slash.
    return lower_path.starts_with("disc/") && lower_path.size() > 5;
}

// Files known by name below "disc/"; unused places of `names` stay empty.
struct NameRule {
    // The installer rule fills all 13 places, so a further name there needs a larger array.
    std::array<std::string_view, 13> names;
    std::string_view note;
};

// What the game opens at start, below the data root.
constexpr std::string_view kStartFiles[] = {
    "install/Program_Executable_Files/BIN/ravlo3k.exe",
    "install/Program_Executable_Files/DATA/cg.rom",
    "install/Program_Executable_Files/DATA/tbl.rom",
};

}  // namespace

// Explains files that have no reader, by folder first and then by name. The result views a string
// literal, so it stays valid after the local strings are gone.
std::optional<std::string_view> known_file_note(std::string_view rule_path) {
    const std::string lower = ascii_lower(rule_path);
    // Folder rules win over name rules: a setup.exe below "disc/directx6/" is described as
    // DirectX, not as the InstallShield installer.
    if (lower.starts_with("disc/directx6/"))
        return "Microsoft DirectX 6.1 / DirectX Media redistributable";
    if (lower.starts_with("disc/driver/") || lower.starts_with("driver/"))
        return "official controller driver (Win9x game-port VxD) and its installer; see docs/recon.md";
    if (lower.starts_with("setup-support/")) return "InstallShield runtime support files";
    // The name rules hold at any depth below "disc/" and nowhere else, so a readme.txt in another
    // folder gets no note from them.
    if (!below_disc(lower)) return std::nullopt;
    static const NameRule kRules[] = {
        {{"data1.cab"}, "InstallShield 5 cabinet holding the game (extracted to install/)"},
        {{"setup.exe", "setup.ini", "setup.ins", "setup.lid", "_sys1.cab", "os.dat", "lang.dat",
          "data.tag", "_isdel.exe", "_setup.dll", "_user1.cab", "layout.bin", "_inst32i.ex_"},
         "InstallShield 5 installer"},
        {{"readme.txt"}, "Japanese README (install notes, driver tips)"},
        {{"autorun.exe", "autorun.inf", "autorun.ini", "autorun.bmp", "ravlo3k.ico"},
         "CD autorun launcher"},
    };
    const std::string name = data_check_name_key(lower);
    for (const NameRule& rule : kRules)
        for (const std::string_view n : rule.names)
            if (!n.empty() && n == name) return rule.note;
    return std::nullopt;
}

// Picks the reader by location and file name; the contents are not looked at. The folder between
// "install/" and the name does not matter, so a "TEX01.ROM" at any depth there is read as a
// texture file.
std::optional<DataReader> reader_for(std::string_view rule_path) {
    if (!rule_path.starts_with("install/")) return std::nullopt;
    // Exact names first, then the "tex" and "parts" families, then route files.
    const std::string key = data_check_name_key(rule_path);
    if (key == "cg.rom") return DataReader::CgArt;
    if (key == "tbl.rom") return DataReader::TblRom;
    if (key == "bgm.rom") return DataReader::BgmRom;
    if (key == "effect.rom") return DataReader::EffectRom;
    if (key == "komachi.dat") return DataReader::Movie;
    if (key == "ravlo3k.exe" || key == "ravlosetting.exe") return DataReader::Executable;
    if (key.starts_with("tex") && key.ends_with(".rom")) return DataReader::TexRom;
    if (key.starts_with("parts") && key.ends_with(".rom")) return DataReader::Parts;
    if (key.ends_with(".com")) return DataReader::Route;
    return std::nullopt;
}

// Runs one reader over the whole file and reduces its result to a verdict. The parsed objects live
// just long enough to supply the counts in the summary.
FileVerdict parse_data_file(DataReader reader, Bytes bytes) {
    switch (reader) {
        case DataReader::CgArt: {
            auto art = CgArt::parse(bytes);
            if (!art) return failed(art.error());
            // A tile is decoded only when drawn: one cut off by the file's end shows here.
            for (std::size_t i = 0; i < art->tile_count(); ++i)
                if (auto tile = art->tile(i); !tile) return failed(fmt::format("tile {}: {}", i, to_string(tile.error())));
            return parsed(fmt::format("{} tiles", art->tile_count()));
        }
        case DataReader::TblRom: {
            auto entries = read_tbl_rom(bytes);
            if (!entries) return failed(entries.error());
            return parsed(fmt::format("{} tilemaps", entries->size()));
        }
        case DataReader::BgmRom: {
            auto tracks = read_bgm_rom(bytes);
            if (!tracks) return failed(tracks.error());
            return parsed(fmt::format("{} BGM tracks", tracks->size()));
        }
        case DataReader::EffectRom: {
            auto effects = read_effect_rom(bytes);
            if (!effects) return failed(effects.error());
            return parsed(fmt::format("{} effects", effects->size()));
        }
        case DataReader::Movie: return check_movie(bytes);
        case DataReader::Executable: {
            // Headers that parse are not enough: damaged_section then looks at the image, and its
            // text, if there is one, becomes the failure.
            auto image = PeImage::parse(bytes);
            if (!image) return failed(image.error());
            if (auto cut = damaged_section(*image)) return failed(std::move(*cut));
            return parsed(fmt::format("PE32, {} sections", image->sections.size()));
        }
        case DataReader::TexRom: {
            auto rom = TexRom::parse(bytes);
            if (!rom) return failed(rom.error());
            return parsed(fmt::format("{} pages, {} rects", rom->pages.size(), rom->rects.size()));
        }
        case DataReader::Parts: return check_parts(bytes);
        case DataReader::Route: {
            auto route = Route::parse(bytes);
            if (!route) return failed(route.error());
            return parsed(fmt::format("route, {} main-line points", route->main_line_points().size()));
        }
    }
    // Reached when the value matches none of the cases above. A new reader needs its own case, or
    // its files fail with this text.
    return failed("no reader");
}

// Returns true when nothing failed and nothing was unknown. An Error is returned just when the
// folder itself cannot be walked; trouble with a single file is counted and printed instead.
std::expected<bool, Error> run_check(const std::filesystem::path& root, bool verbose,
                                     std::ostream& out) {
    auto files = walk_files(root);
    if (!files) return std::unexpected(std::move(files.error()).context("reading " + path_display_text(root)));
    std::uint32_t counts[4] = {};
    for (const std::filesystem::path& file : *files) {
        auto relative = relative_path_text(root, file);
        // The rules work on the path relative to the root with forward slashes. If no relative
        // path can be had, the full path stands in for it.
        const std::string rule_path = relative ? *relative : path_text(file);
        std::string shown = relative ? shown_record_path(rule_path) : path_display_text(file);
#ifdef _WIN32
        // Applied to the shown text alone, because the rules match on '/'. A quoted form is left
        // as it is.
        if (relative && !shown.starts_with('"')) std::replace(shown.begin(), shown.end(), '/', '\\');
#endif
        // Stays at its default when neither a reader nor a note is found, and is then handled by
        // the switch like the rest.
        FileVerdict verdict;
        if (const auto reader = reader_for(rule_path)) {
            auto bytes = read_whole_file(file);
            if (!bytes) verdict = failed(bytes.error().short_form());
            else verdict = parse_data_file(*reader, *bytes);
        } else if (const auto note = known_file_note(rule_path)) {
            verdict = {CheckOutcome::Documented, std::string(*note)};
        }
        switch (verdict.outcome) {
            case CheckOutcome::Parsed:
                // Good and documented files are printed on request, while failed and unknown ones
                // are printed whether or not verbose is set.
                if (verbose) out << fmt::format("ok       {}: {}\n", shown, verdict.text);
                break;
            case CheckOutcome::Documented:
                if (verbose) out << fmt::format("doc      {}: {}\n", shown, verdict.text);
                break;
            case CheckOutcome::Failed: out << fmt::format("FAILED   {}: {}\n", shown, verdict.text); break;
            case CheckOutcome::Unknown: out << fmt::format("UNKNOWN  {}\n", shown); break;
        }
        // The enum value is the index, and the last line reads 0 to 3 as parsed, documented,
        // failed and unknown, so the enumerators must keep that order.
        ++counts[static_cast<int>(verdict.outcome)];
    }
    // The files the game cannot start without: a folder that lacks one is not a data folder it
    // runs from, whatever else parsed.
    for (const std::string_view needed : kStartFiles) {
        // Searches the walked list, ignoring ASCII case, so a folder with "CG.ROM" satisfies
        // "cg.rom". A file that is there but did not parse counts as present and is not counted
        // twice.
        const bool present = std::any_of(files->begin(), files->end(), [&](const std::filesystem::path& file) {
            auto relative = relative_path_text(root, file);
            return relative && ascii_lower(*relative) == ascii_lower(needed);
        });
        if (present) continue;
        std::string shown(needed);
#ifdef _WIN32
        std::replace(shown.begin(), shown.end(), '/', '\\');
#endif
        // With an error code is_directory does not throw; if the query fails it returns false and
        // the file is reported as missing.
        std::error_code ec;
        if (std::filesystem::is_directory(root / path_from_text(needed), ec))
            out << fmt::format("FAILED   {}: a folder where the file should be\n", shown);
        else
            out << fmt::format("MISSING  {}\n", shown);
        // A lacking file is not among those walked, so the four counts can add up to more than the
        // number of files printed. With 10 files parsed and one start file missing, the line reads
        // 10 files, 10 parsed, 1 failed.
        ++counts[static_cast<int>(CheckOutcome::Failed)];
    }
    out << fmt::format("{} files: {} parsed, {} documented, {} failed, {} unknown\n", files->size(),
                       counts[0], counts[1], counts[2], counts[3]);
    return counts[2] == 0 && counts[3] == 0;
}

}  // namespace vantrel::tools
