// SHA-256 speed against OpenSSL's (libcrypto's EVP interface, linked into this benchmark
// program only) on the same bytes: the plain hash, the hash with the byte counts the manifest
// takes (fed in the manifest's 256 KiB pieces), and the portable rounds alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "vantrel/formats/sha256.hpp"

namespace {

// A whole file of the size the import hashes, as one slice.
const std::vector<std::uint8_t>& data() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out(64u << 20);
        std::uint32_t s = 0x9E3779B9u;
        for (auto& b : out) {
            s = s * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(s >> 24);
        }
        return out;
    }();
    return bytes;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data().size()));
}

constexpr std::size_t kPiece = std::size_t{1} << 18;

void BM_Sha256(benchmark::State& state) {
    const auto& bytes = data();
    for (auto _ : state) {
        auto digest = vantrel::sha256(bytes);
        benchmark::DoNotOptimize(digest);
    }
    set_bytes(state);
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

// As a file record does it: pieces of 256 KiB, hashed and counted in one pass.
void BM_Sha256Counting(benchmark::State& state) {
    const std::span<const std::uint8_t> bytes = data();
    for (auto _ : state) {
        vantrel::Sha256 h;
        vantrel::ByteCounts counts{};
        for (std::size_t at = 0; at < bytes.size(); at += kPiece)
            h.update(bytes.subspan(at, std::min(kPiece, bytes.size() - at)), counts);
        auto digest = h.finish();
        benchmark::DoNotOptimize(digest);
        benchmark::DoNotOptimize(counts);
    }
    set_bytes(state);
}
BENCHMARK(BM_Sha256Counting)->Unit(benchmark::kMillisecond);

// The rounds a processor without the SHA instructions runs.
void BM_Sha256Portable(benchmark::State& state) {
    const auto& bytes = data();
    for (auto _ : state) {
        vantrel::detail::Sha256State s = vantrel::detail::kSha256Initial;
        vantrel::detail::sha256_compress_portable(s, bytes);
        benchmark::DoNotOptimize(s);
    }
    set_bytes(state);
}
BENCHMARK(BM_Sha256Portable)->Unit(benchmark::kMillisecond);

void BM_Sha256CountingPortable(benchmark::State& state) {
    const auto& bytes = data();
    for (auto _ : state) {
        vantrel::detail::Sha256State s = vantrel::detail::kSha256Initial;
        vantrel::ByteCounts counts{};
        vantrel::detail::sha256_compress_counting_portable(s, bytes, counts);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(counts);
    }
    set_bytes(state);
}
BENCHMARK(BM_Sha256CountingPortable)->Unit(benchmark::kMillisecond);

// The peer: the same bytes through EVP_Digest* (which picks the processor's SHA instructions
// where it has them), in the same 256 KiB pieces.
void BM_OpenSslSha256(benchmark::State& state) {
    const std::span<const std::uint8_t> bytes = data();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) state.SkipWithError("EVP_DigestInit_ex");
        for (std::size_t at = 0; at < bytes.size(); at += kPiece)
            EVP_DigestUpdate(ctx, bytes.data() + at, std::min(kPiece, bytes.size() - at));
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    set_bytes(state);
}
BENCHMARK(BM_OpenSslSha256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
