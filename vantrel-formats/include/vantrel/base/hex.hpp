#pragma once
// Lower-case hexadecimal text of byte ranges.

#include <cstdint>
#include <span>
#include <string>

namespace vantrel {

// Appends each byte as two lower-case hex digits ("{:02x}"); nothing for an empty range.
void push_hex(std::span<const std::uint8_t> bytes, std::string& out);

// Each byte as two lower-case hex digits, no prefix and no separator: n bytes, 2n characters.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string hex_string(std::span<const std::uint8_t> bytes);

// The bracketed list form of byte strings in messages: "[5a, 4d]", "[]" when empty.
std::string byte_list(std::span<const std::uint8_t> bytes);

}  // namespace vantrel
