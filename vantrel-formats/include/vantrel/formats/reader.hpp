#pragma once
// A labelled byte view with bounds-checked little-endian reads. Every failure is a
// FormatError carrying the reader's label, so the message names the damaged table or file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

class Reader {
public:
    Reader(std::span<const std::uint8_t> data, const char* what) : data_(data), what_(what) {}

    std::span<const std::uint8_t> data() const { return data_; }
    const char* what() const { return what_; }
    std::size_t pos() const { return pos_; }
    void set_pos(std::size_t pos) { pos_ = pos; }
    std::size_t size() const { return data_.size(); }

    // Reads at an explicit offset; the position is neither used nor changed.
    std::expected<std::uint8_t, FormatError> u8_at(std::size_t offset) const;
    std::expected<std::uint16_t, FormatError> u16_at(std::size_t offset) const;
    std::expected<std::int16_t, FormatError> i16_at(std::size_t offset) const;
    std::expected<std::uint32_t, FormatError> u32_at(std::size_t offset) const;
    std::expected<std::int32_t, FormatError> i32_at(std::size_t offset) const;
    std::expected<float, FormatError> f32_at(std::size_t offset) const;
    std::expected<std::span<const std::uint8_t>, FormatError> slice_at(std::size_t offset,
                                                                       std::size_t len) const;

    // Reads at the position, which advances only on success.
    std::expected<std::uint32_t, FormatError> read_u32();
    std::expected<bool, FormatError> read_bool();
    // A counted-list length of the replay file: u16, or 0xFFFF and a u32; checked against
    // the bytes left.
    std::expected<std::uint32_t, FormatError> count();

private:
    std::span<const std::uint8_t> data_;
    const char* what_;
    std::size_t pos_ = 0;
};

// Little-endian loads from memory the caller has bounds-checked.
inline std::uint16_t load_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Big-endian, for the formats that store their words that way (MPEG, ADX, QOI, SHA-256).
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Appending stores, for the writers.
inline void append_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace vantrel
