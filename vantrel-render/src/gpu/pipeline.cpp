/*
 * Checks descriptions of shader modules, bind groups, layouts and pipelines before the backend
 * implementation sees them, then wraps what it creates. Most functions take the same path: build a
 * name for messages, refuse bad input, call `impl_`, then store on the new object the parts of the
 * description that later calls need. Bind groups are checked against the entries that
 * `create_bind_group_layout` stored, so that step has to fill them in.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "gpu/backend.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu {
namespace {

const char* binding_kind_name(BindingKind k) {
    switch (k) {
    case BindingKind::UniformBuffer: return "a uniform buffer";
    case BindingKind::SampledTexture: return "a sampled texture";
    case BindingKind::Sampler: return "a sampler";
    case BindingKind::StorageBuffer: return "a storage buffer";
    case BindingKind::StorageTexture: return "a storage texture";
    }
    return "?";
}

}  // namespace

std::expected<ShaderModule, Error> Device::create_shader_module(std::string_view label, const ShaderCode& code) const {
    auto m = impl_->create_shader_module(label, code);
    if (!m) return std::unexpected(std::move(m.error()));
    (*m)->label = std::string(label);
    return ShaderModule(std::move(*m));
}

std::expected<ShaderModule, Error> Device::create_shader_module(std::string_view label,
                                                                std::span<const std::uint8_t> spirv) const {
    // SPIR-V alone: the other two members of the shader code stay empty.
    return create_shader_module(label, ShaderCode{spirv, {}, {}});
}

std::expected<BindGroupLayout, Error> Device::create_bind_group_layout(const BindGroupLayoutDesc& d) const {
    const std::string what = fmt::format("bind group layout {}", detail::quoted(d.label));
    // Compares each entry with those before it, so bindings 0, 1, 0 are refused at the third
    // entry. The lookup by binding number in `create_bind_group` takes the first match and relies
    // on the numbers being unique.
    for (std::size_t i = 0; i < d.entries.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (d.entries[i].binding == d.entries[j].binding)
                return impl_->refuse(what, fmt::format("binding {} given twice", d.entries[i].binding));
    auto l = impl_->create_bind_group_layout(d);
    if (!l) return std::unexpected(std::move(l.error()));
    (*l)->entries = d.entries;
    return BindGroupLayout(std::move(*l));
}

std::expected<BindGroup, Error> Device::create_bind_group(const BindGroupDesc& d) const {
    const std::string what = fmt::format("bind group {}", detail::quoted(d.label));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail);
    };
    const auto& layout = d.layout.impl();
    if (!layout) return invalid("no layout");
    // Checked before the loop, so a group that leaves out a layout entry is refused even when each
    // entry it does give fits.
    if (d.entries.size() != layout->entries.size())
        return invalid(fmt::format("{} entries for a layout of {}", d.entries.size(), layout->entries.size()));
    const DeviceLimits limits = impl_->limits();
    std::vector<detail::BoundResource> resources;
    for (const auto& e : d.entries) {
        auto it = std::find_if(layout->entries.begin(), layout->entries.end(),
                               [&](const BindingLayout& b) { return b.binding == e.binding; });
        if (it == layout->entries.end()) return invalid(fmt::format("the layout has no binding {}", e.binding));
        // Exactly one handle may be set. An entry with both a buffer and a texture gives 2 and is
        // refused, even if one of them is what the layout asks for. The branches below can
        // therefore go by which handle is present.
        const int given = (e.buffer ? 1 : 0) + (e.texture ? 1 : 0) + (e.sampler ? 1 : 0);
        const bool buffer_kind = it->kind == BindingKind::UniformBuffer || it->kind == BindingKind::StorageBuffer;
        const bool texture_kind = it->kind == BindingKind::SampledTexture || it->kind == BindingKind::StorageTexture;
        const bool fits = given == 1 && ((buffer_kind && e.buffer) || (texture_kind && e.texture) ||
                                         (it->kind == BindingKind::Sampler && e.sampler));
        if (!fits) return invalid(fmt::format("binding {} takes {}", e.binding, binding_kind_name(it->kind)));
        detail::BoundResource r;
        r.binding = e.binding;
        r.kind = it->kind;
        if (e.buffer) {
            const auto& b = e.buffer.impl();
            const bool storage = it->kind == BindingKind::StorageBuffer;
            // A buffer's usage is fixed by its description, so it must already name the use this
            // binding kind needs.
            if (!(b->desc.usage & (storage ? buffer_usage::storage : buffer_usage::uniform)))
                return invalid(fmt::format("buffer {} was not made with {} use", detail::quoted(b->desc.label),
                                           storage ? "storage" : "uniform"));
            // Without a size the range runs to the end of the buffer: offset 64 in 256 bytes gives
            // 192. An offset past the end gives 0 instead of letting the unsigned subtraction
            // wrap, and is refused below.
            const std::uint64_t size = e.size.value_or(e.offset <= b->desc.size ? b->desc.size - e.offset : 0);
            // Compares the size with what is left after the offset rather than adding the two, as
            // a huge size could wrap the sum round to a small number. The offset test comes first,
            // so the subtraction cannot go below zero. An offset equal to the buffer's size leaves
            // 0 bytes and is refused too.
            if (e.offset > b->desc.size || size == 0 || size > b->desc.size - e.offset)
                return invalid(fmt::format("range {} + {} of buffer {} ({} bytes)", e.offset, size,
                                           detail::quoted(b->desc.label), b->desc.size));
            const std::uint64_t largest =
                storage ? limits.max_storage_buffer_binding_size : limits.max_uniform_buffer_binding_size;
            if (size > largest)
                return invalid(fmt::format("a range of {} bytes exceeds the device's {}", size, largest));
            const std::uint64_t align =
                storage ? impl_->storage_offset_alignment() : impl_->uniform_offset_alignment();
            // An alignment of 0 means no restriction and must be skipped before the modulo, which
            // would divide by zero. With an alignment of 256, offset 512 passes and 128 is
            // refused.
            if (align != 0 && e.offset % align != 0)
                return invalid(fmt::format("offset {} is not a multiple of {}", e.offset, align));
            r.buffer = b;
            r.offset = e.offset;
            r.size = size;
        } else if (e.texture && it->kind == BindingKind::StorageTexture) {
            const auto& v = e.texture.impl();
            // The usage is read from the view, not from its texture, so a view with narrower use
            // than its texture is judged by its own.
            if (!(v->usage & texture_usage::storage_binding))
                return invalid(fmt::format("the view of texture {} has no storage use",
                                           detail::quoted(v->texture->desc.label)));
            if (v->mip_count != 1 || v->texture->desc.samples != 1)
                return invalid(fmt::format("the storage view of texture {} is not one single-sample level",
                                           detail::quoted(v->texture->desc.label)));
            // The formats must be equal; unlike the sampled branch below, the layout entry names
            // the one it expects.
            if (v->format != it->storage_format)
                return invalid(fmt::format("binding {} takes a {} view, not {}", e.binding,
                                           detail::format_name(it->storage_format), detail::format_name(v->format)));
            r.view = v;
        } else if (e.texture) {
            const auto& v = e.texture.impl();
            if (!(v->usage & texture_usage::texture_binding))
                return invalid(fmt::format("texture {} was not made with texture_binding use",
                                           detail::quoted(v->texture->desc.label)));
            r.view = v;
        } else {
            // The kind check has ruled out everything but a sampler by now.
            r.sampler = e.sampler.impl();
        }
        resources.push_back(std::move(r));
    }
    // The backend reads the resources first; they are moved into the group only once creation has
    // succeeded.
    auto g = impl_->create_bind_group(what, layout, resources);
    if (!g) return std::unexpected(std::move(g.error()));
    (*g)->layout = layout;
    (*g)->resources = std::move(resources);
    return BindGroup(std::move(*g));
}

// Gathers the layout implementations in the order given and keeps shared ownership of them in the
// new object, so they outlive the caller's handles.
std::expected<PipelineLayout, Error> Device::create_pipeline_layout(const PipelineLayoutDesc& d) const {
    const std::string what = fmt::format("pipeline layout {}", detail::quoted(d.label));
    std::vector<std::shared_ptr<detail::BindGroupLayoutImpl>> groups;
    for (const auto& g : d.groups) {
        if (!g.impl()) return impl_->refuse(what, "a group without a layout");
        groups.push_back(g.impl());
    }
    auto l = impl_->create_pipeline_layout(what, groups);
    if (!l) return std::unexpected(std::move(l.error()));
    (*l)->groups = std::move(groups);
    return PipelineLayout(std::move(*l));
}

std::expected<RenderPipeline, Error> Device::create_render_pipeline(const RenderPipelineDesc& d) const {
    const std::string what = fmt::format("render pipeline {}", detail::quoted(d.label));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail);
    };
    if (!d.layout.impl()) return invalid("no layout");
    if (!d.vertex_module.impl() || !d.fragment_module.impl()) return invalid("a shader module is missing");
    if (is_depth(d.colour_format)) return invalid("the colour target has a depth format");
    if (d.depth && !is_depth(d.depth->format)) return invalid("the depth format is a colour format");
    // Checked here, as for textures: a count the targets do not offer is undefined in Vulkan.
    std::uint32_t counts = impl_->sample_counts(d.colour_format);
    if (d.depth) counts &= impl_->sample_counts(d.depth->format);
    // The single-bit test is needed besides the mask: 3 & 5 is 1, not zero, so a count of 3 would
    // otherwise get through. This failure is reported as an unsupported format, apart from the
    // plain refusals around it.
    if (d.samples == 0 || !std::has_single_bit(d.samples) || !(counts & d.samples))
        return std::unexpected(impl_->report(
            detail::gpu_error(ErrorFilter::Validation, detail::kFormatNotSupported, what,
                              fmt::format("sample count {} is not offered by its targets", d.samples))));
    if (d.alpha_to_coverage && d.samples < 2) return invalid("alpha to coverage needs two samples or more");
    auto p = impl_->create_render_pipeline(what, d);
    // On success the description's layout, formats, sample count and number of vertex buffers are
    // copied to the pipeline, so they can be read back without the description.
    if (!p) return std::unexpected(std::move(p.error()));
    (*p)->layout = d.layout.impl();
    (*p)->label = d.label;
    (*p)->colour_format = d.colour_format;
    (*p)->depth_format = d.depth ? std::optional<TextureFormat>(d.depth->format) : std::nullopt;
    (*p)->samples = d.samples;
    (*p)->vertex_buffers = d.vertex_buffers.size();
    return RenderPipeline(std::move(*p));
}

// Needs just a layout and one module, as there are no targets whose formats or sample counts could
// clash.
std::expected<ComputePipeline, Error> Device::create_compute_pipeline(const ComputePipelineDesc& d) const {
    const std::string what = fmt::format("compute pipeline {}", detail::quoted(d.label));
    if (!d.layout.impl()) return impl_->refuse(what, "no layout");
    if (!d.module.impl()) return impl_->refuse(what, "no shader module");
    auto p = impl_->create_compute_pipeline(what, d);
    if (!p) return std::unexpected(std::move(p.error()));
    (*p)->layout = d.layout.impl();
    (*p)->label = d.label;
    return ComputePipeline(std::move(*p));
}

}  // namespace vantrel::gpu
