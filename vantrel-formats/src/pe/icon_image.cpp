/*
 * Finds the first icon group among the resources of a PE image and decodes the images it lists,
 * either passing PNG data through undecoded or turning a DIB into top-down RGBA pixels. The
 * group's directory supplies ids, which are looked up in the same resource list, and the data
 * found there picks its decoder by signature. An error at any step ends the whole read, while an
 * image without an icon group gives an empty list. A separate step picks the best bitmap from the
 * result and passes over PNG images.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "vantrel/formats/icon.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kGroup = "icon group";
constexpr const char* kDib = "icon DIB";
constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};

// Declares var and returns its error from the enclosing function; afterwards the value is reached
// as *var. It expands to two statements, so it cannot be the body of an if without braces.
#define VANTREL_TRY(var, expr)                                   \
    auto var = (expr);                                           \
    if (!var) return std::unexpected(std::move(var.error()))

// The `need` bytes at `offset` of the DIB, or Truncated. Offsets come from the header and are
// held in 64 bits so that no sum wraps.
std::expected<const std::uint8_t*, FormatError> dib_bytes(std::span<const std::uint8_t> bytes,
                                                          std::uint64_t offset,
                                                          std::uint64_t need) {
    // The offset is compared first, since the subtraction would wrap for an offset past the end.
    if (offset > bytes.size() || bytes.size() - offset < need)
        return std::unexpected(FormatError::truncated(kDib, offset, need, bytes.size()));
    return bytes.data() + offset;
}

std::expected<IconData, FormatError> decode_dib(std::span<const std::uint8_t> bytes) {
    const Reader r(bytes, kDib);
    VANTREL_TRY(header_size, r.u32_at(0));
    if (*header_size < 40)
        return std::unexpected(FormatError::invalid(kDib, fmt::format("header size {}", *header_size)));
    VANTREL_TRY(width, r.i32_at(4));
    VANTREL_TRY(height, r.i32_at(8));
    VANTREL_TRY(bits, r.u16_at(14));
    VANTREL_TRY(compression, r.u32_at(16));
    VANTREL_TRY(colours_used, r.u32_at(32));
    const unsigned b = *bits;
    // Bit fields (3) are accepted only at 32 bpp; otherwise the pixels must be uncompressed (0).
    if (!(*compression == 0 || (*compression == 3 && b == 32)))
        return std::unexpected(FormatError::invalid(kDib, fmt::format("compression {}", *compression)));
    // The magnitude is taken in 64 bits: INT32_MIN has none in 32.
    const std::int64_t magnitude = *height < 0 ? -std::int64_t{*height} : std::int64_t{*height};
    // These limits also bound the output: at most 256 x 256 pixels, or 262144 bytes of RGBA.
    if (*width < 1 || *width > 256 || *height == 0 || magnitude > 512)
        return std::unexpected(FormatError::invalid(kDib, fmt::format("size {}x{}", *width, *height)));

    const auto w = static_cast<std::uint32_t>(*width);
    // The height in an icon's header counts colour rows and mask rows together, so 64 means 32
    // rows of image. The floor of 1 covers a magnitude of 1, which would halve to 0.
    const std::uint32_t rows = std::max<std::uint32_t>(static_cast<std::uint32_t>(magnitude / 2), 1);
    // With bit fields, three colour masks follow the header; they are not used.
    std::uint64_t p = std::uint64_t{*header_size} + (*compression == 3 ? 12 : 0);

    std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
    if (b <= 8) {
        // A count of 0 means a full table, 16 entries at 4 bpp. The exact depth is checked only
        // after the palette, but b is at most 8 here, so the shift stays small.
        const std::uint32_t n = *colours_used == 0 ? (1u << b) : std::min<std::uint32_t>(*colours_used, 256);
        VANTREL_TRY(table, dib_bytes(bytes, p, 4 * std::uint64_t{n}));
        palette.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* e = *table + 4 * i;  // B, G, R, reserved
            palette[i] = {e[2], e[1], e[0]};
        }
        p += 4 * std::uint64_t{n};
    }
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)
        return std::unexpected(FormatError::invalid(kDib, fmt::format("{} bpp", b)));

    // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bpp need 9 bytes and take 12.
    const std::uint64_t stride = (std::uint64_t{w} * b + 31) / 32 * 4;
    VANTREL_TRY(colour, dib_bytes(bytes, p, stride * rows));
    // The mask has one bit per pixel with the same padding, so a width of 48 takes 8 bytes per
    // row. It directly follows the colour rows.
    const std::uint64_t mask_stride = (std::uint64_t{w} + 31) / 32 * 4;
    const std::uint64_t m = p + stride * rows;
    // A missing or short mask is no error: the image then has none.
    const bool has_mask = bytes.size() >= m && bytes.size() - m >= mask_stride * rows;
    const std::uint8_t* mask = has_mask ? bytes.data() + m : nullptr;
    const bool bottom_up = *height > 0;

    IconBitmap bmp;
    bmp.width = w;
    bmp.height = rows;
    bmp.bit_count = static_cast<std::uint16_t>(b);
    bmp.rgba.resize(std::size_t{w} * rows * 4);
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < rows; ++y) {
        // A positive height means the last row is stored first: with 32 rows, output row 0 reads
        // stored row 31.
        const std::uint32_t stored = bottom_up ? rows - 1 - y : y;
        const std::uint8_t* row = *colour + stored * stride;
        std::uint8_t* out = bmp.rgba.data() + std::size_t{y} * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, out += 4) {
            std::uint8_t px[4] = {0, 0, 0, 255};
            if (b <= 8) {
                const std::uint32_t bit = x * b;
                // Pixels are packed from the high bit down. At 4 bpp, x = 0 shifts by 4 and takes
                // the high nibble, while x = 1 shifts by 0 and takes the low one.
                const unsigned index = (row[bit / 8] >> (8 - b - bit % 8)) & ((1u << b) - 1);
                // An index past a shortened palette leaves the pixel opaque black.
                if (index < palette.size()) std::memcpy(px, palette[index].data(), 3);
            } else if (b == 16) {
                // Five bits per channel with red highest; the top bit is ignored. Scaling below
                // takes 31 to 248 + 7 = 255.
                const std::uint16_t v = load_le16(row + 2 * x);
                const unsigned channels[3] = {(v >> 10) & 31u, (v >> 5) & 31u, v & 31u};
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<std::uint8_t>(channels[c] * 8 + channels[c] / 4);
            } else if (b == 24) {
                const std::uint8_t* s = row + 3 * x;
                px[0] = s[2]; px[1] = s[1]; px[2] = s[0];
            } else {
                const std::uint8_t* s = row + 4 * x;
                px[0] = s[2]; px[1] = s[1]; px[2] = s[0]; px[3] = s[3];
                // Whether the alpha channel counts is known only after all pixels are read, so
                // transparency is settled in a second pass.
                any_alpha = any_alpha || s[3] != 0;
            }
            std::memcpy(out, px, 4);
        }
    }

    // An alpha channel that is zero throughout is taken as absent, as the icon would otherwise be
    // invisible; it then goes through the mask like the lower depths.
    if (b == 32 && any_alpha) {
        // The alpha channel rules; the AND mask is not consulted.
        for (std::size_t i = 0; i < bmp.rgba.size(); i += 4)
            if (bmp.rgba[i + 3] == 0) std::memset(&bmp.rgba[i], 0, 4);
    } else {
        // The mask uses the same row order as the colours. A set bit clears the pixel, colour
        // included; the others become opaque, which also replaces the zero alpha of such a 32 bpp
        // image.
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint32_t stored = bottom_up ? rows - 1 - y : y;
            const std::uint8_t* mrow = mask ? mask + stored * mask_stride : nullptr;
            std::uint8_t* out = bmp.rgba.data() + std::size_t{y} * w * 4;
            for (std::uint32_t x = 0; x < w; ++x, out += 4) {
                if (mrow && ((mrow[x / 8] >> (7 - x % 8)) & 1))
                    std::memset(out, 0, 4);
                else
                    out[3] = 255;
            }
        }
    }
    return std::expected<IconData, FormatError>(std::in_place, std::in_place_type<IconBitmap>,
                                                std::move(bmp));
}

}  // namespace

// Data without the PNG signature, or too short to hold it, goes to the DIB decoder, which reports
// what is wrong with it.
std::expected<IconData, FormatError> decode_icon_image(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= kPngSignature.size() &&
        std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
        return std::expected<IconData, FormatError>(std::in_place, std::in_place_type<IconPng>,
                                                    IconPng{bytes});
    return decode_dib(bytes);
}

std::expected<std::vector<IconGroupEntry>, FormatError> read_icon_group(
    std::span<const std::uint8_t> bytes) {
    const Reader r(bytes, kGroup);
    VANTREL_TRY(reserved, r.u16_at(0));
    if (*reserved != 0) return std::unexpected(FormatError::invalid(kGroup, "not a GRPICONDIR"));
    VANTREL_TRY(type, r.u16_at(2));
    if (*type != 1) return std::unexpected(FormatError::invalid(kGroup, "not a GRPICONDIR"));
    VANTREL_TRY(count, r.u16_at(4));
    std::vector<IconGroupEntry> out;
    // The count comes from the file, so the reservation is limited by how many 14-byte entries
    // could fit.
    out.reserve(std::min<std::size_t>(*count, bytes.size() / 14));
    for (std::size_t i = 0; i < *count; ++i) {
        // Entries follow a 6-byte header, so entry 2 starts at offset 34. The byte at o + 3 is not
        // read.
        const std::size_t o = 6 + 14 * i;
        VANTREL_TRY(width, r.u8_at(o));
        VANTREL_TRY(height, r.u8_at(o + 1));
        VANTREL_TRY(colours, r.u8_at(o + 2));
        VANTREL_TRY(planes, r.u16_at(o + 4));
        VANTREL_TRY(bit_count, r.u16_at(o + 6));
        VANTREL_TRY(size, r.u32_at(o + 8));
        VANTREL_TRY(id, r.u16_at(o + 12));
        // One byte cannot hold 256, so a stored 0 stands for it.
        out.push_back({*width == 0 ? 256u : *width, *height == 0 ? 256u : *height, *colours,
                       *planes, *bit_count, *size, *id});
    }
    return out;
}

// The result keeps the order of the entries. One missing or undecodable icon fails the whole call,
// and if several resources share an id, the first is used.
std::expected<std::vector<IconImage>, FormatError> collect_icon_images(
    const Resource& group, std::vector<IconGroupEntry> entries,
    std::span<const Resource> resources) {
    std::vector<IconImage> out;
    out.reserve(entries.size());
    for (const IconGroupEntry& entry : entries) {
        const auto icon = std::find_if(resources.begin(), resources.end(), [&](const Resource& r) {
            return r.kind.is_id(kRtIcon) && r.name.is_id(entry.id);
        });
        if (icon == resources.end())
            return std::unexpected(FormatError::invalid(kGroup, fmt::format("RT_ICON #{} missing", entry.id)));
        VANTREL_TRY(image, decode_icon_image(icon->data));
        out.push_back(IconImage{group.name, entry, std::move(*image)});
    }
    return out;
}

std::expected<std::vector<IconImage>, FormatError> read_icons(const PeImage& image) {
    VANTREL_TRY(all, resources(image));
    // Later groups in the resource list are ignored.
    const auto group = std::find_if(all->begin(), all->end(),
                                    [](const Resource& r) { return r.kind.is_id(kRtGroupIcon); });
    if (group == all->end()) return std::vector<IconImage>{};
    VANTREL_TRY(entries, read_icon_group(group->data));
    return collect_icon_images(*group, std::move(*entries), *all);
}

// Returns a pointer into images, valid only while those elements live, or null if they hold no
// bitmap.
const IconBitmap* best_icon_bitmap(std::span<const IconImage> images) {
    const IconBitmap* best = nullptr;
    for (const IconImage& img : images) {
        const auto* bmp = std::get_if<IconBitmap>(&img.image);
        if (!bmp) continue;
        const auto key = [](const IconBitmap& x) {
            return std::pair{std::uint64_t{x.width} * x.height, x.bit_count};
        };
        // Area is compared first, then bit depth: 32x32 at 8 bpp beats 16x16 at 32 bpp. With >=,
        // the later of two equal bitmaps wins.
        if (!best || key(*bmp) >= key(*best)) best = bmp;
    }
    return best;
}

#undef VANTREL_TRY

}  // namespace vantrel
