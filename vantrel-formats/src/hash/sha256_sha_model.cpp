// The SHA-instruction path run on portable stand-ins for the instructions, each written from
// its definition in the processor manuals (SHA256RNDS2, SHA256MSG1, SHA256MSG2 and the SSE
// shuffles), so a machine without the instructions still checks how the path uses them.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/sha256.hpp"

#include "hash/sha256_lanes.hpp"

namespace vantrel::detail {

namespace {

constexpr std::uint32_t sha256_sha_model_rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr std::uint32_t small_sigma0(std::uint32_t x) { return sha256_sha_model_rotr(x, 7) ^ sha256_sha_model_rotr(x, 18) ^ (x >> 3); }
constexpr std::uint32_t small_sigma1(std::uint32_t x) { return sha256_sha_model_rotr(x, 17) ^ sha256_sha_model_rotr(x, 19) ^ (x >> 10); }

struct ModelOps {
    using V = std::array<std::uint32_t, 4>;

    static V load_be(const std::uint8_t* p) {
        return {load_be32(p), load_be32(p + 4), load_be32(p + 8), load_be32(p + 12)};
    }
    static V load(const std::uint32_t* p) { return {p[0], p[1], p[2], p[3]}; }
    static void store(std::uint32_t* p, const V& v) {
        for (std::size_t i = 0; i < 4; ++i) p[i] = v[i];
    }
    static V add(const V& a, const V& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }
    template <int imm>
    static V shuffle(const V& a) {
        return {a[imm & 3], a[(imm >> 2) & 3], a[(imm >> 4) & 3], a[(imm >> 6) & 3]};
    }
    template <int n>
    static V align(const V& high, const V& low) {
        const std::uint32_t pair[8] = {low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]};
        return {pair[n], pair[n + 1], pair[n + 2], pair[n + 3]};
    }
    static V blend_high(const V& a, const V& b) { return {a[0], a[1], b[2], b[3]}; }

    // SHA256RNDS2: `cdgh` is the first operand (and the result), `abef` the second, the two
    // round words in the lower lanes of `wk`.
    static V rounds2(const V& cdgh, const V& abef, const V& wk) {
        std::uint32_t a = abef[3], b = abef[2], e = abef[1], f = abef[0];
        std::uint32_t c = cdgh[3], d = cdgh[2], g = cdgh[1], h = cdgh[0];
        for (std::size_t i = 0; i < 2; ++i) {
            const std::uint32_t ch = (e & f) ^ (~e & g);
            const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t big_sigma0 = sha256_sha_model_rotr(a, 2) ^ sha256_sha_model_rotr(a, 13) ^ sha256_sha_model_rotr(a, 22);
            const std::uint32_t big_sigma1 = sha256_sha_model_rotr(e, 6) ^ sha256_sha_model_rotr(e, 11) ^ sha256_sha_model_rotr(e, 25);
            const std::uint32_t t = ch + big_sigma1 + wk[i] + h;
            const std::uint32_t new_a = t + maj + big_sigma0;
            const std::uint32_t new_e = t + d;
            h = g, g = f, f = e, e = new_e;
            d = c, c = b, b = a, a = new_a;
        }
        return {f, e, b, a};
    }
    // SHA256MSG1: W0..W3 in the first operand, W4 in the lowest lane of the second.
    static V schedule1(const V& w0123, const V& w4567) {
        return {w0123[0] + small_sigma0(w0123[1]), w0123[1] + small_sigma0(w0123[2]),
                w0123[2] + small_sigma0(w0123[3]), w0123[3] + small_sigma0(w4567[0])};
    }
    // SHA256MSG2: the partial sums of W16..W19 in the first operand, W12..W15 in the second.
    static V schedule2(const V& partial, const V& w12131415) {
        const std::uint32_t w16 = partial[0] + small_sigma1(w12131415[2]);
        const std::uint32_t w17 = partial[1] + small_sigma1(w12131415[3]);
        const std::uint32_t w18 = partial[2] + small_sigma1(w16);
        const std::uint32_t w19 = partial[3] + small_sigma1(w17);
        return {w16, w17, w18, w19};
    }
};

}  // namespace

void sha256_compress_sha_model(Sha256State& state, std::span<const std::uint8_t> blocks) {
    assert(blocks.size() % kSha256Block == 0);
    sha256_compress_lanes<ModelOps>(state, blocks.data(), blocks.size() / kSha256Block);
}

void sha256_compress_counting_sha_model(Sha256State& state, std::span<const std::uint8_t> blocks,
                                        ByteCounts& counts) {
    assert(blocks.size() % kSha256Block == 0);
    sha256_compress_lanes_counting<ModelOps>(state, blocks.data(), blocks.size() / kSha256Block, counts);
}

}  // namespace vantrel::detail
