#pragma once
// Slices and macroblocks of one MPEG-1 picture: motion-compensated prediction, DCT blocks,
// dequantisation, the inverse DCT and reconstruction into the picture's planes.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/mpeg/bits.hpp"
#include "vantrel/mpeg/video.hpp"

namespace vantrel::mpeg {

// Vectors in half-sample units of the luminance plane.
struct Motion {
    bool forward = false;
    std::int32_t forward_x = 0, forward_y = 0;
    bool backward = false;
    std::int32_t backward_x = 0, backward_y = 0;
};

// Y 16 × 16 at 0 (rows of 16), Cb 8 × 8 at 256 and Cr 8 × 8 at 320 (rows of 8).
using MacroblockBuffer = std::array<std::uint8_t, 384>;
// 64 coefficients in natural order, F[v][u] at v × 8 + u.
using CoefficientBlock = std::array<std::int32_t, 64>;

struct SliceResult {
    std::uint64_t stop = 0;  // first byte of the start code that ended the slices
    std::optional<FormatError> error;  // the first error of the picture
    // One flag per macroblock of the picture, in address order: 1 where a slice stored it.
    std::vector<std::uint8_t> stored;
};

// Decodes slices until the next start code that is not a slice start code.
SliceResult decode_slices(BitReader& r, const PictureHeader& header, const SequenceHeader& sequence,
                          DecodedPicture& picture, const DecodedPicture* forward,
                          const DecodedPicture* backward);

// One motion vector, horizontal then vertical; pmv is updated in place.
std::expected<void, FormatError> decode_motion_vector(BitReader& r, std::uint8_t f_code,
                                                      std::array<std::int32_t, 2>& pmv);

std::expected<void, FormatError> predict_macroblock(const DecodedPicture* forward,
                                                    const DecodedPicture* backward,
                                                    std::uint64_t column, std::uint64_t row,
                                                    const Motion& motion, MacroblockBuffer& buffer);

// A size × size block (rows of `size` in out) from a plane at sample (x, y) moved by the
// half-sample vector; samples outside the plane repeat its edge.
void predict_block(std::span<const std::uint8_t> plane, std::uint64_t stride, std::uint64_t rows,
                   std::int64_t x, std::int64_t y, std::int32_t vector_x, std::int32_t vector_y,
                   int size, std::uint8_t* out);

// What a block decode needs of its macroblock.
struct BlockContext {
    bool intra = false;
    bool d_picture = false;
    int block = 0;  // 0..3 luminance, 4 Cb, 5 Cr
    const std::uint8_t* matrix = nullptr;  // intra or non-intra matrix, natural order
    int quantizer_scale = 1;
    std::int32_t* dc_pred = nullptr;  // the predictor of the block's component
};

// Reads one block's coefficients (starting from zero) and dequantises them.
std::expected<void, FormatError> decode_block(BitReader& r, const BlockContext& context,
                                              CoefficientBlock& coefficients);

// The inverse DCT of a block, single precision, each output rounded half away from zero and
// clamped to -256..255. Every sum runs over its terms in increasing frequency order.
void inverse_dct(const CoefficientBlock& in, CoefficientBlock& out);
// The same numbers by the other paths `inverse_dct` chooses from, each callable on its own so
// all are tested on one machine: one sample at a time (compilers without vector types), and
// four lanes (processors without 256-bit vectors; eight lanes are used where they exist).
void inverse_dct_portable(const CoefficientBlock& in, CoefficientBlock& out);
void inverse_dct_four_lanes(const CoefficientBlock& in, CoefficientBlock& out);
// The inverse DCT of a block put into 8 × 8 bytes of a picture, rows of `stride` bytes: the
// samples as they are for an intra block, added to the prediction there otherwise, clamped to
// 0..255. `in` is left all zeros, ready for the next block's coefficients.
void inverse_dct_into(CoefficientBlock& in, bool intra, std::uint8_t* out, std::int64_t stride);
// The lanes of the path `inverse_dct_into` and the slice decoder take on this processor: 16
// (512-bit vectors), 8 (256-bit), 4, or 1 where this build has no vector path.
int inverse_dct_into_lanes();
// `inverse_dct_into` by the path of `lanes` lanes alone, so all are tested on one machine: false,
// with nothing changed, where this build or processor has no such path.
bool inverse_dct_into_by(int lanes, CoefficientBlock& in, bool intra, std::uint8_t* out, std::int64_t stride);

}  // namespace vantrel::mpeg
