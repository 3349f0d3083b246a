// Raw DEFLATE decoding speed against zlib's inflate and libdeflate's on the same streams.
//
// Each stream is made once in memory with zlib's deflate (raw, level 6, the usual default)
// or, for the crafted stream, written bit by bit: text, random bytes (stored blocks), long
// runs, and a stream of nothing but empty fixed-code blocks.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include "vantrel/formats/inflate.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kStreamBytes = std::size_t{6} << 20;

Bytes text_input() {
    // Words of varied frequency and length, in lines, as a script or a log reads.
    static const char* const words[] = {
        "the",     "signal", "station", "brake",  "notch",   "speed", "limit",  "track",
        "points",  "train",  "stop",    "doors",  "platform", "curve", "gradient", "tunnel",
        "express", "local",  "arrival", "depart", "timetable", "driver", "horn", "marker"};
    std::mt19937 rng(7);
    Bytes out;
    while (out.size() < kStreamBytes) {
        const unsigned n = 4 + rng() % 12;
        for (unsigned i = 0; i < n; ++i) {
            const std::string w = words[std::min<unsigned>(rng() % 24, rng() % 24)];
            out.insert(out.end(), w.begin(), w.end());
            if (rng() % 7 == 0) {
                const std::string num = std::to_string(rng() % 100000);
                out.push_back(' ');
                out.insert(out.end(), num.begin(), num.end());
            }
            out.push_back(i + 1 == n ? '\n' : ' ');
        }
    }
    out.resize(kStreamBytes);
    return out;
}

Bytes random_input() {
    std::mt19937 rng(11);
    Bytes out(kStreamBytes);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

Bytes runs_input() {
    // Long runs of one byte and of short patterns: matches overlapping their own output.
    std::mt19937 rng(13);
    Bytes out;
    while (out.size() < kStreamBytes) {
        const std::size_t len = 1000 + rng() % 30000;
        const unsigned period = 1 + rng() % 4;
        std::uint8_t pattern[4];
        for (auto& p : pattern) p = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 0; i < len; ++i) out.push_back(pattern[i % period]);
    }
    out.resize(kStreamBytes);
    return out;
}

Bytes deflate_raw(const Bytes& in) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Empty fixed blocks (ten bits each: not final, type 1, end-of-block) and a final one.
Bytes empty_fixed_blocks() {
    constexpr std::size_t kBlocks = 8'000'000;
    Bytes out((kBlocks + 1) * 10 / 8 + 2, 0);
    std::size_t bit = 0;
    auto put = [&](unsigned v, unsigned n) {
        for (unsigned i = 0; i < n; ++i, ++bit)
            if ((v >> i) & 1u) out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | (1u << (bit % 8)));
    };
    for (std::size_t i = 0; i <= kBlocks; ++i) {
        put(i == kBlocks ? 1 : 0, 1);
        put(1, 2);
        put(0, 7);  // end of block: the seven-bit code 0
    }
    out.resize((bit + 7) / 8);
    return out;
}

struct Stream {
    Bytes compressed;
    std::size_t plain_size;
};

const Stream& stream(int kind) {
    static const Stream streams[] = {
        [] { const Bytes b = text_input(); return Stream{deflate_raw(b), b.size()}; }(),
        [] { const Bytes b = random_input(); return Stream{deflate_raw(b), b.size()}; }(),
        [] { const Bytes b = runs_input(); return Stream{deflate_raw(b), b.size()}; }(),
        Stream{empty_fixed_blocks(), 0},
    };
    return streams[kind];
}

const char* const kNames[] = {"text", "random", "runs", "empty_fixed_blocks"};

void set_counters(benchmark::State& state, const Stream& s) {
    // Bytes of the compressed stream per second: the crafted stream has no output to count.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s.compressed.size()));
    state.SetLabel(kNames[state.range(0)]);
}

// The project's call fills a vector, emptied before each decoding and kept across them: the
// memory libdeflate's kept buffer has, warm the same way. Its capacity stays, but a vector
// grows only by value-initialising what it adds, so each byte of Huffman-coded output is
// zero-filled (a small step at a time) before it is decoded, which libdeflate's raw buffer
// never pays; stored data is appended without it.
void BM_Inflate(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        auto r = vantrel::inflate_stream(s.compressed, out);
        if (!r || out.size() != s.plain_size) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    set_counters(state, s);
}

void BM_ZlibInflate(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    // The same work as the project's call: a fresh output, grown as the stream needs it.
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) state.SkipWithError("inflateInit2");
        out.resize(s.plain_size + 1);
        z.next_in = const_cast<Bytef*>(s.compressed.data());
        z.avail_in = static_cast<uInt>(s.compressed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != s.plain_size)
            state.SkipWithError("zlib inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
        out.clear();
    }
    set_counters(state, s);
}

// One libdeflate decoding of the stream into `out`, whose size it must not pass.
void libdeflate_into(benchmark::State& state, libdeflate_decompressor* d, const Stream& s,
                     std::vector<std::uint8_t>& out) {
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(d, s.compressed.data(), s.compressed.size(), out.data(), out.size(), &got) !=
            LIBDEFLATE_SUCCESS ||
        got != s.plain_size)
        state.SkipWithError("libdeflate failed");
}

// libdeflate decodes whole buffers only: given the same fresh output as zlib above.
void BM_LibdeflateInflate(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.resize(s.plain_size + 1);
        libdeflate_into(state, d, s, out);
        benchmark::DoNotOptimize(out.data());
        out.clear();
    }
    libdeflate_free_decompressor(d);
    set_counters(state, s);
}

// libdeflate's decoding alone: into a buffer made once, which no vector-filling caller has
// (the project's call is timed as above: its vector's memory kept, its growth zero-filled).
void BM_LibdeflateInflateKeptBuffer(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<std::uint8_t> out(s.plain_size + 1);
    for (auto _ : state) {
        libdeflate_into(state, d, s, out);
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    set_counters(state, s);
}

BENCHMARK(BM_Inflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateInflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateInflateKeptBuffer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
