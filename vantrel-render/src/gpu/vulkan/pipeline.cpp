/*
 * Turns the layer's descriptions of shaders, bindings and pipelines into Vulkan objects and
 * destroys them again in their wrappers' destructors. Shader modules and bind group layouts come
 * first; pipeline layouts are built from the bind group layouts, and the two pipeline functions
 * need both modules and a pipeline layout. Bind groups are descriptor sets filled in at creation,
 * with a pool of their own. Render pass attachments and image descriptors share one rule: images
 * are in VK_IMAGE_LAYOUT_GENERAL when used. Failures come back as an Error naming the object, and
 * a wrapper dropped halfway cleans up whatever handle it already holds.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "gpu/vulkan/vulkan_objects.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu::detail {

// The destructors here test the handle first, so a wrapper whose creation failed can be dropped
// without a Vulkan call. The device is read from core, which therefore has to be set before a
// handle is stored.
VkShaderModuleImpl::~VkShaderModuleImpl() {
    if (module) vkDestroyShaderModule(core->device, module, nullptr);
}
VkBindGroupLayoutImpl::~VkBindGroupLayoutImpl() {
    if (layout) vkDestroyDescriptorSetLayout(core->device, layout, nullptr);
}
VkBindGroupImpl::~VkBindGroupImpl() {
    // The set itself needs no call: destroying a pool frees the descriptor sets allocated from it.
    if (pool) vkDestroyDescriptorPool(core->device, pool, nullptr);
}
VkPipelineLayoutImpl::~VkPipelineLayoutImpl() {
    if (layout) vkDestroyPipelineLayout(core->device, layout, nullptr);
}
VkRenderPipelineImpl::~VkRenderPipelineImpl() {
    if (pipeline) vkDestroyPipeline(core->device, pipeline, nullptr);
}
VkComputePipelineImpl::~VkComputePipelineImpl() {
    if (pipeline) vkDestroyPipeline(core->device, pipeline, nullptr);
}

namespace {

// Translates the visibility bits one by one, so combinations carry over: vertex and fragment
// together give 0x1 | 0x10 = 0x11. Bits outside these three are dropped, and 0 yields a mask that
// no stage can see.
VkShaderStageFlags vk_stages(std::uint32_t visibility) {
    VkShaderStageFlags out = 0;
    if (visibility & shader_stage::vertex) out |= VK_SHADER_STAGE_VERTEX_BIT;
    if (visibility & shader_stage::fragment) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (visibility & shader_stage::compute) out |= VK_SHADER_STAGE_COMPUTE_BIT;
    return out;
}

// Used for the layout and again for the pool and the writes, which is what keeps a bind group's
// descriptor types equal to those its layout declares. Textures and samplers map to separate
// descriptors, not to a combined image sampler, so shaders have to declare them separately.
VkDescriptorType descriptor_type(BindingKind k) {
    switch (k) {
    case BindingKind::UniformBuffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingKind::SampledTexture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingKind::StorageBuffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingKind::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    }
    // Reached when the value matches no case above.
    return VK_DESCRIPTOR_TYPE_SAMPLER;
}

// The number of components has to agree with the offsets and stride the caller gives: Float32x3
// reads 12 bytes from the attribute's offset, Uint32 reads 4. Uint32 is an integer format, so the
// shader input must be an unsigned integer too.
VkFormat vertex_format(VertexFormat f) {
    switch (f) {
    case VertexFormat::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VertexFormat::Uint32: return VK_FORMAT_R32_UINT;
    }
    return VK_FORMAT_UNDEFINED;
}

// Serves source and destination factors of both colour and alpha. With SrcAlpha and
// OneMinusSrcAlpha, a source alpha of 0.25 gives 0.25 * source + 0.75 * destination.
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

// Builds a pass with one subpass and one colour target, plus depth and resolve attachments on
// request. The attachment order is colour, depth, resolve, and a framebuffer must list its views
// the same way: with both extras the indices are 0, 1, 2, while a resolve without depth moves up
// to 1. The caller owns the returned pass and has to destroy it.
std::expected<VkRenderPass, Error> make_render_pass(VkDevice device, const std::string& what,
                                                    TextureFormat colour, std::uint32_t samples,
                                                    LoadOp colour_load, bool colour_store, bool resolve,
                                                    std::optional<TextureFormat> depth, LoadOp depth_load,
                                                    bool depth_store) {
    std::vector<VkAttachmentDescription> attachments;
    // Whatever is not Clear becomes LOAD, which keeps the earlier contents and so relies on the
    // image having been written before.
    auto load = [](LoadOp op) {
        return op == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    };
    auto store = [](bool s) { return s ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE; };
    VkAttachmentDescription a{};
    a.format = vk_format(colour);
    // VkSampleCountFlagBits uses the count itself as the bit, so 1, 2, 4 or 8 can be cast
    // directly; a count that is no power of two would be no valid flag.
    a.samples = static_cast<VkSampleCountFlagBits>(samples);
    a.loadOp = load(colour_load);
    a.storeOp = store(colour_store);
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial, subpass and final layouts are all GENERAL, so the pass performs no layout
    // transition. An image must already be in GENERAL when the pass begins and is still in it
    // afterwards.
    a.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
    a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    attachments.push_back(a);
    const VkAttachmentReference colour_ref{0, VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference depth_ref{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference resolve_ref{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_GENERAL};
    if (depth) {
        // Starting from the colour description carries over the sample count, which has to match
        // within the subpass, as well as the layouts and the ignored stencil contents.
        VkAttachmentDescription d = a;
        d.format = vk_format(*depth);
        d.loadOp = load(depth_load);
        d.storeOp = store(depth_store);
        // Taken before the push, so the size is the index the new attachment is about to get.
        depth_ref.attachment = static_cast<std::uint32_t>(attachments.size());
        attachments.push_back(d);
    }
    if (resolve) {
        // The format stays that of the colour target, as a resolve requires. Vulkan resolves only
        // from a multisampled attachment, so callers asking for this need samples above 1.
        VkAttachmentDescription r = a;
        r.samples = VK_SAMPLE_COUNT_1_BIT;
        // The resolve overwrites the render area, so loading the old pixels would be wasted; the
        // result is stored whatever colour_store says. A caller can thus discard the multisampled
        // image and keep just the resolved one.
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
    // Entry 0 runs from outside into the subpass, entry 1 from the subpass to the outside. Each
    // makes earlier memory writes available to later reads and writes, so a texture rendered here
    // can be sampled afterwards without a further barrier for this pass. The masks are
    // deliberately broad: narrowing them means knowing which stages touch the attachments.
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

// Checks size and magic number before Vulkan sees the code, because vkCreateShaderModule takes
// valid SPIR-V as a precondition and need not report bad input as an error.
std::expected<std::shared_ptr<ShaderModuleImpl>, Error> VkDeviceImpl::create_shader_module(std::string_view label,
                                                                                          const ShaderCode& code) {
    const std::span<const std::uint8_t> spirv = code.spirv;
    const std::string what = fmt::format("shader module {}", detail::quoted(label));
    // A SPIR-V header is five words, hence 20 bytes at least, and the rest is whole words too: 22
    // bytes are refused for the remainder of 2. An empty span fails here as well, so words[0]
    // below exists.
    if (spirv.size() < 20 || spirv.size() % 4 != 0)
        return refuse(what, fmt::format("{} bytes are no SPIR-V module", spirv.size()));
    // Copied into words: the embedded bytes need not be aligned for u32 reads.
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());
    // The words are compared in the host's byte order, so a module stored in the opposite order is
    // refused too.
    if (words[0] != 0x07230203u)
        return refuse(what, "no SPIR-V magic number");
    auto m = std::make_shared<VkShaderModuleImpl>();
    m->core = core;
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = spirv.size();
    info.pCode = words.data();
    if (VkResult r = vkCreateShaderModule(core->device, &info, nullptr, &m->module); r != VK_SUCCESS) {
        // After a failed call the output handle is not to be relied on. Clearing it keeps the
        // destructor from destroying something that was never created; the other creation
        // functions do the same.
        m->module = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkCreateShaderModule")));
    }
    return std::shared_ptr<ShaderModuleImpl>(std::move(m));
}

// Entries become bindings of one descriptor each, not arrays. Binding numbers are taken as given,
// so they may have gaps and need not be sorted, but they must not repeat. An empty list makes a
// valid layout without bindings.
std::expected<std::shared_ptr<BindGroupLayoutImpl>, Error> VkDeviceImpl::create_bind_group_layout(
    const BindGroupLayoutDesc& d) {
    const std::string what = fmt::format("bind group layout {}", detail::quoted(d.label));
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const auto& e : d.entries) {
        bindings.push_back({e.binding, descriptor_type(e.kind), 1, vk_stages(e.visibility), nullptr});
    }
    auto l = std::make_shared<VkBindGroupLayoutImpl>();
    l->core = core;
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    if (VkResult r = vkCreateDescriptorSetLayout(core->device, &info, nullptr, &l->layout); r != VK_SUCCESS) {
        l->layout = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkCreateDescriptorSetLayout")));
    }
    return std::shared_ptr<BindGroupLayoutImpl>(std::move(l));
}

// Collects pool sizes and descriptor writes in one pass over the resources, then creates the pool,
// allocates the set and fills it. The resources have to agree with the layout in binding number
// and kind, since the writes are addressed by those alone.
std::expected<std::shared_ptr<BindGroupImpl>, Error> VkDeviceImpl::create_bind_group(
    const std::string& what, const std::shared_ptr<BindGroupLayoutImpl>& layout,
    std::vector<BoundResource> resources) {
    auto g = std::make_shared<VkBindGroupImpl>();
    g->core = core;
    std::vector<VkDescriptorPoolSize> sizes;
    std::vector<VkDescriptorBufferInfo> buffer_infos;
    std::vector<VkDescriptorImageInfo> image_infos;
    // The writes keep pointers into these two vectors, so they must not reallocate while being
    // filled. A resource adds one entry to one of them, which makes the number of resources enough
    // for either: three buffers and two textures reserve 5 in both and use 3 and 2.
    buffer_infos.reserve(resources.size());
    image_infos.reserve(resources.size());
    std::vector<VkWriteDescriptorSet> writes;
    for (const auto& e : resources) {
        const VkDescriptorType type = descriptor_type(e.kind);
        // One size entry per resource, even for repeated types. Vulkan adds up entries of the same
        // type, so two uniform buffers give room for two descriptors.
        sizes.push_back({type, 1});
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstBinding = e.binding;
        w.descriptorCount = 1;
        w.descriptorType = type;
        // Buffer, view and sampler are tried in this order, and the last branch dereferences the
        // sampler untested: a resource with neither buffer nor view must carry a sampler.
        if (e.buffer) {
            buffer_infos.push_back({vk(*e.buffer).buffer, e.offset, e.size});
            w.pBufferInfo = &buffer_infos.back();
        } else if (e.view) {
            // The layout stated here has to be the one the image is in when a shader reads it,
            // which is why images are kept in GENERAL.
            image_infos.push_back({VK_NULL_HANDLE, vk(*e.view).view, VK_IMAGE_LAYOUT_GENERAL});
            w.pImageInfo = &image_infos.back();
        } else {
            image_infos.push_back(
                {static_cast<VkSamplerImpl&>(*e.sampler).sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
            w.pImageInfo = &image_infos.back();
        }
        writes.push_back(w);
    }
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // The pool serves this one set, so bind groups share no pool and releasing one leaves the
    // others untouched.
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    pool_info.pPoolSizes = sizes.data();
    // A layout without bindings still needs a pool with one size entry.
    VkDescriptorPoolSize empty{VK_DESCRIPTOR_TYPE_SAMPLER, 1};
    if (sizes.empty()) {
        pool_info.poolSizeCount = 1;
        pool_info.pPoolSizes = &empty;
    }
    if (VkResult r = vkCreateDescriptorPool(core->device, &pool_info, nullptr, &g->pool); r != VK_SUCCESS) {
        g->pool = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkCreateDescriptorPool")));
    }
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = g->pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &static_cast<VkBindGroupLayoutImpl&>(*layout).layout;
    // If this fails, g is dropped on return and its destructor destroys the pool created above.
    if (VkResult r = vkAllocateDescriptorSets(core->device, &alloc, &g->set); r != VK_SUCCESS)
        return std::unexpected(report(vk_error(r, what, "vkAllocateDescriptorSets")));
    // The set exists only after the pool was sized from the same loop that built the writes, so
    // the target is filled in afterwards. It has to happen before the update call.
    for (auto& w : writes) w.dstSet = g->set;
    vkUpdateDescriptorSets(core->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    return std::shared_ptr<BindGroupImpl>(std::move(g));
}

// The position in groups becomes the set number: groups[0] is set 0 in the shaders, groups[1] is
// set 1. Changing the order changes which set a shader reads. No push constant ranges are
// declared.
std::expected<std::shared_ptr<PipelineLayoutImpl>, Error> VkDeviceImpl::create_pipeline_layout(
    const std::string& what, std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups) {
    auto l = std::make_shared<VkPipelineLayoutImpl>();
    l->core = core;
    std::vector<VkDescriptorSetLayout> sets;
    for (const auto& g : groups) sets.push_back(static_cast<VkBindGroupLayoutImpl&>(*g).layout);
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    if (VkResult r = vkCreatePipelineLayout(core->device, &info, nullptr, &l->layout); r != VK_SUCCESS) {
        l->layout = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkCreatePipelineLayout")));
    }
    return std::shared_ptr<PipelineLayoutImpl>(std::move(l));
}

// Fills the state structures on the stack and creates the pipeline in one call. They point at each
// other, at local vectors and at strings inside d, so all of that has to stay alive and in place
// until vkCreateGraphicsPipelines returns.
std::expected<std::shared_ptr<RenderPipelineImpl>, Error> VkDeviceImpl::create_render_pipeline(
    const std::string& what, const RenderPipelineDesc& d) {
    const VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
         static_cast<VkShaderModuleImpl&>(*d.vertex_module.impl()).module, d.vertex_entry.c_str(), nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
         static_cast<VkShaderModuleImpl&>(*d.fragment_module.impl()).module, d.fragment_entry.c_str(), nullptr},
    };
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    // A buffer's index in the list is its binding number, and its attributes refer back to it.
    // With positions in buffer 0 and colours in buffer 1, the colour attribute gets binding 1, and
    // drawing must bind the buffers to the same slots. Data advances per vertex, not per instance.
    for (std::uint32_t i = 0; i < d.vertex_buffers.size(); ++i) {
        bindings.push_back({i, d.vertex_buffers[i].stride, VK_VERTEX_INPUT_RATE_VERTEX});
        for (const auto& a : d.vertex_buffers[i].attributes)
            attributes.push_back({a.location, i, vertex_format(a.format), a.offset});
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
    // Only the counts are set. Viewport and scissor are dynamic state, so the pointers may stay
    // null, and both have to be set on the command buffer before a draw.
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
    // Widths other than 1.0 need the wideLines device feature, and the zero left by the
    // initialisation would be invalid.
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // Must equal the sample count of the pass the pipeline is used in; the temporary pass below
    // takes the same d.samples.
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(d.samples);
    multisample.alphaToCoverageEnable = d.alpha_to_coverage ? VK_TRUE : VK_FALSE;
    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Without a depth state the structure stays zeroed, which leaves test and writes off, and the
    // pass below gets no depth attachment.
    if (d.depth) {
        depth.depthTestEnable = VK_TRUE;
        depth.depthWriteEnable = d.depth->write ? VK_TRUE : VK_FALSE;
        // The number is passed on unchanged, so the layer's enum has to count as VkCompareOp does,
        // where 1 is LESS and 3 is LESS_OR_EQUAL. Reordering its values would silently change the
        // depth test.
        depth.depthCompareOp = static_cast<VkCompareOp>(static_cast<int>(d.depth->compare));
    }
    VkPipelineColorBlendAttachmentState target{};
    target.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                            VK_COLOR_COMPONENT_A_BIT;
    // Without a blend state blending stays disabled and the fragment's colour replaces the
    // target's.
    if (d.blend) {
        target.blendEnable = VK_TRUE;
        target.srcColorBlendFactor = blend_factor(d.blend->colour.src);
        target.dstColorBlendFactor = blend_factor(d.blend->colour.dst);
        target.colorBlendOp = VK_BLEND_OP_ADD;
        target.srcAlphaBlendFactor = blend_factor(d.blend->alpha.src);
        target.dstAlphaBlendFactor = blend_factor(d.blend->alpha.dst);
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
    // Load and store operations do not affect compatibility, nor does a resolve attachment in a
    // pass with one subpass. The values here are therefore arbitrary, and the pipeline also fits
    // passes that load or resolve.
    auto pass = make_render_pass(core->device, what, d.colour_format, d.samples, LoadOp::Clear, true,
                                         false, depth_format, LoadOp::Clear, true);
    if (!pass) return std::unexpected(report(std::move(pass.error())));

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
    info.layout = static_cast<VkPipelineLayoutImpl&>(*d.layout.impl()).layout;
    info.renderPass = *pass;
    auto p = std::make_shared<VkRenderPipelineImpl>();
    p->core = core;
    VkResult r = vkCreateGraphicsPipelines(core->device, core->pipeline_cache, 1, &info, nullptr, &p->pipeline);
    // The pass is needed just while the pipeline is created. Destroying it before the result is
    // checked covers success and failure with one call.
    vkDestroyRenderPass(core->device, *pass, nullptr);
    if (r != VK_SUCCESS) {
        p->pipeline = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkCreateGraphicsPipelines")));
    }
    return std::shared_ptr<RenderPipelineImpl>(std::move(p));
}

// A compute pipeline needs no render pass or fixed-function state, so one stage and the layout are
// enough. As for render pipelines, the shared pipeline_cache lets the driver reuse earlier
// compilation results.
std::expected<std::shared_ptr<ComputePipelineImpl>, Error> VkDeviceImpl::create_compute_pipeline(
    const std::string& what, const ComputePipelineDesc& d) {
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = static_cast<VkShaderModuleImpl&>(*d.module.impl()).module;
    // Borrowed from d, so the string must live until the creation call below; the name has to
    // match an entry point in the module.
    info.stage.pName = d.entry.c_str();
    info.layout = static_cast<VkPipelineLayoutImpl&>(*d.layout.impl()).layout;
    auto p = std::make_shared<VkComputePipelineImpl>();
    p->core = core;
    if (VkResult r = vkCreateComputePipelines(core->device, core->pipeline_cache, 1, &info, nullptr, &p->pipeline);
        r != VK_SUCCESS) {
        p->pipeline = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkCreateComputePipelines")));
    }
    return std::shared_ptr<ComputePipelineImpl>(std::move(p));
}

}  // namespace vantrel::gpu::detail
