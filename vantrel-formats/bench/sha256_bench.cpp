#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vantrel/formats/sha256.hpp"

namespace {

// A whole file of the size the import hashes, as one slice.
void BM_Sha256_64MiB(benchmark::State& state) {
    std::vector<std::uint8_t> data(64u << 20);
    std::uint32_t s = 0x9E3779B9u;
    for (auto& b : data) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    for (auto _ : state) {
        auto digest = vantrel::sha256(data);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Sha256_64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
