#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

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
    std::size_t bits_written() const { return n_; }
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
// Runs the deflate.py written into `dir` over its `count` inputs; its exit status.
int run_deflate_script(const testkit::TempDir& dir, std::size_t count) {
    int status = -1;
    const std::string folder = dir.path().string();
    testkit::run_command("/usr/bin/python3 '" + folder + "/deflate.py' '" + folder + "' " +
                             std::to_string(count),
                         &status);
    return status;
}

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
    ASSERT_EQ(run_deflate_script(dir, inputs.size()), 0);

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

TEST(Inflate, MatchesPythonZlibWithEveryStrategyAndBlockSize) {
    // Filtered, Huffman-only, run-length and fixed-code streams, and small (memLevel 1) and
    // large (9) blocks: codes of every shape, many block edges.
    testkit::TempDir dir;
    const std::vector<Bytes> inputs = {mixed_input(70000, 31), mixed_input(400000, 32)};
    for (std::size_t i = 0; i < inputs.size(); ++i)
        testkit::write_file(dir / ("in" + std::to_string(i)), inputs[i]);
    testkit::write_file(dir / "deflate.py", testkit::ascii(
        "import sys, zlib\n"
        "folder, count = sys.argv[1], int(sys.argv[2])\n"
        "strategies = (zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED)\n"
        "for i in range(count):\n"
        "    data = open(f'{folder}/in{i}', 'rb').read()\n"
        "    for s, strategy in enumerate(strategies):\n"
        "        for mem in (1, 9):\n"
        "            c = zlib.compressobj(6, zlib.DEFLATED, -15, mem, strategy)\n"
        "            open(f'{folder}/out{i}.{s}.{mem}', 'wb').write(c.compress(data) + c.flush())\n"));
    ASSERT_EQ(run_deflate_script(dir, inputs.size()), 0);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (int strategy = 0; strategy < 4; ++strategy) {
            for (int mem : {1, 9}) {
                SCOPED_TRACE(testing::Message() << "input " << i << " strategy " << strategy << " memLevel " << mem);
                const Bytes stream = testkit::read_file(dir / ("out" + std::to_string(i) + "." +
                                                               std::to_string(strategy) + "." + std::to_string(mem)));
                std::vector<std::uint8_t> out;
                auto r = inflate_stream(stream, out);
                ASSERT_TRUE(r) << to_string(r.error());
                EXPECT_EQ(*r, stream.size());
                EXPECT_TRUE(out == inputs[i]);
            }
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

TEST(Inflate, MatchesDecodedInTheFastLoopRepeatTheirPeriodToo) {
    // The cases above with literals behind the matches: the decoder's fast loop, which needs
    // input left over, then decodes the matches rather than its careful end.
    const unsigned distances[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32, 33, 47, 64, 100, 1000};
    const unsigned lengths[] = {3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 48, 64, 100, 257, 258};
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
            // Two matches in a row, then one right after a literal.
            for (int k = 0; k < 2; ++k) {
                fixed_match(w, n, d);
                for (unsigned i = 0; i < n; ++i) expected.push_back(expected[expected.size() - d]);
            }
            w.fixed('z');
            expected.push_back('z');
            fixed_match(w, n, d + 1);
            for (unsigned i = 0; i < n; ++i) expected.push_back(expected[expected.size() - d - 1]);
            for (unsigned i = 0; i < 40; ++i) {
                w.fixed('a' + i % 26);
                expected.push_back(static_cast<std::uint8_t>('a' + i % 26));
            }
            w.fixed(256);
            std::vector<std::uint8_t> out;
            auto r = inflate_stream(w.take(), out);
            ASSERT_TRUE(r) << to_string(r.error());
            EXPECT_TRUE(out == expected);
        }
    }
}

TEST(Inflate, DistancesAtTheWindowsEdge) {
    // 32768, the longest distance, from output decoded in this call and from output held
    // before it, in the fast loop (input left behind) and at the stream's end.
    std::mt19937 rng(5);
    Bytes start(32768 + 5);
    for (auto& b : start) b = static_cast<std::uint8_t>(rng());
    for (bool held_before : {false, true}) {
        for (bool at_end : {false, true}) {
            SCOPED_TRACE(testing::Message() << "held before " << held_before << " at end " << at_end);
            BitWriter w;
            w.bits(1, 1).bits(1, 2);
            std::vector<std::uint8_t> out;
            Bytes expected;
            if (held_before) {
                out.assign(start.begin(), start.begin() + 32768);
            } else {
                for (std::size_t i = 0; i < 32768; ++i) w.fixed(start[i]);
            }
            expected.assign(start.begin(), start.begin() + 32768);
            // Exactly the whole output back, then the longest distance and length, then the
            // longest distance once more right after a literal.
            fixed_match(w, 3, 32768);
            for (int i = 0; i < 3; ++i) expected.push_back(expected[expected.size() - 32768]);
            fixed_match(w, 258, 32768);
            for (int i = 0; i < 258; ++i) expected.push_back(expected[expected.size() - 32768]);
            w.fixed('q');
            expected.push_back('q');
            fixed_match(w, 100, 32768);
            for (int i = 0; i < 100; ++i) expected.push_back(expected[expected.size() - 32768]);
            if (!at_end)
                for (int i = 0; i < 40; ++i) {
                    w.fixed('k');
                    expected.push_back('k');
                }
            w.fixed(256);
            auto r = inflate_stream(w.take(), out);
            ASSERT_TRUE(r) << to_string(r.error());
            EXPECT_TRUE(out == expected);
        }
    }
    // One further than the output reaches fails, in the fast loop as at the end.
    for (bool at_end : {false, true}) {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        for (int i = 0; i < 1000; ++i) w.fixed('a' + i % 3);
        fixed_match(w, 10, 1001);
        if (!at_end)
            for (int i = 0; i < 40; ++i) w.fixed('k');
        w.fixed(256);
        std::vector<std::uint8_t> out;
        auto r = inflate_stream(w.take(), out);
        ASSERT_FALSE(r);
        EXPECT_EQ(to_string(r.error()), "deflate: distance before the start of the output") << at_end;
        EXPECT_EQ(out.size(), 1000u);
    }
}

// The canonical codes of the code lengths (RFC 1951, 3.2.2).
std::vector<std::uint32_t> canonical_codes(const std::vector<unsigned>& lengths) {
    unsigned count[16] = {};
    for (unsigned len : lengths) ++count[len];
    count[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (unsigned len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

// A dynamic block's head for the given literal/length and distance code lengths, written
// with a code-length code that gives 0 to 15 four bits each; returns both codes.
struct DynamicCodes {
    std::vector<unsigned> lit_lengths, dist_lengths;
    std::vector<std::uint32_t> lit, dist;
    void literal(BitWriter& w, unsigned sym) const { w.code(lit[sym], lit_lengths[sym]); }
    void distance(BitWriter& w, unsigned sym) const { w.code(dist[sym], dist_lengths[sym]); }
};
DynamicCodes dynamic_block(BitWriter& w, bool final, std::vector<unsigned> lit_lengths,
                           std::vector<unsigned> dist_lengths) {
    static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.bits(final ? 1 : 0, 1).bits(2, 2);
    w.bits(static_cast<std::uint32_t>(lit_lengths.size() - 257), 5);
    w.bits(static_cast<std::uint32_t>(dist_lengths.size() - 1), 5).bits(15, 4);
    for (unsigned sym : kOrder) w.bits(sym < 16 ? 4 : 0, 3);
    for (unsigned len : lit_lengths) w.code(len, 4);
    for (unsigned len : dist_lengths) w.code(len, 4);
    DynamicCodes c{lit_lengths, dist_lengths, canonical_codes(lit_lengths), canonical_codes(dist_lengths)};
    return c;
}

TEST(Inflate, CodesLongerThanTheFirstLookUpDecode) {
    // Complete codes as deep as DEFLATE allows: literals 'A'..'M' of 1 to 13 bits, length 3
    // of 14, 'O' and the end of block of 15; distances 1 to 32 of 1 to 9 bits. The longest
    // take the decoder's second look-up, in the fast loop and at the stream's end.
    std::vector<unsigned> lit(258, 0);
    for (unsigned i = 0; i < 13; ++i) lit['A' + i] = i + 1;
    lit[257] = 14;
    lit['O'] = 15;
    lit[256] = 15;
    std::vector<unsigned> dist(10, 0);
    for (unsigned i = 0; i < 9; ++i) dist[i] = i + 1;
    dist[9] = 9;
    static constexpr unsigned kDistBase[10] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25};
    static constexpr unsigned kDistExtra[10] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3};
    for (bool at_end : {false, true}) {
        SCOPED_TRACE(at_end);
        BitWriter w;
        const DynamicCodes c = dynamic_block(w, true, lit, dist);
        Bytes expected;
        std::mt19937 rng(9);
        auto literal = [&](unsigned sym) {
            c.literal(w, sym);
            expected.push_back(static_cast<std::uint8_t>(sym));
        };
        for (unsigned i = 0; i < 40; ++i) literal('A' + i % 13);
        for (int round = 0; round < 200; ++round) {
            literal(rng() % 3 == 0 ? 'O' : 'A' + rng() % 13);
            // Length 3 at every distance code, the 9-bit ones most.
            const unsigned dsym = rng() % 2 ? 8 + rng() % 2 : rng() % 10;
            const unsigned extra = static_cast<unsigned>(rng() % (1u << kDistExtra[dsym]));
            const unsigned distance = kDistBase[dsym] + extra;
            c.literal(w, 257);
            c.distance(w, dsym);
            w.bits(extra, kDistExtra[dsym]);
            for (int i = 0; i < 3; ++i) expected.push_back(expected[expected.size() - distance]);
        }
        if (!at_end)
            for (unsigned i = 0; i < 40; ++i) literal('O');
        literal('O');
        c.literal(w, 256);
        std::vector<std::uint8_t> out;
        auto r = inflate_stream(w.take(), out);
        ASSERT_TRUE(r) << to_string(r.error());
        EXPECT_TRUE(out == expected);
    }
}

TEST(Inflate, ShortLiteralsDecodeOneByOneWhereTheInputIsCut) {
    // Literals of 1 to 6 bits, two of whose codes often fit in one look-up, and some longer
    // ones between them. Cut anywhere, the stream gives exactly the literals whose codes it
    // holds whole: of two codes read at once, the first alone where the second is cut off.
    std::vector<unsigned> lit(258, 0);
    for (unsigned i = 0; i < 13; ++i) lit['A' + i] = i + 1;
    lit[257] = 14;
    lit['O'] = 15;
    lit[256] = 15;
    BitWriter w;
    const DynamicCodes c = dynamic_block(w, true, lit, {1});
    Bytes expected;
    std::vector<std::size_t> ends;  // the bit after each literal's code
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        const unsigned sym = rng() % 8 == 0 ? 'G' + rng() % 7 : 'A' + rng() % 6;
        c.literal(w, sym);
        expected.push_back(static_cast<std::uint8_t>(sym));
        ends.push_back(w.bits_written());
    }
    c.literal(w, 256);
    const Bytes stream = w.take();
    std::vector<std::uint8_t> whole;
    auto r = inflate_stream(stream, whole);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, stream.size());
    EXPECT_TRUE(whole == expected);
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<std::uint8_t> out;
        auto cut_r = inflate_stream(std::span<const std::uint8_t>(stream).first(cut), out);
        ASSERT_FALSE(cut_r);
        ASSERT_TRUE(to_string(cut_r.error()).starts_with("deflate: need 1 bytes")) << to_string(cut_r.error());
        const auto held = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), cut * 8) - ends.begin());
        ASSERT_EQ(out.size(), held);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
    }
}

TEST(Inflate, MatchesOfTheMostBitsRunUpToTheInputsEnd) {
    // A literal of 15 bits, then a length of 14 + 5 bits and a distance of 1 + 13, pass after
    // pass to the stream's end: the most input the decoder's passes take. Copied into a
    // buffer of its own size, so that a read past the end is the sanitizer's to see.
    std::vector<unsigned> lit(286, 0);
    for (unsigned i = 0; i < 13; ++i) lit['A' + i] = i + 1;
    lit[284] = 14;  // lengths 227 to 258 with 5 extra bits
    lit['O'] = 15;
    lit[256] = 15;
    std::vector<unsigned> dist(30, 0);
    dist[29] = 1;  // 24577 to 32768 with 13 extra bits
    BitWriter w;
    const DynamicCodes c = dynamic_block(w, true, lit, dist);
    Bytes expected;
    std::mt19937 rng(3);
    for (int i = 0; i < 33000; ++i) {
        const unsigned sym = 'A' + rng() % 3;
        c.literal(w, sym);
        expected.push_back(static_cast<std::uint8_t>(sym));
    }
    for (int i = 0; i < 600; ++i) {
        c.literal(w, 'O');
        expected.push_back('O');
        const unsigned length_extra = rng() % 32;
        const unsigned distance_extra = rng() % 8192;
        c.literal(w, 284);
        w.bits(length_extra, 5);
        c.distance(w, 29);
        w.bits(distance_extra, 13);
        const std::size_t distance = 24577 + distance_extra;
        for (unsigned k = 0; k < 227 + length_extra; ++k) expected.push_back(expected[expected.size() - distance]);
    }
    c.literal(w, 256);
    const Bytes written = w.take();
    const auto stream = std::make_unique<std::uint8_t[]>(written.size());
    std::copy(written.begin(), written.end(), stream.get());
    std::vector<std::uint8_t> out;
    auto r = inflate_stream(std::span<const std::uint8_t>(stream.get(), written.size()), out);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, written.size());
    EXPECT_TRUE(out == expected);
}

TEST(Inflate, BlocksOfEveryKindFollowOneAnother) {
    // Fixed, empty fixed, stored, dynamic and fixed blocks in one stream, the later ones
    // copying from the earlier ones' output.
    BitWriter w;
    Bytes expected;
    w.bits(0, 1).bits(1, 2);
    for (char ch : std::string("the first block, fixed; ")) {
        w.fixed(static_cast<std::uint8_t>(ch));
        expected.push_back(static_cast<std::uint8_t>(ch));
    }
    w.fixed(256);
    w.bits(0, 1).bits(1, 2).fixed(256);
    w.bits(0, 1).bits(0, 2);
    const std::string stored = "a stored block; ";
    w.byte(static_cast<std::uint8_t>(stored.size())).byte(0);
    w.byte(static_cast<std::uint8_t>(~stored.size())).byte(0xff);
    for (char ch : stored) {
        w.byte(static_cast<std::uint8_t>(ch));
        expected.push_back(static_cast<std::uint8_t>(ch));
    }
    std::vector<unsigned> lit(258, 0);
    for (unsigned i = 0; i < 13; ++i) lit['a' + i] = i + 1;
    lit[257] = 14;
    lit['x'] = 15;
    lit[256] = 15;
    std::vector<unsigned> dist(30, 0);
    dist[29] = 1;  // one distance code, of one bit: 24577 and 13 extra bits
    const DynamicCodes c = dynamic_block(w, false, lit, dist);
    for (char ch : std::string("abcxmabc")) {
        c.literal(w, static_cast<unsigned char>(ch));
        expected.push_back(static_cast<std::uint8_t>(ch));
    }
    c.literal(w, 256);
    // The final block copies the first block's start ("the") and the stored block's end.
    w.bits(1, 1).bits(1, 2);
    fixed_match(w, 3, static_cast<unsigned>(expected.size()));
    expected.insert(expected.end(), {'t', 'h', 'e'});
    fixed_match(w, 5, 8 + 3 + 5);
    for (int i = 0; i < 5; ++i) expected.push_back(expected[expected.size() - 16]);
    w.fixed(256);
    const Bytes stream = w.take();
    std::vector<std::uint8_t> out;
    auto r = inflate_stream(stream, out);
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(*r, stream.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(expected.begin(), expected.end()));
}

TEST(Inflate, CutStreamsFailAsTruncatedAtEveryLength) {
    // Every proper prefix of a stream lacks its end: the error is always the truncation, and
    // what was decoded is the start of the whole output.
    const Bytes input = mixed_input(6000, 21);
    for (int level : {0, 1, 6}) {
        const Bytes stream = testkit::deflate_raw(input, level);
        for (std::size_t cut = 0; cut < stream.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "level " << level << " cut " << cut);
            std::vector<std::uint8_t> out;
            auto r = inflate_stream(std::span<const std::uint8_t>(stream).first(cut), out);
            ASSERT_FALSE(r);
            ASSERT_TRUE(to_string(r.error()).starts_with("deflate: need 1 bytes")) << to_string(r.error());
            ASSERT_LE(out.size(), input.size());
            ASSERT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
        }
    }
}

TEST(Inflate, TheCapStopsDecodingWhereverItFalls) {
    // Caps near the fast loop's reach, at block edges and at the output's end, with and
    // without output held before the call.
    const Bytes input = mixed_input(200000, 17);
    const Bytes stream = testkit::deflate_raw(input, 6);
    const std::size_t caps[] = {0, 1, 2, 3, 100, 257, 258, 259, 260, 261, 262, 290, 600, 1000, 65536, 65536 + 300,
                                100000, input.size() - 300, input.size() - 1, input.size(), input.size() + 1};
    for (std::size_t held : {std::size_t{0}, std::size_t{700}}) {
        for (std::size_t cap : caps) {
            SCOPED_TRACE(testing::Message() << "cap " << cap << " held " << held);
            std::vector<std::uint8_t> out(held, 0x33);
            auto r = inflate_stream(stream, out, cap);
            const std::size_t whole = held + input.size();
            if (cap >= whole) {
                ASSERT_TRUE(r) << to_string(r.error());
                EXPECT_EQ(out.size(), whole);
            } else {
                ASSERT_FALSE(r);
                EXPECT_EQ(to_string(r.error()), fmt::format("deflate: output passes the limit of {} bytes", cap));
                EXPECT_GT(out.size(), std::max(cap, held));
                EXPECT_LE(out.size(), std::max(cap, held) + 258);
            }
            ASSERT_GE(out.size(), held);
            EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(held), out.end(), input.begin()));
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
