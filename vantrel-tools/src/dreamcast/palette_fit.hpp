#pragma once
// The palettes of the Dreamcast's direct-colour sprites. The PC draws those sprites with 8-bit
// indices into palettes of its executable; each Dreamcast sprite is fitted against every
// window of the PC executable that could be a palette, and is later re-indexed into the best
// one when the Dreamcast keeps the same bytes, or into a palette of its own otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "dreamcast/sprite_alignment.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"

namespace vantrel::tools {

struct CandidatePalette {
    std::uint32_t address = 0;
    Palette colours{};
};

// Every 16-byte step of the PC executable's two palette ranges whose 1024 bytes are readable
// and not all zero, in address order.
std::vector<CandidatePalette> candidate_palettes(const PeImage& pc);

// Per PC index: the pixels counted and the sums of their colour.
struct IndexStats {
    std::uint64_t count = 0;
    double r = 0, g = 0, b = 0;
};
using PaletteStats = std::array<IndexStats, 256>;

// Over the pixels whose PC index is not 0 and whose Dreamcast pixel is opaque (alpha >= 128).
PaletteStats palette_stats(std::span<const std::uint8_t> pc_indices, std::span<const std::uint8_t> dc_rgba);

// The mean L1 colour distance over the counted pixels between each index's mean colour and
// the palette's colour; 0 when nothing was counted.
double palette_error(const PaletteStats& stats, const Palette& palette);

struct PaletteFit {
    double error = 0;
    std::uint32_t address = 0;
    bool operator==(const PaletteFit&) const = default;
};

struct FitRecord {
    PaletteFit best;
    std::size_t pc_index = 0;
    std::optional<PaletteFit> second;
};

// The best two candidates, ties in address order. Needs at least one candidate.
FitRecord fit_palette(const PaletteStats& stats, std::span<const CandidatePalette> candidates, std::size_t pc_index);

// One record per PC picture matched to a direct-colour Dreamcast picture, in PC order. Fails
// naming `exe_name` when a sprite is to be fitted and there is no candidate.
std::expected<std::vector<FitRecord>, Error> fit_sprite_palettes(const SpriteAlignment& alignment,
                                                                 std::span<const SpritePicture> pc,
                                                                 std::span<const SpritePicture> dc,
                                                                 std::span<const CandidatePalette> candidates,
                                                                 std::string_view exe_name);

void print_fit_report(std::span<const FitRecord> records, std::ostream& out);

// The map's `quantise` and `own_palette` lines (its segments complete), with their report line.
// An `own-palette` id beyond 16 bits fails.
std::expected<void, Error> fill_palette_lines(std::span<const FitRecord> records, const PeImage& pc, const PeImage& dc,
                        std::span<const DcTilemap> dc_maps, dreamcast::DreamcastMap& map, std::ostream& out);

// The ids of a DC_DUMP value: comma-separated hexadecimal, "0x" prefixes removed; pieces that
// do not read are left out.
std::vector<std::uint64_t> dump_ids(std::string_view value);

// Side-by-side PNG pictures of the listed PC sprites and their Dreamcast match, under
// `folder` (created with its parents) as "sprite-{:03x}.png". Unmatched ids are skipped.
std::expected<void, Error> write_dump_pictures(const std::filesystem::path& folder, std::span<const std::uint64_t> ids,
                                               const SpriteAlignment& alignment, std::span<const SpritePicture> pc,
                                               std::span<const SpritePicture> dc, std::span<const FitRecord> records,
                                               std::span<const CandidatePalette> candidates);

}  // namespace vantrel::tools
