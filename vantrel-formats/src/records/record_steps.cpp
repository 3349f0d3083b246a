/*
 * Turns pairs of hexadecimal characters into bytes, and reads rows of station values out of two
 * binary tables. The two public functions do not depend on each other. Both stop at the first
 * value they cannot accept and give no partial result, one through an empty optional, the other
 * through a FormatError.
 */
#include "vantrel/formats/record_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vantrel {

namespace {

// -1 for a character that is no hexadecimal digit (bytes outside ASCII included).
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The tables store 32-bit words; one above 0xFFFF is refused rather than cut to its low half.
std::expected<std::uint16_t, FormatError> word_at(const Reader& table, std::size_t offset) {
    auto v = table.u32_at(offset);
    if (!v) return std::unexpected(std::move(v.error()));
    if (*v > 0xFFFF)
        return std::unexpected(FormatError::invalid("HUD tables", fmt::format("value {:#x}", *v)));
    return static_cast<std::uint16_t>(*v);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text) {
    // An odd last character is dropped unseen: "1F+A3" gives n = 2 and the bytes 0x1F and 0x0A.
    const std::size_t n = text.size() / 2;
    std::vector<std::uint8_t> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto a = static_cast<unsigned char>(text[2 * k]);
        const auto b = static_cast<unsigned char>(text[2 * k + 1]);
        const int low = hex_digit(b);
        if (low < 0) return std::nullopt;
        // A plus sign takes the place of a zero high digit. The low digit has been checked by now,
        // so "+G" has already failed.
        if (a == '+') {
            out.push_back(static_cast<std::uint8_t>(low));
            continue;
        }
        const int high = hex_digit(a);
        if (high < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(16 * high + low));
    }
    return out;
}

std::expected<std::vector<StationTriple>, FormatError> read_station_triples(
    const Reader& pair_table, const Reader& single_table, std::size_t first, std::size_t end) {
    std::vector<StationTriple> out;
    // Past the pair table's end the reads fail, so that bounds what is reserved.
    if (end > first) out.reserve(std::min(end - first, pair_table.size() / 8 + 1));
    // Row 3 reads bytes 24 and 28 of the pair table and byte 12 of the single table.
    for (std::size_t i = first; i < end; ++i) {
        // This order decides which of two bad values in one record is reported.
        auto a = word_at(pair_table, 8 * i);
        if (!a) return std::unexpected(std::move(a.error()));
        auto c = word_at(pair_table, 8 * i + 4);
        if (!c) return std::unexpected(std::move(c.error()));
        auto b = word_at(single_table, 4 * i);
        if (!b) return std::unexpected(std::move(b.error()));
        out.push_back({*a, *b, *c});
    }
    return out;
}

}  // namespace vantrel
