#pragma once
// Raw DEFLATE (RFC 1951) decoding, as the chunks of an InstallShield cabinet member store it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

// Decodes the raw DEFLATE stream at the start of `input` (no zlib or gzip framing) up to the end
// of its final block and appends the bytes to `output`, behind what it already holds.
// Back-references may reach into those earlier bytes, so consecutive chunks of one member can
// share a buffer. Returns the input bytes consumed, up to and including the byte that holds the
// final block's last bit; later bytes are never looked at. On failure `output` keeps what was
// decoded before it; every error has `what` "deflate".
//
// `max_output` is the caller's cap on the length of `output`: once `output` grows past it,
// decoding stops with an Invalid error and `output` holds at most one match or one stored block
// more than the cap. The decoder has no limit of its own.
std::expected<std::size_t, FormatError> inflate_stream(
    std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
    std::size_t max_output = std::numeric_limits<std::size_t>::max());

}  // namespace vantrel
