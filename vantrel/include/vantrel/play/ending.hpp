#pragma once
// The ending's tables, read from the executable when its staff roll is laid out: the per-stage
// closing rows, the station pairs, three small sets and three words, the two palettes of its
// pages, and the two staff text lists (the full ending's and the plain one's), which
// `ending_item_list` groups into the credits of the roll. Beside them the two palette fades
// the ending and its pictures run.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::sprites {
struct SpriteLayer;
}

namespace vantrel::play {

namespace ending_va {
inline constexpr std::uint32_t rows = 0x4587DC;   // + 36 × i, i = 0..19
inline constexpr std::uint32_t pairs = 0x4665C4;  // the HUD's station pairs
inline constexpr std::uint32_t set_a = 0x465D8C;
inline constexpr std::uint32_t set_b = 0x465DD0;
inline constexpr std::uint32_t set_c = 0x465500;  // the cab HUD's first caption row
inline constexpr std::uint32_t word_a = 0x465518;
inline constexpr std::uint32_t word_b = 0x4676B4;  // the u32 at +4
inline constexpr std::uint32_t word_c = 0x458AAC;  // the u32 at +4
inline constexpr std::uint32_t full_texts = 0x45811C;   // rows at + 12 + 48 × k
inline constexpr std::uint32_t plain_texts = 0x457A5C;
inline constexpr std::uint32_t palette_4 = 0x488290;
inline constexpr std::uint32_t palette_11 = 0x488E90;
}  // namespace ending_va

inline constexpr std::size_t kStaffRowsMax = 64;  // while 12 + 48 k < 3084
inline constexpr std::uint16_t kStaffListEnd = 0xFFFF;

// One staff text row: art, x, y, a fourth word, the group size and a sixth word.
struct StaffRow {
    std::uint16_t art = 0, x = 0, y = 0, word3 = 0, group = 0, word5 = 0;
    bool operator==(const StaffRow&) const = default;
};

struct EndingPalette {
    std::uint8_t index = 0;
    std::array<std::uint32_t, 256> colours{};
    bool operator==(const EndingPalette&) const = default;
};

struct EndingTables {
    std::vector<StaffRow> full, plain;
    std::array<std::array<std::int32_t, 9>, 20> rows{};
    std::array<std::array<std::uint16_t, 2>, 93> pairs{};
    std::array<EndingPalette, 2> palettes{};  // 4 and 11
    std::array<std::uint16_t, 12> set_a{}, set_b{};
    std::array<std::uint16_t, 7> set_c{};
    std::uint16_t word_a = 0, word_b = 0, word_c = 0;
    bool operator==(const EndingTables&) const = default;

    // Reads in this order: rows, pairs, set_a, set_b, set_c, the two palettes, the full and
    // the plain staff texts, word_a, word_b, word_c; the first failed read is returned as it
    // is. Tables fail as "ending tables", the palettes as the image's own errors.
    static std::expected<EndingTables, FormatError> load(const PeImage& image);
};

struct StaffItemPlacement {
    std::uint16_t art = 0, x = 0, y = 0;
    bool operator==(const StaffItemPlacement&) const = default;
};

// One credit of the roll: the index of its first row and the sprites it shows.
struct StaffGroup {
    std::uint64_t start = 0;
    std::vector<StaffItemPlacement> items;
    bool operator==(const StaffGroup&) const = default;
};

// The credits of the full or the plain list; plain rows sit 8 pixels higher (y wraps as u16).
// A group's size word counts its rows (arts of 0 or below, as i16, are skipped but counted);
// a size of 0 or below gives an empty group and the next starts one row on. A size that runs
// past the list takes the rows that are there.
std::vector<StaffGroup> ending_item_list(const EndingTables& tables, bool full);

// A palette fade: the target colours, its length and the steps left; a fade-in also names the
// palette it writes.
struct Fade {
    std::array<std::uint32_t, 256> colours{};
    std::int32_t length = 0;
    std::int32_t remaining = 0;
    std::uint8_t palette = 0;
};

inline constexpr std::uint8_t kFadeOutPalette = 23;

// One step of the fade to black into palette 23: every colour scaled by
// (remaining - 1) / length; true while the fade was still running.
bool fade_out_step(Fade& fade, sprites::SpriteLayer& layer);
// One step of the fade-in into the fade's palette: scaled by (length - remaining) / length, the
// last step the colours themselves; true while the fade was still running.
bool palette_fade(Fade& fade, sprites::SpriteLayer& layer);

// A colour word with its three colour bytes scaled by `factor` (each truncated and kept within
// 0 to 255; a factor that is not a number gives 0) and its top byte 0.
std::uint32_t scale_colour(std::uint32_t colour, double factor);

}  // namespace vantrel::play
