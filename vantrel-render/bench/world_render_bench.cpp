// The world pass on the GPU: the synthetic scene's frame geometry uploaded, then uploaded and
// rendered into a 640 × 480 target, each frame waited for. Runs on lavapipe (Mesa's CPU
// device), chosen as the tests choose it, so the figures are the processor's.

#include <benchmark/benchmark.h>

#include "lavapipe.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/instance.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "world_scene.hpp"

namespace vantrel::world {
namespace {

using bench::bench_assets;
using bench::fill;

using vantrel::bench::fail;
using vantrel::bench::lavapipe;
using vantrel::bench::take;

// make_scene initialises this by position, so a change to the member order has to be made in its
// braced list too.
struct Scene {
    WorldAssets assets = bench_assets();
    FrameGeometry geometry;
    gpu::WorldRenderer renderer;
    gpu::Texture target;
};

Scene make_scene(std::int64_t instances, std::uint32_t msaa) {
    const gpu::Device& device = *lavapipe().device;
    Scene s{bench_assets(), {}, take(gpu::WorldRenderer::create(device, gpu::TextureFormat::Rgba8UnormSrgb)), {}};
    s.renderer.msaa = msaa;
    s.renderer.lines = true;
    // Keep this equal to the far value that fill gives the geometry; the fog ends at 60, four
    // units before it.
    s.renderer.lens.far = 64.0f;
    s.renderer.fog_start = 20.0f;
    s.renderer.fog_end = 60.0f;
    if (auto p = s.renderer.set_pages(device, device.queue(), s.assets.pages); !p) fail(p.error().short_form());
    fill(s.geometry, s.assets, instances, true);
    gpu::TextureDesc d;
    d.label = "target";
    d.width = 640;
    d.height = 480;
    d.usage = gpu::texture_usage::render_attachment;
    s.target = take(device.create_texture(d));
    return s;
}

// The first point lies 15 units before the grid's first row at z = 1000 and the second 40 units
// past it, both inside the columns' x range of 500 to 689.
const WorldCamera kCamera{{540.0f, 1.5f, 985.0f}, {560.0f, 1.0f, 1040.0f}};

// Submitting an empty list queues nothing and returns the latest submission's index, queue writes
// included, so the wait covers all work queued so far.
void wait_idle(const gpu::Device& device) { device.wait_for(device.queue().submit({})); }

// Argument 0: instances per frame.
void BM_WorldUpload(benchmark::State& state) {
    const gpu::Device& device = *lavapipe().device;
    Scene s = make_scene(state.range(0), 1);
    for (auto _ : state) {
        // The geometry is filled once before the loop, so the time holds the upload and the wait
        // but not the building of the lists.
        if (auto u = s.renderer.upload(device, device.queue(), s.geometry); !u) fail(u.error().short_form());
        wait_idle(device);
    }
    state.counters["triangles"] = static_cast<double>(triangle_count(s.geometry));
}
BENCHMARK(BM_WorldUpload)->Arg(1000)->Arg(4000)->ArgName("instances")->Unit(benchmark::kMicrosecond)->UseRealTime();

// Argument 0: instances per frame; 1: msaa.
void BM_WorldFrame(benchmark::State& state) {
    const gpu::Device& device = *lavapipe().device;
    Scene s = make_scene(state.range(0), static_cast<std::uint32_t>(state.range(1)));
    for (auto _ : state) {
        if (auto u = s.renderer.upload(device, device.queue(), s.geometry); !u) fail(u.error().short_form());
        // The size repeats the one make_scene gives the target; change both together.
        if (auto r = s.renderer.render_split(device, device.queue(), s.target.view(), 640, 480, kCamera); !r)
            fail(r.error().short_form());
        // One wait is enough for upload and rendering, since waiting for an index also waits for
        // all submissions before it.
        wait_idle(device);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["samples"] = s.renderer.sample_count();
}
// Six runs; those with 0 instances still draw the backgrounds and the track line, which gives the
// fixed cost of a frame.
BENCHMARK(BM_WorldFrame)
    ->ArgsProduct({{0, 1000, 4000}, {1, 4}})
    ->ArgNames({"instances", "msaa"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vantrel::world

BENCHMARK_MAIN();
