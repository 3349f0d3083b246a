/*
 * Turns a Dreamcast texture ROM into a byte vector of RGB565 texels in which 0 means transparent.
 * convert_dc_tex_rom copies the header and rectangle table unchanged, then walks the PVR chunks
 * behind them and writes width, height and texels for each page, all little-endian. convert_texel
 * decodes one texel by pixel format, and pvr_to_rgb565 maps its result so that visible black never
 * shares the transparent value.
 */
#include "vantrel/dreamcast/textures.hpp"

#include "vantrel/formats/reader.hpp"

namespace vantrel::dreamcast {

namespace {

constexpr const char* kTexturesWhat = "Dreamcast TEX*.ROM";
// The disc pads each file to a whole number of 32-byte blocks.
constexpr std::size_t kMaxPadding = 32;
// The lowest green bit alone, one step up from black in the six-bit channel.
constexpr std::uint16_t kDarkestVisible = 0x0020;

// Channels must lie in 0 to 255, because a larger value would spill into the neighbouring field.
std::uint16_t pack565(std::uint32_t r8, std::uint32_t g8, std::uint32_t b8) {
    return static_cast<std::uint16_t>((r8 >> 3) << 11 | (g8 >> 2) << 5 | (b8 >> 3));
}

// 0 when invisible; the packed colour otherwise, before the raise of a visible 0.
std::pair<bool, std::uint16_t> convert_texel(std::uint8_t pixel_format, std::uint16_t t) {
    switch (pixel_format) {
    case 0: {  // ARGB1555
        if ((t & 0x8000) == 0) return {false, 0};
        const std::uint32_t r5 = t >> 10 & 31, g5 = t >> 5 & 31, b5 = t & 31;
        // Green grows from five bits to six, so its top bits are repeated below: g5 = 16 becomes
        // 132 and packs to 33, while 31 reaches the full 63.
        return {true, pack565(r5 << 3, g5 << 3 | g5 >> 2, b5 << 3 | b5 >> 2)};
    }
    case 2: {  // ARGB4444
        if ((t >> 12) < 8) return {false, 0};
        // Multiplying by 17 repeats the nibble, so 15 becomes 255 and 8 becomes 136.
        return {true, pack565((t >> 8 & 15) * 17u, (t >> 4 & 15) * 17u, (t & 15) * 17u)};
    }
    default:  // RGB565: every texel visible
        return {true, t};
    }
}

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

std::vector<std::uint16_t> pvr_to_rgb565(const PvrTexture& texture) {
    std::vector<std::uint16_t> texels = texture.texel_values();
    for (std::uint16_t& t : texels) {
        const auto [visible, packed] = convert_texel(texture.pixel_format, t);
        // In ARGB1555, 0x8000 is visible black: it packs to 0 and is stored as 0x0020, while
        // 0x0000 is invisible and stays 0.
        t = !visible ? 0 : packed == 0 ? kDarkestVisible : packed;
    }
    return texels;
}

std::expected<std::vector<std::uint8_t>, FormatError> convert_dc_tex_rom(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4)
        return std::unexpected(FormatError::invalid(kTexturesWhat, "shorter than its header"));
    const std::uint16_t rects = load_le16(bytes.data());
    const std::uint16_t pages = load_le16(bytes.data() + 2);
    const std::uint64_t table_end = 4 + 8 * std::uint64_t{rects};
    if (bytes.size() < table_end)
        return std::unexpected(FormatError::invalid(kTexturesWhat, "shorter than its rectangle table"));
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(table_end));

    std::uint64_t offset = table_end;
    for (std::uint16_t p = 0; p < pages; ++p) {
        // The offset grows by a parsed length below, so it is tested before subspan, which
        // requires it to lie within the input.
        if (offset > bytes.size())
            return std::unexpected(FormatError::invalid(kTexturesWhat, "ends before its last page"));
        auto tex = PvrTexture::parse(bytes.subspan(static_cast<std::size_t>(offset)));
        if (!tex) return std::unexpected(std::move(tex.error()));
        put_le16(out, tex->width);
        put_le16(out, tex->height);
        // Sized by the texels the parse has already found in the input.
        for (std::uint16_t t : pvr_to_rgb565(*tex)) put_le16(out, t);
        offset += tex->chunk_len;
    }
    // The loop tests only ahead of a parse, so the end of the last chunk is tested here.
    if (offset > bytes.size())
        return std::unexpected(FormatError::invalid(kTexturesWhat, "ends before its last page"));
    const auto rest = bytes.subspan(static_cast<std::size_t>(offset));
    if (rest.size() >= kMaxPadding)
        return std::unexpected(FormatError::invalid(kTexturesWhat, "data after the last page"));
    for (std::uint8_t b : rest)
        if (b != 0) return std::unexpected(FormatError::invalid(kTexturesWhat, "data after the last page"));
    return out;
}

}  // namespace vantrel::dreamcast
