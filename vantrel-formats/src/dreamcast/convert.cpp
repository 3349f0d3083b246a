/*
 * Rebuilds the PC version's files from those on a Dreamcast disc, guided by the PC manifest. The
 * executable is converted first through the map, since the sprite conversion needs the result;
 * then the manifest is walked in order, each selected entry gets a rule from its name, and the
 * bytes made for it go to the writer. Reading and writing happen through the caller's callbacks.
 * The first error ends the run, and files already handed to the writer are not taken back.
 */
#include "vantrel/dreamcast/convert.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/dreamcast/exe.hpp"
#include "vantrel/dreamcast/sounds.hpp"
#include "vantrel/dreamcast/sprites.hpp"
#include "vantrel/dreamcast/textures.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/sha256.hpp"

namespace vantrel::dreamcast {

namespace {

constexpr const char* kWhat = "Dreamcast conversion";
constexpr std::string_view kExePath = "BIN/ravlo3k.exe";

using Bytes = std::vector<std::uint8_t>;

// ASCII letters alone change, so the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// How an entry's bytes are obtained. None stands for a name without a rule, which
// convert_dreamcast reports as an error instead of leaving the file out silently.
enum class Rule { Exe, Copy, Sprites, Bgm, Effects, Movie, Texture, None };

// By the table's order: the executable, routes and parts, the fixed names unless the name
// begins with "tex", then textures.
Rule rule_of(const ManifestEntry& entry) {
    // The full path is compared here with its exact case, while the tests below look at the
    // lower-cased file name alone.
    if (entry.path == kExePath) return Rule::Exe;
    const std::string name = ascii_lower(last_component(entry.path));
    // Tested ahead of the prefixes, so a name such as "tex1.com" is copied and not treated as a
    // texture.
    if (name.ends_with(".com")) return Rule::Copy;
    if (name.size() >= 5 && name.starts_with("parts")) return Rule::Copy;
    if (!name.starts_with("tex")) {
        if (name == "cg.rom" || name == "tbl.rom") return Rule::Sprites;
        if (name == "bgm.rom") return Rule::Bgm;
        if (name == "effect.rom") return Rule::Effects;
        if (name == "komachi.dat") return Rule::Movie;
        return Rule::None;
    }
    return Rule::Texture;
}

// A route or parts file: the PC file followed by the disc's zero padding.
std::expected<Bytes, FormatError> unpadded(const ManifestEntry& entry, Bytes dc) {
    // One message serves all three failures: too short, non-zero padding, wrong hash.
    const auto fail = [&] {
        return std::unexpected(FormatError::invalid(
            kWhat, fmt::format("{} is not the PC's file padded to 32 bytes", last_component(entry.path))));
    };
    // This has to come first: it ensures that the size fits size_t and that the iterator below
    // stays inside the buffer.
    if (dc.size() < entry.size) return fail();
    const auto size = static_cast<std::size_t>(entry.size);
    if (!std::all_of(dc.begin() + static_cast<std::ptrdiff_t>(size), dc.end(), [](std::uint8_t b) { return b == 0; }))
        return fail();
    dc.resize(size);
    // The manifest's hash covers the file without padding, so it is taken after the cut. With a
    // manifest size of 1000 and 1024 bytes on the disc, the last 24 must be zero and the first
    // 1000 must match.
    if (sha256(dc) != entry.sha256) return fail();
    return dc;
}

}  // namespace

// Picks the manifest entries that the conversion has to produce; others are passed over. The
// comparison is case-sensitive.
bool classify_pc_path(const ManifestEntry& entry) {
    return entry.path == kExePath || entry.path.starts_with("DATA/");
}

std::expected<void, FormatError> convert_dreamcast(std::span<const ManifestEntry> pc_list,
                                                   const DcFileReader& read, const PcFileWriter& write,
                                                   std::string_view map_text) {
    // Without the map the executable would come out as empty sections that the import's
    // check of a converted executable still accepts.
    if (map_text.empty())
        return std::unexpected(FormatError::invalid(kWhat, "this build has no Dreamcast map"));
    auto map = DreamcastMap::parse(map_text);
    if (!map) return std::unexpected(std::move(map.error()));
    // Kept for the whole run: the sound table is read from this original executable, not from the
    // converted one.
    auto dc_exe = read("RAVLO3K.EXE");
    if (!dc_exe) return std::unexpected(std::move(dc_exe.error()));
    auto mapped = map_dreamcast_exe(*dc_exe, *map);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    const Bytes& exe = mapped->exe;

    // cg.rom and tbl.rom share one rule and come out of one conversion. Whichever is met first
    // writes both, and this flag makes the other a no-op.
    bool sprites_done = false;
    for (const ManifestEntry& entry : pc_list) {
        if (!classify_pc_path(entry)) continue;
        // Files on the disc are looked up by bare upper-case name, so "DATA/parts1.dat" is read as
        // "PARTS1.DAT".
        const std::string dc_name = ascii_upper(last_component(entry.path));
        std::expected<Bytes, FormatError> made = Bytes{};
        switch (rule_of(entry)) {
        case Rule::Exe:
            // A copy, because a sprite entry later in the list still needs the converted
            // executable.
            made = exe;
            break;
        case Rule::Copy: {
            auto dc = read(dc_name);
            if (!dc) return std::unexpected(std::move(dc.error()));
            // A failure here is held in made and reported by the shared check after the switch.
            made = unpadded(entry, std::move(*dc));
            break;
        }
        case Rule::Sprites: {
            if (sprites_done) continue;
            sprites_done = true;
            // This parses the converted executable, whereas the effects rule parses the disc's
            // own.
            auto image = PeImage::parse(exe);
            if (!image) return std::unexpected(std::move(image.error()));
            auto tbl = read("TBL.ROM");
            if (!tbl) return std::unexpected(std::move(tbl.error()));
            auto cg1 = read("CG1.ROM");
            if (!cg1) return std::unexpected(std::move(cg1.error()));
            auto cg2 = read("CG2.ROM");
            if (!cg2) return std::unexpected(std::move(cg2.error()));
            auto art = convert_dc_sprites(*tbl, *cg1, *cg2, *map, *image);
            if (!art) return std::unexpected(std::move(art.error()));
            const std::pair<const char*, const Bytes*> files[] = {{"tbl.rom", &art->tbl_rom},
                                                                  {"cg.rom", &art->cg_rom}};
            for (const auto& [name, bytes] : files) {
                const std::string path = fmt::format("DATA/{}", name);
                // The manifest entry supplies the path and spelling passed to the writer, so the
                // lookup ignores case. A manifest listing just one of the two files is an error.
                const auto it = std::find_if(pc_list.begin(), pc_list.end(),
                                             [&](const ManifestEntry& e) { return equal_ignoring_ascii_case(e.path, path); });
                if (it == pc_list.end())
                    return std::unexpected(FormatError::invalid("PC manifest", fmt::format("no DATA/{}", name)));
                auto written = write(*it, *bytes);
                if (!written) return std::unexpected(std::move(written.error()));
            }
            // Both files are already written, so the shared write below must be skipped.
            continue;
        }
        case Rule::Bgm: {
            auto bgm = read("BGM.ROM");
            if (!bgm) return std::unexpected(std::move(bgm.error()));
            made = convert_dc_bgm(*bgm);
            break;
        }
        case Rule::Effects: {
            auto image = PeImage::parse(*dc_exe);
            if (!image) return std::unexpected(std::move(image.error()));
            // The address is a virtual one in the Dreamcast executable, which is why that image
            // and not the converted one is searched.
            auto table = image->bytes_at_va(kDcSoundTableVa, kDcSoundTableBytes);
            if (!table) return std::unexpected(std::move(table.error()));
            auto effect1 = read("EFFECT1.ROM");
            if (!effect1) return std::unexpected(std::move(effect1.error()));
            auto effect2 = read("EFFECT2.ROM");
            if (!effect2) return std::unexpected(std::move(effect2.error()));
            made = convert_dc_effects(*effect1, *effect2, *table);
            break;
        }
        case Rule::Movie:
            // The movie is passed on byte for byte under the PC's name; a read error is caught
            // after the switch.
            made = read("LOVE_DC_F.SFD");
            break;
        case Rule::Texture: {
            auto tex = read(dc_name);
            if (!tex) return std::unexpected(std::move(tex.error()));
            made = convert_dc_tex_rom(*tex);
            break;
        }
        case Rule::None:
            return std::unexpected(FormatError::invalid(kWhat, fmt::format("no rule for {}", entry.path)));
        }
        // Collects the errors of the rules that assign made directly, so nothing is written for an
        // entry that failed.
        if (!made) return std::unexpected(std::move(made.error()));
        auto written = write(entry, *made);
        if (!written) return std::unexpected(std::move(written.error()));
    }
    return {};
}

}  // namespace vantrel::dreamcast
