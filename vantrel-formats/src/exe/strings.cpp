#include "vantrel/formats/exe_strings.hpp"

#include <fmt/format.h>

#include "exe/va_offset.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel {

std::expected<std::string, FormatError> read_string(const PeImage& image, std::uint32_t va) {
    std::uint8_t buf[kExeStringMax + 1];
    std::size_t n = 0;
    for (;; ++n) {
        if (n == sizeof buf)
            return std::unexpected(
                FormatError::invalid("stage tables", fmt::format("string at {:#x} too long", va)));
        // One byte per lookup: a string may cross a section boundary only where the next
        // address is backed by file data too.
        auto at = exe::va_plus(va, n);
        if (!at) return std::unexpected(std::move(at.error()));
        auto b = image.bytes_at_va(*at, 1);
        if (!b) return std::unexpected(std::move(b.error()));
        if ((*b)[0] == 0) break;
        buf[n] = (*b)[0];
    }
    return decode_with_bom(std::span<const std::uint8_t>(buf, n), TextEncoding::ShiftJis).text;
}

namespace {

constexpr bool is_single(std::uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D;
}
// The lead bytes of the JIS X 0208 rows; the user-defined rows F0-FC are not taken as text.
constexpr bool is_lead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }
constexpr bool is_trail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
constexpr bool is_half_width_katakana(std::uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

}  // namespace

std::vector<FoundString> scan_strings(std::span<const std::uint8_t> bytes, std::size_t min_chars) {
    std::vector<FoundString> found;
    std::size_t start = 0;
    // Set while a run that held half-width katakana but no two-byte character is scanned again
    // without them: the katakana bytes are then not text, but the ASCII beside them still is.
    bool katakana_ends_runs = false;
    while (start < bytes.size()) {
        std::size_t i = start;
        std::size_t chars = 0, two_byte = 0, katakana = 0;
        while (i < bytes.size()) {
            const std::uint8_t b = bytes[i];
            if (is_single(b)) {
                ++i;
            } else if (is_lead(b) && i + 1 < bytes.size() && is_trail(bytes[i + 1])) {
                i += 2;
                ++two_byte;
            } else if (is_half_width_katakana(b) && !katakana_ends_runs) {
                ++i;
                ++katakana;
            } else {
                break;
            }
            ++chars;
        }
        if (i == start) {
            ++start;
            katakana_ends_runs = false;
            continue;
        }
        // Half-width katakana bytes are common in binary data; only a run that also holds a
        // two-byte character is taken as text then. Without one, the run is scanned again from
        // its start with the katakana bytes ending runs.
        if (katakana > 0 && two_byte == 0) {
            katakana_ends_runs = true;
            continue;
        }
        if (chars >= min_chars) {
            const auto run = bytes.subspan(start, i - start);
            DecodedText d = decode_with_bom(run, TextEncoding::ShiftJis);
            if (!d.had_errors)
                found.push_back({trim_end_white_space(d.text), start, two_byte > 0});
        }
        start = i;
        katakana_ends_runs = false;
    }
    return found;
}

}  // namespace vantrel
