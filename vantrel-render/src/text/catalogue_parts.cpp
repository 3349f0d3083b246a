// The English overrides of a language rendered into one translation table.
//
// Two parallel stages with the calling thread between them: stage 1 renders every part once;
// the caller then counts the outline votes and the shared-group sizes over all overrides in
// their order; stage 2 re-renders the parts larger than their group's target and recolours
// the voted outlines. During stage 2 the votes, sizes, prepared entries and fonts are only read.

#include <algorithm>
#include <cmath>
#include <memory>

#include "vantrel/lettering/analysis.hpp"
#include "vantrel/par/map.hpp"
#include "vantrel/text/catalogue_parts.hpp"

namespace vantrel::text {
namespace {

using lettering::EntryPart;

// The size at which a font of `ratio` has the cap height of the stored pair.
float target_of(const GroupSize& stored, float ratio) {
    // An equal ratio returns the stored size untouched, free of rounding, so the part that set the
    // minimum does not count as larger than its own target. Otherwise 20 at ratio 0.7 becomes 20 ×
    // 0.7 / 0.8 = 17.5 for a font of ratio 0.8.
    return stored.ratio == ratio ? stored.size : stored.size * stored.ratio / ratio;
}

// An empty result means that the group sets no limit: the part has no such group, or no size was
// recorded for it.
std::optional<float> lookup_target(const GroupSizes& sizes, const std::optional<std::string>& name, float ratio) {
    if (!name) return std::nullopt;
    const auto it = sizes.find(*name);
    if (it == sizes.end()) return std::nullopt;
    return target_of(it->second, ratio);
}

// The argmax of the counters 1 to 255, the highest index on equal counts; none without votes.
std::optional<std::uint8_t> vote_winner(const std::array<std::uint32_t, 256>& counts) {
    std::optional<std::uint8_t> best;
    // Index 0 gets no say, even if it was counted.
    for (std::size_t i = 1; i < 256; ++i) {
        if (counts[i] == 0) continue;
        if (!best || counts[i] >= counts[*best]) best = static_cast<std::uint8_t>(i);
    }
    return best;
}

// Votes and shared sizes must be complete before the second stage starts, since any override may
// hold the smallest part or the deciding vote of a group.
TranslationTable run_pipeline(const sprites::SpriteBank& bank, std::span<const CatalogueOverride> overrides,
                              const CatalogueFonts& fonts, std::uint64_t multiple) {
    // A multiple of 0 is treated as 1, and the raised value is also the one stored in the table.
    multiple = std::max<std::uint64_t>(multiple, 1);
    std::vector<std::optional<PreparedEntry>> staged = par::map(
        overrides, 1, [&](const CatalogueOverride& o) { return prepare_catalogue_entry(bank, fonts, multiple, o); });
    std::vector<PreparedEntry> prepared;
    prepared.reserve(staged.size());
    // Overrides that prepare_catalogue_entry turned down are dropped here, so the later steps see
    // valid entries.
    for (auto& p : staged)
        if (p) prepared.push_back(std::move(*p));
    staged.clear();

    OutlineVotes votes;
    GroupSizes shared_sizes;
    for (const PreparedEntry& e : prepared) {
        for (std::size_t k = 0; k < e.parts.size(); ++k) {
            const EntryPart& part = e.parts[k];
            // The vote reads the original art rather than the rendered text, so a part counts even
            // if its first rendering failed.
            if (part.group_outline && part.shared_group) {
                const auto d = lettering::detect_ink_index(part, e.art, e.width, e.height);
                // A new key starts with its counters at zero. The key includes the table number,
                // so one group name used in two tables is voted on separately.
                if (d) ++votes.try_emplace(VoteKey{*part.shared_group, e.key.tbl}).first->second[*d];
            }
            // A size exists only where the first rendering succeeded.
            if (part.shared_group && e.first[k])
                record_min_box(shared_sizes, *part.shared_group, e.first[k]->size,
                               fonts.ratio_for(part));
        }
    }

    auto finished = par::map(std::span<const PreparedEntry>(prepared), 1, [&](const PreparedEntry& e) {
        return finish_catalogue_entry(e, fonts, multiple, votes, shared_sizes);
    });
    TranslationTable table;
    table.multiple = multiple;
    // Two overrides that clip to one key: the later one in the given order stands.
    for (auto& f : finished)
        if (f) table.parts.insert_or_assign(f->first, std::make_shared<const std::vector<TranslatedPart>>(std::move(f->second)));
    return table;
}

}  // namespace

// Keeps the entry with the smallest cap height, size × ratio, because sizes of different fonts do
// not compare directly. With 20 at 0.7 stored (14), 18 at 0.8 (14.4) changes nothing, while 16 at
// 0.8 (12.8) replaces it.
void record_min_box(GroupSizes& map, std::string_view name, float size, float ratio) {
    const auto [it, inserted] = map.try_emplace(name, GroupSize{size, ratio});
    if (!inserted && it->second.size * it->second.ratio > size * ratio) it->second = GroupSize{size, ratio};
}

TranslationTable render_catalogue_parts_for_locale(const sprites::SpriteBank& bank,
                                                   std::span<const CatalogueOverride> overrides,
                                                   const CatalogueFonts& fonts, std::uint64_t multiple) {
    return run_pipeline(bank, overrides, fonts, multiple);
}

// Renders one override by itself. Votes and shared sizes then come from its own parts, so the
// result can differ from the same override rendered among others of its groups.
TranslationTable render_catalogue_parts(const sprites::SpriteBank& bank, const CatalogueOverride& override_,
                                        const CatalogueFonts& fonts, std::uint64_t multiple) {
    return run_pipeline(bank, std::span<const CatalogueOverride>(&override_, 1), fonts, multiple);
}

// Clips the override's window to its table, reads the art beneath it and renders each part once at
// its own size. Gives nothing if the table number or the window's origin lies outside the bank's
// data.
std::optional<PreparedEntry> prepare_catalogue_entry(const sprites::SpriteBank& bank, const CatalogueFonts& fonts,
                                                     std::uint64_t multiple, const CatalogueOverride& o) {
    const auto& entries = bank.entries();
    if (o.tbl >= entries.size()) return std::nullopt;
    const std::int32_t cols = entries[o.tbl].cols, rows = entries[o.tbl].rows;
    // A negative origin moves to 0 without shortening the window: x = -2 with w = 5 becomes x = 0
    // with w = 5, if the table is wide enough.
    const std::int32_t x = std::max<std::int32_t>(o.x, 0), y = std::max<std::int32_t>(o.y, 0);
    if (x >= cols || y >= rows) return std::nullopt;
    // A width that is zero, negative or too large means up to the edge: with cols = 10 and x = 6,
    // w = 3 stays 3 and w = 8 becomes 4.
    const std::int32_t w = o.w > 0 && o.w < cols - x ? o.w : cols - x;
    const std::int32_t h = o.h > 0 && o.h < rows - y ? o.h : rows - y;

    PreparedEntry e;
    e.key = TranslationKey{o.tbl, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                           static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h)};
    e.art = bank.art_indexed(o.tbl, sprites::TileWindow{e.key.x, e.key.y, e.key.w, e.key.h});
    // The window counts tiles of 16 × 16 pixels, so 3 tiles are 48 pixels.
    e.width = static_cast<std::size_t>(w) * 16;
    e.height = static_cast<std::size_t>(h) * 16;
    e.parts = o.parts;
    e.first.reserve(o.parts.size());
    // A failed rendering keeps its empty slot, so first[k] belongs to parts[k]; the later steps
    // rely on this pairing.
    for (const EntryPart& part : o.parts)
        e.first.push_back(render_part(part, e.art, e.width, e.height, fonts.for_part(part), multiple, std::nullopt));
    return e;
}

std::optional<std::pair<TranslationKey, std::vector<TranslatedPart>>> finish_catalogue_entry(
    const PreparedEntry& e, const CatalogueFonts& fonts, std::uint64_t multiple, const OutlineVotes& votes,
    const GroupSizes& shared_sizes) {
    // Sizes of groups local to this entry. They are gathered in a pass of their own because the
    // smallest part may come last.
    GroupSizes group_sizes;
    for (std::size_t k = 0; k < e.parts.size(); ++k)
        if (e.parts[k].group && e.first[k])
            record_min_box(group_sizes, *e.parts[k].group, e.first[k]->size,
                           fonts.ratio_for(e.parts[k]));
    std::vector<TranslatedPart> parts;
    for (std::size_t k = 0; k < e.parts.size(); ++k) {
        if (!e.first[k]) continue;
        auto done = finish_part(e.parts[k], *e.first[k], e, fonts, multiple, votes, shared_sizes, group_sizes);
        if (done) parts.push_back(std::move(*done));
    }
    // An entry without a finished part yields no key, so it cannot replace an earlier entry of the
    // same key with an empty list.
    if (parts.empty()) return std::nullopt;
    return std::pair{e.key, std::move(parts)};
}

// Decides the final picture of one part: shrink it to its groups' target if needed, then give its
// outline the colour its group voted for.
std::optional<TranslatedPart> finish_part(const EntryPart& part, const RenderedPart& first, const PreparedEntry& e,
                                          const CatalogueFonts& fonts, std::uint64_t multiple,
                                          const OutlineVotes& votes, const GroupSizes& shared_sizes,
                                          const GroupSizes& group_sizes) {
    std::optional<std::pair<std::uint8_t, std::uint8_t>> recolour;  // (found outline, winner)
    if (part.group_outline && part.shared_group) {
        const auto it = votes.find(VoteKey{*part.shared_group, e.key.tbl});
        if (it != votes.end()) {
            const auto winner = vote_winner(it->second);
            // Same call and inputs as in the vote count, so this is the index the part itself
            // voted for.
            const auto d = lettering::detect_ink_index(part, e.art, e.width, e.height);
            if (d && winner) recolour = std::pair{*d, *winner};
        }
    }

    const TextFont& font = fonts.for_part(part);
    const float ratio = fonts.ratio_for(part);
    const std::optional<float> a = lookup_target(group_sizes, part.group, ratio);
    const std::optional<float> b = lookup_target(shared_sizes, part.shared_group, ratio);
    // With both limits set the smaller one holds; with one set that one holds; with none the first
    // rendering stands.
    std::optional<float> target = a ? b ? std::optional(std::fmin(*a, *b)) : a : b;

    TranslatedPart out = first.part;
    // Parts are shrunk but not enlarged: one already below the target keeps its first rendering.
    if (target && first.size > *target) {
        auto again = render_part(part, e.art, e.width, e.height, font, multiple, target);
        // If the part cannot be rendered at the target, it is left out rather than shown larger
        // than its group.
        if (!again) return std::nullopt;
        out = std::move(again->part);
    }

    // Must follow the second rendering, which replaces the base and would undo the new colour.
    if (recolour && recolour->first != recolour->second) {
        // The base is held through a shared pointer to const data, so the change is made in a
        // copy.
        std::vector<std::uint8_t> base = *out.base;
        std::replace(base.begin(), base.end(), recolour->first, recolour->second);
        out.base = std::make_shared<const std::vector<std::uint8_t>>(std::move(base));
    }
    return out;
}

}  // namespace vantrel::text
