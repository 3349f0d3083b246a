/*
 * Writes bytes as lowercase hexadecimal text, run together or as a bracketed, comma-separated
 * list, with put_byte producing the two digits of each byte.
 */
#include "vantrel/base/hex.hpp"

namespace vantrel {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

void put_byte(std::uint8_t b, std::string& out) {
    // High nibble first: 0x4f gives '4', then 'f'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
}
}  // namespace

void push_hex(std::span<const std::uint8_t> bytes, std::string& out) {
    out.reserve(out.size() + bytes.size() * 2);
    for (std::uint8_t b : bytes) put_byte(b, out);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Taking bytes[0] and subspan(1) below needs at least one byte.
    if (bytes.empty()) return out;
    out.reserve(bytes.size() * 2);
    put_byte(bytes[0], out);
    push_hex(bytes.subspan(1), out);
    return out;
}

std::string hex_string(std::span<const std::uint8_t> bytes) { return to_hex(bytes); }

std::string byte_list(std::span<const std::uint8_t> bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        put_byte(bytes[i], out);
    }
    out += ']';
    return out;
}

}  // namespace vantrel
