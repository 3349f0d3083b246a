#pragma once
// The logical device and its queue.
//
// Device and queue are shared handles that any thread may use at once: creation calls are
// independent, and submissions and queue writes are serialised inside the layer in the order
// they are made. A queue write copies the caller's bytes at once and is queued like a
// submission, so it lands after every earlier submission and before every later one; the call
// does not wait for the GPU.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/buffer.hpp"
#include "vantrel/gpu/command.hpp"
#include "vantrel/gpu/error.hpp"
#include "vantrel/gpu/instance.hpp"
#include "vantrel/gpu/pipeline.hpp"
#include "vantrel/gpu/pipeline_cache.hpp"
#include "vantrel/gpu/texture.hpp"

namespace vantrel::gpu {

namespace detail {
struct DeviceImpl;
}

class Queue {
public:
    // Bytes into the buffer at `offset` (a copy-destination buffer).
    std::expected<void, Error> write_buffer(const Buffer& buffer, std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes) const;
    // A width × height region of one level at (x, y), from rows `bytes_per_row` apart (a
    // copy-destination texture; every level may be written).
    std::expected<void, Error> write_texture(const Texture& texture, std::uint32_t mip,
                                             std::uint32_t x, std::uint32_t y,
                                             std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> bytes,
                                             std::uint32_t bytes_per_row) const;
    // Queues the command buffers in order and returns the index of the last one. Indices start
    // at 1 and increase with every submission (queue writes submit too). A command buffer is
    // submitted once; submitting it again, or an empty list, submits nothing and returns the
    // index of the latest submission.
    std::uint64_t submit(std::span<const CommandBuffer> buffers) const;

private:
    friend class Device;
    explicit Queue(std::shared_ptr<detail::DeviceImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::DeviceImpl> impl_;
};

// Submits exactly one finished command buffer and returns its submission index.
std::uint64_t submit_one(const Queue& queue, CommandBuffer buffer);

class Device {
public:
    const AdapterInfo& adapter_info() const;
    AdapterFeatures features() const;
    DeviceLimits limits() const;
    std::uint32_t format_sample_counts(TextureFormat format) const;
    Queue queue() const { return Queue(impl_); }

    std::expected<Buffer, Error> create_buffer(const BufferDesc& desc) const;
    // Checks the size, the level count and the sample count against what the driver offers for
    // the format and usage; an unsupported request is an error value, never an invalid call.
    // OpenGL makes no storage textures.
    std::expected<Texture, Error> create_texture(const TextureDesc& desc) const;
    std::expected<TextureView, Error> create_view(const Texture& texture,
                                                  const TextureViewDesc& desc) const;
    std::expected<Sampler, Error> create_sampler(const SamplerDesc& desc) const;
    // SPIR-V words as bytes (the embedded output of glslc).
    std::expected<ShaderModule, Error> create_shader_module(std::string_view label,
                                                            std::span<const std::uint8_t> spirv) const;
    // The module for this device's backend: the SPIR-V on Vulkan, the GLSL text on OpenGL.
    std::expected<ShaderModule, Error> create_shader_module(std::string_view label, const ShaderCode& code) const;
    std::expected<BindGroupLayout, Error> create_bind_group_layout(const BindGroupLayoutDesc& d) const;
    std::expected<BindGroup, Error> create_bind_group(const BindGroupDesc& desc) const;
    std::expected<PipelineLayout, Error> create_pipeline_layout(const PipelineLayoutDesc& d) const;
    std::expected<RenderPipeline, Error> create_render_pipeline(const RenderPipelineDesc& d) const;
    // Refused on OpenGL, whose limits say it has no compute.
    std::expected<ComputePipeline, Error> create_compute_pipeline(const ComputePipelineDesc& d) const;
    CommandEncoder create_command_encoder(std::string_view label) const;

    // Opens an error scope on the calling thread; the errors of the calls made until the
    // matching pop are collected by the innermost open scope whose filter matches.
    void push_error_scope(ErrorFilter filter) const;
    // Closes the innermost scope of the calling thread and gives its errors in the order they
    // happened; an Error "no error scope is open" when there is none.
    std::expected<std::vector<Error>, Error> pop_error_scope() const;

    // What became of the pipeline-cache file named when the device was opened.
    const PipelineCacheStatus& pipeline_cache_status() const;
    // Writes the pipeline cache to its file (atomically) when its data differs from what the
    // file holds; true when it wrote. No file named, or OpenGL (no cache): false, nothing written.
    std::expected<bool, Error> store_pipeline_cache() const;

    // Blocks until the GPU has finished the submission of that index and all before it.
    void wait_for(std::uint64_t submission) const;
    // Waits for every submission that used the buffer (a map_read one), then maps it.
    std::expected<BufferMapping, Error> map_read(const Buffer& buffer) const;

    const std::shared_ptr<detail::DeviceImpl>& impl() const { return impl_; }

private:
    friend class Adapter;
    explicit Device(std::shared_ptr<detail::DeviceImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::DeviceImpl> impl_;
};

}  // namespace vantrel::gpu
