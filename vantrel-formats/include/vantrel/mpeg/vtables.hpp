#pragma once
// The fixed tables of the MPEG-1 video decoder (ISO/IEC 11172-2), built once per process.

#include <array>
#include <cstdint>

#include "vantrel/mpeg/vlc.hpp"

namespace vantrel::mpeg {

// macroblock_type flag bits.
inline constexpr std::uint8_t kMbQuant = 0x01;
inline constexpr std::uint8_t kMbMotionForward = 0x02;
inline constexpr std::uint8_t kMbMotionBackward = 0x04;
inline constexpr std::uint8_t kMbPattern = 0x08;
inline constexpr std::uint8_t kMbIntra = 0x10;

// macroblock_address_increment values beyond 1..33.
inline constexpr std::uint8_t kMbaStuffing = 34;
inline constexpr std::uint8_t kMbaEscape = 35;

// dct_coeff words: run in the high byte, level magnitude in the low byte.
inline constexpr std::int16_t kDctEndOfBlock = -1;
inline constexpr std::int16_t kDctEscape = -2;

struct VlcTables {
    Vlc<std::uint8_t> macroblock_address_increment;
    // Indexed by picture type: I, P, B, D.
    std::array<Vlc<std::uint8_t>, 4> macroblock_type;
    Vlc<std::uint8_t> coded_block_pattern;
    Vlc<std::int8_t> motion_code;
    Vlc<std::uint8_t> dct_dc_size_luminance;
    Vlc<std::uint8_t> dct_dc_size_chrominance;
    Vlc<std::int16_t> dct_coeff;
};

// The process-wide set, built on first use.
const VlcTables& vlc_tables();

// C[u][x] = 0.5 × c(u) × cos((2x + 1)uπ / 16), c(0) = 1/√2, row-major by frequency u;
// computed in double and rounded once to single precision. Built on first use.
const std::array<float, 64>& idct_basis();

// The default intra quantiser matrix in natural (row-major) order.
extern const std::array<std::uint8_t, 64> kDefaultIntraMatrix;
// Zigzag scan: entry n is the natural index of the n-th coefficient in scan order.
extern const std::array<std::uint8_t, 64> kZigzag;

}  // namespace vantrel::mpeg
