#pragma once
// Command encoders, render and compute passes and finished command buffers.
//
// Encoding never fails on the spot: the first misuse is kept and returned by `finish`, the way
// creation calls return theirs (and into the open error scope).

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/buffer.hpp"
#include "vantrel/gpu/pipeline.hpp"
#include "vantrel/gpu/texture.hpp"

namespace vantrel::gpu {

namespace detail {
struct EncoderState;
struct CommandBufferImpl;
}  // namespace detail

enum class LoadOp : std::uint8_t { Clear, Load };

struct ColourAttachment {
    TextureView view;          // one level of a render-attachment texture
    TextureView resolve;       // the single-sample target a multisample view resolves into
    LoadOp load = LoadOp::Clear;
    std::array<double, 4> clear{0.0, 0.0, 0.0, 1.0};
    bool store = true;
};

struct DepthAttachment {
    TextureView view;
    LoadOp load = LoadOp::Clear;
    float clear = 1.0f;
    bool store = true;
};

struct RenderPassDesc {
    std::string label;
    ColourAttachment colour;
    std::optional<DepthAttachment> depth;
};

class CommandBuffer {
public:
    CommandBuffer() = default;
    const std::shared_ptr<detail::CommandBufferImpl>& impl() const { return impl_; }

private:
    friend class CommandEncoder;
    explicit CommandBuffer(std::shared_ptr<detail::CommandBufferImpl> i) : impl_(std::move(i)) {}
    std::shared_ptr<detail::CommandBufferImpl> impl_;
};

class RenderPass;
class ComputePass;

// Records on one thread. Moving is allowed; copying is not.
class CommandEncoder {
public:
    CommandEncoder(CommandEncoder&&) noexcept;
    CommandEncoder& operator=(CommandEncoder&&) noexcept;
    ~CommandEncoder();

    // The viewport and scissor start as the whole attachment.
    RenderPass begin_render_pass(const RenderPassDesc& desc);
    ComputePass begin_compute_pass(std::string_view label);

    // Copies a width × height region of one level into the buffer at `offset`, rows
    // `bytes_per_row` apart (any multiple of the texel size of at least width × texel size).
    // A Depth32Float texture gives its f32 values.
    void copy_texture_to_buffer(const Texture& src, std::uint32_t mip, std::uint32_t x,
                                std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                const Buffer& dst, std::uint64_t offset,
                                std::uint32_t bytes_per_row);
    void copy_buffer_to_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst,
                               std::uint64_t dst_offset, std::uint64_t size);

    std::expected<CommandBuffer, Error> finish();

private:
    friend class Device;
    friend class RenderPass;
    friend class ComputePass;
    explicit CommandEncoder(std::unique_ptr<detail::EncoderState> s);
    std::unique_ptr<detail::EncoderState> state_;
};

// A render pass being recorded; `end` (or the destructor) closes it, after which its calls do
// nothing. The encoder records nothing else while a pass is open, and outlives the pass.
class RenderPass {
public:
    RenderPass(RenderPass&&) noexcept;
    RenderPass& operator=(RenderPass&&) = delete;
    ~RenderPass();

    void set_pipeline(const RenderPipeline& pipeline);
    void set_bind_group(std::uint32_t index, const BindGroup& group);
    void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset = 0);
    void set_index_buffer(const Buffer& buffer, std::uint64_t offset = 0);  // u32 indices
    // In target pixels, y down from the top; depth range min to max.
    void set_viewport(float x, float y, float width, float height, float min_depth = 0.0f,
                      float max_depth = 1.0f);
    void draw(std::uint32_t vertices, std::uint32_t instances = 1, std::uint32_t first_vertex = 0,
              std::uint32_t first_instance = 0);
    void draw_indexed(std::uint32_t indices, std::uint32_t instances = 1,
                      std::uint32_t first_index = 0, std::int32_t base_vertex = 0,
                      std::uint32_t first_instance = 0);
    void end();

private:
    friend class CommandEncoder;
    explicit RenderPass(detail::EncoderState* s) : state_(s) {}
    detail::EncoderState* state_;
};

// A compute pass being recorded, with the same rules as a render pass. Work before the pass is
// finished before its dispatches start, and its writes are seen by everything after it.
class ComputePass {
public:
    ComputePass(ComputePass&&) noexcept;
    ComputePass& operator=(ComputePass&&) = delete;
    ~ComputePass();

    void set_pipeline(const ComputePipeline& pipeline);
    void set_bind_group(std::uint32_t index, const BindGroup& group);
    // Each count at least 1 and within the device's limits; every group the pipeline's layout
    // names must be bound.
    void dispatch_workgroups(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
    void end();

private:
    friend class CommandEncoder;
    explicit ComputePass(detail::EncoderState* s) : state_(s) {}
    detail::EncoderState* state_;
};

}  // namespace vantrel::gpu
