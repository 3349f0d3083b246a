/*
 * Copies a texture level from the GPU into ordinary memory, as RGBA pixels or as depth floats.
 * Both public functions check the format, then share `read_level`, which goes through a temporary
 * buffer and returns tightly packed bytes for them to convert. Errors on the way are returned, not
 * thrown.
 */
#include "vantrel/gpu/readback.hpp"

#include <fmt/format.h>

#include <cstring>
#include <utility>

namespace vantrel::gpu {
namespace {

// Level `mip` of the texture in tight rows of 4-byte texels.
std::expected<std::vector<std::uint8_t>, Error> read_level(const Device& device, const Texture& texture,
                                                           std::uint32_t mip) {
    const std::string what = fmt::format("reading back texture \"{}\"", texture.desc().label);
    // Each level halves the size, and the clamp keeps a side from reaching 0: 300 x 200 at level 2
    // is 75 x 50, with rows of 300 bytes and a buffer of 15000.
    const std::uint32_t w = std::max(1u, texture.width() >> mip);
    const std::uint32_t h = std::max(1u, texture.height() >> mip);
    const std::uint32_t row = w * texel_bytes(texture.desc().format);
    auto buffer = device.create_buffer(
        {"read-back", std::uint64_t{row} * h, buffer_usage::map_read | buffer_usage::copy_dst});
    if (!buffer) return std::unexpected(std::move(buffer.error()).context(what));
    CommandEncoder encoder = device.create_command_encoder("read-back");
    encoder.copy_texture_to_buffer(texture, mip, 0, 0, w, h, *buffer, 0, row);
    auto commands = encoder.finish();
    if (!commands) return std::unexpected(std::move(commands.error()).context(what));
    // Recording alone moves no texels, so the submit has to come before the map.
    submit_one(device.queue(), std::move(*commands));
    auto mapping = device.map_read(*buffer);
    if (!mapping) return std::unexpected(std::move(mapping.error()).context(what));
    // Copied out, because the mapping and the buffer end with this function.
    return std::vector<std::uint8_t>(mapping->bytes().begin(), mapping->bytes().end());
}

}  // namespace

std::expected<image::RgbaImage, Error> read_rgba(const Device& device, const Texture& texture, std::uint32_t mip) {
    const TextureFormat f = texture.desc().format;
    if (is_depth(f)) return std::unexpected(Error("read_rgba: a depth texture has no colours"));
    auto bytes = read_level(device, texture, mip);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Swaps the first and third byte of each texel in place: 10 20 30 255 becomes 30 20 10 255.
    // The sRGB encoding is left as it is.
    if (f == TextureFormat::Bgra8Unorm || f == TextureFormat::Bgra8UnormSrgb)
        for (std::size_t i = 0; i + 3 < bytes->size(); i += 4) std::swap((*bytes)[i], (*bytes)[i + 2]);
    image::RgbaImage out;
    // The same clamped size as in `read_level`, so the dimensions match the pixel count.
    out.width = std::max(1u, texture.width() >> mip);
    out.height = std::max(1u, texture.height() >> mip);
    out.pixels = std::move(*bytes);
    return out;
}

std::expected<std::vector<float>, Error> read_depth(const Device& device, const Texture& texture) {
    if (texture.desc().format != TextureFormat::Depth32Float)
        return std::unexpected(Error("read_depth: the texture is not Depth32Float"));
    auto bytes = read_level(device, texture, 0);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::vector<float> out(bytes->size() / 4);
    // Copies the bit patterns unchanged, which avoids reading floats through a byte pointer.
    std::memcpy(out.data(), bytes->data(), out.size() * 4);
    return out;
}

}  // namespace vantrel::gpu
