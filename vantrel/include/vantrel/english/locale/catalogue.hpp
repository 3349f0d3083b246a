#pragma once
// The english/ folder (docs/architecture.md): the text catalogues, the interface strings and
// translated text parts, captions, subtitles and the board and plate English. It may include
// platform/ and storage/.
//
// A text catalogue: the texts of one language, parsed from one TOML document (en.toml,
// ja.toml, …). The interface strings, the English that replaces the lettering of the source
// game's text sprites, plate and landmark names, caption templates and subtitle lines.
//
// Every list keeps the order in which the parser meets its items: sections and the keys of
// each table in ascending byte order of the key text as written (0x1ac before 0x1ad, 10 before
// 2), so the first error in that order is the one reported.

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/lettering/entry_part.hpp"

namespace vantrel::locale {

using lettering::EntryPart;
using lettering::FontChoice;
using lettering::PixelRect;

struct SheetDescriptors;

// A rectangle of a tilemap in tiles (16 × 16 pixels); all zeros is the whole tilemap.
struct SubRect {
    std::uint8_t col = 0, row = 0, w = 0, h = 0;
    auto operator<=>(const SubRect&) const = default;
};

// The key a translation is stored under: a tilemap (art id) and a rectangle of it.
struct TblKey {
    std::uint16_t tbl = 0;
    SubRect rect;
    auto operator<=>(const TblKey&) const = default;
};

// The variants of an entry's target (what it replaces), as EntryTarget::Tbl, ::Sheet, ::Rect.
// The whole tilemap of tbl.rom (rect all zeros) or a rectangle of it.
struct TblTarget {
    std::uint16_t tbl = 0;
    SubRect rect;
    bool operator==(const TblTarget&) const = default;
};
// One cell of a string sheet, described by a descriptor table in the executable.
struct SheetTarget {
    std::uint16_t tbl = 0;
    std::uint64_t index = 0;
    bool operator==(const SheetTarget&) const = default;
};
// A named tile rectangle of a sheet.
struct RectTarget {
    std::uint16_t tbl = 0;
    std::string name;
    SubRect rect;
    bool operator==(const RectTarget&) const = default;
};

struct EntryTarget {
    using Tbl = TblTarget;
    using Sheet = SheetTarget;
    using Rect = RectTarget;
    std::variant<Tbl, Sheet, Rect> value;

    bool operator==(const EntryTarget&) const = default;

    // The tilemap and rectangle the target names; a Sheet target through the descriptors,
    // failing with "sheet 0x… descriptor N not read" when they hold no such cell.
    std::expected<TblKey, Error> resolve(const SheetDescriptors& descriptors) const;
};

struct CatalogueEntry {
    std::vector<EntryPart> parts;  // empty only for a Dreamcast `false` entry
    EntryTarget target;
    bool dreamcast = false;  // from a [dreamcast.*] section
};

struct Catalogue {
    std::string language;
    std::string name;
    std::vector<CatalogueEntry> entries;
    std::vector<std::pair<std::uint16_t, std::string>> station_plates;
    std::vector<std::pair<std::uint16_t, std::string>> landmarks;
    std::vector<std::pair<std::string, std::string>> captions;  // (kind, template)
    std::vector<std::pair<std::string, std::string>> subtitles;
    std::vector<std::pair<std::string, std::string>> ui;
    std::optional<std::string> staff_kanji;
    FontChoice caption_font = FontChoice::Body;
    FontChoice banner_font = FontChoice::Body;

    // The English a whole name sprite shows: tilemap id → text of every whole-tilemap entry
    // with exactly one part. On Dreamcast data a Dreamcast entry hides the PC entry of its
    // tilemap; on PC data Dreamcast entries take no part.
    std::map<std::uint16_t, std::string> sprite_texts(bool dreamcast) const;
    // The parts of the same whole-tilemap entries, every entry with one part or more; a later
    // entry of a tilemap replaces an earlier one.
    std::map<std::uint16_t, std::vector<EntryPart>> sprite_parts(bool dreamcast) const;

private:
    // The whole-tilemap entries that count on PC or Dreamcast data, in catalogue order.
    std::vector<std::pair<std::uint16_t, const CatalogueEntry*>> whole_tilemap_entries(bool dreamcast) const;
};

// The document, or the first error in key order with its chain of contexts.
std::expected<Catalogue, Error> parse_catalogue(std::string_view text);

// A key of [tbl], [station_plate], [landmark] or a sheet id: "0x" and hexadecimal digits, or
// decimal digits, one '+' allowed before the digits; 0 to 65535.
std::expected<std::uint16_t, std::string> parse_id_key(std::string_view key);

bool is_known_ui_key(std::string_view key);
bool is_known_subtitle_key(std::string_view key);
bool is_sound_code_key(std::string_view key);
// The number of descriptors of a string sheet, none for a sheet without a descriptor table.
std::optional<std::uint64_t> sheet_descriptor_count(std::uint16_t sheet);

// Every [ui] key a catalogue may hold, in the order of its groups.
const std::vector<std::string_view>& known_ui_keys();

// The debug forms used in messages: SubRect { col: 0, row: 27, w: 0, h: 3 },
// Sheet { tbl: 1274, index: 14 }.
std::string debug_form(const SubRect& rect);
std::string debug_form(const EntryTarget& target);

}  // namespace vantrel::locale
