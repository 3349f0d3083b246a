// The inverse DCT of the MPEG-1 video decoder: the one-sample path, the four-lane path, and
// the choice between them, the eight-lane path of idct_wide.cpp and the sixteen-lane one of
// idct_sixteen.cpp.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vantrel/mpeg/rounding.hpp"
#include "vantrel/mpeg/slice.hpp"
#include "vantrel/mpeg/vtables.hpp"

#include "mpeg/idct.hpp"
#include "mpeg/idct_sixteen.hpp"
#include "mpeg/idct_wide.hpp"

namespace vantrel::mpeg {

namespace {

[[gnu::always_inline]] inline std::int32_t idct_round(float v) { return round_half_away_clamped(v, -256, 255); }

void fill_dc(const CoefficientBlock& in, CoefficientBlock& out) { out.fill(detail::dc_only_sample(in[0])); }

// The vector paths lean on two properties of the basis that the cosines have and that survive
// their rounding to single precision: each row is mirrored, C[u][7 − x] = (−1)^u × C[u][x] to
// the bit, and row 0 holds one value. A product with a mirrored value is then exactly the
// negated product, so one product serves sample x and sample 7 − x (in the rows) and output
// rows y and 7 − y (in the columns), each sum keeping its own order. Checked once; a basis
// without them (a platform whose cosines broke a tie the other way) takes the one-sample path.
bool basis_is_mirrored(const std::array<float, 64>& c) {
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            const float v = c[static_cast<std::size_t>(u * 8 + x)];
            const float mirror = c[static_cast<std::size_t>(u * 8 + 7 - x)];
            if (std::bit_cast<std::uint32_t>(mirror) != std::bit_cast<std::uint32_t>(u % 2 ? -v : v)) return false;
            if (std::bit_cast<std::uint32_t>(c[static_cast<std::size_t>(x)]) != std::bit_cast<std::uint32_t>(c[0]))
                return false;
        }
    return true;
}

bool mirrored_basis() {
    static const bool mirrored = basis_is_mirrored(idct_basis());
    return mirrored;
}

#if defined(__GNUC__)

// Four lanes at a time, each row as two halves: the width every x86-64 processor (and most
// others) does natively. A product whose coefficient is zero adds ±0 to a sum that is never
// −0 (it starts at +0, and a sum of non-zero terms that cancels gives +0), so summing every
// term of a row gives exactly the sum of its non-zero terms, and rows of zeros (their sums
// +0) change no column sum: neither pass needs a test per term, and the results are those of
// the one-sample path.
using Lanes4 = float __attribute__((vector_size(16)));
using IntLanes4 = std::int32_t __attribute__((vector_size(16)));

// round_half_away_clamped lane by lane: clamp, then truncate a plus the largest float below
// one half with a's sign, which rounds half away from zero for every float of magnitude below
// 2^31 (checked over all of them): a half still reaches the next integer, nothing short of one
// does.
[[gnu::always_inline]] inline IntLanes4 round_lanes4(Lanes4 a) {
    const Lanes4 lo = Lanes4{} - 256.0f, hi = Lanes4{} + 255.0f;
    constexpr std::int32_t kBelowHalf = 0x3EFFFFFF;  // 0.5 − 2^−25
    a = a < lo ? lo : a;
    a = a > hi ? hi : a;
    const IntLanes4 nudge = (IntLanes4(a) & std::numeric_limits<std::int32_t>::min()) | kBelowHalf;
    return __builtin_convertvector(a + Lanes4(nudge), IntLanes4);
}

void inverse_dct_four(const std::int32_t* in, std::int32_t* out, const float* c, unsigned rows) {
    Lanes4 basis[8];  // C[u][0..3]
    for (int u = 0; u < 8; ++u) std::memcpy(&basis[u], c + u * 8, sizeof basis[u]);
    const int last = 31 - std::countl_zero(rows & 0xFFu);
    // Rows up to the last used one: the left half as it is, the right half from the same
    // products, mirrored (lane i of `mirror` is sample 7 − i) and reversed at the end.
    // Only the rows the column pass reads are written: up to the last used one, and the zero
    // row after it when the pairs need one.
    Lanes4 left[8], right[8];
    for (int v = 0; v <= last; ++v) {
        Lanes4 l = {}, mirror = {};
        for (int u = 0; u < 8; u += 2) {
            const Lanes4 even = static_cast<float>(in[v * 8 + u]) * basis[u];
            l += even;
            mirror += even;
            const Lanes4 odd = static_cast<float>(in[v * 8 + u + 1]) * basis[u + 1];
            l += odd;
            mirror -= odd;
        }
        left[v] = l;
        right[v] = __builtin_shufflevector(mirror, mirror, 3, 2, 1, 0);
    }
    if ((last & 1) == 0 && last < 7) left[last + 1] = right[last + 1] = Lanes4{};
    if (last == 0) {
        // Every output row is row 0 times C[0][y], one value for every y.
        const IntLanes4 l = round_lanes4(left[0] * c[0]), r = round_lanes4(right[0] * c[0]);
        for (int y = 0; y < 8; ++y) {
            std::memcpy(out + y * 8, &l, sizeof l);
            std::memcpy(out + y * 8 + 4, &r, sizeof r);
        }
        return;
    }
    // Columns, rows taken by twos up to the last used one (the one past it is +0): output
    // row y adds each product, row 7 − y adds it with the sign of (−1)^v.
    const int pairs = (last >> 1) + 1;
    for (int h = 0; h < 2; ++h) {
        const Lanes4* t = h == 0 ? left : right;
        Lanes4 acc[8] = {};
        for (int k = 0; k < pairs; ++k) {
            const int v = 2 * k;
            for (int y = 0; y < 4; ++y) {
                const Lanes4 even = t[v] * c[v * 8 + y];
                acc[y] += even;
                acc[7 - y] += even;
                const Lanes4 odd = t[v + 1] * c[v * 8 + 8 + y];
                acc[y] += odd;
                acc[7 - y] -= odd;
            }
        }
        for (int y = 0; y < 8; ++y) {
            const IntLanes4 r = round_lanes4(acc[y]);
            std::memcpy(out + y * 8 + 4 * h, &r, sizeof r);
        }
    }
}

#endif

// The block's samples (-256..255, as the inverse DCT leaves them) into its place in the
// picture: as they are for an intra block, added to the prediction otherwise, clamped to
// 0..255. With SSE2 a row is packed to 16 bits, where the sum with the prediction cannot
// overflow, and packed again to bytes with unsigned saturation, which is the clamp.
void add_samples(const std::int32_t* __restrict samples, bool intra, std::uint8_t* __restrict out,
                 std::int64_t stride) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int yy = 0; yy < 8; ++yy, out += stride, samples += 8) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 4));
        __m128i v = _mm_packs_epi32(lo, hi);
        if (!intra)
            v = _mm_add_epi16(v, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out)), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
    }
#else
    for (int yy = 0; yy < 8; ++yy, out += stride, samples += 8) {
        for (int xx = 0; xx < 8; ++xx) {
            const std::int32_t v = intra ? samples[xx] : samples[xx] + out[xx];
            out[xx] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
#endif
}

}  // namespace

namespace detail {

BlockShape shape_of(const CoefficientBlock& in) {
    // Whole rows tested as four 64-bit words; row 0's AC terms are F[0][1] and its last three
    // words.
    std::uint64_t words[32];
    std::memcpy(words, in.data(), sizeof words);
    BlockShape s;
    for (int v = 0; v < 8; ++v) {
        const std::uint64_t any = words[4 * v] | words[4 * v + 1] | words[4 * v + 2] | words[4 * v + 3];
        s.rows |= static_cast<unsigned>(any != 0) << v;
    }
    for (int u = 0; u < 8; ++u) {
        std::int32_t any = 0;
        for (int v = 0; v < 8; ++v) any |= in[static_cast<std::size_t>(v * 8 + u)];
        s.rows |= static_cast<unsigned>(any != 0) << (8 + u);
    }
    s.ac = (s.rows & ~0x101u) != 0 || (static_cast<std::uint32_t>(in[1]) | words[1] | words[2] | words[3]) != 0;
    return s;
}

void inverse_dct_shaped(const CoefficientBlock& in, BlockShape shape, CoefficientBlock& out) {
    if (!shape.ac) return fill_dc(in, out);
#if defined(__GNUC__)
    // Asked once: the answers cannot change while the program runs, and the basis's own
    // function is a call with its guard at every block.
    static const float* const basis = idct_basis().data();
    static const bool mirrored = mirrored_basis();
    static const bool wide = has_wide_idct();
    static const float* const wide_basis = wide ? wide_lane_basis(basis) : nullptr;
    if (!mirrored) return inverse_dct_portable(in, out);
    if (wide) return inverse_dct_wide(in.data(), out.data(), wide_basis, shape.rows);
    inverse_dct_four(in.data(), out.data(), basis, shape.rows);
#else
    inverse_dct_portable(in, out);
#endif
}

namespace {

// The paths of `lanes` lanes (8 or 16) that write the picture themselves, where this build and
// processor have them.
std::optional<IntoPaths> lane_paths(int lanes) {
#if defined(__GNUC__)
    if (!mirrored_basis()) return std::nullopt;
    const float* basis = idct_basis().data();
    if (lanes == 16 && has_sixteen_lane_idct())
        return IntoPaths{inverse_dct_sixteen_into<true>, inverse_dct_sixteen_into<false>, sixteen_lane_basis(basis)};
    if (lanes == 8 && has_wide_idct())
        return IntoPaths{inverse_dct_wide_into<true>, inverse_dct_wide_into<false>, wide_lane_basis(basis)};
#else
    (void)lanes;
#endif
    return std::nullopt;
}

// The widest of them, chosen once; null where there is none.
const IntoPaths* widest_paths() {
    static const std::optional<IntoPaths> paths = [] {
        std::optional<IntoPaths> p = lane_paths(16);
        return p ? p : lane_paths(8);
    }();
    return paths ? &*paths : nullptr;
}

// The samples by inverse_dct_shaped's path (one or four lanes) into the picture.
void general_samples_into(CoefficientBlock& in, BlockShape shape, bool intra, std::uint8_t* out,
                          std::int64_t stride) {
    CoefficientBlock samples;
    inverse_dct_shaped(in, shape, samples);
    add_samples(samples.data(), intra, out, stride);
    in.fill(0);
}

// A block into the picture by `paths`, as the slice decoder puts it: a block with some AC value
// through the path of its kind, which clears the rows it read, a DC-only one by the shaped
// transform.
void into_by(const IntoPaths& paths, CoefficientBlock& in, bool intra, std::uint8_t* out, std::int64_t stride) {
    const BlockShape shape = shape_of(in);
    if (shape.ac)
        (intra ? paths.intra : paths.predicted)(in.data(), out, stride, paths.basis, shape.rows);
    else
        general_samples_into(in, shape, intra, out, stride);
}

// The paths without eight or sixteen lanes, through a copy of the block: the shaped transform
// reads an array.
template <bool kIntra>
void general_into(std::int32_t* in, std::uint8_t* out, std::int64_t stride, const float*, unsigned rows) {
    CoefficientBlock block;
    std::memcpy(block.data(), in, sizeof block);
    general_samples_into(block, BlockShape{rows, true}, kIntra, out, stride);
    std::memset(in, 0, sizeof block);
}

}  // namespace

const IntoPaths& into_paths() {
    static const IntoPaths paths = [] {
        if (const IntoPaths* wide = widest_paths()) return *wide;
        return IntoPaths{general_into<true>, general_into<false>, idct_basis().data()};
    }();
    return paths;
}

}  // namespace detail

void inverse_dct_into(CoefficientBlock& in, bool intra, std::uint8_t* out, std::int64_t stride) {
    detail::into_by(detail::into_paths(), in, intra, out, stride);
}

int inverse_dct_into_lanes() {
    if (const detail::IntoPaths* wide = detail::widest_paths())
        return wide->intra == detail::inverse_dct_sixteen_into<true> ? 16 : 8;
#if defined(__GNUC__)
    if (mirrored_basis()) return 4;
#endif
    return 1;
}

bool inverse_dct_into_by(int lanes, CoefficientBlock& in, bool intra, std::uint8_t* out, std::int64_t stride) {
    if (lanes == 8 || lanes == 16) {
        const std::optional<detail::IntoPaths> paths = detail::lane_paths(lanes);
        if (!paths) return false;
        detail::into_by(*paths, in, intra, out, stride);
        return true;
    }
    CoefficientBlock samples;
    if (lanes == 1)
        inverse_dct_portable(in, samples);
    else if (lanes == 4 && inverse_dct_into_lanes() >= 4)
        inverse_dct_four_lanes(in, samples);
    else
        return false;
    add_samples(samples.data(), intra, out, stride);
    in.fill(0);
    return true;
}

void inverse_dct(const CoefficientBlock& in, CoefficientBlock& out) {
    detail::inverse_dct_shaped(in, detail::shape_of(in), out);
}

void inverse_dct_four_lanes(const CoefficientBlock& in, CoefficientBlock& out) {
    const detail::BlockShape shape = detail::shape_of(in);
    if (!shape.ac) return fill_dc(in, out);
#if defined(__GNUC__)
    if (mirrored_basis()) return inverse_dct_four(in.data(), out.data(), idct_basis().data(), shape.rows);
#endif
    inverse_dct_portable(in, out);
}

void inverse_dct_portable(const CoefficientBlock& in, CoefficientBlock& out) {
    bool ac = false;
    for (std::size_t i = 1; i < 64; ++i) ac |= in[i] != 0;
    if (!ac) return fill_dc(in, out);
    const std::array<float, 64>& c = idct_basis();
    // Rows: tmp[v][x] = sum over u of F[v][u] × C[u][x], in increasing u. Each lane x keeps its
    // own sum, so the order of every sum stays the stated one.
    float tmp[64];
    bool row_used[8];
    for (int v = 0; v < 8; ++v) {
        float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        bool used = false;
        for (int u = 0; u < 8; ++u) {
            const std::int32_t fv = in[static_cast<std::size_t>(v * 8 + u)];
            if (fv == 0) continue;
            used = true;
            const float f = static_cast<float>(fv);
            const float* cu = &c[static_cast<std::size_t>(u * 8)];
            for (int x = 0; x < 8; ++x) acc[x] += f * cu[x];
        }
        row_used[v] = used;
        for (int x = 0; x < 8; ++x) tmp[v * 8 + x] = acc[x];
    }
    // Columns: out[y][x] = sum over v of tmp[v][x] × C[v][y], in increasing v.
    for (int y = 0; y < 8; ++y) {
        float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int v = 0; v < 8; ++v) {
            if (!row_used[v]) continue;
            const float cv = c[static_cast<std::size_t>(v * 8 + y)];
            const float* t = &tmp[v * 8];
            for (int x = 0; x < 8; ++x) acc[x] += t[x] * cv;
        }
        for (int x = 0; x < 8; ++x) out[static_cast<std::size_t>(y * 8 + x)] = idct_round(acc[x]);
    }
}

}  // namespace vantrel::mpeg
