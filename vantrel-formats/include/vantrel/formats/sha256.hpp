#pragma once
// SHA-256 (FIPS 180-4), over a slice held in memory or fed piece by piece.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel {

using Sha256Digest = std::array<std::uint8_t, 32>;

// How many times each byte value occurs, indexed by the value.
using ByteCounts = std::array<std::uint64_t, 256>;

// Adds the bytes' values to `counts`.
void count_bytes(std::span<const std::uint8_t> bytes, ByteCounts& counts);

namespace detail {

using Sha256State = std::array<std::uint32_t, 8>;
inline constexpr std::size_t kSha256Block = 64;

inline constexpr Sha256State kSha256Initial = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Compresses consecutive 64-byte blocks into `state`; `blocks.size()` is a multiple of 64.
// Uses the processor's SHA instructions where it has them, the portable rounds otherwise.
void sha256_compress(Sha256State& state, std::span<const std::uint8_t> blocks);

// The two ways of doing it, each callable on its own so both can be tested on one machine.
void sha256_compress_portable(Sha256State& state, std::span<const std::uint8_t> blocks);
// True when this build has the SHA-instruction path and the processor runs it.
bool sha256_has_sha_instructions();
// Only to be called when `sha256_has_sha_instructions()` is true.
void sha256_compress_sha_instructions(Sha256State& state, std::span<const std::uint8_t> blocks);
// The SHA-instruction path's own arrangement of lanes, shuffles and schedule, with each
// instruction done in portable code as the processor manuals define it: it runs everywhere
// and lets a machine without the instructions check how the path uses them.
void sha256_compress_sha_model(Sha256State& state, std::span<const std::uint8_t> blocks);

// Each of the above, and the blocks' bytes counted into `counts` in the same pass.
void sha256_compress_counting(Sha256State& state, std::span<const std::uint8_t> blocks, ByteCounts& counts);
void sha256_compress_counting_portable(Sha256State& state, std::span<const std::uint8_t> blocks,
                                       ByteCounts& counts);
void sha256_compress_counting_sha_instructions(Sha256State& state, std::span<const std::uint8_t> blocks,
                                               ByteCounts& counts);
void sha256_compress_counting_sha_model(Sha256State& state, std::span<const std::uint8_t> blocks,
                                        ByteCounts& counts);

// Lays out the final block or blocks of an input of `total_bytes` bytes whose last
// `tail.size()` (0 to 63) bytes are `tail`: the tail, 0x80, zeros up to 56 mod 64 and the bit
// count as a 64-bit big-endian number. Returns the bytes used in `out`: 64 or 128.
std::size_t sha256_padding(std::span<const std::uint8_t> tail, std::uint64_t total_bytes,
                           std::array<std::uint8_t, 128>& out);

Sha256Digest sha256_digest_of(const Sha256State& state);

}  // namespace detail

// Whole 64-byte blocks are compressed in place from `bytes`; only the tail is copied.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// The digest of bytes given in pieces of any sizes: the same as `sha256` over all of them.
class Sha256 {
public:
    void update(std::span<const std::uint8_t> bytes);
    // The same, and the bytes counted into `counts`: one pass over them does both, which with
    // the SHA instructions costs little more than the hash alone.
    void update(std::span<const std::uint8_t> bytes, ByteCounts& counts);
    // The digest of everything given so far; the object is then spent.
    Sha256Digest finish();

private:
    // `compress` is called with whole blocks, `tail` with the bytes only copied aside.
    template <class Compress, class Tail>
    void feed(std::span<const std::uint8_t> bytes, Compress&& compress, Tail&& tail);

    detail::Sha256State state_ = detail::kSha256Initial;
    std::array<std::uint8_t, detail::kSha256Block> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace vantrel
