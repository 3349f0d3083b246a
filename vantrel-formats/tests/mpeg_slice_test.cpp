// MPEG-1 slices and macroblocks: blocks, dequantisation, the inverse DCT, motion vectors and
// prediction.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/base/numeric.hpp"
#include "vantrel/mpeg/rounding.hpp"
#include "vantrel/mpeg/slice.hpp"
#include "vantrel/mpeg/vtables.hpp"
#include "vantrel/testkit/bit_writer.hpp"
#include "vantrel/testkit/mpeg1_writer.hpp"

namespace vantrel::mpeg {
namespace {

using testkit::BitWriter;
using testkit::Bytes;
namespace w = testkit::mpeg1;

struct BlockRun {
    std::string error;  // empty on success
    CoefficientBlock f{};
    std::uint64_t bits = 0;
};

// The matrix holds matrix_value everywhere, or, unless `flat`, everywhere but at F[7][7], which
// the blocks of these tests leave zero: a matrix of one value takes another way through the
// decoding than the others.
BlockRun run_block(const Bytes& data, bool intra, int block = 0, int qs = 1,
                   std::uint8_t matrix_value = 16, std::uint64_t skip = 0, bool d_picture = false,
                   std::int32_t dc = 1024, bool flat = true) {
    std::array<std::uint8_t, 64> matrix;
    matrix.fill(matrix_value);
    if (!flat) matrix[63] = static_cast<std::uint8_t>(matrix_value ^ 1);
    BitReader r(data, 0);
    r.skip_bits(skip);
    BlockContext c;
    c.intra = intra;
    c.d_picture = d_picture;
    c.block = block;
    c.matrix = matrix.data();
    c.quantizer_scale = qs;
    c.dc_pred = &dc;
    BlockRun out;
    auto e = decode_block(r, c, out.f);
    if (!e) out.error = e.error().message();
    out.bits = r.position();
    return out;
}

Bytes bits(std::string_view code) {
    BitWriter b;
    b.code(code);
    return b.take();
}

TEST(Block, DecodesFirstCoefficientsEscapesAndDequantises) {
    struct Case {
        const char* what;
        std::string code;
        bool intra;
        int position;  // natural index of the one coefficient
        std::int32_t value;
        std::uint64_t bits;
    };
    const Case cases[] = {
        // "1s" at the start of a non-intra block is run 0, level ±1; (2 × -1 - 1) × 16 / 16.
        {"first code", "11 10", false, 0, -3, 4},
        {"first code +1", "10 10", false, 0, 3, 4},
        // At the start of an intra block "10" ends it; "11 0" is run 0 level 1 at index 1:
        // 2 × 1 × 16 / 16 = 2, even, one step toward zero.
        {"intra level 1", "100 110 10", true, 1, 1, 8},
        // Escapes: run 3, then 0x80 0x00 is level -256: 2 × -256 - 1 = -513 at zigzag[3].
        {"escape -256", "0000 01 000011 1000 0000 0000 0000 10", false, 16, -513, 30},
        {"escape +128", "0000 01 000000 0000 0000 1000 0000 10", false, 0, 257, 30},
        {"escape small", "0000 01 000001 1111 1101 10", false, 1, -7, 22},
        {"run and sign", "0001 10 1 10", false, 1, -5, 9},
    };
    for (const Case& c : cases) {
        const BlockRun b = run_block(bits(c.code), c.intra);
        ASSERT_EQ(b.error, "") << c.what;
        EXPECT_EQ(b.bits, c.bits) << c.what;
        for (int p = 0; p < 64; ++p) {
            const std::int32_t expected = p == c.position ? c.value : (c.intra && p == 0 ? 1024 : 0);
            EXPECT_EQ(b.f[static_cast<std::size_t>(p)], expected) << c.what << " at " << p;
        }
    }
}

TEST(Block, ReadsIntraDcDifferentialsAgainstThePredictor) {
    struct Case {
        std::string code;
        int block;
        std::int32_t dc;
    };
    const Case cases[] = {
        {"100 10", 0, 1024},          // size 0
        {"01 00 10", 0, 1024 - 24},   // size 2, bits 00: -3
        {"01 11 10", 0, 1024 + 24},   // size 2, bits 11: +3
        {"1111110 00000001 10", 0, 1024 - 8 * 254},
        {"11111110 11111111 10", 4, 1024 + 8 * 255},  // chrominance size 8
        {"00 10", 5, 1024},
    };
    for (const Case& c : cases) {
        const BlockRun b = run_block(bits(c.code), true, c.block);
        ASSERT_EQ(b.error, "") << c.code;
        EXPECT_EQ(b.f[0], c.dc) << c.code;
    }
    // A D picture's block holds its DC only: what follows is not read.
    const BlockRun d = run_block(bits("01 11 0000"), true, 0, 1, 16, 0, true);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.bits, 4u);
    EXPECT_EQ(d.f[0], 1048);
}

TEST(Block, RefusesBadCodes) {
    struct Case {
        std::string code;
        bool intra;
        std::uint64_t skip;
        const char* error;
    };
    const Case cases[] = {
        {"1111111 1", true, 0, "mpeg-1 video: bad dct_dc_size"},
        {"0000 0000 0000 0000", false, 0, "mpeg-1 video: bad dct_coeff"},
        {"0000 01 000000 0000 0000 0000 0000", false, 0, "mpeg-1 video: escaped level 0"},
        {"100 0000 01 111111 0000 0001 10", true, 0, "mpeg-1 video: dct coefficient index beyond 63"},
        // The sign bit of "0100" lies past the end of the data.
        {"1111 0100", false, 4, "mpeg-1 video: block runs past the end of the data"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_block(bits(c.code), c.intra, 0, 1, 16, c.skip).error, c.error) << c.code;
}

TEST(Block, DequantisesInThirtyTwoBitsWithMismatchControlAndClamping) {
    // Escaped level 255 with quantiser 31 and matrix 255 exceeds 2047 and is clamped.
    const BlockRun big = run_block(bits("0000 01 000000 0000 0000 1111 1111 10"), false, 0, 31, 255);
    ASSERT_EQ(big.error, "");
    EXPECT_EQ(big.f[0], 2047);
    const BlockRun low = run_block(bits("0000 01 000000 1000 0000 0000 0001 10"), false, 0, 31, 255);
    ASSERT_EQ(low.error, "");
    EXPECT_EQ(low.f[0], -2048);
    // Intra level 1 with matrix 8 and quantiser 1: 2 × 8 / 16 = 1, odd, kept.
    const BlockRun odd = run_block(bits("100 110 10"), true, 0, 1, 8);
    EXPECT_EQ(odd.f[1], 1);
    // Intra level 1 with matrix 7: 14 / 16 truncates to 0.
    const BlockRun zero = run_block(bits("100 110 10"), true, 0, 1, 7);
    EXPECT_EQ(zero.f[1], 0);
}

TEST(Block, ReadsLongRunsOfCodesWithEscapesAnywhereAmongThem) {
    // A non-intra block whose codes come in every order the reading can meet: short codes,
    // escapes with one- and two-byte levels after short codes and after one another, ending
    // 90 bits in. Each entry: the code, then its run and level.
    struct Code {
        const char* bits;
        int run;
        int level;
    };
    const Code codes[] = {
        {"1 0", 0, 1},                          // the first code's own "1s"
        {"0101 0", 2, 1},
        {"000001 000001 11111101", 1, -3},
        {"011 1", 1, -1},
        {"000001 000000 01100100", 0, 100},
        {"000001 000100 10000000 00111000", 4, -200},
        {"11 1", 0, -1},
        {"00101 0", 0, 3},
    };
    std::string code;
    for (const Code& c : codes) code += std::string(c.bits) + " ";
    code += "10";
    // Quantisers and matrices that keep every value, make some even, round some to zero, clamp
    // escapes alone (25 × 16: no level of the table reaches 2048), and clamp the largest.
    struct Quant {
        int qs;
        std::uint8_t matrix;
    };
    const Quant quants[] = {{1, 16}, {2, 16}, {1, 2}, {25, 16}, {31, 255}};
    const auto dequantised = [](Quant q, int level) {
        std::int32_t m = (q.matrix * q.qs * (2 * std::abs(level) + 1)) / 16;
        if (m != 0 && m % 2 == 0) m -= 1;
        m = std::min(m, level < 0 ? 2048 : 2047);
        return level < 0 ? -m : m;
    };
    for (const Quant q : quants) {
        CoefficientBlock expected{};
        int index = 0;
        for (const Code& c : codes) {
            index += c.run;
            expected[kZigzag[static_cast<std::size_t>(index)]] = dequantised(q, c.level);
            ++index;
        }
        for (const bool flat : {true, false}) {
            const BlockRun b = run_block(bits(code), false, 0, q.qs, q.matrix, 0, false, 1024, flat);
            ASSERT_EQ(b.error, "") << q.qs << " × " << int{q.matrix};
            EXPECT_EQ(b.bits, 90u);
            EXPECT_EQ(b.f, expected) << q.qs << " × " << int{q.matrix} << (flat ? " flat" : "");
        }
    }
    // Every code longer than ten bits, with either sign, after a first coefficient: these take
    // the look-up by seventeen bits. Each at every quantiser above, by either matrix.
    const auto& dct = vlc_tables().dct_coeff;
    int long_codes = 0;
    for (std::uint32_t i = 0; i < dct.entries.size(); ++i) {
        const auto slot = dct.entries[i];
        if (slot.length <= 10 || (i & ((1u << (16 - slot.length)) - 1)) != 0) continue;
        ++long_codes;
        std::string prefix = "1 0 ";
        for (int k = 15; k >= 16 - slot.length; --k) prefix += (i >> k) & 1 ? '1' : '0';
        const int run = slot.value >> 8, level = slot.value & 0xFF;
        for (const char* sign : {"0", "1"})
            for (const Quant q : quants)
                for (const bool flat : {true, false}) {
                    const BlockRun b =
                        run_block(bits(prefix + sign + " 10"), false, 0, q.qs, q.matrix, 0, false, 1024, flat);
                    ASSERT_EQ(b.error, "") << prefix;
                    EXPECT_EQ(b.bits, 2u + slot.length + 1u + 2u) << prefix;
                    EXPECT_EQ(b.f[kZigzag[static_cast<std::size_t>(1 + run)]], dequantised(q, *sign == '1' ? -level : level))
                        << prefix << sign << " " << q.qs << " × " << int{q.matrix} << (flat ? " flat" : "");
                }
    }
    EXPECT_GT(long_codes, 50);
}

// The transform written out in full: every product and sum in the stated order, no skipping;
// the samples before their rounding.
std::array<float, 64> reference_idct_sums(const CoefficientBlock& in) {
    const auto& c = idct_basis();
    float tmp[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            float s = 0.0f;
            for (int u = 0; u < 8; ++u)
                s += static_cast<float>(in[static_cast<std::size_t>(v * 8 + u)]) * c[static_cast<std::size_t>(u * 8 + x)];
            tmp[v * 8 + x] = s;
        }
    std::array<float, 64> out;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            float s = 0.0f;
            for (int v = 0; v < 8; ++v) s += tmp[v * 8 + x] * c[static_cast<std::size_t>(v * 8 + y)];
            out[static_cast<std::size_t>(y * 8 + x)] = s;
        }
    return out;
}

CoefficientBlock reference_idct(const CoefficientBlock& in) {
    const std::array<float, 64> sums = reference_idct_sums(in);
    CoefficientBlock out;
    for (std::size_t i = 0; i < 64; ++i) out[i] = std::clamp(saturate_round<std::int32_t>(sums[i]), -256, 255);
    return out;
}

TEST(InverseDct, MatchesTheTransformWrittenInFull) {
    CoefficientBlock in{}, out{};
    in[0] = 1024;
    inverse_dct(in, out);
    for (const std::int32_t v : out) EXPECT_EQ(v, 128);
    in[0] = -2048 - 12;  // DC only: roundf(F × 0.125), then clamped
    inverse_dct(in, out);
    for (const std::int32_t v : out) EXPECT_EQ(v, -256);
    in[0] = 4;  // 0.5 rounds away from zero
    inverse_dct(in, out);
    EXPECT_EQ(out[0], 1);

    // A DC-only block's one sample, worked out in integers, against F × 0.125 in single
    // precision rounded and clamped: every DC either clamp could be near, the halves on both
    // sides of zero, and DCs whose float is rounded.
    std::vector<std::int32_t> dcs = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                                     -(1 << 24) - 3, -(1 << 24) + 1, (1 << 24) + 3, (1 << 24) - 1};
    for (std::int32_t dc = -4200; dc <= 4200; ++dc) dcs.push_back(dc);
    for (const std::int32_t dc : dcs) {
        in.fill(0);
        in[0] = dc;
        inverse_dct(in, out);
        const std::int32_t expected = round_half_away_clamped(static_cast<float>(dc) * 0.125f, -256, 255);
        ASSERT_EQ(out[0], expected) << dc;
        ASSERT_EQ(out[63], expected) << dc;
    }

    std::mt19937 rng(11172);
    std::uniform_int_distribution<int> value(-2048, 2047), count(1, 12), where(0, 63);
    for (int n = 0; n < 500; ++n) {
        in.fill(0);
        for (int k = count(rng); k > 0; --k) in[static_cast<std::size_t>(where(rng))] = value(rng) / (n % 3 + 1);
        inverse_dct(in, out);
        ASSERT_EQ(out, reference_idct(in)) << n;
        inverse_dct_portable(in, out);
        ASSERT_EQ(out, reference_idct(in)) << n;
        inverse_dct_four_lanes(in, out);
        ASSERT_EQ(out, reference_idct(in)) << n;
    }
    // Dense blocks, small and large: every row and lane in use, outputs past both clamps.
    std::uniform_int_distribution<int> small(-40, 40);
    for (int n = 0; n < 300; ++n) {
        for (auto& v : in) v = n % 2 ? small(rng) : value(rng);
        CoefficientBlock four{}, portable{};
        inverse_dct(in, out);
        inverse_dct_four_lanes(in, four);
        inverse_dct_portable(in, portable);
        const CoefficientBlock expected = reference_idct(in);
        ASSERT_EQ(out, expected) << n;
        ASSERT_EQ(four, expected) << n;
        ASSERT_EQ(portable, expected) << n;
    }
}

// inverse_dct_into against the transform written in full and the sum and clamp written out, on
// an 8 × 8 area in the middle of a larger picture: nothing around it may change, and the block
// must come back all zeros.
void expect_into(const CoefficientBlock& block, bool intra, std::uint8_t prediction_base, const char* what) {
    constexpr std::int64_t kStride = 24;
    std::vector<std::uint8_t> picture(kStride * 12);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(prediction_base + 37 * i);
    std::vector<std::uint8_t> expected = picture;
    const CoefficientBlock samples = reference_idct(block);
    std::uint8_t* corner = picture.data() + 2 * kStride + 5;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t& e = expected[static_cast<std::size_t>((2 + y) * kStride + 5 + x)];
            const std::int32_t v = samples[static_cast<std::size_t>(y * 8 + x)] + (intra ? 0 : e);
            e = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    CoefficientBlock in = block;
    inverse_dct_into(in, intra, corner, kStride);
    EXPECT_EQ(picture, expected) << what << (intra ? " intra" : " predicted");
    EXPECT_EQ(in, CoefficientBlock{}) << what;
}

TEST(InverseDct, IntoThePictureAddsAndClampsAsTheSamplesWouldBe) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::int32_t>> coefficients;  // natural position, value
    };
    const Case cases[] = {
        {"zero", {}},
        {"DC past 255", {{0, 2047}}},
        {"DC past -256", {{0, -2048}}},
        {"DC near zero", {{0, -3}}},
        {"row 0 only", {{0, 100}, {1, -300}, {7, 250}}},
        {"column 0 only", {{0, -40}, {8, 500}, {56, -700}}},
        {"last row only", {{63, 1500}}},
        {"rows 0 and 7", {{3, -900}, {60, 900}}},
        {"both clamps", {{0, 200}, {1, 2047}, {9, -2048}, {18, 2047}}},
        {"even last row", {{0, 64}, {16, -1200}, {34, 300}}},
        // An intra DC its predictor has moved far past 2047 over a slice's blocks.
        {"DC far past the clamp", {{0, 14'000'000}, {1, 9}}},
        {"DC far below the clamp", {{0, -14'000'000}, {9, -9}}},
    };
    for (const Case& c : cases) {
        CoefficientBlock block{};
        for (const auto& [at, value] : c.coefficients) block[static_cast<std::size_t>(at)] = value;
        for (const bool intra : {true, false})
            for (const std::uint8_t base : {std::uint8_t{0}, std::uint8_t{128}, std::uint8_t{255}})
                expect_into(block, intra, base, c.what);
    }
    std::mt19937 rng(30517);
    std::uniform_int_distribution<int> value(-2048, 2047), count(1, 12), where(0, 63), byte(0, 255);
    for (int n = 0; n < 400; ++n) {
        CoefficientBlock block{};
        for (int k = count(rng); k > 0; --k) block[static_cast<std::size_t>(where(rng))] = value(rng) / (n % 4 + 1);
        expect_into(block, n % 2 == 0, static_cast<std::uint8_t>(byte(rng)), "random");
        if (HasFailure()) break;
    }
}

// Every path of inverse_dct_into puts the same bytes as the transform written in full, on
// blocks of every set of used rows (DC-only ones aside: the callers take those apart), intra
// and predicted, with samples past both clamps and predictions near 0 and 255. The sixteen-
// and eight-lane paths run where the processor has them; where it has not, the choice must fall
// back to the widest path it has. A sum taken in another order is off by an ulp or so, which
// only shows where a sample is that near a half; so each block is the one of many drawn whose
// samples come nearest one, over a range where the unrounded sums matter.
TEST(InverseDct, EveryPathPutsTheSameBytes) {
    const int chosen = inverse_dct_into_lanes();
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    EXPECT_EQ(chosen, avx512 ? 16 : (__builtin_cpu_supports("avx2") ? 8 : 4));
#endif
    if (chosen != 16)
        std::printf("no sixteen lanes on this processor: the %d-lane path is chosen, and the paths up to it tested\n",
                    chosen);

    constexpr std::int64_t kStride = 16;
    std::mt19937 rng(52090);
    std::uniform_int_distribution<int> large(-2048, 2047), small(-60, 60), count(1, 4), byte(0, 255);
    int compared[17] = {};
    for (unsigned rows = 1; rows < 256; ++rows)
        for (int n = 0; n < 8; ++n) {
            // Blocks 4 and 5 use columns 0-3 alone, which the transforms may take fewer terms for.
            std::uniform_int_distribution<int> column(0, n == 4 || n == 5 ? 3 : 7);
            CoefficientBlock block{};
            float nearest = 1.0f;
            for (int draw = 0; draw < 24; ++draw) {
                CoefficientBlock drawn{};
                for (int v = 0; v < 8; ++v) {
                    if ((rows >> v & 1) == 0) continue;
                    for (int k = count(rng); k > 0; --k) {
                        const int value = n % 2 ? large(rng) : small(rng) / (n % 4 + 1);
                        drawn[static_cast<std::size_t>(v * 8 + column(rng))] = value != 0 ? value : 1;
                    }
                }
                if (std::all_of(drawn.begin() + 1, drawn.end(), [](std::int32_t f) { return f == 0; })) drawn[3] = -7;
                if (n == 6) drawn[0] = (rows & 1 ? 1 : -1) * 14'000'000;  // an intra DC far past the clamp
                for (const float sum : reference_idct_sums(drawn)) {
                    if (sum < -300.0f || sum > 300.0f) continue;
                    const float off = std::fabs(std::fabs(sum - std::trunc(sum)) - 0.5f);
                    if (off < nearest) {
                        nearest = off;
                        block = drawn;
                    }
                }
                if (draw == 0 && nearest == 1.0f) block = drawn;
            }
            // Predictions near one end, near the other, and anywhere.
            std::vector<std::uint8_t> picture(kStride * 12);
            for (std::uint8_t& b : picture) {
                const int r = byte(rng);
                b = static_cast<std::uint8_t>(n % 3 == 0 ? r % 6 : (n % 3 == 1 ? 255 - r % 6 : r));
            }
            const CoefficientBlock samples = reference_idct(block);
            for (const bool intra : {true, false}) {
                std::vector<std::uint8_t> expected = picture;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        std::uint8_t& e = expected[static_cast<std::size_t>((2 + y) * kStride + 4 + x)];
                        const std::int32_t v = samples[static_cast<std::size_t>(y * 8 + x)] + (intra ? 0 : e);
                        e = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                    }
                for (const int lanes : {1, 4, 8, 16}) {
                    std::vector<std::uint8_t> put = picture;
                    CoefficientBlock in = block;
                    if (!inverse_dct_into_by(lanes, in, intra, put.data() + 2 * kStride + 4, kStride)) {
                        ASSERT_GT(lanes, chosen) << "the chosen path or a narrower one is missing";
                        ASSERT_EQ(put, picture);
                        continue;
                    }
                    ++compared[lanes];
                    ASSERT_EQ(put, expected) << lanes << " lanes, rows " << rows << ", block " << n
                                             << (intra ? " intra" : " predicted");
                    ASSERT_EQ(in, CoefficientBlock{}) << lanes << " lanes";
                }
            }
        }
    for (const int lanes : {1, 4, 8, 16})
        EXPECT_EQ(compared[lanes], lanes <= chosen ? 255 * 8 * 2 : 0) << lanes << " lanes";
}

// A reference picture whose samples differ everywhere: Y = 3x + 7y, Cb = x + 2y, Cr = 100 - x.
DecodedPicture gradient(std::uint64_t width, std::uint64_t height) {
    DecodedPicture p;
    p.width = width;
    p.height = height;
    p.y_stride = (width + 15) / 16 * 16;
    p.c_stride = p.y_stride / 2;
    const std::uint64_t h16 = (height + 15) / 16 * 16;
    p.y = std::vector<std::uint8_t>(p.y_stride * h16);
    p.cb = std::vector<std::uint8_t>(p.c_stride * h16 / 2);
    p.cr = std::vector<std::uint8_t>(p.c_stride * h16 / 2);
    for (std::uint64_t y = 0; y < h16; ++y)
        for (std::uint64_t x = 0; x < p.y_stride; ++x) p.y.edit()[y * p.y_stride + x] = static_cast<std::uint8_t>(3 * x + 7 * y);
    for (std::uint64_t y = 0; y < h16 / 2; ++y)
        for (std::uint64_t x = 0; x < p.c_stride; ++x) {
            p.cb.edit()[y * p.c_stride + x] = static_cast<std::uint8_t>(x + 2 * y);
            p.cr.edit()[y * p.c_stride + x] = static_cast<std::uint8_t>(100 - x);
        }
    return p;
}

// The sample a prediction gives at (x, y) for a vector in half samples, from `at` (the
// reference's sample at any place, its edges repeated): the mean of the two or four samples
// a half-sample vector reads, rounded half up.
template <typename At>
int reference_sample(const At& at, std::int64_t x, std::int64_t y, int vx, int vy) {
    const std::int64_t sx = x + (vx >> 1), sy = y + (vy >> 1);
    const int a = at(sx, sy), b = at(sx + 1, sy), c = at(sx, sy + 1), d = at(sx + 1, sy + 1);
    return (vx & 1) && (vy & 1) ? (a + b + c + d + 2) >> 2
           : (vx & 1)           ? (a + b + 1) >> 1
           : (vy & 1)           ? (a + c + 1) >> 1
                                : a;
}

TEST(Prediction, ClampsReadsOutsideThePlaneToItsEdge) {
    const std::vector<std::uint8_t> plane = {10, 20, 30, 40, 50, 60, 70, 80,
                                             15, 25, 35, 45, 55, 65, 75, 85};
    std::uint8_t out[4];
    // -3 half samples at column 0: columns -2 and -1 both read as column 0.
    predict_block(plane, 8, 2, 0, 0, -3, 0, 2, out);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[2], 15);
    EXPECT_EQ(out[3], 15);
    predict_block(plane, 8, 2, 2, 0, 1, 1, 2, out);  // both halves: (30 + 40 + 35 + 45 + 2) >> 2
    EXPECT_EQ(out[0], 38);

    // The direct path inside the plane and the clamped one agree, for macroblock sizes and
    // for a larger one.
    const DecodedPicture ref = gradient(48, 32);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> vec(-40, 40), pos(0, 2);
    for (int n = 0; n < 400; ++n) {
        const std::int64_t x = 16 * pos(rng), y = 16 * (n % 2);
        const int vx = vec(rng), vy = vec(rng);
        const int size = n % 4 == 3 ? 20 : 16;
        std::uint8_t got[400];
        predict_block(ref.y, ref.y_stride, ref.y.size() / ref.y_stride, x, y, vx, vy, size, got);
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) {
                auto at = [&](std::int64_t xx, std::int64_t yy) {
                    xx = std::clamp<std::int64_t>(xx, 0, 47);
                    yy = std::clamp<std::int64_t>(yy, 0, 31);
                    return int{ref.y[static_cast<std::size_t>(yy * 48 + xx)]};
                };
                const int expected = reference_sample(at, x + i, y + j, vx, vy);
                ASSERT_EQ(got[j * size + i], expected) << vx << "," << vy << " at " << i << "," << j << " of " << size;
            }
    }
}

// Random samples, so that every parity of the four samples a half-sample mean reads occurs:
// each half-sample case at both block sizes, inside the plane and across its edges.
TEST(Prediction, HalfSampleMeansRoundAsTheirSumsDo) {
    constexpr std::int64_t kWidth = 40, kHeight = 36;
    std::mt19937 rng(9041);
    std::uniform_int_distribution<int> byte(0, 255), pos(-6, 30), vec(-9, 9);
    std::vector<std::uint8_t> plane(kWidth * kHeight);
    for (auto& v : plane) v = static_cast<std::uint8_t>(byte(rng));
    // Runs of 255 and of 0 beside each other, where a mean rounded up twice would show.
    for (std::int64_t i = 0; i < kWidth; ++i) plane[static_cast<std::size_t>(3 * kWidth + i)] = i % 3 ? 255 : 0;
    auto at = [&](std::int64_t x, std::int64_t y) {
        return int{plane[static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, kHeight - 1) * kWidth +
                                                  std::clamp<std::int64_t>(x, 0, kWidth - 1))]};
    };
    for (int n = 0; n < 600; ++n) {
        const int size = n % 2 ? 16 : 8;
        const std::int64_t x = pos(rng), y = pos(rng);
        const int vx = 2 * vec(rng) + (n >> 1) % 2, vy = 2 * vec(rng) + (n >> 2) % 2;
        std::uint8_t got[256];
        predict_block(plane, kWidth, kHeight, x, y, vx, vy, size, got);
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) {
                const int expected = reference_sample(at, x + i, y + j, vx, vy);
                ASSERT_EQ(got[j * size + i], expected)
                    << vx << "," << vy << " from " << x << "," << y << " at " << i << "," << j << " of " << size;
            }
    }
}

// A macroblock predicted from both references is the rounded-up mean of the two predictions,
// each rounded on its own first: every half-sample case of each reference, in luminance (16)
// and chroma (8) alike, inside the picture and across its edges, on random samples. A chroma
// plane that cannot be read predicts zeros, which are averaged in like any prediction.
TEST(Prediction, BothDirectionsAverageTheTwoRoundedPredictions) {
    constexpr std::uint64_t kWidth = 48, kHeight = 32;
    std::mt19937 rng(5177);
    std::uniform_int_distribution<int> byte(0, 255), column(0, 2), row(0, 1), chroma(-12, 12);
    const auto random_picture = [&] {
        DecodedPicture p = gradient(kWidth, kHeight);
        for (auto* plane : {&p.y, &p.cb, &p.cr})
            for (auto& v : plane->edit()) v = static_cast<std::uint8_t>(byte(rng));
        // Runs of 255 and of 0 beside each other, where a mean rounded up twice would show.
        for (std::uint64_t i = 0; i < kWidth; ++i) p.y.edit()[5 * kWidth + i] = i % 3 ? 255 : 0;
        return p;
    };
    const DecodedPicture forward = random_picture(), backward = random_picture();
    DecodedPicture no_cr = backward;
    no_cr.cr = Plane();
    // The sample of a plane of `width` × `height`, its edges repeated; an empty plane is zeros.
    const auto sampler = [](const std::vector<std::uint8_t>& plane, std::int64_t width, std::int64_t height) {
        return [&plane, width, height](std::int64_t x, std::int64_t y) {
            if (plane.empty()) return 0;
            return int{plane[static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, height - 1) * width +
                                                      std::clamp<std::int64_t>(x, 0, width - 1))]};
        };
    };
    // A luminance vector with the given half-sample bit whose chroma vector (halved toward
    // zero) is c.
    const auto luma_vector = [](int c, int half) { return c < 0 ? 2 * c - half : 2 * c + half; };
    for (int n = 0; n < 1024; ++n) {
        // Bits 0..3: the half-sample bits of the forward and backward luminance vectors; bits
        // 4..7 those of their chroma vectors.
        const auto bit = [n](int b) { return (n >> b) & 1; };
        const int cfx = 2 * (chroma(rng) / 2) + bit(4), cfy = 2 * (chroma(rng) / 2) + bit(5);
        const int cbx = 2 * (chroma(rng) / 2) + bit(6), cby = 2 * (chroma(rng) / 2) + bit(7);
        Motion motion;
        motion.forward = n % 5 != 4;  // the backward reference alone, sometimes
        motion.backward = true;
        motion.forward_x = luma_vector(cfx, bit(0));
        motion.forward_y = luma_vector(cfy, bit(1));
        motion.backward_x = luma_vector(cbx, bit(2));
        motion.backward_y = luma_vector(cby, bit(3));
        const DecodedPicture& second = n % 7 == 6 ? no_cr : backward;
        const std::int64_t mx = column(rng), my = row(rng);
        MacroblockBuffer got{};
        ASSERT_TRUE(predict_macroblock(&forward, &second, static_cast<std::uint64_t>(mx), static_cast<std::uint64_t>(my),
                                       motion, got));
        struct Plane {
            const std::vector<std::uint8_t>& first;
            const std::vector<std::uint8_t>& second;
            std::int64_t width, height;
            int size, at;
        };
        const std::int64_t w = kWidth, h = kHeight;
        const Plane planes[] = {{forward.y, second.y, w, h, 16, 0},
                                {forward.cb, second.cb, w / 2, h / 2, 8, 256},
                                {forward.cr, second.cr, w / 2, h / 2, 8, 320}};
        for (const Plane& plane : planes) {
            const bool luma = plane.size == 16;
            const int fx = luma ? motion.forward_x : cfx, fy = luma ? motion.forward_y : cfy;
            const int bx = luma ? motion.backward_x : cbx, by = luma ? motion.backward_y : cby;
            const auto first_at = sampler(plane.first, plane.width, plane.height);
            const auto second_at = sampler(plane.second, plane.width, plane.height);
            for (int j = 0; j < plane.size; ++j)
                for (int i = 0; i < plane.size; ++i) {
                    const std::int64_t x = mx * plane.size + i, y = my * plane.size + j;
                    const int b = reference_sample(second_at, x, y, bx, by);
                    const int expected = motion.forward ? (reference_sample(first_at, x, y, fx, fy) + b + 1) >> 1 : b;
                    ASSERT_EQ(got[static_cast<std::size_t>(plane.at + j * plane.size + i)], expected)
                        << "case " << n << ", size " << plane.size << " at " << i << "," << j << ": forward " << fx
                        << "," << fy << ", backward " << bx << "," << by << " from macroblock " << mx << "," << my;
                }
        }
    }
}

TEST(Prediction, AveragesBothDirectionsAndRefusesMissingReferences) {
    const DecodedPicture ref = gradient(32, 16);
    DecodedPicture other = gradient(32, 16);
    for (auto& v : other.y.edit()) v = static_cast<std::uint8_t>(v + 1);
    MacroblockBuffer buffer{};
    Motion both;
    both.forward = both.backward = true;
    ASSERT_TRUE(predict_macroblock(&ref, &other, 1, 0, both, buffer));
    EXPECT_EQ(buffer[0], (ref.y[16] + other.y[16] + 1) / 2);
    // Chroma vectors are halved toward zero: -3 → -1, a half sample to the left.
    Motion left;
    left.forward = true;
    left.forward_x = -3;
    ASSERT_TRUE(predict_macroblock(&ref, nullptr, 1, 0, left, buffer));
    EXPECT_EQ(buffer[256], (ref.cb[7] + ref.cb[8] + 1) / 2);
    EXPECT_EQ(buffer[0], (ref.y[14] + ref.y[15] + 1) / 2);

    Motion backward;
    backward.backward = true;
    EXPECT_EQ(predict_macroblock(&ref, nullptr, 0, 0, backward, buffer).error().message(),
              "mpeg-1 video: no backward reference");
    EXPECT_EQ(predict_macroblock(nullptr, &ref, 0, 0, left, buffer).error().message(),
              "mpeg-1 video: no forward reference");
    EXPECT_EQ(predict_macroblock(&ref, &ref, 0, 0, Motion{}, buffer).error().message(),
              "mpeg-1 video: non-intra macroblock without motion");
}

TEST(MotionVector, ScalesByTheFCodeAndWrapsAroundItsRange) {
    struct Case {
        std::uint8_t f_code;
        std::array<std::int32_t, 2> pmv;
        std::string code;
        std::array<std::int32_t, 2> result;
    };
    const Case cases[] = {
        {1, {15, 0}, "010 1", {-16, 0}},          // +1 past 15 wraps to -16
        {1, {-16, 3}, "011 011", {15, 2}},        // -1 below -16 wraps to 15
        {2, {0, 0}, "0010 1 0011 0", {4, -3}},    // ((2 - 1) << 1) + r + 1
        {3, {60, 0}, "010 11 1", {-64 + 0, 0}},   // 60 + 4 = 64 wraps by 128
    };
    for (const Case& c : cases) {
        const Bytes data = bits(c.code);
        BitReader r(data, 0);
        auto pmv = c.pmv;
        ASSERT_TRUE(decode_motion_vector(r, c.f_code, pmv)) << c.code;
        EXPECT_EQ(pmv, c.result) << c.code;
    }
    const Bytes bad(2, 0);
    BitReader r(bad, 0);
    std::array<std::int32_t, 2> pmv{};
    EXPECT_EQ(decode_motion_vector(r, 1, pmv).error().message(), "mpeg-1 video: bad motion_code");
}

struct SliceRun {
    DecodedPicture picture;
    SliceResult result;
};

SliceRun run_slices(const Bytes& data, std::uint8_t type, std::uint64_t width, std::uint64_t height,
                    const DecodedPicture* forward = nullptr, const DecodedPicture* backward = nullptr,
                    std::uint8_t f_code = 1) {
    SequenceHeader seq;
    seq.intra_quantiser_matrix = kDefaultIntraMatrix;
    seq.non_intra_quantiser_matrix.fill(16);
    PictureHeader h;
    h.picture_type = static_cast<PictureType>(type - 1);
    h.forward_f_code = f_code;
    SliceRun out;
    out.picture = gradient(width, height);
    for (auto& v : out.picture.y.edit()) v = 1;
    BitReader r(data, 0);
    out.result = decode_slices(r, h, seq, out.picture, forward, backward);
    return out;
}

std::string error_of(const SliceRun& s) { return s.result.error ? s.result.error->message() : ""; }

TEST(Slices, SkippedMacroblocksInPPicturesCopyTheReferenceAndResetTheVector) {
    const DecodedPicture ref = gradient(256, 16);
    BitWriter b;
    b.start_code(0x01).bits(8, 5).bits(0, 1);
    b.code("0000 1010");      // increment 11: macroblock 10
    b.code("001 010 1");      // forward, not coded, vector (+1, 0): half a sample right
    b.code("010");            // increment 3: macroblocks 11 and 12 skipped
    b.code("001 1 1");        // forward with zero deltas: (0, 0) only after the reset
    b.start_code(0xB3);
    const Bytes data = b.take();
    const SliceRun s = run_slices(data, w::kP, 256, 16, &ref);
    EXPECT_EQ(error_of(s), "");
    EXPECT_EQ(s.result.stop, data.size() - 4);
    const DecodedPicture& p = s.picture;
    for (std::uint64_t y = 0; y < 16; ++y) {
        for (std::uint64_t x = 160; x < 176; ++x)
            EXPECT_EQ(p.y[y * 256 + x], (ref.y[y * 256 + x] + ref.y[y * 256 + x + 1] + 1) / 2);
        for (std::uint64_t x = 176; x < 224; ++x) EXPECT_EQ(p.y[y * 256 + x], ref.y[y * 256 + x]) << x;
        EXPECT_EQ(p.y[y * 256 + 224], 1);  // macroblock 14 is not coded
    }
}

TEST(Slices, ReportTheFirstErrorAndGoOnWithTheNextSlice) {
    BitWriter b;
    b.start_code(0x20).bits(8, 5).bits(0, 1).code("1 1 100 10");  // row 31 of 16
    w::intra_slice(b, 2, 1, w::kI, 60);
    b.start_code(0x04).bits(0, 5);                                // quantizer_scale 0
    w::intra_slice(b, 4, 1, w::kI, 70);
    b.start_code(0xB8);
    const Bytes data = b.take();
    const SliceRun s = run_slices(data, w::kI, 16, 256);
    EXPECT_EQ(error_of(s), "mpeg-1 video: slice row 31 beyond 16 rows");
    EXPECT_EQ(s.picture.y[2 * 16 * 16], 60);
    EXPECT_EQ(s.picture.y[3 * 16 * 16], 1);
    EXPECT_EQ(s.picture.y[4 * 16 * 16], 70);
    EXPECT_EQ(s.result.stop, data.size() - 4);
}

TEST(Slices, RefuseMalformedMacroblocks) {
    struct Case {
        std::uint8_t type;
        std::string slice;  // after the slice start code of row 0
        const char* error;
    };
    std::string runaway = "01000 0";
    for (int i = 0; i < 3; ++i) runaway += " 0000 0001 000";
    const Case cases[] = {
        {w::kI, "00000 0", "mpeg-1 video: quantizer_scale 0"},
        {w::kI, "01000 1 1111 1111 1 1", "mpeg-1 video: unterminated extra_information_slice"},
        {w::kI, "01000 0 0000 0000 0001", "mpeg-1 video: bad macroblock_address_increment"},
        {w::kI, runaway, "mpeg-1 video: runaway macroblock address escapes"},
        {w::kI, "01000 0 011 1", "mpeg-1 video: macroblock address 1 out of range"},
        {w::kI, "01000 0 1 00", "mpeg-1 video: bad macroblock_type"},
        {w::kI, "01000 0 1 01 00000", "mpeg-1 video: quantizer_scale 0"},
        {w::kP, "01000 0 1 01 0000 0000 0", "mpeg-1 video: bad coded_block_pattern"},
        {w::kP, "01000 0 1 001 0000 0000 0000", "mpeg-1 video: bad motion_code"},
        {w::kP, "01000 0 1 001 1 1", "mpeg-1 video: no forward reference"},
    };
    for (const Case& c : cases) {
        BitWriter b;
        b.start_code(0x01).code(c.slice);
        b.bits(0xFF, 8);  // keeps a run of 23 zero bits from ending the slice early
        const Bytes data = b.take();
        EXPECT_EQ(error_of(run_slices(data, c.type, 16, 16)), c.error) << c.slice;
    }
}

TEST(Slices, RefuseSkipsThatCannotBePredicted) {
    const DecodedPicture ref = gradient(48, 16);
    struct Case {
        std::uint8_t type;
        std::string slice;
        const char* error;
    };
    const Case cases[] = {
        {w::kI, "01000 0 1 1 100 10 100 10 100 10 100 10 00 10 00 10 011 1",
         "mpeg-1 video: skipped macroblock in an intra picture"},
        {w::kB, "01000 0 1 0001 1 100 10 100 10 100 10 100 10 00 10 00 10 011 10 1 1",
         "mpeg-1 video: skipped macroblock after an intra one in a B picture"},
    };
    for (const Case& c : cases) {
        BitWriter b;
        b.start_code(0x01).code(c.slice).bits(0xFF, 8);
        const Bytes data = b.take();
        EXPECT_EQ(error_of(run_slices(data, c.type, 48, 16, &ref, &ref)), c.error);
    }
    // A skip after a predicted B macroblock repeats its motion.
    BitWriter b;
    b.start_code(0x01).code("01000 0 1 010 010 1 011 0010 1 1").bits(0, 8);
    const Bytes data = b.take();
    const SliceRun s = run_slices(data, w::kB, 48, 16, &ref, &ref);
    EXPECT_EQ(error_of(s), "");
    for (std::uint64_t x = 16; x < 32; ++x)  // macroblock 1 was skipped: backward (+1, 0) again
        EXPECT_EQ(s.picture.y[x], (ref.y[x] + ref.y[x + 1] + 1) / 2) << x;
}

// The skipped macroblocks of a B picture take the motion of the macroblock before them, of
// whichever kind: macroblocks 1 and 2 are skipped after macroblock 0.
TEST(Slices, SkipsInBPicturesRepeatEachKindOfMotion) {
    const DecodedPicture forward = gradient(64, 16);
    DecodedPicture backward = gradient(64, 16);
    for (auto* plane : {&backward.y, &backward.cb, &backward.cr})
        for (std::size_t i = 0; i < plane->size(); ++i) plane->edit()[i] = static_cast<std::uint8_t>(i * 37 + (i >> 3));
    struct Case {
        std::string first;  // macroblock 0's type and vectors
        Motion motion;
    };
    const Case cases[] = {
        {"10 010 1 011 010", {true, 1, 0, true, -1, 1}},  // both, the backward vector half a sample each way
        {"0010 011 011", {true, -1, -1, false, 0, 0}},
        {"010 1 010", {false, 0, 0, true, 0, 1}},
    };
    for (const Case& c : cases) {
        BitWriter b;
        b.start_code(0x01).code("01000 0 1").code(c.first).code("010 0010 1 1").bits(0, 8);
        const Bytes data = b.take();
        const SliceRun s = run_slices(data, w::kB, 64, 16, &forward, &backward);
        ASSERT_EQ(error_of(s), "") << c.first;
        struct Plane {
            const std::vector<std::uint8_t>& picture;
            const std::vector<std::uint8_t>& first;
            const std::vector<std::uint8_t>& second;
            std::int64_t width, height;
            int size, shift;
        };
        const Plane planes[] = {{s.picture.y, forward.y, backward.y, 64, 16, 16, 0},
                                {s.picture.cb, forward.cb, backward.cb, 32, 8, 8, 1},
                                {s.picture.cr, forward.cr, backward.cr, 32, 8, 8, 1}};
        for (const Plane& plane : planes) {
            const auto sampler = [&plane](const std::vector<std::uint8_t>& samples) {
                return [&plane, &samples](std::int64_t x, std::int64_t y) {
                    return int{samples[static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, plane.height - 1) * plane.width +
                                                                std::clamp<std::int64_t>(x, 0, plane.width - 1))]};
                };
            };
            // Chroma vectors are halved toward zero.
            const int d = plane.shift ? 2 : 1;
            const Motion& m = c.motion;
            for (std::int64_t y = 0; y < plane.size; ++y)
                for (std::int64_t x = plane.size; x < 3 * plane.size; ++x) {
                    const int f = reference_sample(sampler(plane.first), x, y, m.forward_x / d, m.forward_y / d);
                    const int bw = reference_sample(sampler(plane.second), x, y, m.backward_x / d, m.backward_y / d);
                    const int expected = m.forward && m.backward ? (f + bw + 1) >> 1 : m.forward ? f : bw;
                    ASSERT_EQ(plane.picture[static_cast<std::size_t>(y * plane.width + x)], expected)
                        << c.first << ": size " << plane.size << " at " << x << "," << y;
                }
        }
    }
}

TEST(Slices, ATruncatedMacroblockIsStoredAndReported) {
    BitWriter b;
    b.start_code(0x01).code("01000 0 1 1 100 10 100 10 100 10 100 10 00 10 00");
    const Bytes data = b.take();  // the last chrominance block has no end of block
    const SliceRun s = run_slices(data, w::kI, 16, 16);
    ASSERT_TRUE(s.result.error.has_value());
    // The end of block reads as zeros, which are no code.
    EXPECT_EQ(error_of(s), "mpeg-1 video: bad dct_coeff");

    // With f_code 2 the vertical motion code "010" is followed by one motion_r bit, which
    // lies past the end and reads as 0: a valid macroblock that ran past the data.
    const DecodedPicture ref = gradient(32, 16);
    BitWriter d;
    d.start_code(0x01).code("01000 0 011 001 1 010");
    const Bytes dd = d.take();
    ASSERT_EQ(dd.size(), 6u);
    const SliceRun t = run_slices(dd, w::kP, 32, 16, &ref, nullptr, 2);
    EXPECT_EQ(error_of(t), "mpeg-1 macroblock: need 1 bytes at offset 0x6, input is 6 bytes");
    EXPECT_EQ(t.picture.y[16], (ref.y[16] + ref.y[16 + 32] + 1) / 2);  // stored before the report
}

}  // namespace
}  // namespace vantrel::mpeg

namespace vantrel::mpeg {
namespace {

TEST(Rounding, AgreesWithTheSaturatingHelper) {
    // Every float in a band around each half-integer boundary, and special values.
    std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -2.5f, 0.49999997f, -0.49999997f,
                                 8388607.5f, -8388607.5f, 8388608.0f, 3e9f, -3e9f, INFINITY, -INFINITY, NAN};
    for (float base = -300.5f; base <= 300.5f; base += 1.0f) {
        float v = base;
        for (int k = 0; k < 8; ++k) v = std::nextafter(v, -INFINITY);
        for (int k = 0; k < 16; ++k, v = std::nextafter(v, INFINITY)) values.push_back(v);
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-1e7f, 1e7f);
    for (int i = 0; i < 20000; ++i) values.push_back(any(rng));
    for (const float v : values) {
        ASSERT_EQ(round_half_away(v), saturate_round<std::int32_t>(v)) << v;
        ASSERT_EQ(round_half_away_clamped(v, -256, 255), std::clamp(saturate_round<std::int32_t>(v), -256, 255)) << v;
        ASSERT_EQ(round_half_away_clamped(v, 0, 255), std::clamp(saturate_round<std::int32_t>(v), 0, 255)) << v;
    }
}

}  // namespace
}  // namespace vantrel::mpeg
