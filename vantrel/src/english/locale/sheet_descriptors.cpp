/*
 * Reads the rectangles of sprite sheets out of the game's executable and uses them to turn
 * catalogue entries into tbl keys. read_sheet_descriptors fills a SheetDescriptors,
 * EntryTarget::resolve looks targets up in it, collect_tbl_overrides chooses the entries that
 * apply to this image, and resolve_overrides maps each key to its parts. The first failure stops
 * the work and is returned.
 */
#include "vantrel/english/locale/sheet_descriptors.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "vantrel/english/locale/catalogue_cache.hpp"

namespace vantrel::locale {

namespace {

constexpr const char* kLabel = "sheet descriptors";
constexpr std::size_t kDescriptorSize = 6;

// Descriptor bytes are signed in the executable: 0 and anything above 127 reach to the edge.
std::uint8_t edge_or(std::uint8_t v) { return v == 0 || v > 127 ? 0 : v; }

}  // namespace

// Each row is a sheet id with the tables that describe it, by address and descriptor count. The
// rectangles of two tables are joined in this order, so index 0 of sheet 0x54d comes from 0x48c584
// and index 1 from 0x48c58a.
const std::vector<SheetRow>& sheet_rows() {
    static const std::vector<SheetRow> rows = {
        {0x513, {{0x47c778, 5}}},
        {0x4fa, {{0x47c584, 37}}},
        {0x4fb, {{0x47c664, 37}}},
        {0x544, {{0x48bbb0, 29}}},
        {0x54d, {{0x48c584, 1}, {0x48c58a, 1}}},
        {0x53f, {{0x486184, 1}, {0x48618a, 1}}},
        {0x50b, {{0x47c538, 5}}},
    };
    return rows;
}

// Each item is the sheet a Dreamcast image uses, the PC sheet it stands in for, and the most
// descriptors to read for it.
const std::vector<DreamcastSheet>& dreamcast_sheets() {
    static const std::vector<DreamcastSheet> sheets = {
        {0x55f, 0x50b, 4}, {0x560, 0x513, 5}, {0x561, 0x53f, 2}, {0x564, 0x544, 28}};
    return sheets;
}

std::expected<SheetDescriptors, Error> read_sheet_descriptors(const PeImage& image) {
    SheetDescriptors out;
    out.dreamcast = image.is_dreamcast();
    for (const SheetRow& row : sheet_rows()) {
        std::uint16_t id = row.sheet;
        std::optional<std::uint32_t> limit;
        if (out.dreamcast) {
            auto head = image.table_at_va(row.tables.front().va, 2, kLabel);
            if (!head) return std::unexpected(Error(std::move(head.error())));
            auto found = head->u16_at(0);
            if (!found) return std::unexpected(Error(std::move(found.error())));
            const auto& dc = dreamcast_sheets();
            const auto it = std::find_if(dc.begin(), dc.end(), [&](const DreamcastSheet& d) {
                return d.sheet == *found && d.pc_sheet == row.sheet;
            });
            if (it != dc.end()) {
                id = it->sheet;
                limit = it->limit;
            } else if (*found != row.sheet) {
                continue;
            }
        }
        std::vector<SubRect> rects;
        for (const DescriptorTable& table : row.tables) {
            const std::uint32_t n = limit ? std::min(table.count, *limit) : table.count;
            auto reader = image.table_at_va(table.va, n * kDescriptorSize, kLabel);
            if (!reader) return std::unexpected(Error(std::move(reader.error())));
            for (std::uint32_t i = 0; i < n; ++i) {
                // A descriptor is a two-byte sheet id and four rectangle bytes, so number 3 starts
                // at byte 18 and its rectangle at byte 20.
                const std::size_t at = i * kDescriptorSize;
                auto named = reader->u16_at(at);
                if (!named) return std::unexpected(Error(std::move(named.error())));
                // A wrong id means the table is not the expected one, and failing here keeps stray
                // bytes from being used as rectangles.
                if (*named != id)
                    return std::unexpected(Error(fmt::format("descriptor {:#x}+{} names tbl {:#x}, expected sheet {:#x}",
                                                             table.va, i, *named, id)));
                std::array<std::uint8_t, 4> b{};
                for (std::size_t k = 0; k < 4; ++k) {
                    auto v = reader->u8_at(at + 2 + k);
                    if (!v) return std::unexpected(Error(std::move(v.error())));
                    b[k] = *v;
                }
                rects.push_back({b[0], b[1], b[2], b[3]});
            }
            // The limit covers the whole row: for 0x561 it is 2, the first table uses 1 and leaves
            // 1 for the second.
            if (limit) *limit -= n;
        }
        // Stored under the id found in the image, so a sheet replaced by 0x55f is not found under
        // 0x50b.
        out.rects[id] = std::move(rects);
    }
    return out;
}

// Only a Sheet target needs the descriptors; the others carry their rectangle. Its bytes pass
// through edge_or, so 127 stays 127 while 200 becomes 0.
std::expected<TblKey, Error> EntryTarget::resolve(const SheetDescriptors& descriptors) const {
    if (const auto* t = std::get_if<Tbl>(&value)) return TblKey{t->tbl, t->rect};
    if (const auto* r = std::get_if<Rect>(&value)) return TblKey{r->tbl, r->rect};
    const auto& s = std::get<Sheet>(value);
    const auto it = descriptors.rects.find(s.tbl);
    if (it == descriptors.rects.end() || s.index >= it->second.size())
        return std::unexpected(Error(fmt::format("sheet {:#x} descriptor {} not read", s.tbl, s.index)));
    const SubRect& d = it->second[s.index];
    return TblKey{s.tbl, {edge_or(d.col), edge_or(d.row), edge_or(d.w), edge_or(d.h)}};
}

// Dreamcast entries go first so that they can displace ordinary ones with the same key; for other
// images they are ignored. The results point into the catalogue, which must outlive them.
std::expected<std::vector<ResolvedEntry>, Error> collect_tbl_overrides(const Catalogue& catalogue,
                                                                       const SheetDescriptors& descriptors) {
    std::vector<ResolvedEntry> out;
    std::set<TblKey> taken;
    if (descriptors.dreamcast) {
        for (const CatalogueEntry& e : catalogue.entries) {
            if (!e.dreamcast) continue;
            auto key = e.target.resolve(descriptors);
            if (!key) return std::unexpected(std::move(key.error()));
            taken.insert(*key);
            // An entry without parts has still claimed its key above, so it suppresses the
            // ordinary entry and adds nothing itself.
            if (!e.parts.empty()) out.push_back({&e, key->tbl, key->rect});
        }
    }
    for (const CatalogueEntry& e : catalogue.entries) {
        if (e.dreamcast) continue;
        if (const auto* s = std::get_if<EntryTarget::Sheet>(&e.target.value); s && !descriptors.rects.contains(s->tbl))
            continue;
        auto key = e.target.resolve(descriptors);
        if (!key) return std::unexpected(std::move(key.error()));
        // Ordinary keys are not added to taken, so two ordinary entries with one key both go
        // through and resolve_overrides reports them.
        if (taken.contains(*key)) continue;
        out.push_back({&e, key->tbl, key->rect});
    }
    return out;
}

std::expected<TranslationOverrides, Error> resolve_overrides(const Catalogue& catalogue,
                                                             const SheetDescriptors& descriptors) {
    auto resolved = collect_tbl_overrides(catalogue, descriptors);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    TranslationOverrides out;
    out.language = catalogue.language;
    for (const ResolvedEntry& r : *resolved) {
        const TblKey key{r.tbl, r.rect};
        if (out.parts.contains(key))
            return std::unexpected(Error(fmt::format("two entries for tbl {:#x} {} ({})", r.tbl, debug_form(r.rect),
                                                     debug_form(r.entry->target))));
        out.parts.emplace(key, r.entry->parts);
    }
    return out;
}

std::expected<TranslationOverrides, Error> resolve_overrides(std::string_view language,
                                                             const std::optional<std::filesystem::path>& locale_dir,
                                                             const SheetDescriptors& descriptors) {
    auto catalogue = cached_catalogue(language, locale_dir);
    if (!catalogue) return std::unexpected(std::move(catalogue.error()));
    return resolve_overrides(**catalogue, descriptors);
}

}  // namespace vantrel::locale
