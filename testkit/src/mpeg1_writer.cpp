/*
 * Writes the parts of a small MPEG-1 video stream into a BitWriter. The caller puts them in stream
 * order: sequence, group and picture header, then the slices of that picture. The coding type
 * given to the slices must be the one in the picture header, since it selects the macroblock
 * codes. Slices carry either flat intra blocks or macroblocks with zero motion codes.
 */
#include "vantrel/testkit/mpeg1_writer.hpp"

#include <cstdlib>
#include <stdexcept>

namespace vantrel::testkit::mpeg1 {

void sequence_header(BitWriter& w, std::uint16_t width, std::uint16_t height,
                     std::uint8_t picture_rate) {
    w.start_code(0xB3);
    w.bits(width, 12).bits(height, 12).bits(1, 4).bits(picture_rate, 4);
    w.bits(0x3FFFF, 18).bits(1, 1).bits(20, 10).bits(0, 1);
    w.bits(0, 1).bits(0, 1);  // default matrices
}

void group_header(BitWriter& w, bool closed_gop, bool broken_link) {
    w.start_code(0xB8);
    w.bits(1 << 12, 25);  // time code with its marker bit
    w.bits(closed_gop ? 1 : 0, 1).bits(broken_link ? 1 : 0, 1);
}

void picture_header(BitWriter& w, std::uint16_t temporal_reference, std::uint8_t coding_type,
                    std::uint8_t forward_f_code, std::uint8_t backward_f_code) {
    w.start_code(0x00);
    w.bits(temporal_reference, 10).bits(coding_type, 3).bits(0xFFFF, 16);
    // P pictures carry the forward code and B pictures both; for other types neither field exists.
    // The zero bit before each code is its full-pel flag.
    if (coding_type == kP || coding_type == kB) w.bits(0, 1).bits(forward_f_code, 3);
    if (coding_type == kB) w.bits(0, 1).bits(backward_f_code, 3);
    w.bits(0, 1);  // no extra_information_picture
}

void intra_dc(BitWriter& w, bool chrominance, int difference) {
    static constexpr const char* kLuma[9] = {"100",  "00",     "01",      "101",    "110",
                                             "1110", "11110", "111110", "1111110"};
    static constexpr const char* kChroma[9] = {"00",    "01",     "10",      "110",      "1110",
                                               "11110", "111110", "1111110", "11111110"};
    const int magnitude = std::abs(difference);
    if (magnitude > 255) throw std::out_of_range("intra_dc");
    // The size is the number of bits in the magnitude: 5 gives 3 and 0 gives 0. The limit of 255
    // keeps it at 8 or less, the last entry of both tables.
    unsigned size = 0;
    while ((magnitude >> size) != 0) ++size;
    w.code(chrominance ? kChroma[size] : kLuma[size]);
    if (size > 0) {
        // Negative values are stored as the complement of their magnitude. With size 3, 5 is
        // written as 101 and -5 as -5 + 7 = 2, or 010, so the first bit tells the sign.
        const int bits = difference > 0 ? difference : difference + (1 << size) - 1;
        w.bits(static_cast<std::uint32_t>(bits), size);
    }
}

void intra_slice(BitWriter& w, unsigned row, unsigned count, std::uint8_t coding_type, int luma) {
    // Slice start codes count from 1, so row 0 has code 1.
    w.start_code(static_cast<std::uint8_t>(row + 1));
    w.bits(8, 5).bits(0, 1);  // quantizer_scale, no extra_information_slice
    for (unsigned m = 0; m < count; ++m) {
        w.code("1");  // address increment 1
        w.code(coding_type == kI || coding_type == kD ? "1" : "0001 1");  // intra
        // Four luminance blocks come first, then two for chrominance. The predictors begin a slice
        // at 128, so a luma of 200 is sent once as 72, and the zero differences after it keep that
        // level.
        for (int b = 0; b < 6; ++b) {
            // The DC predictors carry from block to block, so only the first one differs.
            intra_dc(w, b >= 4, (m == 0 && b == 0) ? luma - 128 : 0);
            // Blocks of a D picture hold the DC value alone and have no end mark; the macroblock
            // is ended as a whole instead.
            if (coding_type != kD) w.code("10");  // end of block
        }
        if (coding_type == kD) w.code("1");  // end_of_macroblock
    }
}

void copy_slice(BitWriter& w, unsigned row, unsigned count, std::uint8_t coding_type,
                bool backward) {
    w.start_code(static_cast<std::uint8_t>(row + 1));
    w.bits(8, 5).bits(0, 1);
    for (unsigned m = 0; m < count; ++m) {
        w.code("1");
        // The backward flag counts only for types other than P, where it chooses the reference
        // picture to copy from.
        if (coding_type == kP)
            w.code("001");  // motion forward, not coded
        else
            w.code(backward ? "010" : "0010");
        w.code("1 1");  // motion codes 0, 0
    }
}

}  // namespace vantrel::testkit::mpeg1
