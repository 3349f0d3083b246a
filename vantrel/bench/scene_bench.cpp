// The per-frame scene selection along the synthetic game's route A at each draw distance: the
// time of one update_visible call and the heap allocations it makes, the frame geometry's
// storage kept from frame to frame as a run keeps it. On a shared machine the slowest frame
// mostly measures the scheduler; the median and the 99th percentile are the figures.
//
//   vantrel_scene_bench [frames per distance]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "alloc_counter.hpp"
#include "vantrel/play/scene/route_scene.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

int main(int argc, char** argv) {
    using namespace vantrel;
    const long frames = argc > 1 ? std::max(1L, std::strtol(argv[1], nullptr, 10)) : 4000;
    testkit::TempDir dir;
    testkit::synthetic_game().write_to(dir.path());
    auto built = scene::build_route_scene(play::game_dirs_at(dir.path()), testkit::synthetic::kComAName, std::nullopt);
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().short_form().c_str());
        return 1;
    }
    scene::Scene& s = *built;
    // The camera runs from the track cursor's floor to its end margin.
    const std::uint64_t first = kTrackFloor;
    const std::uint64_t last = testkit::synthetic::kRouteAPoints - static_cast<std::uint64_t>(kTrackEndMargin) - 4;
    std::printf("distance  frames  us/frame(median)  us/frame(p99)  us/frame(max)  allocs/frame(mean)  allocs/frame(max)  instances/frame(mean)\n");
    for (std::uint8_t d = 0; d < 4; ++d) {
        s.set_view_params(std::uint64_t{d} << 32);
        world::FrameGeometry geometry;
        std::vector<double> micros;
        std::uint64_t alloc_sum = 0, alloc_max = 0, instance_sum = 0;
        for (long f = 0; f < frames; ++f) {
            const std::uint64_t at = first + static_cast<std::uint64_t>(f) % (last - first);
            const float t = static_cast<float>(f % 8) / 8.0f;
            bench::reset_allocation_count();
            bench::count_allocations(true);
            const auto t0 = std::chrono::steady_clock::now();
            s.update_visible(geometry, at, t, false, 1.0f);
            const auto t1 = std::chrono::steady_clock::now();
            bench::count_allocations(false);
            const std::uint64_t a = bench::allocations_counted();
            alloc_sum += a;
            alloc_max = std::max(alloc_max, a);
            instance_sum += geometry.instances;
            micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        std::sort(micros.begin(), micros.end());
        std::printf("%8u  %6ld  %16.2f  %13.2f  %13.2f  %18.2f  %17llu  %21.1f\n", unsigned{scene::kDrawDistances[d]},
                    frames, micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(), static_cast<double>(alloc_sum) / static_cast<double>(frames),
                    static_cast<unsigned long long>(alloc_max),
                    static_cast<double>(instance_sum) / static_cast<double>(frames));
    }
    return 0;
}
