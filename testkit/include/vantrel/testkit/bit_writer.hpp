#pragma once
// Most-significant-bit-first bit strings for synthetic MPEG streams, and bit patches for
// corrupting real ones.

#include <cstdint>
#include <span>
#include <string_view>

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

class BitWriter {
public:
    // The low n bits of value (n ≤ 32), most significant first.
    BitWriter& bits(std::uint32_t value, unsigned n);
    // A code written as text: "1" is a one bit, "0" a zero bit, spaces are skipped.
    BitWriter& code(std::string_view text);
    // Zero bits up to the next byte boundary.
    BitWriter& align();
    // Aligns, then 00 00 01 and the value byte.
    BitWriter& start_code(std::uint8_t value);
    // Aligns, then the bytes.
    BitWriter& bytes(std::span<const std::uint8_t> b);

    std::uint64_t bit_size() const { return data_.size() * 8 - (fill_ ? 8 - fill_ : 0); }
    // The bytes written so far, the last one padded with zero bits.
    const Bytes& data() const { return data_; }
    Bytes take();

private:
    Bytes data_;
    unsigned fill_ = 0;  // bits used in the last byte; 0 when aligned
};

// Overwrites n bits (n ≤ 32) starting at bit_offset (bit 0 = top bit of byte 0).
void patch_bits(Bytes& data, std::uint64_t bit_offset, std::uint32_t value, unsigned n);

}  // namespace vantrel::testkit
