#pragma once
// The OpenGL objects behind the layer's handles. Only src/gpu/gl sees OpenGL.
//
// Every GL call runs on the context's one GL thread (gl_thread.hpp), which the instance and the
// devices made on it share (a context is current on one thread only). Objects are made there
// synchronously and deleted there by a queued job; jobs hold GL names and plain pointers only,
// never an owning pointer, so the last owner of anything is always a caller's thread (a
// submission's command buffer is dropped by the caller once the thread has run it). GL errors
// of queued work reach the error scopes of the thread that next submits or waits.
//
// Orientation: the layer's textures keep row 0 at the top, as the shaders' y-up clip space
// sees it. With ARB_clip_control the clip space's origin is the upper left and its depth runs
// 0 to 1, so framebuffer row 0 is the top row and nothing else changes; without it the vertex
// stages end by flipping y and moving z from 0..1 to -1..1, which also turns the winding over.

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/backend.hpp"
#include "gpu/gl/gl_functions.hpp"
#include "gpu/gl/gl_thread.hpp"

namespace vantrel::gpu::gl {

// The result GL failures carry (VK_ERROR_UNKNOWN): OpenGL has no results of its own.
inline constexpr std::int32_t kGlFailed = -13;

// What the context offers, read once when the instance is made.
struct Caps {
    std::string renderer;
    std::string version;
    int major = 0;
    int minor = 0;
    bool clip_control = false;
    bool viewport_array = false;  // viewports between pixels
    bool format_query = false;    // sample counts per internal format (ARB_internalformat_query)
    bool srgb_decode = false;
    float max_anisotropy = 1.0f;  // 1 without EXT_texture_filter_anisotropic
    std::uint32_t uniform_alignment = 256;
    std::uint64_t max_uniform_block = 16384;
    std::uint32_t max_texture_size = 2048;
    std::uint32_t max_units = 16;
    std::uint32_t max_uniform_bindings = 24;
    // Sample counts (bit n: 2^n) a render target of each layer format offers.
    std::array<std::uint32_t, 5> sample_counts{1, 1, 1, 1, 1};
};

// The GL internal format, the pixel-transfer format and type of a layer format.
struct PixelFormat {
    GLenum internal;
    GLenum format;
    GLenum type;
};
PixelFormat pixel_format(TextureFormat f);
bool is_srgb(TextureFormat f);

// The failure of GL work: the kind follows from the GL error.
Error gl_error(GLenum error, const std::string& what, std::string_view doing = "creating");
// The first GL error since the last check, as a failure; none when there was none.
std::optional<Error> check(Functions& gl, const std::string& what, std::string_view doing = "creating");

// The context's thread and what every object made on it needs: the instance, its devices and
// every resource hold it, and the last of them to go joins the thread.
struct Core {
    std::shared_ptr<GlContext> context;
    Caps caps;
    std::unique_ptr<GlThread> thread;
    GLuint vertex_array = 0;  // the one vertex array object, made with the thread
    // The attribute arrays enabled in it (bits by location), across submissions; the GL thread's.
    std::uint32_t enabled_attributes = 0;
    ~Core();
};

struct GlBufferImpl : detail::BufferImpl {
    std::shared_ptr<Core> core;
    GLuint name = 0;
    std::vector<std::uint8_t> shadow;  // a map_read buffer's bytes, read back when mapped
    ~GlBufferImpl() override;
};

struct GlTextureImpl : detail::TextureImpl {
    std::shared_ptr<Core> core;
    GLuint name = 0;
    GLenum target = TEXTURE_2D;
    bool srgb_storage = false;  // held as sRGB (the format or a view format is)
    ~GlTextureImpl() override;
};

struct GlTextureViewImpl : detail::TextureViewImpl {};

struct GlSamplerImpl : detail::SamplerImpl {
    std::shared_ptr<Core> core;
    GLuint name = 0;
    ~GlSamplerImpl() override;
};

struct GlShaderModuleImpl : detail::ShaderModuleImpl {
    std::string text;
    struct Resource {
        std::string name;
        BindingKind kind = BindingKind::UniformBuffer;
        std::uint32_t set = 0, binding = 0, sampler_set = 0, sampler_binding = 0;
    };
    std::vector<Resource> resources;
};

struct GlBindGroupLayoutImpl : detail::BindGroupLayoutImpl {};
struct GlBindGroupImpl : detail::BindGroupImpl {};
struct GlPipelineLayoutImpl : detail::PipelineLayoutImpl {};

struct GlRenderPipelineImpl : detail::RenderPipelineImpl {
    std::shared_ptr<Core> core;
    GLuint program = 0;
    struct Block {
        std::uint32_t set, binding;
        GLuint point;
    };
    struct Unit {
        std::uint32_t set, binding, sampler_set, sampler_binding;
        GLuint unit;
    };
    std::vector<Block> blocks;
    std::vector<Unit> units;
    GLint base_instance = -1;  // the location of the translated text's base-instance uniform
    std::vector<VertexBufferLayout> vertex_layouts;
    GLenum topology = TRIANGLES;
    CullMode cull = CullMode::None;
    GLenum front_face = CCW;
    std::optional<DepthState> depth;
    bool alpha_to_coverage = false;
    std::optional<BlendState> blend;
    ~GlRenderPipelineImpl() override;
};

inline constexpr std::size_t kVertexSlots = 8;

// The state of the commands being run on the GL thread.
struct Exec {
    Functions& gl;
    Core& core;
    GLuint framebuffer = 0;
    GLuint resolve_framebuffer = 0;
    std::uint32_t width = 0, height = 0;
    const GlRenderPipelineImpl* pipeline = nullptr;
    std::array<const detail::BindGroupImpl*, 8> groups{};
    struct Vertex {
        GLuint buffer = 0;
        std::uint64_t offset = 0;
    };
    std::array<Vertex, kVertexSlots> vertex{};
    GLuint index_buffer = 0;
    std::uint64_t index_offset = 0;
    bool dirty = true;
};

struct GlCommandBufferImpl : detail::CommandBufferImpl {
    std::vector<std::function<void(Exec&)>> commands;
};

struct GlInstanceImpl;

struct GlAdapterImpl : detail::AdapterImpl {
    std::shared_ptr<GlInstanceImpl> instance;
    AdapterFeatures features() const override;
    DeviceLimits limits() const override;
    std::uint32_t sample_counts(TextureFormat format) const override;
    std::expected<std::shared_ptr<detail::DeviceImpl>, Error> request_device(const DeviceOptions& options) override;
};

struct GlInstanceImpl : detail::InstanceImpl, std::enable_shared_from_this<GlInstanceImpl> {
    std::shared_ptr<Core> core;
    AdapterInfo info;
    Backend backend() const override { return Backend::Gl; }
    std::vector<std::shared_ptr<detail::AdapterImpl>> adapters() override;
    Error no_adapter() const override;
    std::shared_ptr<detail::SurfaceImpl> adopt_surface(std::uint64_t vk_surface) override;
    std::expected<std::shared_ptr<detail::SurfaceImpl>, Error> adopt_gl_surface() override;
};

struct GlDeviceImpl : detail::DeviceImpl, std::enable_shared_from_this<GlDeviceImpl> {
    std::shared_ptr<Core> core;
    std::shared_ptr<GlInstanceImpl> instance;
    bool anisotropy = false;
    PipelineCacheStatus cache_status;

    std::mutex queue_mutex;  // the counters and the list below, and the order of queued work
    std::uint64_t last_index = 0;
    std::atomic<std::uint64_t> completed{0};
    std::deque<std::shared_ptr<detail::CommandBufferImpl>> in_flight;
    std::mutex failures_mutex;
    std::vector<Error> failures;  // GL errors of queued work, reported at the next submit or wait

    ~GlDeviceImpl() override;

    // Queues `job` as the next submission and gives its index (queue_mutex held by the caller).
    std::uint64_t queue_locked(const std::string& what, std::function<void(Functions&)> job);
    // Drops the command buffers the thread has run and reports the failures of queued work.
    void retire();

    AdapterFeatures features() const override;
    DeviceLimits limits() const override;
    std::uint32_t sample_counts(TextureFormat format) const override;
    std::uint16_t max_anisotropy() const override;
    std::uint64_t uniform_offset_alignment() const override { return core->caps.uniform_alignment; }
    std::uint64_t storage_offset_alignment() const override { return 1; }
    bool offers_storage(TextureFormat) const override { return false; }

    std::expected<std::shared_ptr<detail::BufferImpl>, Error> create_buffer(const BufferDesc& desc) override;
    std::expected<void, Error> write_buffer(const std::shared_ptr<detail::BufferImpl>& b, std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes) override;
    std::expected<std::shared_ptr<detail::TextureImpl>, Error> create_texture(const TextureDesc& desc) override;
    std::expected<std::shared_ptr<detail::TextureViewImpl>, Error> create_view(
        const std::shared_ptr<detail::TextureImpl>& t, TextureFormat format, std::uint32_t base_mip,
        std::uint32_t mip_count, std::uint32_t usage) override;
    std::expected<std::shared_ptr<detail::SamplerImpl>, Error> create_sampler(const SamplerDesc& desc,
                                                                             std::uint16_t anisotropy) override;
    std::expected<void, Error> write_texture(const std::shared_ptr<detail::TextureImpl>& t, std::uint32_t mip,
                                             std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, std::vector<std::uint8_t> tight) override;
    std::expected<std::shared_ptr<detail::ShaderModuleImpl>, Error> create_shader_module(
        std::string_view label, const ShaderCode& code) override;
    std::expected<std::shared_ptr<detail::BindGroupLayoutImpl>, Error> create_bind_group_layout(
        const BindGroupLayoutDesc& d) override;
    std::expected<std::shared_ptr<detail::BindGroupImpl>, Error> create_bind_group(
        const std::string& what, const std::shared_ptr<detail::BindGroupLayoutImpl>& layout,
        std::vector<detail::BoundResource> resources) override;
    std::expected<std::shared_ptr<detail::PipelineLayoutImpl>, Error> create_pipeline_layout(
        const std::string& what, std::vector<std::shared_ptr<detail::BindGroupLayoutImpl>> groups) override;
    std::expected<std::shared_ptr<detail::RenderPipelineImpl>, Error> create_render_pipeline(
        const std::string& what, const RenderPipelineDesc& d) override;
    std::expected<std::shared_ptr<detail::ComputePipelineImpl>, Error> create_compute_pipeline(
        const std::string& what, const ComputePipelineDesc& d) override;
    std::expected<std::unique_ptr<detail::CommandRecorder>, Error> begin_commands(const std::string& label) override;
    std::uint64_t submit(std::span<const std::shared_ptr<detail::CommandBufferImpl>> buffers) override;
    void wait_for(std::uint64_t index) override;
    std::expected<std::span<const std::uint8_t>, Error> map_read(const std::shared_ptr<detail::BufferImpl>& b) override;
    const PipelineCacheStatus& pipeline_cache_status() const override { return cache_status; }
    std::expected<bool, Error> store_pipeline_cache() override { return false; }
};

// Binds a view's levels for sampling on the active unit, decoding sRGB as its format says.
void bind_view_for_sampling(Functions& gl, const Core& core, const detail::TextureViewImpl& view);
// Sets the bound pipeline's fixed state and binds its resources and vertex buffers.
void apply_draw_state(Exec& x);
// Gives a texture its whole chain of levels again after a view's sampling narrowed it, so that
// any level may be attached to a framebuffer.
void open_all_levels(Functions& gl, const GlTextureImpl& t);
// Attaches a level of a texture to the bound draw or read framebuffer.
void attach(Functions& gl, GLenum framebuffer, const detail::TextureViewImpl& view);

}  // namespace vantrel::gpu::gl
