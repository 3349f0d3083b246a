#pragma once
// Two record readers run inside other readers: the byte field of the Dreamcast map's
// `const` lines and the station records of the HUD tables. Both read strictly in order and
// give every record or nothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel {

// A text of two-character hexadecimal pairs ("3c000000") as bytes; none at the first pair
// that is not one. A pair "+d" is the single digit d. A trailing odd byte is not read.
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text);

struct StationTriple {
    std::uint16_t pair_first = 0;   // first u32 of the pair table's entry
    std::uint16_t single = 0;       // the single table's entry
    std::uint16_t pair_second = 0;  // second u32 of the pair table's entry
    bool operator==(const StationTriple&) const = default;
};

// One triple per index in [first, end). The pair table has 8 bytes per entry, the single
// table 4; a stored word above 65535 is `Invalid` "HUD tables" "value {:#x}".
std::expected<std::vector<StationTriple>, FormatError> read_station_triples(
    const Reader& pair_table, const Reader& single_table, std::size_t first, std::size_t end);

}  // namespace vantrel
