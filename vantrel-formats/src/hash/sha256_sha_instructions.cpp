// The SHA-instruction path: x86 processors with the SHA extensions, built by GCC-compatible
// compilers (a mingw-w64 build included). Only this file's compression function is compiled
// for the wider target; the caller asks `sha256_has_sha_instructions` before using it.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vantrel/formats/sha256.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vantrel::detail {

#ifdef VANTREL_SHA256_X86

bool sha256_has_sha_instructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}

// Every standard header this file needs is included above: what follows is compiled for
// the SHA extensions, and nothing inline from elsewhere may pick that up.
#pragma GCC push_options
#pragma GCC target("sha,sse4.1,ssse3")

}  // namespace vantrel::detail

#include "hash/sha256_lanes.hpp"

namespace vantrel::detail {

namespace {

// Each step is forced inline: compiled without the wider target (the rounds' header read
// outside it), the build then fails instead of calling a function per instruction.
struct ShaOps {
    using V = __m128i;

    [[gnu::always_inline]] static V load_be(const std::uint8_t* p) {
        const V bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_shuffle_epi8(bytes, _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL));
    }
    [[gnu::always_inline]] static V load(const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    [[gnu::always_inline]] static void store(std::uint32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    [[gnu::always_inline]] static V add(V a, V b) { return _mm_add_epi32(a, b); }
    template <int imm>
    [[gnu::always_inline]] static V shuffle(V a) { return _mm_shuffle_epi32(a, imm); }
    template <int n>
    [[gnu::always_inline]] static V align(V high, V low) { return _mm_alignr_epi8(high, low, 4 * n); }
    [[gnu::always_inline]] static V blend_high(V a, V b) { return _mm_blend_epi16(a, b, 0xF0); }
    [[gnu::always_inline]] static V rounds2(V cdgh, V abef, V wk) { return _mm_sha256rnds2_epu32(cdgh, abef, wk); }
    [[gnu::always_inline]] static V schedule1(V a, V b) { return _mm_sha256msg1_epu32(a, b); }
    [[gnu::always_inline]] static V schedule2(V a, V b) { return _mm_sha256msg2_epu32(a, b); }
};

}  // namespace

void sha256_compress_sha_instructions(Sha256State& state, std::span<const std::uint8_t> blocks) {
    assert(blocks.size() % kSha256Block == 0);
    sha256_compress_lanes<ShaOps>(state, blocks.data(), blocks.size() / kSha256Block);
}

void sha256_compress_counting_sha_instructions(Sha256State& state, std::span<const std::uint8_t> blocks,
                                               ByteCounts& counts) {
    assert(blocks.size() % kSha256Block == 0);
    sha256_compress_lanes_counting<ShaOps>(state, blocks.data(), blocks.size() / kSha256Block, counts);
}

#pragma GCC pop_options

#else

bool sha256_has_sha_instructions() { return false; }

void sha256_compress_sha_instructions(Sha256State& state, std::span<const std::uint8_t> blocks) {
    sha256_compress_portable(state, blocks);
}

void sha256_compress_counting_sha_instructions(Sha256State& state, std::span<const std::uint8_t> blocks,
                                               ByteCounts& counts) {
    sha256_compress_counting_portable(state, blocks, counts);
}

#endif

}  // namespace vantrel::detail
