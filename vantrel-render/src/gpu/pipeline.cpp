#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "gpu/vulkan_objects.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu {
namespace detail {

ShaderModuleImpl::~ShaderModuleImpl() {
    if (module) vkDestroyShaderModule(core->device, module, nullptr);
}
BindGroupLayoutImpl::~BindGroupLayoutImpl() {
    if (layout) vkDestroyDescriptorSetLayout(core->device, layout, nullptr);
}
BindGroupImpl::~BindGroupImpl() {
    if (pool) vkDestroyDescriptorPool(core->device, pool, nullptr);
}
PipelineLayoutImpl::~PipelineLayoutImpl() {
    if (layout) vkDestroyPipelineLayout(core->device, layout, nullptr);
}
RenderPipelineImpl::~RenderPipelineImpl() {
    if (pipeline) vkDestroyPipeline(core->device, pipeline, nullptr);
}
ComputePipelineImpl::~ComputePipelineImpl() {
    if (pipeline) vkDestroyPipeline(core->device, pipeline, nullptr);
}

namespace {

VkShaderStageFlags vk_stages(std::uint32_t visibility) {
    VkShaderStageFlags out = 0;
    if (visibility & shader_stage::vertex) out |= VK_SHADER_STAGE_VERTEX_BIT;
    if (visibility & shader_stage::fragment) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (visibility & shader_stage::compute) out |= VK_SHADER_STAGE_COMPUTE_BIT;
    return out;
}

VkDescriptorType descriptor_type(BindingKind k) {
    switch (k) {
    case BindingKind::UniformBuffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingKind::SampledTexture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingKind::StorageBuffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingKind::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    }
    return VK_DESCRIPTOR_TYPE_SAMPLER;
}

const char* kind_name(BindingKind k) {
    switch (k) {
    case BindingKind::UniformBuffer: return "a uniform buffer";
    case BindingKind::SampledTexture: return "a sampled texture";
    case BindingKind::Sampler: return "a sampler";
    case BindingKind::StorageBuffer: return "a storage buffer";
    case BindingKind::StorageTexture: return "a storage texture";
    }
    return "?";
}

VkFormat vertex_format(VertexFormat f) {
    switch (f) {
    case VertexFormat::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VertexFormat::Uint32: return VK_FORMAT_R32_UINT;
    }
    return VK_FORMAT_UNDEFINED;
}

VkBlendFactor blend_factor(BlendFactor f) {
    switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    }
    return VK_BLEND_FACTOR_ONE;
}

}  // namespace

std::expected<VkRenderPass, Error> make_render_pass(VkDevice device, const std::string& what,
                                                    TextureFormat colour, std::uint32_t samples,
                                                    LoadOp colour_load, bool colour_store, bool resolve,
                                                    std::optional<TextureFormat> depth, LoadOp depth_load,
                                                    bool depth_store) {
    std::vector<VkAttachmentDescription> attachments;
    auto load = [](LoadOp op) {
        return op == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    };
    auto store = [](bool s) { return s ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE; };
    VkAttachmentDescription a{};
    a.format = vk_format(colour);
    a.samples = static_cast<VkSampleCountFlagBits>(samples);
    a.loadOp = load(colour_load);
    a.storeOp = store(colour_store);
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
    a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    attachments.push_back(a);
    const VkAttachmentReference colour_ref{0, VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference depth_ref{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference resolve_ref{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_GENERAL};
    if (depth) {
        VkAttachmentDescription d = a;
        d.format = vk_format(*depth);
        d.loadOp = load(depth_load);
        d.storeOp = store(depth_store);
        depth_ref.attachment = static_cast<std::uint32_t>(attachments.size());
        attachments.push_back(d);
    }
    if (resolve) {
        VkAttachmentDescription r = a;
        r.samples = VK_SAMPLE_COUNT_1_BIT;
        r.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        r.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        resolve_ref.attachment = static_cast<std::uint32_t>(attachments.size());
        attachments.push_back(r);
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour_ref;
    subpass.pResolveAttachments = resolve ? &resolve_ref : nullptr;
    subpass.pDepthStencilAttachment = depth ? &depth_ref : nullptr;
    // Everything before the pass and everything after it, as the global barriers order the rest.
    VkSubpassDependency deps[2]{};
    for (int i = 0; i < 2; ++i) {
        deps[i].srcSubpass = i == 0 ? VK_SUBPASS_EXTERNAL : 0;
        deps[i].dstSubpass = i == 0 ? 0 : VK_SUBPASS_EXTERNAL;
        deps[i].srcStageMask = i == 0 ? VK_PIPELINE_STAGE_ALL_COMMANDS_BIT : VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
        deps[i].dstStageMask = i == 0 ? VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT : VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        deps[i].srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
        deps[i].dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    }
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    info.pAttachments = attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 2;
    info.pDependencies = deps;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (VkResult r = vkCreateRenderPass(device, &info, nullptr, &pass); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, what, "vkCreateRenderPass"));
    return pass;
}

}  // namespace detail

std::expected<ShaderModule, Error> Device::create_shader_module(std::string_view label, const ShaderCode& code) const {
    return create_shader_module(label, code.spirv);
}

std::expected<ShaderModule, Error> Device::create_shader_module(std::string_view label,
                                                                std::span<const std::uint8_t> spirv) const {
    const std::string what = fmt::format("shader module {}", detail::quoted(label));
    if (spirv.size() < 20 || spirv.size() % 4 != 0)
        return impl_->refuse(what, fmt::format("{} bytes are no SPIR-V module", spirv.size()));
    // Copied into words: the embedded bytes need not be aligned for u32 reads.
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());
    if (words[0] != 0x07230203u)
        return impl_->refuse(what, "no SPIR-V magic number");
    auto m = std::make_shared<detail::ShaderModuleImpl>();
    m->core = impl_->core;
    m->label = std::string(label);
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = spirv.size();
    info.pCode = words.data();
    if (VkResult r = vkCreateShaderModule(impl_->core->device, &info, nullptr, &m->module); r != VK_SUCCESS) {
        m->module = VK_NULL_HANDLE;
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkCreateShaderModule")));
    }
    return ShaderModule(std::move(m));
}

std::expected<BindGroupLayout, Error> Device::create_bind_group_layout(const BindGroupLayoutDesc& d) const {
    const std::string what = fmt::format("bind group layout {}", detail::quoted(d.label));
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const auto& e : d.entries) {
        for (const auto& b : bindings)
            if (b.binding == e.binding)
                return impl_->refuse(what, fmt::format("binding {} given twice", e.binding));
        bindings.push_back({e.binding, detail::descriptor_type(e.kind), 1, detail::vk_stages(e.visibility), nullptr});
    }
    auto l = std::make_shared<detail::BindGroupLayoutImpl>();
    l->core = impl_->core;
    l->entries = d.entries;
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    if (VkResult r = vkCreateDescriptorSetLayout(impl_->core->device, &info, nullptr, &l->layout); r != VK_SUCCESS) {
        l->layout = VK_NULL_HANDLE;
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkCreateDescriptorSetLayout")));
    }
    return BindGroupLayout(std::move(l));
}

std::expected<BindGroup, Error> Device::create_bind_group(const BindGroupDesc& d) const {
    const std::string what = fmt::format("bind group {}", detail::quoted(d.label));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail);
    };
    const auto& layout = d.layout.impl();
    if (!layout) return invalid("no layout");
    if (d.entries.size() != layout->entries.size())
        return invalid(fmt::format("{} entries for a layout of {}", d.entries.size(), layout->entries.size()));
    auto g = std::make_shared<detail::BindGroupImpl>();
    g->core = impl_->core;
    g->layout = layout;
    std::vector<VkDescriptorPoolSize> sizes;
    std::vector<VkDescriptorBufferInfo> buffer_infos;
    std::vector<VkDescriptorImageInfo> image_infos;
    buffer_infos.reserve(d.entries.size());
    image_infos.reserve(d.entries.size());
    std::vector<VkWriteDescriptorSet> writes;
    for (const auto& e : d.entries) {
        auto it = std::find_if(layout->entries.begin(), layout->entries.end(),
                               [&](const BindingLayout& b) { return b.binding == e.binding; });
        if (it == layout->entries.end()) return invalid(fmt::format("the layout has no binding {}", e.binding));
        const int given = (e.buffer ? 1 : 0) + (e.texture ? 1 : 0) + (e.sampler ? 1 : 0);
        const bool buffer_kind = it->kind == BindingKind::UniformBuffer || it->kind == BindingKind::StorageBuffer;
        const bool texture_kind = it->kind == BindingKind::SampledTexture || it->kind == BindingKind::StorageTexture;
        const bool fits = given == 1 && ((buffer_kind && e.buffer) || (texture_kind && e.texture) ||
                                         (it->kind == BindingKind::Sampler && e.sampler));
        if (!fits) return invalid(fmt::format("binding {} takes {}", e.binding, detail::kind_name(it->kind)));
        const VkDescriptorType type = detail::descriptor_type(it->kind);
        sizes.push_back({type, 1});
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstBinding = e.binding;
        w.descriptorCount = 1;
        w.descriptorType = type;
        if (e.buffer) {
            const auto& b = e.buffer.impl();
            const bool storage = it->kind == BindingKind::StorageBuffer;
            const VkPhysicalDeviceLimits& limits = impl_->core->limits;
            if (!(b->desc.usage & (storage ? buffer_usage::storage : buffer_usage::uniform)))
                return invalid(fmt::format("buffer {} was not made with {} use", detail::quoted(b->desc.label),
                                           storage ? "storage" : "uniform"));
            const std::uint64_t size = e.size.value_or(e.offset <= b->desc.size ? b->desc.size - e.offset : 0);
            if (e.offset > b->desc.size || size == 0 || size > b->desc.size - e.offset)
                return invalid(fmt::format("range {} + {} of buffer {} ({} bytes)", e.offset, size,
                                           detail::quoted(b->desc.label), b->desc.size));
            const std::uint64_t largest = storage ? limits.maxStorageBufferRange : limits.maxUniformBufferRange;
            if (size > largest)
                return invalid(fmt::format("a range of {} bytes exceeds the device's {}", size, largest));
            const VkDeviceSize align =
                storage ? limits.minStorageBufferOffsetAlignment : limits.minUniformBufferOffsetAlignment;
            if (e.offset % align != 0)
                return invalid(fmt::format("offset {} is not a multiple of {}", e.offset, align));
            buffer_infos.push_back({b->buffer, e.offset, size});
            w.pBufferInfo = &buffer_infos.back();
            g->buffers.push_back(b);
        } else if (e.texture && it->kind == BindingKind::StorageTexture) {
            const auto& v = e.texture.impl();
            if (!(v->usage & texture_usage::storage_binding))
                return invalid(fmt::format("the view of texture {} has no storage use",
                                           detail::quoted(v->texture->desc.label)));
            if (v->mip_count != 1 || v->texture->desc.samples != 1)
                return invalid(fmt::format("the storage view of texture {} is not one single-sample level",
                                           detail::quoted(v->texture->desc.label)));
            if (v->format != it->storage_format)
                return invalid(fmt::format("binding {} takes a {} view, not {}", e.binding,
                                           detail::format_name(it->storage_format), detail::format_name(v->format)));
            image_infos.push_back({VK_NULL_HANDLE, v->view, VK_IMAGE_LAYOUT_GENERAL});
            w.pImageInfo = &image_infos.back();
            g->views.push_back(v);
        } else if (e.texture) {
            const auto& v = e.texture.impl();
            if (!(v->usage & texture_usage::texture_binding))
                return invalid(fmt::format("texture {} was not made with texture_binding use",
                                           detail::quoted(v->texture->desc.label)));
            image_infos.push_back({VK_NULL_HANDLE, v->view, VK_IMAGE_LAYOUT_GENERAL});
            w.pImageInfo = &image_infos.back();
            g->views.push_back(v);
        } else {
            image_infos.push_back({e.sampler.impl()->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
            w.pImageInfo = &image_infos.back();
            g->samplers.push_back(e.sampler.impl());
        }
        writes.push_back(w);
    }
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    pool_info.pPoolSizes = sizes.data();
    // A layout without bindings still needs a pool with one size entry.
    VkDescriptorPoolSize empty{VK_DESCRIPTOR_TYPE_SAMPLER, 1};
    if (sizes.empty()) {
        pool_info.poolSizeCount = 1;
        pool_info.pPoolSizes = &empty;
    }
    if (VkResult r = vkCreateDescriptorPool(impl_->core->device, &pool_info, nullptr, &g->pool); r != VK_SUCCESS) {
        g->pool = VK_NULL_HANDLE;
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkCreateDescriptorPool")));
    }
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = g->pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout->layout;
    if (VkResult r = vkAllocateDescriptorSets(impl_->core->device, &alloc, &g->set); r != VK_SUCCESS)
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkAllocateDescriptorSets")));
    for (auto& w : writes) w.dstSet = g->set;
    vkUpdateDescriptorSets(impl_->core->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    return BindGroup(std::move(g));
}

std::expected<PipelineLayout, Error> Device::create_pipeline_layout(const PipelineLayoutDesc& d) const {
    const std::string what = fmt::format("pipeline layout {}", detail::quoted(d.label));
    auto l = std::make_shared<detail::PipelineLayoutImpl>();
    l->core = impl_->core;
    std::vector<VkDescriptorSetLayout> sets;
    for (const auto& g : d.groups) {
        if (!g.impl())
            return impl_->refuse(what, "a group without a layout");
        sets.push_back(g.impl()->layout);
        l->groups.push_back(g.impl());
    }
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    if (VkResult r = vkCreatePipelineLayout(impl_->core->device, &info, nullptr, &l->layout); r != VK_SUCCESS) {
        l->layout = VK_NULL_HANDLE;
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkCreatePipelineLayout")));
    }
    return PipelineLayout(std::move(l));
}

std::expected<RenderPipeline, Error> Device::create_render_pipeline(const RenderPipelineDesc& d) const {
    const auto& core = impl_->core;
    const std::string what = fmt::format("render pipeline {}", detail::quoted(d.label));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail);
    };
    if (!d.layout.impl()) return invalid("no layout");
    if (!d.vertex_module.impl() || !d.fragment_module.impl()) return invalid("a shader module is missing");
    if (is_depth(d.colour_format)) return invalid("the colour target has a depth format");
    if (d.depth && !is_depth(d.depth->format)) return invalid("the depth format is a colour format");
    // Checked here, as for textures: a count the targets do not offer is undefined in Vulkan.
    std::uint32_t counts = detail::sample_counts(core->physical, d.colour_format);
    if (d.depth) counts &= detail::sample_counts(core->physical, d.depth->format);
    if (d.samples == 0 || !std::has_single_bit(d.samples) || !(counts & d.samples))
        return std::unexpected(impl_->report(
            detail::gpu_error(ErrorFilter::Validation, VK_ERROR_FORMAT_NOT_SUPPORTED, what,
                              fmt::format("sample count {} is not offered by its targets", d.samples))));
    if (d.alpha_to_coverage && d.samples < 2) return invalid("alpha to coverage needs two samples or more");

    const VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
         d.vertex_module.impl()->module, d.vertex_entry.c_str(), nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
         d.fragment_module.impl()->module, d.fragment_entry.c_str(), nullptr},
    };
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (std::uint32_t i = 0; i < d.vertex_buffers.size(); ++i) {
        bindings.push_back({i, d.vertex_buffers[i].stride, VK_VERTEX_INPUT_RATE_VERTEX});
        for (const auto& a : d.vertex_buffers[i].attributes)
            attributes.push_back({a.location, i, detail::vertex_format(a.format), a.offset});
    }
    VkPipelineVertexInputStateCreateInfo vertex{};
    vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertex.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
    vertex.pVertexBindingDescriptions = bindings.data();
    vertex.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    vertex.pVertexAttributeDescriptions = attributes.data();
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = d.topology == Topology::TriangleList    ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                        : d.topology == Topology::TriangleStrip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP
                                                                : VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = d.cull == CullMode::None    ? VK_CULL_MODE_NONE
                      : d.cull == CullMode::Front ? VK_CULL_MODE_FRONT_BIT
                                                  : VK_CULL_MODE_BACK_BIT;
    // Under the render passes' flipped viewport Vulkan's winding is that of the shaders' y-up
    // clip space, so the faces map one to one.
    raster.frontFace = d.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(d.samples);
    multisample.alphaToCoverageEnable = d.alpha_to_coverage ? VK_TRUE : VK_FALSE;
    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    if (d.depth) {
        depth.depthTestEnable = VK_TRUE;
        depth.depthWriteEnable = d.depth->write ? VK_TRUE : VK_FALSE;
        depth.depthCompareOp = static_cast<VkCompareOp>(static_cast<int>(d.depth->compare));
    }
    VkPipelineColorBlendAttachmentState target{};
    target.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                            VK_COLOR_COMPONENT_A_BIT;
    if (d.blend) {
        target.blendEnable = VK_TRUE;
        target.srcColorBlendFactor = detail::blend_factor(d.blend->colour.src);
        target.dstColorBlendFactor = detail::blend_factor(d.blend->colour.dst);
        target.colorBlendOp = VK_BLEND_OP_ADD;
        target.srcAlphaBlendFactor = detail::blend_factor(d.blend->alpha.src);
        target.dstAlphaBlendFactor = detail::blend_factor(d.blend->alpha.dst);
        target.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &target;
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;

    // Any render pass of the same formats and sample count is compatible with this one.
    std::optional<TextureFormat> depth_format;
    if (d.depth) depth_format = d.depth->format;
    auto pass = detail::make_render_pass(core->device, what, d.colour_format, d.samples, LoadOp::Clear, true,
                                         false, depth_format, LoadOp::Clear, true);
    if (!pass) return std::unexpected(impl_->report(std::move(pass.error())));

    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = d.layout.impl()->layout;
    info.renderPass = *pass;
    auto p = std::make_shared<detail::RenderPipelineImpl>();
    p->core = core;
    p->layout = d.layout.impl();
    p->label = d.label;
    p->colour_format = d.colour_format;
    p->depth_format = depth_format;
    p->samples = d.samples;
    p->vertex_buffers = d.vertex_buffers.size();
    VkResult r = vkCreateGraphicsPipelines(core->device, core->pipeline_cache, 1, &info, nullptr, &p->pipeline);
    vkDestroyRenderPass(core->device, *pass, nullptr);
    if (r != VK_SUCCESS) {
        p->pipeline = VK_NULL_HANDLE;
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkCreateGraphicsPipelines")));
    }
    return RenderPipeline(std::move(p));
}

std::expected<ComputePipeline, Error> Device::create_compute_pipeline(const ComputePipelineDesc& d) const {
    const auto& core = impl_->core;
    const std::string what = fmt::format("compute pipeline {}", detail::quoted(d.label));
    if (!d.layout.impl()) return impl_->refuse(what, "no layout");
    if (!d.module.impl()) return impl_->refuse(what, "no shader module");
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = d.module.impl()->module;
    info.stage.pName = d.entry.c_str();
    info.layout = d.layout.impl()->layout;
    auto p = std::make_shared<detail::ComputePipelineImpl>();
    p->core = core;
    p->layout = d.layout.impl();
    p->label = d.label;
    if (VkResult r = vkCreateComputePipelines(core->device, core->pipeline_cache, 1, &info, nullptr, &p->pipeline);
        r != VK_SUCCESS) {
        p->pipeline = VK_NULL_HANDLE;
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkCreateComputePipelines")));
    }
    return ComputePipeline(std::move(p));
}

}  // namespace vantrel::gpu
