#include "vantrel/formats/part_block.hpp"

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kPartBlockWhat = "part block";
constexpr std::uint8_t kTag = 0x73;  // 's'
constexpr std::size_t kPayload = 8;

}  // namespace

std::expected<std::vector<std::uint8_t>, FormatError> unpack_parts(
    std::span<const std::uint8_t> bytes) {
    const std::size_t len = bytes.size();
    if (len < 4) return std::unexpected(FormatError::truncated(kPartBlockWhat, 0, 4, len));
    const std::uint32_t size = load_le32(bytes.data());
    if (len < 5) return std::unexpected(FormatError::truncated(kPartBlockWhat, 4, 1, len));
    if (bytes[4] != kTag)
        return std::unexpected(FormatError::bad_magic(kPartBlockWhat, bytes.data() + 4, 1));
    if (len < 6) return std::unexpected(FormatError::truncated(kPartBlockWhat, 5, 1, len));
    const std::uint8_t passes = bytes[5];
    // Bytes 6 and 7 are never read, but the payload starts after them.
    if (len < kPayload) return std::unexpected(FormatError::truncated(kPartBlockWhat, kPayload, 0, len));
    const auto payload = bytes.subspan(kPayload);

    if (passes == 0) {
        // Nothing is copied until the stored bytes are known to be there.
        if (payload.size() < size)
            return std::unexpected(FormatError::truncated(kPartBlockWhat, kPayload, size, len));
        return std::vector<std::uint8_t>(payload.begin(), payload.begin() + size);
    }

    // Each pass's output is the next pass's input, `passes` levels deep.
    auto out = unpack_lz_pass(payload);
    if (!out) return std::unexpected(std::move(out.error()));
    for (unsigned k = 1; k < passes; ++k) {
        auto next = unpack_lz_pass(*out);
        if (!next) return std::unexpected(std::move(next.error()));
        *out = std::move(*next);
    }
    if (out->size() != size)
        return std::unexpected(FormatError::invalid(
            kPartBlockWhat, fmt::format("unpacked {} bytes, header says {}", out->size(), size)));
    return std::move(*out);
}

}  // namespace vantrel
