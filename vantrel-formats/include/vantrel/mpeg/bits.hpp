#pragma once
// The most-significant-bit-first reader of the MPEG decoders.
//
// Reads never fail: bits beyond the data read as zeros, so the inner loops carry no error
// paths. Each parser tests `is_past_end` once per header or macroblock and reports a
// Truncated error built by `truncated`.

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "vantrel/formats/format_error.hpp"

namespace vantrel::mpeg {

class BitReader {
public:
    // A reader at bit position byte_offset × 8 (saturating).
    BitReader(std::span<const std::uint8_t> data, std::uint64_t byte_offset)
        : data_(data.data()), len_(data.size()),
          pos_(byte_offset > kMaxPos / 8 ? kMaxPos : byte_offset * 8) {}

    // The next n bits (1 ≤ n ≤ 32), first bit most significant. Always inlined: the
    // macroblock layer reads most of its codes through it, where a call cost more than the read.
    [[gnu::always_inline]] std::uint32_t peek_bits(unsigned n) const {
        const std::uint64_t byte = pos_ >> 3;
        if (byte < len_ && len_ - byte >= 8) {
            // Eight bytes hold the 39 bits a read of 32 at any bit offset needs.
            std::uint64_t window;
            std::memcpy(&window, data_ + byte, 8);
            if constexpr (std::endian::native == std::endian::little) window = std::byteswap(window);
            // Two shifts, so that n = 0 gives 0 rather than a shift by 64.
            return static_cast<std::uint32_t>(((window << (pos_ & 7)) >> 1) >> (63 - n));
        }
        std::uint64_t window = 0;
        for (std::uint64_t i = 0; i < 5; ++i) {
            const std::uint64_t at = byte + i;
            window = (window << 8) | (at < len_ ? data_[at] : 0u);
        }
        const unsigned shift = 40 - n - static_cast<unsigned>(pos_ & 7);
        return static_cast<std::uint32_t>((window >> shift) & ((std::uint64_t{1} << n) - 1));
    }
    std::uint32_t read_bits(unsigned n) {
        const std::uint32_t v = peek_bits(n);
        skip_bits(n);
        return v;
    }
    bool read_flag() { return read_bits(1) != 0; }
    void skip_bits(std::uint64_t n) { pos_ = n > kMaxPos - pos_ ? kMaxPos : pos_ + n; }

    std::uint64_t position() const { return pos_; }
    std::uint64_t byte_position() const { return pos_ / 8; }
    std::uint64_t size() const { return len_; }
    std::span<const std::uint8_t> data() const { return {data_, static_cast<std::size_t>(len_)}; }
    bool is_past_end() const { return pos_ / 8 > len_ || (pos_ / 8 == len_ && (pos_ & 7) != 0); }

    // The Truncated error of a parser whose position has run past the data: offset and len
    // are the data length, need the bytes from there to the position rounded up to a byte.
    FormatError truncated(const char* what) const {
        const std::uint64_t end = pos_ / 8 + ((pos_ & 7) != 0 ? 1 : 0);
        return FormatError::truncated(what, len_, end > len_ ? end - len_ : 0, len_);
    }

    // Moves to the next byte boundary and searches from there for 00 00 01. Found: the byte
    // after the prefix, with the position just behind it. Not found: none, with the position
    // left on the boundary the search started from.
    std::optional<std::uint8_t> next_start_code();

private:
    static constexpr std::uint64_t kMaxPos = std::numeric_limits<std::uint64_t>::max();
    const std::uint8_t* data_;
    std::uint64_t len_;
    std::uint64_t pos_;
};

}  // namespace vantrel::mpeg
