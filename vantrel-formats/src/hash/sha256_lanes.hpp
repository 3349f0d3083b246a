#pragma once
// The compression function as the SHA instructions do it: the eight working words held as two
// lanes of four (A, B, E, F and C, D, G, H), two rounds per instruction, and the message
// schedule four words at a time. Written once over `Ops`, which supplies the instructions:
// the processor's own, or portable code that does what the manuals say each one does.
//
// Included after the standard headers: a translation unit may compile it for a wider target.

#include <cstddef>
#include <cstdint>

#include "vantrel/formats/sha256.hpp"

namespace vantrel::detail {

inline constexpr std::uint32_t kSha256Round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// `Ops::V` is four 32-bit lanes, lane 0 the lowest. Besides the SHA steps, `Ops` gives:
// load_be (four big-endian message words), load (four native words), store, add (lane-wise),
// shuffle<imm> (lane i takes lane (imm >> 2i) & 3), align<n> (lanes n.. of the eight-lane
// pair, the second operand the lower half) and blend_high (lower two lanes of the first
// operand, upper two of the second).
//
// `count(word)` is called once for each 4-byte word of the input, in the midst of the rounds:
// the rounds wait on each other, and work the processor can do meanwhile (counting the bytes)
// is then all but free.
template <class Ops, class Count>
inline void sha256_compress_lanes(Sha256State& state, const std::uint8_t* p, std::size_t blocks, Count&& count) {
    using V = typename Ops::V;
    // Named from the highest lane down, as the manuals do: the state words lie as D C B A and
    // H G F E, and the instructions want A B E F and C D G H.
    const V dcba = Ops::load(state.data());
    const V hgfe = Ops::load(state.data() + 4);
    const V cdab = Ops::template shuffle<0xB1>(dcba);
    const V efgh = Ops::template shuffle<0x1B>(hgfe);
    V abef = Ops::template align<2>(cdab, efgh);
    V cdgh = Ops::blend_high(efgh, cdab);

    for (; blocks > 0; --blocks, p += kSha256Block) {
        const V abef_before = abef, cdgh_before = cdgh;
        V m[4] = {Ops::load_be(p), Ops::load_be(p + 16), Ops::load_be(p + 32), Ops::load_be(p + 48)};
        // Group i does rounds 4i to 4i+3 with schedule words m[i % 4]; meanwhile it finishes
        // the words of group i+1 (the second half of their recurrence) and starts those of
        // group i+3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 16
#endif
        for (int i = 0; i < 16; ++i) {
            V wk = Ops::add(m[i & 3], Ops::load(kSha256Round + 4 * i));
            // The first call leaves A B E F two rounds on in `cdgh`, which is C D G H of the
            // second; the second leaves the newest A B E F in `abef`.
            cdgh = Ops::rounds2(cdgh, abef, wk);
            if (i >= 3 && i <= 14) {
                m[(i + 1) & 3] = Ops::add(m[(i + 1) & 3], Ops::template align<1>(m[i & 3], m[(i + 3) & 3]));
                m[(i + 1) & 3] = Ops::schedule2(m[(i + 1) & 3], m[i & 3]);
            }
            wk = Ops::template shuffle<0x0E>(wk);
            abef = Ops::rounds2(abef, cdgh, wk);
            if (i >= 1 && i <= 12) m[(i + 3) & 3] = Ops::schedule1(m[(i + 3) & 3], m[i & 3]);
            count(p + 4 * i);
        }
        abef = Ops::add(abef, abef_before);
        cdgh = Ops::add(cdgh, cdgh_before);
    }

    const V feba = Ops::template shuffle<0x1B>(abef);
    const V dchg = Ops::template shuffle<0xB1>(cdgh);
    Ops::store(state.data(), Ops::blend_high(feba, dchg));
    Ops::store(state.data() + 4, Ops::template align<2>(dchg, feba));
}

template <class Ops>
inline void sha256_compress_lanes(Sha256State& state, const std::uint8_t* p, std::size_t blocks) {
    sha256_compress_lanes<Ops>(state, p, blocks, [](const std::uint8_t*) {});
}

// Byte counts kept in four tables, one per byte of a word, so that consecutive increments
// rarely wait on one another; 32-bit counts hold up to `kMaxBlocks` blocks.
struct Sha256ByteTables {
    static constexpr std::size_t kMaxBlocks = std::size_t{1} << 26;
    std::uint32_t table[4][256] = {};

    void operator()(const std::uint8_t* word) {
        ++table[0][word[0]];
        ++table[1][word[1]];
        ++table[2][word[2]];
        ++table[3][word[3]];
    }
    void add_to(ByteCounts& counts) const {
        for (std::size_t v = 0; v < 256; ++v)
            counts[v] += std::uint64_t{table[0][v]} + table[1][v] + table[2][v] + table[3][v];
    }
};

// The lanes over any number of blocks, counting their bytes into `counts`.
template <class Ops>
inline void sha256_compress_lanes_counting(Sha256State& state, const std::uint8_t* p, std::size_t blocks,
                                           ByteCounts& counts) {
    while (blocks > 0) {
        const std::size_t n = blocks < Sha256ByteTables::kMaxBlocks ? blocks : Sha256ByteTables::kMaxBlocks;
        Sha256ByteTables tables;
        sha256_compress_lanes<Ops>(state, p, n, tables);
        tables.add_to(counts);
        p += n * kSha256Block;
        blocks -= n;
    }
}

}  // namespace vantrel::detail
