// The overlay's refresh of an s = 4 CPU canvas (2560 × 1920) on lavapipe (Mesa's CPU device,
// chosen as the tests choose it), per frame, the GPU waited for inside the frame:
// - BM_RefreshSmallRect: one 32 × 32 sprite moves by a pixel, so only its damage goes up;
// - BM_RefreshWhole: the same canvas uploaded whole (`refresh_whole`), for reference.
// The compose itself runs outside the timing.

#include <benchmark/benchmark.h>

#include "lavapipe.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/instance.hpp"
#include "vantrel/overlay/overlay.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::overlay {
namespace {

using vantrel::bench::fail;
using vantrel::bench::lavapipe;
using vantrel::bench::take;
using vantrel::bench::finish_gpu;

constexpr std::size_t kScale = 4;

struct Scene {
    std::shared_ptr<sprites::SpriteBank> bank = testkit::screen_bank({}, kScale, false);
    sprites::SpriteLayer layer = testkit::palette_layer(kScale, 0);
    sprites::RetainedCompositor compositor{layer.canvas_width(), layer.canvas_height()};
    Overlay overlay = take(Overlay::create(*lavapipe().device, gpu::TextureFormat::Rgba8UnormSrgb, kScale));
    std::int16_t step = 1;

    Scene() {
        sprites::Slot& s = layer.slots[10];
        s.tbl = testkit::screen_art::small;
        s.pal = 1;
        s.layer = 1;
        s.x = 200;
        s.y = 200;
        compositor.set_gpu(false);
        compositor.compose(layer, *bank, 0);
    }

    void move() {
        sprites::Slot& s = layer.slots[10];
        if (s.x >= 400 || s.x <= 100) step = static_cast<std::int16_t>(-step);
        s.x = static_cast<std::int16_t>(s.x + step);
        compositor.compose(layer, *bank, 0);
    }
};

void run(benchmark::State& state, bool whole) {
    const gpu::Device& device = *lavapipe().device;
    Scene scene;
    scene.overlay.refresh(device, device.queue(), scene.compositor);  // the first: whole
    finish_gpu(device);
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.move();
        const sprites::CanvasDirty& d = scene.compositor.dirty();
        double b = 0;
        if (whole || d.kind == sprites::CanvasDirty::Kind::Whole) {
            b = static_cast<double>(scene.compositor.canvas().size());
        } else {
            for (const auto& r : d.rects) b += static_cast<double>((r.x1 - r.x0) * (r.y1 - r.y0) * 4);
        }
        bytes += b;
        state.ResumeTiming();
        if (whole) {
            if (!scene.overlay.refresh_whole(device, device.queue(), scene.compositor)) fail("refresh_whole");
        } else {
            scene.overlay.refresh(device, device.queue(), scene.compositor);
        }
        finish_gpu(device);
    }
    state.counters["uploaded_bytes"] = bytes / static_cast<double>(state.iterations());
}

void BM_RefreshSmallRect(benchmark::State& state) { run(state, false); }
void BM_RefreshWhole(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_RefreshSmallRect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshWhole)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel::overlay

BENCHMARK_MAIN();
