// MPEG audio layer II: frame headers, tables, frame decoding, time stamps and agreement with
// ffmpeg.

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpeg_fixtures.hpp"
#include "vantrel/mpeg/movie.hpp"
#include "vantrel/mpeg/mp2.hpp"
#include "vantrel/testkit/bit_writer.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::mpeg {
namespace {

using testkit::BitWriter;
using testkit::Bytes;

TEST(Mp2FrameHeader, ReadsTheHeaderFieldsAndFrameLength) {
    struct Case {
        Bytes bytes;
        std::uint32_t bitrate, rate, length;
        std::uint8_t mode, extension;
        bool crc;
    };
    // The length is 144 × bit rate / sample rate, rounded down, plus one byte if the padding bit
    // is set. 144 × 128000 / 44100 = 417.96 gives 417, and 0x82 sets padding for 418. The last row
    // is 1152 + 1. In the second byte, 0xFC clears the lowest bit, which means a CRC word follows.
    const Case cases[] = {
        {{0xFF, 0xFD, 0x80, 0x00}, 128, 44100, 417, 0, 0, false},
        {{0xFF, 0xFD, 0x82, 0x00}, 128, 44100, 418, 0, 0, false},
        {{0xFF, 0xFD, 0x84, 0x00}, 128, 48000, 384, 0, 0, false},
        {{0xFF, 0xFC, 0x80, 0x00}, 128, 44100, 417, 0, 0, true},
        {{0xFF, 0xFD, 0x18, 0x7F}, 32, 32000, 144, 1, 3, false},
        {{0xFF, 0xFD, 0xE6, 0xC0}, 384, 48000, 1153, 3, 0, false},
    };
    for (const Case& c : cases) {
        auto h = Mp2FrameHeader::parse(c.bytes);
        ASSERT_TRUE(h) << h.error().message();
        EXPECT_EQ(h->bitrate_kbps, c.bitrate);
        EXPECT_EQ(h->sample_rate, c.rate);
        EXPECT_EQ(h->frame_length(), c.length);
        EXPECT_EQ(h->mode, c.mode);
        EXPECT_EQ(h->mode_extension, c.extension);
        EXPECT_EQ(h->has_crc, c.crc);
    }
}

TEST(Mp2FrameHeader, RefusesWhatIsNotLayerTwo) {
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // Each row breaks one field. 0xEF clears the last of the 12 sync bits, 0xF5 clears the MPEG-1
    // bit, and 0xFB and 0xFF change the two layer bits. In the third byte, 0x00 and 0xF0 are bit
    // rate indexes 0 and 15, and 0x8C is sampling index 3.
    const Case cases[] = {
        {{0xFF, 0xFD, 0x80}, "mpeg audio layer ii: need 4 bytes at offset 0x0, input is 3 bytes"},
        {{0x00, 0x11, 0x22, 0x33}, "mpeg audio layer ii: bad magic [00, 11, 22, 33]"},
        {{0xFF, 0xEF, 0x80, 0x00}, "mpeg audio layer ii: bad magic [ff, ef, 80, 00]"},
        {{0xFF, 0xF5, 0x80, 0x00}, "mpeg audio layer ii: MPEG-2 low sample rate audio is not supported"},
        {{0xFF, 0xFB, 0x80, 0x00}, "mpeg audio layer ii: layer code 1 is not Layer II"},
        {{0xFF, 0xFF, 0x80, 0x00}, "mpeg audio layer ii: layer code 3 is not Layer II"},
        {{0xFF, 0xFD, 0x00, 0x00}, "mpeg audio layer ii: free-format bit rate is not supported"},
        {{0xFF, 0xFD, 0xF0, 0x00}, "mpeg audio layer ii: bit rate index 15"},
        {{0xFF, 0xFD, 0x8C, 0x00}, "mpeg audio layer ii: sampling frequency index 3"},
    };
    for (const Case& c : cases) {
        auto h = Mp2FrameHeader::parse(c.bytes);
        ASSERT_FALSE(h) << c.message;
        // The whole text is compared, so changing the wording or the byte dump of an error means
        // changing this table.
        EXPECT_EQ(h.error().message(), c.message);
    }
}

TEST(Mp2Tables, ChooseTheAllocationTableByRateAndBitRate) {
    struct Case {
        std::uint32_t bitrate, rate;
        std::uint8_t mode;
        int table;
        std::size_t subbands;
    };
    // The choice depends on the bit rate per channel: mode 3 is mono and keeps the full rate, the
    // other modes halve it. The rows sit on the limits, where 48 still belongs to the small tables
    // and 80 still to table A.
    const Case cases[] = {
        {48, 48000, 3, 2, 8},      // mono 48 kbit/s: C
        {48, 32000, 3, 3, 12},     // at 32 kHz: D
        {192, 48000, 0, 0, 27},    // stereo 96 per channel at 48 kHz: A
        {192, 44100, 0, 1, 30},    // at 44.1 kHz: B
        {160, 44100, 2, 0, 27},    // 80 per channel: A
        {96, 44100, 1, 2, 8},      // 48 per channel: C
        {56, 32000, 3, 0, 27},     // 56 is above 48 and at most 80: A
    };
    for (const Case& c : cases) {
        // Only these three fields are set, so the choice of table must not depend on any other
        // header field.
        Mp2FrameHeader h;
        h.bitrate_kbps = c.bitrate;
        h.sample_rate = c.rate;
        h.mode = c.mode;
        EXPECT_EQ(allocation_table_index(h), c.table) << c.bitrate << " " << c.rate;
        EXPECT_EQ(allocation_tables()[static_cast<std::size_t>(c.table)].size(), c.subbands);
    }
    // Every allocation code of every subband names a class.
    for (const AllocationTable& t : allocation_tables())
        for (const AllocationEntry& e : t) EXPECT_EQ(e.classes.size(), (1u << e.width) - 1);
    // Grouped classes pack three samples into one codeword: three samples of 9 levels have 729
    // combinations and fit in 10 bits instead of 3 × 4.
    EXPECT_EQ(quant_classes()[3].levels, 9u);
    EXPECT_TRUE(quant_classes()[3].grouped);
}

TEST(Mp2Tables, SynthesisWindowMatchesTheStandardsFigures) {
    std::ifstream f(std::string(VANTREL_SOURCE_DIR) + "/vantrel-formats/tests/data/mp2-synthesis-window.txt");
    ASSERT_TRUE(f) << "test data missing";
    std::vector<double> t;
    for (std::string line; std::getline(f, line);)
        if (!line.empty() && line[0] != '#') t.push_back(std::stod(line));
    // Entries 0 to 256 are the first half of the 512-entry window and its centre; the other half
    // follows by symmetry and is checked below.
    ASSERT_EQ(t.size(), 257u);
    const auto& window = synthesis_tables().window;
    // The figures in the file are scaled by 65536. Dividing by a power of two is exact in double,
    // so the only rounding is the one to float and the comparison can be exact.
    for (std::size_t i = 0; i <= 256; ++i) EXPECT_EQ(window[i], static_cast<float>(t[i] / 65536.0)) << i;
    // The second half mirrors the first with the sign turned, except at multiples of 64:
    // window[511] is −window[1], but window[448] equals window[64].
    for (std::size_t i = 1; i <= 255; ++i)
        EXPECT_EQ(window[512 - i], (i % 64 == 0 ? 1.0f : -1.0f) * window[i]) << i;
    EXPECT_FLOAT_EQ(synthesis_tables().matrix[0], static_cast<float>(std::cos(16 * std::numbers::pi / 64)));
}

// The matrix is the same on every system: row 16, whose entries are exactly 0, is 0 (the C
// libraries' cos of the rounded double angle gave tiny values that differed between Linux and
// Windows), every other entry is what the double-precision cos rounds to, and a few entries
// across the four quadrants have the bits of the exact cosine rounded to f32.
TEST(Mp2Tables, SynthesisMatrixIsTheExactCosineOnEverySystem) {
    // The matrix is flat, 64 rows of 32, with cos((16 + i)(2k + 1)π/64) at i * 32 + k.
    const auto& matrix = synthesis_tables().matrix;
    // In row 16 the angle is 32(2k + 1)π/64, an odd multiple of π/2, so the cosine is exactly 0.
    for (int k = 0; k < 32; ++k) EXPECT_EQ(matrix[static_cast<std::size_t>(16 * 32 + k)], 0.0f) << k;
    for (int i = 0; i < 64; ++i) {
        // Row 16 was checked above and cannot be compared with std::cos, which misses 0 slightly
        // because the angle itself is rounded.
        if (i == 16) continue;
        for (int k = 0; k < 32; ++k)
            EXPECT_EQ(matrix[static_cast<std::size_t>(i * 32 + k)],
                      static_cast<float>(std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64.0)))
                << i << " " << k;
    }
    struct Entry {
        int i, k;
        std::uint32_t bits;
    };
    // The notes reduce the angle number (16 + i)(2k + 1) modulo 128, one full turn. For i = 47, k
    // = 5 it is 63 × 11 = 693, and 693 − 5 × 128 = 53.
    const Entry entries[] = {
        {0, 0, 0x3f3504f3},   // cos(16π/64)
        {1, 0, 0x3f2beb4a},   // cos(17π/64)
        {0, 1, 0xbf3504f3},   // cos(48π/64)
        {47, 5, 0xbf5b941a},  // 693 ≡ 53: −cos(11π/64)
        {48, 3, 0xbf800000},  // cos(7π) = −1
        {63, 31, 0x3f3daef9}, // 4977 ≡ 113: cos(15π/64)
    };
    for (const Entry& e : entries)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(matrix[static_cast<std::size_t>(e.i * 32 + e.k)]), e.bits)
            << e.i << " " << e.k;
    // The same values transposed, so that the 64 entries for one k lie next to each other. The two
    // copies must stay equal.
    const auto& columns = synthesis_tables().columns;
    for (std::size_t i = 0; i < 64; ++i)
        for (std::size_t k = 0; k < 32; ++k) EXPECT_EQ(columns[k * 64 + i], matrix[i * 32 + k]);
}

// A frame of table C (8 subbands: widths 4, 4, 3, 3, 3, 3, 3, 3) built field by field.
struct FrameFields {
    // 3 is mono. With the other defaults the frame is 144 × 48000 / 48000 = 144 bytes long.
    std::uint8_t mode = 3;       // channels by mode
    std::uint8_t extension = 0;
    std::uint8_t bitrate_index = 2;  // 48 kbit/s
};

// Writes exactly the 32 header bits. With no CRC word, the caller's next bits are the allocation
// codes.
BitWriter frame_start(const FrameFields& s) {
    BitWriter b;
    b.bits(0xFFF, 12).bits(1, 1).bits(2, 2).bits(1, 1);  // MPEG-1, layer II, no CRC
    b.bits(s.bitrate_index, 4).bits(1, 2).bits(0, 1).bits(0, 1);  // 48 kHz, no padding
    b.bits(s.mode, 2).bits(s.extension, 2).bits(0, 4);
    return b;
}

// Pads with zeros to the length the header promises. Fields that do not fit fail the test, since
// resize would silently cut them off.
Bytes finish(BitWriter& b, std::size_t length) {
    Bytes out = b.take();
    EXPECT_LE(out.size(), length);
    out.resize(length, 0);
    return out;
}

// Each call starts from zeroed synthesis state, so results of separate calls can be compared. The
// error text is written only on failure and never cleared, so callers check it after a call before
// reusing the string.
std::vector<float> decode(const Bytes& frame, std::string* error = nullptr) {
    std::array<Mp2Synthesis, 2> synthesis{};
    std::vector<float> out;
    auto h = decode_frame_into(synthesis, frame, out);
    if (!h && error) *error = h.error().message();
    return out;
}

TEST(Mp2Frame, JointStereoSharesAllocationAndSamplesAboveTheBound) {
    // Stereo at 96 kbit/s (48 per channel, table C); subband 5 carries 3-level samples with
    // scale factor 3 (1.0) on the left and 9 (0.25) on the right.
    auto stereo = [](std::uint8_t mode, std::uint8_t extension) {
        BitWriter b = frame_start({mode, extension, 6});
        // The bound is 4 + 4 × extension, at most the 8 subbands of table C: extension 0 gives 4,
        // extension 3 gives 16 and so 8. Plain stereo shares nothing, which is the same as a bound
        // of 8.
        const std::size_t bound = mode == 1 ? std::min(4u + 4u * extension, 8u) : 8u;
        const unsigned widths[8] = {4, 4, 3, 3, 3, 3, 3, 3};
        // Below the bound both channels have their own allocation code; from the bound on, one
        // code serves both. Code 1 selects the 3-level class, and 0 leaves a subband empty.
        for (std::size_t sb = 0; sb < 8; ++sb)
            for (std::size_t ch = 0; ch < (sb < bound ? 2u : 1u); ++ch) b.bits(sb == 5 ? 1 : 0, widths[sb]);
        b.bits(2, 2).bits(2, 2);   // one scale factor per channel
        // Scale factors stay separate per channel even above the bound, which lets shared samples
        // come out at different volumes left and right.
        b.bits(3, 6).bits(9, 6);
        // Twelve codewords of three samples each. A codeword is a + 3b + 9c with levels 0 to 2, so
        // 11 is (2, 0, 1), 12 is (0, 1, 1) and 13 is (1, 1, 1). With bound 4 subband 5 is shared
        // and each codeword is written once.
        for (int g = 0; g < 12; ++g)
            for (std::size_t ch = 0; ch < (5 < bound ? 2u : 1u); ++ch) b.bits(11 + g % 3, 5);
        // 96 kbit/s at 48 kHz gives 144 × 96 / 48 = 288 bytes.
        return finish(b, 288);
    };
    std::string error;
    const std::vector<float> plain = decode(stereo(0, 0), &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(plain.size(), 2304u);
    const std::vector<float> joint = decode(stereo(1, 0), &error);  // bound 4
    ASSERT_EQ(error, "");
    // The plain frame writes the same codewords for both channels, so sharing them must give
    // identical samples, bit for bit.
    EXPECT_EQ(joint, plain);
    const std::vector<float> joint_all = decode(stereo(1, 3), &error);  // bound 16, cut to 8
    ASSERT_EQ(error, "");
    EXPECT_EQ(joint_all, plain);
    float peak = 0;
    // Samples alternate left and right. The factors differ by a power of two, so the ratio of 0.25
    // is exact.
    for (std::size_t i = 0; i < plain.size(); i += 2) {
        EXPECT_EQ(plain[i + 1], plain[i] * 0.25f) << i;
        peak = std::max(peak, std::abs(plain[i]));
    }
    // Silence would satisfy the comparisons above as well, so the signal must be clearly present.
    EXPECT_GT(peak, 0.1f);
}

TEST(Mp2Frame, RefusesBadFramesAndLeavesTheOutputAsItWas) {
    // Mono 48 kbit/s: a grouped 3-level codeword of 27 is out of range.
    BitWriter g = frame_start({});
    // Three 3-level samples have 27 combinations, so 26 is the last valid codeword and 27 the
    // first bad one.
    g.bits(1, 4).bits(0, 4).bits(0, 18).bits(2, 2).bits(0, 6).bits(27, 5);
    const Bytes grouped = finish(g, 144);
    // Mono 32 kbit/s with every subband at its finest class: more bits than 96 bytes hold.
    BitWriter r = frame_start({3, 0, 1});
    // Header, allocation, selection codes and scale factors take 32 + 26 + 16 + 48 = 122 of the
    // 768 bits. The remaining 646 cannot hold 36 samples for each of 8 subbands at their finest
    // classes.
    r.bits(15, 4).bits(15, 4);
    for (int sb = 2; sb < 8; ++sb) r.bits(7, 3);
    for (int sb = 0; sb < 8; ++sb) r.bits(2, 2);
    for (int sb = 0; sb < 8; ++sb) r.bits(20, 6);
    Bytes runs = finish(r, 96);
    runs.insert(runs.end(), 50, 0xFF);  // bytes past the frame read as zeros, not these
    const Bytes short_frame(grouped.begin(), grouped.begin() + 100);
    struct Case {
        const Bytes* frame;
        const char* message;
    };
    const Case cases[] = {
        {&grouped, "mpeg audio layer ii: grouped sample code out of range"},
        {&runs, "mpeg audio layer ii: frame data runs past the frame length"},
        {&short_frame, "mpeg audio layer ii: need 144 bytes at offset 0x0, input is 100 bytes"},
    };
    for (const Case& c : cases) {
        std::array<Mp2Synthesis, 2> synthesis{};
        // A nonzero value in the state makes a reset visible, which zeroed state would hide.
        synthesis[0].v[5] = 1.0f;
        const auto before = synthesis;
        std::vector<float> out{1, 2, 3};
        // A refused frame must leave both the output and the synthesis state alone. The bad
        // codeword shows up only while samples are being read, so nothing may be kept before the
        // whole frame has been accepted.
        auto h = decode_frame_into(synthesis, *c.frame, out);
        ASSERT_FALSE(h) << c.message;
        EXPECT_EQ(h.error().message(), c.message);
        EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
        EXPECT_EQ(synthesis[0].v, before[0].v);
        EXPECT_EQ(synthesis[0].offset, before[0].offset);
    }
}

TEST(Mp2Frame, ScaleFactorIndexesAndCrcWord) {
    // Mono, subband 0 at the 3-level class, one scale factor; with and without a CRC word.
    auto make = [](bool crc, unsigned index) {
        BitWriter b;
        // The bit before the bit rate index is 0 when a CRC word is present. The length stays 144
        // bytes either way, so the word takes its 16 bits from the padding.
        b.bits(0xFFF, 12).bits(1, 1).bits(2, 2).bits(crc ? 0 : 1, 1).bits(2, 4).bits(1, 2).bits(0, 2);
        b.bits(3, 2).bits(0, 6);
        if (crc) b.bits(0xABCD, 16);  // never verified
        b.bits(1, 4).bits(0, 4).bits(0, 18).bits(2, 2).bits(index, 6);
        // 2 + 3 × 2 + 9 × 2 = 26: all three samples at the highest level, and the largest valid
        // codeword.
        for (int g = 0; g < 12; ++g) b.bits(2 + 3 * 2 + 9 * 2, 5);  // every sample +2/3
        return finish(b, 144);
    };
    std::string error;
    const auto plain = decode(make(false, 0), &error);
    ASSERT_EQ(error, "");
    // If the frame with the CRC word were refused, decode would return no samples and this
    // comparison would fail too.
    EXPECT_EQ(decode(make(true, 0), &error), plain);
    // Index 63 is accepted: 2^-20 instead of 2.
    const auto quiet = decode(make(false, 63), &error);
    ASSERT_EQ(error, "");
    // Index 0 scales by 2 and index 63 by 2^-20, a ratio of 2^-21. As a power of two it allows an
    // exact comparison.
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(quiet[i], plain[i] * 0x1p-21f) << i;
}

Bytes silent_frame() {
    // With all allocation codes zero the frame carries no samples, yet it still decodes to a full
    // 1152 per channel.
    Bytes f(384, 0);  // mono 128 kbit/s, 48 kHz, nothing allocated
    f[0] = 0xFF;
    f[1] = 0xFD;
    f[2] = 0x84;
    f[3] = 0xC0;
    return f;
}

TEST(Mp2Stream, AttachesEachTimeStampToOneFrame) {
    Bytes data;
    for (int i = 0; i < 4; ++i) {
        const Bytes f = silent_frame();
        data.insert(data.end(), f.begin(), f.end());
    }
    // A packet with two frames, a packet starting at the third frame, one inside the fourth.
    Mp2Stream s(data, PtsTable{{0, 1000}, {768, 3000}, {1200, 4000}});
    EXPECT_EQ(s.start_pts(), 1000u);
    // Looking at the first header does not consume it: the loop below still begins with the frame
    // at offset 0.
    ASSERT_TRUE(s.first_header());
    std::vector<std::optional<std::uint64_t>> stamps;
    std::vector<std::uint64_t> offsets;
    for (;;) {
        auto b = s.decode_frame();
        ASSERT_TRUE(b) << b.error().message();
        if (!*b) break;
        EXPECT_EQ((*b)->channels, 1u);
        EXPECT_EQ((*b)->sample_rate, 48000u);
        EXPECT_EQ((*b)->samples.size(), 1152u);
        stamps.push_back((*b)->pts);
        offsets.push_back((*b)->offset);
    }
    // The frames start at 0, 384, 768 and 1152. The second shares a packet with the first and gets
    // no stamp of its own. The stamp at 1200 falls after the start of the fourth frame, and no
    // later frame is there to take it.
    EXPECT_EQ(stamps, (std::vector<std::optional<std::uint64_t>>{1000, std::nullopt, 3000, std::nullopt}));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 384, 768, 1152}));

    // Rewinding must also make stamps available again, not just move back to offset 0.
    s.rewind();
    auto again = s.decode_frame();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->pts, 1000u);
}

TEST(Mp2Stream, ResynchronisesAfterGarbageAndBadFrames) {
    Bytes data{0x12, 0xFF, 0xF5, 0x80, 0x00, 0x34};  // a false sync that is no header
    const Bytes f = silent_frame();
    data.insert(data.end(), f.begin(), f.end());
    // Only 200 of the 384 bytes its header promises, so the final frame has to end in an error.
    data.insert(data.end(), f.begin(), f.begin() + 200);  // a frame cut short
    Mp2Stream s(data, PtsTable{{0, 500}});
    auto first = s.first_header();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sample_rate, 48000u);
    EXPECT_EQ(s.start_pts(), 500u);  // the stamp covering the first valid header

    // Records errors and frames in order, which shows that one run of garbage causes a single
    // error and that decoding then goes on.
    std::vector<std::string> events;
    for (int guard = 0; guard < 10; ++guard) {
        auto b = s.decode_frame();
        if (!b) {
            events.push_back(b.error().message());
            continue;
        }
        if (!*b) break;
        events.push_back("frame at " + std::to_string((*b)->offset) + " pts " +
                         ((*b)->pts ? std::to_string(*(*b)->pts) : "none"));
    }
    // The frame offset counts from the start of the stream, while the offset in the error for the
    // cut frame counts from that frame's own start.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "mpeg audio layer ii: bad magic [12, ff, f5, 80]",
                          "frame at 6 pts 500",
                          "mpeg audio layer ii: need 384 bytes at offset 0x0, input is 200 bytes",
                      }));

    // The only sync in this data belongs to an MPEG-2 header, which is refused. Without a valid
    // header there is no frame for a start time to belong to.
    Mp2Stream none(Bytes{0xFF, 0xF5, 0x00, 0x00, 0x00}, {});
    EXPECT_EQ(none.first_header().error().message(), "mpeg audio layer ii: no frame header");
    EXPECT_FALSE(none.start_pts().has_value());
}

TEST(Mp2, SamplesConvertToSixteenBitsRoundingHalfAway) {
    struct Case {
        float x;
        std::int16_t v;
    };
    // Samples are scaled by 32768, rounded, then limited: 0.5 / 32768 lands on one half and goes
    // to 1, while 1.0 would be 32768 and is held at 32767. NaN has no nearest value and becomes 0.
    const Case cases[] = {
        {0.5f / 32768, 1}, {-0.5f / 32768, -1}, {1.0f, 32767}, {-1.0f, -32768},
        {2.0f, 32767},     {0.25f, 8192},       {NAN, 0},      {-INFINITY, -32768},
    };
    for (const Case& c : cases) EXPECT_EQ(sample_to_i16(c.x), c.v) << c.x;
}

// Takes the bytes as floats in the machine's own byte order; a remainder of fewer than four bytes
// is dropped.
std::vector<float> read_f32(const std::filesystem::path& path) {
    const Bytes b = testkit::read_file(path);
    std::vector<float> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

void expect_close(const std::vector<float>& ours, const std::vector<float>& theirs, const char* what) {
    // The sizes must match before the loop, which indexes both vectors by the length of the first.
    // A mismatch leaves only this function, and the calling test goes on.
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    // The limit of 2e-5 on the largest difference is less than one 16-bit step, 1 / 32768 ≈
    // 3.1e-5.
    float worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    // Both decoders work in single precision but sum in different orders.
    EXPECT_LT(worst, 2e-5f) << what;
    std::printf("%s: %zu samples, largest difference %g\n", what, ours.size(), static_cast<double>(worst));
}

TEST(Mp2Stream, MatchesFfmpegOnRealStreams) {
    // The movie's sound, through the movie.
    const auto movie = mpeg_fixtures::ipb_stream();
    // This stream goes through Movie::open and MovieAudio, so demultiplexing is covered too; the
    // two below feed Mp2Stream directly.
    auto m = Movie::open(testkit::read_file(movie));
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_TRUE(m->audio.has_value());
    EXPECT_FALSE(m->audio->is_adx());
    EXPECT_EQ(m->audio->format(), 44100u);
    std::vector<float> ours;
    for (;;) {
        auto b = m->audio->decode_next();
        ASSERT_TRUE(b) << b.error().message();
        if (!*b) break;
        EXPECT_EQ((*b)->channels, 2u);
        ours.insert(ours.end(), (*b)->samples.begin(), (*b)->samples.end());
    }
    expect_close(ours, read_f32(mpeg_fixtures::ffmpeg_f32(movie, "ipb.f32")), "stereo 44.1 kHz");

    for (const auto& [file, name] : {std::pair{mpeg_fixtures::joint_stereo_mp2(), "joint.f32"},
                                     std::pair{mpeg_fixtures::mono_32k_mp2(), "mono32.f32"}}) {
        Bytes data = testkit::read_file(file);
        // Mp2Stream expects bare audio frames, so a file with the .mpg extension first has its
        // 0xC0 stream taken out.
        if (file.extension() == ".mpg") {
            auto es = ps::demux_stream(data, 0xC0);
            ASSERT_TRUE(es) << es.error().message();
            data = std::move(es->data);
        }
        // No time stamps are passed, since only the samples are compared.
        Mp2Stream s(std::move(data), {});
        std::vector<float> samples;
        for (;;) {
            auto b = s.decode_frame();
            ASSERT_TRUE(b) << b.error().message();
            if (!*b) break;
            samples.insert(samples.end(), (*b)->samples.begin(), (*b)->samples.end());
        }
        expect_close(samples, read_f32(mpeg_fixtures::ffmpeg_f32(file, name)), name);
    }
}

}  // namespace
}  // namespace vantrel::mpeg
