#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "vantrel/base/hex.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;

// A reproducible pseudo-random pattern (xorshift), so no two blocks of a long input repeat.
Bytes sha256_pattern(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::uint32_t s = seed | 1;
    for (auto& b : out) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    return out;
}

std::string digest_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }

// The digest `sha256sum` prints for the file.
std::string sha256sum_of(const std::filesystem::path& file) {
    int status = -1;
    const std::string out = testkit::run_command("sha256sum '" + file.string() + "'", &status);
    EXPECT_EQ(status, 0) << out;
    return out.substr(0, 64);
}

using CompressFn = void (*)(detail::Sha256State&, std::span<const std::uint8_t>);

// The digest through one compression path alone, padding done as `sha256` does it.
std::string digest_hex_with(CompressFn compress, std::span<const std::uint8_t> bytes) {
    detail::Sha256State state = detail::kSha256Initial;
    const std::size_t whole = bytes.size() - bytes.size() % detail::kSha256Block;
    compress(state, bytes.first(whole));
    std::array<std::uint8_t, 128> pad;
    const std::size_t used = detail::sha256_padding(bytes.subspan(whole), bytes.size(), pad);
    compress(state, std::span<const std::uint8_t>(pad).first(used));
    return to_hex(detail::sha256_digest_of(state));
}

struct Path {
    const char* name;
    CompressFn compress;
};

// The portable rounds and the SHA-instruction arrangement with portable instructions run on
// every machine; the instructions themselves only where the processor has them.
std::vector<Path> compression_paths() {
    std::vector<Path> paths = {{"portable", detail::sha256_compress_portable},
                               {"sha model", detail::sha256_compress_sha_model}};
    if (detail::sha256_has_sha_instructions())
        paths.push_back({"sha instructions", detail::sha256_compress_sha_instructions});
    return paths;
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(digest_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_hex(testkit::ascii("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_hex(testkit::ascii("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, EqualsSha256sumAcrossPaddingBoundaries) {
    testkit::TempDir dir;
    // Tails of 0 (one block of padding alone), 55 (one padding block), 56 and 63 (two), and
    // lengths from a single block up to several.
    const std::size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 64 * 5 + 55, 64 * 7 + 56,
                                   64 * 9 + 63, 64 * 16, 1000};
    for (std::size_t n : lengths) {
        SCOPED_TRACE(n);
        const Bytes data = sha256_pattern(n, static_cast<std::uint32_t>(n) + 7);
        const auto file = dir / ("in" + std::to_string(n));
        testkit::write_file(file, data);
        EXPECT_EQ(digest_hex(data), sha256sum_of(file));
    }
}

TEST(Sha256, EveryCompressionPathGivesTheSameDigests) {
    testkit::TempDir dir;
    struct Vector { Bytes bytes; std::string digest; };
    std::vector<Vector> vectors = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {testkit::ascii("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {testkit::ascii("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    // Awkward tails and whole blocks, up to a large input, checked against sha256sum.
    const std::size_t lengths[] = {0, 55, 56, 63, 64, 65, 64 * 2, 64 * 3 + 1, 64 * 1000, (5u << 20) + 17};
    for (std::size_t n : lengths) {
        Bytes data = sha256_pattern(n, static_cast<std::uint32_t>(n) * 3 + 1);
        const auto file = dir / ("in" + std::to_string(n));
        testkit::write_file(file, data);
        vectors.push_back({std::move(data), sha256sum_of(file)});
    }
    const auto paths = compression_paths();
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        for (const auto& v : vectors) {
            SCOPED_TRACE(v.bytes.size());
            EXPECT_EQ(digest_hex_with(path.compress, v.bytes), v.digest);
        }
    }
    // The chosen path too, whichever it is here.
    for (const auto& v : vectors) EXPECT_EQ(digest_hex(v.bytes), v.digest) << v.bytes.size();
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
TEST(Sha256, TheInstructionPathIsChosenWhereTheProcessorHasIt) {
    // The kernel's list of the processor's features, read apart from the detection it checks.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && !line.starts_with("flags")) {}
    ASSERT_TRUE(line.starts_with("flags")) << "no flags line in /proc/cpuinfo";
    const bool listed = (line + " ").find(" sha_ni ") != std::string::npos;
    EXPECT_EQ(detail::sha256_has_sha_instructions(), listed) << line;
}
#endif

ByteCounts counted_one_by_one(std::span<const std::uint8_t> bytes) {
    ByteCounts counts{};
    for (std::uint8_t b : bytes) ++counts[b];
    return counts;
}

TEST(Sha256, CountingPathsGiveTheDigestAndEachByteValuesCount) {
    using CountingFn = void (*)(detail::Sha256State&, std::span<const std::uint8_t>, ByteCounts&);
    struct CountingPath {
        const char* name;
        CountingFn compress;
    };
    std::vector<CountingPath> paths = {{"portable", detail::sha256_compress_counting_portable},
                                       {"sha model", detail::sha256_compress_counting_sha_model},
                                       {"chosen", detail::sha256_compress_counting}};
    if (detail::sha256_has_sha_instructions())
        paths.push_back({"sha instructions", detail::sha256_compress_counting_sha_instructions});

    // Patterned bytes, one value throughout (every increment on one counter), and runs; and
    // an input of several of the portable path's 16 KiB pieces and part of one more.
    std::vector<Bytes> inputs = {{}, sha256_pattern(64, 1), sha256_pattern(64 * 37, 2), Bytes(64 * 9, 0xA5),
                                 sha256_pattern(64 * (3 * 256 + 41), 3)};
    Bytes runs;
    for (int v = 0; v < 256; ++v) runs.insert(runs.end(), static_cast<std::size_t>(v % 7 + 1) * 64, std::uint8_t(v));
    inputs.push_back(std::move(runs));

    for (const auto& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        detail::Sha256State expected_state = detail::kSha256Initial;
        detail::sha256_compress_portable(expected_state, bytes);
        // Counts already there are added to, not replaced.
        ByteCounts expected = counted_one_by_one(bytes);
        expected[7] += 5;
        for (const auto& path : paths) {
            SCOPED_TRACE(path.name);
            detail::Sha256State state = detail::kSha256Initial;
            ByteCounts counts{};
            counts[7] = 5;
            path.compress(state, bytes, counts);
            EXPECT_EQ(state, expected_state);
            EXPECT_EQ(counts, expected);
        }
    }
}

TEST(Sha256, CountingUpdatesInPiecesCountEveryByteOnce) {
    const Bytes data = sha256_pattern(64 * 20 + 37, 77);
    const Sha256Digest whole = sha256(data);
    const ByteCounts expected = counted_one_by_one(data);
    // Pieces that end inside the pending block, fill it exactly, or pass it by.
    const std::size_t steps[] = {1, 3, 55, 63, 64, 65, 127, 200, data.size()};
    for (std::size_t step : steps) {
        SCOPED_TRACE(step);
        Sha256 h;
        ByteCounts counts{};
        for (std::size_t at = 0; at < data.size(); at += step)
            h.update(std::span<const std::uint8_t>(data).subspan(at, std::min(step, data.size() - at)), counts);
        EXPECT_EQ(h.finish(), whole);
        EXPECT_EQ(counts, expected);
    }
    // Lengths that are not whole words.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5}, data.size()}) {
        ByteCounts counts{};
        const auto part = std::span<const std::uint8_t>(data).first(n);
        count_bytes(part, counts);
        EXPECT_EQ(counts, counted_one_by_one(part)) << n;
    }
}

TEST(Sha256, PiecesOfAnySizeGiveTheWholeDigest) {
    const Bytes data = sha256_pattern(64 * 20 + 37, 4242);
    const Sha256Digest whole = sha256(data);
    // Piece sizes that straddle block edges, fill the pending block exactly, or skip it.
    const std::size_t steps[] = {1, 3, 55, 63, 64, 65, 127, 200, 1000, data.size()};
    for (std::size_t step : steps) {
        SCOPED_TRACE(step);
        Sha256 h;
        for (std::size_t at = 0; at < data.size(); at += step)
            h.update(std::span<const std::uint8_t>(data).subspan(at, std::min(step, data.size() - at)));
        EXPECT_EQ(h.finish(), whole);
    }
    Sha256 empty;
    empty.update({});
    EXPECT_EQ(empty.finish(), sha256({}));
}

TEST(Sha256, EqualsSha256sumOnAMultiMegabyteInput) {
    testkit::TempDir dir;
    const Bytes data = sha256_pattern(3 * 1024 * 1024 + 61, 12345);
    const auto file = dir / "big";
    testkit::write_file(file, data);
    EXPECT_EQ(digest_hex(data), sha256sum_of(file));
}

TEST(Sha256, ReadsOnlyTheGivenSlice) {
    // The bytes around the slice differ; a digest of the slice alone must ignore them.
    Bytes data = sha256_pattern(300, 99);
    const Bytes inner(data.begin() + 3, data.begin() + 3 + 200);
    EXPECT_EQ(sha256(std::span<const std::uint8_t>(data).subspan(3, 200)), sha256(inner));
}

TEST(Sha256, PaddingCarriesTheFull64BitBitCount) {
    std::array<std::uint8_t, 128> pad{};
    const Bytes tail = {1, 2, 3};

    // 2^32 + 2^29 + 3 bytes: the bit count 2^35 + 2^32 + 24 needs more than 32 bits.
    const std::uint64_t total = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 29) + 3;
    ASSERT_EQ(detail::sha256_padding(tail, total, pad), 64u);
    EXPECT_EQ(byte_list(std::span(pad).first(5)), byte_list(Bytes{1, 2, 3, 0x80, 0}));
    EXPECT_EQ(byte_list(std::span(pad).subspan(56, 8)), byte_list(Bytes{0, 0, 0, 0x09, 0, 0, 0, 0x18}));

    // A tail of 56 or more bytes spills the count into a second block.
    const Bytes long_tail = sha256_pattern(60, 5);
    const std::uint64_t huge = 0xF234'5678'9ABC'DEF0ull;  // × 8 wraps modulo 2^64
    ASSERT_EQ(detail::sha256_padding(long_tail, huge, pad), 128u);
    EXPECT_EQ(pad[60], 0x80);
    for (std::size_t i = 61; i < 120; ++i) ASSERT_EQ(pad[i], 0) << i;
    EXPECT_EQ(byte_list(std::span(pad).subspan(120, 8)),
              byte_list(Bytes{0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x80}));

    // With the count of a short input the layout is the one the whole-slice digest uses.
    ASSERT_EQ(detail::sha256_padding(tail, 3, pad), 64u);
    detail::Sha256State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    detail::sha256_compress(state, std::span(pad).first(64));
    const Sha256Digest whole = sha256(tail);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(state[i], (std::uint32_t{whole[4 * i]} << 24) | (std::uint32_t{whole[4 * i + 1]} << 16) |
                                (std::uint32_t{whole[4 * i + 2]} << 8) | whole[4 * i + 3]);
}

}  // namespace
}  // namespace vantrel
