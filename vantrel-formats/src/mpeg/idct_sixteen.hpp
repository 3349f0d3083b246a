#pragma once
// The inverse DCT into the picture in sixteen lanes, for processors with 512-bit vectors: the
// same sums in the same order as the eight-lane path, two rows to a vector, so the same bytes.

#include <cstdint>

namespace vantrel::mpeg::detail {

// True when this build has the sixteen-lane path and the processor runs it.
bool has_sixteen_lane_idct();
// The basis (idct_basis(), mirrored as inverse_dct_wide requires) laid out as the sixteen-lane
// path reads it, two rows or two columns to a vector; built once, on the first call. Only where
// `has_sixteen_lane_idct()` is true.
const float* sixteen_lane_basis(const float* basis);
// inverse_dct_wide_into by sixteen lanes; `basis` is what sixteen_lane_basis returned. The rows
// it reads and clears are those of inverse_dct_wide_into, and the row after the last marked
// one when that one is even, which is zero already.
template <bool kIntra>
void inverse_dct_sixteen_into(std::int32_t* in, std::uint8_t* out, std::int64_t stride, const float* basis,
                              unsigned rows);

}  // namespace vantrel::mpeg::detail
