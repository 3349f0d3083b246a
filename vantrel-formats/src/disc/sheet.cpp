/*
 * Finds the first usable data track named by a cue or gdi sheet. Both parsers turn the raw bytes
 * into UTF-8 with decode_sheet_text, cut the text into lines, and build their result from the
 * first track line that fits: a file name, a sector size and the offset of the user data within a
 * sector. The helpers hand round views into the decoded string, which therefore has to stay alive
 * until the file name has been copied into the result.
 */
#include "vantrel/disc/sheet.hpp"

#include <optional>
#include <vector>

#include "vantrel/formats/text_decode.hpp"

namespace vantrel::disc {

namespace {

// The text here comes from our own decoders, so it is valid UTF-8.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The lead byte gives the length and the top bits, and each following byte adds six more. For
    // E3 80 80 that is 3, then 0xC0, then 0x3000, the ideographic space. The caller must make sure
    // that i is below s.size().
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    char32_t cp = b0;
    if (b0 >= 0xf0) {
        n = 4;
        cp = b0 & 0x07u;
    } else if (b0 >= 0xe0) {
        n = 3;
        cp = b0 & 0x0fu;
    } else if (b0 >= 0xc0) {
        n = 2;
        cp = b0 & 0x1fu;
    }
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3fu);
    i += n;
    return cp;
}

// Sets next to the start of the following character whether or not this one is white, so the
// scanning loops can step by whole characters and never land inside one.
bool white_at(std::string_view s, std::size_t i, std::size_t& next) {
    next = i;
    return is_unicode_white_space(next_code_point(s, next));
}

// Works forwards at both ends, since a multi-byte character cannot be recognised from its last
// byte alone. Text that is all white space gives an empty view.
std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    std::size_t next = 0;
    while (begin < s.size() && white_at(s, begin, next)) begin = next;
    s.remove_prefix(begin);
    // Scan forward, remembering where the last non-white character ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size(); i = next)
        if (!white_at(s, i, next)) end = next;
    return s.substr(0, end);
}

// Splits at the first white-space character: the text before it and the text after it.
std::pair<std::string_view, std::string_view> split_keyword(std::string_view s) {
    // One white-space character is consumed, so "FILE  a.bin" with two spaces leaves " a.bin";
    // callers trim or split the remainder themselves.
    std::size_t next = 0;
    for (std::size_t i = 0; i < s.size(); i = next)
        if (white_at(s, i, next)) return {s.substr(0, i), s.substr(next)};
    return {s, {}};
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && white_at(s, i, next)) i = next;
        if (i >= s.size()) break;
        const std::size_t begin = i;
        while (i < s.size() && !white_at(s, i, next)) i = next;
        out.push_back(s.substr(begin, i - begin));
    }
    return out;
}

// Fields of a .gdi line: a field that begins with a double quote runs to the next one (the
// quotes dropped; without a closing quote to the end), any other is a run of non-white space.
std::vector<std::string_view> gdi_fields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && white_at(s, i, next)) i = next;
        if (i >= s.size()) break;
        if (s[i] == '"') {
            // An empty pair of quotes still gives an (empty) field, which keeps the later fields
            // at their positions.
            const std::size_t close = s.find('"', i + 1);
            if (close == std::string_view::npos) {
                out.push_back(s.substr(i + 1));
                break;
            }
            out.push_back(s.substr(i + 1, close - i - 1));
            // The next field may start right behind the closing quote, with no white space
            // between.
            i = close + 1;
            continue;
        }
        const std::size_t begin = i;
        while (i < s.size() && !white_at(s, i, next)) i = next;
        out.push_back(s.substr(begin, i - begin));
    }
    return out;
}

// Bytes of multi-byte characters are all 0x80 or above, so they pass through unchanged and the
// length stays the same.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Lines end at LF; one CR in front of it is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t lf = text.find('\n', start);
        const bool last = lf == std::string_view::npos;
        if (last) lf = text.size();
        std::string_view line = text.substr(start, lf - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines in the middle are kept, but the empty remainder after a final LF is not a
        // line: "a\n\nb\n" gives "a", "" and "b".
        if (!last || !line.empty()) out.push_back(line);
        if (last) break;
        start = lf + 1;
    }
    return out;
}

// An unsigned 32-bit decimal number: an optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit value cannot overflow however long the input is.
        if (v > 0xffffffffu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// Tries strict UTF-8 first and falls back only when that reports errors. Shift_JIS accepts many
// byte pairs that are really UTF-8, so the opposite order would garble such sheets without any
// sign of it.
std::string decode_sheet_text(std::span<const std::uint8_t> bytes) {
    auto rest = bytes;
    if (rest.size() >= 3 && rest[0] == 0xef && rest[1] == 0xbb && rest[2] == 0xbf)
        rest = rest.subspan(3);
    auto utf8 = decode_utf8(rest);
    if (!utf8.had_errors) return std::move(utf8.text);
    // The fallback gets the full bytes, not rest, so that a mark at the front can still choose the
    // encoding.
    return decode_with_bom(bytes, TextEncoding::ShiftJis).text;
}

// Walks the lines while remembering the latest FILE, and returns at the first TRACK whose mode is
// one of the three known data modes. Without a high-density mark the search starts at the first
// line, as for an ordinary disc.
std::expected<CueSheet, FormatError> CueSheet::parse(std::span<const std::uint8_t> bytes) {
    static constexpr const char* kWhat = "cue sheet";
    const std::string text = decode_sheet_text(bytes);
    const auto lines = split_lines(text);

    // Lines before the high-density mark belong to the single-density area of a GD-ROM and
    // are never looked at.
    std::size_t first = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (upper_ascii(trim(lines[i])).starts_with("REM HIGH-DENSITY AREA")) {
            // The mark's own line is a REM, which the loop below ignores, so starting on it does
            // no harm. FILE lines above it do not count for tracks below it.
            first = i;
            break;
        }
    }

    std::optional<std::string> file;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const auto [keyword, rest] = split_keyword(trim(lines[i]));
        if (keyword.empty()) continue;
        const std::string key = upper_ascii(keyword);
        if (key == "FILE") {
            const std::string_view r = trim(rest);
            if (!r.empty() && r.front() == '"') {
                const std::size_t close = r.find('"', 1);
                // The count is close - 1 because the name starts after the opening quote: in
                // "a.bin" with quotes, close is 6 and the name has 5 characters. With no closing
                // quote the name runs to the end of the line.
                const std::size_t n = close == std::string_view::npos ? close : close - 1;
                file = std::string(r.substr(1, n));
            } else {
                const auto w = words(r);
                file = w.empty() ? std::string() : std::string(w.front());
            }
        } else if (key == "TRACK") {
            const auto w = words(rest);
            if (w.size() < 2) continue;
            const std::string mode = upper_ascii(w[1]);
            std::size_t sector_size = 0;
            std::size_t data_offset = 0;
            if (mode == "MODE1/2048") {
                sector_size = 2048;
            } else if (mode == "MODE1/2352") {
                sector_size = 2352;
                // A raw sector opens with 12 sync bytes and a 4-byte header; mode 2 adds an 8-byte
                // subheader, hence 24 below.
                data_offset = 16;
            } else if (mode == "MODE2/2352") {
                sector_size = 2352;
                data_offset = 24;
            } else {
                // Audio and other modes are passed over, and the current FILE stays in force for
                // the tracks that follow.
                continue;
            }
            // Reached for data tracks alone; an audio track ahead of the first FILE is no error.
            if (!file) return std::unexpected(FormatError::invalid(kWhat, "TRACK before FILE"));
            return CueSheet{std::move(*file), sector_size, data_offset};
        }
    }
    return std::unexpected(FormatError::invalid(kWhat, "no data track"));
}

// Takes the first line whose track starts at sector 45000 or later and has type 4. For example, 3
// 45000 4 2352 "track 03.bin" 0 gives the file track 03.bin, sector size 2352 and data offset 16.
std::expected<GdiSheet, FormatError> GdiSheet::parse(std::span<const std::uint8_t> bytes) {
    static constexpr const char* kWhat = "gdi sheet";
    const std::string text = decode_sheet_text(bytes);
    const auto lines = split_lines(text);
    // The first line is the track count, which nothing needs.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = gdi_fields(trim(lines[i]));
        // Short lines and lines with unreadable numbers are skipped rather than refused; fields
        // past the fifth are ignored.
        if (fields.size() < 5) continue;
        const auto start = parse_u32(fields[1]);
        const auto type = parse_u32(fields[2]);
        const auto size = parse_u32(fields[3]);
        if (!start || !type || !size) continue;
        if (*start < 45000 || *type != 4) continue;
        std::size_t data_offset = 0;
        // Checked after the track has been chosen, so an odd sector size on some other track does
        // not fail the sheet.
        if (*size == 2352)
            data_offset = 16;
        else if (*size != 2048)
            return std::unexpected(FormatError::invalid(kWhat, "unknown sector size"));
        return GdiSheet{std::string(fields[4]), *size, data_offset};
    }
    return std::unexpected(FormatError::invalid(kWhat, "no data track in the high-density area"));
}

// Keeps what follows the last slash or backslash, so a sheet written on another machine still
// resolves beside itself: "rip\track03.bin" gives "track03.bin". A path ending in a separator,
// like "." and "..", gives an empty name, which callers have to handle.
std::string sheet_file_name(std::string_view file) {
    const auto sep = file.find_last_of("/\\");
    const std::string_view last = sep == std::string_view::npos ? file : file.substr(sep + 1);
    if (last == "." || last == "..") return {};
    return std::string(last);
}

}  // namespace vantrel::disc
