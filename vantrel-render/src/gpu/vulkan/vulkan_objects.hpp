#pragma once
// The Vulkan objects behind the layer's handles. Only src/gpu/vulkan sees Vulkan.
//
// Synchronisation: every image rests in VK_IMAGE_LAYOUT_GENERAL from its creation on (copies
// move the levels they touch to the transfer layout and back), and every command buffer, copy
// and render pass is fenced by a global memory barrier, so work is ordered by submission order
// alone and no per-resource state is tracked.

#include <vulkan/vulkan.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "gpu/backend.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/formats/sha256.hpp"

namespace vantrel::gpu::detail {

// The failure of a Vulkan call: the kind follows from the result.
Error vk_error(VkResult result, const std::string& what, const char* call, std::string_view doing = "creating");
inline Error gpu_error(ErrorFilter kind, VkResult result, const std::string& what, const std::string& detail,
                       std::string_view doing = "creating") {
    return gpu_error(kind, static_cast<std::int32_t>(result), what, detail, doing);
}
VkFormat vk_format(TextureFormat f);

struct VkInstanceImpl : InstanceImpl, std::enable_shared_from_this<VkInstanceImpl> {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool surfaces = false;  // VK_KHR_surface is on: devices may present
    mutable std::mutex messages_mutex;
    std::vector<std::string> messages;
    ~VkInstanceImpl() override;
    Backend backend() const override { return Backend::Vulkan; }
    std::vector<std::shared_ptr<AdapterImpl>> adapters() override;
    Error no_adapter() const override;
    void* native_handle() const override { return static_cast<void*>(instance); }
    std::vector<std::string> validation_messages() const override {
        std::lock_guard lock(messages_mutex);
        return messages;
    }
    std::shared_ptr<SurfaceImpl> adopt_surface(std::uint64_t vk_surface) override;
    std::expected<std::shared_ptr<SurfaceImpl>, Error> adopt_gl_surface() override;
};

struct VkAdapterImpl : AdapterImpl {
    std::shared_ptr<VkInstanceImpl> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    DeviceLimits device_limits;
    bool anisotropy = false;
    AdapterFeatures features() const override {
        AdapterFeatures f;
        f.anisotropic_filtering = anisotropy;
        return f;
    }
    DeviceLimits limits() const override { return device_limits; }
    std::uint32_t sample_counts(TextureFormat format) const override;
    std::expected<std::shared_ptr<DeviceImpl>, Error> request_device(const DeviceOptions& options) override;
};

std::uint32_t sample_counts(VkPhysicalDevice physical, TextureFormat format);
DeviceLimits device_limits(VkPhysicalDevice physical, const VkPhysicalDeviceProperties& properties);

struct DeviceCore {
    std::shared_ptr<VkInstanceImpl> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t queue_family = 0;
    VkPhysicalDeviceMemoryProperties memory{};
    VkPhysicalDeviceLimits limits{};
    DeviceLimits public_limits;
    bool anisotropy = false;
    bool swapchain = false;  // VK_KHR_swapchain is on
    // Every pipeline is made through it; Vulkan synchronises it itself.
    VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
    PipelineCacheIdentity cache_identity;
    std::optional<std::filesystem::path> cache_file;
    PipelineCacheStatus cache_status;
    std::mutex cache_mutex;  // the two fields below
    std::optional<Sha256Digest> cache_on_disk;  // the data the file holds, when known
    ~DeviceCore();
    // A memory type index for the requirement bits, preferring `preferred` on top of `needed`.
    std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags needed,
                                             VkMemoryPropertyFlags preferred) const;
};

// Sets the cache's identity from the device's properties and makes the cache, seeded from the
// file when it passes every check (the status says what became of it).
void open_pipeline_cache(DeviceCore& core, const VkPhysicalDeviceProperties& properties,
                         const std::optional<std::filesystem::path>& file);

struct VkBufferImpl : BufferImpl {
    std::shared_ptr<DeviceCore> core;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint8_t* mapped = nullptr;  // host-visible buffers stay mapped
    bool coherent = true;
    ~VkBufferImpl() override;
};

// A host-visible copy source holding `bytes`.
std::expected<std::shared_ptr<VkBufferImpl>, Error> make_staging(const std::shared_ptr<DeviceCore>& core,
                                                                 std::span<const std::uint8_t> bytes);

struct VkTextureImpl : TextureImpl {
    std::shared_ptr<DeviceCore> core;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    bool borrowed = false;  // a swapchain image: the swapchain owns it
    ~VkTextureImpl() override;
};

struct VkTextureViewImpl : TextureViewImpl {
    VkImageView view = VK_NULL_HANDLE;
    ~VkTextureViewImpl() override;
};

inline VkBufferImpl& vk(BufferImpl& b) { return static_cast<VkBufferImpl&>(b); }
inline VkTextureImpl& vk(TextureImpl& t) { return static_cast<VkTextureImpl&>(t); }
inline VkTextureViewImpl& vk(TextureViewImpl& v) { return static_cast<VkTextureViewImpl&>(v); }

// The Vulkan usage of texture_usage bits, and a view of levels of an image.
VkImageUsageFlags vk_image_usage(std::uint32_t usage, TextureFormat format);
std::expected<std::unique_ptr<VkTextureViewImpl>, Error> make_view(VkTextureImpl* t, TextureFormat format,
                                                                   std::uint32_t base_mip, std::uint32_t mip_count,
                                                                   std::uint32_t usage);

struct VkSamplerImpl : SamplerImpl {
    std::shared_ptr<DeviceCore> core;
    VkSampler sampler = VK_NULL_HANDLE;
    ~VkSamplerImpl() override;
};

struct VkShaderModuleImpl : ShaderModuleImpl {
    std::shared_ptr<DeviceCore> core;
    VkShaderModule module = VK_NULL_HANDLE;
    ~VkShaderModuleImpl() override;
};

struct VkBindGroupLayoutImpl : BindGroupLayoutImpl {
    std::shared_ptr<DeviceCore> core;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    ~VkBindGroupLayoutImpl() override;
};

struct VkBindGroupImpl : BindGroupImpl {
    std::shared_ptr<DeviceCore> core;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    ~VkBindGroupImpl() override;
};

struct VkPipelineLayoutImpl : PipelineLayoutImpl {
    std::shared_ptr<DeviceCore> core;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ~VkPipelineLayoutImpl() override;
};

struct VkRenderPipelineImpl : RenderPipelineImpl {
    std::shared_ptr<DeviceCore> core;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ~VkRenderPipelineImpl() override;
};

struct VkComputePipelineImpl : ComputePipelineImpl {
    std::shared_ptr<DeviceCore> core;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ~VkComputePipelineImpl() override;
};

// Whether the format offers storage-image use with optimal tiling.
bool offers_storage(VkPhysicalDevice physical, TextureFormat format);

// A render pass of one colour attachment, optionally resolved, and an optional depth
// attachment; every layout GENERAL.
std::expected<VkRenderPass, Error> make_render_pass(VkDevice device, const std::string& what,
                                                    TextureFormat colour, std::uint32_t samples,
                                                    LoadOp colour_load, bool colour_store, bool resolve,
                                                    std::optional<TextureFormat> depth, LoadOp depth_load,
                                                    bool depth_store);

// The render pass and framebuffer of one recorded pass.
struct PassObjects {
    std::shared_ptr<DeviceCore> core;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    ~PassObjects();
};

struct VkCommandBufferImpl : CommandBufferImpl {
    std::shared_ptr<DeviceCore> core;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    ~VkCommandBufferImpl() override;
};

// A new command buffer in the recording state, fenced at its start.
std::expected<std::shared_ptr<VkCommandBufferImpl>, Error> begin_vk_commands(
    const std::shared_ptr<DeviceCore>& core, const std::string& label);
// The barrier between any two pieces of work; with `host`, also makes writes visible to mapped
// reads.
void full_barrier(VkCommandBuffer cb, bool host = false);

// Moves levels of an image between GENERAL and a copy's own layout, around a copy.
void copy_layout(VkCommandBuffer cb, const VkTextureImpl& t, std::uint32_t base_mip, std::uint32_t mips,
                 VkImageLayout from, VkImageLayout to);

struct Submission {
    std::shared_ptr<DeviceCore> core;
    std::uint64_t index = 0;
    VkFence fence = VK_NULL_HANDLE;
    std::shared_ptr<CommandBufferImpl> commands;
    ~Submission();
};

struct VkDeviceImpl : DeviceImpl, std::enable_shared_from_this<VkDeviceImpl> {
    std::shared_ptr<DeviceCore> core;
    VkQueue queue = VK_NULL_HANDLE;

    std::mutex queue_mutex;  // vkQueueSubmit and the list below
    std::uint64_t last_index = 0;
    std::deque<std::shared_ptr<Submission>> in_flight;

    ~VkDeviceImpl() override;

    // Submits one finished command buffer and gives its index. Called with queue_mutex held.
    std::expected<std::uint64_t, Error> submit_locked(const std::shared_ptr<VkCommandBufferImpl>& cb);
    // Records with `record` into a fresh command buffer and submits it. No wait: the queue runs
    // it after every earlier submission and before every later one, and the command buffer
    // holds what it copies from until the GPU is done.
    std::expected<void, Error> submit_now(const std::string& what,
                                          const std::function<void(VkCommandBufferImpl&)>& record);
    // Drops the submissions the GPU has finished. Called with queue_mutex held.
    void retire_locked();

    AdapterFeatures features() const override {
        AdapterFeatures f;
        f.anisotropic_filtering = core->anisotropy;
        return f;
    }
    DeviceLimits limits() const override { return core->public_limits; }
    std::uint32_t sample_counts(TextureFormat format) const override {
        return detail::sample_counts(core->physical, format);
    }
    std::uint16_t max_anisotropy() const override {
        if (!core->anisotropy) return 1;
        return saturate_cast<std::uint16_t>(std::min(16.0f, std::max(1.0f, core->limits.maxSamplerAnisotropy)));
    }
    std::uint64_t uniform_offset_alignment() const override { return core->limits.minUniformBufferOffsetAlignment; }
    std::uint64_t storage_offset_alignment() const override { return core->limits.minStorageBufferOffsetAlignment; }
    bool offers_storage(TextureFormat format) const override { return detail::offers_storage(core->physical, format); }

    std::expected<std::shared_ptr<BufferImpl>, Error> create_buffer(const BufferDesc& desc) override;
    std::expected<void, Error> write_buffer(const std::shared_ptr<BufferImpl>& b, std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes) override;
    std::expected<std::shared_ptr<TextureImpl>, Error> create_texture(const TextureDesc& desc) override;
    std::expected<std::shared_ptr<TextureViewImpl>, Error> create_view(const std::shared_ptr<TextureImpl>& t,
                                                                       TextureFormat format, std::uint32_t base_mip,
                                                                       std::uint32_t mip_count,
                                                                       std::uint32_t usage) override;
    std::expected<std::shared_ptr<SamplerImpl>, Error> create_sampler(const SamplerDesc& desc,
                                                                     std::uint16_t anisotropy) override;
    std::expected<void, Error> write_texture(const std::shared_ptr<TextureImpl>& t, std::uint32_t mip,
                                             std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, std::vector<std::uint8_t> tight) override;
    std::expected<std::shared_ptr<ShaderModuleImpl>, Error> create_shader_module(std::string_view label,
                                                                                const ShaderCode& code) override;
    std::expected<std::shared_ptr<BindGroupLayoutImpl>, Error> create_bind_group_layout(
        const BindGroupLayoutDesc& d) override;
    std::expected<std::shared_ptr<BindGroupImpl>, Error> create_bind_group(
        const std::string& what, const std::shared_ptr<BindGroupLayoutImpl>& layout,
        std::vector<BoundResource> resources) override;
    std::expected<std::shared_ptr<PipelineLayoutImpl>, Error> create_pipeline_layout(
        const std::string& what, std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups) override;
    std::expected<std::shared_ptr<RenderPipelineImpl>, Error> create_render_pipeline(
        const std::string& what, const RenderPipelineDesc& d) override;
    std::expected<std::shared_ptr<ComputePipelineImpl>, Error> create_compute_pipeline(
        const std::string& what, const ComputePipelineDesc& d) override;
    std::expected<std::unique_ptr<CommandRecorder>, Error> begin_commands(const std::string& label) override;
    std::uint64_t submit(std::span<const std::shared_ptr<CommandBufferImpl>> buffers) override;
    void wait_for(std::uint64_t index) override;
    std::expected<std::span<const std::uint8_t>, Error> map_read(const std::shared_ptr<BufferImpl>& b) override;
    const PipelineCacheStatus& pipeline_cache_status() const override { return core->cache_status; }
    std::expected<bool, Error> store_pipeline_cache() override;
};

}  // namespace vantrel::gpu::detail
