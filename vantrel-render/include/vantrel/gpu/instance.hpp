#pragma once
// The instance of a backend and its adapters.
//
// Two backends are built on every platform: Vulkan (its physical devices are the adapters) and
// OpenGL 3.3 core on a context the window layer or the headless start hands over (the context's
// renderer is the one adapter). Sets print as "Backends(VULKAN)", "Backends(GL)" and an
// adapter's backend as "Vulkan" or "Gl", the notation of the bring-up's messages. Direct3D 12 is
// not built: its flag exists so that a set named by the backend variable prints as it was asked.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/texture.hpp"

namespace vantrel::gpu {

namespace detail {
struct InstanceImpl;
struct AdapterImpl;
}  // namespace detail

class Device;
class GlContext;
class Surface;

// The environment variable that narrows the backends of the bring-up.
inline constexpr const char* backend_env_var = "VANTREL_GPU_BACKEND";

// Callers that decide by backend (the world pass's shader, the GPU compositor) read the
// adapter's; OpenGL offers no compute.
enum class Backend : std::uint8_t { Vulkan, Gl };
std::string backend_name(Backend b);  // "Vulkan", "Gl"

// The backends of the bring-up's list; an instance is made on one of them (`InstanceOptions::backend`).
struct BackendSet {
    bool vulkan = true;
    bool gl = false;
    bool dx12 = false;
    bool operator==(const BackendSet&) const = default;
    bool empty() const { return !vulkan && !gl && !dx12; }
};
// "Backends(VULKAN)", "Backends(VULKAN | GL)", "Backends()" when empty.
std::string to_string(BackendSet set);
// The value of VANTREL_GPU_BACKEND: names separated by commas, in any case ("vulkan" or "vk",
// "gl" or "opengl", "dx12" or "d3d12"); unknown names add nothing.
BackendSet parse_backend_set(std::string_view text);

// Best first, the order in which adapters are listed and chosen.
enum class AdapterType : std::uint8_t { Discrete, Integrated, Virtual, Other, Cpu };

struct AdapterInfo {
    std::string name;
    AdapterType type = AdapterType::Other;
    Backend backend = Backend::Vulkan;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
};

struct AdapterFeatures {
    // Multisample counts come from the format itself (Vulkan reports each format's real
    // counts), so the bring-up's adapter-specific format feature is always present.
    bool adapter_specific_formats = true;
    bool anisotropic_filtering = false;
};

// The limits callers plan their work by, as the adapter reports them.
struct DeviceLimits {
    std::uint32_t max_storage_textures_per_stage = 0;
    std::uint32_t max_storage_buffers_per_stage = 0;
    std::array<std::uint32_t, 3> max_compute_workgroup_size{};
    std::uint32_t max_compute_invocations = 0;
    std::array<std::uint32_t, 3> max_compute_workgroup_count{};
    std::uint64_t max_uniform_buffer_binding_size = 0;
    std::uint64_t max_storage_buffer_binding_size = 0;
    std::uint64_t max_buffer_size = 0;  // the largest single allocation
    bool operator==(const DeviceLimits&) const = default;
};

struct DeviceOptions {
    // Turns anisotropic filtering on when the adapter offers it; off, every sampler's
    // anisotropy clamp is 1.
    bool anisotropic_filtering = true;
    // The file the device's pipeline cache is read from when it opens and written to by
    // `Device::store_pipeline_cache` (see pipeline_cache.hpp); none: a cache for this run alone.
    std::optional<std::filesystem::path> pipeline_cache;
};

class Adapter {
public:
    const AdapterInfo& info() const;
    AdapterFeatures features() const;
    DeviceLimits limits() const;
    // The sample counts (bit n set: 2^n samples) a 2D texture of this format offers with
    // render-attachment use, as the driver reports them for the format and usage (OpenGL: its
    // sample counts for the internal format, or every power of two up to GL_MAX_SAMPLES).
    std::uint32_t format_sample_counts(TextureFormat format) const;

    // Opens the device and its one graphics queue, with anisotropic filtering when offered
    // and asked for.
    std::expected<Device, Error> request_device(const DeviceOptions& options = {}) const;

private:
    friend class Instance;
    friend class Surface;
    explicit Adapter(std::shared_ptr<detail::AdapterImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::AdapterImpl> impl_;
};

struct InstanceOptions {
    // Turns on VK_LAYER_KHRONOS_validation and keeps every warning and error it reports
    // (`Instance::validation_messages`).
    bool validation = false;
    // Instance extensions a window's surface needs, as its windowing library names them.
    std::vector<std::string> extensions = {};
    // The backend the instance is made on: Vulkan, or OpenGL on `gl_context` (a window's,
    // handed over by the window layer; none: a headless one, `create_headless_gl_context`).
    Backend backend = Backend::Vulkan;
    std::shared_ptr<GlContext> gl_context = {};
};

class Instance {
public:
    static std::expected<Instance, Error> create(const InstanceOptions& options = {});

    // The one backend the instance was made on, as a set and alone.
    BackendSet backends() const;
    Backend backend() const;
    // Every adapter, best first: discrete, integrated, virtual, other, CPU; equal types in the
    // driver's order.
    std::vector<Adapter> adapters() const;
    // The best adapter: a CPU device (lavapipe) only when there is nothing else. OpenGL has one,
    // the context's renderer (Cpu for llvmpipe and softpipe).
    std::expected<Adapter, Error> request_adapter() const;

    // The VkInstance, for the window layer that makes surfaces on it; null on OpenGL.
    void* native_handle() const;

    // The validation layer's warnings and errors so far, each "<id>: <message>".
    std::vector<std::string> validation_messages() const;

private:
    friend class Surface;
    explicit Instance(std::shared_ptr<detail::InstanceImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::InstanceImpl> impl_;
};

}  // namespace vantrel::gpu
