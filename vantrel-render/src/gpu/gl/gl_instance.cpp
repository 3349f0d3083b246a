/*
 * Brings up the OpenGL backend and answers what it can do. create_gl_instance takes the caller's
 * context or makes a headless one, starts a GL thread on it, reads the capabilities there once and
 * sets the state that every device relies on. The resulting Core holds the thread, the
 * capabilities and the vertex array, and is shared by the instance, its adapters and their
 * devices. Those answer questions about limits and features from the stored capabilities, without
 * a call to OpenGL.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "gpu/gl/gl_objects.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu::gl {

// Gives the internal format, the transfer format and the transfer type, in that order. A value
// outside the enum falls through to plain RGBA8.
PixelFormat pixel_format(TextureFormat f) {
    switch (f) {
    case TextureFormat::Rgba8Unorm: return {RGBA8, RGBA, UNSIGNED_BYTE};
    case TextureFormat::Rgba8UnormSrgb: return {SRGB8_ALPHA8, RGBA, UNSIGNED_BYTE};
    // OpenGL keeps no BGRA storage: the texels are held as RGBA and moved in BGRA order.
    case TextureFormat::Bgra8Unorm: return {RGBA8, BGRA, UNSIGNED_BYTE};
    case TextureFormat::Bgra8UnormSrgb: return {SRGB8_ALPHA8, BGRA, UNSIGNED_BYTE};
    case TextureFormat::Depth32Float: return {DEPTH_COMPONENT32F, DEPTH_COMPONENT, FLOAT};
    }
    return {RGBA8, RGBA, UNSIGNED_BYTE};
}

bool is_srgb(TextureFormat f) { return f == TextureFormat::Rgba8UnormSrgb || f == TextureFormat::Bgra8UnormSrgb; }

// Running out of memory gets its own filter and code, so a caller can tell it from the other
// OpenGL errors, which are reported as internal.
Error gl_error(GLenum error, const std::string& what, std::string_view doing) {
    if (error == OUT_OF_MEMORY)
        return detail::gpu_error(ErrorFilter::OutOfMemory, detail::kOutOfDeviceMemory, what,
                                 "the driver is out of memory (GL_OUT_OF_MEMORY)", doing);
    return detail::gpu_error(ErrorFilter::Internal, kGlFailed, what, fmt::format("OpenGL reports {}", error_name(error)),
                             doing);
}

// Reports an error raised at any point since the flags were last read, so one left by earlier work
// would be blamed on this. The context must be current on the calling thread.
std::optional<Error> check(Functions& gl, const std::string& what, std::string_view doing) {
    // Without a usable context GetError may go on returning errors for ever, so the loop that
    // clears the rest gives up after 16 reads.
    const GLenum first = gl.GetError();
    if (first == NO_ERROR) return std::nullopt;
    // Later errors of the same work say no more; the flags are cleared for the next check.
    for (int i = 0; i < 16 && gl.GetError() != NO_ERROR; ++i) {
    }
    return gl_error(first, what, doing);
}

// The vertex array can only be deleted where the context is current, so that is posted as a last
// job, with the name copied into it. The thread is null when start-up failed before one was
// stored.
Core::~Core() {
    if (thread) {
        thread->post([vao = vertex_array](Functions& gl) {
            if (vao) gl.DeleteVertexArrays(1, &vao);
            gl.Finish();
        });
        thread.reset();  // runs what is queued and joins
    }
}

namespace {

// The enum's value is the index into sample_counts, so a new format must stay within that array.
constexpr std::size_t format_index(TextureFormat f) { return static_cast<std::size_t>(f); }

// Has to run on the GL thread. The version is settled before the extensions are read, because
// listing them by index needs OpenGL 3.0.
std::expected<Caps, Error> read_caps(Functions& gl) {
    Caps c;
    const auto text = [&](GLenum name) {
        // GetString returns null on an error, and a std::string can't be built from null.
        const GLubyte* s = gl.GetString(name);
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    c.renderer = text(RENDERER);
    c.version = text(VERSION);
    GLint major = 0, minor = 0;
    gl.GetIntegerv(MAJOR_VERSION, &major);
    gl.GetIntegerv(MINOR_VERSION, &minor);
    (void)gl.GetError();  // a context older than 3.0 knows neither query
    c.major = major;
    c.minor = minor;
    // 3.2 is turned away here, while 3.3 and 4.0 pass.
    if (major < 3 || (major == 3 && minor < 3))
        return std::unexpected(detail::gpu_error(
            ErrorFilter::Internal, detail::kInitializationFailed, "OpenGL device",
            fmt::format("OpenGL 3.3 is needed, the context offers {} ({})", c.version, c.renderer)));
    GLint count = 0;
    gl.GetIntegerv(NUM_EXTENSIONS, &count);
    std::vector<std::string> extensions;
    for (GLint i = 0; i < count; ++i)
        if (const GLubyte* e = gl.GetStringi(EXTENSIONS, static_cast<GLuint>(i)))
            extensions.emplace_back(reinterpret_cast<const char*>(e));
    const auto has = [&](std::string_view name) {
        return std::find(extensions.begin(), extensions.end(), name) != extensions.end();
    };
    // A pointer alone is no proof, as the loader may return one for an unsupported function; the
    // version or an extension has to confirm it. A 4.4 context has clip control only if it lists
    // GL_ARB_clip_control.
    const bool at_least_45 = major > 4 || (major == 4 && minor >= 5);
    c.clip_control = gl.ClipControl && (at_least_45 || has("GL_ARB_clip_control"));
    c.viewport_array = gl.ViewportIndexedf && (major > 4 || (major == 4 && minor >= 1) || has("GL_ARB_viewport_array"));
    c.format_query =
        gl.GetInternalformativ && (major > 4 || (major == 4 && minor >= 2) || has("GL_ARB_internalformat_query"));
    // This extension adds a parameter and no entry point, so its name alone decides.
    c.srgb_decode = has("GL_EXT_texture_sRGB_decode");
    if (has("GL_EXT_texture_filter_anisotropic") || has("GL_ARB_texture_filter_anisotropic") ||
        major > 4 || (major == 4 && minor >= 6)) {
        // Preset to 1, which means no anisotropy and stays if the query writes nothing.
        GLfloat a = 1.0f;
        gl.GetFloatv(MAX_TEXTURE_MAX_ANISOTROPY, &a);
        c.max_anisotropy = std::max(1.0f, a);
    }
    // The variable starts as the fallback because a failed query leaves it untouched; an answer of
    // zero or less is replaced too.
    const auto integer = [&](GLenum name, GLint fallback) {
        GLint v = fallback;
        gl.GetIntegerv(name, &v);
        return v > 0 ? v : fallback;
    };
    // For an alignment the larger value is the cautious guess, since a multiple of 256 is also a
    // multiple of any smaller power of two.
    c.uniform_alignment = static_cast<std::uint32_t>(integer(UNIFORM_BUFFER_OFFSET_ALIGNMENT, 256));
    c.max_uniform_block = static_cast<std::uint64_t>(integer(MAX_UNIFORM_BLOCK_SIZE, 16384));
    c.max_texture_size = static_cast<std::uint32_t>(integer(MAX_TEXTURE_SIZE, 2048));
    c.max_units = static_cast<std::uint32_t>(integer(MAX_COMBINED_TEXTURE_IMAGE_UNITS, 16));
    c.max_uniform_bindings = static_cast<std::uint32_t>(integer(MAX_UNIFORM_BUFFER_BINDINGS, 24));
    const GLint max_samples = integer(MAX_SAMPLES, 1);
    const GLint colour_samples = std::min(max_samples, integer(MAX_COLOR_TEXTURE_SAMPLES, 1));
    const GLint depth_samples = std::min(max_samples, integer(MAX_DEPTH_TEXTURE_SAMPLES, 1));
    for (TextureFormat f : {TextureFormat::Rgba8Unorm, TextureFormat::Rgba8UnormSrgb, TextureFormat::Bgra8Unorm,
                            TextureFormat::Bgra8UnormSrgb, TextureFormat::Depth32Float}) {
        // A bit set in which each sample count stands for itself: 1, 2, 4 and 8 samples give 15.
        // One sample is set from the start.
        std::uint32_t counts = 1;
        const GLint most = is_depth(f) ? depth_samples : colour_samples;
        GLint n = 0;
        if (c.format_query)
            gl.GetInternalformativ(TEXTURE_2D_MULTISAMPLE, pixel_format(f).internal, NUM_SAMPLE_COUNTS, 1, &n);
        // n stays 0 without the format query. An answer outside 1 to 16 isn't used either, and the
        // other branch works from the limits instead.
        if (n > 0 && n <= 16) {
            // The driver's own list for the format.
            std::vector<GLint> list(static_cast<std::size_t>(n));
            // Counts that aren't powers of two are left out, as they would set the bits of others:
            // 6 would read as 2 and 4. The test gives 6 & 5 = 4, so 6 is dropped, and 8 & 7 = 0,
            // so 8 is kept.
            gl.GetInternalformativ(TEXTURE_2D_MULTISAMPLE, pixel_format(f).internal, SAMPLES, n, list.data());
            for (GLint s : list)
                if (s > 1 && s <= most && (s & (s - 1)) == 0) counts |= static_cast<std::uint32_t>(s);
        } else {
            // A limit of 8 adds 2, 4 and 8, and a limit of 6 stops after 4.
            for (GLint s = 2; s <= most && s <= 64; s <<= 1) counts |= static_cast<std::uint32_t>(s);
        }
        c.sample_counts[format_index(f)] = counts;
    }
    (void)gl.GetError();
    return c;
}

// Searches for a part of the string, since drivers add details after the name. A renderer that
// matches none of these is reported as Other.
bool is_cpu_renderer(std::string_view renderer) {
    for (std::string_view name : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (renderer.find(name) != std::string_view::npos) return true;
    return false;
}

}  // namespace

// Each call makes a new adapter, which keeps the instance alive. shared_from_this needs the
// instance to be held by a shared_ptr, as create_gl_instance does.
std::vector<std::shared_ptr<detail::AdapterImpl>> GlInstanceImpl::adapters() {
    auto a = std::make_shared<GlAdapterImpl>();
    a->instance = shared_from_this();
    a->adapter_info = info;
    return {a};
}

Error GlInstanceImpl::no_adapter() const {
    return detail::gpu_error(ErrorFilter::Internal, detail::kInitializationFailed, "adapter", "no OpenGL context");
}

// Surfaces can't be adopted from a native handle here; the result is null for every argument.
std::shared_ptr<detail::SurfaceImpl> GlInstanceImpl::adopt_surface(std::uint64_t) { return nullptr; }

AdapterFeatures GlAdapterImpl::features() const {
    AdapterFeatures f;
    // Without the format query every colour format is taken to offer what GL_MAX_SAMPLES says.
    f.adapter_specific_formats = instance->core->caps.format_query;
    f.anisotropic_filtering = instance->core->caps.max_anisotropy > 1.0f;
    return f;
}

namespace {

DeviceLimits gl_limits(const Caps& caps) {
    // No compute and no storage resources: the layer offers OpenGL only what 3.3 has.
    DeviceLimits l;
    l.max_uniform_buffer_binding_size = caps.max_uniform_block;
    // 2147483647 bytes, the largest signed 32-bit value; this is a fixed number and not one asked
    // from the driver.
    l.max_buffer_size = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return l;
}

}  // namespace

DeviceLimits GlAdapterImpl::limits() const { return gl_limits(instance->core->caps); }

std::uint32_t GlAdapterImpl::sample_counts(TextureFormat format) const {
    return instance->core->caps.sample_counts[format_index(format)];
}

std::expected<std::shared_ptr<detail::DeviceImpl>, Error> GlAdapterImpl::request_device(const DeviceOptions& options) {
    // Every device of the context shares its thread and its objects' names.
    auto device = std::make_shared<GlDeviceImpl>();
    device->adapter_info = adapter_info;
    device->core = instance->core;
    device->instance = instance;
    // The feature must be both asked for and present. Asking for it on a driver without it doesn't
    // fail the request but leaves it off.
    device->anisotropy = options.anisotropic_filtering && instance->core->caps.max_anisotropy > 1.0f;
    return std::shared_ptr<detail::DeviceImpl>(std::move(device));
}

AdapterFeatures GlDeviceImpl::features() const {
    AdapterFeatures f;
    f.adapter_specific_formats = core->caps.format_query;
    // Tells what was turned on for this device, while the adapter tells what the driver could do.
    f.anisotropic_filtering = anisotropy;
    return f;
}

DeviceLimits GlDeviceImpl::limits() const { return gl_limits(core->caps); }

std::uint32_t GlDeviceImpl::sample_counts(TextureFormat format) const {
    return core->caps.sample_counts[format_index(format)];
}

// 1 means no anisotropy. Otherwise the driver's limit is capped at 16: a limit of 8 gives 8, and
// 32 gives 16.
std::uint16_t GlDeviceImpl::max_anisotropy() const {
    if (!anisotropy) return 1;
    return saturate_cast<std::uint16_t>(std::min(16.0f, core->caps.max_anisotropy));
}

}  // namespace vantrel::gpu::gl

namespace vantrel::gpu::detail {

std::expected<std::shared_ptr<InstanceImpl>, Error> create_gl_instance(const InstanceOptions& options) {
    std::shared_ptr<GlContext> context = options.gl_context;
    if (!context) {
        auto headless = create_headless_gl_context();
        if (!headless) return std::unexpected(std::move(headless.error()).context("OpenGL instance"));
        context = std::move(*headless);
    }
    auto core = std::make_shared<gl::Core>();
    core->context = context;
    auto thread = gl::GlThread::start(context);
    if (!thread) return std::unexpected(std::move(thread.error()).context("OpenGL instance"));
    // From here on an early return destroys the core, and its destructor ends the thread.
    core->thread = std::move(*thread);
    auto caps = core->thread->call([](gl::Functions& gl) { return gl::read_caps(gl); });
    if (!caps) return std::unexpected(std::move(caps.error()));
    core->caps = std::move(*caps);
    // State every device's work relies on: one vertex array object, and the clip space of the
    // shaders (see gl_objects.hpp).
    const bool clip_control = core->caps.clip_control;
    auto vao = core->thread->call([&](gl::Functions& gl) -> std::expected<gl::GLuint, Error> {
        gl::GLuint name = 0;
        gl.GenVertexArrays(1, &name);
        // A core profile can't draw without a bound vertex array object, so this one stays bound.
        gl.BindVertexArray(name);
        // Without clip control OpenGL's own clip space stays in force; the flag in the
        // capabilities tells which of the two applies.
        if (clip_control) gl.ClipControl(gl::UPPER_LEFT, gl::ZERO_TO_ONE);
        // Flat inputs take the first vertex's values, as on Vulkan.
        gl.ProvokingVertex(gl::FIRST_VERTEX_CONVENTION);
        gl.Enable(gl::MULTISAMPLE);
        // One check covers all the calls above, because an error flag stays set until it is read.
        if (auto e = gl::check(gl, "OpenGL instance")) return std::unexpected(std::move(*e));
        return name;
    });
    if (!vao) return std::unexpected(std::move(vao.error()));
    core->vertex_array = *vao;
    auto impl = std::make_shared<gl::GlInstanceImpl>();
    impl->info.name = core->caps.renderer;
    impl->info.backend = Backend::Gl;
    impl->info.type = gl::is_cpu_renderer(core->caps.renderer) ? AdapterType::Cpu : AdapterType::Other;
    // Moved last, since the lines above still read the capabilities through core.
    impl->core = std::move(core);
    return std::shared_ptr<InstanceImpl>(std::move(impl));
}

}  // namespace vantrel::gpu::detail
