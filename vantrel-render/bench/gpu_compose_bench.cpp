// The GPU compositor on lavapipe (Mesa's CPU device, chosen as the tests choose it), over the
// busiest synthetic screen with one more sprite that moves by a pixel every frame:
// - BM_DispatchMovingSprite: the processor's time of `dispatch` per frame (uploads, bins,
//   hashes, recording and submitting), the frame built and the GPU waited for outside it;
// - BM_LavapipeComposeWhole: one composition of every bin, waited for (the CPU device's time,
//   for reference only: a real GPU is another matter).

#include <benchmark/benchmark.h>

#include "lavapipe.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/instance.hpp"
#include "vantrel/gpu2d/gpu_compositor.hpp"
#include "vantrel/sprites/gpu_frame.hpp"
#include "vantrel/testkit/synth_screens.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::gpu2d {
namespace {

using vantrel::bench::fail;
using vantrel::bench::lavapipe;
using vantrel::bench::take;
using vantrel::bench::finish_gpu;

// Holds what must outlive a single frame: the screen whose slots the benchmarks edit in place, the
// canvas texture with its storage view, and the build cache that successive frame() calls share.
struct Scene {
    testkit::SynthScreen screen;
    std::size_t moving = 0;  // the slot that moves
    gpu::Texture texture;
    gpu::TextureView storage;
    sprites::GpuBuildCache cache;

    explicit Scene(std::size_t scale) {
        const auto& chain = text::builtin_chain();
        if (!chain) fail("no built-in font");
        auto renderer = std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(*chain));
        // The bound is tested before the slot is read, so a layer with every slot taken ends the
        // search at layer_slots, which the next line turns into an exit. A negative tbl marks a
        // slot as free.
        screen = testkit::busy_screen({renderer, renderer, nullptr}, scale, 0);
        while (moving < sprites::layer_slots && screen.layer.slots[moving].tbl >= 0) ++moving;
        if (moving == sprites::layer_slots) fail("no free slot");
        sprites::Slot& s = screen.layer.slots[moving];
        s.tbl = testkit::screen_art::small;
        s.pal = 1;
        s.layer = 0;
        // Starts between the limits 100 and 400 at which BM_DispatchMovingSprite turns the sprite
        // round.
        s.x = 200;
        s.y = 200;
        const gpu::Device& device = *lavapipe().device;
        using namespace gpu::texture_usage;
        gpu::TextureDesc d;
        d.label = "2d canvas";
        d.width = static_cast<std::uint32_t>(screen.layer.canvas_width());
        d.height = static_cast<std::uint32_t>(screen.layer.canvas_height());
        d.format = gpu::TextureFormat::Rgba8Unorm;
        d.usage = storage_binding | texture_binding | copy_src;
        d.view_formats = {gpu::TextureFormat::Rgba8UnormSrgb};
        texture = take(device.create_texture(d));
        gpu::TextureViewDesc view;
        // The view keeps the plain Unorm format because sRGB formats generally cannot be bound as
        // storage; the sRGB entry in view_formats only permits such a view of the same texture.
        view.format = gpu::TextureFormat::Rgba8Unorm;
        view.usage = storage_binding;
        storage = take(device.create_view(texture, view));
    }

    // Rebuilds from the slots as they stand now, so a moved sprite shows up in the next call. The
    // slot draws are prepared anew for each call, with the same whole-canvas target as the build,
    // while the cache carries over.
    sprites::GpuFrame frame() {
        const sprites::SpriteLayer& l = screen.layer;
        const std::size_t w = l.canvas_width(), h = l.canvas_height();
        const sprites::ComposeTarget target{{0, 0, w, h}, w, h, l.multiple(), 0};
        return sprites::build_gpu_frame(l, *screen.bank, sprites::prepare_slot_draws(l, *screen.bank, target), target,
                                        cache, 0);
    }
};

void BM_DispatchMovingSprite(benchmark::State& state) {
    const gpu::Device& device = *lavapipe().device;
    Scene scene(static_cast<std::size_t>(state.range(0)));
    GpuCompositor c = take(GpuCompositor::create(device));
    if (!c.dispatch(device, device.queue(), scene.frame(), scene.storage, false)) fail("the first dispatch");
    // Waiting here keeps the first dispatch's GPU work out of the first timed iteration.
    finish_gpu(device);
    double dirty = 0, bytes = 0;
    std::int16_t step = 1;
    for (auto _ : state) {
        state.PauseTiming();
        sprites::Slot& s = scene.screen.layer.slots[scene.moving];
        // The turn is tested before the move, so x stays within 100 to 400 and changes in every
        // frame: at 400 the step becomes -1 and x goes to 399, which is inside the limits and does
        // not turn it again.
        if (s.x >= 400 || s.x <= 100) step = static_cast<std::int16_t>(-step);
        s.x = static_cast<std::int16_t>(s.x + step);
        const sprites::GpuFrame f = scene.frame();
        state.ResumeTiming();
        if (!c.dispatch(device, device.queue(), f, scene.storage, true)) fail("a dispatch");
        state.PauseTiming();
        // Read before the next dispatch, since last_dispatch() describes only the latest one.
        dirty += static_cast<double>(c.last_dispatch().dirty.size());
        bytes += static_cast<double>(c.last_dispatch().uploaded_bytes);
        // The CPU device shares the processor with this thread, so work left running would disturb
        // the next timed dispatch.
        finish_gpu(device);
        // The timer must be running again before the next iteration pauses it.
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["dirty_bins"] = dirty / n;
    state.counters["uploaded_bytes"] = bytes / n;
    state.counters["bins"] = static_cast<double>(c.bin_hashes().size());
}
// The arguments are canvas multiples. Without UseRealTime the benchmark goes by this thread's
// processor time.
BENCHMARK(BM_DispatchMovingSprite)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_LavapipeComposeWhole(benchmark::State& state) {
    const gpu::Device& device = *lavapipe().device;
    Scene scene(static_cast<std::size_t>(state.range(0)));
    GpuCompositor c = take(GpuCompositor::create(device));
    // Built once and dispatched unchanged, so it is the false argument that has every bin composed
    // again in each iteration.
    const sprites::GpuFrame f = scene.frame();
    // The first dispatch also compiles the shader for the CPU device.
    if (!c.dispatch(device, device.queue(), f, scene.storage, false)) fail("the first dispatch");
    finish_gpu(device);
    for (auto _ : state) {
        if (!c.dispatch(device, device.queue(), f, scene.storage, false)) fail("a dispatch");
        // Inside the timing, unlike the wait in BM_DispatchMovingSprite, because the composition
        // itself is measured.
        finish_gpu(device);
    }
    state.counters["records"] = static_cast<double>(f.records.size());
    state.counters["bins"] = static_cast<double>(c.bin_hashes().size());
}
// Real time is needed because this thread mostly waits while the device's work runs elsewhere,
// which its own processor time would miss.
BENCHMARK(BM_LavapipeComposeWhole)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantrel::gpu2d

BENCHMARK_MAIN();
