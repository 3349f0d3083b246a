#pragma once
// The inverse DCT as the slice decoder calls it, with what the block decoding already knows of
// the block, so the transform does not look at all 64 coefficients again to learn it.

#include <cstdint>

#include "vantrel/mpeg/slice.hpp"

namespace vantrel::mpeg::detail {

struct BlockShape {
    unsigned rows = 0;  // bit v: row v holds a non-zero coefficient
    bool ac = false;    // some coefficient other than F[0][0] is non-zero
};

// The shape of a block, by looking at every coefficient.
BlockShape shape_of(const CoefficientBlock& in);

// Every sample of the transform of a block without AC values.
std::int32_t dc_only_sample(std::int32_t dc);

// `inverse_dct` of a block whose shape is `shape`.
void inverse_dct_shaped(const CoefficientBlock& in, BlockShape shape, CoefficientBlock& out);

// `inverse_dct_into` of a block whose shape is `shape`: only the rows it marks (and F[0][0])
// may be non-zero, and only those are cleared where the eight-lane path takes the block.
void inverse_dct_into(CoefficientBlock& in, BlockShape shape, bool intra, std::uint8_t* out, std::int64_t stride);

}  // namespace vantrel::mpeg::detail
