// Decoding speed of the source game's packed art: every tile of a cg.rom of 20,000 tiles,
// half RLE and half LZ, and a multi-megabyte part block packed in two LZ passes. The inputs
// are made once by the testkit's writers; throughput counts the unpacked bytes.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/part_block.hpp"
#include "vantrel/testkit/art_writers.hpp"

namespace {

using vantrel::CgTile;
using vantrel::testkit::Bytes;

// Times two decoders on synthetic data: parsing a tile file and decoding its tiles, and unpacking
// one large part block. Each input is built on first use, before the timed loop, and kept in a
// function-local static, so later runs of the same benchmark reuse it. Fixed seeds make the data
// the same on each run. A decoding error ends the benchmark with a message instead of a time.
constexpr std::size_t kTiles = 20000;
// 6 * 1,048,576 = 6,291,456 bytes.
constexpr std::size_t kPartBytes = 6u << 20;

std::uint32_t next(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    // The low bits of a generator modulo a power of two repeat after short periods, and the
    // callers take small remainders, so the lowest eight are dropped.
    return s >> 8;
}

// Sprite-like tiles: runs of a few colours, with every fourth tile noisy.
const Bytes& cg_rom() {
    static const Bytes file = [] {
        std::uint32_t s = 2024;
        std::vector<Bytes> records;
        records.reserve(kTiles);
        for (std::size_t k = 0; k < kTiles; ++k) {
            CgTile t;
            for (std::size_t i = 0; i < t.size();) {
                // Noisy tiles have k % 4 == 3 and so an odd k, which sends them all to the LZ
                // writer below: the RLE half holds only runs, while half of the LZ tiles are
                // noise.
                const std::size_t run = k % 4 == 3 ? 1 : 1 + next(s) % 24;
                const auto v = static_cast<std::uint8_t>(next(s) % (k % 4 == 3 ? 256 : 6));
                // The second test cuts a run off at the tile's end. A run is at least 1 long, so
                // the outer loop always moves on.
                for (std::size_t j = 0; j < run && i < t.size(); ++j) t[i++] = v;
            }
            records.push_back(k % 2 == 0 ? vantrel::encode_cg_tile(t)
                                         : vantrel::testkit::lz_cg_tile(t));
        }
        return vantrel::testkit::cg_rom_of_records(records);
    }();
    return file;
}

// Model-like data: records of small 16-bit coordinates that repeat with changes.
const Bytes& part_block() {
    static const Bytes block = [] {
        std::uint32_t s = 99;
        Bytes body;
        body.reserve(kPartBytes);
        while (body.size() < kPartBytes) {
            // A whole number of ten-byte records, 10 to 200 bytes back.
            const std::size_t back = 10 * (1 + next(s) % 20);
            if (body.size() > back && next(s) % 3 != 0) {
                // The body grows with each push, so the same distance back reads the next byte of
                // the old record each time.
                for (std::size_t i = 0; i < 10; ++i) body.push_back(body[body.size() - back]);
                // Changes at most three low bits of one byte in the new record; one time in eight
                // the mask is 0 and the copy stays exact.
                body[body.size() - 1 - next(s) % 10] ^= static_cast<std::uint8_t>(next(s) & 7);
            } else {
                for (std::size_t i = 0; i < 5; ++i) {
                    body.push_back(static_cast<std::uint8_t>(next(s)));
                    // As the high byte of a little-endian pair, this keeps the values between 0
                    // and 767.
                    body.push_back(static_cast<std::uint8_t>(next(s) % 3));
                }
            }
        }
        // Records of ten bytes overshoot to 6,291,460, so the last four bytes are cut off.
        body.resize(kPartBytes);
        return vantrel::testkit::lz_part_block(body, 2);
    }();
    return block;
}

void BM_CgRomEveryTile(benchmark::State& state) {
    const Bytes& file = cg_rom();
    for (auto _ : state) {
        auto art = vantrel::CgArt::parse(file);
        if (!art) {
            state.SkipWithError(art.error().message().c_str());
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
        auto tiles = art->tiles();
        if (!tiles) {
            state.SkipWithError(tiles.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(tiles);
    }
    // 256 bytes a tile make 5,120,000 unpacked bytes for each iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kTiles * 256));
    state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_CgRomEveryTile)->Unit(benchmark::kMillisecond);

void BM_PartBlockTwoPasses(benchmark::State& state) {
    const Bytes& block = part_block();
    for (auto _ : state) {
        auto out = vantrel::unpack_parts(block);
        // The size is checked too, so a short result cannot pass as a fast one.
        if (!out || out->size() != kPartBytes) {
            state.SkipWithError("part block did not unpack");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    // Counts the final output once; what the first of the two passes produces is not added.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kPartBytes));
    state.counters["block_bytes"] = static_cast<double>(block.size());
}
BENCHMARK(BM_PartBlockTwoPasses)->Unit(benchmark::kMillisecond);

}  // namespace
