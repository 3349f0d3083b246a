#pragma once
// The objects behind the layer's handles, as every backend gives them (vulkan/ and gl/ hold one
// each). The public classes check what the layer itself decides (sizes, usages, ranges, the
// fit of groups and pipelines) here and hand the rest to the backend through these interfaces;
// a backend object keeps its own handles in a class derived from the one below.
//
// Ownership: every resource holds its backend's device core, so the device goes last. Command
// buffers hold every resource they reference until the work is done; a handle the caller drops
// early therefore never frees memory still in use.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/buffer.hpp"
#include "vantrel/gpu/command.hpp"
#include "vantrel/gpu/error.hpp"
#include "vantrel/gpu/instance.hpp"
#include "vantrel/gpu/pipeline.hpp"
#include "vantrel/gpu/pipeline_cache.hpp"
#include "vantrel/gpu/surface.hpp"
#include "vantrel/gpu/texture.hpp"

namespace vantrel::gpu::detail {

// The result a call carries when the layer refuses it before it reaches the driver
// (VK_ERROR_VALIDATION_FAILED_EXT), and when a format lacks what was asked
// (VK_ERROR_FORMAT_NOT_SUPPORTED); the same on every backend.
inline constexpr std::int32_t kRefused = -1000011001;
inline constexpr std::int32_t kFormatNotSupported = -11;
inline constexpr std::int32_t kOutOfDeviceMemory = -2;
inline constexpr std::int32_t kInitializationFailed = -3;
inline constexpr std::int32_t kFeatureNotPresent = -8;

// "<doing> <what>: <detail>" ("creating texture \"depth\": ..."), carrying the kind, the result
// and what.
Error gpu_error(ErrorFilter kind, std::int32_t result, const std::string& what, const std::string& detail,
                std::string_view doing = "creating");
std::string quoted(std::string_view label);
std::string format_name(TextureFormat f);
inline std::uint32_t level_size(std::uint32_t full, std::uint32_t mip) { return std::max(1u, full >> mip); }

struct AdapterImpl;
struct DeviceImpl;
struct SurfaceImpl;

struct InstanceImpl {
    virtual ~InstanceImpl() = default;
    virtual Backend backend() const = 0;
    // In the driver's order; the caller sorts them.
    virtual std::vector<std::shared_ptr<AdapterImpl>> adapters() = 0;
    // The error when there is none.
    virtual Error no_adapter() const = 0;
    virtual void* native_handle() const { return nullptr; }
    virtual std::vector<std::string> validation_messages() const { return {}; }
    virtual std::shared_ptr<SurfaceImpl> adopt_surface(std::uint64_t vk_surface) = 0;
    virtual std::expected<std::shared_ptr<SurfaceImpl>, Error> adopt_gl_surface() = 0;
};

struct AdapterImpl {
    AdapterInfo adapter_info;
    virtual ~AdapterImpl() = default;
    virtual AdapterFeatures features() const = 0;
    virtual DeviceLimits limits() const = 0;
    virtual std::uint32_t sample_counts(TextureFormat format) const = 0;
    virtual std::expected<std::shared_ptr<DeviceImpl>, Error> request_device(const DeviceOptions& options) = 0;
};

// Resources whose last use by a submission matters to the processor (read-back).
struct Tracked {
    std::atomic<std::uint64_t> last_use{0};
    virtual ~Tracked() = default;
};

struct BufferImpl : Tracked {
    BufferDesc desc;
};

struct TextureViewImpl;

struct TextureImpl : Tracked, std::enable_shared_from_this<TextureImpl> {
    TextureDesc desc;
    // Lives inside the texture (handed out through aliasing pointers), so it holds no owning
    // pointer back; a backend resets it before it frees its own objects.
    std::unique_ptr<TextureViewImpl> default_view;
};

struct TextureViewImpl {
    TextureImpl* texture = nullptr;
    std::shared_ptr<TextureImpl> owner;  // empty for a texture's own default view
    TextureFormat format = TextureFormat::Rgba8UnormSrgb;
    std::uint32_t base_mip = 0;
    std::uint32_t mip_count = 1;
    std::uint32_t usage = 0;  // texture_usage bits the view serves
    virtual ~TextureViewImpl() = default;
};

struct SamplerImpl {
    SamplerDesc desc;
    std::uint16_t anisotropy = 1;
    virtual ~SamplerImpl() = default;
};

struct ShaderModuleImpl {
    std::string label;
    virtual ~ShaderModuleImpl() = default;
};

struct BindGroupLayoutImpl {
    std::vector<BindingLayout> entries;
    virtual ~BindGroupLayoutImpl() = default;
};

// One checked entry of a bind group, with the kind its layout gives it.
struct BoundResource {
    std::uint32_t binding = 0;
    BindingKind kind = BindingKind::UniformBuffer;
    std::shared_ptr<BufferImpl> buffer;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::shared_ptr<TextureViewImpl> view;
    std::shared_ptr<SamplerImpl> sampler;
};

struct BindGroupImpl {
    std::shared_ptr<BindGroupLayoutImpl> layout;
    std::vector<BoundResource> resources;  // the entries' order
    virtual ~BindGroupImpl() = default;
};

struct PipelineLayoutImpl {
    std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups;
    virtual ~PipelineLayoutImpl() = default;
};

struct RenderPipelineImpl {
    std::shared_ptr<PipelineLayoutImpl> layout;
    std::string label;
    TextureFormat colour_format = TextureFormat::Rgba8UnormSrgb;
    std::optional<TextureFormat> depth_format;
    std::uint32_t samples = 1;
    std::size_t vertex_buffers = 0;
    virtual ~RenderPipelineImpl() = default;
};

struct ComputePipelineImpl {
    std::shared_ptr<PipelineLayoutImpl> layout;
    std::string label;
    virtual ~ComputePipelineImpl() = default;
};

struct CommandBufferImpl {
    std::string label;
    std::vector<std::shared_ptr<void>> keep;        // everything the commands reference
    std::vector<std::shared_ptr<Tracked>> tracked;  // buffers and textures among them
    std::atomic<bool> submitted{false};
    std::uint64_t index = 0;  // its submission, once queued
    virtual ~CommandBufferImpl() = default;
    void use(std::shared_ptr<BufferImpl> b) {
        tracked.push_back(b);
        keep.push_back(std::move(b));
    }
    void use(std::shared_ptr<TextureImpl> t) {
        tracked.push_back(t);
        keep.push_back(std::move(t));
    }
};

// A render pass as the recorder receives it once the layer has checked it.
struct PassTargets {
    std::string what;
    const RenderPassDesc* desc = nullptr;
    std::shared_ptr<TextureViewImpl> colour;
    std::shared_ptr<TextureViewImpl> resolve;
    std::shared_ptr<TextureViewImpl> depth;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t samples = 1;
};

// Records the checked commands of one encoder into the backend's command buffer. A failure of
// the backend's own is returned; the encoder keeps it as its error.
struct CommandRecorder {
    virtual ~CommandRecorder() = default;
    virtual std::expected<void, Error> begin_render_pass(const PassTargets& targets) = 0;
    virtual void end_render_pass() = 0;
    virtual void begin_compute_pass() = 0;
    virtual void end_compute_pass() = 0;
    virtual void set_render_pipeline(const std::shared_ptr<RenderPipelineImpl>& p) = 0;
    virtual void set_compute_pipeline(const std::shared_ptr<ComputePipelineImpl>& p) = 0;
    virtual void set_bind_group(bool compute, std::uint32_t index, const std::shared_ptr<BindGroupImpl>& g) = 0;
    virtual void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<BufferImpl>& b, std::uint64_t offset) = 0;
    virtual void set_index_buffer(const std::shared_ptr<BufferImpl>& b, std::uint64_t offset) = 0;
    // In target pixels, y down from the top.
    virtual void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) = 0;
    virtual void draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
                      std::uint32_t first_instance) = 0;
    virtual void draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                              std::int32_t base_vertex, std::uint32_t first_instance) = 0;
    virtual void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) = 0;
    virtual void copy_texture_to_buffer(const std::shared_ptr<TextureImpl>& t, std::uint32_t mip, std::uint32_t x,
                                        std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                        const std::shared_ptr<BufferImpl>& b, std::uint64_t offset,
                                        std::uint32_t bytes_per_row) = 0;
    virtual void copy_buffer_to_buffer(const std::shared_ptr<BufferImpl>& a, std::uint64_t src_offset,
                                       const std::shared_ptr<BufferImpl>& b, std::uint64_t dst_offset,
                                       std::uint64_t size) = 0;
    virtual std::expected<std::shared_ptr<CommandBufferImpl>, Error> finish(const std::string& what) = 0;
};

struct DeviceImpl {
    AdapterInfo adapter_info;

    std::mutex scope_mutex;
    struct Scope {
        ErrorFilter filter;
        std::vector<Error> errors;
    };
    std::map<std::thread::id, std::vector<Scope>> scopes;

    virtual ~DeviceImpl() = default;

    // Hands the error to the calling thread's innermost matching scope and returns it.
    Error report(Error e);
    // A call the layer refuses itself, reported as a validation error.
    std::unexpected<Error> refuse(const std::string& what, const std::string& detail,
                                  std::string_view doing = "creating") {
        return std::unexpected(report(gpu_error(ErrorFilter::Validation, kRefused, what, detail, doing)));
    }

    virtual AdapterFeatures features() const = 0;
    virtual DeviceLimits limits() const = 0;
    virtual std::uint32_t sample_counts(TextureFormat format) const = 0;
    // The largest anisotropy clamp a sampler may take (1 without the feature).
    virtual std::uint16_t max_anisotropy() const = 0;
    // Offsets of uniform and storage ranges in bind groups are multiples of these.
    virtual std::uint64_t uniform_offset_alignment() const = 0;
    virtual std::uint64_t storage_offset_alignment() const = 0;
    virtual bool offers_storage(TextureFormat format) const = 0;

    // Every call below is handed checked arguments and reports its own failures.
    virtual std::expected<std::shared_ptr<BufferImpl>, Error> create_buffer(const BufferDesc& desc) = 0;
    virtual std::expected<void, Error> write_buffer(const std::shared_ptr<BufferImpl>& b, std::uint64_t offset,
                                                    std::span<const std::uint8_t> bytes) = 0;
    // The size, usage, sample count and levels are checked; the format's own limits are not.
    virtual std::expected<std::shared_ptr<TextureImpl>, Error> create_texture(const TextureDesc& desc) = 0;
    virtual std::expected<std::shared_ptr<TextureViewImpl>, Error> create_view(
        const std::shared_ptr<TextureImpl>& t, TextureFormat format, std::uint32_t base_mip, std::uint32_t mip_count,
        std::uint32_t usage) = 0;
    // `anisotropy` already within the device's limit.
    virtual std::expected<std::shared_ptr<SamplerImpl>, Error> create_sampler(const SamplerDesc& desc,
                                                                             std::uint16_t anisotropy) = 0;
    // Tight rows.
    virtual std::expected<void, Error> write_texture(const std::shared_ptr<TextureImpl>& t, std::uint32_t mip,
                                                     std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                                     std::uint32_t height, std::vector<std::uint8_t> tight) = 0;
    virtual std::expected<std::shared_ptr<ShaderModuleImpl>, Error> create_shader_module(std::string_view label,
                                                                                        const ShaderCode& code) = 0;
    virtual std::expected<std::shared_ptr<BindGroupLayoutImpl>, Error> create_bind_group_layout(
        const BindGroupLayoutDesc& d) = 0;
    virtual std::expected<std::shared_ptr<BindGroupImpl>, Error> create_bind_group(
        const std::string& what, const std::shared_ptr<BindGroupLayoutImpl>& layout,
        std::vector<BoundResource> resources) = 0;
    virtual std::expected<std::shared_ptr<PipelineLayoutImpl>, Error> create_pipeline_layout(
        const std::string& what, std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups) = 0;
    virtual std::expected<std::shared_ptr<RenderPipelineImpl>, Error> create_render_pipeline(
        const std::string& what, const RenderPipelineDesc& d) = 0;
    virtual std::expected<std::shared_ptr<ComputePipelineImpl>, Error> create_compute_pipeline(
        const std::string& what, const ComputePipelineDesc& d) = 0;
    virtual std::expected<std::unique_ptr<CommandRecorder>, Error> begin_commands(const std::string& label) = 0;

    // Submits finished command buffers (each once); returns the last index.
    virtual std::uint64_t submit(std::span<const std::shared_ptr<CommandBufferImpl>> buffers) = 0;
    virtual void wait_for(std::uint64_t index) = 0;
    // The bytes of a map_read buffer once every submission that used it has finished.
    virtual std::expected<std::span<const std::uint8_t>, Error> map_read(const std::shared_ptr<BufferImpl>& b) = 0;

    virtual const PipelineCacheStatus& pipeline_cache_status() const = 0;
    virtual std::expected<bool, Error> store_pipeline_cache() = 0;
};

struct EncoderState {
    std::shared_ptr<DeviceImpl> device;
    std::string label;
    std::unique_ptr<CommandRecorder> recorder;
    std::optional<Error> error;
    bool in_pass = false;
    bool compute = false;  // the open pass is a compute pass
    bool finished = false;
    // The open pass.
    TextureFormat pass_colour_format = TextureFormat::Rgba8UnormSrgb;
    std::uint32_t pass_samples = 1;
    std::optional<TextureFormat> pass_depth_format;
    std::shared_ptr<RenderPipelineImpl> pipeline;
    std::shared_ptr<ComputePipelineImpl> compute_pipeline;
    std::vector<std::shared_ptr<BindGroupLayoutImpl>> compute_bound;  // by group index

    // Keeps the first misuse; later commands are still checked but not recorded.
    void fail(const std::string& what, const std::string& detail);
    bool usable() const { return !error && recorder && !finished; }
};

// A texture of a surface: what the backend gives for the frame, and what it needs back at present.
struct SwapchainImpl {
    virtual ~SwapchainImpl() = default;
};

struct SurfaceImpl {
    virtual ~SurfaceImpl() = default;
    virtual bool supported_by(const AdapterImpl& adapter) const = 0;
    virtual SurfaceCapabilities capabilities(const AdapterImpl& adapter) const = 0;
    virtual std::expected<void, Error> configure(const std::shared_ptr<DeviceImpl>& device,
                                                 const SurfaceConfig& config) = 0;
    struct Frame {
        AcquireOutcome outcome = AcquireOutcome::Success;
        std::shared_ptr<TextureImpl> texture;
        std::shared_ptr<SwapchainImpl> swapchain;
        std::uint32_t index = 0;
        static Frame none(AcquireOutcome outcome) {
            Frame f;
            f.outcome = outcome;
            return f;
        }
    };
    virtual Frame acquire() = 0;
    virtual std::expected<void, Error> present(const std::shared_ptr<SwapchainImpl>& swapchain, std::uint32_t index) = 0;
};

// The backends' instances.
std::expected<std::shared_ptr<InstanceImpl>, Error> create_vulkan_instance(const InstanceOptions& options);
std::expected<std::shared_ptr<InstanceImpl>, Error> create_gl_instance(const InstanceOptions& options);

}  // namespace vantrel::gpu::detail
