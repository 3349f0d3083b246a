#pragma once
// The names by which the developer tools speak of a catalogue entry, and the palettes the game
// sets at start, by the layer palette each one fills.

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/english/locale/catalogue.hpp"

namespace vantrel::locale {

// "tbl 0x3c9", "sheet 0x544 #22", "sheet 0x50b replay", with "dreamcast " in front of an entry
// of a [dreamcast.*] section. Hexadecimal in lower case; a tbl entry's rectangle is not part
// of its key.
std::string format_entry_key(const CatalogueEntry& entry);

// Layer palette → its 256 colours; a later record for one index replaces an earlier one.
std::map<std::uint8_t, Palette> collect_palette_map(std::span<const SlotPalette> records);

}  // namespace vantrel::locale
