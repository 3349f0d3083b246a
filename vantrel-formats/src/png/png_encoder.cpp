/*
 * Writes 8-bit RGB or RGBA pixels as a PNG file without compressing them. The pixels are cut into
 * rows with a filter byte each, wrapped in a zlib stream of stored blocks, and placed in a single
 * IDAT chunk between IHDR and IEND. Two checksums are involved: Adler-32 over the filtered rows
 * closes the zlib stream, and a CRC-32 closes each chunk.
 */
#include "vantrel/formats/png.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vantrel {

namespace {

// A stored block gives its length in 16 bits.
constexpr std::size_t kStoredBlockMax = 65535;

// Each entry is the CRC effect of one byte, worked out low bit first with the reflected
// polynomial. For n = 128 seven shifts leave 1, and the eighth step gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto kCrcTable = make_crc_table();

// PNG integers and the zlib checksum go out with the most significant byte first.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type,
               std::span<const std::uint8_t> data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    // Kept as an index because the inserts below may reallocate the vector.
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data, not the length.
    put_be32(out, png_crc32(std::span(out).subspan(type_at)));
}

// One 0 filter byte before each row's bytes.
std::vector<std::uint8_t> filtered_rows(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgba, std::uint32_t channels) {
    std::vector<std::uint8_t> out;
    if (width == 0) {
        // No pixel bytes to cut into runs: the rows are the filter bytes alone.
        out.assign(height, 0);
        return out;
    }
    // Computed in 64 bits, since width times channels may exceed 32. Width is not 0 here, so the
    // division below is defined.
    const std::uint64_t row = std::uint64_t{width} * channels;
    out.reserve(rgba.size() + rgba.size() / row + 1);
    for (std::size_t at = 0; at < rgba.size();) {
        // The rows follow from the data, not from height; a last run shorter than a row still gets
        // its filter byte.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(row, rgba.size() - at));
        out.push_back(0);
        out.insert(out.end(), rgba.begin() + static_cast<std::ptrdiff_t>(at),
                   rgba.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return out;
}

std::vector<std::uint8_t> zlib_stored(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    // Five header bytes for each block, plus two for the zlib header and four for the checksum.
    // For 70000 bytes that is 2 blocks and 70000 + 10 + 6 = 70016.
    out.reserve(data.size() + (data.size() / kStoredBlockMax + 1) * 5 + 6);
    out.push_back(0x78);  // deflate, 32 KiB window
    out.push_back(0x01);  // no preset dictionary, fastest level; 0x7801 is a multiple of 31
    std::size_t at = 0;
    // The body runs once even for empty data, because a deflate stream needs a block marked as
    // final.
    do {
        const std::size_t n = std::min(kStoredBlockMax, data.size() - at);
        const bool last = at + n == data.size();
        // Bit 0 is the final flag and the two zero bits above it select a stored block; the rest
        // pads to the byte boundary where the length must start.
        out.push_back(last ? 1 : 0);
        // The length and its complement are little-endian. The second block of 70000 bytes holds
        // 4465 (0x1171), written as 71 11 8E EE.
        const auto len = static_cast<std::uint16_t>(n);
        const auto nlen = static_cast<std::uint16_t>(~len);
        out.push_back(static_cast<std::uint8_t>(len));
        out.push_back(static_cast<std::uint8_t>(len >> 8));
        out.push_back(static_cast<std::uint8_t>(nlen));
        out.push_back(static_cast<std::uint8_t>(nlen >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    put_be32(out, adler32(data));
    return out;
}

}  // namespace

// The inversions at both ends cancel between calls, so passing the result for earlier bytes as crc
// continues the checksum over the next piece.
std::uint32_t png_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    std::uint32_t c = ~crc;
    for (const std::uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
    constexpr std::uint32_t kMod = 65521;
    // Starting a at 1 makes empty input give 1. The single byte 0x61 gives a = b = 98, hence
    // 0x00620062.
    std::uint32_t a = 1, b = 0;
    // 5552 bytes is the longest run whose sums cannot overflow 32 bits before the modulus.
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(5552, bytes.size() - at);
        for (std::size_t i = 0; i < n; ++i) {
            a += bytes[at + i];
            b += a;
        }
        a %= kMod;
        b %= kMod;
        at += n;
    }
    return (b << 16) | a;
}

namespace {
// Channels and colour_type must agree, and pixels must hold width * height * channels bytes, rows
// from top to bottom without padding.
std::vector<std::uint8_t> encode_png_of(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> pixels, std::uint32_t channels,
                                        std::uint8_t colour_type) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const std::vector<std::uint8_t> idat = zlib_stored(filtered_rows(width, height, pixels, channels));

    std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
    // Signature 8, IHDR 12 + 13, and 12 bytes of framing each for IDAT and IEND.
    out.reserve(8 + 25 + 12 + idat.size() + 12);
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // 8 bits, the colour type, deflate, filter set 0, no interlace
    ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", idat);
    put_chunk(out, "IEND", {});
    return out;
}
}  // namespace

std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba) {
    // Colour type 6 is RGB with alpha, 2 in the function below is plain RGB.
    return encode_png_of(width, height, rgba, 4, 6);
}

std::vector<std::uint8_t> encode_png_rgb(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> rgb) {
    return encode_png_of(width, height, rgb, 3, 2);
}

}  // namespace vantrel
