/*
 * Writes a catalogue entry's target as a short readable key and gathers palette records by slot.
 */
#include "vantrel/english/locale/entry_key.hpp"

#include <fmt/format.h>

#include <variant>

namespace vantrel::locale {

// A Dreamcast entry for index 3 of sheet 0x55f gives "dreamcast sheet 0x55f #3"; a rectangle
// target ends in its name instead.
std::string format_entry_key(const CatalogueEntry& entry) {
    const std::string_view prefix = entry.dreamcast ? "dreamcast " : "";
    if (const auto* t = std::get_if<TblTarget>(&entry.target.value)) return fmt::format("{}tbl {:#x}", prefix, t->tbl);
    if (const auto* s = std::get_if<SheetTarget>(&entry.target.value))
        return fmt::format("{}sheet {:#x} #{}", prefix, s->tbl, s->index);
    const auto& r = std::get<RectTarget>(entry.target.value);
    return fmt::format("{}sheet {:#x} {}", prefix, r.tbl, r.name);
}

std::map<std::uint8_t, Palette> collect_palette_map(std::span<const SlotPalette> records) {
    std::map<std::uint8_t, Palette> map;
    // A later record for the same slot replaces the earlier one.
    for (const SlotPalette& p : records) map[p.slot] = p.colours;
    return map;
}

}  // namespace vantrel::locale
