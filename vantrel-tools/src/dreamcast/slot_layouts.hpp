#pragma once
// Matching of the two releases' slot-layout tables for the Dreamcast map's `layout` lines.
// Both executables hold tables of rows that place sprite slots on the screen: the PC's rows
// hold one group of five values per screen mode (40 bytes), the Dreamcast's a single group
// (10 bytes), and the Dreamcast drops or adds rows here and there. Tables are found by their
// shape, and each PC table is paired with the Dreamcast table whose rows match it best.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::tools {

// x, y, layer, palette, slot.
struct LayoutGroup {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t layer = 0;
    std::int16_t palette = 0;
    std::int16_t slot = 0;
    bool operator==(const LayoutGroup&) const = default;
};

struct FoundLayoutTable {
    std::uint32_t address = 0;  // of its first record
    std::vector<LayoutGroup> rows;
    bool operator==(const FoundLayoutTable&) const = default;
};

// The tables of the image's ".data" and ".rdata" sections, in section and offset order:
// runs of at least two valid records followed by FF FF.
std::vector<FoundLayoutTable> find_pc_layout_tables(const PeImage& image);
std::vector<FoundLayoutTable> find_dc_layout_tables(const PeImage& image);

struct LayoutRowMatch {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (PC row, Dreamcast row), ascending
    std::size_t at_place = 0;  // pairs whose rows also have the same x
};

// A longest common subsequence of the rows, equal when layer, palette and slot are.
LayoutRowMatch match_layout_rows(std::span<const LayoutGroup> pc, std::span<const LayoutGroup> dc);

struct SlotLayoutMatches {
    std::vector<dreamcast::MapLayout> layouts;  // in PC-table order
    std::vector<std::string> notes;             // one per PC table left unmatched
};

// Pairs every PC table with its best Dreamcast table; prints one line per accepted pair.
SlotLayoutMatches match_slot_layouts(const PeImage& pc, const PeImage& dc, std::ostream& out);

}  // namespace vantrel::tools
