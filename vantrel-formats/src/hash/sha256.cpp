/*
 * Computes SHA-256 digests, in one call or over data fed in parts, and can count byte values along
 * the way. Whole 64-byte blocks go to a compress function that picks SHA instructions or the
 * portable rounds, both working on the same eight-word state. Sha256 keeps an incomplete block in
 * pending_ between updates, and finish pads it and compresses the last one or two blocks. Padding
 * and digest output are shared by the one-call and the streaming path, so both give the same
 * result for the same bytes.
 */
#include "vantrel/formats/sha256.hpp"

#include "vantrel/formats/reader.hpp"

#include "hash/sha256_lanes.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vantrel {

namespace detail {

namespace {

// n must be 1 to 31: with 0, the left shift by 32 would be undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into the state. The caller must ensure that all 64 bytes are readable.
void compress_block(Sha256State& state, const std::uint8_t* block) {
    // The schedule is kept as a ring of 16 words: word t needs only words t−2, t−7, t−15, t−16.
    std::uint32_t w[16];
    // SHA-256 reads its words big-endian. From round 16 on, each new word overwrites the one 16
    // rounds older: round 20 reads slots 5, 2 and 13 (words 5, 18 and 13) and adds them to slot 4,
    // which still holds word 4. The rounds must therefore run in order.
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

    // One round with the working variables renamed instead of shifted; eight of them bring the
    // names back to where they started.
#define VANTREL_SHA256_ROUND(a, b, c, d, e, f, g, h, t)                                        \
    do {                                                                                       \
        std::uint32_t wt;                                                                      \
        if ((t) < 16) {                                                                        \
            wt = w[(t)];                                                                       \
        } else {                                                                               \
            const std::uint32_t w15 = w[((t) + 1) & 15], w2 = w[((t) + 14) & 15];              \
            const std::uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);                \
            const std::uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);                 \
            wt = w[(t) & 15] += s0 + w[((t) + 9) & 15] + s1;                                   \
        }                                                                                      \
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +                \
                                 (g ^ (e & (f ^ g))) + kSha256Round[(t)] + wt;                     \
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) +                    \
                                 ((a & b) | (c & (a | b)));                                    \
        d += t1;                                                                               \
        h = t1 + t2;                                                                           \
    } while (0)

    // Each call moves the argument list on by one place: what one round leaves in its last
    // argument is the first argument of the next. Changing the order of the names or the calls
    // changes the digest.
    for (int t = 0; t < 64; t += 8) {
        VANTREL_SHA256_ROUND(a, b, c, d, e, f, g, h, t + 0);
        VANTREL_SHA256_ROUND(h, a, b, c, d, e, f, g, t + 1);
        VANTREL_SHA256_ROUND(g, h, a, b, c, d, e, f, t + 2);
        VANTREL_SHA256_ROUND(f, g, h, a, b, c, d, e, t + 3);
        VANTREL_SHA256_ROUND(e, f, g, h, a, b, c, d, t + 4);
        VANTREL_SHA256_ROUND(d, e, f, g, h, a, b, c, t + 5);
        VANTREL_SHA256_ROUND(c, d, e, f, g, h, a, b, t + 6);
        VANTREL_SHA256_ROUND(b, c, d, e, f, g, h, a, t + 7);
    }
#undef VANTREL_SHA256_ROUND

    // The block's result is added to the state it started from, modulo 2^32; the unsigned wrap is
    // intended. The sum is the starting state for the next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void sha256_compress_portable(Sha256State& state, std::span<const std::uint8_t> blocks) {
    // Checked in debug builds only. Without the assert, the division below leaves out a trailing
    // partial block, so callers must pass whole blocks.
    assert(blocks.size() % kSha256Block == 0);
    const std::uint8_t* p = blocks.data();
    for (std::size_t n = blocks.size() / kSha256Block; n > 0; --n, p += kSha256Block) compress_block(state, p);
}

namespace {
// Asked once: the answer cannot change while the program runs.
bool use_sha_instructions() {
    // A function-local static is initialized once even if several threads arrive together.
    static const bool sha_instructions = sha256_has_sha_instructions();
    return sha_instructions;
}
}  // namespace

// The instruction version may run only after the processor check, so callers should come through
// here. Both branches must leave the same state.
void sha256_compress(Sha256State& state, std::span<const std::uint8_t> blocks) {
    if (use_sha_instructions())
        sha256_compress_sha_instructions(state, blocks);
    else
        sha256_compress_portable(state, blocks);
}

void sha256_compress_counting_portable(Sha256State& state, std::span<const std::uint8_t> blocks,
                                       ByteCounts& counts) {
    // A piece at a time, counted while it is still in the first-level cache: a second pass
    // over the whole input would read it from memory again.
    constexpr std::size_t kPiece = 256 * kSha256Block;
    // Pieces are whole blocks, as the portable compressor requires. 20480 bytes, for example, go
    // as 16384 and then 4096.
    for (std::size_t at = 0; at < blocks.size(); at += kPiece) {
        const auto piece = blocks.subspan(at, std::min(kPiece, blocks.size() - at));
        sha256_compress_portable(state, piece);
        count_bytes(piece, counts);
    }
}

void sha256_compress_counting(Sha256State& state, std::span<const std::uint8_t> blocks, ByteCounts& counts) {
    if (use_sha_instructions())
        sha256_compress_counting_sha_instructions(state, blocks, counts);
    else
        sha256_compress_counting_portable(state, blocks, counts);
}

// Writes the final one or two blocks to `out` and returns how many bytes of it to compress, 64 or
// 128. `tail` is the message's incomplete last block, while total_bytes is the length of the whole
// message.
std::size_t sha256_padding(std::span<const std::uint8_t> tail, std::uint64_t total_bytes,
                           std::array<std::uint8_t, 128>& out) {
    assert(tail.size() < kSha256Block);
    // Callers pass an uninitialized array, and the gap between 0x80 and the count must be zero.
    out.fill(0);
    if (!tail.empty()) std::memcpy(out.data(), tail.data(), tail.size());
    // With a tail of 55 bytes, 0x80 lands at 55 and the count fills 56 to 63. With 56 it would
    // land on the count's first byte, so a second block is needed.
    out[tail.size()] = 0x80;
    // A tail of up to 55 bytes leaves room for 0x80 and the 8-byte count in one block.
    const std::size_t used = tail.size() <= 55 ? 64 : 128;
    // The count is of bits, modulo 2^64.
    const std::uint64_t bits = total_bytes * 8;
    // Stores the count big-endian, lowest byte last: a 3-byte message has 24 bits, so out[63]
    // becomes 0x18 and the seven bytes before it are 0.
    for (int i = 0; i < 8; ++i) out[used - 1 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    return used;
}

Sha256Digest sha256_digest_of(const Sha256State& state) {
    Sha256Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        // Each word is written highest byte first, whatever the byte order of the machine:
        // 0x01020304 gives 01 02 03 04.
        digest[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
    }
    return digest;
}

}  // namespace detail

void count_bytes(std::span<const std::uint8_t> bytes, ByteCounts& counts) {
    // Four tables, as in `Sha256ByteTables`, in pieces their 32-bit counts hold.
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t n = std::min(left, detail::Sha256ByteTables::kMaxBlocks * detail::kSha256Block);
        // A new set of tables for each piece, since their 32-bit counts are only sure to hold one
        // piece; add_to moves the totals into `counts` before the next.
        detail::Sha256ByteTables tables;
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) tables(p + i);
        // The last 0 to 3 bytes all go to table 0. Only the final piece can have them, because a
        // full piece is a whole number of blocks.
        for (; i < n; ++i) ++tables.table[0][p[i]];
        tables.add_to(counts);
        p += n;
        left -= n;
    }
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    detail::Sha256State state = detail::kSha256Initial;
    // 100 bytes split into 64 compressed in place and a tail of 36 that is padded to one block.
    // Empty input has no whole block and hashes the padding block alone.
    const std::size_t whole = bytes.size() - bytes.size() % detail::kSha256Block;
    detail::sha256_compress(state, bytes.first(whole));

    std::array<std::uint8_t, 128> pad;
    const std::size_t used = detail::sha256_padding(bytes.subspan(whole), bytes.size(), pad);
    detail::sha256_compress(state, std::span<const std::uint8_t>(pad).first(used));
    return detail::sha256_digest_of(state);
}

// Common body of both updates. Whole blocks in the input go to `compress` without being copied;
// bytes that pass through pending_ go to `tail`. Each input byte reaches exactly one of the two,
// which keeps the counts right. With 60 bytes pending, an update of 100 uses 4 to fill the block,
// compresses 64 and keeps 32.
template <class Compress, class Tail>
void Sha256::feed(std::span<const std::uint8_t> bytes, Compress&& compress, Tail&& tail) {
    // Added up before `bytes` is narrowed below; the padding needs the full length.
    total_ += bytes.size();
    if (pending_size_ > 0) {
        const std::size_t take = std::min(bytes.size(), detail::kSha256Block - pending_size_);
        std::memcpy(pending_.data() + pending_size_, bytes.data(), take);
        tail(bytes.first(take));
        pending_size_ += take;
        bytes = bytes.subspan(take);
        // The input did not fill the block. Going on would set pending_size_ to 0 at the end and
        // lose the bytes held so far.
        if (pending_size_ < detail::kSha256Block) return;
        // Calls the plain compressor, not `compress`: these bytes were already passed to `tail`,
        // so a counting compressor would count them twice.
        detail::sha256_compress(state_, pending_);
        pending_size_ = 0;
    }
    const std::size_t whole = bytes.size() - bytes.size() % detail::kSha256Block;
    compress(bytes.first(whole));
    const std::size_t rest = bytes.size() - whole;
    if (rest > 0) {
        std::memcpy(pending_.data(), bytes.data() + whole, rest);
        tail(bytes.subspan(whole));
    }
    // Stays below a full block, as sha256_padding requires of its tail.
    pending_size_ = rest;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    feed(
        bytes, [&](std::span<const std::uint8_t> blocks) { detail::sha256_compress(state_, blocks); },
        [](std::span<const std::uint8_t>) {});
}

// Counts the bytes of this call, including those only held in pending_ for now, so the counts are
// complete without waiting for finish.
void Sha256::update(std::span<const std::uint8_t> bytes, ByteCounts& counts) {
    feed(
        bytes,
        [&](std::span<const std::uint8_t> blocks) { detail::sha256_compress_counting(state_, blocks, counts); },
        [&](std::span<const std::uint8_t> part) { count_bytes(part, counts); });
}

// Call it once, after the last update: the padding is compressed into state_ itself, while total_
// and pending_size_ stay as they were, so the object does not start a new hash afterwards.
Sha256Digest Sha256::finish() {
    std::array<std::uint8_t, 128> pad;
    const std::size_t used =
        detail::sha256_padding(std::span<const std::uint8_t>(pending_).first(pending_size_), total_, pad);
    detail::sha256_compress(state_, std::span<const std::uint8_t>(pad).first(used));
    return detail::sha256_digest_of(state_);
}

}  // namespace vantrel
