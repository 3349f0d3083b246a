#pragma once
// The 3D route pass: the world shader's four pipelines, the frame uniform, the page textures,
// the buffers the frame geometry is uploaded into, and the depth and multisample targets.
//
// Used on the thread that owns the window's GPU context; `prepare_pages` may run on another
// thread with a `PageContext`, its result installed with `set_sampling`. The renderer reads no
// settings itself: callers copy them into the public fields before rendering.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/gpu/device.hpp"
#include "vantrel/image/mip.hpp"
#include "vantrel/world/frame_uniform.hpp"
#include "vantrel/world/geometry.hpp"

namespace vantrel::gpu {

// A buffer replaced by a larger one (max(256, the next power of two) bytes) when a write does
// not fit; the old contents are not kept.
class GrowableBuffer {
public:
    GrowableBuffer(std::string label, std::uint32_t usage) : label_(std::move(label)), usage_(usage) {}
    // Writes the bytes at offset 0; an empty write changes nothing.
    std::expected<void, Error> write(const Device& device, const Queue& queue, std::span<const std::uint8_t> bytes);
    const Buffer& buffer() const { return buffer_; }
    std::uint64_t capacity() const { return buffer_ ? buffer_.size() : 0; }
    const std::string& label() const { return label_; }

private:
    std::string label_;
    std::uint32_t usage_;
    Buffer buffer_;
};

struct PageDraw {
    BindGroup group;
    std::uint64_t vertex_offset = 0;  // bytes in "page vertices"
    std::uint64_t vertex_size = 0;
    std::uint64_t index_offset = 0;       // bytes in "page indices"
    std::uint64_t background_offset = 0;  // bytes in "page background"
    std::uint64_t effect_offset = 0;      // bytes in "page effects"
    std::uint32_t index_count = 0;
    std::uint32_t background_count = 0;  // textured-background vertices
    std::uint32_t effect_count = 0;      // effect vertices
};

struct PreparedPages {
    std::vector<PageDraw> draws;
    bool texture_filtering = false;
    bool mipmapped = false;
};

// What a worker thread needs to prepare pages: shared handles of the renderer's.
struct PageContext {
    Device device;
    Queue queue;
    BindGroupLayout page_layout;
    Sampler nearest;   // "page sampler"
    Sampler filtered;  // "page sampler (filtered)"
};

// One page to upload: the base image and the mip levels below it (none without filtering);
// `sampling` indexes `samplers` of `upload_page`.
struct PageUpload {
    const world::PageImage* image = nullptr;
    std::span<const image::MipLevel> levels;
    std::uint8_t sampling = 0;
};

// Creates the page's texture "page" with every level written, and its bind group "page" on
// `layout` with the chosen sampler.
std::expected<BindGroup, Error> upload_page(const Device& device, const Queue& queue, const PageUpload& page,
                                            const BindGroupLayout& layout, std::span<const Sampler> samplers);

// Mip chains (built on the parallel map when filtering or anisotropy asks for them), textures
// and bind groups of every page, in page order; the draws' ranges are empty.
std::expected<PreparedPages, Error> prepare_pages(const PageContext& context, std::span<const world::PageImage> pages,
                                                  bool texture_filtering, std::uint16_t anisotropic);

struct WorldRendererOptions {
    // Builds the single-sampler variant of an OpenGL device on any device, so tests compare
    // the variant's pictures on Vulkan too. On OpenGL it is built whatever this says.
    bool force_gl = false;
    // Gives the depth attachment copy-source use, so tests can read it back.
    bool depth_copy_source = false;
};

// One draw of the last render: the pipeline's label and the page (none for unpaged draws).
struct DrawRecord {
    std::string pipeline;
    std::optional<std::size_t> page;
    std::uint32_t count = 0;
    bool operator==(const DrawRecord&) const = default;
};

class WorldRenderer {
public:
    static std::expected<WorldRenderer, Error> create(const Device& device, TextureFormat colour_format,
                                                      const WorldRendererOptions& options = {});

    // Public fields, copied in by the callers.
    float fog_start = 1.0f;
    float fog_end = 10.0f;
    world::Vec3 fog_colour{191.0f / 255.0f, 191.0f / 255.0f, 191.0f / 255.0f};  // sRGB
    bool fog_on = true;
    std::optional<std::pair<float, float>> distance_fade;
    std::uint32_t msaa = 1;
    std::uint16_t anisotropic = 1;
    bool ground_variation = false;
    bool ground_detiling = false;
    bool fine_depth = false;
    world::Lens lens;
    float split = 0.0f;
    bool lines = false;
    bool texture_filtering = false;
    effects::EffectLists effects;
    std::vector<PageDraw> pages;

    // Replaces the multisample probe (tests inject a device's answer); true = supported.
    std::function<bool(std::uint32_t)> probe_override;

    PageContext page_context() const;
    // Installs pages prepared under the current sampling; false (and dropped) otherwise.
    bool set_sampling(PreparedPages prepared);
    std::expected<void, Error> set_pages(const Device& device, const Queue& queue,
                                         std::span<const world::PageImage> images);
    std::expected<void, Error> upload(const Device& device, const Queue& queue, const world::FrameGeometry& geometry);
    // Draws into `target` (width × height pixels, the colour format), submitting before it returns.
    std::expected<void, Error> render(const Device& device, const Queue& queue, const TextureView& target,
                                      std::uint32_t width, std::uint32_t height, const world::WorldCamera& camera,
                                      const world::WorldView& view);
    std::expected<void, Error> render_split(const Device& device, const Queue& queue, const TextureView& target,
                                            std::uint32_t width, std::uint32_t height,
                                            const world::WorldCamera& camera);

    bool gl() const { return gl_; }
    std::uint32_t sample_count() const { return samples_; }
    const std::vector<std::uint32_t>& unsupported_samples() const { return unsupported_; }
    world::FrameGroupKey frame_group_key() const { return group_key_; }
    const BindGroup& frame_group() const { return frame_group_; }
    std::uint16_t filtered_slot_anisotropy() const { return filtered_slot_anisotropy_; }
    const world::FrameUniform& last_uniform() const { return uniform_; }
    const std::vector<DrawRecord>& last_draws() const { return draws_; }
    const Texture& depth_texture() const { return depth_; }
    const Texture& msaa_texture() const { return msaa_colour_; }
    const GrowableBuffer& buffer(std::string_view label) const;

private:
    WorldRenderer() = default;
    std::expected<void, Error> build_pipelines(const Device& device, std::uint32_t samples);
    std::expected<void, Error> refresh_frame_group_for(const Device& device, world::FrameGroupKey key);
    bool probe(const Device& device, std::uint32_t samples) const;

    std::optional<Device> device_;
    bool gl_ = false;
    WorldRendererOptions options_;
    TextureFormat colour_format_ = TextureFormat::Rgba8UnormSrgb;
    std::vector<ShaderModule> modules_;  // "world shader", one per entry point
    BindGroupLayout frame_layout_;
    BindGroupLayout page_layout_;
    Buffer uniform_buffer_;
    Sampler nearest_;
    Sampler filtered_;
    BindGroup frame_group_;
    world::FrameGroupKey group_key_;
    std::uint16_t filtered_slot_anisotropy_ = 1;
    RenderPipeline world_;
    RenderPipeline lines_;
    RenderPipeline background_;
    RenderPipeline background_textured_;
    std::uint32_t samples_ = 1;
    std::vector<std::uint32_t> unsupported_;
    Texture depth_;
    Texture msaa_colour_;
    std::vector<GrowableBuffer> buffers_;
    world::Vec3 origin_{};
    std::uint32_t instances_ = 0;
    std::uint32_t line_vertices_ = 0;
    std::uint32_t background_vertices_ = 0;
    std::uint32_t effect_vertices_ = 0;
    world::FrameUniform uniform_;
    std::vector<DrawRecord> draws_;
};

}  // namespace vantrel::gpu
