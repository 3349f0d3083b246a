/*
 * Records render, compute and copy work into one Vulkan command buffer. begin_commands opens the
 * buffer and wraps it in a recorder, calls on the recorder append commands, and finish closes the
 * buffer and hands it over. While recording, the objects a command refers to are registered with
 * the command buffer, so they are not lost before it has run. Ordering between passes and copies
 * rests on full barriers at their edges rather than on tracking single resources. A pipeline must
 * be set before its bind groups, because they are bound with the layout it leaves behind.
 */
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "gpu/vulkan/vulkan_objects.hpp"

namespace vantrel::gpu::detail {

// Holds the render pass and framebuffer made for one begin_render_pass. The command buffer keeps a
// reference, so they are destroyed only after it lets go of them.
PassObjects::~PassObjects() {
    if (framebuffer) vkDestroyFramebuffer(core->device, framebuffer, nullptr);
    if (pass) vkDestroyRenderPass(core->device, pass, nullptr);
}

namespace {

// Records into one Vulkan command buffer.
class VkRecorder final : public CommandRecorder {
public:
    // cb_ is read from commands_, which works because commands_ is declared first and so is
    // initialised first; the parameter has been moved from by then.
    explicit VkRecorder(std::shared_ptr<VkCommandBufferImpl> cb) : commands_(std::move(cb)), cb_(commands_->buffer) {}

    std::expected<void, Error> begin_render_pass(const PassTargets& t) override {
        const RenderPassDesc& desc = *t.desc;
        auto objects = std::make_shared<PassObjects>();
        objects->core = commands_->core;
        // Stays empty without a depth target, and the depth load and store values passed below are
        // then mere fillers.
        std::optional<TextureFormat> depth_format;
        if (t.depth) depth_format = t.depth->format;
        auto pass = make_render_pass(objects->core->device, t.what, t.colour->format, t.samples, desc.colour.load,
                                     desc.colour.store, t.resolve != nullptr, depth_format,
                                     desc.depth ? desc.depth->load : LoadOp::Clear,
                                     desc.depth ? desc.depth->store : false);
        if (!pass) return std::unexpected(std::move(pass.error()));
        objects->pass = *pass;
        // The order colour, depth, resolve has to match the attachments of the render pass, and
        // the clear values further down are indexed by it too.
        std::vector<VkImageView> views{vk(*t.colour).view};
        if (t.depth) views.push_back(vk(*t.depth).view);
        if (t.resolve) views.push_back(vk(*t.resolve).view);
        VkFramebufferCreateInfo fb{};
        fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb.renderPass = objects->pass;
        fb.attachmentCount = static_cast<std::uint32_t>(views.size());
        fb.pAttachments = views.data();
        fb.width = t.width;
        fb.height = t.height;
        fb.layers = 1;
        if (VkResult r = vkCreateFramebuffer(objects->core->device, &fb, nullptr, &objects->framebuffer);
            r != VK_SUCCESS) {
            // With the handle null, dropping the objects on return destroys just the render pass.
            objects->framebuffer = VK_NULL_HANDLE;
            return std::unexpected(vk_error(r, t.what, "vkCreateFramebuffer", "recording"));
        }
        auto& cb = *commands_;
        cb.keep.push_back(objects);
        // The views are kept as well as their textures, since the framebuffer refers to the views
        // themselves. Absent targets are null and skipped.
        for (const auto& v : {t.colour, t.resolve, t.depth})
            if (v) {
                cb.keep.push_back(v);
                cb.use(v->texture->shared_from_this());
            }
        // One slot for each possible attachment. Colour is 0 and depth, when present, is 1; the
        // slot of a resolve target stays zero. With colour and resolve but no depth, two values
        // are passed and the second is that zero.
        VkClearValue clears[3]{};
        for (std::size_t i = 0; i < 4; ++i) clears[0].color.float32[i] = static_cast<float>(desc.colour.clear[i]);
        if (t.depth) clears[1].depthStencil = {desc.depth->clear, 0};
        VkRenderPassBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        begin.renderPass = objects->pass;
        begin.framebuffer = objects->framebuffer;
        begin.renderArea = {{0, 0}, {t.width, t.height}};
        begin.clearValueCount = static_cast<std::uint32_t>(views.size());
        begin.pClearValues = clears;
        // Recorded before the pass begins, because inside a render pass Vulkan restricts barriers
        // to declared self-dependencies.
        full_barrier(cb_);
        vkCmdBeginRenderPass(cb_, &begin, VK_SUBPASS_CONTENTS_INLINE);
        // Covers the whole target, so draws are not cut off by a scissor left from an earlier
        // pass. The viewport is not set here and needs its own call.
        const VkRect2D scissor{{0, 0}, {t.width, t.height}};
        vkCmdSetScissor(cb_, 0, 1, &scissor);
        return {};
    }

    // The barrier comes after the pass has ended and makes its results available to the commands
    // that follow.
    void end_render_pass() override {
        vkCmdEndRenderPass(cb_);
        full_barrier(cb_);
    }

    // Vulkan has no compute pass object, so a compute pass is only the stretch between two
    // barriers. No barrier is recorded between the dispatches inside it.
    void begin_compute_pass() override { full_barrier(cb_); }
    void end_compute_pass() override { full_barrier(cb_); }

    void set_render_pipeline(const std::shared_ptr<RenderPipelineImpl>& p) override {
        vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, static_cast<VkRenderPipelineImpl&>(*p).pipeline);
        // Remembered for set_bind_group. Render and compute pipelines share this one member, so it
        // always belongs to the pipeline set last.
        layout_ = static_cast<VkPipelineLayoutImpl&>(*p->layout).layout;
        commands_->keep.push_back(p);
    }

    void set_compute_pipeline(const std::shared_ptr<ComputePipelineImpl>& p) override {
        vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, static_cast<VkComputePipelineImpl&>(*p).pipeline);
        layout_ = static_cast<VkPipelineLayoutImpl&>(*p->layout).layout;
        commands_->keep.push_back(p);
    }

    // Binds with the layout of the pipeline set last, which must therefore be of the kind that the
    // compute flag names.
    void set_bind_group(bool compute, std::uint32_t index, const std::shared_ptr<BindGroupImpl>& g) override {
        vkCmdBindDescriptorSets(cb_, compute ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS,
                                layout_, index, 1, &static_cast<VkBindGroupImpl&>(*g).set, 0, nullptr);
        auto& cb = *commands_;
        cb.keep.push_back(g);
        // Keeping the group is not enough to record use of what it refers to, so each buffer and
        // each view's texture is registered as well.
        for (const auto& r : g->resources) {
            if (r.buffer) cb.use(r.buffer);
            if (r.view) cb.use(r.view->texture->shared_from_this());
        }
    }

    void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<BufferImpl>& b, std::uint64_t offset) override {
        const VkDeviceSize off = offset;
        vkCmdBindVertexBuffers(cb_, slot, 1, &vk(*b).buffer, &off);
        commands_->use(b);
    }

    void set_index_buffer(const std::shared_ptr<BufferImpl>& b, std::uint64_t offset) override {
        // Indices are read as 32-bit values, and draw_indexed counts its first index in those
        // units from this offset.
        vkCmdBindIndexBuffer(cb_, vk(*b).buffer, offset, VK_INDEX_TYPE_UINT32);
        commands_->use(b);
    }

    void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) override {
        // Flipped: the shaders' clip space has y pointing up.
        const VkViewport v{x, y + height, width, -height, min_depth, max_depth};
        vkCmdSetViewport(cb_, 0, 1, &v);
    }

    void draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
              std::uint32_t first_instance) override {
        vkCmdDraw(cb_, vertices, instances, first_vertex, first_instance);
    }

    void draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                      std::int32_t base_vertex, std::uint32_t first_instance) override {
        vkCmdDrawIndexed(cb_, indices, instances, first_index, base_vertex, first_instance);
    }

    void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override { vkCmdDispatch(cb_, x, y, z); }

    // Copies a region of one level into a buffer, as for reading pixels back. It has to be
    // recorded outside a render pass, where copies are not allowed.
    void copy_texture_to_buffer(const std::shared_ptr<TextureImpl>& texture, std::uint32_t mip, std::uint32_t x,
                                std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                const std::shared_ptr<BufferImpl>& b, std::uint64_t offset,
                                std::uint32_t bytes_per_row) override {
        VkTextureImpl& t = vk(*texture);
        VkBufferImageCopy region{};
        region.bufferOffset = offset;
        // Vulkan counts the row length in texels, not bytes: 1024 bytes per row at 4 bytes a texel
        // gives 256.
        region.bufferRowLength = bytes_per_row / texel_bytes(t.desc.format);
        region.imageSubresource = {t.aspect, mip, 0, 1};
        region.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
        region.imageExtent = {width, height, 1};
        // Lets earlier writes to the texture and the buffer finish before the level changes layout
        // and is read.
        full_barrier(cb_);
        copy_layout(cb_, t, mip, 1, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        vkCmdCopyImageToBuffer(cb_, t.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, vk(*b).buffer, 1, &region);
        // Back to GENERAL, the layout in which the other commands expect the level.
        copy_layout(cb_, t, mip, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
        commands_->use(texture);
        commands_->use(b);
    }

    void copy_buffer_to_buffer(const std::shared_ptr<BufferImpl>& a, std::uint64_t src_offset,
                               const std::shared_ptr<BufferImpl>& b, std::uint64_t dst_offset,
                               std::uint64_t size) override {
        const VkBufferCopy region{src_offset, dst_offset, size};
        // Makes earlier writes to the source visible to the copy and keeps it from overtaking
        // earlier uses of the destination.
        full_barrier(cb_);
        vkCmdCopyBuffer(cb_, vk(*a).buffer, vk(*b).buffer, 1, &region);
        commands_->use(a);
        commands_->use(b);
    }

    // Ends recording and gives the command buffer away. After success the recorder no longer holds
    // it, so nothing more may be recorded; after a failure it stays here and is released with the
    // recorder.
    std::expected<std::shared_ptr<CommandBufferImpl>, Error> finish(const std::string& what) override {
        // Has to precede vkEndCommandBuffer, after which the buffer takes no more commands.
        full_barrier(cb_, true);
        if (VkResult r = vkEndCommandBuffer(cb_); r != VK_SUCCESS)
            return std::unexpected(vk_error(r, what, "vkEndCommandBuffer", "recording"));
        return std::shared_ptr<CommandBufferImpl>(std::move(commands_));
    }

private:
    // Must stay declared before cb_, which is initialised from it.
    std::shared_ptr<VkCommandBufferImpl> commands_;
    VkCommandBuffer cb_;
    // Null until a pipeline is set, so a bind group cannot come first.
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
};

}  // namespace

std::expected<std::unique_ptr<CommandRecorder>, Error> VkDeviceImpl::begin_commands(const std::string& label) {
    auto cb = begin_vk_commands(core, label);
    if (!cb) return std::unexpected(std::move(cb.error()));
    return std::unique_ptr<CommandRecorder>(std::make_unique<VkRecorder>(std::move(*cb)));
}

}  // namespace vantrel::gpu::detail
