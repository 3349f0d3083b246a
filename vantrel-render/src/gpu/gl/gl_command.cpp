/*
 * Turns recorded render, draw and copy calls into closures that the GL thread later replays in
 * order against one `Exec` state per command buffer. No GL call happens while recording; the
 * closures carry plain values, GL names and raw pointers, and the shared pointers behind them go
 * to the command buffer through `keep` and `use`. The binding setters store into `Exec` and mark
 * it dirty, and a draw then calls `prepare` to apply that state. Pass closures create framebuffers
 * at the start and resolve and delete them at the end, so begin and end must be paired. `finish`
 * hands the list over and ends the recorder's use.
 */
#include <fmt/format.h>

#include <algorithm>

#include "gpu/gl/gl_objects.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::gpu::gl {
namespace {

// Records the commands of one encoder as jobs for the GL thread; a submission runs them in order.
class GlRecorder final : public detail::CommandRecorder {
public:
    explicit GlRecorder(std::string label) : commands_(std::make_shared<GlCommandBufferImpl>()) {
        // `submit` uses this label to name the work when a GL error is reported for it.
        commands_->label = std::move(label);
    }

    // Success here only means the pass was recorded, since no GL call has run yet; errors show up
    // after replay. The targets and their description are read now and copied into locals, because
    // the closure runs after `t` may be gone. A colour view is required, as the closure
    // dereferences it unchecked, while resolve and depth may be null.
    std::expected<void, Error> begin_render_pass(const detail::PassTargets& t) override {
        auto& cb = *commands_;
        for (const auto& v : {t.colour, t.resolve, t.depth})
            if (v) {
                // Keeping the shared pointer is what lets the closure below hold the views as raw
                // pointers.
                cb.keep.push_back(v);
                cb.use(v->texture->shared_from_this());
            }
        const RenderPassDesc& desc = *t.desc;
        const detail::TextureViewImpl* colour = t.colour.get();
        const detail::TextureViewImpl* resolve = t.resolve.get();
        const detail::TextureViewImpl* depth = t.depth.get();
        const bool clear_colour = desc.colour.load == LoadOp::Clear;
        // A depth view must come with a depth description: `desc.depth` is dereferenced here
        // whenever the view is present.
        const bool clear_depth = depth && desc.depth->load == LoadOp::Clear;
        const std::array<double, 4> colour_value = desc.colour.clear;
        const float depth_value = desc.depth ? desc.depth->clear : 1.0f;
        const std::uint32_t width = t.width, height = t.height;
        const std::string what = t.what;
        cb.commands.push_back([=](Exec& x) {
            Functions& gl = x.gl;
            gl.GenFramebuffers(1, &x.framebuffer);
            gl.BindFramebuffer(DRAW_FRAMEBUFFER, x.framebuffer);
            attach(gl, DRAW_FRAMEBUFFER, *colour);
            if (depth) attach(gl, DRAW_FRAMEBUFFER, *depth);
            gl.DrawBuffer(COLOR_ATTACHMENT0);
            // The resolve target gets its own framebuffer now but is only written by the blit in
            // `end_render_pass`. The pass framebuffer is bound again afterwards so that the clear
            // and the draws land in it.
            if (resolve) {
                gl.GenFramebuffers(1, &x.resolve_framebuffer);
                gl.BindFramebuffer(DRAW_FRAMEBUFFER, x.resolve_framebuffer);
                attach(gl, DRAW_FRAMEBUFFER, *resolve);
                gl.DrawBuffer(COLOR_ATTACHMENT0);
                gl.BindFramebuffer(DRAW_FRAMEBUFFER, x.framebuffer);
            }
            // An sRGB view encodes what is written; a unorm view of sRGB texels writes them as they are.
            if (is_srgb(colour->format)) gl.Enable(FRAMEBUFFER_SRGB);
            else gl.Disable(FRAMEBUFFER_SRGB);
            x.width = width;
            x.height = height;
            // The scissor test and the write masks also limit `glClear`. Without these resets,
            // state left by an earlier draw could leave part of the target, or some of its
            // channels, uncleared.
            gl.Disable(SCISSOR_TEST);
            gl.Viewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
            gl.DepthRange(0.0, 1.0);
            GLbitfield clear = 0;
            if (clear_colour) {
                gl.ColorMask(1, 1, 1, 1);
                gl.ClearColor(static_cast<GLfloat>(colour_value[0]), static_cast<GLfloat>(colour_value[1]),
                              static_cast<GLfloat>(colour_value[2]), static_cast<GLfloat>(colour_value[3]));
                clear |= COLOR_BUFFER_BIT;
            }
            if (clear_depth) {
                gl.DepthMask(1);
                gl.ClearDepth(depth_value);
                clear |= DEPTH_BUFFER_BIT;
            }
            if (clear) gl.Clear(clear);
            // A pass starts with no pipeline and no groups, so a draw recorded before
            // `set_render_pipeline` is dropped by `prepare` instead of using the previous pass's
            // pipeline.
            x.pipeline = nullptr;
            x.groups = {};
            x.dirty = true;
        });
        return {};
    }

    // Resolves if the pass had a resolve target, then deletes what `begin_render_pass` created.
    // The stored names return to 0, so a later pass in the same buffer without a resolve target
    // does not blit into a deleted framebuffer.
    void end_render_pass() override {
        commands_->commands.push_back([](Exec& x) {
            Functions& gl = x.gl;
            if (x.resolve_framebuffer) {
                const auto w = static_cast<GLint>(x.width), h = static_cast<GLint>(x.height);
                gl.BindFramebuffer(READ_FRAMEBUFFER, x.framebuffer);
                gl.BindFramebuffer(DRAW_FRAMEBUFFER, x.resolve_framebuffer);
                gl.ReadBuffer(COLOR_ATTACHMENT0);
                // A multisample resolve needs source and destination rectangles of the same size,
                // so both use the pass size: a 640 by 480 pass copies (0, 0, 640, 480) onto
                // itself.
                gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, COLOR_BUFFER_BIT, static_cast<GLenum>(NEAREST));
                gl.BindFramebuffer(READ_FRAMEBUFFER, 0);
                gl.DeleteFramebuffers(1, &x.resolve_framebuffer);
                x.resolve_framebuffer = 0;
            }
            gl.BindFramebuffer(DRAW_FRAMEBUFFER, 0);
            gl.DeleteFramebuffers(1, &x.framebuffer);
            x.framebuffer = 0;
            x.pipeline = nullptr;
        });
    }

    // Compute is refused when its pipelines are made; a pass without them records nothing.
    void begin_compute_pass() override {}
    void end_compute_pass() override {}
    void set_compute_pipeline(const std::shared_ptr<detail::ComputePipelineImpl>&) override {}
    void dispatch(std::uint32_t, std::uint32_t, std::uint32_t) override {}

    void set_render_pipeline(const std::shared_ptr<detail::RenderPipelineImpl>& p) override {
        commands_->keep.push_back(p);
        // The closure stores only this raw pointer; the entry in `keep` holds the pipeline for as
        // long as the command buffer lives.
        const auto* pipeline = static_cast<const GlRenderPipelineImpl*>(p.get());
        commands_->commands.push_back([pipeline](Exec& x) {
            x.pipeline = pipeline;
            x.dirty = true;
        });
    }

    void set_bind_group(bool, std::uint32_t index, const std::shared_ptr<detail::BindGroupImpl>& g) override {
        auto& cb = *commands_;
        cb.keep.push_back(g);
        for (const auto& r : g->resources) {
            if (r.buffer) cb.use(r.buffer);
            if (r.view) cb.use(r.view->texture->shared_from_this());
        }
        const detail::BindGroupImpl* group = g.get();
        cb.commands.push_back([index, group](Exec& x) {
            // An index beyond the array is ignored rather than written out of bounds.
            if (index < x.groups.size()) x.groups[index] = group;
            x.dirty = true;
        });
    }

    void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<detail::BufferImpl>& b,
                           std::uint64_t offset) override {
        commands_->use(b);
        const GLuint name = static_cast<const GlBufferImpl&>(*b).name;
        commands_->commands.push_back([slot, name, offset](Exec& x) {
            if (slot < x.vertex.size()) x.vertex[slot] = {name, offset};
            x.dirty = true;
        });
    }

    void set_index_buffer(const std::shared_ptr<detail::BufferImpl>& b, std::uint64_t offset) override {
        commands_->use(b);
        const GLuint name = static_cast<const GlBufferImpl&>(*b).name;
        commands_->commands.push_back([name, offset](Exec& x) {
            x.index_buffer = name;
            x.index_offset = offset;
            x.dirty = true;
        });
    }

    void set_viewport(float vx, float vy, float width, float height, float min_depth, float max_depth) override {
        // Takes effect at replay without going through `dirty`. It must follow
        // `begin_render_pass`, which sets the viewport to the whole target and the depth range to
        // 0 to 1.
        commands_->commands.push_back([=](Exec& x) {
            // Row 0 of the target is its top row (see gl_objects.hpp), so y needs no flip. A
            // viewport between pixels needs ARB_viewport_array; 3.3 rounds it to whole ones.
            if (x.core.caps.viewport_array) x.gl.ViewportIndexedf(0, vx, vy, width, height);
            else
                x.gl.Viewport(saturate_round<GLint>(vx), saturate_round<GLint>(vy), saturate_round<GLsizei>(width),
                              saturate_round<GLsizei>(height));
            x.gl.DepthRange(min_depth, max_depth);
        });
    }

    void draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
              std::uint32_t first_instance) override {
        commands_->commands.push_back([=](Exec& x) {
            if (!prepare(x, first_instance)) return;
            x.gl.DrawArraysInstanced(x.pipeline->topology, static_cast<GLint>(first_vertex),
                                     static_cast<GLsizei>(vertices), static_cast<GLsizei>(instances));
        });
    }

    void draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                      std::int32_t base_vertex, std::uint32_t first_instance) override {
        commands_->commands.push_back([=](Exec& x) {
            if (!prepare(x, first_instance)) return;
            // With an index buffer bound, GL reads this pointer as a byte offset. Indices are 32
            // bits wide, so offset 256 and first index 6 give 256 + 6 * 4 = 280. The index is
            // widened to 64 bits first so that the product cannot wrap.
            const auto* at = reinterpret_cast<const void*>(
                static_cast<std::uintptr_t>(x.index_offset + std::uint64_t{first_index} * 4));
            x.gl.DrawElementsInstancedBaseVertex(x.pipeline->topology, static_cast<GLsizei>(indices), UNSIGNED_INT,
                                                 at, static_cast<GLsizei>(instances), base_vertex);
        });
    }

    void copy_texture_to_buffer(const std::shared_ptr<detail::TextureImpl>& texture, std::uint32_t mip,
                                std::uint32_t x0, std::uint32_t y0, std::uint32_t width, std::uint32_t height,
                                const std::shared_ptr<detail::BufferImpl>& b, std::uint64_t offset,
                                std::uint32_t bytes_per_row) override {
        commands_->use(texture);
        commands_->use(b);
        const auto& t = static_cast<const GlTextureImpl&>(*texture);
        const GLuint name = t.name, buffer = static_cast<const GlBufferImpl&>(*b).name;
        const TextureFormat format = t.desc.format;
        const PixelFormat pf = pixel_format(format);
        const GlTextureImpl* texture_ptr = &t;
        commands_->commands.push_back([=](Exec& x) {
            Functions& gl = x.gl;
            // Sampling through a view may have narrowed the texture's level range, and the level
            // to read must lie inside it. Opening the range changes the texture and unbinds it
            // from the active unit, so the state is marked dirty for the next draw.
            open_all_levels(gl, *texture_ptr);
            x.dirty = true;
            GLuint fb = 0;
            gl.GenFramebuffers(1, &fb);
            gl.BindFramebuffer(READ_FRAMEBUFFER, fb);
            gl.FramebufferTexture2D(READ_FRAMEBUFFER, is_depth(format) ? DEPTH_ATTACHMENT : COLOR_ATTACHMENT0,
                                    TEXTURE_2D, name, static_cast<GLint>(mip));
            // A depth copy has no colour attachment, and a read buffer naming an empty one would
            // make the framebuffer incomplete.
            gl.ReadBuffer(is_depth(format) ? NONE : COLOR_ATTACHMENT0);
            gl.BindBuffer(PIXEL_PACK_BUFFER, buffer);
            gl.PixelStorei(PACK_ALIGNMENT, 4);
            // GL counts the row length in texels, not bytes: 1024 bytes per row with 4-byte texels
            // gives 256. `bytes_per_row` must be a multiple of the texel size, or the division
            // drops the remainder and the rows drift.
            gl.PixelStorei(PACK_ROW_LENGTH, static_cast<GLint>(bytes_per_row / texel_bytes(format)));
            // The bytes as they are held: no sRGB conversion on the way out.
            gl.Disable(FRAMEBUFFER_SRGB);
            // A pack buffer is bound, so the last argument is a byte offset into it and not a
            // client address.
            gl.ReadPixels(static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height), pf.format, pf.type,
                          reinterpret_cast<void*>(static_cast<std::uintptr_t>(offset)));
            gl.PixelStorei(PACK_ROW_LENGTH, 0);
            gl.BindBuffer(PIXEL_PACK_BUFFER, 0);
            gl.BindFramebuffer(READ_FRAMEBUFFER, 0);
            gl.DeleteFramebuffers(1, &fb);
        });
    }

    void copy_buffer_to_buffer(const std::shared_ptr<detail::BufferImpl>& a, std::uint64_t src_offset,
                               const std::shared_ptr<detail::BufferImpl>& b, std::uint64_t dst_offset,
                               std::uint64_t size) override {
        commands_->use(a);
        commands_->use(b);
        const GLuint from = static_cast<const GlBufferImpl&>(*a).name, to = static_cast<const GlBufferImpl&>(*b).name;
        // The copy targets are separate from the vertex, index and uniform bindings, so draw state
        // stays valid and `dirty` is left alone. If both buffers are the same, the two ranges must
        // not overlap, or GL rejects the copy.
        commands_->commands.push_back([=](Exec& x) {
            x.gl.BindBuffer(COPY_READ_BUFFER, from);
            x.gl.BindBuffer(COPY_WRITE_BUFFER, to);
            x.gl.CopyBufferSubData(COPY_READ_BUFFER, COPY_WRITE_BUFFER, static_cast<GLintptr>(src_offset),
                                   static_cast<GLintptr>(dst_offset), static_cast<GLsizeiptr>(size));
            x.gl.BindBuffer(COPY_READ_BUFFER, 0);
            x.gl.BindBuffer(COPY_WRITE_BUFFER, 0);
        });
    }

    // Moves the command buffer out and leaves `commands_` null, so nothing may be recorded after
    // this call.
    std::expected<std::shared_ptr<detail::CommandBufferImpl>, Error> finish(const std::string&) override {
        return std::shared_ptr<detail::CommandBufferImpl>(std::move(commands_));
    }

private:
    // Returns false when no pipeline is set, and the caller then skips its draw. State is applied
    // here rather than in the setters, so several changes between two draws cost one update.
    static bool prepare(Exec& x, std::uint32_t first_instance) {
        if (!x.pipeline) return false;
        if (x.dirty) apply_draw_state(x);
        // Instance numbering in GL 3.3 starts at 0 whatever the draw asks for, so the first
        // instance reaches the shader as a uniform. It can differ between draws that change no
        // other state, so it is set outside the dirty check. A negative location skips it.
        if (x.pipeline->base_instance >= 0)
            x.gl.Uniform1i(x.pipeline->base_instance, static_cast<GLint>(first_instance));
        return true;
    }

    std::shared_ptr<GlCommandBufferImpl> commands_;
};

}  // namespace

std::expected<std::unique_ptr<detail::CommandRecorder>, Error> GlDeviceImpl::begin_commands(const std::string& label) {
    return std::unique_ptr<detail::CommandRecorder>(std::make_unique<GlRecorder>(label));
}

}  // namespace vantrel::gpu::gl
