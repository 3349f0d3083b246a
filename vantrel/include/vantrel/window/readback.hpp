#pragma once
// Copying a rendered frame back from the GPU: one texture-to-buffer copy with rows on 256-byte
// boundaries, a blocking map, and the rows packed tight as RGBA whatever the channel order of
// the frame's format. The shots read their target through it, an issue mark its window frame.
//
// The steps go through `ReadbackGpu` so that a test can stand a failing device in; the
// device's own is `DeviceReadback`.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::shot {

// Width × height pixels of four bytes, R, G, B, A, rows from the top, no gaps between rows.
struct ReadbackFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The bytes between the starts of two rows in the read-back buffer: the width made up to a
// multiple of 64 pixels, four bytes each.
std::uint32_t readback_row_pitch(std::uint32_t width);

// What the read-back asks of the GPU layer, in its order.
class ReadbackGpu {
public:
    virtual ~ReadbackGpu() = default;
    virtual std::expected<gpu::Buffer, Error> create_buffer(const gpu::BufferDesc& desc) = 0;
    // Encodes the copy of level 0 of the whole texture, rows `row_pitch` bytes apart, and
    // submits it.
    virtual std::expected<void, Error> copy_and_submit(const gpu::Texture& texture, const gpu::Buffer& buffer,
                                                       std::uint32_t row_pitch) = 0;
    // Asks for the whole buffer to be mapped for reading.
    virtual void request_map(const gpu::Buffer& buffer) = 0;
    // Waits until the device has done the work; the GPU API's error otherwise.
    virtual std::expected<void, Error> wait() = 0;
    // The mapped bytes, copied out; the mapping's error text otherwise. Unmaps.
    virtual std::expected<std::vector<std::uint8_t>, std::string> mapped_bytes(const gpu::Buffer& buffer) = 0;
};

// The steps on a real device.
class DeviceReadback : public ReadbackGpu {
public:
    explicit DeviceReadback(gpu::Device device) : device_(std::move(device)) {}
    std::expected<gpu::Buffer, Error> create_buffer(const gpu::BufferDesc& desc) override;
    std::expected<void, Error> copy_and_submit(const gpu::Texture& texture, const gpu::Buffer& buffer,
                                               std::uint32_t row_pitch) override;
    void request_map(const gpu::Buffer& buffer) override;
    std::expected<void, Error> wait() override;
    std::expected<std::vector<std::uint8_t>, std::string> mapped_bytes(const gpu::Buffer& buffer) override;

private:
    gpu::Device device_;
    std::uint64_t submission_ = 0;
};

// The texture's pixels into `frame`. Only the 8-bit RGBA and BGRA formats, plain or sRGB, read
// back; any other fails with "cannot read back a {format} frame".
std::expected<void, Error> read_back_frame(ReadbackFrame& frame, ReadbackGpu& gpu, const gpu::Texture& texture);
std::expected<void, Error> read_back_frame(ReadbackFrame& frame, const gpu::Device& device, const gpu::Queue& queue,
                                           const gpu::Texture& texture);

}  // namespace vantrel::shot
