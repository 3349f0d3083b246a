#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "vantrel/formats/part_block.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kStreamWhat = "LZ stream";
constexpr const char* kLiteralWhat = "LZ literal run";
constexpr const char* kPassWhat = "LZ pass";

// A back-reference turns 2 input bytes into at most 128 output bytes and a literal run never
// grows, so a stream of n bytes can yield at most 64 n; a final operation may overshoot by
// up to 127 bytes before the cut.
constexpr std::size_t kMaxExpansion = 64;
constexpr std::size_t kMaxOvershoot = 127;

std::size_t first_buffer_size(std::size_t available, std::size_t out_len) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const std::size_t by_input = available > (kMax - 128) / kMaxExpansion
                                     ? kMax
                                     : kMaxExpansion * available + 128;
    const std::size_t by_request = out_len > kMax - kMaxOvershoot ? kMax : out_len + kMaxOvershoot;
    return std::min(by_input, by_request);
}

}  // namespace

std::expected<LzOutput, FormatError> unpack_lz(std::span<const std::uint8_t> bytes,
                                               std::size_t start, std::size_t out_len) {
    if (out_len == 0) return LzOutput{{}, start};
    const std::size_t len = bytes.size();
    const std::uint8_t* in = bytes.data();

    // The declared length comes from the file: the buffer follows what the input can
    // actually produce, so a short stream claiming 2 GiB costs nothing.
    std::vector<std::uint8_t> out(first_buffer_size(len - std::min(start, len), out_len));
    std::size_t produced = 0;
    std::size_t pos = start;
    auto room_for = [&](std::size_t n) {
        if (out.size() - produced < n) out.resize(std::max(out.size() * 2, produced + n));
    };

    while (produced < out_len) {
        if (pos >= len) return std::unexpected(FormatError::truncated(kStreamWhat, pos, 1, len));
        const std::uint8_t c = in[pos];
        if (c >= 0x80) {
            const std::size_t n = (c & 0x7Fu) + 1;
            if (len - (pos + 1) < n)
                return std::unexpected(FormatError::truncated(kLiteralWhat, pos + 1, n, len));
            room_for(n);
            std::copy_n(in + pos + 1, n, out.data() + produced);
            produced += n;
            pos += 1 + n;
        } else {
            if (pos + 1 >= len)
                return std::unexpected(FormatError::truncated(kStreamWhat, pos + 1, 1, len));
            const std::size_t distance = std::size_t{in[pos + 1]} + 1;
            if (distance > produced)
                return std::unexpected(FormatError::invalid(
                    kStreamWhat,
                    fmt::format("back-reference distance {} at output {}", distance, produced)));
            const std::size_t n = std::size_t{c} + 1;
            room_for(n);
            std::uint8_t* dst = out.data() + produced;
            const std::uint8_t* src = dst - distance;
            if (distance >= n) {
                std::memcpy(dst, src, n);
            } else {
                // One byte at a time: a copy that overlaps its own output repeats it.
                for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
            }
            produced += n;
            pos += 2;
        }
    }
    out.resize(out_len);
    return LzOutput{std::move(out), pos};
}

std::expected<std::vector<std::uint8_t>, FormatError> unpack_lz_pass(
    std::span<const std::uint8_t> bytes) {
    const Reader r(bytes, kPassWhat);
    auto length = r.i32_at(0);
    if (!length) return std::unexpected(std::move(length.error()));
    if (*length < 0)
        return std::unexpected(
            FormatError::invalid(kPassWhat, fmt::format("negative length {}", *length)));
    auto out = unpack_lz(bytes, 4, static_cast<std::size_t>(*length));
    if (!out) return std::unexpected(std::move(out.error()));
    return std::move(out->bytes);
}

}  // namespace vantrel
