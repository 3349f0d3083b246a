/*
 * Reads a catalogue of texts from TOML into a Catalogue and answers which entries cover whole
 * tilemaps. parse_catalogue sends each top-level table to the reader for its section, and the
 * readers fill the one result it owns; tbl and sheet entries go through parse_entry, whichever
 * section holds them. Failures travel up as Error values, some with a path added by wrap, and the
 * first one ends the parse. Tables are walked in sorted key order, so the same input gives the
 * same entry order and the same first error. The Catalogue lookups at the end then settle common
 * against Dreamcast entries.
 */
#include "vantrel/english/locale/catalogue.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "vantrel/base/parse_number.hpp"
#include "vantrel/storage/config/toml.hpp"
#include "vantrel/formats/text_decode.hpp"
#include "vantrel/english/locale/port_setting_keys.hpp"

namespace vantrel::locale {

namespace {

using lettering::Align;
using lettering::Backdrop;
using lettering::BoxStyle;
using lettering::PartLayout;
using lettering::ShadowSpec;

// The spaces belong to the separator, so piece_count sees two pieces in "A · B" but one in "A·B".
constexpr std::string_view kMiddleDotSeparator = " \u00B7 ";
// Highest id read_names accepts for station plates, inclusive: 92 or 0x5c passes, 93 is refused.
constexpr std::uint16_t kLastStationNameId = 92;

// The keys of a table in ascending byte order of their text, whatever order the reader keeps.
std::vector<std::pair<std::string_view, const toml::node*>> sorted(const toml::table& t) {
    // The pairs hold views and pointers into the table, so the table must outlive the result.
    // Order is by text and not by number: "10" comes before "9", and "0x10" before both.
    std::vector<std::pair<std::string_view, const toml::node*>> out;
    out.reserve(t.size());
    for (auto&& [k, v] : t) out.emplace_back(k.str(), &v);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        // string_view compares through char_traits<char>, which orders as unsigned bytes; the
        // explicit form keeps that independent of the library.
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                            [](char x, char y) {
                                                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                            });
    });
    return out;
}

// The next code point of valid UTF-8 (the reader hands over nothing else); a stray byte reads
// as itself, which is never white space above 0x7F.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The caller must pass i below s.size(). The lead byte gives the length: 0xC2 means two bytes,
    // so C2 B7 becomes (2 << 6) | 0x37 = 0xB7, and i moves on by 2.
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (b >= 0x80 && b < 0xC0) {
        ++i;
        return b;
    }
    // A sequence cut off by the end of the text would be read past it. i jumps to the end instead,
    // so a loop such as the one in is_blank stops.
    if (i + n > s.size()) {
        i = s.size();
        return 0xFFFD;
    }
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    i += n;
    return cp;
}

// Empty, or only characters with the White_Space property.
bool is_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!is_unicode_white_space(next_code_point(s, i))) return false;
    return true;
}

// One more than the number of separators, so even empty text counts as one piece. parse_entry
// compares these counts to see that kanji and text list the same number of names.
std::size_t piece_count(std::string_view s) {
    std::size_t n = 1;
    for (std::size_t at = s.find(kMiddleDotSeparator); at != std::string_view::npos;
         at = s.find(kMiddleDotSeparator, at + kMiddleDotSeparator.size()))
        ++n;
    return n;
}

std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

std::string catalogue_quoted(std::string_view s) { return fmt::format("\"{}\"", s); }

// A value that must be a non-blank string; the path names it in both failures.
std::expected<std::string, Error> text_value(const toml::node& v, const std::string& path) {
    const auto* s = v.as_string();
    if (!s) return fail(path);
    if (is_blank(s->get())) return fail(path + ": empty text");
    return s->get();
}

std::expected<FontChoice, Error> font_value(const toml::node& v) {
    const auto* s = v.as_string();
    if (s && s->get() == "body") return FontChoice::Body;
    if (s && s->get() == "display") return FontChoice::Display;
    return fail("font must be body or display");
}

// One of `names`, mapped to the enumerator of the same position.
template <class E, std::size_t N>
std::expected<E, Error> choice(const toml::node& v, const std::array<std::string_view, N>& names,
                               std::string_view message) {
    // The position is cast straight to E, so the names must stand in the enumerators' order,
    // counted from 0. A value that is not a string gets the same message as an unknown word.
    if (const auto* s = v.as_string())
        for (std::size_t i = 0; i < N; ++i)
            if (s->get() == names[i]) return static_cast<E>(i);
    return fail(std::string(message));
}

std::expected<bool, Error> boolean(const toml::node& v, std::string_view key) {
    if (const auto* b = v.as_boolean()) return b->get();
    return fail(fmt::format("{} must be a boolean", key));
}

// A range check with the integer parser's words for the two sides.
std::optional<std::string> out_of_range(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    // Callers test the 64-bit value here before they narrow it, since a cast of 65536 to 16 bits
    // would quietly give 0.
    if (v < lo) return "number too small to fit in target type";
    if (v > hi) return "number too large to fit in target type";
    return std::nullopt;
}

// Reads [x, y, w, h] with each value from 0 to 65535; the position may be 0, the size may not. The
// name is the key for the messages, which lets region, ink and shadow_ink share this function.
std::expected<PixelRect, Error> parse_pixel_rect(const toml::node& v, std::string_view name) {
    const auto* a = v.as_array();
    if (!a) return fail(fmt::format("{} must be [x, y, w, h] in pixels", name));
    if (a->size() != 4) return fail(fmt::format("{} must have 4 numbers", name));
    std::array<std::uint16_t, 4> n{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto* k = (*a)[i].as_integer();
        if (!k) return fail(fmt::format("{} values must be integers", name));
        if (auto e = out_of_range(k->get(), 0, 65535)) return fail(*e);
        n[i] = static_cast<std::uint16_t>(k->get());
    }
    if (n[2] == 0 || n[3] == 0) return fail(fmt::format("empty {}", name));
    return PixelRect{n[0], n[1], n[2], n[3]};
}

std::string shadow_message() { return "shadow must be true, false, [dx, dy] or [dx, dy, \"extrude\"]"; }

// Three forms are accepted: true and false give found and none, [1, 2] gives an offset, and [1, 2,
// "extrude"] gives an extrusion. A third element other than that word is refused with the general
// message.
std::expected<ShadowSpec, Error> parse_shadow(const toml::node& v) {
    if (const auto* b = v.as_boolean()) return b->get() ? ShadowSpec::found() : ShadowSpec::none();
    const auto* a = v.as_array();
    if (!a || (a->size() != 2 && a->size() != 3)) return fail(shadow_message());
    const auto* dx = (*a)[0].as_integer();
    const auto* dy = (*a)[1].as_integer();
    if (!dx || !dy) return fail(shadow_message());
    const bool extrude = a->size() == 3;
    if (extrude) {
        const auto* word = (*a)[2].as_string();
        if (!word || word->get() != "extrude") return fail(shadow_message());
    }
    // The limit is tested on the 64-bit values, which makes the casts to int8_t below lossless.
    if (dx->get() < -8 || dx->get() > 8 || dy->get() < -8 || dy->get() > 8)
        return fail("shadow offsets must be -8 to 8");
    if (dx->get() == 0 && dy->get() == 0) return fail("shadow offset (0, 0)");
    const auto x = static_cast<std::int8_t>(dx->get());
    const auto y = static_cast<std::int8_t>(dy->get());
    return extrude ? ShadowSpec::extrude(x, y) : ShadowSpec::offset(x, y);
}

// One key of an entry or a part into the part being built.
std::expected<void, Error> parse_entry_keys(std::string_view key, const toml::node& v, EntryPart& part) {
    // Stores a parsed value or hands its error on. On failure the field keeps what it had, which
    // for a part may be a value inherited from the entry.
    const auto set = [](auto& field, auto value) -> std::expected<void, Error> {
        if (!value) return std::unexpected(std::move(value.error()));
        field = std::move(*value);
        return {};
    };
    // text, rect and parts are not known here: parse_entry and parse_part take their own keys
    // first, so a rect inside a part ends at the unknown field error.
    if (key == "region") return set(part.region, parse_pixel_rect(v, key));
    if (key == "ink") return set(part.ink, parse_pixel_rect(v, key));
    if (key == "shadow_ink") return set(part.shadow_ink, parse_pixel_rect(v, key));
    if (key == "font") return set(part.font, font_value(v));
    if (key == "align")
        return set(part.align, choice<Align>(v, std::array<std::string_view, 3>{"left", "center", "right"},
                                             "align must be left, center or right"));
    if (key == "style")
        return set(part.style, choice<BoxStyle>(v, std::array<std::string_view, 3>{"auto", "plain", "boxed"},
                                                "style must be auto, plain or boxed"));
    if (key == "backdrop")
        return set(part.backdrop, choice<Backdrop>(v, std::array<std::string_view, 3>{"art", "solid", "grid"},
                                                   "backdrop must be art, solid or grid"));
    if (key == "layout")
        return set(part.layout, choice<PartLayout>(v, std::array<std::string_view, 2>{"ink", "cell"},
                                                   "layout must be ink or cell"));
    if (key == "vertical") return set(part.vertical, boolean(v, key));
    if (key == "outline") return set(part.outline, boolean(v, key));
    if (key == "gradient") return set(part.gradient, boolean(v, key));
    if (key == "group_outline") return set(part.group_outline, boolean(v, key));
    if (key == "group" || key == "shared_group") {
        const auto* s = v.as_string();
        if (!s) return fail(fmt::format("{} must be a string", key));
        if (s->get().empty()) return fail(fmt::format("empty {}", key));
        (key == "group" ? part.group : part.shared_group) = s->get();
        return {};
    }
    if (key == "kanji") {
        const auto* s = v.as_string();
        if (!s) return fail("kanji must be a string");
        if (is_blank(s->get())) return fail("empty kanji");
        part.kanji = s->get();
        return {};
    }
    if (key == "line_height") {
        // TOML keeps integers and floats apart, so both are asked for: 1 and 1.0 mean the same
        // height. Both limits are allowed values.
        double h;
        if (const auto* i = v.as_integer()) h = static_cast<double>(i->get());
        else if (const auto* f = v.as_floating_point()) h = f->get();
        else return fail("line_height must be a number");
        // Written so that NaN fails too.
        if (!(h >= 0.5 && h <= 3.0)) return fail("line_height must be 0.5 to 3");
        part.line_height = static_cast<float>(h);
        return {};
    }
    if (key == "shadow") return set(part.shadow, parse_shadow(v));
    return fail(fmt::format("unknown field {}", key));
}

// Starts from a copy of the entry's own settings and lets the part's keys override them. With font
// display on the entry, a part without a font keeps display and a part with font body changes to
// body.
std::expected<EntryPart, Error> parse_part(const toml::node& v, const EntryPart& entry_level) {
    const auto* t = v.as_table();
    if (!t) return fail("each part must be a table");
    EntryPart part = entry_level;
    bool has_text = false;
    for (const auto& [key, value] : sorted(*t)) {
        // Text is noted by a flag rather than by its content, because blank text can be valid in a
        // part and must be told from a missing key.
        if (key == "text") {
            const auto* s = value->as_string();
            if (!s) return fail("text");
            part.text = s->get();
            has_text = true;
            continue;
        }
        if (auto r = parse_entry_keys(key, *value, part); !r) return std::unexpected(std::move(r.error()));
    }
    if (!has_text) return fail("part without text");
    // Tested after the loop so that a region inherited from the entry counts as well as one of the
    // part's own.
    if (!part.region) return fail("a part needs a region");
    return part;
}

std::expected<SubRect, Error> parse_rect(const toml::node& v) {
    const auto* a = v.as_array();
    if (!a) return fail("rect must be [col, row, w, h]");
    if (a->size() != 4) return fail("rect must have 4 numbers");
    std::array<std::uint8_t, 4> n{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto* k = (*a)[i].as_integer();
        if (!k) return fail("rect values must be integers");
        // Values must fit a signed byte and negative ones become 0: -3 is stored as 0, 127 stays
        // 127, and 128 is an error. Clamping comes before the cast, which would otherwise turn -3
        // into 253.
        if (auto e = out_of_range(k->get(), -128, 127)) return fail(*e);
        n[i] = static_cast<std::uint8_t>(std::max<std::int64_t>(k->get(), 0));
    }
    return SubRect{n[0], n[1], n[2], n[3]};
}

// What one entry yields before its target is known. After a successful parse_entry there is at
// least one part; rect stays unset when the key is absent, which read_sheets must be able to tell.
struct ParsedEntry {
    std::vector<EntryPart> parts;
    std::optional<SubRect> rect;
};

std::expected<ParsedEntry, Error> parse_entry(const toml::node& v) {
    if (const auto* s = v.as_string()) {
        if (is_blank(s->get())) return fail("empty text");
        EntryPart part;
        part.text = s->get();
        return ParsedEntry{{std::move(part)}, std::nullopt};
    }
    const auto* t = v.as_table();
    if (!t) return fail("entry must be a string or a table");
    ParsedEntry out;
    EntryPart entry_level;
    // Optional, so that an empty text still counts as given and is reported as empty, not as
    // missing.
    std::optional<std::string> text;
    const toml::node* parts = nullptr;
    for (const auto& [key, value] : sorted(*t)) {
        if (key == "rect") {
            auto r = parse_rect(*value);
            if (!r) return std::unexpected(std::move(r.error()));
            out.rect = *r;
        } else if (key == "text") {
            const auto* s = value->as_string();
            if (!s) return fail("text must be a string");
            text = s->get();
        } else if (key == "parts") {
            // Kept for after the loop. In sorted order parts comes before region, shadow and
            // style, so parsing it here would copy an entry level that still lacks them.
            parts = value;
        } else if (auto r = parse_entry_keys(key, *value, entry_level); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    if (text && parts) return fail("give either text or parts, not both");
    if (!text && !parts) return fail("entry without text");
    if (text) {
        entry_level.text = std::move(*text);
        out.parts.push_back(std::move(entry_level));
    } else {
        const auto* a = parts->as_array();
        if (!a) return fail("parts must be an array of tables");
        if (a->empty()) return fail("parts is empty");
        for (const auto& element : *a) {
            auto part = parse_part(element, entry_level);
            if (!part) return std::unexpected(std::move(part.error()));
            out.parts.push_back(std::move(*part));
        }
    }
    // A part with a region of its own may be blank (it erases the lettering there), as long as
    // the entry says something somewhere.
    if (std::all_of(out.parts.begin(), out.parts.end(), [](const EntryPart& p) { return is_blank(p.text); }))
        return fail("empty text");
    for (const EntryPart& p : out.parts)
        if (!p.region && is_blank(p.text)) return fail("empty text");
    // Run on the finished parts, so a kanji value inherited from the entry is held against each
    // part's own text. Kanji "X · Y" fits "A · B" with 2 pieces each, but not "A".
    for (const EntryPart& p : out.parts)
        if (p.kanji && piece_count(*p.kanji) != piece_count(p.text))
            return fail(fmt::format("kanji {}: not one per name of {}", catalogue_quoted(*p.kanji), catalogue_quoted(p.text)));
    return out;
}

std::unexpected<Error> wrap(Error e, std::string context) {
    return std::unexpected(std::move(e).context(std::move(context)));
}

std::expected<std::uint16_t, Error> id_key(std::string_view key, std::string_view what) {
    auto id = parse_id_key(key);
    if (!id) return wrap(Error(std::move(id.error())), fmt::format("{} key {}", what, catalogue_quoted(key)));
    return *id;
}

// [tbl] or [dreamcast.tbl]; only the latter takes `false`.
std::expected<void, Error> read_entry_section(const toml::table& t, bool dreamcast, Catalogue& c) {
    for (const auto& [key, value] : sorted(t)) {
        auto id = id_key(key, "tbl");
        if (!id) return std::unexpected(std::move(id.error()));
        // false under dreamcast becomes an entry without parts on the whole tilemap. In
        // whole_tilemap_entries it still hides the common entry of the same id, and the sprite
        // lookups then skip it for having no parts. In the common section, and for true,
        // parse_entry reports the boolean as an error.
        if (dreamcast && value->is_boolean() && !value->as_boolean()->get()) {
            c.entries.push_back({{}, {EntryTarget::Tbl{*id, {}}}, true});
            continue;
        }
        auto entry = parse_entry(*value);
        if (!entry) return wrap(std::move(entry.error()), fmt::format("tbl.{}", key));
        // Without a rect the target holds a default SubRect, which whole_tilemap_entries
        // recognises as the whole tilemap.
        c.entries.push_back({std::move(entry->parts), {EntryTarget::Tbl{*id, entry->rect.value_or(SubRect{})}}, dreamcast});
    }
    return {};
}

std::expected<void, Error> read_sheets(const toml::table& t, bool dreamcast, Catalogue& c) {
    // Two levels of tables: the outer key is the sheet id, the inner key either a descriptor index
    // or a free name. Under sheet 0x50b the key 4 passes, since that sheet has 5 descriptors, and
    // 5 fails.
    for (const auto& [sheet_key, sheet_value] : sorted(t)) {
        auto sheet = id_key(sheet_key, "sheet");
        if (!sheet) return std::unexpected(std::move(sheet.error()));
        const auto* cells = sheet_value->as_table();
        if (!cells) return fail(fmt::format("sheet.{}", sheet_key));
        for (const auto& [key, value] : sorted(*cells)) {
            const std::string path = fmt::format("sheet.{}.{}", sheet_key, key);
            auto entry = parse_entry(*value);
            if (!entry) return wrap(std::move(entry.error()), path);
            EntryTarget target;
            // Digits alone (one '+' allowed) that fit 64 bits index a descriptor; any other
            // key names a rectangle.
            const auto index = parse_int<std::uint64_t>(key);
            if (index) {
                const auto count = sheet_descriptor_count(*sheet);
                if (!count) return fail(fmt::format("{}: sheet {:#x} has no descriptor table", path, *sheet));
                if (*index >= *count) return fail(fmt::format("{}: index \u2265 {}", path, *count));
                if (entry->rect) return fail(fmt::format("{}: rect on a descriptor", path));
                target.value = EntryTarget::Sheet{*sheet, *index};
            } else {
                if (!entry->rect) return fail(fmt::format("{}: a named sheet entry needs a rect", path));
                target.value = EntryTarget::Rect{*sheet, std::string(key), *entry->rect};
            }
            c.entries.push_back({std::move(entry->parts), std::move(target), dreamcast});
        }
    }
    return {};
}

// Treats every key but tbl as sheet, so callers must have ruled out other names, as
// parse_catalogue and read_dreamcast do.
std::expected<void, Error> read_section(std::string_view key, const toml::table& t, bool dreamcast, Catalogue& c) {
    if (key == "tbl") return read_entry_section(t, dreamcast, c);
    return read_sheets(t, dreamcast, c);
}

// Holds the same two sections again, one level down, and reads them with the dreamcast flag set.
// The flag marks the entries and allows false in tbl.
std::expected<void, Error> read_dreamcast(const toml::table& t, Catalogue& c) {
    for (const auto& [key, value] : sorted(t)) {
        if (key != "tbl" && key != "sheet") return fail(fmt::format("unknown section dreamcast.{}", key));
        const auto* inner = value->as_table();
        if (!inner) return wrap(Error(fmt::format("[{}] must be a table", key)), fmt::format("dreamcast.{}", key));
        if (auto r = read_section(key, *inner, true, c); !r)
            return wrap(std::move(r.error()), fmt::format("dreamcast.{}", key));
    }
    return {};
}

std::expected<void, Error> read_meta(const toml::table& t, std::optional<std::string>& language,
                                     std::optional<std::string>& name) {
    for (const auto& [key, value] : sorted(t)) {
        if (key != "language" && key != "name") return fail(fmt::format("unknown field meta.{}", key));
        const auto* s = value->as_string();
        if (!s) return fail(fmt::format("meta.{} must be a string", key));
        (key == "language" ? language : name) = s->get();
    }
    return {};
}

std::expected<void, Error> read_names(const toml::table& t, std::string_view section, bool station_ids,
                                      std::vector<std::pair<std::uint16_t, std::string>>& out) {
    for (const auto& [key, value] : sorted(t)) {
        auto id = id_key(key, section);
        if (!id) return std::unexpected(std::move(id.error()));
        if (station_ids && *id > kLastStationNameId)
            return fail(fmt::format("{}.{}: not a station-name id", section, key));
        auto text = text_value(*value, fmt::format("{}.{}", section, key));
        if (!text) return std::unexpected(std::move(text.error()));
        // Two spellings of one id, such as 0x10 and 16, are different TOML keys, so both pairs are
        // kept, in sorted order.
        out.emplace_back(*id, std::move(*text));
    }
    return {};
}

constexpr std::array<std::string_view, 7> kCaptionKinds{"depart_clear", "depart_reduce", "depart_caution",
                                                         "depart_restrict", "pass", "stop", "name"};

std::expected<void, Error> read_caption(const toml::table& t, Catalogue& c) {
    for (const auto& [key, value] : sorted(t)) {
        if (key == "font" || key == "banner_font") {
            auto font = font_value(*value);
            if (!font) return wrap(std::move(font.error()), fmt::format("caption.{}", key));
            (key == "font" ? c.caption_font : c.banner_font) = *font;
        } else if (key == "staff_kanji") {
            const auto* s = value->as_string();
            if (!s) return fail("caption.staff_kanji");
            // The placeholder must be present, otherwise the kanji would have nowhere to go. The
            // text around it is free.
            if (s->get().find("{kanji}") == std::string::npos) return fail("caption.staff_kanji: no {kanji}");
            c.staff_kanji = s->get();
        } else if (std::find(kCaptionKinds.begin(), kCaptionKinds.end(), key) != kCaptionKinds.end()) {
            auto text = text_value(*value, fmt::format("caption.{}", key));
            if (!text) return std::unexpected(std::move(text.error()));
            c.captions.emplace_back(std::string(key), std::move(*text));
        } else {
            return fail(fmt::format("unknown caption kind {}", catalogue_quoted(key)));
        }
    }
    return {};
}

// Serves subtitle and ui alike: known decides whether a key is valid, and unknown is the start of
// the message when it is not. A misspelt key is therefore an error and not silently ignored.
std::expected<void, Error> read_keyed_texts(const toml::table& t, std::string_view section,
                                            bool (*known)(std::string_view), std::string_view unknown,
                                            std::vector<std::pair<std::string, std::string>>& out) {
    for (const auto& [key, value] : sorted(t)) {
        if (!known(key)) return fail(fmt::format("{} {}", unknown, catalogue_quoted(key)));
        auto text = text_value(*value, fmt::format("{}.{}", section, key));
        if (!text) return std::unexpected(std::move(text.error()));
        out.emplace_back(std::string(key), std::move(*text));
    }
    return {};
}

const std::vector<std::string_view>& build_ui_keys() {
    // Built once, on the first call, and shared from then on. The list holds views, so the keys
    // from port_setting_ui_keys must stay alive as long as the literals do, to the end of the
    // program.
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> k = {
            // Port Settings page
            "title", "options_item", "group_text", "group_display", "group_3d", "group_sound", "group_saves",
            "on", "off", "hud_original", "hud_enhanced", "scaling_smooth", "scaling_integer", "scaling_nearest",
            "scale_auto", "font_bundled", "display_font_same", "texture_pack_none", "distance_original",
            "distance_2x", "distance_3x", "distance_max", "resampler_linear", "resampler_nearest",
            "resampler_sinc", "movie_smooth", "movie_sharp", "movie_nearest", "status_now", "status_stage",
            "status_restart", "status_flag", "status_env", "status_file",
            // legends, hints and marks
            "legend_keys", "legend_pad", "legend_levers", "hint_select", "hint_confirm", "hint_cancel",
            "hint_back", "hint_change", "hint_toggle", "hint_next", "hint_back_to_menu", "hint_resume",
            "mark_saved",
            // gamepad page
            "pad_title", "pad_power_dpad", "pad_power_shoulders", "pad_brake_dpad", "pad_brake_stick",
            "pad_brake_shoulders", "pad_a", "pad_x", "pad_b", "pad_view", "pad_menu", "pad_y", "pad_note",
            // setup screen
            "setup_title", "setup_intro", "setup_intro2", "setup_empty", "setup_mouse", "setup_pad",
            "setup_pad_ps", "setup_keys", "setup_places", "setup_back", "setup_done", "setup_failed",
            "setup_archive", "setup_unknown", "setup_checking", "setup_importing", "setup_use_here",
            "setup_tag_installed", "setup_tag_disc", "setup_tag_parent", "setup_tag_image", "setup_tag_archive",
            // the screens drawn for Dreamcast data
            "exit_title", "record_title", "replay_mark", "calibrate_power_title", "calibrate_brake_title",
            "calibrate_power", "calibrate_brake", "calibrate_off", "calibrate_release", "calibrate_emergency",
            // control-mode panels
            "controls_mode_0", "controls_mode_1", "controls_mode_2", "controls_mode_3", "controls_mode_4",
            "controls_mode_5", "controls_mode_6", "keys_down_up", "keys_right_left", "keys_power", "keys_brake",
            "keys_power_hold", "keys_numpad_1_8", "keys_numpad_9", "keys_numpad_0", "keys_brake_notch",
            "keys_brake_eb", "keys_brake_release", "keys_one_lever", "keys_horn", "keys_enter", "keys_r",
            "keys_esc", "joy_stick", "joy_levers", "joy_button_1", "joy_button_2", "joy_button_3",
            "joy_two_levers", "joy_one_lever", "joy_controller_levers", "joy_horn_cancel"};
        for (std::string_view s : port_setting_ui_keys()) k.push_back(s);
        return k;
    }();
    return keys;
}

}  // namespace

// The prefix picks the base: 0x4fa gives 4 * 256 + 250 = 1274, and 1274 gives the same id. Only a
// lower-case 0x counts as a prefix, and values above 65535 do not fit.
std::expected<std::uint16_t, std::string> parse_id_key(std::string_view key) {
    if (key.starts_with("0x")) return parse_int<std::uint16_t>(key.substr(2), 16);
    return parse_int<std::uint16_t>(key, 10);
}

// Unlike parse_id_key this insists on the prefix, so plain decimal 26 is not a sound code while
// 0x1a is.
bool is_sound_code_key(std::string_view key) {
    return key.starts_with("0x") && parse_int<std::uint16_t>(key.substr(2), 16).has_value();
}

// Four kinds of key pass: a name from the list, one sound code such as 0x1a, two codes joined as
// 0x1a_0x2b, and seq_0x followed by a hexadecimal number of up to 64 bits.
bool is_known_subtitle_key(std::string_view key) {
    static constexpr std::array<std::string_view, 24> kTemplates{
        "approach_pass", "approach_stop", "next_station", "arriving", "signal", "block_signal",
        "home_signal", "signal_home", "signal_starting", "repeater", "repeater_home", "repeater_starting",
        "main_home", "main_starting", "aspect_clear", "aspect_reduce", "aspect_caution", "aspect_restricted",
        "aspect_stop", "aspect_high_speed", "aspect_limit", "limit", "limit_speed", "limit_lifted"};
    if (std::find(kTemplates.begin(), kTemplates.end(), key) != kTemplates.end()) return true;
    if (is_sound_code_key(key)) return true;
    // Splits at the first underscore only. In 0x1a_0x2b_0x3c the second half is 0x2b_0x3c, which
    // is no number, so three codes are refused.
    if (const auto at = key.find('_'); at != std::string_view::npos &&
                                       is_sound_code_key(key.substr(0, at)) && is_sound_code_key(key.substr(at + 1)))
        return true;
    return key.starts_with("seq_0x") && parse_int<std::uint64_t>(key.substr(6), 16).has_value();
}

const std::vector<std::string_view>& known_ui_keys() { return build_ui_keys(); }

bool is_known_ui_key(std::string_view key) {
    const auto& keys = build_ui_keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The count is an exclusive limit: 37 allows indices 0 to 36. No value means that no descriptor
// table is known for the sheet, and read_sheets then refuses number keys for it.
std::optional<std::uint64_t> sheet_descriptor_count(std::uint16_t sheet) {
    switch (sheet) {
    case 0x4fa: return 37;
    case 0x4fb: return 37;
    case 0x50b: return 5;
    case 0x513: return 5;
    case 0x53f: return 2;
    case 0x544: return 29;
    case 0x54d: return 2;
    // the Dreamcast data's own sheets
    case 0x55f: return 4;
    case 0x560: return 5;
    case 0x561: return 2;
    case 0x564: return 28;
    default: return std::nullopt;
    }
}

std::string debug_form(const SubRect& r) {
    return fmt::format("SubRect {{ col: {}, row: {}, w: {}, h: {} }}", r.col, r.row, r.w, r.h);
}

std::string debug_form(const EntryTarget& target) {
    // std::visit requires an overload for each target type, so a new alternative without one here
    // fails to compile. Ids print in decimal: sheet 0x4fa at index 3 reads Sheet { tbl: 1274,
    // index: 3 }.
    struct Visitor {
        std::string operator()(const EntryTarget::Tbl& t) const {
            return fmt::format("Tbl {{ tbl: {}, rect: {} }}", t.tbl, debug_form(t.rect));
        }
        std::string operator()(const EntryTarget::Sheet& t) const {
            return fmt::format("Sheet {{ tbl: {}, index: {} }}", t.tbl, t.index);
        }
        std::string operator()(const EntryTarget::Rect& t) const {
            return fmt::format("Rect {{ tbl: {}, name: {}, rect: {} }}", t.tbl, catalogue_quoted(t.name), debug_form(t.rect));
        }
    };
    return std::visit(Visitor{}, target.value);
}

std::expected<Catalogue, Error> parse_catalogue(std::string_view text) {
    auto doc = parse_toml(text);
    if (!doc) return wrap(Error(std::move(doc.error())), "catalogue is not valid TOML");
    Catalogue c;
    std::optional<std::string> language, name;
    // Sorted order puts dreamcast before sheet and tbl, so Dreamcast entries precede the common
    // ones in c.entries. whole_tilemap_entries does not lean on that order.
    for (const auto& [key, value] : sorted(*doc)) {
        static constexpr std::array<std::string_view, 9> kSections{
            "meta", "tbl", "sheet", "dreamcast", "station_plate", "landmark", "caption", "subtitle", "ui"};
        // This test guards the chain below, whose last branch takes whatever is left as ui. A new
        // section needs both a name here and a branch there.
        if (std::find(kSections.begin(), kSections.end(), key) == kSections.end())
            return fail(fmt::format("unknown section [{}]", key));
        const auto* t = value->as_table();
        if (!t) return fail(fmt::format("[{}] must be a table", key));
        std::expected<void, Error> r;
        if (key == "meta") r = read_meta(*t, language, name);
        else if (key == "tbl" || key == "sheet") r = read_section(key, *t, false, c);
        else if (key == "dreamcast") r = read_dreamcast(*t, c);
        else if (key == "station_plate") r = read_names(*t, key, true, c.station_plates);
        else if (key == "landmark") r = read_names(*t, key, false, c.landmarks);
        else if (key == "caption") r = read_caption(*t, c);
        else if (key == "subtitle") r = read_keyed_texts(*t, key, is_known_subtitle_key, "unknown subtitle key", c.subtitles);
        else r = read_keyed_texts(*t, key, is_known_ui_key, "unknown ui key", c.ui);
        if (!r) return std::unexpected(std::move(r.error()));
    }
    // Checked after the loop since meta may be absent as a whole, in which case read_meta never
    // ran.
    if (!language) return fail("meta.language missing");
    if (!name) return fail("meta.name missing");
    c.language = std::move(*language);
    c.name = std::move(*name);
    return c;
}

// With dreamcast unset only common entries are returned. With it set, Dreamcast entries join them
// and replace common ones of the same id: for tbl 100 given in both, false yields the common entry
// and true the Dreamcast one. Entries for part of a tilemap or for a sheet are left out. The
// pointers lead into entries and hold only while that vector is unchanged.
std::vector<std::pair<std::uint16_t, const CatalogueEntry*>> Catalogue::whole_tilemap_entries(bool dreamcast) const {
    const auto whole_tilemap = [](const CatalogueEntry& e) -> const EntryTarget::Tbl* {
        const auto* t = std::get_if<EntryTarget::Tbl>(&e.target.value);
        return t && t->rect == SubRect{} ? t : nullptr;
    };
    // Collected in a pass of its own because the second pass must know all overriding ids, no
    // matter where they stand. A Dreamcast entry for part of a tilemap is not gathered and leaves
    // the common entry in force.
    std::vector<std::uint16_t> dreamcast_ids;
    if (dreamcast)
        for (const CatalogueEntry& e : entries)
            if (const auto* t = whole_tilemap(e); t && e.dreamcast) dreamcast_ids.push_back(t->tbl);
    std::vector<std::pair<std::uint16_t, const CatalogueEntry*>> out;
    for (const CatalogueEntry& e : entries) {
        const auto* t = whole_tilemap(e);
        if (!t) continue;
        if (!e.dreamcast && std::find(dreamcast_ids.begin(), dreamcast_ids.end(), t->tbl) != dreamcast_ids.end())
            continue;
        if (e.dreamcast && !dreamcast) continue;
        out.emplace_back(t->tbl, &e);
    }
    return out;
}

// Texts of tilemaps with exactly one part. Those with several parts have no single text and are
// left out, as are those switched off by false, which have no parts. If an id occurs twice, the
// later entry wins.
std::map<std::uint16_t, std::string> Catalogue::sprite_texts(bool dreamcast) const {
    std::map<std::uint16_t, std::string> out;
    for (const auto& [tbl, e] : whole_tilemap_entries(dreamcast))
        if (e->parts.size() == 1) out[tbl] = e->parts.front().text;
    return out;
}

// Takes any number of parts, where sprite_texts takes one. The empty list of a switched-off entry
// is skipped, so its id is absent rather than mapped to nothing. The parts are copies and do not
// depend on the catalogue afterwards.
std::map<std::uint16_t, std::vector<EntryPart>> Catalogue::sprite_parts(bool dreamcast) const {
    std::map<std::uint16_t, std::vector<EntryPart>> out;
    for (const auto& [tbl, e] : whole_tilemap_entries(dreamcast))
        if (!e->parts.empty()) out[tbl] = e->parts;
    return out;
}

}  // namespace vantrel::locale
