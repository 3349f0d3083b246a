#pragma once
// The GPU bring-up: the backend list, the windowless bring-up, the backend probe with its
// capability notes, and the process-wide windowless context of the picture-taking commands.
//
// Each backend set of the list is tried once, in order: an instance for the set alone, an
// adapter (compatible with the window's surface in a window bring-up), the device and queue,
// and, unless it is the last of the list, the probe, which compiles a small sampled-texture
// shader into a pipeline. A failed backend that has a successor prints
// "graphics: {set} unavailable ({error:#}); trying the next backend".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/gl_context.hpp"
#include "vantrel/gpu/instance.hpp"
#include "vantrel/gpu/surface.hpp"
#include "vantrel/platform/window.hpp"

namespace vantrel::window {

// The result of a bring-up; `surface` is empty after a windowless one.
struct GpuContext {
    gpu::Instance instance;
    gpu::Adapter adapter;
    gpu::Device device;
    gpu::Queue queue;
    std::optional<gpu::Surface> surface;
};

using BackendList = std::vector<gpu::BackendSet>;

// With the backend variable present (any value, also an empty one) the one allowed set, tried
// as a whole; otherwise Direct3D 12, Vulkan and OpenGL, in this order, each when allowed.
BackendList backends_from_env(gpu::BackendSet allowed, bool variable_present);
// The backends this build can try: Vulkan and OpenGL, with Direct3D 12 keeping its place in the
// list (no such backend is built: its attempt fails at once and the next one follows).
inline constexpr gpu::BackendSet built_backends{.vulkan = true, .gl = true, .dx12 = true};
// The same from this process's environment: the allowed set is `built_backends`, or what the
// variable names.
BackendList backends_from_env();
// Whether the list tries OpenGL alone (a window is then made for OpenGL from the start).
bool opengl_only(const BackendList& list);

// The loop over the list with an attempt per set; `probe` is false on the last set.
template <class T>
std::expected<T, Error> bring_up_each(const BackendList& list,
                                      const std::function<std::expected<T, Error>(gpu::BackendSet set, bool probe)>& attempt,
                                      const std::function<void(const std::string& line)>& say) {
    std::optional<Error> last;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const bool has_next = i + 1 < list.size();
        auto got = attempt(list[i], has_next);
        if (got) return std::move(*got);
        if (has_next)
            say(fmt::format("graphics: {} unavailable ({}); trying the next backend\n", gpu::to_string(list[i]),
                            got.error().short_form()));
        last = std::move(got.error());
    }
    if (last) return std::unexpected(std::move(*last));
    return std::unexpected(Error(fmt::format("no graphics backend enabled ({}?)", gpu::backend_env_var)));
}

// The pipeline-cache file in the user's cache folder, "pipeline-cache.bin"; none without a
// cache folder.
std::optional<std::filesystem::path> default_pipeline_cache_file();

using MakeGlContext = std::function<std::expected<std::shared_ptr<gpu::GlContext>, Error>()>;

// The GPU layer's view of a context of the platform layer; `maker` names it in messages.
std::shared_ptr<gpu::GlContext> gpu_gl_context(std::shared_ptr<platform::GlContext> context, std::string maker);
// A context without a window for the OpenGL attempt of a windowless bring-up: EGL without a
// display on Linux, a hidden window on Windows (made on the calling thread, which on Windows
// must be the thread of the event loop when there is one).
std::expected<std::shared_ptr<gpu::GlContext>, Error> headless_gl_context();

struct BringUpOptions {
    gpu::InstanceOptions instance;  // validation for the tests
    // The context an OpenGL attempt makes its instance on: the window's in a window bring-up;
    // none: `headless_gl_context`.
    MakeGlContext gl_context = {};
    // Said where the bring-up writes its lines (standard error by default).
    std::function<void(const std::string& line)> say = {};
    // The device's pipeline-cache file: read when the device opens, written when the window's
    // graphics go. A file that fails its checks is said, ignored and replaced.
    std::optional<std::filesystem::path> pipeline_cache = default_pipeline_cache_file();
};

// The windowless bring-up: probe on every backend but the last, then the capability notes.
std::expected<GpuContext, Error> init_gpu_headless(const BringUpOptions& options = {});

// A window bring-up: the same loop, with a surface made on each instance by `make_surface`
// and an adapter that can present to it.
using MakeSurface = std::function<std::expected<gpu::Surface, Error>(const gpu::Instance&)>;
std::expected<GpuContext, Error> init_gpu_for_surface(const MakeSurface& make_surface,
                                                      const BringUpOptions& options = {});

// Compiles the probe's shader into a pipeline inside a validation and an internal error scope;
// fails with the first error caught (the internal one first), whitespace collapsed.
std::expected<void, Error> backend_probe(const gpu::Device& device);
// The same with the modules given (the tests' broken one).
std::expected<void, Error> backend_probe_with(const gpu::Device& device, const gpu::ShaderCode& vertex,
                                              const gpu::ShaderCode& fragment);
// Nothing when the probe passed; else "{backend} cannot compile the shaders" with the probe's
// error as its cause.
std::expected<void, Error> context_shaders(std::expected<void, Error> probe, const gpu::AdapterInfo& adapter);

// Every run of white space as one space.
std::string collapse_whitespace(std::string_view text);

// The highest multisample count of the notes, from the sample-count bits (bit n: 2^n) of
// RGBA8 sRGB and BGRA8 sRGB (either may offer a count) kept where the depth format offers it.
std::uint32_t highest_msaa(std::uint32_t rgba_srgb, std::uint32_t bgra_srgb, std::uint32_t depth,
                           bool adapter_specific_formats);

struct NotesInput {
    gpu::AdapterInfo adapter;
    bool can_compose = true;
    bool anisotropic_filtering = true;
    std::uint32_t msaa = 8;
};
// The notes in their order; empty when the adapter lacks nothing.
std::vector<std::string> capability_notes(const NotesInput& input);
// "graphics: {backend} ({name}): fallbacks: {notes joined by "; "}\n", or nothing.
std::string notes_line(const gpu::AdapterInfo& adapter, const std::vector<std::string>& notes);

// Prints the notes of the adapter and device and, when the device cannot run the GPU
// compositor, forbids GPU composition for the process.
void graphics_notes(const gpu::Adapter& adapter, const gpu::Device& device,
                    const std::function<void(const std::string&)>& say);

// The process-wide windowless context, brought up on the first call (by the entry when its
// command line carries --shot, else by the first picture-taking command that needs a GPU);
// a failed bring-up is kept as its text ("{:#}") and returned to every later caller.
std::expected<std::shared_ptr<const GpuContext>, std::string> shared_headless_gpu();

// Standard error, the bring-up's default destination.
void say_to_stderr(const std::string& line);

}  // namespace vantrel::window
