#pragma once
// The inverse DCT as the slice decoder calls it, with what the block decoding already knows of
// the block, so the transform does not look at all 64 coefficients again to learn it.

#include <cstdint>

#include "vantrel/mpeg/slice.hpp"

namespace vantrel::mpeg::detail {

struct BlockShape {
    // Bit v: row v holds a non-zero coefficient. Bit 8 + u, where the block decoding knows it:
    // column u does; with none of bits 8-15 set, any column may.
    unsigned rows = 0;
    bool ac = false;    // some coefficient other than F[0][0] is non-zero
};

// The shape of a block, by looking at every coefficient.
BlockShape shape_of(const CoefficientBlock& in);

// Every sample of the transform of a block without AC values: F[0][0] × 0.125 rounded half
// away from zero and clamped to -256..255, as the transform's single precision gives it, in
// integers (about a quarter of the blocks are these). Past ±4096 the clamp decides, as it
// does for a float rounded from a DC beyond 2^24; within, the float is exact and the
// rounding of d / 8 is (d + 4) >> 3 upwards and (d + 3) >> 3 (floor) downwards.
inline std::int32_t dc_only_sample(std::int32_t dc) {
    const std::int32_t d = dc < -4096 ? -4096 : (dc > 4096 ? 4096 : dc);
    const std::int32_t r = (d + 4 - (d < 0 ? 1 : 0)) >> 3;
    return r < -256 ? -256 : (r > 255 ? 255 : r);
}

// `inverse_dct` of a block whose shape is `shape`.
void inverse_dct_shaped(const CoefficientBlock& in, BlockShape shape, CoefficientBlock& out);

// `inverse_dct_into` of a block with some AC value, `rows` its BlockShape::rows, for one kind
// of block: chosen once, so that a block costs one indirect call rather than the choice of
// path and kind (and the guards of what it is chosen by) at each one.
using BlockInto = void (*)(std::int32_t* in, std::uint8_t* out, std::int64_t stride, const float* basis,
                           unsigned rows);
struct IntoPaths {
    BlockInto intra;
    BlockInto predicted;
    const float* basis;  // the last argument of both
};
const IntoPaths& into_paths();

}  // namespace vantrel::mpeg::detail
