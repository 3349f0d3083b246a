/*
 * Reads, writes and queries the text map that relates addresses and sprite ids of the PC program
 * to those of the Dreamcast one. Parsing cuts the text into lines, drops comments, splits each
 * line into words and lets read_line append a record according to the first word; afterwards it
 * checks the order of the segments and fields. The address lookups build on that order. Writing
 * prints the records grouped by kind in the syntax that the parser reads, so comments and the
 * mixing of kinds in a source text are not kept.
 */
#include "vantrel/dreamcast/dreamcast_map.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/base/hex.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/record_steps.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::dreamcast {

namespace {

constexpr const char* kDreamcastMapWhat = "dreamcast map";

FormatError map_error(std::string detail) { return FormatError::invalid(kDreamcastMapWhat, std::move(detail)); }

// The code point at `i` and its length in bytes. An ill-formed sequence reads as one byte
// that is no white space, so splitting never swallows it.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
    // The index i must be below s.size(). cont checks the bounds of each following byte, so a
    // sequence cut off by the end of the text counts as ill-formed.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char b0 = b(0);
    // Stays 1 on each path that returns 0xFFFD, so the scan resumes at the very next byte.
    len = 1;
    if (b0 < 0x80) return b0;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        len = 2;
        return static_cast<char32_t>((b0 & 0x1F) << 6 | (b(1) & 0x3F));
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        const auto cp = static_cast<char32_t>((b0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
        // Refuses overlong forms and surrogates. E0 80 A0, for instance, would decode to a plain
        // space and split a word where no valid space stands.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
        len = 3;
        return cp;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        const auto cp = static_cast<char32_t>((b0 & 0x07) << 18 | (b(1) & 0x3F) << 12 |
                                              (b(2) & 0x3F) << 6 | (b(3) & 0x3F));
        if (cp < 0x10000 || cp > 0x10FFFF) return 0xFFFD;
        len = 4;
        return cp;
    }
    return 0xFFFD;
}

// The words of a line, split at runs of Unicode white space; leading and trailing white space
// gives no empty word. The line trimmed is the text from the first word's start to the last
// word's end.
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    // npos means that the scan is between words; otherwise this is where the current word began.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        const bool white = is_unicode_white_space(code_point_at(s, i, len));
        if (white && start != std::string_view::npos) {
            words.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!white && start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    // A word that reaches the end of the line has no white space after it to close it.
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

// The words must be views into this same line, since their positions come from pointer
// differences. Used to quote a line in error messages without its indentation or trailing CR.
std::string_view trimmed(std::string_view line, const std::vector<std::string_view>& words) {
    if (words.empty()) return {};
    const char* begin = words.front().data();
    const char* end = words.back().data() + words.back().size();
    return line.substr(static_cast<std::size_t>(begin - line.data()),
                       static_cast<std::size_t>(end - begin));
}

// Returns -1 for anything that is not a hex digit, which read_hex turns into an error.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a hex number of at most 32 bits; the prefix is optional, so "1f" and "0x1f" both give 31.
// Errors quote the word as it was written, prefix included.
std::expected<std::uint32_t, FormatError> read_hex(std::string_view word) {
    std::string_view rest = word;
    // Every leading "0x", so "0x0x10" is 0x10; an upper-case "0X" is not a prefix.
    while (rest.starts_with("0x")) rest.remove_prefix(2);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    // Catches a bare "0x" or "+", which would otherwise read as zero.
    if (rest.empty()) return std::unexpected(map_error(fmt::format("{} is not a hex number", word)));
    std::uint64_t v = 0;
    for (char c : rest) {
        const int d = hex_digit(c);
        if (d < 0) return std::unexpected(map_error(fmt::format("{} is not a hex number", word)));
        v = v * 16 + static_cast<std::uint64_t>(d);
        // Checked at each digit, so v is at most 32 bits wide before it is multiplied and a long
        // word cannot overflow 64 bits. Leading zeros do no harm.
        if (v > 0xFFFFFFFFu)
            return std::unexpected(map_error(fmt::format("{} is not a hex number", word)));
    }
    return static_cast<std::uint32_t>(v);
}

// The narrowing is checked, so 0x10000 is an error and does not turn into 0.
std::expected<std::uint16_t, FormatError> read_hex16(std::string_view word) {
    auto v = read_hex(word);
    if (!v) return std::unexpected(std::move(v.error()));
    if (*v > 0xFFFF) return std::unexpected(map_error(fmt::format("{} over 16 bits", word)));
    return static_cast<std::uint16_t>(*v);
}

// Comma-separated items; an empty item (",," or a comma at an end) fails.
template <class T, class ReadItem>
std::optional<std::vector<T>> read_list(std::string_view text, ReadItem read_item) {
    std::vector<T> out;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // Also catches a trailing comma: after "1,2," the remaining text is empty. It follows that
        // a list read successfully has at least one item, and that read_item can rely on a
        // non-empty one.
        if (item.empty()) return std::nullopt;
        std::optional<T> v = read_item(item);
        if (!v) return std::nullopt;
        out.push_back(*v);
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

// Adapts parse_int to the optional that read_list expects, dropping the reason for a failure; the
// caller reports the whole line instead.
std::optional<std::int32_t> read_decimal(std::string_view item) {
    auto v = parse_int<std::int32_t>(item);
    if (!v) return std::nullopt;
    return *v;
}

// An item is either a plain decimal row index or an "x" followed by a signed 16-bit placeholder
// value: "3,x0,4" gives row 3, a placeholder of 0 and row 4. The item must not be empty, because
// its first character is read unchecked; read_list sees to that.
std::optional<LayoutRow> read_row(std::string_view item) {
    if (item.front() == 'x') {
        auto v = parse_int<std::int16_t>(item.substr(1));
        if (!v) return std::nullopt;
        return LayoutRow{Placeholder{*v}};
    }
    auto v = parse_int<std::uint16_t>(item);
    if (!v) return std::nullopt;
    return LayoutRow{DcRow{*v}};
}

// Reads the numbers of one line left to right; after the first bad one the rest are not
// read and that one's error stands.
class NumberWords {
public:
    std::uint32_t hex(std::string_view w) { return take(read_hex(w)); }
    std::uint16_t hex16(std::string_view w) { return take(read_hex16(w)); }
    // Set once a word has failed. The numbers returned from then on are 0, so callers must test
    // this before they store a record.
    std::optional<FormatError> error;

private:
    template <class T>
    T take(std::expected<T, FormatError> v) {
        // Later words still pass through the parser, but their outcome is dropped here, good or
        // bad, so the message names the leftmost bad word.
        if (error) return 0;
        if (v) return *v;
        error = std::move(v.error());
        return 0;
    }
};

// Reads one line's record into the map; `line_error` is the error of the line as a whole.
std::expected<void, FormatError> read_line(DreamcastMap& map,
                                           const std::vector<std::string_view>& w,
                                           const FormatError& line_error) {
    // The words must not be empty. Each kind demands an exact word count, so a missing or surplus
    // word lands in the last branch just like an unknown kind.
    const std::string_view kind = w[0];
    const std::size_t n = w.size();
    NumberWords r;
    // Whether the line's list, decimal or byte field is well formed.
    bool field_ok = true;
    if (kind == "section" && n == 4) {
        // Braces evaluate their items from left to right, which function arguments in parentheses
        // do not promise. The records below rely on this too for reporting the leftmost bad
        // number.
        const MapSection s{std::string(w[1]), r.hex(w[2]), r.hex(w[3])};
        if (!r.error) map.sections.push_back(s);
    } else if (kind == "pc-sprites" && n == 2) {
        const std::uint16_t v = r.hex16(w[1]);
        // A single value, not a list: if the line occurs again, the later one wins.
        if (!r.error) map.pc_sprites = v;
    } else if (kind == "sprite" && n == 4) {
        const SpriteRun s{r.hex16(w[1]), r.hex16(w[2]), r.hex16(w[3])};
        if (!r.error) map.sprites.push_back(s);
    } else if (kind == "extra" && n == 2) {
        const std::uint16_t v = r.hex16(w[1]);
        if (!r.error) map.extra.push_back(v);
    } else if (kind == "quantise" && n == 3) {
        const MapQuantise q{r.hex16(w[1]), r.hex(w[2])};
        if (!r.error) map.quantise.push_back(q);
    } else if (kind == "own-palette" && n == 2) {
        const std::uint16_t v = r.hex16(w[1]);
        if (!r.error) map.own_palette.push_back(v);
    } else if (kind == "seg" && n == 4) {
        const MapSeg s{r.hex(w[1]), r.hex(w[2]), r.hex(w[3])};
        if (!r.error) map.segs.push_back(s);
    } else if (kind == "ptr" && n == 2) {
        const std::uint32_t v = r.hex(w[1]);
        if (!r.error) map.ptrs.push_back(v);
    } else if (kind == "spr" && n == 2) {
        const std::uint32_t v = r.hex(w[1]);
        if (!r.error) map.sprs.push_back(v);
    } else if (kind == "layout" && n == 4) {
        MapLayout l{r.hex(w[1]), r.hex(w[2]), {}};
        // The list is read only if both addresses were good, so a bad address is reported ahead of
        // a bad list. A record is stored only when it is complete.
        if (!r.error) {
            auto rows = read_list<LayoutRow>(w[3], read_row);
            field_ok = rows.has_value();
            if (rows) {
                l.rows = std::move(*rows);
                map.layouts.push_back(std::move(l));
            }
        }
    } else if (kind == "code" && n == 3) {
        const MapCode c{r.hex(w[1]), r.hex(w[2])};
        if (!r.error) map.codes.push_back(c);
    } else if (kind == "stack" && n == 3) {
        const std::uint32_t pc = r.hex(w[1]);
        if (!r.error) {
            auto values = read_list<std::int32_t>(w[2], read_decimal);
            field_ok = values.has_value();
            if (values) map.stacks.push_back({pc, std::move(*values)});
        }
    } else if (kind == "mode" && n == 3) {
        const std::uint32_t pc = r.hex(w[1]);
        if (!r.error) {
            const auto v = read_decimal(w[2]);
            field_ok = v.has_value();
            if (v) map.modes.push_back({pc, *v});
        }
    } else if (kind == "const" && n == 3) {
        const std::uint32_t pc = r.hex(w[1]);
        if (!r.error) {
            // parse_hex_bytes leaves an odd last digit unread; here it spoils the line.
            auto bytes = w[2].size() % 2 == 0 ? parse_hex_bytes(w[2]) : std::nullopt;
            // The bytes may be any even number of digits, two per byte: "0aff" is 0x0A, 0xFF.
            field_ok = bytes.has_value();
            if (bytes) map.consts.push_back({pc, std::move(*bytes)});
        }
    } else {
        field_ok = false;
    }
    // A bad number names the word itself, which is more exact than the error for the whole line,
    // so it goes first.
    if (r.error) return std::unexpected(std::move(*r.error));
    if (!field_ok) return std::unexpected(line_error);
    return {};
}

// Lines cut at LF; a CR before it is white space and goes with the trimming. A text ending
// in LF has no further line.
template <class F>
void for_each_line(std::string_view text, F f) {
    // Numbers start at 1 and count blank lines as well, so they match what an editor shows.
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        ++number;
        // The callback returns false to stop early. For the last line lf is npos, and substr then
        // takes everything that is left.
        if (!f(number, text.substr(0, lf))) return;
        if (lf == std::string_view::npos) return;
        text.remove_prefix(lf + 1);
    }
}

}  // namespace

// Stops at the first bad line and returns its error. The order checks run once all lines are in,
// because records of different kinds may be mixed freely and only the order within one kind
// counts.
std::expected<DreamcastMap, FormatError> DreamcastMap::parse(std::string_view text) {
    DreamcastMap map;
    std::optional<FormatError> error;
    for_each_line(text, [&](std::size_t number, std::string_view line) {
        // A "#" starts a comment wherever it stands, even inside a word, so no name or value can
        // contain one.
        line = line.substr(0, line.find('#'));
        const std::vector<std::string_view> words = split_words(line);
        if (words.empty()) return true;
        // Carries the line number and the trimmed text without its comment, for failures that no
        // single word explains.
        const FormatError line_error =
            map_error(fmt::format("line {}: {}", number, trimmed(line, words)));
        auto read = read_line(map, words, line_error);
        if (read) return true;
        // The callback can only say stop, so the error leaves through this variable.
        error = std::move(read.error());
        return false;
    });
    if (error) return std::unexpected(std::move(*error));

    for (std::size_t i = 1; i < map.segs.size(); ++i) {
        const MapSeg& a = map.segs[i - 1];
        // The sum is taken in 64 bits so that a segment near the top of the address space cannot
        // wrap and pass. Touching segments are fine: 0x1000 with length 0x100 may be followed by
        // 0x1100, but not by 0x10FF.
        if (std::uint64_t{a.pc_addr} + a.len > map.segs[i].pc_addr)
            return std::unexpected(map_error("segments overlap or are out of order"));
    }
    // Equal neighbours count as sorted, so a repeated address is accepted.
    if (!std::ranges::is_sorted(map.ptrs) || !std::ranges::is_sorted(map.sprs))
        return std::unexpected(map_error("fields out of order"));
    return map;
}

// Prints each number in a form that read_line takes back: hex with a "0x" prefix for ids,
// addresses and sizes, decimal for list items and modes.
std::string DreamcastMap::write(std::string_view header) const {
    std::string out;
    // Formats one record and ends it with LF, so the text always finishes with a complete line.
    auto line = [&out](fmt::string_view format, auto&&... args) {
        fmt::vformat_to(std::back_inserter(out), format, fmt::make_format_args(args...));
        out.push_back('\n');
    };
    // Each header line becomes a comment, which the parser drops again; an empty header adds
    // nothing.
    for_each_line(header, [&](std::size_t, std::string_view h) {
        // A CR has to go, or the output would mix CRLF and LF line ends.
        if (h.ends_with('\r')) h.remove_suffix(1);
        line("# {}", h);
        return true;
    });
    for (const MapSection& s : sections) line("section {} {:#x} {:#x}", s.name, s.pc_vaddr, s.size);
    line("pc-sprites {:#x}", pc_sprites);
    for (const SpriteRun& r : sprites) line("sprite {:#x} {:#x} {:#x}", r.pc_id, r.dc_id, r.len);
    for (std::uint16_t id : extra) line("extra {:#x}", id);
    for (const MapQuantise& q : quantise) line("quantise {:#x} {:#x}", q.id, q.palette_addr);
    for (std::uint16_t id : own_palette) line("own-palette {:#x}", id);
    for (const MapSeg& s : segs) line("seg {:#x} {:#x} {:#x}", s.pc_addr, s.len, s.dc_offset);
    for (std::uint32_t a : ptrs) line("ptr {:#x}", a);
    for (std::uint32_t a : sprs) line("spr {:#x}", a);
    for (const MapLayout& l : layouts) {
        std::string rows;
        for (const LayoutRow& r : l.rows) {
            if (!rows.empty()) rows.push_back(',');
            // Mirrors read_row: an index is printed bare, a placeholder with a leading "x".
            if (const auto* d = std::get_if<DcRow>(&r)) rows += fmt::format("{}", d->index);
            else rows += fmt::format("x{}", std::get<Placeholder>(r).value);
        }
        line("layout {:#x} {:#x} {}", l.pc_addr, l.dc_offset, rows);
    }
    for (const MapCode& c : codes) line("code {:#x} {:#x}", c.dc_addr, c.pc_addr);
    for (const MapStack& s : stacks) line("stack {:#x} {}", s.pc_addr, fmt::join(s.values, ","));
    for (const MapMode& m : modes) line("mode {:#x} {}", m.pc_addr, m.value);
    for (const MapConst& c : consts) line("const {:#x} {}", c.pc_addr, to_hex(c.bytes));
    return out;
}

// Translates a PC address into its Dreamcast counterpart, or gives nothing where no segment covers
// it. With a segment at 0x1000, length 0x100 and Dreamcast offset 0x5000, address 0x1010 gives
// 0x5010, while 0x1100 is already outside.
std::optional<std::uint32_t> DreamcastMap::pc_to_dc(std::uint32_t a) const {
    // Segments ascend without overlapping, so their ends ascend too.
    const auto it = std::ranges::partition_point(
        segs, [a](const MapSeg& s) { return std::uint64_t{s.pc_addr} + s.len <= a; });
    // The search finds the first segment that ends beyond the address; the address may still lie
    // in the gap before it.
    if (it == segs.end() || a < it->pc_addr) return std::nullopt;
    return a - it->pc_addr + it->dc_offset;
}

// The opposite direction, for a pointer value. Segments are ordered by PC address and not by
// Dreamcast offset, so they are scanned one by one; if several cover the value, the one lowest in
// PC order wins.
std::optional<std::uint32_t> DreamcastMap::translate_ptr(std::uint32_t v) const {
    for (const MapSeg& s : segs)
        if (v >= s.dc_offset && std::uint64_t{v} < std::uint64_t{s.dc_offset} + s.len)
            return v - s.dc_offset + s.pc_addr;
    // Tried when no segment matches. A code entry stands for a single address, so only an exact
    // hit counts. The binary search relies on the entries ascending by dc_addr.
    const auto it = std::ranges::lower_bound(codes, v, {}, &MapCode::dc_addr);
    if (it != codes.end() && it->dc_addr == v) return it->pc_addr;
    return std::nullopt;
}

// PC ids below pc_sprites are looked up in the runs, and those from there on index the extra list.
// With pc_sprites 0x100, id 0x102 gives extra[2]; with a run from 0x10 to 0x40 of length 4, id
// 0x12 gives 0x42.
std::optional<std::uint16_t> DreamcastMap::dc_sprite_id(std::uint16_t i) const {
    if (i < pc_sprites) {
        for (const SpriteRun& r : sprites) {
            // The run's end is a 16-bit sum: a run wrapping past 0xFFFF holds nothing.
            const auto end = static_cast<std::uint16_t>(r.pc_id + r.len);
            if (r.pc_id <= i && i < end) return static_cast<std::uint16_t>(i - r.pc_id + r.dc_id);
        }
        // An id below the limit that is in no run has no counterpart; it must not fall through, as
        // the subtraction below would go negative.
        return std::nullopt;
    }
    const std::size_t k = i - pc_sprites;
    if (k < extra.size()) return extra[k];
    return std::nullopt;
}

// Searches the other way round: the runs first, then the extra list. A Dreamcast id may occur more
// than once, in which case the first run holding it wins, so going there and back need not return
// the same PC id.
std::optional<std::uint16_t> DreamcastMap::pc_sprite_id(std::uint16_t d) const {
    for (const SpriteRun& r : sprites) {
        const auto end = static_cast<std::uint16_t>(r.dc_id + r.len);
        if (r.dc_id <= d && d < end) return static_cast<std::uint16_t>(d - r.dc_id + r.pc_id);
    }
    const auto it = std::ranges::find(extra, d);
    if (it == extra.end()) return std::nullopt;
    // The position in the list counts on from pc_sprites, undoing the subtraction in dc_sprite_id.
    // It is computed in size_t so that the range check sees the full value.
    const std::size_t id = pc_sprites + static_cast<std::size_t>(it - extra.begin());
    // An entry so far down the list has no 16-bit PC id; a wrapped one would name another
    // sprite.
    if (id > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(id);
}

}  // namespace vantrel::dreamcast
