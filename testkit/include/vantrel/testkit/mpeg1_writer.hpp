#pragma once
// Hand-made MPEG-1 video: headers and slices of simple macroblocks, built with a BitWriter.

#include <cstdint>

#include "vantrel/testkit/bit_writer.hpp"

namespace vantrel::testkit::mpeg1 {

// picture_coding_type values.
inline constexpr std::uint8_t kI = 1, kP = 2, kB = 3, kD = 4;

// Sequence header with default matrices, 25 pictures a second.
void sequence_header(BitWriter& w, std::uint16_t width, std::uint16_t height,
                     std::uint8_t picture_rate = 3);
void group_header(BitWriter& w, bool closed_gop, bool broken_link);
void picture_header(BitWriter& w, std::uint16_t temporal_reference, std::uint8_t coding_type,
                    std::uint8_t forward_f_code = 1, std::uint8_t backward_f_code = 1);
// The DC size code and differential of one intra block.
void intra_dc(BitWriter& w, bool chrominance, int difference);
// A slice starting at the first macroblock of `row` with `count` intra macroblocks whose
// luminance is `luma` (0..255) and chrominance 128, no AC coefficients.
void intra_slice(BitWriter& w, unsigned row, unsigned count, std::uint8_t coding_type, int luma);
// A slice of `count` macroblocks predicted with zero vectors and no residual: forward in P
// pictures, forward (or backward) only in B pictures.
void copy_slice(BitWriter& w, unsigned row, unsigned count, std::uint8_t coding_type,
                bool backward = false);

}  // namespace vantrel::testkit::mpeg1
