#pragma once
// The English overrides of a language rendered into one translation table: every part rendered
// once in parallel, then parts sharing a group brought to one cap height and parts sharing an
// outline vote given one outline colour.
//
// The game turns its catalogue's resolved overrides into CatalogueOverride records; nothing
// here reads a catalogue.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantrel/lettering/entry_part.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/render_part.hpp"
#include "vantrel/text/translated_part.hpp"

namespace vantrel::text {

// One override of a catalogue: an art entry, its tile rectangle in tiles (a w or h of 0 or
// less reaches to the end of the art), and the entry's parts in catalogue order.
struct CatalogueOverride {
    std::uint16_t tbl = 0;
    std::int8_t x = 0, y = 0, w = 0, h = 0;
    std::vector<lettering::EntryPart> parts;
};

// A part asking for the display font gets it when there is one, else the body font. The fonts'
// cap-height ratios are measured once, here, rather than for every part.
class CatalogueFonts {
public:
    CatalogueFonts(const TextFont& body, const TextFont* display = nullptr)
        : body_(body), display_(display), body_ratio_(cap_height_ratio(body)),
          display_ratio_(display ? cap_height_ratio(*display) : body_ratio_) {}

    const TextFont& for_part(const lettering::EntryPart& part) const { return uses_display(part) ? *display_ : body_; }
    // cap_height_ratio of the part's font.
    float ratio_for(const lettering::EntryPart& part) const { return uses_display(part) ? display_ratio_ : body_ratio_; }

private:
    bool uses_display(const lettering::EntryPart& part) const {
        return part.font == lettering::FontChoice::Display && display_;
    }
    const TextFont& body_;
    const TextFont* display_;
    float body_ratio_, display_ratio_;
};

// The size of a group's first rendering and the cap-height ratio of its font.
struct GroupSize {
    float size = 0.0f;
    float ratio = 0.0f;
    bool operator==(const GroupSize&) const = default;
};

// Keyed by names held in the overrides, which outlive the maps.
using GroupSizes = std::unordered_map<std::string_view, GroupSize>;

struct VoteKey {
    std::string_view shared_group;
    std::uint16_t tbl = 0;
    bool operator==(const VoteKey&) const = default;
};
struct VoteKeyHash {
    std::size_t operator()(const VoteKey& k) const {
        return std::hash<std::string_view>{}(k.shared_group) * 31 + k.tbl;
    }
};
// One counter per palette index.
using OutlineVotes = std::unordered_map<VoteKey, std::array<std::uint32_t, 256>, VoteKeyHash>;

// An override's art and the first rendering of each of its parts.
struct PreparedEntry {
    std::vector<std::uint8_t> art;                 // width × height palette indices
    std::vector<std::optional<RenderedPart>> first;  // one per part, in the entry's order
    std::span<const lettering::EntryPart> parts;   // the override's, borrowed
    std::size_t width = 0, height = 0;             // in art pixels
    TranslationKey key;                            // the art entry and its clipped tile rectangle
};

// Every override of a language, in any order; a multiple of 0 counts as 1.
TranslationTable render_catalogue_parts_for_locale(const sprites::SpriteBank& bank,
                                                   std::span<const CatalogueOverride> overrides,
                                                   const CatalogueFonts& fonts, std::uint64_t multiple);
// One override alone: its groups are sized and voted among its own parts. At most one key.
TranslationTable render_catalogue_parts(const sprites::SpriteBank& bank, const CatalogueOverride& override_,
                                        const CatalogueFonts& fonts, std::uint64_t multiple);

// Keeps per name the pair with the smallest size × ratio (the cap height in px); an equal
// product keeps the stored pair.
void record_min_box(GroupSizes& map, std::string_view name, float size, float ratio);

// None when the art entry is missing or the rectangle starts beyond the art.
std::optional<PreparedEntry> prepare_catalogue_entry(const sprites::SpriteBank& bank, const CatalogueFonts& fonts,
                                                     std::uint64_t multiple, const CatalogueOverride& override_);
// The key and the finished parts; none when no part is left.
std::optional<std::pair<TranslationKey, std::vector<TranslatedPart>>> finish_catalogue_entry(
    const PreparedEntry& entry, const CatalogueFonts& fonts, std::uint64_t multiple, const OutlineVotes& votes,
    const GroupSizes& shared_sizes);
std::optional<TranslatedPart> finish_part(const lettering::EntryPart& part, const RenderedPart& first,
                                          const PreparedEntry& entry, const CatalogueFonts& fonts,
                                          std::uint64_t multiple, const OutlineVotes& votes,
                                          const GroupSizes& shared_sizes, const GroupSizes& group_sizes);

}  // namespace vantrel::text
