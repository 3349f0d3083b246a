/*
 * Reads square PVRT textures, either plain twiddled or vector-quantised, and turns them into RGBA
 * bytes. Parsing checks the header and keeps a view of the texel bytes, so the caller's buffer
 * must outlive the texture. Decoding runs in two stages: the stored order is first undone into
 * row-by-row 16-bit values, then each value is widened according to its pixel format. The second
 * stage relies on the format and size checks made while parsing.
 */
#include "vantrel/formats/pvr_texture.hpp"

#include <bit>

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kPvrTextureWhat = "PVR texture";
// Texels start here. The chunk's size field counts from byte 8, so it includes the last 8 of these
// bytes.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kCodebookBytes = 2048;  // 256 entries of four 16-bit texels
constexpr std::uint8_t kTwiddled = 1;
constexpr std::uint8_t kVq = 3;

// Moves bit k of the low 16 bits to bit 2k, leaving gaps for the other coordinate: 3 (binary 11)
// becomes 5 (binary 101).
std::uint32_t spread_bits(std::uint32_t v) {
    std::uint32_t out = 0;
    for (unsigned k = 0; k < 16; ++k) out |= ((v >> k) & 1u) << (2 * k);
    return out;
}

// n-bit fields widen by repeating their top bits below them.
constexpr std::uint8_t widen5(std::uint32_t v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
// 63 gives 252 | 3 = 255 and 32 gives 128 | 2 = 130, so the full range is reached.
constexpr std::uint8_t widen6(std::uint32_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }
// Multiplying by 17 repeats the four bits: 0xA becomes 0xAA.
constexpr std::uint8_t widen4(std::uint32_t v) { return static_cast<std::uint8_t>(v * 17); }

}  // namespace

// Interleaves the coordinates with y in the even bits and x in the odd ones, so the order runs
// down before it runs right: (0,1) is 1, (1,0) is 2 and (2,1) is 8 | 1 = 9.
std::uint32_t pvr_twiddled_index(std::uint32_t x, std::uint32_t y) {
    return spread_bits(y) | (spread_bits(x) << 1);
}

// Fields are checked in file order, each with its own length test, so the error names the first
// one that is missing or bad. A 9-byte input with pixel format 5 reports the format, not the
// truncation.
std::expected<PvrTexture, FormatError> PvrTexture::parse(std::span<const std::uint8_t> bytes) {
    const std::size_t len = bytes.size();
    if (len < 4) return std::unexpected(FormatError::truncated(kPvrTextureWhat, 0, 4, len));
    if (!(bytes[0] == 'P' && bytes[1] == 'V' && bytes[2] == 'R' && bytes[3] == 'T'))
        return std::unexpected(FormatError::bad_magic(kPvrTextureWhat, bytes.data(), 4));
    if (len < 8) return std::unexpected(FormatError::truncated(kPvrTextureWhat, 4, 4, len));
    // Held in 64 bits so that adding 8 for the tag and size field cannot wrap.
    const std::uint64_t size = load_le32(bytes.data() + 4);
    if (len < 9) return std::unexpected(FormatError::truncated(kPvrTextureWhat, 8, 1, len));
    const std::uint8_t pixel_format = bytes[8];
    if (pixel_format >= 3)
        return std::unexpected(
            FormatError::invalid(kPvrTextureWhat, fmt::format("pixel format {}", pixel_format)));
    if (len < 10) return std::unexpected(FormatError::truncated(kPvrTextureWhat, 9, 1, len));
    const std::uint8_t data_format = bytes[9];
    if (data_format != kTwiddled && data_format != kVq)
        return std::unexpected(
            FormatError::invalid(kPvrTextureWhat, fmt::format("data format {}", data_format)));
    if (len < 14) return std::unexpected(FormatError::truncated(kPvrTextureWhat, 12, 2, len));
    if (len < 16) return std::unexpected(FormatError::truncated(kPvrTextureWhat, 14, 2, len));
    const std::uint16_t width = load_le16(bytes.data() + 12);
    const std::uint16_t height = load_le16(bytes.data() + 14);
    // With a square power of two, the interleaved indices cover 0 to width * width - 1 exactly
    // once, which the unchecked reads in texel_values depend on.
    if (width != height || width < 8 || !std::has_single_bit(width))
        return std::unexpected(FormatError::invalid(
            kPvrTextureWhat, fmt::format("{}\u00d7{} is not a square power of two", width, height)));
    const std::uint64_t texels = std::uint64_t{width} * width;
    // Quantised data is the codebook plus one index byte per 2x2 block. At width 64 that is 2048 +
    // 1024 = 3072 bytes, against 8192 for plain texels.
    const std::uint64_t texel_bytes = data_format == kVq ? kCodebookBytes + texels / 4 : 2 * texels;
    if (size < texel_bytes + 8)
        // A size field below 8 says the chunk holds nothing after its header.
        return std::unexpected(FormatError::invalid(
            kPvrTextureWhat, fmt::format("{}\u00d7{} needs {} texel bytes, chunk has {}", width, height,
                               texel_bytes, size < 8 ? 0 : size - 8)));
    // The length is at least 16 by now, so the subtraction cannot wrap.
    if (len - kHeader < texel_bytes)
        return std::unexpected(FormatError::truncated(kPvrTextureWhat, kHeader, texel_bytes, len));

    PvrTexture t;
    t.texels = bytes.subspan(kHeader, texel_bytes);
    // This is the length the file declares; it may exceed the bytes given, as only the texels were
    // checked against them.
    t.chunk_len = 8 + size;
    t.width = width;
    t.height = height;
    t.pixel_format = pixel_format;
    t.vq = data_format == kVq;
    return t;
}

// Returns width * width values, left to right and top to bottom, still packed in the texture's
// pixel format.
std::vector<std::uint16_t> PvrTexture::texel_values() const {
    const std::size_t w = width;
    std::vector<std::uint16_t> out(w * w);
    if (!vq) {
        for (std::size_t y = 0; y < w; ++y)
            for (std::size_t x = 0; x < w; ++x)
                out[y * w + x] = load_le16(
                    texels.data() +
                    2 * std::size_t{pvr_twiddled_index(static_cast<std::uint32_t>(x),
                                                       static_cast<std::uint32_t>(y))});
        return out;
    }
    const std::uint8_t* codebook = texels.data();
    // The indices are twiddled by block, not by texel, so block coordinates go into the same index
    // function.
    const std::uint8_t* indices = texels.data() + kCodebookBytes;
    for (std::size_t by = 0; by < w / 2; ++by)
        for (std::size_t bx = 0; bx < w / 2; ++bx) {
            const std::size_t e = indices[pvr_twiddled_index(static_cast<std::uint32_t>(bx),
                                                             static_cast<std::uint32_t>(by))];
            // An entry is 8 bytes, so the highest index, 255, ends exactly at the codebook's 2048
            // bytes.
            const std::uint8_t* entry = codebook + 8 * e;
            // The entry's texels are top-left, bottom-left, top-right, bottom-right.
            out[2 * by * w + 2 * bx] = load_le16(entry);
            out[(2 * by + 1) * w + 2 * bx] = load_le16(entry + 2);
            out[2 * by * w + 2 * bx + 1] = load_le16(entry + 4);
            out[(2 * by + 1) * w + 2 * bx + 1] = load_le16(entry + 6);
        }
    return out;
}

// Gives four bytes per texel in the order red, green, blue, alpha.
std::vector<std::uint8_t> PvrTexture::to_rgba() const {
    const std::vector<std::uint16_t> values = texel_values();
    std::vector<std::uint8_t> out(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint32_t t = values[i];
        std::uint8_t* px = out.data() + 4 * i;
        // Parsing admits only formats 0, 1 and 2, so the default case stands for 2.
        switch (pixel_format) {
            case 0:  // ARGB1555
                px[0] = widen5((t >> 10) & 0x1F);
                px[1] = widen5((t >> 5) & 0x1F);
                px[2] = widen5(t & 0x1F);
                // The single alpha bit means opaque or clear: 0x801F becomes 0, 0, 255, 255.
                px[3] = (t & 0x8000) ? 255 : 0;
                break;
            case 1:  // RGB565
                px[0] = widen5((t >> 11) & 0x1F);
                px[1] = widen6((t >> 5) & 0x3F);
                px[2] = widen5(t & 0x1F);
                px[3] = 255;
                break;
            default:  // ARGB4444
                px[0] = widen4((t >> 8) & 0xF);
                px[1] = widen4((t >> 4) & 0xF);
                px[2] = widen4(t & 0xF);
                px[3] = widen4((t >> 12) & 0xF);
                break;
        }
    }
    return out;
}

}  // namespace vantrel
