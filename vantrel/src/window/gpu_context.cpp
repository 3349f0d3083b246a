/*
 * Brings up a GPU context (instance, adapter, device, queue and, for a window, a surface) by
 * trying backends in turn. The environment gives a list of backend sets; each attempt gets one set
 * and a probe flag, splits the set into single backends and takes each through instance, adapter
 * and device. With the probe flag set, a device counts only when a small pipeline builds on it
 * without a captured error. After a successful bring-up the adapter's limits become notes for the
 * log and may move the 2D layer to the CPU. The windowed path differs from the headless one in
 * making a surface first and choosing the adapter by it.
 */
#include "vantrel/window/gpu_context.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vantrel/embedded/backend_probe_fs_code.hpp"
#include "vantrel/embedded/backend_probe_vs_code.hpp"
#include "vantrel/gpu2d/gpu_compositor.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/user_folders.hpp"
#include "vantrel/window/once_value.hpp"

namespace vantrel::window {

// Writes the bytes as they are, so a percent sign in a driver's message means nothing special, and
// the caller supplies the newline. The flush puts the line out before a later driver call can
// bring the process down.
void say_to_stderr(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

namespace {

// Returns a reference, not a copy: the fallback is static for that reason, and the options must
// outlive the use of the result.
const std::function<void(const std::string&)>& sayer(const BringUpOptions& options) {
    static const std::function<void(const std::string&)> to_stderr = say_to_stderr;
    return options.say ? options.say : to_stderr;
}

// Sets of exactly one backend. instance_for compares with them as a whole, so a set with two
// members matches none of them and has to be split by attempt_members first.
constexpr gpu::BackendSet vulkan_set{.vulkan = true, .gl = false, .dx12 = false};
constexpr gpu::BackendSet gl_set{.vulkan = false, .gl = true, .dx12 = false};
constexpr gpu::BackendSet dx12_set{.vulkan = false, .gl = false, .dx12 = true};

// The instance of one backend: Vulkan as asked, OpenGL on the context the options make.
std::expected<gpu::Instance, Error> instance_for(gpu::BackendSet set, const BringUpOptions& options) {
    if (set == vulkan_set) {
        // A copy, so the same options can serve several backends; the asked extensions and
        // validation stay as they are.
        gpu::InstanceOptions vulkan = options.instance;
        vulkan.backend = gpu::Backend::Vulkan;
        vulkan.gl_context = nullptr;
        return gpu::Instance::create(vulkan);
    }
    if (set == gl_set) {
        // A maker in the options wins over the headless one. If the context cannot be made, this
        // backend's attempt ends before there is an instance.
        auto context = options.gl_context ? options.gl_context() : headless_gl_context();
        if (!context) return std::unexpected(std::move(context.error()));
        // Starts from defaults, not from the asked instance options: only validation carries over,
        // so extensions meant for Vulkan do not reach the OpenGL instance.
        gpu::InstanceOptions gl;
        gl.validation = options.instance.validation;
        gl.backend = gpu::Backend::Gl;
        gl.gl_context = std::move(*context);
        return gpu::Instance::create(gl);
    }
    // No compiler for Direct3D 12's shaders is at hand where this is built, and no driver to
    // test it against: the backend is left out.
    return std::unexpected(Error("this build has no Direct3D 12 backend"));
}

// An attempt of a set that names several backends, as the variable may: each one it holds,
// Vulkan before OpenGL before Direct3D 12, the first that works taken, the last error kept.
template <class T>
std::expected<T, Error> attempt_members(gpu::BackendSet set,
                                        const std::function<std::expected<T, Error>(gpu::BackendSet)>& one) {
    // Still empty after the loop when no member was tried, which tells an empty set apart from one
    // whose backends all failed.
    std::optional<Error> last;
    for (const gpu::BackendSet member : {vulkan_set, gl_set, dx12_set}) {
        // With a set of Vulkan and OpenGL, the first two members pass on their own flag and
        // Direct3D 12 is skipped.
        if (!((member.vulkan && set.vulkan) || (member.gl && set.gl) || (member.dx12 && set.dx12))) continue;
        auto got = one(member);
        if (got) return got;
        last = std::move(got.error());
    }
    if (last) return std::unexpected(std::move(*last));
    return std::unexpected(Error(fmt::format("no backend of {} is known to this build", gpu::to_string(set))));
}

// Puts the platform layer's context behind the GPU layer's interface. It shares ownership of the
// wrapped context, which therefore lives at least as long as this object.
class PlatformGlContext final : public gpu::GlContext {
public:
    PlatformGlContext(std::shared_ptr<platform::GlContext> context, std::string maker)
        : context_(std::move(context)), maker_(std::move(maker)) {}
    std::expected<void, Error> make_current(bool current) override {
        if (auto done = context_->make_current(current); !done) return std::unexpected(Error(done.error()));
        return {};
    }
    void* proc_address(const char* name) override { return context_->proc_address(name); }
    bool has_window() const override { return context_->has_window(); }
    std::pair<std::uint32_t, std::uint32_t> drawable_size() const override {
        // Without a window there is no drawable, so the size is 0 by 0 and the platform context is
        // not asked.
        if (!context_->has_window()) return {0, 0};
        const platform::PhysicalSize size = context_->drawable_size();
        return {size.width, size.height};
    }
    void swap_buffers() override { context_->swap_buffers(); }
    bool set_swap_interval(int interval) override { return context_->set_swap_interval(interval); }
    std::string maker() const override { return maker_; }

private:
    std::shared_ptr<platform::GlContext> context_;
    std::string maker_;
};

// The device request of every bring-up: the layer's defaults (its limits are the adapter's own,
// which cover the WebGPU defaults on every Vulkan 1.2 device).
std::expected<GpuContext, Error> finish_context(gpu::Instance instance, gpu::Adapter adapter,
                                                std::optional<gpu::Surface> surface, bool probe,
                                                const BringUpOptions& options) {
    gpu::DeviceOptions device_options;
    // The device reads the cache file itself and reports through its status whether it refused the
    // contents.
    device_options.pipeline_cache = options.pipeline_cache;
    auto device = adapter.request_device(device_options);
    if (!device) return std::unexpected(std::move(device.error()));
    // A refused cache is no failure: one line is said and the bring-up goes on. The check of the
    // path guards its use in the message.
    if (const std::string& refused = device->pipeline_cache_status().refused; !refused.empty() && options.pipeline_cache)
        sayer(options)(fmt::format("graphics: pipeline cache {} ignored ({}); it is made anew\n",
                                   path_text(*options.pipeline_cache), refused));
    // Runs before the context is handed out, so on a failed probe the device, adapter and instance
    // are released here and the attempt counts as failed.
    if (probe)
        if (auto shaders = context_shaders(backend_probe(*device), adapter.info()); !shaders)
            return std::unexpected(std::move(shaders.error()));
    // Fetched before the device is moved into the result, after which it could no longer be asked.
    gpu::Queue queue = device->queue();
    return GpuContext{std::move(instance), std::move(adapter), std::move(*device), std::move(queue),
                      std::move(surface)};
}

}  // namespace

// Gives only the path: nothing is created or checked here, and without a user cache folder there
// is no path at all.
std::optional<std::filesystem::path> default_pipeline_cache_file() {
    auto folder = user_cache_dir();
    if (!folder) return std::nullopt;
    return *folder / "pipeline-cache.bin";
}

// With the variable present its set stays one entry, which attempt_members later walks with Vulkan
// first. Without it each allowed backend becomes an entry of its own, Direct3D 12 first. Vulkan
// and OpenGL together thus give one entry in the first case and two in the second.
BackendList backends_from_env(gpu::BackendSet allowed, bool variable_present) {
    if (variable_present) return {allowed};
    BackendList out;
    if (allowed.dx12) out.push_back(gpu::BackendSet{.vulkan = false, .gl = false, .dx12 = true});
    if (allowed.vulkan) out.push_back(gpu::BackendSet{.vulkan = true, .gl = false, .dx12 = false});
    if (allowed.gl) out.push_back(gpu::BackendSet{.vulkan = false, .gl = true, .dx12 = false});
    return out;
}

BackendList backends_from_env() {
    const char* v = std::getenv(gpu::backend_env_var);
    // Presence is judged by the pointer, not by the text, so a variable set to nothing is still
    // parsed and does not fall back to the built backends.
    const gpu::BackendSet allowed = v ? gpu::parse_backend_set(v) : built_backends;
    return backends_from_env(allowed, v != nullptr);
}

// The check for an empty list is needed because all_of is true on one. A single entry naming both
// Vulkan and OpenGL does not equal gl_set and gives false.
bool opengl_only(const BackendList& list) {
    return !list.empty() && std::all_of(list.begin(), list.end(), [](gpu::BackendSet set) { return set == gl_set; });
}

std::shared_ptr<gpu::GlContext> gpu_gl_context(std::shared_ptr<platform::GlContext> context, std::string maker) {
    return std::make_shared<PlatformGlContext>(std::move(context), std::move(maker));
}

// The context an OpenGL attempt uses when the options bring no maker of their own.
std::expected<std::shared_ptr<gpu::GlContext>, Error> headless_gl_context() {
#ifdef _WIN32
    // Windows has no OpenGL without a window: a hidden one stands behind the context.
    auto made = platform::create_hidden_gl_context();
    if (!made) return std::unexpected(Error(made.error()));
    return gpu_gl_context(std::move(*made), "SDL (hidden window)");
#else
    return gpu::create_headless_gl_context();
#endif
}

// Folds each run of whitespace into one space, so a compiler's message of many lines fits on one.
// Runs at the ends are folded, not trimmed: a newline, "a", two tabs and "b" become " a b".
std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool in_space = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (space) {
            if (!in_space) out += ' ';
        } else {
            out += c;
        }
        in_space = space;
    }
    return out;
}

std::expected<void, Error> backend_probe(const gpu::Device& device) {
    return backend_probe_with(device, embedded::backend_probe_vs_code(), embedded::backend_probe_fs_code());
}

// Builds one small render pipeline and judges by what the error scopes caught, not by the calls'
// results. Nothing is drawn.
std::expected<void, Error> backend_probe_with(const gpu::Device& device, const gpu::ShaderCode& vertex,
                                              const gpu::ShaderCode& fragment) {
    // Scopes are a stack: the pops below must come in the reverse order, Internal first, or the
    // two results would change places.
    device.push_error_scope(gpu::ErrorFilter::Validation);
    device.push_error_scope(gpu::ErrorFilter::Internal);
    {
        // The probe's objects live only in this block, so they are released while both scopes are
        // still open.
        auto vs = device.create_shader_module("backend probe", vertex);
        auto fs = device.create_shader_module("backend probe", fragment);
        auto group = device.create_bind_group_layout(
            {"backend probe",
             {{0, gpu::BindingKind::SampledTexture, gpu::shader_stage::fragment, gpu::TextureFormat::Rgba8Unorm},
              {1, gpu::BindingKind::Sampler, gpu::shader_stage::fragment, gpu::TextureFormat::Rgba8Unorm}}});
        // A missing object only skips the steps that depend on it; the verdict is left to the
        // scopes.
        if (vs && fs && group) {
            auto layout = device.create_pipeline_layout({"backend probe", {*group}});
            if (layout) {
                gpu::RenderPipelineDesc d;
                d.label = "backend probe";
                d.layout = *layout;
                d.vertex_module = *vs;
                d.fragment_module = *fs;
                d.colour_format = gpu::TextureFormat::Rgba8UnormSrgb;
                (void)device.create_render_pipeline(d);
            }
        }
    }
    auto internal = device.pop_error_scope();
    auto validation = device.pop_error_scope();
    // Internal errors are looked at first, so they are the ones reported when both scopes caught
    // something. Only a scope's first error is passed on, squeezed onto one line.
    for (const auto* scope : {&internal, &validation})
        if (*scope && !(*scope)->empty())
            return std::unexpected(Error(collapse_whitespace((*scope)->front().short_form())));
    return {};
}

// Passes success through and adds the backend's name to a failure, so that the log tells which
// backend was given up.
std::expected<void, Error> context_shaders(std::expected<void, Error> probe, const gpu::AdapterInfo& adapter) {
    if (probe) return {};
    return std::unexpected(
        std::move(probe.error()).context(fmt::format("{} cannot compile the shaders", gpu::backend_name(adapter.backend))));
}

// In each mask the bit's value is the sample count itself. One of the two colour formats is
// enough, but depth must offer the count too: masks 13, 5 and 5 give (13 | 5) & 5 = 5, that is
// counts 1 and 4, so the answer is 4.
std::uint32_t highest_msaa(std::uint32_t rgba_srgb, std::uint32_t bgra_srgb, std::uint32_t depth,
                           bool adapter_specific_formats) {
    const std::uint32_t offered = (rgba_srgb | bgra_srgb) & depth;
    // WebGPU itself promises only 1 and 4 samples; the other counts need the adapter-specific
    // feature. An offer of 1 and 2 without that feature therefore ends at 1.
    if ((offered & 16) && adapter_specific_formats) return 16;
    if ((offered & 8) && adapter_specific_formats) return 8;
    if (offered & 4) return 4;
    if ((offered & 2) && adapter_specific_formats) return 2;
    return 1;
}

std::vector<std::string> capability_notes(const NotesInput& in) {
    std::vector<std::string> notes;
    if (!in.can_compose) notes.emplace_back("2D layer composed on the CPU (no GPU compositor)");
    if (in.adapter.backend == gpu::Backend::Gl) notes.emplace_back("world pages through one sampler (GL)");
    if (!in.anisotropic_filtering) notes.emplace_back("anisotropic filtering off");
    // An adapter that reaches 8 or 16 gets no note; one that stops at 4 gets "msaa at most 4".
    if (in.msaa < 8) notes.push_back(fmt::format("msaa at most {}", in.msaa));
    return notes;
}

// Empty when there are no notes, which graphics_notes takes as nothing to say.
std::string notes_line(const gpu::AdapterInfo& adapter, const std::vector<std::string>& notes) {
    if (notes.empty()) return {};
    return fmt::format("graphics: {} ({}): fallbacks: {}\n", gpu::backend_name(adapter.backend), adapter.name,
                       fmt::join(notes, "; "));
}

// Does more than log: it can switch GPU composition off for the sprites code, and it does not
// switch it back on.
void graphics_notes(const gpu::Adapter& adapter, const gpu::Device& device,
                    const std::function<void(const std::string&)>& say) {
    NotesInput in;
    in.adapter = adapter.info();
    in.can_compose = gpu2d::gpu_can_compose(device);
    in.anisotropic_filtering = adapter.features().anisotropic_filtering;
    in.msaa = highest_msaa(device.format_sample_counts(gpu::TextureFormat::Rgba8UnormSrgb),
                           device.format_sample_counts(gpu::TextureFormat::Bgra8UnormSrgb),
                           device.format_sample_counts(gpu::TextureFormat::Depth32Float),
                           adapter.features().adapter_specific_formats);
    // The second branch leaves can_compose true, so a CPU adapter that is able to compose gets no
    // note about the 2D layer.
    if (!in.can_compose) sprites::set_gpu_compose_allowed(false);
    // A CPU device composes far slower on its own "GPU" than the CPU compositor does; unless
    // VANTREL_COMPOSE asks for the GPU by name, such a device leaves the 2D layer to the CPU.
    else if (in.adapter.type == gpu::AdapterType::Cpu && sprites::compose_mode_from_env() != sprites::ComposeMode::Gpu)
        sprites::set_gpu_compose_allowed(false);
    if (auto line = notes_line(in.adapter, capability_notes(in)); !line.empty()) say(line);
}

// With no window to match, the adapter is left to the instance's own choice.
std::expected<GpuContext, Error> init_gpu_headless(const BringUpOptions& options) {
    const auto& say = sayer(options);
    std::function<std::expected<GpuContext, Error>(gpu::BackendSet, bool)> attempt =
        [&](gpu::BackendSet set, bool probe) -> std::expected<GpuContext, Error> {
        return attempt_members<GpuContext>(set, [&](gpu::BackendSet one) -> std::expected<GpuContext, Error> {
            // Each step returns its first error, and what was made so far is released on the way
            // out, so the next backend starts from nothing.
            auto instance = instance_for(one, options);
            if (!instance) return std::unexpected(std::move(instance.error()));
            auto adapter = instance->request_adapter();
            if (!adapter) return std::unexpected(std::move(adapter.error()));
            return finish_context(std::move(*instance), std::move(*adapter), std::nullopt, probe, options);
        });
    };
    // The environment is read again for each bring-up, not remembered from an earlier one.
    auto context = bring_up_each<GpuContext>(backends_from_env(), attempt, say);
    if (context) graphics_notes(context->adapter, context->device, say);
    return context;
}

// The surface is made between instance and adapter, because the adapter is chosen by whether it
// can present to that surface.
std::expected<GpuContext, Error> init_gpu_for_surface(const MakeSurface& make_surface, const BringUpOptions& options) {
    const auto& say = sayer(options);
    std::function<std::expected<GpuContext, Error>(gpu::BackendSet, bool)> attempt =
        [&](gpu::BackendSet set, bool probe) -> std::expected<GpuContext, Error> {
        return attempt_members<GpuContext>(set, [&](gpu::BackendSet one) -> std::expected<GpuContext, Error> {
            auto instance = instance_for(one, options);
            if (!instance) return std::unexpected(std::move(instance.error()));
            // A surface belongs to the instance it was made on, so make_surface is called again
            // for each backend that gets this far.
            auto surface = make_surface(*instance);
            if (!surface) return std::unexpected(std::move(surface.error()));
            std::optional<gpu::Adapter> chosen;
            for (auto& a : instance->adapters())
                if (surface->supported_by(a)) {
                    // Moved out of the instance's list, which is not looked at again after the
                    // break. The first match wins, in the order the instance gives.
                    chosen = std::move(a);
                    break;
                }
            if (!chosen) return std::unexpected(Error("no adapter can present to the window"));
            return finish_context(std::move(*instance), std::move(*chosen), std::move(*surface), probe, options);
        });
    };
    auto context = bring_up_each<GpuContext>(backends_from_env(), attempt, say);
    if (context) graphics_notes(context->adapter, context->device, say);
    return context;
}

std::expected<std::shared_ptr<const GpuContext>, std::string> shared_headless_gpu() {
    // The cell lives until the process ends. Its errors are plain text, so the maker shortens an
    // Error to a string before returning it.
    static const OnceValue<std::shared_ptr<const GpuContext>> cell;
    return cell.get([]() -> std::expected<std::shared_ptr<const GpuContext>, std::string> {
        auto context = init_gpu_headless();
        if (!context) return std::unexpected(context.error().short_form());
        return std::make_shared<const GpuContext>(std::move(*context));
    });
}

}  // namespace vantrel::window
