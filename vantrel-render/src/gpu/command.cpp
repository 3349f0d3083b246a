/*
 * Records render passes, compute passes and copies into a command buffer, checking each call
 * before it reaches the backend's recorder. The encoder and its passes share one EncoderState,
 * which holds the open pass, the current pipeline and the first error. A bad call returns nothing
 * to the caller: it stores an error, recording goes quiet, and finish reports it. One pass may be
 * open at a time, copies belong outside passes, and a pipeline must be set before bind groups,
 * draws or dispatches. Passes point at the state without owning it, so the encoder must outlive
 * them.
 */
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "gpu/backend.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu {
namespace detail {

// Keeps the first error only, since later ones are often its consequences. Nothing is reported to
// the error scopes here; that waits for finish.
void EncoderState::fail(const std::string& what, const std::string& detail) {
    if (!error) error = gpu_error(ErrorFilter::Validation, kRefused, what, detail, "recording");
}

}  // namespace detail

using detail::level_size;

CommandEncoder::CommandEncoder(std::unique_ptr<detail::EncoderState> s) : state_(std::move(s)) {}
// Moving hands over the pointer and leaves the EncoderState at its heap address, so a pass that is
// open at that moment still points at valid state.
CommandEncoder::CommandEncoder(CommandEncoder&&) noexcept = default;
CommandEncoder& CommandEncoder::operator=(CommandEncoder&&) noexcept = default;
CommandEncoder::~CommandEncoder() = default;

// Returns a pass in every case, even after an error, so the caller can go on without testing. The
// checks run on after a failure, which is harmless because just the first one is kept.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDesc& desc) {
    detail::EncoderState& s = *state_;
    const std::string what = fmt::format("render pass {} of {}", detail::quoted(desc.label), detail::quoted(s.label));
    if (s.in_pass) s.fail(what, "a pass is already open");
    // Set before the checks, so that even a refused pass counts as open and is closed by its own
    // end.
    s.in_pass = true;
    s.compute = false;
    // A pipeline from an earlier pass must not satisfy the checks of this one.
    s.pipeline.reset();
    // The colour attachment is required: size, sample count and format of the pass are all taken
    // from it.
    const auto& colour = desc.colour.view.impl();
    if (!colour) {
        s.fail(what, "no colour attachment");
        return RenderPass(state_.get());
    }
    auto attachment_check = [&](const detail::TextureViewImpl& v, const char* role) {
        if (!(v.usage & texture_usage::render_attachment))
            s.fail(what, fmt::format("the {} texture {} was not made with render_attachment use", role,
                                     detail::quoted(v.texture->desc.label)));
        // An attachment is a single image to draw into, so a view over several mip levels cannot
        // serve.
        if (v.mip_count != 1) s.fail(what, fmt::format("the {} view covers {} levels", role, v.mip_count));
    };
    attachment_check(*colour, "colour");
    if (is_depth(colour->format)) s.fail(what, "the colour attachment has a depth format");
    // The size is that of the level viewed, not of the whole texture: level 2 of a 256 × 128
    // texture gives a pass of 64 × 32.
    const std::uint32_t width = level_size(colour->texture->desc.width, colour->base_mip);
    const std::uint32_t height = level_size(colour->texture->desc.height, colour->base_mip);
    const std::uint32_t samples = colour->texture->desc.samples;
    auto same_size = [&](const detail::TextureViewImpl& v, const char* role) {
        if (level_size(v.texture->desc.width, v.base_mip) != width ||
            level_size(v.texture->desc.height, v.base_mip) != height)
            s.fail(what, fmt::format("the {} attachment differs in size from the colour attachment", role));
    };
    const auto& resolve = desc.colour.resolve.impl();
    if (resolve) {
        attachment_check(*resolve, "resolve");
        same_size(*resolve, "resolve");
        // Resolving merges several samples into one, so the source needs at least two and the
        // target exactly one.
        if (samples < 2) s.fail(what, "a resolve target for a single-sample attachment");
        if (resolve->texture->desc.samples != 1) s.fail(what, "the resolve target is multisampled");
        if (resolve->format != colour->format) s.fail(what, "the resolve target differs in format");
    }
    std::optional<TextureFormat> depth_format;
    // The conditional makes a temporary shared_ptr, and binding it to a const reference keeps it
    // alive to the end of the function.
    const auto& depth = desc.depth ? desc.depth->view.impl() : nullptr;
    if (desc.depth && !depth) s.fail(what, "a depth attachment without a view");
    if (depth) {
        attachment_check(*depth, "depth");
        same_size(*depth, "depth");
        if (!is_depth(depth->format)) s.fail(what, "the depth attachment has a colour format");
        if (depth->texture->desc.samples != samples) s.fail(what, "the depth attachment differs in sample count");
        depth_format = depth->format;
    }
    // Remembered for set_pipeline, which accepts only pipelines made for the same formats and
    // sample count.
    s.pass_colour_format = colour->format;
    s.pass_samples = samples;
    s.pass_depth_format = depth_format;
    // The gate used throughout: checks and bookkeeping go on after an error, but the recorder is
    // not called.
    if (!s.usable()) return RenderPass(state_.get());
    // Holds a pointer to the caller's desc, so it is good only for the duration of the call below.
    detail::PassTargets targets{what, &desc, colour, resolve, depth, width, height, samples};
    // The backend's error is stored as it is, which keeps its own kind; fail would turn it into a
    // validation error.
    if (auto begun = s.recorder->begin_render_pass(targets); !begun) {
        s.error = std::move(begun.error());
        return RenderPass(state_.get());
    }
    RenderPass rp(state_.get());
    // The pass starts with a viewport over the whole attachment, so callers need one of their own
    // only to draw into a part.
    rp.set_viewport(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    return rp;
}

// Opens a compute pass with no pipeline and no groups bound, whatever an earlier pass left. The
// label serves error messages only and is not given to the recorder.
ComputePass CommandEncoder::begin_compute_pass(std::string_view label) {
    detail::EncoderState& s = *state_;
    const std::string what = fmt::format("compute pass {} of {}", detail::quoted(label), detail::quoted(s.label));
    if (s.in_pass) s.fail(what, "a pass is already open");
    s.in_pass = true;
    s.compute = true;
    s.compute_pipeline.reset();
    s.compute_bound.clear();
    if (s.usable()) s.recorder->begin_compute_pass();
    return ComputePass(state_.get());
}

// Copies a region of one mip level into a buffer, with rows bytes_per_row apart. All limits are
// checked here, so the recorder gets only non-empty regions that lie inside both the level and the
// buffer.
void CommandEncoder::copy_texture_to_buffer(const Texture& src, std::uint32_t mip, std::uint32_t x, std::uint32_t y,
                                            std::uint32_t width, std::uint32_t height, const Buffer& dst,
                                            std::uint64_t offset, std::uint32_t bytes_per_row) {
    detail::EncoderState& s = *state_;
    const auto& t = src.impl();
    const auto& b = dst.impl();
    const std::string what = fmt::format("copy in {}", detail::quoted(s.label));
    // Vulkan does not allow copy commands inside a render pass; the same rule is kept here for
    // compute passes.
    if (s.in_pass) return s.fail(what, s.compute ? "a compute pass is open" : "a render pass is open");
    if (!t || !b) return s.fail(what, "no texture or no buffer");
    const TextureDesc& d = t->desc;
    const std::uint32_t texel = texel_bytes(d.format);
    if (!(d.usage & texture_usage::copy_src))
        return s.fail(what, fmt::format("texture {} was not made with copy_src use", detail::quoted(d.label)));
    if (!(b->desc.usage & buffer_usage::copy_dst))
        return s.fail(what, fmt::format("buffer {} was not made with copy_dst use", detail::quoted(b->desc.label)));
    if (d.samples > 1) return s.fail(what, "a multisample texture is not copied");
    if (mip >= d.mip_levels) return s.fail(what, fmt::format("level {} of {}", mip, d.mip_levels));
    const std::uint32_t lw = level_size(d.width, mip), lh = level_size(d.height, mip);
    // Written with subtraction so that large values cannot wrap: in a level 64 wide, x = 60 leaves
    // room for a width of 4, and 5 is refused.
    if (x > lw || width > lw - x || y > lh || height > lh - y)
        return s.fail(what, fmt::format("region {}, {}, {} × {} outside {} × {}", x, y, width, height, lw, lh));
    // Vulkan counts the row length in texels, so the pitch must divide evenly. For 100 texels of 4
    // bytes, 400 and 512 pass, while 402 is not a multiple and 396 is too short. The product is
    // taken in 64 bits so it cannot wrap.
    if (bytes_per_row % texel != 0 || bytes_per_row < std::uint64_t{width} * texel)
        return s.fail(what, fmt::format("{} bytes per row for {} texels of {} bytes", bytes_per_row, width, texel));
    if (offset % texel != 0) return s.fail(what, fmt::format("offset {} is not a multiple of {}", offset, texel));
    // Must come before the next line, where height - 1 would wrap for a height of 0.
    if (width == 0 || height == 0) return;
    // The last row needs no padding after it. For 100 × 3 texels of 4 bytes at 512 bytes per row
    // this is 512 · 2 + 400 = 1424, not 1536.
    const std::uint64_t need = std::uint64_t{bytes_per_row} * (height - 1) + std::uint64_t{width} * texel;
    if (offset > b->desc.size || need > b->desc.size - offset)
        return s.fail(what, fmt::format("{} bytes at offset {} run past buffer {} of {}", need, offset,
                                        detail::quoted(b->desc.label), b->desc.size));
    if (!s.usable()) return;
    s.recorder->copy_texture_to_buffer(t, mip, x, y, width, height, b, offset, bytes_per_row);
}

// Copies within one buffer are allowed as long as the two ranges do not touch the same bytes.
void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst,
                                           std::uint64_t dst_offset, std::uint64_t size) {
    detail::EncoderState& s = *state_;
    const auto& a = src.impl();
    const auto& b = dst.impl();
    const std::string what = fmt::format("copy in {}", detail::quoted(s.label));
    if (s.in_pass) return s.fail(what, s.compute ? "a compute pass is open" : "a render pass is open");
    if (!a || !b) return s.fail(what, "a buffer is missing");
    if (!(a->desc.usage & buffer_usage::copy_src) || !(b->desc.usage & buffer_usage::copy_dst))
        return s.fail(what, "the buffers lack copy_src or copy_dst use");
    if (src_offset > a->desc.size || size > a->desc.size - src_offset || dst_offset > b->desc.size ||
        size > b->desc.size - dst_offset)
        return s.fail(what, fmt::format("{} bytes run past a buffer", size));
    // Both ends are exclusive. With source 0 and target 64 in one buffer, 64 bytes pass and 65 are
    // refused. The sums cannot overflow, because the test above has already held both ranges
    // within the buffers.
    if (a == b && src_offset < dst_offset + size && dst_offset < src_offset + size)
        return s.fail(what, "the ranges overlap");
    if (size == 0 || !s.usable()) return;
    s.recorder->copy_buffer_to_buffer(a, src_offset, b, dst_offset, size);
}

// Ends the encoder and gives either the command buffer or the first error found while recording.
// It is the one place where recording errors reach the device's error scopes.
std::expected<CommandBuffer, Error> CommandEncoder::finish() {
    detail::EncoderState& s = *state_;
    const std::string what = fmt::format("command buffer {}", detail::quoted(s.label));
    // After a successful finish this is what a second call returns; after a failed one the older
    // error stays and is returned again.
    if (s.finished) s.fail(what, "the encoder was finished before");
    // A pass left open is an error and is not closed here, so passes must end or go out of scope
    // before this call.
    if (s.in_pass) s.fail(what, s.compute ? "a compute pass is still open" : "a render pass is still open");
    if (s.error) {
        s.finished = true;
        return std::unexpected(s.device->report(*s.error));
    }
    // Set before the backend is asked, so a failure there uses up the encoder too.
    s.finished = true;
    auto commands = s.recorder->finish(what);
    s.recorder.reset();
    if (!commands) return std::unexpected(s.device->report(std::move(commands.error())));
    return CommandBuffer(std::move(*commands));
}

// The source is left with no state, so its destructor does not end the pass that now belongs to
// the new object.
RenderPass::RenderPass(RenderPass&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}

// A pass that goes out of scope closes itself; calling end first makes this do nothing.
RenderPass::~RenderPass() {
    if (state_ && state_->in_pass) end();
}

// The flag and pipeline are reset even when recording has failed, so the encoder's bookkeeping
// stays right. Dropping the pointer at the end makes later calls on this pass do nothing, without
// an error.
void RenderPass::end() {
    if (!state_ || !state_->in_pass) return;
    state_->in_pass = false;
    state_->pipeline.reset();
    if (state_->usable()) state_->recorder->end_render_pass();
    state_ = nullptr;
}

void RenderPass::set_pipeline(const RenderPipeline& pipeline) {
    if (!state_) return;  // the pass has ended
    detail::EncoderState& s = *state_;
    const auto& p = pipeline.impl();
    const std::string what = fmt::format("render pass of {}", detail::quoted(s.label));
    if (!p) return s.fail(what, "no pipeline");
    // The pass's depth format is empty when it has no depth attachment, so a pipeline that expects
    // depth is refused there as well.
    if (p->colour_format != s.pass_colour_format || p->samples != s.pass_samples ||
        p->depth_format != s.pass_depth_format)
        return s.fail(what, fmt::format("pipeline {} does not fit the pass's attachments", detail::quoted(p->label)));
    // Kept for the layout test in set_bind_group and the pipeline test in the draws. A refused
    // pipeline never gets here, so the previous one stays set.
    s.pipeline = p;
    if (!s.usable()) return;
    s.recorder->set_render_pipeline(p);
}

// Needs the pipeline first, because its layout says which group layout belongs at each index.
void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& group) {
    if (!state_) return;  // the pass has ended
    detail::EncoderState& s = *state_;
    const auto& g = group.impl();
    const std::string what = fmt::format("render pass of {}", detail::quoted(s.label));
    if (!s.pipeline) return s.fail(what, "a bind group before the pipeline");
    if (!g) return s.fail(what, "no bind group");
    const auto& groups = s.pipeline->layout->groups;
    if (index >= groups.size() || groups[index] != g->layout)
        return s.fail(what, fmt::format("bind group {} does not fit the pipeline's layout", index));
    if (!s.usable()) return;
    // The flag tells the recorder which kind of pipeline the group is for: false for render, true
    // for compute.
    s.recorder->set_bind_group(false, index, g);
}

void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset) {
    if (!state_) return;  // the pass has ended
    detail::EncoderState& s = *state_;
    const auto& b = buffer.impl();
    const std::string what = fmt::format("render pass of {}", detail::quoted(s.label));
    if (!b || !(b->desc.usage & buffer_usage::vertex) || offset > b->desc.size)
        return s.fail(what, fmt::format("vertex buffer {} unusable", slot));
    if (!s.usable()) return;
    s.recorder->set_vertex_buffer(slot, b, offset);
}

void RenderPass::set_index_buffer(const Buffer& buffer, std::uint64_t offset) {
    if (!state_) return;  // the pass has ended
    detail::EncoderState& s = *state_;
    const auto& b = buffer.impl();
    const std::string what = fmt::format("render pass of {}", detail::quoted(s.label));
    // The offset must be a multiple of 4 as well as within the buffer: 8 passes, 6 does not.
    if (!b || !(b->desc.usage & buffer_usage::index) || offset > b->desc.size || offset % 4 != 0)
        return s.fail(what, "index buffer unusable");
    if (!s.usable()) return;
    s.recorder->set_index_buffer(b, offset);
}

void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
    if (!state_) return;  // the pass has ended
    detail::EncoderState& s = *state_;
    const std::string what = fmt::format("render pass of {}", detail::quoted(s.label));
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too. The depth test below does the same.
    if (!(width > 0.0f) || !(height > 0.0f))
        return s.fail(what, fmt::format("viewport of {} × {}", width, height));
    if (!(min_depth >= 0.0f && min_depth <= max_depth && max_depth <= 1.0f))
        return s.fail(what, fmt::format("depth range {} to {}", min_depth, max_depth));
    if (!s.usable()) return;
    s.recorder->set_viewport(x, y, width, height, min_depth, max_depth);
}

void RenderPass::draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
                      std::uint32_t first_instance) {
    if (!state_) return;
    detail::EncoderState& s = *state_;
    if (!s.pipeline)
        return s.fail(fmt::format("render pass of {}", detail::quoted(s.label)), "draw without a pipeline");
    if (!s.usable()) return;
    s.recorder->draw(vertices, instances, first_vertex, first_instance);
}

// base_vertex is signed, since it is added to each index read and may shift it downwards.
void RenderPass::draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                              std::int32_t base_vertex, std::uint32_t first_instance) {
    if (!state_) return;
    detail::EncoderState& s = *state_;
    if (!s.pipeline)
        return s.fail(fmt::format("render pass of {}", detail::quoted(s.label)), "draw without a pipeline");
    if (!s.usable()) return;
    s.recorder->draw_indexed(indices, instances, first_index, base_vertex, first_instance);
}

ComputePass::ComputePass(ComputePass&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}

ComputePass::~ComputePass() {
    if (state_ && state_->in_pass) end();
}

void ComputePass::end() {
    if (!state_ || !state_->in_pass) return;
    state_->in_pass = false;
    // Together with in_pass this picks the wording of later messages, which tell an open compute
    // pass from a render pass.
    state_->compute = false;
    state_->compute_pipeline.reset();
    state_->compute_bound.clear();
    if (state_->usable()) state_->recorder->end_compute_pass();
    state_ = nullptr;
}

void ComputePass::set_pipeline(const ComputePipeline& pipeline) {
    if (!state_) return;  // the pass has ended
    detail::EncoderState& s = *state_;
    const auto& p = pipeline.impl();
    if (!p) return s.fail(fmt::format("compute pass of {}", detail::quoted(s.label)), "no pipeline");
    s.compute_pipeline = p;
    // Setting a pipeline forgets all bound groups, even if it is the same pipeline, so they must
    // be bound again before the next dispatch.
    s.compute_bound.clear();
    if (!s.usable()) return;
    s.recorder->set_compute_pipeline(p);
}

void ComputePass::set_bind_group(std::uint32_t index, const BindGroup& group) {
    if (!state_) return;  // the pass has ended
    detail::EncoderState& s = *state_;
    const auto& g = group.impl();
    const std::string what = fmt::format("compute pass of {}", detail::quoted(s.label));
    if (!s.compute_pipeline) return s.fail(what, "a bind group before the pipeline");
    if (!g) return s.fail(what, "no bind group");
    const auto& groups = s.compute_pipeline->layout->groups;
    if (index >= groups.size() || groups[index] != g->layout)
        return s.fail(what, fmt::format("bind group {} does not fit the pipeline's layout", index));
    // Groups may be bound in any order. Binding index 2 first grows the list to 3 and leaves 0 and
    // 1 empty, which dispatch_workgroups then finds missing.
    if (s.compute_bound.size() <= index) s.compute_bound.resize(index + 1);
    s.compute_bound[index] = g->layout;
    if (!s.usable()) return;
    s.recorder->set_bind_group(true, index, g);
}

void ComputePass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    if (!state_) return;
    detail::EncoderState& s = *state_;
    const std::string what = fmt::format("compute pass of {}", detail::quoted(s.label));
    if (!s.compute_pipeline) return s.fail(what, "dispatch without a pipeline");
    const auto& groups = s.compute_pipeline->layout->groups;
    // Every group the layout lists must have been bound since the last set_pipeline. A list that
    // is too short and a gap in its middle both count as missing.
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (i >= s.compute_bound.size() || s.compute_bound[i] != groups[i])
            return s.fail(what, fmt::format("bind group {} is not bound", i));
    const auto count = s.device->limits().max_compute_workgroup_count;
    const std::uint32_t asked[3] = {x, y, z};
    // Each axis is held to its own limit, and a count of 0 is an error instead of an empty
    // dispatch, so 8 × 0 × 1 is refused.
    for (std::size_t i = 0; i < 3; ++i)
        if (asked[i] == 0 || asked[i] > count[i])
            return s.fail(what, fmt::format("{} × {} × {} workgroups (at most {} × {} × {})", x, y, z, count[0],
                                            count[1], count[2]));
    if (!s.usable()) return;
    s.recorder->dispatch(x, y, z);
}

}  // namespace vantrel::gpu
