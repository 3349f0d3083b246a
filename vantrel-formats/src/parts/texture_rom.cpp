/*
 * Reads a texture file, a table of rectangles followed by pages of 16-bit texels, and turns single
 * pages into RGBA bytes. Parsing goes through the bytes once from front to back and accepts the
 * file only if the last page ends exactly at its end. Pages keep their texels unexpanded in file
 * order; expansion is a separate step, either in that order or with the rows reversed.
 */
#include "vantrel/formats/texture_rom.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kTextureRomWhat = "tex.rom";
constexpr std::size_t kRectBytes = 8;
constexpr std::size_t kPageHeader = 4;

// RGB565 widened by bit replication; 0 is the transparent texel.
inline void expand_texel(std::uint16_t x, std::uint8_t* out) {
    // Only the exact value 0 is transparent; 0x0020 comes out as an opaque, nearly black green.
    if (x == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    const unsigned r5 = x >> 11;
    const unsigned g6 = (x >> 5) & 0x3F;
    const unsigned b5 = x & 0x1F;
    // The top bits are copied into the freed low bits so that full intensity stays full: 31 gives
    // 248 | 7 = 255, where the shift alone would stop at 248.
    out[0] = static_cast<std::uint8_t>((r5 << 3) | (r5 >> 2));
    out[1] = static_cast<std::uint8_t>((g6 << 2) | (g6 >> 4));
    out[2] = static_cast<std::uint8_t>((b5 << 3) | (b5 >> 2));
    out[3] = 255;
}

}  // namespace

std::expected<TexRom, FormatError> TexRom::parse(std::span<const std::uint8_t> bytes) {
    const Reader r(bytes, kTextureRomWhat);
    auto rect_count = r.u16_at(0);
    if (!rect_count) return std::unexpected(std::move(rect_count.error()));
    auto page_count = r.u16_at(2);
    if (!page_count) return std::unexpected(std::move(page_count.error()));
    // Both counts have been read, so len is at least 4 and len - 4 cannot wrap.
    const std::size_t len = bytes.size();

    TexRom rom;
    // Counts come from the file: reserve no more than the bytes could hold.
    rom.rects.reserve(std::min<std::size_t>(*rect_count, (len - 4) / kRectBytes));
    for (std::size_t j = 0; j < *rect_count; ++j) {
        auto b = r.slice_at(4 + kRectBytes * j, kRectBytes);
        if (!b) return std::unexpected(std::move(b.error()));
        const std::uint8_t* q = b->data();
        const TexRect rect{load_le16(q), load_le16(q + 2), q[4], q[5], q[6], q[7]};
        // The page count is known before any page is read, so a bad reference fails here. With no
        // pages, any rectangle is an error.
        if (rect.page >= *page_count)
            return std::unexpected(
                FormatError::invalid(kTextureRomWhat, fmt::format("rect {} references page {} of {}",
                                                        rect.rect_id, rect.page, *page_count)));
        rom.rects.push_back(rect);
    }

    // Two rectangles, for example, put the first page header at offset 20.
    std::size_t offset = 4 + kRectBytes * *rect_count;
    rom.pages.reserve(
        std::min<std::size_t>(*page_count, (len - std::min(len, offset)) / kPageHeader));
    for (std::size_t k = 0; k < *page_count; ++k) {
        auto width = r.u16_at(offset);
        if (!width) return std::unexpected(std::move(width.error()));
        auto height = r.u16_at(offset + 2);
        if (!height) return std::unexpected(std::move(height.error()));
        // 2 × 65535 × 65535 does not fit in 32 bits.
        const std::uint64_t texel_bytes = 2 * std::uint64_t{*width} * *height;
        const std::size_t at = offset + kPageHeader;
        if (at > len || len - at < texel_bytes)
            return std::unexpected(FormatError::truncated(kTextureRomWhat, at, texel_bytes, len));
        // The check above bounds texel_bytes by len - at, so the cast to size_t keeps its value.
        const auto data = bytes.subspan(at, static_cast<std::size_t>(texel_bytes));
        TexPage page;
        page.width = *width;
        page.height = *height;
        page.texels.resize(data.size() / 2);
        for (std::size_t i = 0; i < page.texels.size(); ++i)
            page.texels[i] = load_le16(data.data() + 2 * i);
        rom.pages.push_back(std::move(page));
        offset = at + data.size();
    }
    if (offset != len)
        return std::unexpected(FormatError::invalid(
            kTextureRomWhat, fmt::format("{} trailing bytes after the last page", len - offset)));
    return rom;
}

std::vector<std::uint8_t> expand_texels(const TexPage& page) {
    std::vector<std::uint8_t> out(page.texels.size() * 4);
    for (std::size_t i = 0; i < page.texels.size(); ++i)
        expand_texel(page.texels[i], out.data() + 4 * i);
    return out;
}

std::vector<std::uint8_t> tex_page_image(const TexPage& page) {
    // A stored width of 0 would otherwise divide by zero below.
    const std::size_t width = std::max<std::size_t>(page.width, 1);
    const std::size_t n = page.texels.size();
    std::vector<std::uint8_t> out(n * 4);
    // Rows are cut from the start, so a short last row (possible only in a page built by hand)
    // comes out first.
    std::size_t o = 0;
    // Starts at the last row and steps back: 10 texels at width 4 give row starts 8, 4 and 0, the
    // first row holding two texels. An empty page passes once with nothing to copy.
    for (std::size_t row_start = (n == 0) ? 0 : (n - 1) / width * width;; row_start -= width) {
        const std::size_t row_end = std::min(n, row_start + width);
        for (std::size_t i = row_start; i < row_end; ++i, o += 4)
            expand_texel(page.texels[i], out.data() + o);
        // The exit comes before the decrement because row_start is unsigned and would wrap below
        // 0.
        if (row_start == 0) break;
    }
    return out;
}

}  // namespace vantrel
