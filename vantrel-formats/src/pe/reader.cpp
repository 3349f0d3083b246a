#include "vantrel/formats/reader.hpp"

#include <bit>

#include <fmt/format.h>

namespace vantrel {

namespace {

// True when `need` bytes at `offset` lie wholly inside `size` bytes; written so that no end
// offset is ever computed, since `offset + need` may not be representable.
constexpr bool fits(std::size_t size, std::size_t offset, std::size_t need) {
    return offset <= size && size - offset >= need;
}

}  // namespace

std::expected<std::uint8_t, FormatError> Reader::u8_at(std::size_t offset) const {
    if (!fits(data_.size(), offset, 1))
        return std::unexpected(FormatError::truncated(what_, offset, 1, data_.size()));
    return data_[offset];
}

std::expected<std::uint16_t, FormatError> Reader::u16_at(std::size_t offset) const {
    if (!fits(data_.size(), offset, 2))
        return std::unexpected(FormatError::truncated(what_, offset, 2, data_.size()));
    return load_le16(data_.data() + offset);
}

std::expected<std::int16_t, FormatError> Reader::i16_at(std::size_t offset) const {
    auto v = u16_at(offset);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int16_t>(*v);
}

std::expected<std::uint32_t, FormatError> Reader::u32_at(std::size_t offset) const {
    if (!fits(data_.size(), offset, 4))
        return std::unexpected(FormatError::truncated(what_, offset, 4, data_.size()));
    return load_le32(data_.data() + offset);
}

std::expected<std::int32_t, FormatError> Reader::i32_at(std::size_t offset) const {
    auto v = u32_at(offset);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
}

std::expected<float, FormatError> Reader::f32_at(std::size_t offset) const {
    auto v = u32_at(offset);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::bit_cast<float>(*v);
}

std::expected<std::span<const std::uint8_t>, FormatError> Reader::slice_at(std::size_t offset,
                                                                           std::size_t len) const {
    if (!fits(data_.size(), offset, len))
        return std::unexpected(FormatError::truncated(what_, offset, len, data_.size()));
    return data_.subspan(offset, len);
}

std::expected<std::uint32_t, FormatError> Reader::read_u32() {
    auto v = u32_at(pos_);
    if (!v) return v;
    pos_ += 4;
    return v;
}

std::expected<bool, FormatError> Reader::read_bool() {
    auto v = read_u32();
    if (!v) return std::unexpected(std::move(v.error()));
    return *v != 0;
}

std::expected<std::uint32_t, FormatError> Reader::count() {
    if (!fits(data_.size(), pos_, 2))
        return std::unexpected(FormatError::truncated(what_, pos_, 2, data_.size()));
    std::uint32_t n = load_le16(data_.data() + pos_);
    pos_ += 2;
    // 0xFFFF announces a 32-bit count; a failed read of it leaves the position past the u16.
    if (n == 0xFFFF) {
        if (!fits(data_.size(), pos_, 4))
            return std::unexpected(FormatError::truncated(what_, pos_, 4, data_.size()));
        n = load_le32(data_.data() + pos_);
        pos_ += 4;
    }
    // Items take at least four bytes each, so a damaged count is caught before a caller
    // reserves room for it. One item more than fits is let through: its own read then fails
    // with the precise offset. The replay file is the only user, hence its label.
    const std::size_t left = pos_ < data_.size() ? data_.size() - pos_ : 0;
    if (n > left / 4 + 1)
        return std::unexpected(
            FormatError::invalid("REPLAY.DAT", fmt::format("count {} at {:#x}", n, pos_)));
    return n;
}

}  // namespace vantrel
