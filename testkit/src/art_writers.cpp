/*
 * Builds packed and texture data for tests: LZ streams with their wrappers, a CG ROM from ready
 * records, and square PVR chunks. The LZ wrappers all rest on lz_pack and differ in the sizes and
 * marker bytes they put before its stream. Both PVR writers share one header and take their
 * storage order from twiddled_positions.
 */
#include "vantrel/testkit/art_writers.hpp"

#include <algorithm>
#include <stdexcept>

namespace vantrel::testkit {

namespace {

// Both limits follow from the coding: a length is stored minus one in seven bits, a distance minus
// one in a whole byte.
constexpr std::size_t kMaxLength = 128;
constexpr std::size_t kMaxDistance = 256;

void literal_runs(Bytes& out, std::span<const std::uint8_t> data, std::size_t from,
                  std::size_t to) {
    while (from < to) {
        const std::size_t n = std::min(kMaxLength, to - from);
        // The high bit marks a literal run and the low seven hold its length minus one, so a run
        // of 5 starts with 0x84.
        out.push_back(static_cast<std::uint8_t>(0x80 | (n - 1)));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(from + n));
        from += n;
    }
}

// Lists the cells of a square quadrant by quadrant, y changing fastest: side 2 gives (0,0), (0,1),
// (1,0), (1,1). The side must be a power of two, as halving drops a remainder and 0 never reaches
// the end case.
void walk_quadrants(std::uint32_t x0, std::uint32_t y0, std::uint32_t side,
                    std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
    if (side == 1) {
        out.emplace_back(x0, y0);
        return;
    }
    const std::uint32_t h = side / 2;
    walk_quadrants(x0, y0, h, out);
    walk_quadrants(x0, y0 + h, h, out);
    walk_quadrants(x0 + h, y0, h, out);
    walk_quadrants(x0 + h, y0 + h, h, out);
}

ByteWriter pvr_header(std::uint8_t pixel_format, std::uint8_t data_format, std::uint16_t width,
                      std::size_t texel_bytes, std::size_t extra) {
    ByteWriter w;
    w.text("PVRT")
        .u32(static_cast<std::uint32_t>(8 + texel_bytes + extra))
        .u8(pixel_format)
        .u8(data_format)
        .u16(0)
        .u16(width)
        .u16(width);
    return w;
}

}  // namespace

// Greedy packing: each position takes the longest match in the last 256 bytes, the nearest on a
// tie. Bytes without a match wait from literal_from on, and are written as runs when a match or
// the end comes.
Bytes lz_pack(std::span<const std::uint8_t> data) {
    Bytes out;
    const std::size_t n = data.size();
    std::size_t literal_from = 0;
    std::size_t i = 0;
    while (i < n) {
        std::size_t best_len = 0;
        std::size_t best_distance = 0;
        const std::size_t max_len = std::min(kMaxLength, n - i);
        for (std::size_t d = 1; d <= std::min(i, kMaxDistance) && best_len < max_len; ++d) {
            // A match may overlap the bytes it produces: in AAAAA at i = 1, distance 1 matches 4
            // bytes, coded as 03 00.
            std::size_t len = 0;
            while (len < max_len && data[i + len] == data[i + len - d]) ++len;
            if (len > best_len) {
                best_len = len;
                best_distance = d;
            }
        }
        // A match costs two bytes, so one of a single byte would gain nothing over a literal.
        if (best_len >= 2) {
            literal_runs(out, data, literal_from, i);
            out.push_back(static_cast<std::uint8_t>(best_len - 1));
            out.push_back(static_cast<std::uint8_t>(best_distance - 1));
            i += best_len;
            literal_from = i;
        } else {
            ++i;
        }
    }
    literal_runs(out, data, literal_from, n);
    return out;
}

Bytes lz_pass(std::span<const std::uint8_t> data) {
    ByteWriter w;
    w.u32(static_cast<std::uint32_t>(data.size())).bytes(lz_pack(data));
    return w.take();
}

// Each pass packs the whole output of the one before, its size field included, so a reader undoes
// them in reverse. The outer size is that of the plain body.
Bytes lz_part_block(std::span<const std::uint8_t> body, std::uint8_t passes) {
    if (passes == 0) throw std::invalid_argument("lz_part_block: at least one pass");
    Bytes payload(body.begin(), body.end());
    for (unsigned k = 0; k < passes; ++k) payload = lz_pass(payload);
    ByteWriter w;
    w.u32(static_cast<std::uint32_t>(body.size())).u8('s').u8(passes).u16(0).bytes(payload);
    return w.take();
}

Bytes lz_cg_tile(const CgTile& tile) {
    Bytes out{2};
    const Bytes stream = lz_pack(tile);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

Bytes cg_rom_of_records(std::span<const Bytes> records, std::span<const std::uint8_t> tail) {
    ByteWriter w;
    w.u32(static_cast<std::uint32_t>(records.size()));
    // Offsets count from the start of the ROM; with two records the first lies at 4 + 4 × 2 = 12.
    std::size_t offset = 4 + 4 * records.size();
    for (const Bytes& r : records) {
        w.u32(static_cast<std::uint32_t>(offset));
        offset += r.size();
    }
    for (const Bytes& r : records) w.bytes(r);
    w.bytes(tail);
    return w.take();
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> twiddled_positions(std::uint32_t width) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    out.reserve(std::size_t{width} * width);
    walk_quadrants(0, 0, width, out);
    return out;
}

Bytes pvr_twiddled_chunk(std::uint8_t pixel_format, std::uint16_t width,
                         std::span<const std::uint16_t> texels, std::size_t extra) {
    const std::size_t count = std::size_t{width} * width;
    if (texels.size() != count) throw std::invalid_argument("pvr_twiddled_chunk: texel count");
    ByteWriter w = pvr_header(pixel_format, 1, width, 2 * count, extra);
    for (const auto& [x, y] : twiddled_positions(width)) w.u16(texels[std::size_t{y} * width + x]);
    w.zeros(extra);
    return w.take();
}

Bytes pvr_vq_chunk(std::uint8_t pixel_format, std::uint16_t width,
                   std::span<const std::array<std::uint16_t, 4>, 256> codebook,
                   std::span<const std::uint8_t> blocks) {
    // One index covers 2 × 2 texels, so a width of 8 needs 4 × 4 = 16 blocks.
    const std::uint32_t side = width / 2u;
    if (blocks.size() != std::size_t{side} * side)
        throw std::invalid_argument("pvr_vq_chunk: block count");
    // The codebook takes 256 entries × 4 texels × 2 bytes = 2048 bytes.
    ByteWriter w = pvr_header(pixel_format, 3, width, 2048 + blocks.size(), 0);
    for (const auto& entry : codebook)
        for (std::uint16_t t : entry) w.u16(t);
    for (const auto& [bx, by] : twiddled_positions(side)) w.u8(blocks[std::size_t{by} * side + bx]);
    return w.take();
}

}  // namespace vantrel::testkit
