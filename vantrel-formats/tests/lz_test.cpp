/*
 * Checks the LZ decoder at three levels: a bare stream, a pass that carries its own length, and a
 * part block packed by one or more passes. Hand-written streams pin down exact output, end offsets
 * and error texts. Generated buffers then go through the testkit encoder and back, so encoder and
 * decoder must agree on the format.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vantrel/formats/part_block.hpp"
#include "vantrel/formats/parts.hpp"
#include "vantrel/testkit/art_writers.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// A control byte with the top bit set starts a literal run of its low seven bits plus one: 0x81
// takes two bytes. Otherwise it is a back-reference of control + 1 bytes, and the next byte plus
// one is the distance: 0x04 0x01 copies five bytes from two back. A distance shorter than the
// length repeats bytes that the same copy has just written.
TEST(UnpackLz, DecodesLiteralsAndOverlappingBackReferences) {
    struct Case {
        Bytes bytes;
        std::size_t start, out_len;
        Bytes out;
        std::size_t end;
    };
    const Case cases[] = {
        // Nothing asked: nothing read, even from past the end.
        {{1, 2}, 10, 0, {}, 10},
        {{}, 0, 0, {}, 0},
        {{0x80, 0x41, 0x7F, 0x00}, 0, 129, Bytes(129, 0x41), 4},
        // The last back-reference overshoots: cut to the length, `end` after its two bytes.
        {{0x80, 0x41, 0x7F, 0x00, 0xEE}, 0, 10, Bytes(10, 0x41), 4},
        // Distance 2 repeats a pair; distance 256 reaches the first byte of 256.
        {{0x81, 1, 2, 0x04, 0x01}, 0, 7, {1, 2, 1, 2, 1, 2, 1}, 5},
        {{9, 9, 0x80, 7, 0x80, 8}, 2, 2, {7, 8}, 6},
        {{0x80, 0x41, 0x7F, 0x00, 0x7E, 0x00, 0x00, 0xFF}, 0, 257,
         [] {
             Bytes b(256, 0x41);
             b.push_back(0x41);
             return b;
         }(),
         8},
    };
    for (const auto& c : cases) {
        auto out = unpack_lz(c.bytes, c.start, c.out_len);
        ASSERT_TRUE(out.has_value()) << out.error().message();
        EXPECT_EQ(out->bytes, c.out);
        // The end is an offset into the whole input, not a count from `start`: the row that starts
        // at 2 and reads four bytes ends at 6.
        EXPECT_EQ(out->end, c.end);
    }
}

TEST(UnpackLz, RefusesStreamsThatCannotFillTheLength) {
    struct Case {
        Bytes bytes;
        std::size_t start, out_len;
        std::string message;
    };
    // A distance may not reach before the first output byte, so with two bytes written 6 is
    // refused. Running out of input is reported at the offset of the missing byte, whether that is
    // a control byte, a distance or a literal.
    const Case cases[] = {
        {{0x00, 0x00}, 0, 4, "LZ stream: back-reference distance 1 at output 0"},
        {{0x81, 1, 2, 0x00, 0x05}, 0, 9, "LZ stream: back-reference distance 6 at output 2"},
        {{0x83, 1, 2}, 0, 10, "LZ literal run: need 4 bytes at offset 0x1, input is 3 bytes"},
        {{0x80, 1}, 0, 5, "LZ stream: need 1 bytes at offset 0x2, input is 2 bytes"},
        {{0x80, 1, 0x02}, 0, 5, "LZ stream: need 1 bytes at offset 0x3, input is 3 bytes"},
        {{0x80}, 3, 1, "LZ stream: need 1 bytes at offset 0x3, input is 1 bytes"},
        // A length far beyond what the input can give ends as soon as the input does.
        {{0x80, 1, 0x7F, 0}, 0, 0x7FFFFFFF, "LZ stream: need 1 bytes at offset 0x4, input is 4 bytes"},
    };
    for (const auto& c : cases) {
        auto out = unpack_lz(c.bytes, c.start, c.out_len);
        ASSERT_FALSE(out.has_value()) << c.message;
        EXPECT_EQ(out.error().message(), c.message);
    }
}

TEST(UnpackLzPass, ReadsItsLengthThenTheStream) {
    struct Case {
        Bytes bytes;
        std::string message;  // empty: unpacks to `out`
        Bytes out;
    };
    // The length is a signed 32-bit little-endian number. Zero is a valid empty pass, while a set
    // top bit makes it negative and is refused before the stream is read.
    const Case cases[] = {
        {{4, 0, 0}, "LZ pass: need 4 bytes at offset 0x0, input is 3 bytes", {}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "LZ pass: negative length -1", {}},
        {{0, 0, 0, 0x80}, "LZ pass: negative length -2147483648", {}},
        {{0, 0, 0, 0}, "", {}},
        // Offsets count from the pass's own start; bytes after the stream are ignored.
        {{3, 0, 0, 0, 0x80, 5, 0x01, 0x00, 0xAA}, "", {5, 5, 5}},
        {{3, 0, 0, 0, 0x80, 5}, "LZ stream: need 1 bytes at offset 0x6, input is 6 bytes", {}},
        {{0xFF, 0xFF, 0xFF, 0x7F, 0x80, 5, 0x7F, 0x00},
         "LZ stream: need 1 bytes at offset 0x8, input is 8 bytes", {}},
    };
    for (const auto& c : cases) {
        auto out = unpack_lz_pass(c.bytes);
        if (c.message.empty()) {
            ASSERT_TRUE(out.has_value()) << out.error().message();
            EXPECT_EQ(*out, c.out);
        } else {
            ASSERT_FALSE(out.has_value()) << c.message;
            EXPECT_EQ(out.error().message(), c.message);
        }
    }
}

std::vector<Bytes> sample_data() {
    // The fixed seed gives the same sequence on every run, so a failing buffer can be reproduced.
    std::mt19937 rng(16);
    std::vector<Bytes> out;
    // The sizes around 128 sit at the longest run or copy that one control byte can express.
    for (std::size_t n : {0, 1, 2, 3, 127, 128, 129, 300, 4000}) {
        Bytes random(n), runs(n), text;
        for (auto& b : random) b = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 0; i < n;) {
            // Runs last 1 to 300 bytes, so some need several back-references; the inner loop cuts
            // the last one at n.
            const std::size_t len = 1 + rng() % 300;
            const auto v = static_cast<std::uint8_t>(rng() % 3);
            for (std::size_t j = 0; j < len && i < n; ++j) runs[i++] = v;
        }
        // Repeats at every distance up to past the window.
        for (std::size_t i = 0; i < n; ++i)
            text.push_back(i < 40 ? static_cast<std::uint8_t>(rng()) : text[i - 1 - rng() % 300 % i]);
        out.push_back(std::move(random));
        out.push_back(std::move(runs));
        out.push_back(std::move(text));
    }
    return out;
}

TEST(UnpackLz, RoundTripsTheGreedyEncoder) {
    for (const Bytes& data : sample_data()) {
        const Bytes stream = testkit::lz_pack(data);
        auto out = unpack_lz(stream, 0, data.size());
        ASSERT_TRUE(out.has_value()) << out.error().message();
        EXPECT_EQ(out->bytes, data);
        // With no output asked for, the decoder reads nothing, so the end stays 0 whatever the
        // encoder wrote.
        EXPECT_EQ(out->end, data.empty() ? 0 : stream.size());
    }
    // Long runs shrink to two bytes per 128.
    EXPECT_EQ(testkit::lz_pack(Bytes(1 + 128 * 4, 9)).size(), 2u + 2 * 4);
}

TEST(PartBlock, UnpacksLzPassesOfEveryDepth) {
    for (const Bytes& data : sample_data())
        for (std::uint8_t passes : {1, 2, 3}) {
            auto out = unpack_parts(testkit::lz_part_block(data, passes));
            ASSERT_TRUE(out.has_value()) << out.error().message();
            EXPECT_EQ(*out, data);
        }

    // Parts entries unpack through a packed block just as through a stored one.
    std::vector<Part> parts(2);
    parts[0].rect = 4;
    // 300 vertices let an index of 299 be used, which does not fit in one byte. The second part
    // stays empty, so that case is covered as well.
    for (std::int16_t i = 0; i < 300; ++i) parts[0].vertices.push_back({i, 0, 0, 0, 0});
    parts[0].indices = {0, 299, 1};
    const Bytes body = testkit::part_body(parts);
    auto parsed = Parts::parse(testkit::parts_entry(9, testkit::lz_part_block(body, 2)));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->parts, parts);

    // Errors of the passes come back unchanged, their offsets counted in the payload.
    Bytes broken = testkit::lz_part_block(Bytes(50, 1), 2);
    // Dropping the last byte leaves a payload of 13 bytes, so the four-byte literal run at offset
    // 0xa finds only three.
    broken.resize(broken.size() - 1);
    EXPECT_EQ(unpack_parts(broken).error().message(),
              "LZ literal run: need 4 bytes at offset 0xa, input is 13 bytes");
}

}  // namespace
}  // namespace vantrel
