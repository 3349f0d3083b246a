#include "vantrel/mpeg/slice.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "vantrel/base/numeric.hpp"
#include "vantrel/mpeg/vtables.hpp"

#include "mpeg/idct.hpp"

// The block decoding has a second build for x86 processors with BMI2, chosen at run time.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_MPEG_BMI2 1
#else
#define VANTREL_MPEG_BMI2 0
#endif

namespace vantrel::mpeg {

namespace {

constexpr const char* kVideo = "mpeg-1 video";

std::unexpected<FormatError> slice_invalid(std::string detail) {
    return std::unexpected(FormatError::invalid(kVideo, std::move(detail)));
}

// Where a macroblock's samples go: its corner in each plane and the planes' row lengths.
// The prediction, and then the blocks added to it, are written there directly.
struct MacroblockTarget {
    std::uint8_t* y;
    std::uint8_t* cb;
    std::uint8_t* cr;
    std::int64_t y_stride;
    std::int64_t c_stride;
};

MacroblockTarget buffer_target(MacroblockBuffer& buffer) {
    return {buffer.data(), buffer.data() + 256, buffer.data() + 320, 16, 8};
}

// The first macroblock of a picture being decoded, whose planes are the decoder's own from
// then to its end: taken once a picture, as asking a plane whether it is shared costs a call.
MacroblockTarget picture_origin(DecodedPicture& picture) {
    return {picture.y.writable_data(), picture.cb.writable_data(), picture.cr.writable_data(),
            static_cast<std::int64_t>(picture.y_stride), static_cast<std::int64_t>(picture.c_stride)};
}

// The macroblock at (column, row) of a picture whose planes hold whole macroblocks, as
// size_planes makes them, from its origin: the caller's address is below the picture's count
// of macroblocks.
MacroblockTarget picture_target(const MacroblockTarget& origin, std::uint64_t column, std::uint64_t row) {
    const auto y_stride = static_cast<std::uint64_t>(origin.y_stride);
    const auto c_stride = static_cast<std::uint64_t>(origin.c_stride);
    const std::uint64_t c = (8 * row) * c_stride + 8 * column;
    return {origin.y + (16 * row) * y_stride + 16 * column, origin.cb + c, origin.cr + c, origin.y_stride,
            origin.c_stride};
}

// A whole macroblock between a buffer and a target, either way.
void copy_macroblock(const MacroblockTarget& from, const MacroblockTarget& to) {
    for (int j = 0; j < 16; ++j) std::memcpy(to.y + j * to.y_stride, from.y + j * from.y_stride, 16);
    for (int j = 0; j < 8; ++j) {
        std::memcpy(to.cb + j * to.c_stride, from.cb + j * from.c_stride, 8);
        std::memcpy(to.cr + j * to.c_stride, from.cr + j * from.c_stride, 8);
    }
}

// Block b's corner in the target.
std::uint8_t* block_corner(const MacroblockTarget& t, int b) {
    if (b < 4) return t.y + (b >> 1) * 8 * t.y_stride + (b & 1) * 8;
    return b == 4 ? t.cb : t.cr;
}

// Sixteen plain stores: a library fill of 256 bytes costs more than a block's decoding.
inline void clear_block(CoefficientBlock& f) {
#if defined(__GNUC__)
    using Zeros = std::int32_t __attribute__((vector_size(16)));
    const Zeros zero = {};
#pragma GCC unroll 16
    for (std::size_t i = 0; i < 64; i += 4) std::memcpy(f.data() + i, &zero, sizeof zero);
#else
    f.fill(0);
#endif
}

// A block whose samples are all `v` (-256..255) into its place in the macroblock: as it is for
// an intra block, added to the prediction otherwise, clamped to 0..255.
template <bool kIntra>
void reconstruct_flat(std::int32_t v, std::uint8_t* __restrict out, std::int64_t row) {
    if constexpr (kIntra) {
        const auto byte = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        for (int yy = 0; yy < 8; ++yy, out += row) std::memset(out, byte, 8);
    } else {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i add = _mm_set1_epi16(static_cast<std::int16_t>(v));
        for (int yy = 0; yy < 8; ++yy, out += row) {
            const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out)), zero);
            const __m128i sum = _mm_add_epi16(p, add);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(sum, sum));
        }
#else
        for (int yy = 0; yy < 8; ++yy, out += row)
            for (int xx = 0; xx < 8; ++xx) out[xx] = static_cast<std::uint8_t>(std::clamp(v + out[xx], 0, 255));
#endif
    }
}

// A prediction is put into its place either as it is (the only reference's, or the first of two)
// or, kAverage, as the rounded-up mean of it and what is there (the second of two): a macroblock
// predicted from both references is (first + second + 1) >> 1 of the two rounded predictions,
// so the second is rounded on its own before the mean is taken, never merged into one sum with
// the first.
template <bool kAverage>
[[gnu::always_inline]] inline std::uint8_t put_sample(std::uint8_t there, int v) {
    if constexpr (kAverage) return static_cast<std::uint8_t>((there + v + 1) >> 1);
    return static_cast<std::uint8_t>(v);
}

#if defined(__SSE2__)
template <int kSize>
[[gnu::always_inline]] inline __m128i load_row(const std::uint8_t* p) {
    if constexpr (kSize == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The byte average of the vector unit rounds up, (a + b + 1) >> 1, exactly.
template <int kSize, bool kAverage>
[[gnu::always_inline]] inline void put_row(std::uint8_t* out, __m128i v) {
    if constexpr (kAverage) v = _mm_avg_epu8(v, load_row<kSize>(out));
    if constexpr (kSize == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
}

// The mean of four samples, (a + b + c + d + 2) >> 2, for kSize (8 or 16) bytes a row, in byte
// lanes: the byte average of the averages of the two rows' neighbours, (a + b + 1) >> 1 and
// (c + d + 1) >> 1, rounds up once too often exactly where either pair's sum is odd and the
// two averages differ in their lowest bit (checked over every four bytes), so that bit is
// taken off there. Each row's average and difference serve the row above it and the row below;
// the bytes read are those of the loop on samples.
template <int kSize, bool kAverage>
[[gnu::always_inline]] inline void predict_four_samples(const std::uint8_t* __restrict src, std::int64_t w,
                                                        std::uint8_t* __restrict out, std::int64_t out_row) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = load_row<kSize>(src), right = load_row<kSize>(src + 1);
    __m128i top_mean = _mm_avg_epu8(left, right), top_odd = _mm_xor_si128(left, right);
    for (int j = 0; j < kSize; ++j, out += out_row) {
        src += w;
        left = load_row<kSize>(src);
        right = load_row<kSize>(src + 1);
        const __m128i mean = _mm_avg_epu8(left, right), odd = _mm_xor_si128(left, right);
        const __m128i up = _mm_and_si128(_mm_and_si128(_mm_or_si128(top_odd, odd), _mm_xor_si128(top_mean, mean)), one);
        put_row<kSize, kAverage>(out, _mm_sub_epi8(_mm_avg_epu8(top_mean, mean), up));
        top_mean = mean;
        top_odd = odd;
    }
}

// The half-sample cases of predict_inside for rows of 8 or 16 bytes, a row in a register: the
// vertical mean keeps each row read for the row below it.
template <int kSize, bool kAverage, int kHalf>
[[gnu::always_inline]] inline void predict_rows_half(const std::uint8_t* __restrict src, std::int64_t w,
                                                     std::uint8_t* __restrict out, std::int64_t out_row) {
    if constexpr (kHalf == 0) {
        for (int j = 0; j < kSize; ++j, src += w, out += out_row) put_row<kSize, kAverage>(out, load_row<kSize>(src));
    } else if constexpr (kHalf == 1) {
        for (int j = 0; j < kSize; ++j, src += w, out += out_row)
            put_row<kSize, kAverage>(out, _mm_avg_epu8(load_row<kSize>(src), load_row<kSize>(src + 1)));
    } else if constexpr (kHalf == 2) {
        __m128i top = load_row<kSize>(src);
        for (int j = 0; j < kSize; ++j, out += out_row) {
            src += w;
            const __m128i below = load_row<kSize>(src);
            put_row<kSize, kAverage>(out, _mm_avg_epu8(top, below));
            top = below;
        }
    } else {
        predict_four_samples<kSize, kAverage>(src, w, out, out_row);
    }
}

// The whole-sample case, the commonest, is tested before the choice among the others.
template <int kSize, bool kAverage>
[[gnu::always_inline]] inline void predict_rows(const std::uint8_t* __restrict src, std::int64_t w, int half,
                                                std::uint8_t* __restrict out, std::int64_t out_row) {
    if (half == 0) [[likely]] {
        predict_rows_half<kSize, kAverage, 0>(src, w, out, out_row);
        return;
    }
    switch (half) {
        case 1: predict_rows_half<kSize, kAverage, 1>(src, w, out, out_row); break;
        case 2: predict_rows_half<kSize, kAverage, 2>(src, w, out, out_row); break;
        default: predict_rows_half<kSize, kAverage, 3>(src, w, out, out_row);
    }
}

// A row of Cb and the same row of Cr (the planes share their place and row length) in the low and
// the high half of one register: the means of both planes' rows are then taken at once.
[[gnu::always_inline]] inline __m128i load_chroma_row(const std::uint8_t* cb, const std::uint8_t* cr) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb))), reinterpret_cast<const double*>(cr)));
}

template <bool kAverage>
[[gnu::always_inline]] inline void put_chroma_row(std::uint8_t* cb, std::uint8_t* cr, __m128i v) {
    if constexpr (kAverage) v = _mm_avg_epu8(v, load_chroma_row(cb, cr));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), v);
    _mm_storeh_pd(reinterpret_cast<double*>(cr), _mm_castsi128_pd(v));
}

// The half-sample cases of predict_rows_half for both chroma blocks at once, a row of each in
// one register; the sums are those of each plane's own rows.
template <bool kAverage, int kHalf>
[[gnu::always_inline]] inline void predict_chroma_half(const std::uint8_t* cb, const std::uint8_t* cr, std::int64_t w,
                                                       std::uint8_t* out_cb, std::uint8_t* out_cr,
                                                       std::int64_t out_row) {
    if constexpr (kHalf == 1) {
        for (int j = 0; j < 8; ++j, cb += w, cr += w, out_cb += out_row, out_cr += out_row)
            put_chroma_row<kAverage>(out_cb, out_cr, _mm_avg_epu8(load_chroma_row(cb, cr), load_chroma_row(cb + 1, cr + 1)));
    } else if constexpr (kHalf == 2) {
        __m128i top = load_chroma_row(cb, cr);
        for (int j = 0; j < 8; ++j, out_cb += out_row, out_cr += out_row) {
            cb += w;
            cr += w;
            const __m128i below = load_chroma_row(cb, cr);
            put_chroma_row<kAverage>(out_cb, out_cr, _mm_avg_epu8(top, below));
            top = below;
        }
    } else {
        // As predict_four_samples.
        const __m128i one = _mm_set1_epi8(1);
        __m128i left = load_chroma_row(cb, cr), right = load_chroma_row(cb + 1, cr + 1);
        __m128i top_mean = _mm_avg_epu8(left, right), top_odd = _mm_xor_si128(left, right);
        for (int j = 0; j < 8; ++j, out_cb += out_row, out_cr += out_row) {
            cb += w;
            cr += w;
            left = load_chroma_row(cb, cr);
            right = load_chroma_row(cb + 1, cr + 1);
            const __m128i mean = _mm_avg_epu8(left, right), odd = _mm_xor_si128(left, right);
            const __m128i up = _mm_and_si128(_mm_and_si128(_mm_or_si128(top_odd, odd), _mm_xor_si128(top_mean, mean)), one);
            put_chroma_row<kAverage>(out_cb, out_cr, _mm_sub_epi8(_mm_avg_epu8(top_mean, mean), up));
            top_mean = mean;
            top_odd = odd;
        }
    }
}

// Both chroma blocks of a macroblock, which share their place, vector and row lengths, under
// one choice of case: whole samples plane by plane (a copy has nothing to share), the others
// both planes at once.
template <bool kAverage>
[[gnu::always_inline]] inline void predict_chroma_rows(const std::uint8_t* cb, const std::uint8_t* cr, std::int64_t w,
                                                       int half, std::uint8_t* out_cb, std::uint8_t* out_cr,
                                                       std::int64_t out_row) {
    if (half == 0) [[likely]] {
        predict_rows_half<8, kAverage, 0>(cb, w, out_cb, out_row);
        predict_rows_half<8, kAverage, 0>(cr, w, out_cr, out_row);
        return;
    }
    switch (half) {
        case 1: predict_chroma_half<kAverage, 1>(cb, cr, w, out_cb, out_cr, out_row); break;
        case 2: predict_chroma_half<kAverage, 2>(cb, cr, w, out_cb, out_cr, out_row); break;
        default: predict_chroma_half<kAverage, 3>(cb, cr, w, out_cb, out_cr, out_row);
    }
}
#endif

// A block lying wholly inside the plane, `half` = 1 for a horizontal half-sample vector, 2 for
// a vertical one, 3 for both. kSize 0 takes the size at run time; 8 and 16 let the compiler
// unroll and widen the rows.
template <int kSize, bool kAverage>
[[gnu::always_inline]] inline void predict_inside(const std::uint8_t* __restrict src, std::int64_t w, int half, std::uint8_t* __restrict out,
                    std::int64_t out_row, int size = kSize) {
#if defined(__SSE2__)
    if constexpr (kSize == 8 || kSize == 16) {
        predict_rows<kSize, kAverage>(src, w, half, out, out_row);
        return;
    }
#endif
    if constexpr (kSize != 0) size = kSize;
    const auto n = static_cast<std::size_t>(size);
    switch (half) {
        case 0:
            if constexpr (!kAverage) {
                for (int j = 0; j < size; ++j, src += w, out += out_row) std::memcpy(out, src, n);
                break;
            }
            for (int j = 0; j < size; ++j, src += w, out += out_row)
                for (int i = 0; i < size; ++i) out[i] = put_sample<kAverage>(out[i], src[i]);
            break;
        case 1:
            for (int j = 0; j < size; ++j, src += w, out += out_row)
                for (int i = 0; i < size; ++i) out[i] = put_sample<kAverage>(out[i], (src[i] + src[i + 1] + 1) >> 1);
            break;
        case 2:
            for (int j = 0; j < size; ++j, src += w, out += out_row)
                for (int i = 0; i < size; ++i) out[i] = put_sample<kAverage>(out[i], (src[i] + src[i + w] + 1) >> 1);
            break;
        default:
            for (int j = 0; j < size; ++j, src += w, out += out_row)
                for (int i = 0; i < size; ++i)
                    out[i] = put_sample<kAverage>(out[i], (src[i] + src[i + 1] + src[i + w] + src[i + w + 1] + 2) >> 2);
    }
}

template <bool kAverage>
[[gnu::always_inline]] inline void predict_inside_any(const std::uint8_t* src, std::int64_t w, int half, std::uint8_t* out, std::int64_t out_row,
                        int size) {
    if (size == 16)
        predict_inside<16, kAverage>(src, w, half, out, out_row);
    else if (size == 8)
        predict_inside<8, kAverage>(src, w, half, out, out_row);
    else
        predict_inside<0, kAverage>(src, w, half, out, out_row, size);
}

// References reaching outside the coded picture repeat its edge samples: the source area,
// with the extra column and row the half samples read, is gathered with its coordinates
// clamped, and predicted from there as a block inside a plane. A plane of no rows (one that
// cannot be read) predicts zeros. Not inlined: only blocks at the picture's edges come here,
// and its gathering area would widen the frame, and the spills, of every prediction that
// inlines the inside case.
template <bool kAverage>
[[gnu::noinline]] void predict_edge(const std::uint8_t* p, std::int64_t w, std::int64_t h, std::int64_t sx,
                                    std::int64_t sy, int half, int size, std::uint8_t* out, std::int64_t out_row) {
    if (h == 0) {
        for (int j = 0; j < size; ++j, out += out_row)
            for (int i = 0; i < size; ++i) out[i] = put_sample<kAverage>(out[i], 0);
        return;
    }
    // Macroblock blocks need at most 17 × 17; other sizes (asked for only by tests) take
    // the heap.
    constexpr int kMaxSide = 17;
    const int side = size + 1;
    std::uint8_t local[kMaxSide * kMaxSide];
    std::vector<std::uint8_t> large;
    std::uint8_t* area = local;
    if (side > kMaxSide) {
        large.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
        area = large.data();
    }
    for (int j = 0; j < side; ++j) {
        const std::uint8_t* src = p + std::clamp<std::int64_t>(sy + j, 0, h - 1) * w;
        for (int i = 0; i < side; ++i) area[j * side + i] = src[std::clamp<std::int64_t>(sx + i, 0, w - 1)];
    }
    predict_inside_any<kAverage>(area, side, half, out, out_row, size);
}

// predict_block on a plane of w × h samples, into rows of `out_row` bytes; h is 0 for a plane
// that cannot be read, which then fails the test of the inside case as every block at the
// edges does, and is told apart from them only there. Inlined where the block's size is known,
// so the copy and averaging loops are the fixed-size ones without a choice between them.
template <bool kAverage = false>
[[gnu::always_inline]] inline void predict_plane(const std::uint8_t* p, std::int64_t w, std::int64_t h, std::int64_t x, std::int64_t y,
                   std::int32_t vector_x, std::int32_t vector_y, int size, std::uint8_t* out, std::int64_t out_row) {
    const int hx = vector_x & 1;
    const int hy = vector_y & 1;
    const std::int64_t sx = x + (vector_x >> 1);
    const std::int64_t sy = y + (vector_y >> 1);
    const int half = hx + 2 * hy;
    if (sx >= 0 && sy >= 0 && sx + size + hx <= w && sy + size + hy <= h) [[likely]] {
        predict_inside_any<kAverage>(p + sy * w + sx, w, half, out, out_row, size);
        return;
    }
    predict_edge<kAverage>(p, w, h, sx, sy, half, size, out, out_row);
}

// A reference picture's planes as the prediction reads them, measured once per slice. Rows 0
// marks a plane that cannot be read (no stride, or shorter than the picture's other chroma
// plane), which predicts zeros.
struct ReferencePlane {
    const std::uint8_t* samples = nullptr;
    std::int64_t stride = 0;
    std::int64_t rows = 0;
};
struct ReferencePlanes {
    ReferencePlane y, cb, cr;
};

ReferencePlanes planes_of(const DecodedPicture& ref) {
    ReferencePlanes r;
    const auto rows = [](std::span<const std::uint8_t> plane, std::uint64_t stride) {
        return stride == 0 ? std::uint64_t{0} : plane.size() / stride;
    };
    r.y = {ref.y.data(), static_cast<std::int64_t>(ref.y_stride), static_cast<std::int64_t>(rows(ref.y, ref.y_stride))};
    // Both chroma planes take the rows of Cb, as predict_block would be asked for them.
    const std::uint64_t c_rows = rows(ref.cb, ref.c_stride);
    r.cb = {ref.cb.data(), static_cast<std::int64_t>(ref.c_stride), static_cast<std::int64_t>(c_rows)};
    r.cr = {ref.cr.data(), static_cast<std::int64_t>(ref.c_stride),
            rows(ref.cr, ref.c_stride) < c_rows ? 0 : static_cast<std::int64_t>(c_rows)};
    return r;
}

template <bool kAverage>
[[gnu::always_inline]] inline void predict_plane_or_zero(const ReferencePlane& plane, std::int64_t x, std::int64_t y, std::int32_t vx,
                           std::int32_t vy, int size, std::uint8_t* out, std::int64_t out_row) {
    predict_plane<kAverage>(plane.samples, plane.stride, plane.rows, x, y, vx, vy, size, out, out_row);
}

template <bool kAverage>
void predict_from(const ReferencePlanes& ref, std::uint64_t column, std::uint64_t row,
                  std::int32_t vx, std::int32_t vy, const MacroblockTarget& out) {
    const auto x = static_cast<std::int64_t>(column);
    const auto y = static_cast<std::int64_t>(row);
    predict_plane_or_zero<kAverage>(ref.y, 16 * x, 16 * y, vx, vy, 16, out.y, out.y_stride);
    // Chroma vectors are half the luminance ones, truncated toward zero.
    const std::int32_t cx = vx / 2, cy = vy / 2;
#if defined(__SSE2__)
    // Cr's rows are Cb's or none (planes_of), so the test against them holds for both.
    const int hx = cx & 1, hy = cy & 1;
    const std::int64_t sx = 8 * x + (cx >> 1), sy = 8 * y + (cy >> 1);
    if (sx >= 0 && sy >= 0 && sx + 8 + hx <= ref.cr.stride && sy + 8 + hy <= ref.cr.rows) [[likely]] {
        const std::int64_t at = sy * ref.cr.stride + sx;
        predict_chroma_rows<kAverage>(ref.cb.samples + at, ref.cr.samples + at, ref.cr.stride, hx + 2 * hy, out.cb,
                                      out.cr, out.c_stride);
        return;
    }
#endif
    predict_plane_or_zero<kAverage>(ref.cb, 8 * x, 8 * y, cx, cy, 8, out.cb, out.c_stride);
    predict_plane_or_zero<kAverage>(ref.cr, 8 * x, 8 * y, cx, cy, 8, out.cr, out.c_stride);
}

// predict_plane_or_zero with a zero vector: a block wholly inside the plane is its rows as they
// are, copied at the block's width without the choice of half-sample case.
[[gnu::always_inline]] inline void copy_plane_or_predict(const ReferencePlane& plane, std::int64_t x, std::int64_t y,
                                                         int size, std::uint8_t* out, std::int64_t out_row) {
    if (plane.rows != 0 && x + size <= plane.stride && y + size <= plane.rows) [[likely]] {
        const std::uint8_t* src = plane.samples + y * plane.stride + x;
        for (int j = 0; j < size; ++j) std::memcpy(out + j * out_row, src + j * plane.stride, static_cast<std::size_t>(size));
        return;
    }
    predict_plane_or_zero<false>(plane, x, y, 0, 0, size, out, out_row);
}

// predict_from with a zero vector, as a skipped macroblock of a P picture is predicted: most
// macroblocks of a still scene are these.
void copy_from(const ReferencePlanes& ref, std::uint64_t column, std::uint64_t row, const MacroblockTarget& out) {
    const auto x = static_cast<std::int64_t>(column);
    const auto y = static_cast<std::int64_t>(row);
    copy_plane_or_predict(ref.y, 16 * x, 16 * y, 16, out.y, out.y_stride);
    copy_plane_or_predict(ref.cb, 8 * x, 8 * y, 8, out.cb, out.c_stride);
    copy_plane_or_predict(ref.cr, 8 * x, 8 * y, 8, out.cr, out.c_stride);
}

// The references a motion needs, or the error of a macroblock that cannot be predicted.
inline std::expected<void, FormatError> check_motion(const ReferencePlanes* forward, const ReferencePlanes* backward,
                                              const Motion& motion) {
    if (motion.forward && !forward) return slice_invalid("no forward reference");
    if (motion.backward && !backward) return slice_invalid("no backward reference");
    if (!motion.forward && !motion.backward) return slice_invalid("non-intra macroblock without motion");
    return {};
}

// A motion check_motion accepted: the first reference's prediction put into the macroblock
// as it is, the second's, if any, averaged with it there.
void predict_checked(const ReferencePlanes* forward, const ReferencePlanes* backward, std::uint64_t column,
                     std::uint64_t row, const Motion& motion, const MacroblockTarget& out) {
    if (!motion.forward) {
        predict_from<false>(*backward, column, row, motion.backward_x, motion.backward_y, out);
        return;
    }
    predict_from<false>(*forward, column, row, motion.forward_x, motion.forward_y, out);
    if (motion.backward) predict_from<true>(*backward, column, row, motion.backward_x, motion.backward_y, out);
}

std::expected<void, FormatError> predict_from_planes(const ReferencePlanes* forward, const ReferencePlanes* backward,
                                                     std::uint64_t column, std::uint64_t row,
                                                     const Motion& motion, const MacroblockTarget& out) {
    auto checked = check_motion(forward, backward, motion);
    if (!checked) return checked;
    predict_checked(forward, backward, column, row, motion, out);
    return {};
}

class CoefficientBits;

// A block's dequantisation in scan order, made once per quantiser scale: entry i's factor is
// the matrix value at scan position i's natural position times the quantiser scale, and beside
// it that natural position and the bit of its row in BlockShape::rows, so the loop reaches all
// three from one base register.
struct ScanFactors {
    std::array<std::int32_t, 64> factor;
    std::array<std::uint8_t, 64> position;
    // The bits of the position's row and column in BlockShape::rows. Words rather than bytes:
    // the loop ORs a word into the rows from memory in one instruction, where a byte is loaded
    // first.
    std::array<unsigned, 64> row_bit;
    // No coefficient of the kind dequantises to 0: every factor (past an intra block's DC,
    // which is not dequantised) times the smallest magnitude's multiple, 2 × 1 for intra and
    // 2 × 1 + 1 otherwise, is at least 16. The loop then needs no test for a zero.
    bool never_zero;
    // No run and level of the table dequantises past 2047 (only an escape's level can): every
    // factor times the largest level's multiple, 2 × 40 plus 1 for non-intra blocks, is below
    // 2048 × 16. The loop then clamps escapes alone.
    bool within_clamp;
    // The block the factors are used for, here so that one base register reaches it too.
    CoefficientBlock block;
    // The matrix in scan order, and its smallest value (past an intra block's DC): what the
    // factors are made from at each quantiser scale, by a loop without the scan's gathers.
    std::array<std::int32_t, 64> matrix;
    std::int32_t smallest, largest;
    // The coefficient codes' table (dct_slots), asked for once: its function's guard and call
    // cost more at every block than the table's look-ups in a short one.
    const std::int32_t* slots;
    // The DC size codes' tables, asked for once likewise.
    const Vlc<std::uint8_t>* dc_luminance;
    const Vlc<std::uint8_t>* dc_chrominance;
    // For a matrix of one value (the default non-intra matrix is one): the coefficient codes'
    // table with each run and level already dequantised by the factor (dequantised_slot_table),
    // or null, where the loop dequantises each coefficient.
    const std::int32_t* dequantised;
    // The block decoding made for these factors' kind, never_zero and within_clamp, chosen
    // by scale_factors: one indirect call a block rather than three choices and a call.
    std::expected<void, FormatError> (*decode)(CoefficientBits&, const BlockContext&, ScanFactors&,
                                               detail::BlockShape&);
    // The same for all the coded blocks of a macroblock, each put into its place
    // (decode_coded_here).
    std::expected<void, FormatError> (*decode_coded)(CoefficientBits&, BlockContext&, ScanFactors&, unsigned,
                                                     const MacroblockTarget&, const detail::IntoPaths&,
                                                     std::int32_t*);
};

// The largest level of a run and level in the dct_coeff table (run 0, level 40).
constexpr std::int32_t kDctLargestLevel = 40;

const std::int32_t* dct_slot_table(bool intra);

// The parts of `out` that depend on the matrix alone.
void scan_matrix(const std::uint8_t* matrix, bool intra, ScanFactors& out) {
    out.smallest = 255;
    out.largest = 0;
    out.slots = dct_slot_table(intra);
    out.dc_luminance = &vlc_tables().dct_dc_size_luminance;
    out.dc_chrominance = &vlc_tables().dct_dc_size_chrominance;
    for (std::size_t i = 0; i < 64; ++i) {
        out.matrix[i] = matrix[kZigzag[i]];
        out.position[i] = kZigzag[i];
        out.row_bit[i] = 1u << (kZigzag[i] >> 3) | 1u << (8 + (kZigzag[i] & 7));
        if (i > 0 || !intra) {
            out.smallest = std::min(out.smallest, out.matrix[i]);
            out.largest = std::max(out.largest, out.matrix[i]);
        }
    }
}

using BlockDecode = std::expected<void, FormatError> (*)(CoefficientBits&, const BlockContext&, ScanFactors&,
                                                         detail::BlockShape&);
using CodedDecode = decltype(ScanFactors::decode_coded);
struct BlockDecoders {
    BlockDecode one;
    CodedDecode coded;
};
// Defined with the block decoding below.
BlockDecoders block_decode_for(bool intra, bool never_zero, bool within_clamp, bool dequantised);
const std::int32_t* dequantised_slot_table(bool intra, std::int32_t factor);

// The factors of `out`, made by scan_matrix, for a quantiser scale.
void scale_factors(int quantizer_scale, bool intra, ScanFactors& out) {
    for (std::size_t i = 0; i < 64; ++i) out.factor[i] = out.matrix[i] * quantizer_scale;
    out.never_zero = out.smallest * quantizer_scale * (intra ? 2 : 3) >= 16;
    out.within_clamp = out.largest * quantizer_scale * (2 * kDctLargestLevel + (intra ? 0 : 1)) < 2048 * 16;
    // A table is made only where no run and level dequantises to zero, so that each one the
    // table gives is a non-zero coefficient of its row.
    out.dequantised = out.never_zero && out.smallest == out.largest
                          ? dequantised_slot_table(intra, out.smallest * quantizer_scale)
                          : nullptr;
    const BlockDecoders decoders = block_decode_for(intra, out.never_zero, out.within_clamp, out.dequantised != nullptr);
    out.decode = decoders.one;
    out.decode_coded = decoders.coded;
}

// The eight bytes at `byte` of data of `len` bytes, first byte highest, zeros past the end.
// Not inlined: it is taken only near the end of the data, and a block refills in several
// places, each of which would carry the loop.
[[gnu::noinline]] std::uint64_t tail_bytes(const std::uint8_t* data, std::uint64_t len, std::uint64_t byte) {
    std::uint64_t w = 0;
    for (std::uint64_t i = 0; i < 8; ++i) w = (w << 8) | (byte + i < len ? data[byte + i] : 0u);
    return w;
}

// The bits of a block's coefficients through a 64-bit window on the reader's data, the next
// code in the window's top bits, `count_` of them taken from the data (at least 56 after each
// refill: the longest coefficient, an escape with a two-byte level, has 28). A refill adds
// the whole bytes that fit behind them from one eight-byte load, without a branch on how many
// are needed, so the next code's look-up waits only on the previous code's length. Bits past
// the data read as zeros, as the reader's do.
class CoefficientBits {
public:
    explicit CoefficientBits(const BitReader& r)
        : data_(r.data().data()), len_(r.data().size()), start_(r.position()), byte_(start_ >> 3) {
        // The reader is past its end once its position passes len × 8; the caller starts no
        // block from there.
        end_ = len_ * 8;
        // An eight-byte load at byte b needs b + 8 ≤ len.
        direct_end_ = len_ >= 8 ? len_ - 7 : 0;
        refill();
        skip(static_cast<unsigned>(start_ & 7));
    }

    std::uint64_t consumed() const { return byte_ * 8 - bits_left() - start_; }
    // The next 32 bits, first bit highest.
    std::uint32_t next32() const { return static_cast<std::uint32_t>(window_ >> 32); }
    // The whole window, next bit highest.
    std::uint64_t next64() const { return window_; }
    void skip(unsigned n) {
        window_ <<= n;
        count_ -= n;
    }
    // skip by the low six bits of a coefficient's slot, the rest of the word left in the
    // count's upper bits: a borrow only runs upwards, so its low six bits stay the count, and
    // the mask that would take the length out of the slot is the one each use of the count
    // applies anyway (a shift's own).
    void skip_slot(std::uint32_t slot) {
        window_ <<= slot & 63u;
        count_ -= slot;
    }
    std::uint32_t take(unsigned n) {
        const std::uint32_t v = next32() >> (32 - n);
        skip(n);
        return v;
    }
    // Before each coefficient. The bytes at byte_ follow the window's count_ bits; bits
    // already in the window below them are the same data's (or zeros), so the OR keeps them.
    void refill() {
        std::uint64_t w = 0;
        if (byte_ < direct_end_) [[likely]] {
            std::memcpy(&w, data_ + byte_, 8);
            if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
        } else {
            w = tail_bytes(data_, len_, byte_);
        }
        window_ |= w >> (count_ & 63u);
        // 63 − count in six bits is its complement there, one instruction with BMI.
        byte_ += (~count_ & 63u) >> 3;
        count_ |= 56;
    }
    // The bits in the window taken from the data.
    unsigned available() const { return bits_left(); }
    bool is_past_end() const { return byte_ * 8 - bits_left() > end_; }
    // Takes on the position of a copy of this window (a copy on the same data): the three
    // members that move, each stored as it is. A copy of the whole object went through a
    // temporary whose wide loads waited on its narrow stores.
    void follow(const CoefficientBits& copy) {
        byte_ = copy.byte_;
        window_ = copy.window_;
        count_ = copy.count_;
    }

private:
    const std::uint8_t* data_;
    std::uint64_t len_;
    std::uint64_t start_;
    std::uint64_t byte_;  // the first byte not yet in the window: the position is byte_ × 8 − bits_left()
    std::uint64_t end_ = 0;
    std::uint64_t direct_end_ = 0;
    std::uint64_t window_ = 0;
    // The bits in the window are its low six bits (see skip_slot).
    unsigned count_ = 0;
    unsigned bits_left() const { return count_ & 63u; }
};

// The reader moves on by what a window used, on every way out.
struct SyncReader {
    BitReader& r;
    const CoefficientBits& b;
    ~SyncReader() { r.skip_bits(b.consumed()); }
};

// decode_motion_vector without its error: false at a bad motion code, the reader then on it.
// Inlined into the macroblock's decoding.
[[gnu::always_inline]] inline bool decode_vector(BitReader& r, const Vlc<std::int8_t>& motion_code,
                                                 std::uint8_t f_code, std::array<std::int32_t, 2>& pmv);

struct SliceState {
    int quantizer_scale = 1;
    std::int32_t dc_pred[3] = {1024, 1024, 1024};
    std::array<std::int32_t, 2> pmv_forward{};
    std::array<std::int32_t, 2> pmv_backward{};
    std::optional<Motion> last_motion;
    bool last_intra = false;
    std::int64_t address = -1;
    bool first = true;

    void reset_dc() { dc_pred[0] = dc_pred[1] = dc_pred[2] = 1024; }
};

class SliceDecoder {
public:
    SliceDecoder(BitReader& r, const PictureHeader& header, const SequenceHeader& sequence,
                 DecodedPicture& picture, const DecodedPicture* forward,
                 const DecodedPicture* backward, std::vector<std::uint8_t>& stored)
        : r_(r), header_(header), sequence_(sequence), picture_(picture), forward_(forward),
          backward_(backward), origin_(picture_origin(picture)), stored_(stored), mb_width_((picture.width + 15) / 16),
          mb_height_((picture.height + 15) / 16), mb_count_(mb_width_ * mb_height_) {
        // A 64-bit division costs tens of cycles, once or more per macroblock; with this
        // reciprocal, row = (address × m) >> 32 is exact for every address below 2^17 and
        // every row length up to 4096 (checked over all of them).
        if (mb_width_ > 0 && mb_width_ <= 4096 && mb_count_ <= (std::uint64_t{1} << 17))
            mb_reciprocal_ = (std::uint64_t{1} << 32) / mb_width_ + 1;
        if (forward) forward_planes_ = planes_of(*forward);
        if (backward) backward_planes_ = planes_of(*backward);
        scan_matrix(sequence.non_intra_quantiser_matrix.data(), false, factors_[0]);
        scan_matrix(sequence.intra_quantiser_matrix.data(), true, factors_[1]);
        // The blocks start clear; each block's transform leaves them so.
        clear_block(factors_[0].block);
        clear_block(factors_[1].block);
    }

    std::expected<void, FormatError> slice(std::uint32_t slice_row);

private:
    std::expected<void, FormatError> macroblock();
    std::expected<void, FormatError> skip_to(std::int64_t address);

    BitReader& r_;
    const PictureHeader& header_;
    const SequenceHeader& sequence_;
    DecodedPicture& picture_;
    const DecodedPicture* forward_;
    const DecodedPicture* backward_;
    ReferencePlanes forward_planes_, backward_planes_;
    MacroblockTarget origin_;
    // The factors of intra and non-intra blocks, for the quantiser scale they were made for (0:
    // none yet), kept from one slice to the next: the matrices are the sequence's.
    ScanFactors factors_[2];
    int factors_scale_[2] = {0, 0};
    std::vector<std::uint8_t>& stored_;
    std::uint64_t mb_width_, mb_height_, mb_count_;
    std::uint64_t mb_reciprocal_ = 0;  // 0: divide
    const detail::IntoPaths& into_ = detail::into_paths();
    const VlcTables& tables_ = vlc_tables();

    // The column and row of a macroblock address below mb_count_.
    std::pair<std::uint64_t, std::uint64_t> place(std::uint64_t address) const {
        const std::uint64_t row = mb_reciprocal_ != 0 ? (address * mb_reciprocal_) >> 32 : address / mb_width_;
        return {address - row * mb_width_, row};
    }
    SliceState s_;
};

std::expected<void, FormatError> SliceDecoder::slice(std::uint32_t slice_row) {
    if (slice_row >= mb_height_)
        return slice_invalid(fmt::format("slice row {} beyond {} rows", slice_row, mb_height_));
    const int qs = static_cast<int>(r_.read_bits(5));
    if (qs == 0) return slice_invalid("quantizer_scale 0");
    for (std::uint32_t items = 0; r_.peek_bits(1) != 0;) {
        r_.skip_bits(9);
        if (++items > 65536 || r_.is_past_end()) return slice_invalid("unterminated extra_information_slice");
    }
    r_.skip_bits(1);
    s_ = SliceState{};
    s_.quantizer_scale = qs;
    s_.address = static_cast<std::int64_t>(slice_row * mb_width_) - 1;
    // Macroblocks follow until 23 zero bits announce the next start code.
    do {
        auto m = macroblock();
        if (!m) return m;
    } while (r_.peek_bits(23) != 0);
    return {};
}

std::expected<void, FormatError> SliceDecoder::skip_to(std::int64_t address) {
    const PictureType type = header_.picture_type;
    if (type == PictureType::I || type == PictureType::D)
        return slice_invalid("skipped macroblock in an intra picture");
    if (type == PictureType::B && s_.last_intra)
        return slice_invalid("skipped macroblock after an intra one in a B picture");
    Motion motion;
    if (type == PictureType::P) {
        motion.forward = true;
        s_.pmv_forward = {0, 0};
    } else if (s_.last_motion) {
        motion = *s_.last_motion;
    }
    // Every prediction writes all of the macroblock (zeros for a plane it cannot read).
    if (type == PictureType::P && forward_) {
        s_.pmv_forward = {0, 0};
        for (std::int64_t a = s_.address + 1; a < address; ++a) {
            const auto ua = static_cast<std::uint64_t>(a);
            const auto [column, row] = place(ua);
            copy_from(forward_planes_, column, row, picture_target(origin_, column, row));
            stored_[ua] = 1;
        }
        s_.reset_dc();
        return {};
    }
    // The run repeats one motion: it is checked once, and its kind chooses the loop.
    const ReferencePlanes* forward = forward_ ? &forward_planes_ : nullptr;
    const ReferencePlanes* backward = backward_ ? &backward_planes_ : nullptr;
    auto checked = check_motion(forward, backward, motion);
    if (!checked) return checked;
    const auto run = [&](auto predict) {
        for (std::int64_t a = s_.address + 1; a < address; ++a) {
            const auto ua = static_cast<std::uint64_t>(a);
            const auto [column, row] = place(ua);
            predict(column, row, picture_target(origin_, column, row));
            stored_[ua] = 1;
        }
    };
    const std::int32_t fx = motion.forward_x, fy = motion.forward_y;
    const std::int32_t bx = motion.backward_x, by = motion.backward_y;
    if (!motion.backward) {
        run([&](std::uint64_t column, std::uint64_t row, const MacroblockTarget& out) {
            predict_from<false>(*forward, column, row, fx, fy, out);
        });
    } else if (!motion.forward) {
        run([&](std::uint64_t column, std::uint64_t row, const MacroblockTarget& out) {
            predict_from<false>(*backward, column, row, bx, by, out);
        });
    } else {
        run([&](std::uint64_t column, std::uint64_t row, const MacroblockTarget& out) {
            predict_from<false>(*forward, column, row, fx, fy, out);
            predict_from<true>(*backward, column, row, bx, by, out);
        });
    }
    s_.reset_dc();
    return {};
}

std::expected<void, FormatError> SliceDecoder::macroblock() {
    const VlcTables& t = tables_;
    std::int64_t escapes = 0;
    std::uint8_t increment = 0;
    for (;;) {
        const auto v = t.macroblock_address_increment.decode(r_);
        if (!v) return slice_invalid("bad macroblock_address_increment");
        if (*v == kMbaEscape) {
            escapes += 33;
        } else if (*v != kMbaStuffing) {
            increment = *v;
            break;
        }
        if (r_.is_past_end() || static_cast<std::uint64_t>(escapes) > mb_count_)
            return slice_invalid("runaway macroblock address escapes");
    }
    const std::int64_t address = s_.address + escapes + increment;
    if (static_cast<std::uint64_t>(address) >= mb_count_)
        return slice_invalid(fmt::format("macroblock address {} out of range", address));
    if (!s_.first && address > s_.address + 1) {
        auto k = skip_to(address);
        if (!k) return k;
    }

    const auto type = t.macroblock_type[static_cast<std::size_t>(header_.picture_type)].decode(r_);
    if (!type) return slice_invalid("bad macroblock_type");
    const std::uint8_t flags = *type;
    if (flags & kMbQuant) {
        const int qs = static_cast<int>(r_.read_bits(5));
        if (qs == 0) return slice_invalid("quantizer_scale 0");
        s_.quantizer_scale = qs;
    }
    Motion motion;
    if (flags & kMbMotionForward) {
        if (!decode_vector(r_, t.motion_code, header_.forward_f_code, s_.pmv_forward))
            return slice_invalid("bad motion_code");
        const int shift = header_.full_pel_forward ? 1 : 0;
        motion.forward = true;
        motion.forward_x = s_.pmv_forward[0] * (1 << shift);
        motion.forward_y = s_.pmv_forward[1] * (1 << shift);
    }
    if (flags & kMbMotionBackward) {
        if (!decode_vector(r_, t.motion_code, header_.backward_f_code, s_.pmv_backward))
            return slice_invalid("bad motion_code");
        const int shift = header_.full_pel_backward ? 1 : 0;
        motion.backward = true;
        motion.backward_x = s_.pmv_backward[0] * (1 << shift);
        motion.backward_y = s_.pmv_backward[1] * (1 << shift);
    }
    const bool intra = (flags & kMbIntra) != 0;
    std::uint8_t pattern = intra ? 63 : 0;
    if (flags & kMbPattern) {
        const auto cbp = t.coded_block_pattern.decode(r_);
        if (!cbp) return slice_invalid("bad coded_block_pattern");
        pattern = *cbp;
    }

    const auto ua = static_cast<std::uint64_t>(address);
    const auto [column, row] = place(ua);
    const MacroblockTarget target = picture_target(origin_, column, row);
    // A macroblock whose blocks fail leaves the picture as it was, though its prediction and
    // first blocks are written in place: in a predicted picture a macroblock not stored is
    // copied from the newer reference afterwards, and in an intra picture it was grey. Only
    // a damaged stream covers a macroblock twice; then its first decoding is kept aside.
    const bool again = stored_[ua] != 0;
    MacroblockBuffer before;
    if (again) copy_macroblock(target, buffer_target(before));
    const auto undo = [&] {
        if (again) {
            copy_macroblock(buffer_target(before), target);
        } else if (header_.picture_type == PictureType::I || header_.picture_type == PictureType::D) {
            for (int j = 0; j < 16; ++j) std::memset(target.y + j * target.y_stride, 128, 16);
            for (int j = 0; j < 8; ++j) {
                std::memset(target.cb + j * target.c_stride, 128, 8);
                std::memset(target.cr + j * target.c_stride, 128, 8);
            }
        }
    };
    if (intra) {
        s_.pmv_forward = {0, 0};
        s_.pmv_backward = {0, 0};
        s_.last_intra = true;
        // All six blocks of an intra macroblock are coded: each overwrites its part.
    } else {
        s_.reset_dc();
        s_.last_intra = false;
        if (header_.picture_type == PictureType::P && !motion.forward) {
            motion.forward = true;
            motion.forward_x = motion.forward_y = 0;
            s_.pmv_forward = {0, 0};
        }
        s_.last_motion = motion;
        auto p = predict_from_planes(forward_ ? &forward_planes_ : nullptr, backward_ ? &backward_planes_ : nullptr,
                                     column, row, motion, target);
        if (!p) return p;
    }

    BlockContext context;
    context.intra = intra;
    context.d_picture = header_.picture_type == PictureType::D;
    context.matrix = intra ? sequence_.intra_quantiser_matrix.data()
                           : sequence_.non_intra_quantiser_matrix.data();
    context.quantizer_scale = s_.quantizer_scale;
    const int kind = intra ? 1 : 0;
    if (factors_scale_[kind] != s_.quantizer_scale) {
        scale_factors(s_.quantizer_scale, intra, factors_[kind]);
        factors_scale_[kind] = s_.quantizer_scale;
    }
    // Left all zeros by each block's transform, and by a failed block's exit.
    ScanFactors& factors = factors_[kind];
    // One window for the macroblock's blocks; the reader follows it when they are done.
    CoefficientBits bits(r_);
    std::optional<SyncReader> sync;
    sync.emplace(r_, bits);
    if (auto d = factors.decode_coded(bits, context, factors, pattern & 0x3Fu, target, into_, s_.dc_pred); !d) {
        clear_block(factors.block);
        undo();
        return d;
    }
    sync.reset();
    if (header_.picture_type == PictureType::D && !r_.read_flag()) {
        undo();
        return slice_invalid("missing end_of_macroblock in a D picture");
    }

    stored_[ua] = 1;
    if (r_.is_past_end()) return std::unexpected(r_.truncated("mpeg-1 macroblock"));
    s_.first = false;
    s_.address = address;
    return {};
}

}  // namespace

SliceResult decode_slices(BitReader& r, const PictureHeader& header, const SequenceHeader& sequence,
                          DecodedPicture& picture, const DecodedPicture* forward,
                          const DecodedPicture* backward) {
    SliceResult result;
    result.stored.assign(((picture.width + 15) / 16) * ((picture.height + 15) / 16), 0);
    // One decoder for the picture's slices: its slice state is reset at every slice start.
    SliceDecoder slices(r, header, sequence, picture, forward, backward, result.stored);
    for (;;) {
        const auto code = r.next_start_code();
        if (!code) {
            result.stop = r.byte_position();
            return result;
        }
        if (*code < 0x01 || *code > 0xAF) {
            result.stop = r.byte_position() - 4;
            return result;
        }
        auto e = slices.slice(*code - 1u);
        if (!e && !result.error) result.error = std::move(e.error());
    }
}

std::expected<void, FormatError> decode_motion_vector(BitReader& r, std::uint8_t f_code,
                                                      std::array<std::int32_t, 2>& pmv) {
    if (!decode_vector(r, vlc_tables().motion_code, f_code, pmv)) return slice_invalid("bad motion_code");
    return {};
}

namespace {

inline bool decode_vector(BitReader& r, const Vlc<std::int8_t>& motion_code, std::uint8_t f_code,
                          std::array<std::int32_t, 2>& pmv) {
    const unsigned r_size = f_code > 0 ? f_code - 1u : 0u;
    for (std::int32_t& p : pmv) {
        const auto& slot = motion_code.slot(r.peek_bits(motion_code.bits));
        if (slot.length == 0) return false;
        r.skip_bits(slot.length);
        const std::int32_t mc = slot.value;
        std::int32_t delta = mc;
        if (r_size != 0 && mc != 0) {
            const auto motion_r = static_cast<std::int32_t>(r.read_bits(r_size));
            const std::int32_t magnitude = ((std::abs(mc) - 1) << r_size) + motion_r + 1;
            delta = mc < 0 ? -magnitude : magnitude;
        }
        // Vectors wrap around the range of the f_code.
        const std::int32_t range = 16 << r_size;
        std::int32_t v = p + delta;
        if (v > range - 1)
            v -= 2 * range;
        else if (v < -range)
            v += 2 * range;
        p = v;
    }
    return true;
}

}  // namespace

std::expected<void, FormatError> predict_macroblock(const DecodedPicture* forward,
                                                    const DecodedPicture* backward,
                                                    std::uint64_t column, std::uint64_t row,
                                                    const Motion& motion, MacroblockBuffer& buffer) {
    std::optional<ReferencePlanes> f, b;
    if (forward) f = planes_of(*forward);
    if (backward) b = planes_of(*backward);
    return predict_from_planes(f ? &*f : nullptr, b ? &*b : nullptr, column, row, motion, buffer_target(buffer));
}

void predict_block(std::span<const std::uint8_t> plane, std::uint64_t stride, std::uint64_t rows,
                   std::int64_t x, std::int64_t y, std::int32_t vector_x, std::int32_t vector_y,
                   int size, std::uint8_t* out) {
    if (stride == 0 || rows == 0 || plane.size() / stride < rows) {
        std::memset(out, 0, static_cast<std::size_t>(size * size));
        return;
    }
    predict_plane(plane.data(), static_cast<std::int64_t>(stride), static_cast<std::int64_t>(rows), x, y,
                  vector_x, vector_y, size, out, size);
}

namespace {

// The dct_coeff codes with their sign bit in one slot look-up on a table that stays in the
// nearest cache (the full table of 16-bit patterns is 256 KiB, and random look-ups there wait
// on the outer caches). Every code whose first seven bits are not all zero is at most ten bits
// long and is found, with its sign, by its first eleven bits; the others, whose eleven bits
// give a slot of the long kind, by a second look-up with their first seventeen bits, whose
// values are then below 1024. The common codes thus take one shift and one load.
//
// A slot is one word made for the loop's longest chain, from one code's window to the next
// code's look-up: its low six bits are all the bits the window moves on by, the sign bit
// included for a run and level, so the shift takes it as it is. A run and level is
// sign << 31 | run << 16 | level << 8 | bits, the sign 1 for a negative level, so an arithmetic
// shift gives the 0 or −1 the loop applies; an end of block, an escape, a pattern that starts
// no code and the first bits of a long code have bit 6 set and their kind in the second byte.
// The run and level are kept as the loop uses them, which saves it an instruction on each:
// the run plus one, by which the next scan position moves on, and the level's multiple in the
// dequantisation, 2 × level for intra blocks and 2 × level + 1 otherwise (at most 81), so one
// table for each kind.
constexpr std::uint32_t kDctShortBits = 11;
constexpr std::size_t kDctLongBase = std::size_t{1} << kDctShortBits;
constexpr std::size_t kDctLongSlots = 1024;
constexpr std::uint32_t kDctSpecial = 1u << 6;
constexpr std::uint32_t kDctEndOfBlockKind = 1;
constexpr std::uint32_t kDctEscapeKind = 2;
constexpr std::uint32_t kDctInvalidKind = 3;
constexpr std::uint32_t kDctLongKind = 4;
using DctSlot = std::int32_t;

template <bool kIntra>
const std::array<DctSlot, kDctLongBase + kDctLongSlots>& dct_slots() {
    static const std::array<DctSlot, kDctLongBase + kDctLongSlots> slots = [] {
        const auto& dct = vlc_tables().dct_coeff;
        if (dct.bits != 16) detail::overlapping_code();
        std::array<DctSlot, kDctLongBase + kDctLongSlots> s{};
        for (std::size_t i = 0; i < 16; ++i) s[i] = static_cast<DctSlot>(kDctLongKind << 8 | kDctSpecial);
        // `pattern` holds the code's `width` first bits, the sign bit behind a run and level
        // among them.
        auto mark = [](Vlc<std::int16_t>::Slot slot, std::uint32_t pattern, unsigned width) -> DctSlot {
            const auto special = [&](std::uint32_t kind, unsigned length) {
                return static_cast<DctSlot>(kind << 8 | kDctSpecial | length);
            };
            if (slot.length == 0) return special(kDctInvalidKind, 0);
            if (slot.value == kDctEndOfBlock) return special(kDctEndOfBlockKind, slot.length);
            if (slot.value == kDctEscape) return special(kDctEscapeKind, slot.length);
            if (slot.value < 0 || slot.length + 1u > width || (slot.value & 0xFF) > kDctLargestLevel)
                detail::overlapping_code();
            const std::uint32_t sign = (pattern >> (width - slot.length - 1)) & 1u;
            const std::uint32_t run = static_cast<std::uint32_t>(slot.value >> 8);
            const std::uint32_t multiple = 2 * static_cast<std::uint32_t>(slot.value & 0xFF) + (kIntra ? 0 : 1);
            return static_cast<DctSlot>(sign << 31 | (run + 1) << 16 | multiple << 8 | (slot.length + 1u));
        };
        for (std::uint32_t i = 16; i < kDctLongBase; ++i) {
            // All 64 patterns behind a short code's ten bits give the same slot.
            const auto slot = dct.entries[(i >> 1) << (16 - (kDctShortBits - 1))];
            if (slot.length > kDctShortBits - 1) detail::overlapping_code();
            s[i] = mark(slot, i, kDctShortBits);
        }
        for (std::uint32_t i = 0; i < kDctLongSlots; ++i) s[kDctLongBase + i] = mark(dct.entries[i >> 1], i, 17);
        return s;
    }();
    return slots;
}

const std::int32_t* dct_slot_table(bool intra) { return intra ? dct_slots<true>().data() : dct_slots<false>().data(); }

// dct_slots for a matrix of one value, each run and level's coefficient dequantised by one
// factor (the value times the quantiser scale) as put_coefficient does it, mismatch control
// and clamp included: value << 16 | (run + 1) << 8 | bits, the value signed, so that an
// arithmetic shift gives it. The loop then stores it as it is: of the instructions a
// coefficient takes, the multiplication and the steps around it were a quarter. The other
// slots are dct_slots' own. Only for factors that dequantise no level to zero.
constexpr std::size_t kDctSlots = kDctLongBase + kDctLongSlots;
constexpr std::int32_t kLargestFactor = 255 * 31;

template <bool kIntra>
void dequantise_slots(std::int32_t factor, std::int32_t* out) {
    const auto& base = dct_slots<kIntra>();
    for (std::size_t i = 0; i < kDctSlots; ++i) {
        const DctSlot slot = base[i];
        if ((static_cast<std::uint32_t>(slot) & kDctSpecial) != 0) {
            out[i] = slot;
            continue;
        }
        const std::int32_t negative = slot >> 31;
        const std::uint32_t run_plus_one = (static_cast<std::uint32_t>(slot) >> 16) & 63u;
        const std::int32_t multiple = (slot >> 8) & 0xFF;
        std::int32_t q = (factor * multiple) >> 4;
        q = (q - 1) | 1;
        q = std::min(q, 2047 - negative);
        const std::int32_t value = (q ^ negative) - negative;
        out[i] = static_cast<DctSlot>(static_cast<std::uint32_t>(value) << 16 | run_plus_one << 8 |
                                      (static_cast<std::uint32_t>(slot) & 63u));
    }
}

// The tables made so far, for each kind and factor, shared by every decoder of the process and
// kept to its end: a stream takes one for each quantiser scale it uses. At most
// kDequantisedTables are made (a stream that changes its matrix often could ask for thousands);
// past that, null, and the loop dequantises.
constexpr int kDequantisedTables = 96;
struct DequantisedTables {
    std::atomic<const std::int32_t*> table[2][kLargestFactor + 1];
    std::atomic<int> made;
};
DequantisedTables dequantised_tables;

const std::int32_t* dequantised_slot_table(bool intra, std::int32_t factor) {
    if (factor < 1 || factor > kLargestFactor) return nullptr;
    std::atomic<const std::int32_t*>& entry = dequantised_tables.table[intra ? 1 : 0][factor];
    if (const std::int32_t* t = entry.load(std::memory_order_acquire)) return t;
    if (dequantised_tables.made.fetch_add(1, std::memory_order_relaxed) >= kDequantisedTables) return nullptr;
    auto made = std::make_unique<std::int32_t[]>(kDctSlots);
    if (intra)
        dequantise_slots<true>(factor, made.get());
    else
        dequantise_slots<false>(factor, made.get());
    // Two threads may make one table at once: the first kept is the one all use.
    const std::int32_t* kept = nullptr;
    if (entry.compare_exchange_strong(kept, made.get(), std::memory_order_acq_rel)) return made.release();
    return kept;
}

// What a block's coefficient loop ends on.
// Refill: an escape read without a refill may have left fewer bits than a look-up reads.
enum class BlockEnd { Coded, Refill, EscapedLevelZero, BadCode, PastLastCoefficient };

// A block's coefficients as the loop builds them: the next scan position, and bit v set where
// row v holds a non-zero coefficient.
struct BlockFill {
    std::size_t index = 0;
    unsigned rows = 0;
};

// The coefficient before scan position `next` of the multiple and sign (0 or −1) read,
// dequantised into f. Dequantisation in magnitudes: (factor × x) ÷ 16 truncates toward zero,
// so it is the magnitude's quotient with the level's sign; x's magnitude, the multiple, is
// 2 × |level|, plus 1 for non-intra blocks. Indexed from the next position, which the loop
// has, the one before it is a displacement of the load rather than an instruction.
template <bool kIntra, bool kNeverZero, bool kClamp>
[[gnu::always_inline]] inline void put_coefficient(ScanFactors* scan, BlockFill& fill,
                                                   std::size_t next, std::int32_t multiple, std::int32_t negative) {
    const std::size_t i = next - 1;
    std::int32_t q = (scan->factor[i] * multiple) >> 4;
    unsigned row_bit = scan->row_bit[i];
    // Mismatch control: even values step toward zero, 0 stays.
    if constexpr (kNeverZero) {
        q = (q - 1) | 1;
    } else {
        const std::int32_t nonzero = q != 0;
        q = (q - nonzero) | nonzero;
        row_bit &= 0u - static_cast<unsigned>(nonzero);
    }
    // The clamp to -2048..2047 on the magnitude, before the sign: 2048 for a negative value.
    if constexpr (kClamp) q = std::min(q, 2047 - negative);
    scan->block[scan->position[i]] = (q ^ negative) - negative;
    fill.rows |= row_bit;
}

// One coefficient, its code looked up in the window as it stands, which holds at least the 17
// bits a look-up reads; with kRefill the refill is done beside the look-up rather than before
// it. A run and level takes at most 17 bits and an escape 28, so two coefficients from one
// refill (56 bits) leave at least 17 for the next look-up unless the second is an escape: it
// ends the loop with BlockEnd::Refill. False at the end of the block, at an error, or there,
// as `end` says.
//
// A function rather than a lambda on the window: inlined where the window's copy is taken
// apart into registers, which a lambda's reference to it kept in memory, stored and loaded
// again around every coefficient.
//
// kTable: the slots are a dequantised_slot_table's, whose runs and levels carry their
// coefficient; escapes are dequantised as ever.
template <bool kRefill, bool kIntra, bool kNeverZero, bool kWithinClamp, bool kTable>
[[gnu::always_inline]] inline bool next_coefficient(CoefficientBits& b, const DctSlot* slots, ScanFactors* scan,
                                                    BlockFill& fill, BlockEnd& end) {
    const std::uint64_t window = b.next64();
    if constexpr (kRefill) b.refill();
    // From the whole window rather than its top 32 bits: the look-up is then one step nearer
    // the previous code's shift.
    DctSlot slot = slots[window >> (64 - kDctShortBits)];
    if ((static_cast<std::uint32_t>(slot) & kDctSpecial) != 0 &&
        ((static_cast<std::uint32_t>(slot) >> 8) & 7u) == kDctLongKind) [[unlikely]]
        slot = slots[kDctLongBase + (window >> 47)];  // below 2^10: the first seven bits are zero
    b.skip_slot(static_cast<std::uint32_t>(slot));
    std::size_t run_plus_one;
    std::int32_t multiple;
    std::int32_t negative;  // 0 or −1
    if ((static_cast<std::uint32_t>(slot) & kDctSpecial) == 0) [[likely]] {
        // Unsigned, so the position needs no widening of a sign.
        if constexpr (kTable) {
            // Bits 14 and 15 are clear: the whole second byte, which one instruction takes.
            run_plus_one = (static_cast<std::uint32_t>(slot) >> 8) & 0xFFu;
            multiple = negative = 0;  // the slot's value is the coefficient
        } else {
            run_plus_one = (static_cast<std::uint32_t>(slot) >> 16) & 63u;
            multiple = (slot >> 8) & 0xFF;
            negative = slot >> 31;
        }
    } else {
        const std::uint32_t kind = (static_cast<std::uint32_t>(slot) >> 8) & 7u;
        if (kind == kDctEndOfBlockKind) return false;
        if (kind != kDctEscapeKind) {
            end = BlockEnd::BadCode;
            return false;
        }
        run_plus_one = b.take(6) + 1u;
        const auto e = static_cast<std::int8_t>(b.take(8));
        std::int32_t level = e;
        if (e == 0) {
            level = static_cast<std::int32_t>(b.take(8));
            if (level == 0) {
                end = BlockEnd::EscapedLevelZero;
                return false;
            }
        } else if (e == -128) {
            level = static_cast<std::int32_t>(b.take(8)) - 256;
        }
        negative = level < 0 ? -1 : 0;
        multiple = 2 * (level < 0 ? -level : level) + (kIntra ? 0 : 1);
    }
    const std::size_t next = fill.index + run_plus_one;
    if (next > 64) {
        end = BlockEnd::PastLastCoefficient;
        return false;
    }
    fill.index = next;
    if ((static_cast<std::uint32_t>(slot) & kDctSpecial) == 0) {
        if constexpr (kTable) {
            scan->block[scan->position[next - 1]] = slot >> 16;
            fill.rows |= scan->row_bit[next - 1];
        } else {
            put_coefficient<kIntra, kNeverZero, !kWithinClamp>(scan, fill, next, multiple, negative);
        }
    } else
        put_coefficient<kIntra, kNeverZero, true>(scan, fill, next, multiple, negative);
    if constexpr (!kRefill) {
        // The refill is left to the caller: one here, in the loop, kept the window out of
        // registers.
        if ((static_cast<std::uint32_t>(slot) & kDctSpecial) != 0) {
            end = BlockEnd::Refill;
            return false;
        }
    }
    return true;
}

// The body of decode_block with the window, the context and the tables in locals: nothing the
// loop stores to the coefficients can then be taken to change them, so they stay in registers.
// Made for each kind of block, for factors that never give a zero (ScanFactors::never_zero), and
// for those that keep the table's values within the clamp (ScanFactors::within_clamp).
template <bool kIntra, bool kNeverZero, bool kWithinClamp, bool kTable>
[[gnu::always_inline]] inline std::expected<void, FormatError> decode_block_body(
    CoefficientBits& b, const BlockContext& c, ScanFactors& factors, detail::BlockShape& shape) {
    // All zeros: the previous block's transform cleared what it wrote.
    CoefficientBlock& f = factors.block;
    const DctSlot* const slots = kTable ? factors.dequantised : factors.slots;
    ScanFactors* const scan = &factors;
    BlockFill fill;
    if constexpr (kIntra) {
        const auto& table = c.block < 4 ? *factors.dc_luminance : *factors.dc_chrominance;
        // A size code (at most 9 bits) and its differential (at most 8) from one refill.
        b.refill();
        const auto& slot = table.slot(b.next32() >> (32 - table.bits));
        if (slot.length == 0) return slice_invalid("bad dct_dc_size");
        b.skip(slot.length);
        const unsigned size = slot.value;
        if (size > 0) {
            auto d = static_cast<std::int32_t>(b.take(size));
            if ((d >> (size - 1)) == 0) d -= (1 << size) - 1;
            *c.dc_pred += 8 * d;
        }
        f[0] = *c.dc_pred;
        shape.rows = f[0] != 0 ? 0x101u : 0u;  // row 0 and column 0
        shape.ac = false;
        if (c.d_picture) return {};
        fill.index = 1;
        fill.rows = shape.rows;
    }
    // From a position already past the data every bit reads as zero, and no code is all
    // zeros: the loop would stop at its first code, having used nothing.
    if (b.is_past_end()) return slice_invalid("bad dct_coeff");
    if constexpr (!kIntra) {
        // dct_coeff_first: "1s" is run 0, level ±1 (the window holds at least 56 bits after
        // the refill). Any other first code reads as in the table.
        b.refill();
        const std::uint32_t ahead = b.next32();
        if ((ahead >> 31) != 0) {
            put_coefficient<kIntra, kNeverZero, !kWithinClamp>(scan, fill, 1, kIntra ? 2 : 3,
                                                               -static_cast<std::int32_t>((ahead >> 30) & 1u));
            b.skip(2);
            fill.index = 1;
        }
    }
    // The end of the data is not tested at each coefficient: the window reads zeros past it,
    // and no code is all zeros, so a block whose coefficient ran past the end meets a bad code
    // next, where the end is tested. An end of block read partly past the end is left to the
    // macroblock's test of its reader.
    BlockEnd end;
    do {
        end = BlockEnd::Coded;
        while (next_coefficient<true, kIntra, kNeverZero, kWithinClamp, kTable>(b, slots, scan, fill, end) &&
               next_coefficient<false, kIntra, kNeverZero, kWithinClamp, kTable>(b, slots, scan, fill, end) &&
               // A third from the same refill while the window still holds 34 bits: the
               // longest run and level (17) then leaves the next look-up its 17, and an
               // escape (28) ends the loop with BlockEnd::Refill as the second's does.
               (b.available() < 34 ||
                next_coefficient<false, kIntra, kNeverZero, kWithinClamp, kTable>(b, slots, scan, fill, end))) {
        }
        if (end == BlockEnd::Refill) b.refill();
    } while (end == BlockEnd::Refill);
    switch (end) {
        case BlockEnd::Coded:
        case BlockEnd::Refill:
            break;
        case BlockEnd::EscapedLevelZero:
            return slice_invalid("escaped level 0");
        case BlockEnd::BadCode:
            return slice_invalid(b.is_past_end() ? "block runs past the end of the data" : "bad dct_coeff");
        case BlockEnd::PastLastCoefficient:
            return slice_invalid("dct coefficient index beyond 63");
    }
    shape.rows = fill.rows;
    if constexpr (kNeverZero) {
        // Every value stored is non-zero: there is an AC value when one was stored past scan
        // position 0.
        shape.ac = fill.index > 1;
    } else {
        // Some AC value is non-zero when a row below the first or a column past the first has
        // one, or row 0 past F[0][0].
        std::uint64_t row0[4];
        std::memcpy(row0, f.data(), sizeof row0);
        shape.ac = (fill.rows & ~0x101u) != 0 || (static_cast<std::uint32_t>(f[1]) | row0[1] | row0[2] | row0[3]) != 0;
    }
    return {};
}

template <bool kIntra, bool kNeverZero, bool kWithinClamp, bool kTable>
[[gnu::always_inline]] inline std::expected<void, FormatError> decode_block_here(CoefficientBits& shared,
                                                                                const BlockContext& c,
                                                                                ScanFactors& factors,
                                                                                detail::BlockShape& shape) {
    // The window is the caller's; a copy of it in this frame stays in registers, where the
    // caller's would be stored and loaded again around every coefficient stored.
    CoefficientBits b = shared;
    auto result = decode_block_body<kIntra, kNeverZero, kWithinClamp, kTable>(b, c, factors, shape);
    shared.follow(b);
    return result;
}

// The coded blocks of a macroblock, `pattern`'s bits from bit 5 (block 0) down, each decoded
// and put into its place in `target`: a block without AC values as one sample value (no
// transform, and no 64 copies of it), the others by the transform of `into`, which leaves
// the coefficients zero again. One call for the macroblock, whose window stays in registers
// from one block to the next. `dc_pred` holds the three components' DC predictors. At an
// error, the block's coefficients are left for the caller to clear.
template <bool kIntra, bool kNeverZero, bool kWithinClamp, bool kTable>
[[gnu::always_inline]] inline std::expected<void, FormatError> decode_coded_here(
    CoefficientBits& shared, BlockContext& c, ScanFactors& factors, unsigned pattern, const MacroblockTarget& target,
    const detail::IntoPaths& into, std::int32_t* dc_pred) {
    CoefficientBits b = shared;
    const detail::BlockInto put = kIntra ? into.intra : into.predicted;
    // Taken from the pattern's highest set bit down: one test per coded block rather than
    // one per block.
    for (unsigned left = pattern; left != 0;) {
        const int block = std::countl_zero(static_cast<std::uint8_t>(left)) - 2;
        left &= ~(0x20u >> block);
        c.block = block;
        c.dc_pred = &dc_pred[block < 4 ? 0 : block - 3];
        detail::BlockShape shape;
        auto d = decode_block_body<kIntra, kNeverZero, kWithinClamp, kTable>(b, c, factors, shape);
        if (!d) {
            shared.follow(b);
            return d;
        }
        std::uint8_t* out = block_corner(target, block);
        const std::int64_t stride = block < 4 ? target.y_stride : target.c_stride;
        if (!shape.ac) {
            const std::int32_t v = detail::dc_only_sample(factors.block[0]);
            factors.block[0] = 0;
            reconstruct_flat<kIntra>(v, out, stride);
            continue;
        }
        put(factors.block.data(), out, stride, into.basis, shape.rows);
    }
    shared.follow(b);
    return {};
}

template <bool kIntra, bool kNeverZero, bool kWithinClamp, bool kTable>
std::expected<void, FormatError> decode_block_kind(CoefficientBits& shared, const BlockContext& c,
                                                   ScanFactors& factors, detail::BlockShape& shape) {
    return decode_block_here<kIntra, kNeverZero, kWithinClamp, kTable>(shared, c, factors, shape);
}

template <bool kIntra, bool kNeverZero, bool kWithinClamp, bool kTable>
std::expected<void, FormatError> decode_coded_kind(CoefficientBits& shared, BlockContext& c, ScanFactors& factors,
                                                   unsigned pattern, const MacroblockTarget& target,
                                                   const detail::IntoPaths& into, std::int32_t* dc_pred) {
    return decode_coded_here<kIntra, kNeverZero, kWithinClamp, kTable>(shared, c, factors, pattern, target, into,
                                                                        dc_pred);
}

#if VANTREL_MPEG_BMI2
// The same decoding compiled for BMI2 and BMI, for processors that have them: the window's
// shifts by the codes' lengths take their count in any register (the plain ones want it in CL,
// which costs a move on the loop's longest chain) and leave the flags alone, and a refill's
// complement and mask are one instruction.
template <bool kIntra, bool kNeverZero, bool kWithinClamp, bool kTable>
[[gnu::target("bmi,bmi2")]] std::expected<void, FormatError> decode_block_kind_bmi2(CoefficientBits& shared,
                                                                                 const BlockContext& c,
                                                                                 ScanFactors& factors,
                                                                                 detail::BlockShape& shape) {
    return decode_block_here<kIntra, kNeverZero, kWithinClamp, kTable>(shared, c, factors, shape);
}

template <bool kIntra, bool kNeverZero, bool kWithinClamp, bool kTable>
[[gnu::target("bmi,bmi2")]] std::expected<void, FormatError> decode_coded_kind_bmi2(
    CoefficientBits& shared, BlockContext& c, ScanFactors& factors, unsigned pattern, const MacroblockTarget& target,
    const detail::IntoPaths& into, std::int32_t* dc_pred) {
    return decode_coded_here<kIntra, kNeverZero, kWithinClamp, kTable>(shared, c, factors, pattern, target, into,
                                                                        dc_pred);
}
#endif

BlockDecoders block_decode_for(bool intra, bool never_zero, bool within_clamp, bool dequantised) {
#if VANTREL_MPEG_BMI2
    // Every processor with BMI2 has BMI too; both are asked.
    static const bool bmi2 = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("bmi");
#else
    constexpr bool bmi2 = false;
#endif
    const auto pick = [&]<bool kIntra, bool kNeverZero, bool kWithinClamp, bool kTable>() -> BlockDecoders {
#if VANTREL_MPEG_BMI2
        if (bmi2)
            return {decode_block_kind_bmi2<kIntra, kNeverZero, kWithinClamp, kTable>,
                    decode_coded_kind_bmi2<kIntra, kNeverZero, kWithinClamp, kTable>};
#endif
        return {decode_block_kind<kIntra, kNeverZero, kWithinClamp, kTable>,
                decode_coded_kind<kIntra, kNeverZero, kWithinClamp, kTable>};
    };
    const auto kind = [&]<bool kIntra>() -> BlockDecoders {
        // A dequantised table is made only for factors that give no zero; its levels need no
        // clamp, and escapes are clamped whatever within_clamp says.
        if (dequantised) return pick.template operator()<kIntra, true, true, true>();
        if (never_zero)
            return within_clamp ? pick.template operator()<kIntra, true, true, false>()
                                : pick.template operator()<kIntra, true, false, false>();
        return within_clamp ? pick.template operator()<kIntra, false, true, false>()
                            : pick.template operator()<kIntra, false, false, false>();
    };
    (void)bmi2;
    return intra ? kind.template operator()<true>() : kind.template operator()<false>();
}


}  // namespace

std::expected<void, FormatError> decode_block(BitReader& r, const BlockContext& c,
                                              CoefficientBlock& f) {
    ScanFactors factors;
    clear_block(factors.block);
    scan_matrix(c.matrix, c.intra, factors);
    scale_factors(c.quantizer_scale, c.intra, factors);
    detail::BlockShape shape;
    CoefficientBits b(r);
    const SyncReader sync{r, b};
    auto result = factors.decode(b, c, factors, shape);
    f = factors.block;
    return result;
}

}  // namespace vantrel::mpeg
