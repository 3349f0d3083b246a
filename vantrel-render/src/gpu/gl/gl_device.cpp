/*
 * Creates and destroys GL objects, queues uploads and submissions, and reads buffers back, with
 * the GL calls made in jobs on the core's thread. Creation and readback use `call` and wait for
 * the result, while writes, submissions and deletions use `post` and return at once. Queued writes
 * and submissions share one rising index; `completed` records how far the thread has come, and
 * `retire` uses it to release finished command buffers and report errors collected meanwhile.
 * `queue_mutex` keeps index order equal to queue order, and `failures_mutex` guards the errors
 * passed back from the thread.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "gpu/gl/gl_objects.hpp"

namespace vantrel::gpu::gl {

// Deletion is posted because this destructor may run on another thread. The name is copied into
// the job, which can run after the object is gone. A name of 0 means creation did not finish and
// there is nothing to delete.
GlBufferImpl::~GlBufferImpl() {
    if (name) core->thread->post([n = name](Functions& gl) { gl.DeleteBuffers(1, &n); });
}

GlTextureImpl::~GlTextureImpl() {
    // The default view points back at this texture without owning it, so it goes first.
    default_view.reset();
    if (name) core->thread->post([n = name](Functions& gl) { gl.DeleteTextures(1, &n); });
}

GlSamplerImpl::~GlSamplerImpl() {
    if (name) core->thread->post([n = name](Functions& gl) { gl.DeleteSamplers(1, &n); });
}

GlRenderPipelineImpl::~GlRenderPipelineImpl() {
    if (program) core->thread->post([p = program](Functions& gl) { gl.DeleteProgram(p); });
}

GlDeviceImpl::~GlDeviceImpl() {
    // Queued jobs capture `this` and write to `completed` and `failures`, so they must have run
    // before the members are destroyed.
    wait_for(last_index);
    in_flight.clear();
}

// The caller must hold `queue_mutex`. Taking the index and posting under one lock makes jobs run
// in index order, so once `completed` is 8, job 7 has finished too. The return value is the index
// to wait for.
std::uint64_t GlDeviceImpl::queue_locked(const std::string& what, std::function<void(Functions&)> job) {
    const std::uint64_t index = ++last_index;
    core->thread->post([this, index, what, job = std::move(job)](Functions& gl) {
        job(gl);
        // The error is stored before `completed` moves on, so a thread that sees this index as
        // done will also find its failure. A failed job still advances the index, so it does not
        // hold back the release of later work.
        if (auto e = check(gl, what, "running")) {
            std::lock_guard lock(failures_mutex);
            failures.push_back(std::move(*e));
        }
        completed.store(index);
    });
    return index;
}

// Must be called without `queue_mutex` held, since it takes that lock itself; the methods here
// call it before locking.
void GlDeviceImpl::retire() {
    {
        std::lock_guard lock(queue_mutex);
        // Buffers are queued in rising index order, so the loop can stop at the first unfinished
        // one. With indices 3, 5 and 6 waiting and 5 completed, it releases 3 and 5. Gaps come
        // from writes, which use the same counter.
        const std::uint64_t done = completed.load();
        while (!in_flight.empty() && in_flight.front()->index <= done) in_flight.pop_front();
    }
    std::vector<Error> errors;
    {
        std::lock_guard lock(failures_mutex);
        // The list is swapped out under the lock and reported after it is released, so the GL
        // thread is not blocked while errors are being handled.
        errors = std::exchange(failures, {});
    }
    for (auto& message : core->thread->take_failures())
        errors.push_back(detail::gpu_error(ErrorFilter::Internal, kGlFailed, "queued work", message, "running"));
    for (auto& e : errors) (void)report(std::move(e));
}

std::uint64_t GlDeviceImpl::submit(std::span<const std::shared_ptr<detail::CommandBufferImpl>> buffers) {
    retire();
    std::lock_guard lock(queue_mutex);
    for (const auto& cb : buffers) {
        // The exchange marks and tests in one step, so a buffer runs at most once even if it is
        // listed twice or submitted from two threads. Null entries are skipped.
        if (!cb || cb->submitted.exchange(true)) continue;
        auto* commands = static_cast<GlCommandBufferImpl*>(cb.get());
        // The job holds a raw pointer to the commands. The entry in `in_flight` keeps them alive,
        // and `retire` drops it only after `completed` reaches this index, which happens once the
        // job has returned. Each buffer gets a fresh `Exec`, so no recorded bindings carry over
        // from one buffer to the next.
        cb->index = queue_locked(detail::quoted(cb->label), [this, commands](Functions& gl) {
            Exec x{gl, *core};
            for (auto& command : commands->commands) command(x);
        });
        for (const auto& t : cb->tracked) t->last_use.store(cb->index);
        in_flight.push_back(cb);
    }
    // If every entry was skipped, this is still the index of the latest queued work, so waiting
    // for it is valid.
    return last_index;
}

// The empty call queues behind the work already posted and returns once the GL thread reaches it,
// so it may wait for more than `index`. If the index is already completed, it only retires.
void GlDeviceImpl::wait_for(std::uint64_t index) {
    if (completed.load() < index)
        (void)core->thread->call([](Functions&) -> std::expected<void, Error> { return {}; });
    retire();
}

// Copies the whole buffer into `shadow` and returns a span over that memory. The span is good only
// while the buffer lives, and the next `map_read` of the same buffer overwrites its bytes.
std::expected<std::span<const std::uint8_t>, Error> GlDeviceImpl::map_read(
    const std::shared_ptr<detail::BufferImpl>& buffer) {
    auto& b = static_cast<GlBufferImpl&>(*buffer);
    const std::string what = fmt::format("buffer {}", detail::quoted(b.desc.label));
    b.shadow.resize(static_cast<std::size_t>(b.desc.size));
    // Queued behind every earlier submission, so the bytes are theirs.
    auto read = core->thread->call([&](Functions& gl) -> std::expected<void, Error> {
        gl.BindBuffer(COPY_READ_BUFFER, b.name);
        gl.GetBufferSubData(COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(b.desc.size), b.shadow.data());
        gl.BindBuffer(COPY_READ_BUFFER, 0);
        if (auto e = check(gl, what, "mapping")) return std::unexpected(std::move(*e));
        return {};
    });
    // Errors from earlier queued work are reported before this read's own error, which keeps them
    // in the order they happened.
    retire();
    if (!read) return std::unexpected(report(std::move(read.error())));
    return std::span<const std::uint8_t>(b.shadow);
}

std::expected<std::shared_ptr<detail::BufferImpl>, Error> GlDeviceImpl::create_buffer(const BufferDesc& desc) {
    const std::string what = fmt::format("buffer {}", detail::quoted(desc.label));
    auto b = std::make_shared<GlBufferImpl>();
    b->core = core;
    b->desc = desc;
    // This is only a usage hint to the driver; it does not limit what the buffer may be used for.
    const GLenum hint = (desc.usage & buffer_usage::map_read) ? STREAM_READ : DYNAMIC_DRAW;
    auto made = core->thread->call([&](Functions& gl) -> std::expected<GLuint, Error> {
        GLuint name = 0;
        gl.GenBuffers(1, &name);
        gl.BindBuffer(COPY_WRITE_BUFFER, name);
        // Zeros, so no read ever sees memory the buffer never wrote.
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(desc.size));
        gl.BufferData(COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(desc.size), zeros.data(), hint);
        gl.BindBuffer(COPY_WRITE_BUFFER, 0);
        // On failure the name is deleted here, because `b->name` is not set yet and the destructor
        // would have nothing to delete.
        if (auto e = check(gl, what)) {
            gl.DeleteBuffers(1, &name);
            return std::unexpected(std::move(*e));
        }
        return name;
    });
    if (!made) return std::unexpected(report(std::move(made.error())));
    b->name = *made;
    return std::shared_ptr<detail::BufferImpl>(std::move(b));
}

// Returns before the upload has run, with success meaning only that it was queued; a GL error is
// reported by a later `retire`. The write lands after submissions already queued and before later
// ones. The bytes are copied into the job because the caller's span may be gone by then.
std::expected<void, Error> GlDeviceImpl::write_buffer(const std::shared_ptr<detail::BufferImpl>& b,
                                                      std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    retire();
    std::lock_guard lock(queue_mutex);
    const GLuint name = static_cast<GlBufferImpl&>(*b).name;
    b->last_use.store(queue_locked(fmt::format("buffer {}", detail::quoted(b->desc.label)),
                                   [name, offset, copy = std::vector<std::uint8_t>(bytes.begin(), bytes.end())](
                                       Functions& gl) {
                                       gl.BindBuffer(COPY_WRITE_BUFFER, name);
                                       gl.BufferSubData(COPY_WRITE_BUFFER, static_cast<GLintptr>(offset),
                                                        static_cast<GLsizeiptr>(copy.size()), copy.data());
                                       gl.BindBuffer(COPY_WRITE_BUFFER, 0);
                                   }));
    return {};
}

namespace {

// GL names the filter within a level first and the one between levels second: `min` Linear with
// `mip` Nearest gives LINEAR_MIPMAP_NEAREST.
GLint min_filter(FilterMode min, FilterMode mip) {
    if (min == FilterMode::Linear) return mip == FilterMode::Linear ? LINEAR_MIPMAP_LINEAR : LINEAR_MIPMAP_NEAREST;
    return mip == FilterMode::Linear ? NEAREST_MIPMAP_LINEAR : NEAREST_MIPMAP_NEAREST;
}

// Clears every level of a texture to zeros through a framebuffer (multisample textures take
// no pixel upload).
void clear_through_framebuffer(Functions& gl, GLenum target, GLuint name, bool depth) {
    GLuint fb = 0;
    gl.GenFramebuffers(1, &fb);
    gl.BindFramebuffer(DRAW_FRAMEBUFFER, fb);
    // A multisample texture has a single level, so attaching level 0 covers all of it.
    gl.FramebufferTexture2D(DRAW_FRAMEBUFFER, depth ? DEPTH_ATTACHMENT : COLOR_ATTACHMENT0, target, name, 0);
    gl.DrawBuffer(depth ? NONE : COLOR_ATTACHMENT0);
    // A clear obeys the scissor test and the write masks, so state left by earlier draws is
    // overridden to reach every sample.
    gl.Disable(SCISSOR_TEST);
    gl.Disable(FRAMEBUFFER_SRGB);
    gl.ColorMask(1, 1, 1, 1);
    gl.DepthMask(1);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearDepth(0.0);
    gl.Clear(depth ? DEPTH_BUFFER_BIT : COLOR_BUFFER_BIT);
    gl.BindFramebuffer(DRAW_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fb);
}

}  // namespace

std::expected<std::shared_ptr<detail::TextureImpl>, Error> GlDeviceImpl::create_texture(const TextureDesc& desc) {
    const std::string what = fmt::format("texture {}", detail::quoted(desc.label));
    auto invalid = [&](std::int32_t r, const std::string& detail) {
        return std::unexpected(report(detail::gpu_error(ErrorFilter::Validation, r, what, detail)));
    };
    if (desc.usage & texture_usage::storage_binding)
        return invalid(detail::kFormatNotSupported, "storage textures are not offered on OpenGL");
    const std::uint32_t counts = sample_counts(desc.format);
    // `counts` is a bit mask in which a sample count is its own bit. A mask of 5 offers 1 and 4
    // samples, so asking for 2 gives 5 & 2 = 0 and is refused, as is a count of 0.
    if (!(counts & desc.samples))
        return invalid(detail::kFormatNotSupported,
                       fmt::format("sample count {} is not offered by {}", desc.samples,
                                   detail::format_name(desc.format)));
    const std::uint32_t largest = core->caps.max_texture_size;
    if (desc.width > largest || desc.height > largest)
        return invalid(detail::kRefused, fmt::format("size {} × {} exceeds {} × {}", desc.width, desc.height,
                                                     largest, largest));
    // `srgb` becomes true if the texture or one of its view formats is sRGB, and `mixed` if a view
    // format differs from the texture in this. A unorm texture with an sRGB view format sets both:
    // it is stored as sRGB, and its unorm views must then skip decoding, which needs the
    // extension.
    bool srgb = is_srgb(desc.format);
    bool mixed = false;
    for (TextureFormat f : desc.view_formats) {
        mixed = mixed || is_srgb(f) != is_srgb(desc.format);
        srgb = srgb || is_srgb(f);
    }
    if (mixed && !core->caps.srgb_decode)
        return invalid(detail::kFormatNotSupported,
                       "views of other sRGB-ness than the texture need EXT_texture_sRGB_decode");
    auto t = std::make_shared<GlTextureImpl>();
    t->core = core;
    t->desc = desc;
    t->srgb_storage = srgb;
    t->target = desc.samples > 1 ? TEXTURE_2D_MULTISAMPLE : TEXTURE_2D;
    PixelFormat pf = pixel_format(desc.format);
    if (srgb && !is_depth(desc.format)) pf.internal = SRGB8_ALPHA8;
    auto made = core->thread->call([&](Functions& gl) -> std::expected<GLuint, Error> {
        GLuint name = 0;
        gl.GenTextures(1, &name);
        gl.BindTexture(t->target, name);
        if (desc.samples > 1) {
            gl.TexImage2DMultisample(t->target, static_cast<GLsizei>(desc.samples), pf.internal,
                                     static_cast<GLsizei>(desc.width), static_cast<GLsizei>(desc.height), 1);
            gl.BindTexture(t->target, 0);
            clear_through_framebuffer(gl, t->target, name, is_depth(desc.format));
        } else {
            // Every level starts as zeros, so no read ever sees memory the texture never wrote.
            const std::vector<std::uint8_t> zeros(std::size_t{desc.width} * desc.height * texel_bytes(desc.format));
            // Rows are packed without padding, so both unpack settings must be set before the
            // upload, or GL would step through the memory with a different stride.
            gl.PixelStorei(UNPACK_ALIGNMENT, 1);
            gl.PixelStorei(UNPACK_ROW_LENGTH, 0);
            for (std::uint32_t level = 0; level < desc.mip_levels; ++level)
                gl.TexImage2D(TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(pf.internal),
                              static_cast<GLsizei>(detail::level_size(desc.width, level)),
                              static_cast<GLsizei>(detail::level_size(desc.height, level)), 0, pf.format, pf.type,
                              zeros.data());
            gl.TexParameteri(TEXTURE_2D, TEXTURE_BASE_LEVEL, 0);
            // GL's default maximum level is far above the last one allocated, and a mipmapped
            // filter would then treat the texture as incomplete. Four levels give a maximum of 3.
            // `mip_levels` must be at least 1, or the subtraction wraps.
            gl.TexParameteri(TEXTURE_2D, TEXTURE_MAX_LEVEL, static_cast<GLint>(desc.mip_levels - 1));
            gl.BindTexture(TEXTURE_2D, 0);
        }
        if (auto e = check(gl, what)) {
            gl.DeleteTextures(1, &name);
            return std::unexpected(std::move(*e));
        }
        return name;
    });
    if (!made) return std::unexpected(report(std::move(made.error())));
    t->name = *made;
    auto view = std::make_unique<GlTextureViewImpl>();
    // A plain pointer, because the texture owns this view; a shared one would form a cycle and the
    // texture would never be freed.
    view->texture = t.get();
    view->format = desc.format;
    view->base_mip = 0;
    view->mip_count = desc.mip_levels;
    view->usage = desc.usage;
    t->default_view = std::move(view);
    return std::shared_ptr<detail::TextureImpl>(std::move(t));
}

std::expected<std::shared_ptr<detail::TextureViewImpl>, Error> GlDeviceImpl::create_view(
    const std::shared_ptr<detail::TextureImpl>& t, TextureFormat format, std::uint32_t base_mip,
    std::uint32_t mip_count, std::uint32_t usage) {
    // A view is the texture's name with a range of levels and a format that says how its sRGB
    // texels are read and written; OpenGL 3.3 has no view objects.
    auto v = std::make_shared<GlTextureViewImpl>();
    // The view does not own the texture. Whoever records it must keep the texture alive, which is
    // why the recorder calls `shared_from_this` on it.
    v->texture = t.get();
    v->format = format;
    v->base_mip = base_mip;
    v->mip_count = mip_count;
    v->usage = usage;
    return std::shared_ptr<detail::TextureViewImpl>(std::move(v));
}

// Binds to the active texture unit and leaves the texture bound, so the caller must select the
// unit first.
void bind_view_for_sampling(Functions& gl, const Core& core, const detail::TextureViewImpl& view) {
    const auto& t = static_cast<const GlTextureImpl&>(*view.texture);
    gl.BindTexture(t.target, t.name);
    if (t.target != TEXTURE_2D) return;
    // The level range belongs to the texture object and not to the binding, so it is set again on
    // each bind. A view with base level 2 and 3 levels gives the range 2 to 4.
    gl.TexParameteri(TEXTURE_2D, TEXTURE_BASE_LEVEL, static_cast<GLint>(view.base_mip));
    gl.TexParameteri(TEXTURE_2D, TEXTURE_MAX_LEVEL, static_cast<GLint>(view.base_mip + view.mip_count - 1));
    // Only sRGB storage has anything to decode. An sRGB view gets linear values from the sampler,
    // and a unorm view of the same texels gets the stored ones.
    if (t.srgb_storage && core.caps.srgb_decode)
        gl.TexParameteri(TEXTURE_2D, TEXTURE_SRGB_DECODE, is_srgb(view.format) ? DECODE : SKIP_DECODE);
}

// Undoes the narrowing done by `bind_view_for_sampling`. If sampling had left the range at level 2
// only, attaching level 0 would fall outside it. The texture ends up unbound from the active unit,
// so draw bindings there must be applied again.
void open_all_levels(Functions& gl, const GlTextureImpl& t) {
    if (t.target != TEXTURE_2D) return;
    gl.BindTexture(TEXTURE_2D, t.name);
    gl.TexParameteri(TEXTURE_2D, TEXTURE_BASE_LEVEL, 0);
    gl.TexParameteri(TEXTURE_2D, TEXTURE_MAX_LEVEL, static_cast<GLint>(t.desc.mip_levels - 1));
    gl.BindTexture(TEXTURE_2D, 0);
}

// The framebuffer must already be bound to the given target. Only the view's first level is
// attached, whatever its level count.
void attach(Functions& gl, GLenum framebuffer, const detail::TextureViewImpl& view) {
    const auto& t = static_cast<const GlTextureImpl&>(*view.texture);
    open_all_levels(gl, t);
    gl.FramebufferTexture2D(framebuffer, is_depth(view.format) ? DEPTH_ATTACHMENT : COLOR_ATTACHMENT0, t.target,
                            t.name, static_cast<GLint>(view.base_mip));
}

std::expected<std::shared_ptr<detail::SamplerImpl>, Error> GlDeviceImpl::create_sampler(const SamplerDesc& desc,
                                                                                       std::uint16_t aniso) {
    const std::string what = fmt::format("sampler {}", detail::quoted(desc.label));
    // The anisotropy parameter comes from an extension. Setting it where it is not offered would
    // raise a GL error, and the check below would then fail the whole sampler.
    const bool anisotropic = core->caps.max_anisotropy > 1.0f;
    auto made = core->thread->call([&](Functions& gl) -> std::expected<GLuint, Error> {
        GLuint name = 0;
        gl.GenSamplers(1, &name);
        gl.SamplerParameteri(name, TEXTURE_MAG_FILTER, desc.mag == FilterMode::Linear ? LINEAR : NEAREST);
        gl.SamplerParameteri(name, TEXTURE_MIN_FILTER, min_filter(desc.min, desc.mipmap));
        // All three axes repeat; the wrap mode does not depend on `desc`.
        for (GLenum wrap : {TEXTURE_WRAP_S, TEXTURE_WRAP_T, TEXTURE_WRAP_R}) gl.SamplerParameteri(name, wrap, REPEAT);
        gl.SamplerParameterf(name, TEXTURE_MIN_LOD, desc.lod_min);
        gl.SamplerParameterf(name, TEXTURE_MAX_LOD, desc.lod_max);
        if (anisotropic) gl.SamplerParameterf(name, TEXTURE_MAX_ANISOTROPY, static_cast<GLfloat>(aniso));
        if (auto e = check(gl, what)) {
            gl.DeleteSamplers(1, &name);
            return std::unexpected(std::move(*e));
        }
        return name;
    });
    if (!made) return std::unexpected(report(std::move(made.error())));
    auto s = std::make_shared<GlSamplerImpl>();
    s->core = core;
    s->name = *made;
    return std::shared_ptr<detail::SamplerImpl>(std::move(s));
}

// Queued like `write_buffer`, but it takes over the vector instead of copying it. The rows must
// have no padding: 64 by 32 texels of 4 bytes need 8192 bytes. The texture must be single-sample,
// since the job binds it as TEXTURE_2D.
std::expected<void, Error> GlDeviceImpl::write_texture(const std::shared_ptr<detail::TextureImpl>& texture,
                                                       std::uint32_t mip, std::uint32_t x, std::uint32_t y,
                                                       std::uint32_t width, std::uint32_t height,
                                                       std::vector<std::uint8_t> tight) {
    retire();
    std::lock_guard lock(queue_mutex);
    const GLuint name = static_cast<GlTextureImpl&>(*texture).name;
    const PixelFormat pf = pixel_format(texture->desc.format);
    texture->last_use.store(queue_locked(
        fmt::format("texture {}", detail::quoted(texture->desc.label)),
        [name, pf, mip, x, y, width, height, bytes = std::move(tight)](Functions& gl) {
            gl.BindTexture(TEXTURE_2D, name);
            gl.PixelStorei(UNPACK_ALIGNMENT, 1);
            gl.PixelStorei(UNPACK_ROW_LENGTH, 0);
            gl.TexSubImage2D(TEXTURE_2D, static_cast<GLint>(mip), static_cast<GLint>(x), static_cast<GLint>(y),
                             static_cast<GLsizei>(width), static_cast<GLsizei>(height), pf.format, pf.type,
                             bytes.data());
            gl.BindTexture(TEXTURE_2D, 0);
        }));
    return {};
}

// Makes no GL call, so a mistake in the shader text does not show up here. The text and the
// resource names are copied into strings of the module's own, so it does not depend on the memory
// behind `code`.
std::expected<std::shared_ptr<detail::ShaderModuleImpl>, Error> GlDeviceImpl::create_shader_module(
    std::string_view label, const ShaderCode& code) {
    const std::string what = fmt::format("shader module {}", detail::quoted(label));
    if (code.glsl.empty())
        return refuse(what, code.spirv.empty() ? std::string("no shader text")
                                               : std::string("the shader has no OpenGL text (compute work is not "
                                                             "offered on OpenGL)"));
    auto m = std::make_shared<GlShaderModuleImpl>();
    m->text = std::string(code.glsl);
    for (const GlResource& r : code.gl_resources)
        m->resources.push_back({std::string(r.name), r.kind, r.set, r.binding, r.sampler_set, r.sampler_binding});
    return std::shared_ptr<detail::ShaderModuleImpl>(std::move(m));
}

std::expected<std::shared_ptr<detail::BindGroupLayoutImpl>, Error> GlDeviceImpl::create_bind_group_layout(
    const BindGroupLayoutDesc& d) {
    // One storage entry refuses the whole layout, so the problem is reported here with its binding
    // number and not at a later draw.
    for (const auto& e : d.entries)
        if (e.kind == BindingKind::StorageBuffer || e.kind == BindingKind::StorageTexture)
            return refuse(fmt::format("bind group layout {}", detail::quoted(d.label)),
                          fmt::format("binding {}: storage resources are not offered on OpenGL", e.binding));
    return std::shared_ptr<detail::BindGroupLayoutImpl>(std::make_shared<GlBindGroupLayoutImpl>());
}

std::expected<std::shared_ptr<detail::BindGroupImpl>, Error> GlDeviceImpl::create_bind_group(
    const std::string&, const std::shared_ptr<detail::BindGroupLayoutImpl>&, std::vector<detail::BoundResource>) {
    // The resources are bound by the draws that use them.
    return std::shared_ptr<detail::BindGroupImpl>(std::make_shared<GlBindGroupImpl>());
}

std::expected<std::shared_ptr<detail::PipelineLayoutImpl>, Error> GlDeviceImpl::create_pipeline_layout(
    const std::string&, std::vector<std::shared_ptr<detail::BindGroupLayoutImpl>>) {
    return std::shared_ptr<detail::PipelineLayoutImpl>(std::make_shared<GlPipelineLayoutImpl>());
}

std::expected<std::shared_ptr<detail::ComputePipelineImpl>, Error> GlDeviceImpl::create_compute_pipeline(
    const std::string& what, const ComputePipelineDesc&) {
    return refuse(what, "compute pipelines are not offered on OpenGL");
}

}  // namespace vantrel::gpu::gl
