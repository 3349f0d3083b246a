#pragma once
// The icon of a PE file: the first icon group (RT_GROUP_ICON, type 14) and the icon images
// (RT_ICON, type 3) that its entries name, a PNG stream passed through or a DIB decoded into
// RGBA pixels.

#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/pe_resources.hpp"

namespace vantrel {

// One icon-group entry as stored; nothing of it is compared with the image it names.
struct IconGroupEntry {
    std::uint32_t width = 0;   // 256 when the stored byte is 0
    std::uint32_t height = 0;  // 256 when the stored byte is 0
    std::uint8_t colour_count = 0;
    std::uint16_t planes = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t size = 0;
    std::uint16_t id = 0;  // the RT_ICON resource's number
    bool operator==(const IconGroupEntry&) const = default;
};

struct IconBitmap {
    std::vector<std::uint8_t> rgba;  // R, G, B, A per pixel, rows from the top
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // half the DIB height's magnitude, at least 1
    std::uint16_t bit_count = 0;
    bool operator==(const IconBitmap&) const = default;
};

// A PNG stream: the resource's whole data, signature included, as a view into the file bytes.
struct IconPng {
    std::span<const std::uint8_t> data;
};

using IconData = std::variant<IconPng, IconBitmap>;

struct IconImage {
    NameOrId group;  // the icon group's resource name
    IconGroupEntry entry;
    IconData image;
};

// The images of the first icon group, one per entry in entry order; empty without one.
std::expected<std::vector<IconImage>, FormatError> read_icons(const PeImage& image);

// Failures carry "icon group".
std::expected<std::vector<IconGroupEntry>, FormatError> read_icon_group(
    std::span<const std::uint8_t> bytes);

// Each entry's image through the first type-3 resource of its number. A missing one fails
// with "RT_ICON #{id} missing".
std::expected<std::vector<IconImage>, FormatError> collect_icon_images(
    const Resource& group, std::vector<IconGroupEntry> entries,
    std::span<const Resource> resources);

// A PNG stream unchanged, or a DIB decoded. Failures carry "icon DIB".
std::expected<IconData, FormatError> decode_icon_image(std::span<const std::uint8_t> bytes);

// The decoded bitmap with the most pixels, then the most bits; the later of equals wins.
// Null when no image is a bitmap.
const IconBitmap* best_icon_bitmap(std::span<const IconImage> images);

}  // namespace vantrel
