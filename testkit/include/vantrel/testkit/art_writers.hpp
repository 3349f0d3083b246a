#pragma once
// Writers of the source game's packed art for tests: a greedy LZ encoder with its passes and
// part blocks, cg.rom files of hand-made tile records (LZ tiles included, which the formats
// library never writes), and PowerVR texture chunks.
//
// The PowerVR writer places texels by walking quadrants recursively (top-left, bottom-left,
// top-right, bottom-right), never through the reader's bit-spreading index, so that a mistake
// in one cannot hide the same mistake in the other.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

// A greedy LZ stream of `data`: at each position the longest back-reference (2 to 128 bytes,
// distance 1 to 256, nearest distance on a tie), else a literal byte; literal runs are cut at
// 128. The stream decodes to exactly data.size() bytes with no overshoot.
Bytes lz_pack(std::span<const std::uint8_t> data);
// One LZ pass: the i32 length of `data`, then its stream.
Bytes lz_pass(std::span<const std::uint8_t> data);
// A part block holding `body` packed in `passes` nested LZ passes (at least 1).
Bytes lz_part_block(std::span<const std::uint8_t> body, std::uint8_t passes);

// The type-2 record of one tile: the type byte, then the LZ stream of its 256 bytes.
Bytes lz_cg_tile(const CgTile& tile);
// A cg.rom of the given tile records, laid out in order after the offset table, followed by
// `tail` (a trailer, or any bytes a test wants there).
Bytes cg_rom_of_records(std::span<const Bytes> records, std::span<const std::uint8_t> tail = {});

// (x, y) of the texels of a w × w texture in twiddled order; w a power of two.
std::vector<std::pair<std::uint32_t, std::uint32_t>> twiddled_positions(std::uint32_t width);

// A twiddled PVRT chunk of a width × width texture of `texels` (row-major, row 0 first); the
// size field is 8 + the texel bytes, plus `extra` bytes written after the texels.
Bytes pvr_twiddled_chunk(std::uint8_t pixel_format, std::uint16_t width,
                         std::span<const std::uint16_t> texels, std::size_t extra = 0);
// A VQ PVRT chunk: the 256-entry codebook (each entry top-left, bottom-left, top-right,
// bottom-right) and one codebook index per 2 × 2 block, blocks row-major.
Bytes pvr_vq_chunk(std::uint8_t pixel_format, std::uint16_t width,
                   std::span<const std::array<std::uint16_t, 4>, 256> codebook,
                   std::span<const std::uint8_t> blocks);

}  // namespace vantrel::testkit
