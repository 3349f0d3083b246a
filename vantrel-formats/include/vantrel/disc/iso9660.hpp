#pragma once
// ISO 9660 directory records and range reads out of a disc image held in memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "vantrel/formats/format_error.hpp"

namespace vantrel::disc {

// One entry of an ISO 9660 directory. Only the little-endian halves of the both-endian fields
// are read; dates and extended attributes are ignored.
struct IsoDirRecord {
    std::string name;          // decoded, without ";version" and without one trailing "."
    std::uint32_t extent = 0;  // first logical block (2048 bytes) of the data
    std::uint32_t size = 0;    // data length in bytes
    bool is_dir = false;

    bool operator==(const IsoDirRecord&) const = default;

    // `record` is the record's bytes (its length byte says how many). Nothing for the "." and
    // ".." entries unless `keep_dots`, which only the volume descriptor's root record needs.
    // Errors: "ISO 9660 directory record".
    static std::expected<std::optional<IsoDirRecord>, FormatError> parse(
        std::span<const std::uint8_t> record, bool keep_dots);
};

// Copies `out.size()` bytes at `offset` of an image held in memory; Truncated ("disc image")
// when the range passes the end of the image, also when its end cannot be represented.
std::expected<void, FormatError> read_image_range(std::span<const std::uint8_t> image,
                                                  std::uint64_t offset,
                                                  std::span<std::uint8_t> out);

}  // namespace vantrel::disc
