#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vantrel/formats/inflate.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/cabinet_writer.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;

// Writes DEFLATE bit fields (least-significant bit first) and Huffman codes (first bit of the
// code first), for streams no compressor would make.
class BitWriter {
public:
    BitWriter& bits(std::uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) put((value >> i) & 1u);
        return *this;
    }
    BitWriter& code(std::uint32_t code, unsigned len) {
        for (unsigned i = len; i-- > 0;) put((code >> i) & 1u);
        return *this;
    }
    // A literal/length symbol of the fixed code.
    BitWriter& fixed(unsigned sym) {
        if (sym < 144) return code(0x30 + sym, 8);
        if (sym < 256) return code(0x190 + sym - 144, 9);
        if (sym < 280) return code(sym - 256, 7);
        return code(0xc0 + sym - 280, 8);
    }
    BitWriter& byte(std::uint8_t b) {
        while (n_ % 8 != 0) put(0);
        return bits(b, 8);
    }
    Bytes take() { return std::move(out_); }

private:
    void put(unsigned bit) {
        if (n_ % 8 == 0) out_.push_back(0);
        out_.back() = static_cast<std::uint8_t>(out_.back() | (bit << (n_ % 8)));
        ++n_;
    }
    Bytes out_;
    std::size_t n_ = 0;
};

// Mixed inputs: text, repeats at many distances, incompressible noise and long runs.
Bytes mixed_input(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out;
    const std::string words[] = {"track ", "signal ", "station ", "brake ", "notch ", "\n"};
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0:
                for (int i = 0; i < 40; ++i) {
                    const auto& w = words[rng() % 6];
                    out.insert(out.end(), w.begin(), w.end());
                }
                break;
            case 1:
                for (unsigned i = 0, n = rng() % 3000; i < n; ++i)
                    out.push_back(static_cast<std::uint8_t>(rng()));
                break;
            case 2:
                out.insert(out.end(), rng() % 2000, static_cast<std::uint8_t>(rng()));
                break;
            default:
                if (out.size() > 100) {
                    const std::size_t dist = 1 + rng() % std::min<std::size_t>(out.size(), 32768);
                    for (unsigned i = 0, n = 3 + rng() % 600; i < n; ++i)
                        out.push_back(out[out.size() - dist]);
                }
        }
    }
    out.resize(size);
    return out;
}

TEST(Inflate, MatchesPythonZlibAtLevels0_1_9AndCountsExactlyWithTrailingBytes) {
    testkit::TempDir dir;
    const std::vector<Bytes> inputs = {{}, testkit::ascii("a"), mixed_input(3000, 1),
                                       mixed_input(300000, 2)};
    for (std::size_t i = 0; i < inputs.size(); ++i)
        testkit::write_file(dir / ("in" + std::to_string(i)), inputs[i]);
    testkit::write_file(dir / "deflate.py", testkit::ascii(
        "import sys, zlib\n"
        "folder, count = sys.argv[1], int(sys.argv[2])\n"
        "for i in range(count):\n"
        "    data = open(f'{folder}/in{i}', 'rb').read()\n"
        "    for level in (0, 1, 9):\n"
        "        c = zlib.compressobj(level, zlib.DEFLATED, -15)\n"
        "        open(f'{folder}/out{i}.{level}', 'wb').write(c.compress(data) + c.flush())\n"));
    int status = -1;
    const std::string folder = dir.path().string();
    testkit::run_command("/usr/bin/python3 '" + folder + "/deflate.py' '" + folder + "' " +
                             std::to_string(inputs.size()),
                         &status);
    ASSERT_EQ(status, 0);

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (int level : {0, 1, 9}) {
            SCOPED_TRACE(testing::Message() << "input " << i << " level " << level);
            Bytes stream = testkit::read_file(dir / ("out" + std::to_string(i) + "." +
                                                     std::to_string(level)));
            const std::size_t length = stream.size();
            stream.insert(stream.end(), {0xde, 0xad, 0xbe, 0xef, 0x00, 0xff});
            std::vector<std::uint8_t> out;
            auto r = inflate_stream(stream, out);
            ASSERT_TRUE(r) << to_string(r.error());
            EXPECT_EQ(*r, length);
            EXPECT_TRUE(out == inputs[i]);
        }
    }
}

TEST(Inflate, BackReferencesReachOutputHeldBeforeTheCall) {
    const Bytes first = mixed_input(5000, 3);
    Bytes second(first.begin() + 1000, first.begin() + 3000);
    second.push_back('!');
    const Bytes stream = testkit::deflate_raw(second, 9, first);
    ASSERT_LT(stream.size(), 100u);  // the compressor did refer back into `first`

    std::vector<std::uint8_t> out = first;
    auto r = inflate_stream(stream, out);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, stream.size());
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(out == expected);
}

TEST(Inflate, EdgeCasesOfStoredBlocksDistancesAndLengths) {
    {
        std::vector<std::uint8_t> out;
        auto r = inflate_stream(Bytes{0x01, 0x00, 0x00, 0xff, 0xff, 0x42}, out);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 5u);
        EXPECT_TRUE(out.empty());
    }
    {
        // A distance equal to the output length reaches its first byte; one more fails.
        std::vector<std::uint8_t> out = testkit::ascii("abc");
        auto ok = BitWriter().bits(1, 1).bits(1, 2).fixed(257).code(2, 5).fixed(256).take();
        ASSERT_TRUE(inflate_stream(ok, out));
        EXPECT_TRUE(out == testkit::ascii("abcabc"));
        out = testkit::ascii("abc");
        auto bad = BitWriter().bits(1, 1).bits(1, 2).fixed(257).code(3, 5).fixed(256).take();
        EXPECT_EQ(to_string(inflate_stream(bad, out).error()),
                  "deflate: distance before the start of the output");
    }
    {
        // Length symbol 285 copies 258 bytes; at distance 1 it repeats the last byte.
        std::vector<std::uint8_t> out;
        auto s = BitWriter().bits(1, 1).bits(1, 2).fixed('x').fixed(285).code(0, 5).fixed(256).take();
        ASSERT_TRUE(inflate_stream(s, out));
        EXPECT_TRUE(out == Bytes(259, 'x'));
    }
    {
        // A dynamic block whose distance code is one code of length 1.
        BitWriter w;
        w.bits(1, 1).bits(2, 2).bits(1, 5).bits(0, 5).bits(14, 4);  // 258 + 1 lengths
        // Code-length code: 18 has length 1, 1 and 2 have length 2 (in the stored order
        // 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1).
        const unsigned cl[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
        for (unsigned v : cl) w.bits(v, 3);
        // Canonical codes: 18 -> 0, 1 -> 10, 2 -> 11. Lengths: 97 zeros, 'a' 2, 158 zeros,
        // 256 gets 2, 257 gets 1, the one distance code 1.
        w.code(0, 1).bits(86, 7);
        w.code(3, 2);
        w.code(0, 1).bits(127, 7).code(0, 1).bits(9, 7);
        w.code(3, 2).code(2, 2).code(2, 2);
        // Literal/length codes: 257 -> 0, 'a' -> 10, 256 -> 11; distance 0 -> 0.
        w.code(2, 2).code(0, 1).code(0, 1).code(3, 2);
        std::vector<std::uint8_t> out;
        auto r = inflate_stream(w.take(), out);
        ASSERT_TRUE(r) << to_string(r.error());
        EXPECT_TRUE(out == testkit::ascii("aaaa"));
    }
}

// A match in the fixed code: the length symbol and its extra bits, the five-bit distance code
// and its extra bits (RFC 1951, 3.2.5).
void fixed_match(BitWriter& w, unsigned length, unsigned distance) {
    static constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr unsigned kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    unsigned li = 28;
    while (kLengthBase[li] > length) --li;
    w.fixed(257 + li).bits(length - kLengthBase[li], kLengthExtra[li]);
    unsigned di = 29;
    while (kDistBase[di] > distance) --di;
    w.code(di, 5).bits(distance - kDistBase[di], di < 2 ? 0 : di / 2 - 1);
}

TEST(Inflate, OverlappingMatchesRepeatTheirPeriodAtEveryDistanceAndLength) {
    // Short periods, periods around the widths the copies work in, and a match that starts
    // right where the previous one may have written past its end.
    const unsigned distances[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 100};
    const unsigned lengths[] = {3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 257, 258};
    for (unsigned d : distances) {
        for (unsigned n : lengths) {
            SCOPED_TRACE(testing::Message() << "distance " << d << " length " << n);
            BitWriter w;
            w.bits(1, 1).bits(1, 2);
            Bytes expected;
            for (unsigned i = 0; i < d; ++i) {
                const auto b = static_cast<std::uint8_t>('A' + (i * 7) % 26);
                w.fixed(b);
                expected.push_back(b);
            }
            fixed_match(w, n, d);
            for (unsigned i = 0; i < n; ++i) expected.push_back(expected[expected.size() - d]);
            w.fixed('z');
            expected.push_back('z');
            fixed_match(w, n, std::min<unsigned>(d + 1, static_cast<unsigned>(expected.size())));
            const std::size_t back = std::min<std::size_t>(d + 1, expected.size());
            for (unsigned i = 0; i < n; ++i) expected.push_back(expected[expected.size() - back]);
            w.fixed(256);
            std::vector<std::uint8_t> out;
            auto r = inflate_stream(w.take(), out);
            ASSERT_TRUE(r) << to_string(r.error());
            EXPECT_TRUE(out == expected);
        }
    }
}

TEST(Inflate, EmptyFixedBlocksDecodeAtTheSpeedOfAnyOtherInput) {
    // Two million bytes of empty fixed-code blocks (ten bits each) and nothing else: a stream
    // crafted to make a decoder that rebuilds the fixed tables per block take many seconds.
    // Built once, the tables leave a fraction of a second even with the sanitizers; the bound
    // is generous enough for a busy machine.
    constexpr std::size_t kBlocks = 1'600'000;
    BitWriter w;
    for (std::size_t i = 0; i < kBlocks; ++i) w.bits(0, 1).bits(1, 2).fixed(256);
    w.bits(1, 1).bits(1, 2).fixed('!').fixed(256);
    const Bytes stream = w.take();
    std::vector<std::uint8_t> out;
    const auto start = std::chrono::steady_clock::now();
    auto r = inflate_stream(stream, out);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, stream.size());
    EXPECT_TRUE(out == testkit::ascii("!"));
    EXPECT_LT(took, std::chrono::seconds(4));
}

// The head of a dynamic block with HLIT 0 and HDIST 0 (258 lengths) and a code-length code
// given in the stored order.
BitWriter dynamic_head(std::initializer_list<unsigned> code_lengths) {
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(static_cast<std::uint32_t>(code_lengths.size() - 4), 4);
    for (unsigned v : code_lengths) w.bits(v, 3);
    return w;
}

TEST(Inflate, MalformedStreamsGiveEachError) {
    struct Case {
        const char* name;
        Bytes stream;
        std::string message;
    };
    const Case cases[] = {
        {"empty", {}, "deflate: need 1 bytes at offset 0x0, input is 0 bytes"},
        {"ends in a fixed block", {0x03}, "deflate: need 1 bytes at offset 0x1, input is 1 bytes"},
        {"stored data short", {0x01, 0x05, 0x00, 0xfa, 0xff, 1, 2},
         "deflate: need 1 bytes at offset 0x7, input is 7 bytes"},
        {"no final block", {0x00, 0x00, 0x00, 0xff, 0xff},
         "deflate: need 1 bytes at offset 0x5, input is 5 bytes"},
        {"block type 3", {0x07}, "deflate: reserved block type 3"},
        {"stored length", {0x01, 0x00, 0x00, 0x00, 0x00}, "deflate: stored block length check failed"},
        {"HLIT 30", BitWriter().bits(1, 1).bits(2, 2).bits(30, 5).bits(0, 5).bits(0, 4).take(),
         "deflate: too many length or distance codes"},
        {"HDIST 31", BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(31, 5).bits(0, 4).take(),
         "deflate: too many length or distance codes"},
        // 16 -> 0, 17 -> 1.
        {"repeat first", dynamic_head({1, 1, 0, 0}).code(0, 1).bits(0, 2).take(),
         "deflate: repeat with no previous length"},
        // 17 -> 0, 18 -> 1: two runs of 138 zeros pass the 258 lengths.
        {"overrun", dynamic_head({0, 1, 1, 0}).code(1, 1).bits(127, 7).code(1, 1).bits(127, 7).take(),
         "deflate: code lengths overrun"},
        {"no end of block", dynamic_head({0, 1, 1, 0}).code(1, 1).bits(127, 7).code(1, 1).bits(109, 7).take(),
         "deflate: no end-of-block code"},
        {"over-subscribed", dynamic_head({1, 1, 1, 0}).take(), "deflate: over-subscribed Huffman code"},
        // The only code-length code is 18 -> 0; a 1 bit matches nothing.
        {"no code matches", dynamic_head({0, 0, 1, 0}).bits(0xffff, 16).take(),
         "deflate: invalid Huffman code"},
        {"literal 286", BitWriter().bits(1, 1).bits(1, 2).fixed(286).take(),
         "deflate: invalid literal/length code"},
        {"distance 30", BitWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(257).code(30, 5).take(),
         "deflate: invalid distance code"},
        {"distance into nothing", BitWriter().bits(1, 1).bits(1, 2).fixed(257).code(0, 5).take(),
         "deflate: distance before the start of the output"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out;
        auto r = inflate_stream(c.stream, out);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(to_string(r.error()), c.message) << c.name;
    }
}

TEST(Inflate, StopsOnceTheCallersCapIsPassed) {
    const Bytes zeros(1 << 20, 0);
    const Bytes stream = testkit::deflate_raw(zeros, 9);
    std::vector<std::uint8_t> out;
    auto r = inflate_stream(stream, out, 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "deflate: output passes the limit of 1000 bytes");
    EXPECT_GT(out.size(), 1000u);
    EXPECT_LE(out.size(), 1000u + 258u);
    // Exactly at the cap is not past it.
    out.clear();
    EXPECT_TRUE(inflate_stream(stream, out, zeros.size()));
}

}  // namespace
}  // namespace vantrel
