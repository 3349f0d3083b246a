#pragma once
// The "part block" container of the parts files' models and the source game's LZ packing
// inside it.
//
// Part block (little-endian): u32 unpacked size, the tag byte 's', u8 number of nested LZ
// passes (0 = stored), two bytes not read, then the payload from offset 8.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

// The unpacked bytes of one part block, or an error labelled "part block" (or the error of an
// inner LZ pass, unchanged).
std::expected<std::vector<std::uint8_t>, FormatError> unpack_parts(
    std::span<const std::uint8_t> bytes);

struct LzOutput {
    std::vector<std::uint8_t> bytes;  // exactly the length asked for
    std::size_t end = 0;              // just after the last input byte consumed
};

// Decodes the LZ stream that begins at byte `start` of `bytes` into `out_len` bytes.
std::expected<LzOutput, FormatError> unpack_lz(std::span<const std::uint8_t> bytes,
                                               std::size_t start, std::size_t out_len);
// One LZ pass: an i32 unpacked length, then the stream.
std::expected<std::vector<std::uint8_t>, FormatError> unpack_lz_pass(
    std::span<const std::uint8_t> bytes);

}  // namespace vantrel
