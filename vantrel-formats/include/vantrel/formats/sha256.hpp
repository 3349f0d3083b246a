#pragma once
// SHA-256 (FIPS 180-4) over a whole byte slice held in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Whole 64-byte blocks are compressed in place from `bytes`; only the tail is copied.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

namespace detail {

using Sha256State = std::array<std::uint32_t, 8>;
inline constexpr std::size_t kSha256Block = 64;

// Compresses consecutive 64-byte blocks into `state`; `blocks.size()` is a multiple of 64.
void sha256_compress(Sha256State& state, std::span<const std::uint8_t> blocks);

// Lays out the final block or blocks of an input of `total_bytes` bytes whose last
// `tail.size()` (0 to 63) bytes are `tail`: the tail, 0x80, zeros up to 56 mod 64 and the bit
// count as a 64-bit big-endian number. Returns the bytes used in `out`: 64 or 128.
std::size_t sha256_padding(std::span<const std::uint8_t> tail, std::uint64_t total_bytes,
                           std::array<std::uint8_t, 128>& out);

}  // namespace detail

}  // namespace vantrel
