#pragma once
// The inverse DCT in eight lanes, for processors with 256-bit vectors: the same sums in the
// same order as the four-lane and portable paths, so the same numbers.

#include <cstdint>

namespace vantrel::mpeg::detail {

// True when this build has the eight-lane path and the processor runs it.
bool has_wide_idct();
// The basis (idct_basis(), mirrored) laid out as the eight-lane path reads it: the 64 values
// as they are, then each one spread over eight lanes. Built once, on the first call; only
// where `has_wide_idct()` is true.
const float* wide_lane_basis(const float* basis);
// `in` and `out` are 64 values in natural order; `basis` is wide_lane_basis(idct_basis()), whose
// basis must be mirrored (C[u][7 − x] = (−1)^u × C[u][x] to the bit, row 0 one value); bit v
// of `rows` is set when row v of `in` has a non-zero value. Only for blocks with some AC
// coefficient (the caller handles DC-only blocks), and only where `has_wide_idct()` is true.
void inverse_dct_wide(const std::int32_t* in, std::int32_t* out, const float* basis, unsigned rows);
// inverse_dct_wide's samples put into 8 × 8 bytes of a picture (rows of `stride` bytes) as
// inverse_dct_into puts them: as they are for an intra block, added to the prediction there
// otherwise, clamped to 0..255. The rows of `in` it reads (up to the last one `rows` marks) are
// left zero, so that a block with no other non-zero row is all zeros again.
template <bool kIntra>
void inverse_dct_wide_into(std::int32_t* in, std::uint8_t* out, std::int64_t stride, const float* basis,
                           unsigned rows);

}  // namespace vantrel::mpeg::detail
