/*
 * Turns backend choices to and from text and forwards the public `Instance` and `Adapter` calls to
 * the backend implementation picked in `create`. After that choice the code here works through
 * `impl_` alone, whichever backend is behind it. Adapters are sorted by type before they are
 * handed out, and `request_adapter` relies on that order to pick the first.
 */
#include <fmt/format.h>

#include <algorithm>

#include "gpu/backend.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu {

std::string backend_name(Backend b) { return b == Backend::Gl ? "Gl" : "Vulkan"; }

// Joins the set flags in a fixed order: vulkan and gl give "Backends(VULKAN | GL)", an empty set
// gives "Backends()".
std::string to_string(BackendSet set) {
    std::string flags;
    const auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!flags.empty()) flags += " | ";
        flags += name;
    };
    add(set.vulkan, "VULKAN");
    add(set.gl, "GL");
    add(set.dx12, "DX12");
    return fmt::format("Backends({})", flags);
}

// Reads a comma-separated list, ignoring case and dropping spaces and tabs wherever they stand.
// "VK, gles" sets vulkan and gl; an unknown or empty name sets nothing and raises no error.
BackendSet parse_backend_set(std::string_view text) {
    BackendSet set{.vulkan = false};
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string name(text.substr(0, comma));
        // Without a comma, `substr(0, npos)` above took the whole rest, so the text is emptied to
        // end the loop.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        std::string lower;
        for (char c : name)
            if (c != ' ' && c != '\t') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "vulkan" || lower == "vk") set.vulkan = true;
        else if (lower == "gl" || lower == "opengl" || lower == "gles") set.gl = true;
        else if (lower == "dx12" || lower == "d3d12") set.dx12 = true;
    }
    return set;
}

// The same for every format; the readback code sizes its rows and buffers by this value.
std::uint32_t texel_bytes(TextureFormat) { return 4; }

bool is_depth(TextureFormat format) { return format == TextureFormat::Depth32Float; }

std::expected<Instance, Error> Instance::create(const InstanceOptions& options) {
    auto impl = options.backend == Backend::Gl ? detail::create_gl_instance(options)
                                               : detail::create_vulkan_instance(options);
    if (!impl) return std::unexpected(std::move(impl.error()));
    return Instance(std::move(*impl));
}

std::vector<Adapter> Instance::adapters() const {
    std::vector<Adapter> out;
    for (auto& a : impl_->adapters()) out.push_back(Adapter(std::move(a)));
    // Lower enumerator values of the type come first, so the enum's order decides the preference.
    // The stable sort keeps the backend's own order among adapters of equal type.
    std::stable_sort(out.begin(), out.end(), [](const Adapter& x, const Adapter& y) {
        return x.info().type < y.info().type;
    });
    return out;
}

std::expected<Adapter, Error> Instance::request_adapter() const {
    auto all = adapters();
    // The backend supplies the error, since it can say why its list is empty.
    if (all.empty()) return std::unexpected(impl_->no_adapter());
    return all.front();
}

void* Instance::native_handle() const { return impl_->native_handle(); }

BackendSet Instance::backends() const {
    const Backend b = impl_->backend();
    return {.vulkan = b == Backend::Vulkan, .gl = b == Backend::Gl};
}

Backend Instance::backend() const { return impl_->backend(); }

std::vector<std::string> Instance::validation_messages() const { return impl_->validation_messages(); }

const AdapterInfo& Adapter::info() const { return impl_->adapter_info; }

AdapterFeatures Adapter::features() const { return impl_->features(); }

DeviceLimits Adapter::limits() const { return impl_->limits(); }

std::uint32_t Adapter::format_sample_counts(TextureFormat format) const { return impl_->sample_counts(format); }

std::expected<Device, Error> Adapter::request_device(const DeviceOptions& options) const {
    auto d = impl_->request_device(options);
    if (!d) return std::unexpected(std::move(d.error()));
    return Device(std::move(*d));
}

}  // namespace vantrel::gpu
