// The window's GPU context: the bring-up loop over a fake API, the probe and the notes on
// lavapipe, the surface decisions, the acquire outcomes over a fake surface, the full-screen
// keys and the cursor over a recording window, the remembered full screen, the debug title,
// and the embedded pictures.

#include <array>
#include <cstdlib>
#include <fstream>
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/latch.hpp"
#include <regex>
#include <sstream>
#include <thread>

#include "gpu_fixture.hpp"
#include "vantrel/window/logo/logo.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::window {
namespace {

using gpu::BackendSet;
using platform::KeyCode;
using platform::WindowEvent;

// Each constant spells out all three flags because a default BackendSet is not empty. The first
// test gets {kVulkan} from BackendSet{}, and needs .vulkan = false to make a set with nothing in
// it.
constexpr BackendSet kDx12{.vulkan = false, .gl = false, .dx12 = true};
constexpr BackendSet kVulkan{.vulkan = true, .gl = false, .dx12 = false};
constexpr BackendSet kGl{.vulkan = false, .gl = true, .dx12 = false};

// --- the bring-up loop ---------------------------------------------------------------------

TEST(GpuBringUp, BackendListFromTheAllowedSetAndTheVariable) {
    const BackendSet all{.vulkan = true, .gl = true, .dx12 = true};
    // The second argument says whether the variable chose the set. Without it the set is split
    // into one entry per backend, in the order DX12, Vulkan, GL, so that each can fail by itself
    // and hand over to the next.
    EXPECT_EQ(backends_from_env(all, false), (BackendList{kDx12, kVulkan, kGl}));
    EXPECT_EQ(backends_from_env(BackendSet{}, false), (BackendList{kVulkan}));
    // A set taken from the variable stays whole as a single entry. The bring-up loop then makes
    // one attempt for it and has no next backend to fall back to.
    EXPECT_EQ(backends_from_env(all, true), (BackendList{all}));
    const BackendSet none{.vulkan = false};
    EXPECT_TRUE(backends_from_env(none, false).empty());
    // Even a set with no backend stays as one entry when the variable gave it. The list is then
    // not empty, so the attempt runs and reports its own error instead of the loop's "no graphics
    // backend enabled".
    EXPECT_EQ(backends_from_env(none, true), (BackendList{none}));
    // Parsing ignores case and the blank after the comma. A backend that is not named ends up off,
    // Vulkan included, whatever the defaults of the type are.
    EXPECT_EQ(gpu::parse_backend_set("Vulkan, gl"), (BackendSet{.vulkan = true, .gl = true, .dx12 = false}));
    EXPECT_EQ(gpu::to_string(all), "Backends(VULKAN | GL | DX12)");
}

// Drives bring_up_each with an attempt that fails on demand and compares three things per case:
// the (set, probed) pairs it was called with, the lines it said and the error it ended with. Only
// the last entry of a list goes unprobed, because nothing could take over from it.
TEST(GpuBringUp, EachBackendOnceProbingAllButTheLast) {
    struct Case {
        const char* what;
        BackendList list;
        // Indexed by attempt number, counted from 0. An attempt past the end of the vector
        // succeeds.
        std::vector<bool> fails;  // per attempt
        std::vector<std::pair<BackendSet, bool>> attempts;  // set, probed
        std::string said;
        std::optional<std::string> error;  // none: the attempt of the last set was taken
    };
    const std::string no_backend = "no graphics backend enabled (VANTREL_GPU_BACKEND?)";
    // In the second case attempts 0 and 1 fail, each with a line that names the next try, and
    // attempt 2 on GL is taken unprobed. In the third case the only attempt fails: its error is
    // returned and no line is said, since there is no next backend to announce.
    const Case cases[] = {
        {"DX12 fails its probe, Vulkan is taken with a probe", {kDx12, kVulkan, kGl}, {true, false},
         {{kDx12, true}, {kVulkan, true}},
         "graphics: Backends(DX12) unavailable (fake: attempt 0 failed); trying the next backend\n", std::nullopt},
        {"all fail but GL, which runs no probe", {kDx12, kVulkan, kGl}, {true, true, false},
         {{kDx12, true}, {kVulkan, true}, {kGl, false}},
         "graphics: Backends(DX12) unavailable (fake: attempt 0 failed); trying the next backend\n"
         "graphics: Backends(VULKAN) unavailable (fake: attempt 1 failed); trying the next backend\n",
         std::nullopt},
        {"one set: one attempt, no probe, no line", {kVulkan}, {true}, {{kVulkan, false}}, "",
         "fake: attempt 0 failed"},
        {"empty list", {}, {}, {}, "", no_backend},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<BackendSet, bool>> attempts;
        std::string said;
        std::function<std::expected<int, Error>(BackendSet, bool)> attempt = [&](BackendSet set, bool probe)
            -> std::expected<int, Error> {
            // Taken before the pair is appended, so the first call is attempt 0, which is the
            // number the expected messages carry.
            const std::size_t i = attempts.size();
            attempts.emplace_back(set, probe);
            // context("fake") puts a prefix on the error, so short_form() reads "fake: attempt 0
            // failed", both in the said lines and in the returned error.
            if (i < c.fails.size() && c.fails[i])
                return std::unexpected(Error(fmt::format("attempt {} failed", i)).context("fake"));
            return static_cast<int>(i);
        };
        // The said lines bring their own newline, so plain appending gives the exact text to
        // compare.
        auto got = bring_up_each<int>(c.list, attempt, [&](const std::string& line) { said += line; });
        EXPECT_EQ(attempts, c.attempts) << c.what;
        EXPECT_EQ(said, c.said) << c.what;
        if (c.error) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error().short_form(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(got) << c.what;
        }
    }
}

// --- probe and notes on lavapipe -------------------------------------------------------------

class WindowGpu : public GpuTest {};

TEST_F(WindowGpu, ProbePassesAndABrokenModuleFailsUnderTheBackendContext) {
    // The streamed text is evaluated only when the expectation fails, so a passing run probes the
    // device once here.
    EXPECT_TRUE(backend_probe(device())) << backend_probe(device()).error().short_form();
    // Words that are no SPIR-V: the layer refuses the module inside the probe's scopes.
    const std::vector<std::uint8_t> broken(64, 0x11);
    const gpu::ShaderCode code{broken, "not GLSL", {}};
    auto probe = backend_probe_with(device(), code, code);
    ASSERT_FALSE(probe);
    // context_shaders passes a probe's result on and wraps a failure in a sentence that names the
    // backend from the adapter's info. message() returns just that outermost sentence, while
    // short_form() joins the whole chain with colons, down to the cause.
    auto failed = context_shaders(std::move(probe), device().adapter_info());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Vulkan cannot compile the shaders");
    EXPECT_EQ(failed.error().short_form(),
              "Vulkan cannot compile the shaders: creating shader module \"backend probe\": no SPIR-V magic number");
    // The error scopes took the refusal: the validation layer has nothing to add.
    EXPECT_EQ(collapse_whitespace("a \n\t b\n\nc  "), "a b c ");
}

TEST_F(WindowGpu, HeadlessBringUpOnLavapipeNotesWhatVulkaninfoReports) {
    ::unsetenv(gpu::backend_env_var);
    std::string said;
    // Validation is switched on so that the last loop of this test has messages to look at. The
    // said text is collected for the checks of the notes.
    auto context = init_gpu_headless({.instance = {.validation = true}, .say = [&](const std::string& l) { said += l; }});
    ASSERT_TRUE(context) << context.error().short_form();
    EXPECT_FALSE(context->surface);
    // vulkaninfo's view of the same device: anisotropy and the sample counts of the formats.
    const std::string report = "/tmp/vantrel-window-vulkaninfo.txt";
    const std::string command = "vulkaninfo > " + report + " 2>/dev/null";
    // The shell writes the report to the file and drops stderr, so a non-zero status is the sign
    // that the tool is absent or found no usable driver. The assertion stops the test before it
    // reads an incomplete report.
    ASSERT_EQ(std::system(command.c_str()), 0) << "vulkaninfo failed: install the Debian package vulkan-tools";
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    const std::string info = text.str();
    // The pattern allows any run of blanks around the equals sign, since the tool aligns its
    // columns.
    const bool aniso = std::regex_search(info, std::regex("samplerAnisotropy\\s*=\\s*true"));
    EXPECT_EQ(context->adapter.features().anisotropic_filtering, aniso);
    const bool says_aniso_off = said.find("anisotropic filtering off") != std::string::npos;
    // Checked in both directions: the note must be there when the feature is off, and must be
    // absent when it is on.
    EXPECT_EQ(says_aniso_off, !aniso) << said;
    // The count is worked out again from the device's own format masks, with the adapter-specific
    // feature taken as on. The 4 expected below is therefore the device's real limit and not the
    // cap that applies without that feature.
    const std::uint32_t msaa = highest_msaa(context->device.format_sample_counts(gpu::TextureFormat::Rgba8UnormSrgb),
                                            context->device.format_sample_counts(gpu::TextureFormat::Bgra8UnormSrgb),
                                            context->device.format_sample_counts(gpu::TextureFormat::Depth32Float), true);
    // lavapipe offers 1 and 4 samples (framebufferColorSampleCounts in vulkaninfo).
    EXPECT_NE(info.find("framebufferColorSampleCounts"), std::string::npos);
    EXPECT_EQ(msaa, 4u);
    EXPECT_NE(said.find(fmt::format("graphics: Vulkan ({}): fallbacks: ", context->adapter.info().name)),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("msaa at most 4"), std::string::npos) << said;
    // One validation message is enough to fail the test. ADD_FAILURE goes on after each, so they
    // are all listed in one run.
    for (const auto& m : context->instance.validation_messages()) ADD_FAILURE() << "validation: " << m;
}

// The windowless bring-up on each list, with Vulkan's driver (lavapipe) or without one (a
// driver file that is not there), ends on the backend it can, with the lines the list gives:
// OpenGL is llvmpipe through EGL without a display, and turns GPU composition off.
TEST_F(WindowGpu, HeadlessBringUpEndsOnOpenGlWhereVulkanHasNoDriver) {
    const std::string dx12 =
        "graphics: Backends(DX12) unavailable (this build has no Direct3D 12 backend); trying the next backend\n";
    // This text and gl_notes stop where the machine-dependent part begins, the loader's reason
    // here and the rest of the renderer's name there. The loop below therefore compares only the
    // start of each line.
    const std::string vulkan = "graphics: Backends(VULKAN) unavailable (creating Vulkan instance: ";
    const std::string gl_notes = "graphics: Gl (llvmpipe";
    const std::string gl_fallbacks =
        "): fallbacks: 2D layer composed on the CPU (no GPU compositor); world pages through one sampler (GL)";
    struct Case {
        const char* what;
        // nullopt stands for the variable being unset, which is the one way to get the split list.
        // A value makes a single set out of whatever it names.
        std::optional<std::string> variable;
        bool driver;
        std::optional<gpu::Backend> ends_on;  // none: the bring-up fails
        std::vector<std::string> said;        // in this order, each line's start
        std::string error = {};
    };
    // "vulkan,gl" differs from the default list: it is one entry and so one attempt. With no
    // driver it still ends on OpenGL, but the choice is made within that attempt, and no "trying
    // the next backend" line is said.
    const Case cases[] = {
        {"the list, with the driver", std::nullopt, true, gpu::Backend::Vulkan, {dx12, "graphics: Vulkan ("}},
        {"the list, without it", std::nullopt, false, gpu::Backend::Gl, {dx12, vulkan, gl_notes}},
        {"OpenGL asked for", "gl", true, gpu::Backend::Gl, {gl_notes}},
        {"both as one set, without the driver", "vulkan,gl", false, gpu::Backend::Gl, {gl_notes}},
        {"Vulkan alone, without the driver", "vulkan", false, std::nullopt, {},
         "creating Vulkan instance: no Vulkan device found"},
        {"a set of nothing known", "", true, std::nullopt, {},
         "no backend of Backends() is known to this build"},
    };
    // This switch is shared by the whole process and the loop changes it, so the value found here
    // is put back after the last case.
    const bool compose_was = sprites::gpu_compose_allowed();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testkit::ScopedEnv variable(gpu::backend_env_var, c.variable);
        // The Vulkan loader takes its driver manifests from this variable. A path that does not
        // exist leaves it with no driver, even on a machine that has some installed.
        const testkit::ScopedEnv no_driver("VK_ICD_FILENAMES",
                                           c.driver ? std::optional<std::string>(lavapipe_icd())
                                                    : std::optional<std::string>("/nonexistent/none.json"));
        // Bring-up on OpenGL turns the switch off. Turning it on before each case makes sure that
        // an "off" seen afterwards comes from this case and not from an earlier one.
        sprites::set_gpu_compose_allowed(true);
        std::string said;
        auto context = init_gpu_headless({.instance = {}, .say = [&](const std::string& l) { said += l; }});
        // Cases that must fail have a list of one entry, so the error is returned and nothing is
        // said. The continue keeps the code below from reading an empty ends_on.
        if (!c.ends_on) {
            ASSERT_FALSE(context);
            EXPECT_TRUE(context.error().short_form().starts_with(c.error)) << context.error().short_form();
            EXPECT_EQ(said, "");
            continue;
        }
        ASSERT_TRUE(context) << context.error().short_form();
        EXPECT_EQ(context->adapter.info().backend, *c.ends_on);
        EXPECT_FALSE(context->surface);
        // Position in the said text where the next expected line has to start. It begins at 0 and
        // moves line by line.
        std::size_t at = 0;
        for (const std::string& line : c.said) {
            const std::size_t found = said.find(line, at);
            // Finding the text later than at would mean that an unexpected line came in between,
            // so the two positions must be equal and not just in order.
            ASSERT_EQ(found, at) << "expected a line starting " << line << " at " << at << " of\n" << said;
            // Steps past the newline to the start of the next line. Were the newline absent, npos
            // + 1 would wrap to 0, and the size check after the loop would fail, as the text is
            // not empty.
            at = said.find('\n', found) + 1;
        }
        // All of the text has been consumed, so no line follows the listed ones.
        EXPECT_EQ(at, said.size()) << said;
        if (*c.ends_on == gpu::Backend::Gl) {
            EXPECT_NE(said.find(gl_fallbacks), std::string::npos) << said;
            EXPECT_FALSE(sprites::gpu_compose_allowed());
            EXPECT_TRUE(backend_probe(context->device)) << "the probe's shader on OpenGL";
        }
    }
    sprites::set_gpu_compose_allowed(compose_was);
}

TEST(GpuNotes, MsaaRuleAndNotesInTheirOrder) {
    // The first three fields are bit masks in which the value of a bit is the sample count:
    // 0b00001 is 1 sample, 0b00100 is 4 and 0b10000 is 16. feature tells whether counts other than
    // 1 and 4 may be used.
    struct Msaa { std::uint32_t rgba, bgra, depth; bool feature; std::uint32_t expected; };
    // The highest count shared by a colour format and depth wins. 0b11111 with depth 0b00001 gives
    // 1. Without the feature only 4 or 1 can come out, so 0b00011 gives 1 and not 2. In the last
    // row RGBA and BGRA share just 1 sample, yet 16 is expected, because one colour format
    // together with depth is enough.
    const Msaa msaa[] = {
        {0b11111, 0, 0b11111, true, 16}, {0b11111, 0, 0b11111, false, 4}, {0b01111, 0, 0b11111, true, 8},
        {0, 0b00101, 0b11111, true, 4},  {0b00011, 0, 0b00011, true, 2},  {0b00011, 0, 0b00011, false, 1},
        {0b11111, 0, 0b00001, true, 1},  {0b10001, 0b01001, 0b11001, true, 16},
    };
    for (const auto& m : msaa)
        EXPECT_EQ(highest_msaa(m.rgba, m.bgra, m.depth, m.feature), m.expected) << m.rgba << " " << m.depth;
    // Sets off all four fallbacks at once, which fixes both their wording and their order in the
    // joined line.
    NotesInput gl;
    gl.adapter.name = "softpipe";
    gl.adapter.backend = gpu::Backend::Gl;
    gl.can_compose = false;
    gl.anisotropic_filtering = false;
    gl.msaa = 4;
    EXPECT_EQ(notes_line(gl.adapter, capability_notes(gl)),
              "graphics: Gl (softpipe): fallbacks: 2D layer composed on the CPU (no GPU compositor); world pages "
              "through one sampler (GL); anisotropic filtering off; msaa at most 4\n");
    // A default input has nothing to report. The result is an empty string and not a line with an
    // empty list.
    NotesInput full;
    EXPECT_EQ(notes_line(full.adapter, capability_notes(full)), "");
}

// --- surface decisions ----------------------------------------------------------------------

TEST(SurfacePlan, PresentModeFormatCopyAndSize) {
    using gpu::PresentMode;
    using gpu::TextureFormat;
    struct Mode { bool low_latency; std::vector<PresentMode> modes; PresentMode expected; };
    // With low latency the order of preference is Immediate, Mailbox, Fifo, whatever order the
    // surface lists them in: the second row lists Immediate last and still gets it. Without low
    // latency Fifo is chosen even though faster modes are on offer, and an empty list also ends on
    // Fifo.
    const Mode modes[] = {
        {false, {PresentMode::Fifo, PresentMode::Immediate, PresentMode::Mailbox}, PresentMode::Fifo},
        {true, {PresentMode::Fifo, PresentMode::Mailbox, PresentMode::Immediate}, PresentMode::Immediate},
        {true, {PresentMode::Fifo, PresentMode::Mailbox}, PresentMode::Mailbox},
        {true, {PresentMode::Fifo}, PresentMode::Fifo},
        {true, {}, PresentMode::Fifo},
    };
    for (const auto& m : modes) EXPECT_EQ(choose_present_mode(m.low_latency, m.modes), m.expected);
    struct Format { std::vector<TextureFormat> formats; TextureFormat expected; };
    // The first sRGB format in the surface's order is taken, so Rgba8UnormSrgb wins over the
    // Bgra8UnormSrgb behind it and the plain format in front. When no sRGB format is listed, the
    // first entry is used.
    const Format formats[] = {
        {{TextureFormat::Bgra8Unorm, TextureFormat::Rgba8UnormSrgb, TextureFormat::Bgra8UnormSrgb},
         TextureFormat::Rgba8UnormSrgb},
        {{TextureFormat::Bgra8Unorm, TextureFormat::Rgba8Unorm}, TextureFormat::Bgra8Unorm},
    };
    for (const auto& f : formats) {
        gpu::SurfaceCapabilities caps;
        caps.formats = f.formats;
        EXPECT_EQ(plan_surface(caps, 640, 480, false)->config.format, f.expected);
    }
    gpu::SurfaceCapabilities caps;
    caps.formats = {TextureFormat::Bgra8UnormSrgb};
    // This surface offers no copy_src. The plan must then leave it out of the configured usage and
    // say through readable that frames cannot be copied back.
    caps.usages = gpu::texture_usage::render_attachment;
    auto plain = plan_surface(caps, 0, 0, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->config.width, 1u);  // a minimised window configures 1 × 1
    EXPECT_EQ(plain->config.height, 1u);
    EXPECT_FALSE(plain->readable);
    EXPECT_EQ(plain->config.usage, gpu::texture_usage::render_attachment);
    // With copy_src offered, the plan asks for it and reports the surface as readable.
    caps.usages |= gpu::texture_usage::copy_src;
    auto readable = plan_surface(caps, 800, 600, false);
    EXPECT_TRUE(readable->readable);
    EXPECT_EQ(readable->config.usage, gpu::texture_usage::render_attachment | gpu::texture_usage::copy_src);
    // Default capabilities list no format, so there is nothing to configure and the plan comes
    // back as an error.
    EXPECT_FALSE(plan_surface(gpu::SurfaceCapabilities{}, 800, 600, false));
    // The extent Vulkan takes lies within the surface's range.
    gpu::SurfaceCapabilities range;
    // Each axis is clamped by itself: width 1 rises to the minimum 2 and height 90 falls to the
    // maximum 50.
    range.min_width = 2, range.min_height = 2, range.max_width = 100, range.max_height = 50;
    gpu::SurfaceConfig c;
    c.width = 1, c.height = 90;
    gpu::clamp_extent(c, range);
    EXPECT_EQ(std::pair(c.width, c.height), std::pair(2u, 50u));
}

TEST(SurfacePlan, ToastMarginAndPlace) {
    EXPECT_EQ(toast_margin(1080), 18u);
    // In proportion to 18 at a height of 1080, a height of 200 would get 3.3. The expected margin
    // is 4.
    EXPECT_EQ(toast_margin(200), 4u);
    // Window width less the toast's width less the margin: 1920 - 300 - 18 = 1602.
    EXPECT_EQ(toast_left(1920, 300, 18), 1602u);
    // 200 - 300 - 4 is below zero. The result is unsigned, so it has to stop at 0 instead of
    // wrapping to a huge offset.
    EXPECT_EQ(toast_left(200, 300, 4), 0u);
}

// --- acquire ---------------------------------------------------------------------------------

struct FakeSurface {
    // Mirrors what a real acquire hands back: the outcome is always set, the frame only when there
    // is one to draw into.
    struct Got {
        gpu::AcquireOutcome outcome;
        std::optional<int> frame;
    };
    gpu::AcquireOutcome next = gpu::AcquireOutcome::Success;
    int reconfigured = 0, recreated = 0;
    Got acquire() {
        // Suboptimal still delivers a frame, as in Vulkan, where the image stays usable although
        // the surface no longer matches exactly.
        const bool has = next == gpu::AcquireOutcome::Success || next == gpu::AcquireOutcome::Suboptimal;
        return {next, has ? std::optional(7) : std::nullopt};
    }
    void reconfigure() { ++reconfigured; }
    void recreate() { ++recreated; }
};

// Checks what acquire_frame does with each outcome. Success and Suboptimal hand out the frame,
// Suboptimal and Outdated reconfigure the surface, and Lost recreates it. Timeout, Occluded and
// Validation leave the surface alone and just skip the frame.
TEST(SurfaceAcquire, OutcomesKeepReconfigureOrSkip) {
    using gpu::AcquireOutcome;
    struct Case { AcquireOutcome outcome; bool frame; int reconfigured, recreated; std::string said; };
    // Outdated skips its frame without a line, since the reconfigured surface is the answer to it.
    // The other outcomes that give no frame are said by name.
    const Case cases[] = {
        {AcquireOutcome::Success, true, 0, 0, ""},
        {AcquireOutcome::Suboptimal, true, 1, 0, ""},
        {AcquireOutcome::Outdated, false, 1, 0, ""},
        {AcquireOutcome::Timeout, false, 0, 0, "surface: skipping frame (Timeout)\n"},
        {AcquireOutcome::Occluded, false, 0, 0, "surface: skipping frame (Occluded)\n"},
        {AcquireOutcome::Validation, false, 0, 0, "surface: skipping frame (Validation)\n"},
        {AcquireOutcome::Lost, false, 0, 1, "surface: skipping frame (Lost)\n"},
    };
    for (const auto& c : cases) {
        FakeSurface s;
        s.next = c.outcome;
        std::string said;
        auto frame = acquire_frame(s, [&](const std::string& l) { said += l; });
        EXPECT_EQ(frame.has_value(), c.frame) << gpu::acquire_outcome_name(c.outcome);
        EXPECT_EQ(s.reconfigured, c.reconfigured) << gpu::acquire_outcome_name(c.outcome);
        EXPECT_EQ(s.recreated, c.recreated) << gpu::acquire_outcome_name(c.outcome);
        EXPECT_EQ(said, c.said);
    }
}

// --- keys and cursor -------------------------------------------------------------------------

class RecordingWindow final : public platform::Window {
public:
    // Public, so a test can put the window into full screen directly without a call being
    // recorded.
    bool fullscreen = false;
    // Holds the cursor and full-screen requests in order. Title changes and redraw requests are
    // not recorded, so a test that expects an empty list is not disturbed by them.
    std::vector<std::string> calls;
    std::string title_text = "Vantrel";
    platform::WindowId id() const override { return 1; }
    platform::PhysicalSize inner_size() const override { return {640, 480}; }
    std::string title() const override { return title_text; }
    void set_title(const std::string& t) override { title_text = t; }
    bool is_fullscreen() const override { return fullscreen; }
    // The state changes at once, so the next is_fullscreen() already gives the new value. The
    // second toggle in a key test depends on this to go back to windowed.
    void set_fullscreen(bool on) override {
        fullscreen = on;
        calls.push_back(on ? "fullscreen on" : "fullscreen off");
    }
    void set_cursor_visible(bool v) override { calls.push_back(v ? "cursor shown" : "cursor hidden"); }
    void request_redraw() override {}
    std::optional<std::uint32_t> refresh_millihertz() const override { return std::nullopt; }
    std::expected<std::vector<std::string>, std::string> vulkan_instance_extensions() const override { return {}; }
    // Refuses every surface with a fixed text. Graphics::create can therefore never succeed on
    // this window, and the test of the early context looks for this text in the error.
    std::expected<std::uint64_t, std::string> create_vulkan_surface(void*) const override {
        return std::unexpected(std::string("no surface here"));
    }
};

// Builds a key event from the physical key, by default a first press. The repeat flag is what
// marks the further presses that come while a key is held down.
WindowEvent key(KeyCode code, platform::ElementState state = platform::ElementState::Pressed, bool repeat = false) {
    platform::KeyEvent k;
    k.physical = code;
    k.state = state;
    k.repeat = repeat;
    return WindowEvent{WindowEvent::Keyboard{k}};
}
// Builds a change of modifiers. The filter learns of Alt from this event, so a test sends it
// before the Enter that should toggle.
WindowEvent alt(bool held) { return WindowEvent{WindowEvent::ModifiersChanged{{.alt = held}}}; }

TEST(ScopedStart, PreparesBesideTheBringUpAndRaisesTheWorkersFailureAfterIt) {
    // The bring-up waits for the preparation to have started: both run at once.
    testkit::Latch started(1);
    bool brought_up = false;
    const auto bring_up = [&]() -> std::expected<Graphics, Error> {
        // Returns once the preparation has counted down. If the preparation were run only after
        // the bring-up, the count would never come during this wait.
        started.wait();
        brought_up = true;
        return std::unexpected(Error("no window here"));
    };
    auto both = init_graphics_scoped<int>(bring_up, [&] {
        started.count_down();
        return 7;
    });
    EXPECT_TRUE(brought_up);
    EXPECT_EQ(both.graphics.error().short_form(), "no window here");
    // The worker's result is kept although the bring-up failed: the two outcomes are reported side
    // by side.
    EXPECT_EQ(both.prepared, 7);

    // Nothing to prepare: no worker, no result.
    brought_up = false;
    const auto alone = init_graphics_scoped<int>([&]() -> std::expected<Graphics, Error> {
        brought_up = true;
        return std::unexpected(Error("no window here"));
    }, {});
    EXPECT_TRUE(brought_up);
    EXPECT_FALSE(alone.prepared);

    // A failing preparation is raised on this thread, after the bring-up ran to its end.
    brought_up = false;
    EXPECT_THROW(init_graphics_scoped<int>([&]() -> std::expected<Graphics, Error> {
        brought_up = true;
        return std::unexpected(Error("no window here"));
    }, [&]() -> int { throw std::runtime_error("the texts"); }), std::runtime_error);
    EXPECT_TRUE(brought_up);
}

TEST(WindowFilter, FullscreenKeys) {
    using platform::ElementState;
    // T builds the expected outcome of a toggle, and its argument is the state after it: true for
    // full screen on.
    const auto T = EventOutcome::toggled;
    const EventOutcome C = EventOutcome::consumed(), N = EventOutcome::not_handled();
    struct Step { WindowEvent event; EventOutcome outcome; };
    struct Case { const char* what; std::vector<Step> steps; };
    // All steps of a case share one window and one filter, so Alt and full screen carry over. In
    // the first case F11 turns full screen on, and the second F11 turns it off again with no
    // release between them: a held key is told apart by its repeat flag, not by a missing release.
    const Case cases[] = {
        {"F11 toggles with or without Alt",
         {{key(KeyCode::F11), T(true)}, {alt(true), N}, {key(KeyCode::F11), T(false)}}},
        {"Enter only with Alt", {{key(KeyCode::Enter), N}, {alt(true), N}, {key(KeyCode::Enter), T(true)},
                                 {key(KeyCode::NumpadEnter), T(false)}}},
        {"holding F11 toggles once, its release is consumed",
         {{key(KeyCode::F11), T(true)}, {key(KeyCode::F11, ElementState::Pressed, true), C},
          {key(KeyCode::F11, ElementState::Pressed, true), C}, {key(KeyCode::F11, ElementState::Released), C}}},
        {"no Alt after focus loss until a modifier event",
         {{alt(true), N}, {WindowEvent{WindowEvent::Focused{false}}, N}, {key(KeyCode::Enter), N},
          {alt(true), N}, {key(KeyCode::Enter), T(true)}}},
        {"other keys are not handled", {{key(KeyCode::KeyA), N}, {alt(true), N}, {key(KeyCode::Space), N}}},
    };
    for (const auto& c : cases) {
        RecordingWindow w;
        WindowFilter f;
        // The time is the same for every step, since no key outcome here depends on it.
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(f.handle_event(w, c.steps[i].event, Instant{}), c.steps[i].outcome) << c.what << " step " << i;
    }
}

// Follows the cursor through start, movement, timeout, a clock that steps back, leaving the window
// and full screen. The window receives a call only when visibility changes.
TEST(WindowFilter, CursorShowsFor1500MsAndNeverInFullScreen) {
    using namespace std::chrono_literals;
    // Starts well above zero so that five seconds can be subtracted further down.
    const Instant t0 = Instant(100s);
    RecordingWindow w;
    WindowFilter f;
    f.cursor_policy(w, t0);
    EXPECT_TRUE(w.calls.empty());  // hidden from the start
    // The movement at t0 starts the 1500 ms. At 1499 ms the cursor is still shown, and at exactly
    // 1500 ms it is hidden, so the limit itself counts as expired.
    f.handle_event(w, WindowEvent{WindowEvent::CursorMoved{3, 4}}, t0);
    f.cursor_policy(w, t0 + 1499ms);
    f.cursor_policy(w, t0 + 1500ms);
    f.cursor_policy(w, t0 - 5s);  // a clock that went back: no time elapsed
    // Leaving the window hides the cursor immediately. The policy call after it has the same time
    // as the movement, so a timeout cannot be the cause.
    f.handle_event(w, WindowEvent{WindowEvent::CursorLeft{}}, t0);
    f.cursor_policy(w, t0);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"cursor shown", "cursor hidden", "cursor shown", "cursor hidden"}));
    w.calls.clear();
    w.fullscreen = true;
    f.handle_event(w, WindowEvent{WindowEvent::CursorMoved{5, 5}}, t0);
    // Only 1 ms after a movement the cursor would be visible in a window. Full screen alone keeps
    // it hidden, and as it was hidden before, no call is made.
    f.cursor_policy(w, t0 + 1ms);
    EXPECT_TRUE(w.calls.empty());
    EXPECT_FALSE(f.cursor_visible());
}

TEST(WindowFilter, AKeptCursorIsNeverTouched) {
    using namespace std::chrono_literals;
    const Instant t0 = Instant(100s);
    RecordingWindow w;
    WindowFilter f;
    // After this call the filter leaves the cursor to the system. The steps below cover each thing
    // that moved it in the test above: a movement, the timeout, leaving the window and full
    // screen.
    f.keep_cursor();
    f.handle_event(w, WindowEvent{WindowEvent::CursorMoved{3, 4}}, t0);
    f.cursor_policy(w, t0 + 2s);
    f.handle_event(w, WindowEvent{WindowEvent::CursorLeft{}}, t0);
    w.fullscreen = true;
    f.cursor_policy(w, t0);
    EXPECT_TRUE(w.calls.empty());
}

// --- remembered full screen and the title -----------------------------------------------------

TEST(RememberFullscreen, KeepsTheOtherLinesWritesNothingWhenLockedWarnsOnFailure) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vantrel-remember-fullscreen";
    // Clears what an earlier, interrupted run may have left, so the test starts from a known file.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto config = dir / "config.toml";
    // Has a comment line, a trailing comment and a table at the end. A fullscreen line simply
    // appended to this text would belong to [keys], so the setting has to be inserted above the
    // table for the parser check to find it at the top level.
    const std::string before = "# my settings\nvsync = false  # keep\n\n[keys]\nup = \"w\"\n";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the function reads it.
    std::ofstream(config) << before;
    // Reports every variable as unset, which keeps the test independent of the environment it runs
    // in.
    const EnvReader no_env = [](std::string_view) -> std::optional<std::filesystem::path> { return std::nullopt; };
    std::string said;
    const Say say = [&](const std::string& l) { said += l; };
    remember_fullscreen_in(true, config, {"vantrel"}, no_env, say);
    EXPECT_EQ(said, "");
    std::stringstream text;
    text << std::ifstream(config).rdbuf();
    EXPECT_NE(text.str().find("# my settings\nvsync = false  # keep\n"), std::string::npos) << text.str();
    // A separate TOML parser reads the result, so the test proves valid syntax and not just
    // matching text. It exits with 0 only if the new value is true and both old values are still
    // in place. tomllib needs Python 3.11 or newer.
    const std::string check = "/usr/bin/python3 -c \"import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
                              "sys.exit(0 if d['fullscreen'] is True and d['vsync'] is False and d['keys']['up']=='w' else 1)\" " +
                              config.string();
    EXPECT_EQ(std::system(check.c_str()), 0) << text.str();
    // Locked by its flag or its variable: the file stays as it is.
    const std::string written = text.str();
    // The file now says true and this call asks for false, so a write that ignored the lock would
    // show up in the comparison below.
    remember_fullscreen_in(false, config, {"vantrel", "--fullscreen"}, no_env, say);
    const EnvReader env = [](std::string_view n) -> std::optional<std::filesystem::path> {
        if (n == "VANTREL_FULLSCREEN") return std::filesystem::path("1");
        return std::nullopt;
    };
    remember_fullscreen_in(false, config, {"vantrel"}, env, say);
    std::stringstream after;
    after << std::ifstream(config).rdbuf();
    EXPECT_EQ(after.str(), written);
    // A locked setting is skipped without a word, since nothing went wrong.
    EXPECT_EQ(said, "");
    // A folder where the file should be: the write fails with a warning only.
    remember_fullscreen_in(true, dir, {"vantrel"}, no_env, say);
    EXPECT_TRUE(said.starts_with("warning: fullscreen is not remembered: ")) << said;
    std::filesystem::remove_all(dir);
}

TEST(DebugTitle, VariableValues) {
    EXPECT_FALSE(debug_title_from_env_value(nullptr));
    EXPECT_FALSE(debug_title_from_env_value(""));
    EXPECT_FALSE(debug_title_from_env_value("0"));
    // Bytes that are not valid UTF-8 count as off.
    EXPECT_FALSE(debug_title_from_env_value("\xff\xfe"));
    EXPECT_TRUE(debug_title_from_env_value("1"));
    // Only the exact text "0" switches the title off. The value is not read as a number, so "00"
    // counts as on.
    EXPECT_TRUE(debug_title_from_env_value("00"));
    ::unsetenv("VANTREL_DEBUG_TITLE");
    RecordingWindow w;
    // The variable is read on every call, which is why changing it halfway through this test has
    // an effect. While it is off, the given title is replaced by the plain product name, and
    // apply_debug_title leaves the window untouched.
    EXPECT_EQ(window_title("vantrel"), "Vantrel");
    apply_debug_title(w, "stage 1");
    EXPECT_EQ(w.title_text, "Vantrel");
    ::setenv("VANTREL_DEBUG_TITLE", "1", 1);
    EXPECT_EQ(window_title("vantrel"), "vantrel");
    apply_debug_title(w, "stage 1");
    EXPECT_EQ(w.title_text, "stage 1");
    ::unsetenv("VANTREL_DEBUG_TITLE");
}

// --- embedded pictures -----------------------------------------------------------------------

TEST(Logo, PicturesDecodeToTheirSizesAndARefusedIconIsSaid) {
    const auto board = logo::board_image();
    EXPECT_EQ(std::pair(board.width, board.height), std::pair(1232u, 264u));
    const auto large = logo::icon_image(logo::IconSize::Large);
    const auto small = logo::icon_image(logo::IconSize::Small);
    EXPECT_EQ(std::pair(large.width, large.height), std::pair(256u, 256u));
    EXPECT_EQ(std::pair(small.width, small.height), std::pair(32u, 32u));
    // Both calls must return the same object: the board picture is shared and not decoded anew for
    // each caller.
    EXPECT_EQ(logo::board_picture().get(), logo::board_picture().get());
    std::string said;
    // 4 × 4 pixels of 4 bytes need 64 bytes and this picture has 10, so the icon is refused with a
    // line that gives both numbers.
    image::RgbaImage bad{std::vector<std::uint8_t>(10), 4, 4};
    EXPECT_FALSE(logo::window_icon_from(bad, [&](const std::string& l) { said += l; }));
    EXPECT_EQ(said, "window icon: the icon's 10 bytes are not the 64 of 4x4 RGBA pixels\n");
    EXPECT_TRUE(logo::window_icon_from(large, [&](const std::string& l) { said += l; }));
}

}  // namespace
}  // namespace vantrel::window

namespace vantrel::window {
namespace {

TEST_F(WindowGpu, EarlyContextIsTakenOnlyWhenItCanPresent) {
    // The recording window makes no surface, so every path ends in the fresh bring-up's error;
    // Vulkan alone makes that bring-up one attempt.
    const testkit::ScopedEnv vulkan_only(gpu::backend_env_var, "vulkan");
    // Every case must end in this error. It proves that the fresh bring-up for the window was
    // really tried after the early result had been dropped.
    const std::string fresh_error = "creating the window's surface: no surface here";
    struct Case {
        const char* what;
        std::function<std::expected<GpuContext, Error>()> early;
        std::string said;
    };
    // The third case brings up a working context with no surface and swallows that bring-up's own
    // lines. Whatever is in said therefore comes from Graphics::create, which drops such a context
    // without a word.
    const Case cases[] = {
        {"a panicked thread: a silent fresh start", []() -> std::expected<GpuContext, Error> {
             throw std::runtime_error("early bring-up panicked");
         }, ""},
        {"a failed bring-up is said, then a fresh start",
         []() -> std::expected<GpuContext, Error> { return std::unexpected(Error("no device").context("adapter")); },
         "graphics: early set-up failed (adapter: no device); opening for the window\n"},
        {"a context that cannot present to the window: dropped silently", [] { return init_gpu_headless({.instance = {}, .say = [](const std::string&) {}}); },
         ""},
    };
    for (const auto& c : cases) {
        std::string said;
        GraphicsOptions options;
        options.bring_up.say = [&](const std::string& l) { said += l; };
        // Each case gets a new window and starts its early bring-up here. An exception thrown in
        // it must not get out of create, as the first case shows.
        auto g = Graphics::create(std::make_shared<RecordingWindow>(), EarlyGpu::run(c.early), false, 1, options);
        ASSERT_FALSE(g) << c.what;
        EXPECT_EQ(g.error().short_form(), fresh_error) << c.what;
        EXPECT_EQ(said, c.said) << c.what;
    }
}

TEST_F(WindowGpu, SharedHeadlessContextIsMadeOnceForRacingThreads) {
    // One slot per thread, so the writes need no lock. The slots are read only after the joins,
    // which make the writes visible here.
    std::array<const GpuContext*, 8> seen{};
    {
        std::array<std::thread, 8> threads;
        for (std::size_t i = 0; i < threads.size(); ++i)
            threads[i] = std::thread([&, i] {
                // Takes the address of the shared context, so the comparison below is about
                // identity and not about equal contents. A failed bring-up leaves nullptr, which
                // the assertion on the first slot catches.
                auto gpu = shared_headless_gpu();
                seen[i] = gpu ? gpu->get() : nullptr;
            });
        for (auto& t : threads) t.join();
    }
    ASSERT_NE(seen[0], nullptr);
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace vantrel::window
