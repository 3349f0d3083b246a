#include "vantrel/formats/rom2.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kRom2What = "ROM2";
constexpr std::uint8_t kRom2Magic[4] = {'R', 'O', 'M', '2'};

std::vector<std::uint8_t> write_members(std::size_t count, auto member_at) {
    // Offsets and lengths are u32 in the file; an archive past 4 GiB cannot be written, and
    // the converter that builds archives never comes near that.
    std::uint64_t total = 8 + 8 * std::uint64_t{count};
    for (std::size_t i = 0; i < count; ++i) total += member_at(i).size();
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        fmt::print(stderr, "ROM2 archive of {} bytes exceeds the 32-bit offsets\n", total);
        std::abort();
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    out.insert(out.end(), kRom2Magic, kRom2Magic + 4);
    append_le32(out, static_cast<std::uint32_t>(count));
    auto offset = static_cast<std::uint32_t>(8 + 8 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto len = static_cast<std::uint32_t>(member_at(i).size());
        append_le32(out, offset);
        append_le32(out, len);
        offset += len;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto m = member_at(i);
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

}  // namespace

std::expected<Rom2, FormatError> Rom2::parse(std::span<const std::uint8_t> bytes) {
    const std::size_t len = bytes.size();
    if (len < 4) return std::unexpected(FormatError::truncated(kRom2What, 0, 4, len));
    if (std::memcmp(bytes.data(), kRom2Magic, 4) != 0)
        return std::unexpected(FormatError::bad_magic(kRom2What, bytes.data(), 4));
    if (len < 8) return std::unexpected(FormatError::truncated(kRom2What, 4, 4, len));
    const std::uint32_t count = load_le32(bytes.data() + 4);
    // The table must fit before anything is reserved for it; a table that runs past the end is
    // a file cut short (or a damaged count), reported as the truncation it is.
    if (count > (len - 8) / 8)
        return std::unexpected(FormatError::truncated(kRom2What, 8, std::uint64_t{count} * 8, len));

    Rom2 rom;
    rom.data = bytes;
    rom.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* row = bytes.data() + 8 + 8 * std::size_t{i};
        const std::uint64_t offset = load_le32(row);
        const std::uint64_t length = load_le32(row + 4);
        // Both are below 2^32, so the 64-bit end cannot wrap.
        if (offset + length > len)
            return std::unexpected(FormatError::truncated(kRom2What, offset, length, len));
        rom.entries.push_back({offset, length});
    }
    return rom;
}

std::vector<std::uint8_t> Rom2::write(std::span<const std::span<const std::uint8_t>> members) {
    return write_members(members.size(), [&](std::size_t i) { return members[i]; });
}

std::vector<std::uint8_t> Rom2::write(std::span<const std::vector<std::uint8_t>> members) {
    return write_members(members.size(),
                         [&](std::size_t i) { return std::span<const std::uint8_t>(members[i]); });
}

std::optional<std::span<const std::uint8_t>> Rom2::entry(std::size_t index) const {
    if (index >= entries.size()) return std::nullopt;
    const Rom2Entry& e = entries[index];
    return data.subspan(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.len));
}

}  // namespace vantrel
