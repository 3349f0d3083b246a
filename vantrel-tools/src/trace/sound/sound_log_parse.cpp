/*
 * Parses the text of a sound log into tick numbers and commands. The text is cut into lines, each
 * line into fields at Unicode white space, and the fields after the two tick numbers go one by one
 * to parse_command. A field with an unknown letter is skipped, but a malformed number in a known
 * command, or a line with fewer than two fields, fails the whole parse. The fields are views into
 * the caller's text, while the returned lines hold plain values.
 */
#include "trace/sound/sound_log.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::tools::trace {

namespace {

// The length of the UTF-8 sequence at `i` and its code point; a byte that begins no valid
// sequence counts alone as a character that is not white space.
std::pair<std::size_t, char32_t> next_char(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length. For C2 A0, 0xC2 >> 5 is 6, so n is 2; the payload
    // 2 shifted by six and joined with 0x20 gives U+00A0. A stray continuation byte gives 0.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {1, 0xFFFD};
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is consumed here, so a space that follows a broken sequence is still
        // seen as a separator.
        if ((c >> 6) != 0x2) return {1, 0xFFFD};
        cp = cp << 6 | (c & 0x3F);
    }
    return {n, cp};
}

// `start` is set only while inside a field, so runs of white space yield no empty fields.
// parse_command relies on this when it reads the field's first character.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::optional<std::size_t> start;
    for (std::size_t i = 0; i < line.size();) {
        const auto [n, cp] = next_char(line, i);
        if (is_unicode_white_space(cp)) {
            if (start) fields.push_back(line.substr(*start, i - *start));
            start.reset();
        } else if (!start) {
            start = i;
        }
        i += n;
    }
    if (start) fields.push_back(line.substr(*start));
    return fields;
}

std::expected<std::uint16_t, Error> hex_id(std::string_view text) {
    auto v = parse_int<std::uint16_t>(text, 16);
    if (!v) return std::unexpected(Error(v.error()));
    return *v;
}

// Nothing for a field that names no command.
std::expected<std::optional<LoggedCommand>, Error> parse_command(std::string_view field, std::size_t line_no) {
    LoggedCommand c;
    // The prefix q marks the command that follows as queued: qP1a is a queued Play of id 0x1a. A
    // lone q names no command.
    if (field.front() == 'q') {
        c.queued = true;
        field.remove_prefix(1);
        if (field.empty()) return std::optional<LoggedCommand>{};
    }
    const char letter = field.front();
    const std::string_view rest = field.substr(1);
    switch (letter) {
    case 'P':
    case 'R': {
        auto id = hex_id(rest);
        if (!id) return std::unexpected(std::move(id.error()));
        c.kind = letter == 'P' ? SoundCommandKind::Play : SoundCommandKind::Release;
        c.id = *id;
        return c;
    }
    // Whatever follows the X is ignored.
    case 'X': c.kind = SoundCommandKind::StopAll; return c;
    case 'S':
    case 'V': {
        // The id before the equals sign is hexadecimal, the value after it a signed 16-bit number:
        // S1a=-5 sets the pitch of id 0x1a to -5.
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return std::unexpected(Error(fmt::format("log line {}: {}", line_no, field)));
        auto id = hex_id(rest.substr(0, eq));
        if (!id) return std::unexpected(std::move(id.error()));
        auto value = parse_int<std::int16_t>(rest.substr(eq + 1));
        if (!value) return std::unexpected(Error(value.error()));
        c.kind = letter == 'S' ? SoundCommandKind::SetPitch : SoundCommandKind::SetVolume;
        c.id = *id;
        c.value = *value;
        return c;
    }
    default: return std::optional<LoggedCommand>{};
    }
}

}  // namespace

std::expected<std::vector<SoundLogLine>, Error> parse_sound_log(std::string_view text) {
    std::vector<SoundLogLine> lines;
    std::size_t line_no = 0;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A final line feed leaves the text empty and ends the loop, so it adds no line. A blank
        // line elsewhere fails the field count below.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++line_no;
        const std::vector<std::string_view> fields = split_fields(line);
        if (fields.size() < 2) return std::unexpected(Error(fmt::format("log line {}: no tick numbers", line_no)));
        SoundLogLine parsed;
        // Commands are parsed before the tick numbers, so on a line with errors in both the
        // command's error is the one returned.
        for (std::size_t i = 2; i < fields.size(); ++i) {
            auto c = parse_command(fields[i], line_no);
            if (!c) return std::unexpected(std::move(c.error()));
            if (*c) parsed.commands.push_back(**c);
        }
        auto app = parse_int<std::uint64_t>(fields[0]);
        if (!app) return std::unexpected(Error(app.error()).context(fmt::format("log line {}", line_no)));
        auto drive = parse_int<std::uint64_t>(fields[1]);
        if (!drive) return std::unexpected(Error(drive.error()).context(fmt::format("log line {}", line_no)));
        parsed.app_tick = *app;
        parsed.drive_tick = *drive;
        lines.push_back(std::move(parsed));
    }
    return lines;
}

}  // namespace vantrel::tools::trace
