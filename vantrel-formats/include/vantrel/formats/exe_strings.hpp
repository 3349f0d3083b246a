#pragma once
// The executable's strings: NUL-terminated, at most 63 bytes, Shift_JIS unless a byte-order
// mark selects UTF-8 or UTF-16; and the scanner of string runs in arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel {

inline constexpr std::size_t kExeStringMax = 63;

// The string at `va`, decoded (malformed bytes become U+FFFD; decoding never fails). Read one
// byte per address, so a string may cross into a following section only where that address is
// backed. 64 bytes without a NUL: "string at {:#x} too long" (`what` "stage tables").
std::expected<std::string, FormatError> read_string(const PeImage& image, std::uint32_t va);

struct FoundString {
    std::string text;        // trailing white space removed; may be empty
    std::size_t offset = 0;  // of the run's first byte
    bool shift_jis = false;  // the run holds a two-byte character
    bool operator==(const FoundString&) const = default;
};

// Runs of printable ASCII, Shift_JIS two-byte characters and half-width katakana of at least
// `min_chars` characters; katakana-only runs (no two-byte character) are dropped as noise, and
// so are runs that do not decode cleanly.
std::vector<FoundString> scan_strings(std::span<const std::uint8_t> bytes, std::size_t min_chars);

}  // namespace vantrel
