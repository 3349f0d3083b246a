#pragma once
// Which 4-byte words of the Dreamcast executable's data hold which words of the PC
// executable's data. Knowing nothing of either program beyond a small pin table, the pairing
// starts from 12-byte windows found once in each, grows runs of agreeing words around them,
// follows pointers into new runs, optionally pairs functions by the data they share, and
// fills the gaps between runs that agree on their shift.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::tools {

struct FunctionLists {
    std::vector<std::uint32_t> pc;  // function starts, ascending, no duplicates
    std::vector<std::uint32_t> dc;
};

struct ExePairing {
    std::vector<dreamcast::MapSeg> segs;   // ascending, adjacent runs merged
    std::vector<std::uint32_t> ptrs;       // mapped words that form a pointer pair
    std::vector<std::uint32_t> sprs;       // 16-bit sprite-id fields, no duplicates
    std::vector<std::uint32_t> diffs;      // mapped words whose values differ unexplained
    std::vector<std::uint32_t> unmapped;   // words with no Dreamcast counterpart
    bool operator==(const ExePairing&) const = default;
};

// How the pairing's hash maps are built; the result must not depend on it.
struct PairingTuning {
    std::size_t reserve = 0;
    bool reverse_insertion = false;
};

struct DataSection {
    std::uint32_t va = 0;
    std::span<const std::uint8_t> bytes;
};

struct PcWord {
    std::uint32_t addr = 0;
    std::uint32_t value = 0;
};

// What the word match reads of the two images.
struct PairingView {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> pc_ranges, dc_ranges;  // every section, [start, end)
    std::vector<DataSection> pc_data, dc_data;  // ".data" and ".rdata"
    std::vector<PcWord> pc_words;               // of the PC data sections, by address, apart
    const dreamcast::DreamcastMap* sprites = nullptr;  // the sprite translation

    PairingView(const PeImage& pc, const PeImage& dc, const dreamcast::DreamcastMap& map);
    std::optional<std::uint32_t> dc_word(std::uint64_t addr) const;
    // The index of the PC word at exactly `addr`.
    std::optional<std::size_t> pc_word_index(std::uint64_t addr) const;
    bool pointer_pair(std::uint32_t p, std::uint32_t q) const;
};

enum class WordMatch { NoCounterpart, Pointer, Match, Mismatch };
WordMatch word_match(const PairingView& view, const PcWord& word, std::int64_t delta);

struct GrownRun {
    std::size_t first = 0;
    std::size_t last = 0;
    std::uint64_t count = 0;
    bool operator==(const GrownRun&) const = default;
};
// The run of agreeing words around PC word i when it lies at Dreamcast address `dc_addr`;
// two mismatches in a row are bridged, a third ends the run.
GrownRun grow_run(const PairingView& view, std::size_t i, std::uint32_t dc_addr);

// Of the map only the sprite translation is used: its sprite lines must be complete.
// Progress goes to `out`.
ExePairing pair_executables(const PeImage& pc, const PeImage& dc, const dreamcast::DreamcastMap& map,
                            const std::optional<FunctionLists>& functions, std::ostream& out,
                            const PairingTuning& tuning = {});

// The PC's ".data" and ".rdata" sections, in table order.
std::vector<dreamcast::MapSection> map_sections(const PeImage& pc);

// A report line for a `ptr` field whose Dreamcast value does not translate to the PC's.
std::optional<std::string> check_pointer(const PeImage& pc, const PeImage& dc, const dreamcast::DreamcastMap& map,
                                         std::uint32_t addr);

// Of the n words from `start`: those without a Dreamcast address, those in the sorted `list`.
std::size_t count_unmapped_words(const dreamcast::DreamcastMap& map, std::uint32_t start, std::uint64_t n);
std::size_t count_listed_words(std::span<const std::uint32_t> list, std::uint32_t start, std::uint64_t n);

// Removes the candidates inside the ranges the builder fills itself, keeping the others' order.
void drop_fixed_const_ranges(std::vector<dreamcast::MapConst>& consts);

}  // namespace vantrel::tools
