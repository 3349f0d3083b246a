/*
 * Copies a texture from the GPU into a tightly packed RGBA frame in memory. read_back_frame takes
 * the steps in a fixed order through the ReadbackGpu interface: create a buffer, copy and submit,
 * request the map, wait, read the bytes. DeviceReadback carries them out on a device and keeps the
 * submission from copy_and_submit for wait, so the wait must come second. A failed step ends the
 * sequence with its error, before the frame is touched.
 */
#include "vantrel/window/readback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vantrel::shot {

// Rounds a row up to a multiple of 64 pixels, which is 256 bytes at 4 bytes a pixel. A width of
// 640 gives 2560 bytes, 641 gives 704 pixels and so 2816 bytes. The sum is made in 64 bits so that
// adding 63 cannot wrap.
std::uint32_t readback_row_pitch(std::uint32_t width) {
    const std::uint64_t padded = (std::uint64_t{width} + 63) / 64 * 64;
    return static_cast<std::uint32_t>(padded * 4);
}

std::expected<gpu::Buffer, Error> DeviceReadback::create_buffer(const gpu::BufferDesc& desc) {
    return device_.create_buffer(desc);
}

std::expected<void, Error> DeviceReadback::copy_and_submit(const gpu::Texture& texture, const gpu::Buffer& buffer,
                                                           std::uint32_t row_pitch) {
    gpu::CommandEncoder encoder = device_.create_command_encoder("shot readback");
    encoder.copy_texture_to_buffer(texture, 0, 0, 0, texture.width(), texture.height(), buffer, 0, row_pitch);
    auto commands = encoder.finish();
    if (!commands) return std::unexpected(std::move(commands.error()));
    submission_ = gpu::submit_one(device_.queue(), std::move(*commands));
    return {};
}

// The layer maps a buffer once the work that used it is done; asking is only remembering.
void DeviceReadback::request_map(const gpu::Buffer&) {}

std::expected<void, Error> DeviceReadback::wait() {
    device_.wait_for(submission_);
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> DeviceReadback::mapped_bytes(const gpu::Buffer& buffer) {
    auto mapping = device_.map_read(buffer);
    if (!mapping) return std::unexpected(mapping.error().short_form());
    // The mapping ends with this function, so the bytes are copied out of it.
    return std::vector<std::uint8_t>(mapping->bytes().begin(), mapping->bytes().end());
}

std::expected<void, Error> read_back_frame(ReadbackFrame& frame, ReadbackGpu& gpu, const gpu::Texture& texture) {
    const gpu::TextureFormat format = texture.desc().format;
    const bool bgra = format == gpu::TextureFormat::Bgra8Unorm || format == gpu::TextureFormat::Bgra8UnormSrgb;
    const bool rgba = format == gpu::TextureFormat::Rgba8Unorm || format == gpu::TextureFormat::Rgba8UnormSrgb;
    if (!bgra && !rgba)
        return std::unexpected(Error(fmt::format("cannot read back a {} frame", gpu::texture_format_name(format))));

    const std::uint32_t width = texture.width(), height = texture.height();
    const std::uint32_t pitch = readback_row_pitch(width);
    auto buffer = gpu.create_buffer(
        {"shot readback", std::uint64_t{pitch} * height, gpu::buffer_usage::map_read | gpu::buffer_usage::copy_dst});
    if (!buffer) return std::unexpected(std::move(buffer.error()));
    auto copied = gpu.copy_and_submit(texture, *buffer, pitch);
    if (!copied) return std::unexpected(std::move(copied.error()));
    gpu.request_map(*buffer);
    auto waited = gpu.wait();
    if (!waited) return std::unexpected(std::move(waited.error()).context("waiting for readback"));
    auto bytes = gpu.mapped_bytes(*buffer);
    if (!bytes) return std::unexpected(Error(fmt::format("mapping readback buffer: {}", bytes.error())));
    // The row copy below reads a full pitch for each row, so a shorter mapping would be read past
    // its end.
    if (bytes->size() < std::uint64_t{pitch} * height)
        return std::unexpected(Error(fmt::format("mapping readback buffer: {} bytes, {} expected", bytes->size(),
                                                 std::uint64_t{pitch} * height)));

    const std::size_t row = std::size_t{width} * 4;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(row * height);
    // Drops the padding between rows. At width 100 a row has 400 bytes and the pitch is 512, so
    // the second row is read at 512 and written at 400.
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(frame.pixels.data() + row * y, bytes->data() + std::size_t{pitch} * y, row);
    // Blue and red change places; green, alpha and the stored values themselves stay as they are.
    if (bgra)
        for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) std::swap(frame.pixels[i], frame.pixels[i + 2]);
    return {};
}

std::expected<void, Error> read_back_frame(ReadbackFrame& frame, const gpu::Device& device, const gpu::Queue&,
                                           const gpu::Texture& texture) {
    // The queue is the device's own: the layer submits through it.
    DeviceReadback steps(device);
    return read_back_frame(frame, steps, texture);
}

}  // namespace vantrel::shot
