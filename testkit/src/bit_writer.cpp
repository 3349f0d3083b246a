/*
 * Writes bit strings into a byte buffer, highest bit first, and overwrites bits in finished data.
 * fill_ counts the bits used in the last byte; at 0 the next bit opens a new byte. Start codes and
 * whole bytes align first, so they begin on a byte boundary.
 */
#include "vantrel/testkit/bit_writer.hpp"

#include <stdexcept>

namespace vantrel::testkit {

// Takes the low n bits of value and ignores those above: bits(5, 3) on an empty writer gives 0xa0.
BitWriter& BitWriter::bits(std::uint32_t value, unsigned n) {
    if (n > 32) throw std::invalid_argument("BitWriter::bits: more than 32 bits");
    for (unsigned i = n; i-- > 0;) {
        if (fill_ == 0) data_.push_back(0);
        if ((value >> i) & 1u) data_.back() = static_cast<std::uint8_t>(data_.back() | (0x80u >> fill_));
        fill_ = (fill_ + 1) & 7u;
    }
    return *this;
}

BitWriter& BitWriter::code(std::string_view text) {
    for (char c : text) {
        if (c == ' ') continue;
        if (c != '0' && c != '1') throw std::invalid_argument("BitWriter::code: not a bit");
        bits(c == '1' ? 1u : 0u, 1);
    }
    return *this;
}

BitWriter& BitWriter::align() {
    // New bytes start as zero, so the unused bits are already zero padding.
    fill_ = 0;
    return *this;
}

BitWriter& BitWriter::start_code(std::uint8_t value) {
    align();
    data_.insert(data_.end(), {0x00, 0x00, 0x01, value});
    return *this;
}

BitWriter& BitWriter::bytes(std::span<const std::uint8_t> b) {
    align();
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
}

Bytes BitWriter::take() {
    fill_ = 0;
    return std::move(data_);
}

void patch_bits(Bytes& data, std::uint64_t bit_offset, std::uint32_t value, unsigned n) {
    // Checked before the first write, so a refused patch leaves the data unchanged.
    if (n > 32 || bit_offset + n > data.size() * 8) throw std::out_of_range("patch_bits");
    for (unsigned i = 0; i < n; ++i) {
        const std::uint64_t at = bit_offset + i;
        const auto mask = static_cast<std::uint8_t>(0x80u >> (at & 7));
        std::uint8_t& byte = data[at / 8];
        if ((value >> (n - 1 - i)) & 1u)
            byte = static_cast<std::uint8_t>(byte | mask);
        else
            byte = static_cast<std::uint8_t>(byte & ~mask);
    }
}

}  // namespace vantrel::testkit
