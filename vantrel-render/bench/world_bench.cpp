// One frame of world geometry: clear, then a few thousand measured (or plain) instances of the synthetic
// models (a walled box with floor and roof, a 6 × 6 terrain tile, a single quad) spread over a
// grid with turns, the backgrounds and a track line; microseconds per frame and the heap
// allocations of each frame.
//
// Allocations are counted by replacing the global operator new of this program; the counter
// runs only around the frame, so the assets and the first frame (which sizes the lists) do not
// count. "allocs_per_frame" averages over the timed frames.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/geometry.hpp"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// GCC pairs the inlined malloc of this operator new with the frees below and warns; they do
// match, as both sides are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vantrel::world {
namespace {

// A 6 × 6 grid of quads over [−3, 3]², gently sloped, on texture `rect`.
Part terrain(std::int16_t rect) {
    Part p;
    p.rect = rect;
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 6; ++i)
            p.vertices.push_back({static_cast<std::int16_t>((i - 3) * 256),
                                  static_cast<std::int16_t>(i * j * 4),
                                  static_cast<std::int16_t>((j - 3) * 256),
                                  static_cast<std::int16_t>(i * 256), static_cast<std::int16_t>(j * 256)});
    for (std::uint16_t j = 0; j < 6; ++j)
        for (std::uint16_t i = 0; i < 6; ++i) {
            const auto a = static_cast<std::uint16_t>(j * 7 + i);
            const auto b = static_cast<std::uint16_t>(a + 7);
            p.indices.insert(p.indices.end(), {a, b, static_cast<std::uint16_t>(a + 1),
                                               static_cast<std::uint16_t>(a + 1), b,
                                               static_cast<std::uint16_t>(b + 1)});
        }
    return p;
}

WorldAssets bench_assets() {
    WorldAssets a;
    TexRom rom;
    rom.pages = {testkit::checker_page(256, 256, 0xFFFF, 0x1234), testkit::gradient_page(256, 256),
                 testkit::solid_page(128, 128, 0x7BEF)};
    for (std::uint16_t id = 0; id < 12; ++id)
        rom.rects.push_back({id, static_cast<std::uint16_t>(id % 3), static_cast<std::uint8_t>(id * 16), 0, 63, 127});
    store_scene_pages(a, rom);
    prepare_models_parallel(a);
    a.models[1] = testkit::upright_box(1, 13);
    a.models[2] = {terrain(2), terrain(3)};
    a.models[3] = {testkit::flat_quad(4, -256, 256, 0, -256, 256)};
    a.models[4] = testkit::upright_box(5, 0);
    return a;
}

void fill(FrameGeometry& g, const WorldAssets& assets, std::int64_t instances, bool measured) {
    const Corners corners = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    const QuadColours colours = {{{0.5f, 0.6f, 0.9f, 1}, {0.5f, 0.6f, 0.9f, 1}, {0.8f, 0.8f, 0.8f, 1},
                                  {0.8f, 0.8f, 0.8f, 1}}};
    std::array<std::array<float, 3>, 64> track{};
    for (std::size_t i = 0; i < track.size(); ++i) track[i] = {0.0f, 0.0f, 1000.0f + static_cast<float>(i)};
    g.far = 64.0f;
    g.origin = {500.0f, 0.0f, 1000.0f};
    g.clear(assets);
    g.push_background(corners, colours, 30000);
    g.push_textured_background(2, corners, corners, 32000);
    for (std::int64_t i = 0; i < instances; ++i) {
        const float x = 500.0f + static_cast<float>(i % 64) * 3.0f;
        const float z = 1000.0f + static_cast<float>(i / 64) * 3.0f;
        g.add_instance(assets, static_cast<std::uint32_t>(1 + i % 4),
                                instance_matrix_yaw(0.25f * static_cast<float>(i % 7), x, 0.0f, z), measured);
    }
    g.push_lines(track, {1, 1, 1, 1});
}

// Argument 0: instances per frame; 1: measured (1) or plain (0) instances.
void BM_FrameGeometry(benchmark::State& state) {
    const WorldAssets assets = bench_assets();
    const std::int64_t instances = state.range(0);
    const bool measured = state.range(1) != 0;
    FrameGeometry g;
    fill(g, assets, instances, measured);  // sizes every list
    std::uint64_t frames = 0;
    g_allocations.store(0);
    for (auto _ : state) {
        g_counting.store(true, std::memory_order_relaxed);
        fill(g, assets, instances, measured);
        g_counting.store(false, std::memory_order_relaxed);
        benchmark::DoNotOptimize(g.batches.data());
        ++frames;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames) * instances);
    state.counters["allocs_per_frame"] =
        frames == 0 ? 0.0 : static_cast<double>(g_allocations.load()) / static_cast<double>(frames);
    state.counters["triangles"] = static_cast<double>(triangle_count(g));
    state.counters["instances"] = static_cast<double>(g.instances);
}
BENCHMARK(BM_FrameGeometry)
    ->ArgsProduct({{1000, 4000}, {1, 0}})
    ->ArgNames({"instances", "measured"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel::world

BENCHMARK_MAIN();
