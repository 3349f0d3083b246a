// MPEG-1 audio layer II decoding.

#include "vantrel/formats/reader.hpp"

#include "vantrel/mpeg/mp2.hpp"

#include <bit>
#include <cassert>
#include <cmath>

#include <fmt/format.h>

#include "vantrel/base/numeric.hpp"
#include "vantrel/mpeg/bits.hpp"

namespace vantrel::mpeg {

namespace {

constexpr const char* kMp2What = "mpeg audio layer ii";

FormatError mp2_invalid(std::string detail) { return FormatError::invalid(kMp2What, std::move(detail)); }

// The synthesis window of ISO/IEC 11172-3 Table 3-B.3, D[0..256] scaled by 65536; the other
// half follows by symmetry.
constexpr std::int32_t kWindow[257] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3,
    -3, -4, -4, -5, -5, -6, -7, -7, -8, -9, -10, -11,
    -13, -14, -16, -17, -19, -21, -24, -26, -29, -31, -35, -38,
    -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183,
    -190, -196, -202, -208, 213, 218, 222, 225, 227, 228, 228, 227,
    224, 221, 215, 208, 200, 189, 177, 163, 146, 127, 106, 83,
    57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210,
    -1283, -1356, -1428, -1498, -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962,
    -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063, 2037, 2000, 1952, 1893,
    1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351,
    -3705, -4063, -4425, -4788, -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597,
    -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585, -9727, -9838, -9916, -9959,
    -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300,
    -4533, -5818, -7154, -8540, -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189,
    -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640, -37489, -39336, -41176, -43006,
    -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908,
    -74313, -74630, -74856, -74992, 75038,
};

// Expands inclusive ranges into a flat list in which allocation code n finds its class at index n
// - 1. For example {0, 0}, {2, 2}, {4, 16} gives 15 entries, one for each non-zero value of a
// 4-bit code; code 0 means that nothing is sent and has no entry.
std::vector<std::uint8_t> class_range(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<std::uint8_t> out;
    for (const auto& [first, last] : ranges)
        for (int c = first; c <= last; ++c) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

std::array<AllocationTable, 4> make_allocation_tables() {
    // ISO/IEC 11172-3 Tables 3-B.2a to 3-B.2d, as class indices per allocation code.
    const AllocationEntry a_low{4, class_range({{0, 0}, {2, 2}, {4, 16}})};
    const AllocationEntry a_mid{4, class_range({{0, 13}, {16, 16}})};
    const AllocationEntry a_high{3, class_range({{0, 5}, {16, 16}})};
    const AllocationEntry a_top{2, class_range({{0, 1}, {16, 16}})};
    const AllocationEntry c_low{4, class_range({{0, 1}, {3, 15}})};
    const AllocationEntry c_high{3, class_range({{0, 1}, {3, 7}})};
    std::array<AllocationTable, 4> t;
    // Two pairs of tables share their rows: the first is the 30-row table cut at 27 subbands, the
    // third the 12-row table cut at 8. The number of rows matters as much as their contents, since
    // the decoder takes table.size() as the count of coded subbands.
    for (int sb = 0; sb < 30; ++sb) {
        const AllocationEntry& e = sb < 3 ? a_low : sb < 11 ? a_mid : sb < 23 ? a_high : a_top;
        if (sb < 27) t[0].push_back(e);
        t[1].push_back(e);
    }
    for (int sb = 0; sb < 12; ++sb) {
        const AllocationEntry& e = sb < 2 ? c_low : c_high;
        if (sb < 8) t[2].push_back(e);
        t[3].push_back(e);
    }
    return t;
}

// cos(mπ/64) for m = 0..32, rounded to f32 from the exact value. The matrix takes every entry
// from these by symmetry, so that it is the same on every system: the C libraries' cos of a
// large double argument differ in the last bits, and at the zero crossings (row 16, where the
// exact value is 0) the argument's own rounding gave tiny values that differed between them.
constexpr std::uint32_t kCosPi64Bits[33] = {
    0x3f800000, 0x3f7fb10f, 0x3f7ec46d, 0x3f7d3aac, 0x3f7b14be, 0x3f7853f8, 0x3f74fa0b, 0x3f710908,
    0x3f6c835e, 0x3f676bd8, 0x3f61c598, 0x3f5b941a, 0x3f54db31, 0x3f4d9f02, 0x3f45e403, 0x3f3daef9,
    0x3f3504f3, 0x3f2beb4a, 0x3f226799, 0x3f187fc0, 0x3f0e39da, 0x3f039c3d, 0x3ef15aea, 0x3edae880,
    0x3ec3ef15, 0x3eac7cd4, 0x3e94a031, 0x3e78cfcc, 0x3e47c5c2, 0x3e164083, 0x3dc8bd36, 0x3d48fb30,
    0x00000000,
};

// cos(nπ/64) for n ≥ 0, rounded to f32: n taken modulo 128, then the quadrant's symmetry.
float cos_pi_64(int n) {
    const int j = n % 128, quadrant = j / 32, m = j % 32;
    const auto at = [](int i) { return std::bit_cast<float>(kCosPi64Bits[i]); };
    // For example n = 40 falls in quadrant 1 with m = 8, and cos(40π/64) = -cos(24π/64), so the
    // result is -at(24).
    switch (quadrant) {
        case 0: return at(m);
        case 1: return -at(32 - m);
        case 2: return -at(m);
        default: return at(32 - m);
    }
}

SynthesisTables make_synthesis_tables() {
    SynthesisTables t{};
    for (int i = 0; i <= 256; ++i) t.window[static_cast<std::size_t>(i)] = static_cast<float>(kWindow[i]) / 65536.0f;
    // Mirrors the first half around index 256. The sign flips except at multiples of 64: entry 511
    // is minus entry 1, but entry 448 equals entry 64.
    for (int i = 1; i <= 255; ++i) {
        const float d = t.window[static_cast<std::size_t>(i)];
        t.window[static_cast<std::size_t>(512 - i)] = i % 64 == 0 ? d : -d;
    }
    for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 32; ++k)
            t.matrix[static_cast<std::size_t>(i * 32 + k)] = cos_pi_64((16 + i) * (2 * k + 1));
    // The same matrix transposed, so that synthesise() can walk the 64 outputs of one subband as a
    // contiguous run.
    for (std::size_t i = 0; i < 64; ++i)
        for (std::size_t k = 0; k < 32; ++k) t.columns[k * 64 + i] = t.matrix[i * 32 + k];
    return t;
}

// One row of 32 subband samples through the filter bank into out[j × stride].
//
// Each output is summed in the one fixed order (k upwards; then m upwards, the two window
// terms of each m in turn); the loops run over many outputs at once so the compiler can do
// lanes of them side by side without changing any sum.
void synthesise(Mp2Synthesis& st, const float* s, float* out, std::size_t stride) {
    const SynthesisTables& t = synthesis_tables();
    // Adding 960 modulo 1024 steps back by 64, so the newest 64 values overwrite the oldest and
    // higher offsets, wrapping round, hold older ones. From offset 0 the next is 960.
    st.offset = (st.offset + 960) % 1024;  // the history moves on by 64
    // The offset stays a multiple of 64, so none of the runs of 64 or 32 below wraps.
    assert(st.offset % 64 == 0);
    float* v = st.v.data();
    float acc[64] = {};
    for (std::size_t k = 0; k < 32; ++k) {
        const float sk = s[k];
        const float* column = &t.columns[k * 64];
        for (std::size_t i = 0; i < 64; ++i) acc[i] += column[i] * sk;
    }
    for (std::size_t i = 0; i < 64; ++i) v[st.offset + i] = acc[i];

    float sum[32] = {};
    for (std::size_t m = 0; m < 8; ++m) {
        const float* w0 = &t.window[64 * m];
        const float* w1 = &t.window[64 * m + 32];
        // The history is 16 blocks of 64. Each m takes the first half of block 2m and the second
        // half of block 2m + 1, hence 96 = 64 + 32. With offset 960 and m = 1 the runs start at 64
        // and 160.
        const float* v0 = v + (st.offset + 128 * m) % 1024;
        const float* v1 = v + (st.offset + 128 * m + 96) % 1024;
        for (std::size_t j = 0; j < 32; ++j) {
            sum[j] += w0[j] * v0[j];
            sum[j] += w1[j] * v1[j];
        }
    }
    for (std::size_t j = 0; j < 32; ++j) out[j * stride] = sum[j];
}

}  // namespace

// Each entry holds the number of levels, the bits of a codeword and whether it is grouped. For a
// grouped class the bits cover three samples together: 3 levels need 27 codes, which fit in 5
// bits.
const std::array<QuantClass, 17>& quant_classes() {
    // ISO/IEC 11172-3 Table 3-B.4: layer II quantisation classes.
    static const std::array<QuantClass, 17> classes = {{
        {3, 5, true},     {5, 7, true},      {7, 3, false},     {9, 10, true},
        {15, 4, false},   {31, 5, false},    {63, 6, false},    {127, 7, false},
        {255, 8, false},  {511, 9, false},   {1023, 10, false}, {2047, 11, false},
        {4095, 12, false}, {8191, 13, false}, {16383, 14, false}, {32767, 15, false},
        {65535, 16, false},
    }};
    return classes;
}

const std::array<AllocationTable, 4>& allocation_tables() {
    static const std::array<AllocationTable, 4> tables = make_allocation_tables();
    return tables;
}

const SynthesisTables& synthesis_tables() {
    static const SynthesisTables tables = make_synthesis_tables();
    return tables;
}

// Picks the table from the bit rate per channel, so two-channel modes halve the total first. 192
// kbps stereo gives 96: table 0 at 48000 Hz but table 1 at 44100 Hz. 64 kbps stereo gives 32:
// table 3 at 32000 Hz, table 2 otherwise.
int allocation_table_index(const Mp2FrameHeader& h) {
    const std::uint32_t b = h.mode == 3 ? h.bitrate_kbps : h.bitrate_kbps >> 1;
    if (b > 48) return (h.sample_rate == 48000 || b <= 80) ? 0 : 1;
    return h.sample_rate == 32000 ? 3 : 2;
}

// Checks only the four header bytes; whether the whole frame is present is left to
// decode_frame_into. find_header relies on the refusals here to pass over bytes that merely look
// like a sync word.
std::expected<Mp2FrameHeader, FormatError> Mp2FrameHeader::parse(std::span<const std::uint8_t> b) {
    if (b.size() < 4) return std::unexpected(FormatError::truncated(kMp2What, 0, 4, b.size()));
    const std::uint32_t h = load_be32(b.data());
    // An unsigned comparison is enough to test that the top twelve bits are all set.
    if (h < 0xFFF00000u) return std::unexpected(FormatError::bad_magic(kMp2What, b.data(), 4));
    if (((h >> 19) & 1) == 0) return std::unexpected(mp2_invalid("MPEG-2 low sample rate audio is not supported"));
    const std::uint32_t layer = (h >> 17) & 3;
    // The layer field counts downwards: 3 is Layer I, 2 is Layer II and 1 is Layer III.
    if (layer != 2) return std::unexpected(mp2_invalid(fmt::format("layer code {} is not Layer II", layer)));
    static constexpr std::uint32_t kBitrates[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                                    128, 160, 192, 224, 256, 320, 384};
    const std::uint32_t bitrate_index = (h >> 12) & 15;
    if (bitrate_index == 0) return std::unexpected(mp2_invalid("free-format bit rate is not supported"));
    if (bitrate_index == 15) return std::unexpected(mp2_invalid("bit rate index 15"));
    const std::uint32_t rate_index = (h >> 10) & 3;
    if (rate_index == 3) return std::unexpected(mp2_invalid("sampling frequency index 3"));
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    Mp2FrameHeader out;
    out.bitrate_kbps = kBitrates[bitrate_index];
    out.sample_rate = kRates[rate_index];
    out.padding = ((h >> 9) & 1) != 0;
    out.mode = static_cast<std::uint8_t>((h >> 6) & 3);
    out.mode_extension = static_cast<std::uint8_t>((h >> 4) & 3);
    // The bit is inverted in the stream: clear means that a 16-bit CRC follows the header.
    out.has_crc = ((h >> 16) & 1) == 0;
    return out;
}

// Decodes the frame at the start of `bytes` and appends its interleaved samples to `out`. The bit
// stream is read strictly in order: allocations, scale factor selectors, scale factors, samples.
// On an error neither `out` nor the synthesis history has been touched, so the caller may go on
// with a later frame.
std::expected<Mp2FrameHeader, FormatError> decode_frame_into(std::span<Mp2Synthesis, 2> synthesis,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::vector<float>& out) {
    auto header = Mp2FrameHeader::parse(bytes);
    if (!header) return header;
    const Mp2FrameHeader& h = *header;
    const std::uint64_t len = h.frame_length();
    if (bytes.size() < len) return std::unexpected(FormatError::truncated(kMp2What, 0, len, bytes.size()));
    // Bytes at or past the frame length read as zeros.
    BitReader r(bytes.first(static_cast<std::size_t>(len)), 0);
    r.skip_bits(h.has_crc ? 48 : 32);  // the CRC word is not verified

    const std::size_t nch = h.mode == 3 ? 1 : 2;
    const AllocationTable& table = allocation_tables()[static_cast<std::size_t>(allocation_table_index(h))];
    const std::size_t sblimit = table.size();
    // From this subband up, joint stereo sends one allocation and one set of samples for both
    // channels. Extensions 0 to 3 give 4, 8, 12 and 16, capped at the table: extension 2 with an
    // 8-row table gives 8. In the other modes nothing is shared.
    const std::size_t bound = h.mode == 1 ? std::min<std::size_t>(4 + 4 * h.mode_extension, sblimit) : sblimit;

    std::uint8_t alloc[2][32] = {};
    for (std::size_t sb = 0; sb < sblimit; ++sb) {
        const unsigned width = table[sb].width;
        if (sb < bound) {
            for (std::size_t ch = 0; ch < nch; ++ch) alloc[ch][sb] = static_cast<std::uint8_t>(r.read_bits(width));
        } else {
            // Both channels get the shared allocation because selectors and scale factors are
            // still read for each channel separately.
            alloc[0][sb] = alloc[1][sb] = static_cast<std::uint8_t>(r.read_bits(width));
        }
    }
    // A subband with allocation 0 has no selector and no scale factors in the stream; reading them
    // anyway would shift every later field.
    std::uint8_t scfsi[2][32] = {};
    for (std::size_t sb = 0; sb < sblimit; ++sb)
        for (std::size_t ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) scfsi[ch][sb] = static_cast<std::uint8_t>(r.read_bits(2));
    float factor[2][32][3] = {};
    // Each call consumes six bits, so the calls below must stay in stream order. A code of 0 gives
    // 2, a code of 3 gives 1 and a code of 6 gives 0.5.
    auto scale = [&r]() {
        // 2^(1 - x/3) in single precision: division, addition, then the exponential.
        const float x = static_cast<float>(r.read_bits(6));
        return std::exp2(x / -3.0f + 1.0f);
    };
    for (std::size_t sb = 0; sb < sblimit; ++sb) {
        for (std::size_t ch = 0; ch < nch; ++ch) {
            if (!alloc[ch][sb]) continue;
            float* f = factor[ch][sb];
            // The selector says how many factors are sent and which thirds of the frame share
            // them: 0 sends three, 1 shares the first two, 2 uses one throughout and 3 shares the
            // last two.
            switch (scfsi[ch][sb]) {
                case 0: f[0] = scale(); f[1] = scale(); f[2] = scale(); break;
                case 1: f[0] = f[1] = scale(); f[2] = scale(); break;
                case 2: f[0] = f[1] = f[2] = scale(); break;
                default: f[0] = scale(); f[1] = f[2] = scale(); break;
            }
        }
    }
    if (r.is_past_end()) return std::unexpected(r.truncated(kMp2What));

    // All samples are read before the filter bank runs, so a bad frame leaves the synthesis
    // history of the last good one.
    std::array<float, 12 * 3 * 2 * 32> samples{};
    // Keeps the 32 subbands of one channel and time slot next to each other, as synthesise() reads
    // them. Subbands that were not sent stay zero.
    auto at = [](std::size_t g, std::size_t s, std::size_t ch, std::size_t sb) {
        return ((g * 3 + s) * 2 + ch) * 32 + sb;
    };
    const auto& classes = quant_classes();
    for (std::size_t g = 0; g < 12; ++g) {
        // A frame has three scale factors per subband, each covering four of the twelve groups: 0
        // to 3, 4 to 7 and 8 to 11.
        const std::size_t part = g / 4;
        for (std::size_t sb = 0; sb < sblimit; ++sb) {
            const std::size_t channels = sb < bound ? nch : 1;
            for (std::size_t ch = 0; ch < channels; ++ch) {
                const std::uint8_t a = alloc[ch][sb];
                if (a == 0) continue;
                // Code 0 was skipped above, so the index cannot go below zero. In subband 0 of
                // table 0, code 2 reads entry 1, which is class 2 with 7 levels.
                const QuantClass& q = classes[table[sb].classes[a - 1u]];
                std::uint32_t c[3];
                if (q.grouped) {
                    const std::uint32_t w = r.read_bits(q.bits);
                    // The codeword packs three samples as digits in base `levels`, lowest first.
                    // With 3 levels, 17 unpacks to 2, 2, 1. The bits can hold more than the valid
                    // codes (5 bits reach 31, but the last code is 26), so the rest are refused.
                    if (w >= q.levels * q.levels * q.levels)
                        return std::unexpected(mp2_invalid("grouped sample code out of range"));
                    c[0] = w % q.levels;
                    c[1] = (w / q.levels) % q.levels;
                    c[2] = (w / q.levels / q.levels) % q.levels;
                } else {
                    c[0] = r.read_bits(q.bits);
                    c[1] = r.read_bits(q.bits);
                    c[2] = r.read_bits(q.bits);
                }
                const float levels = static_cast<float>(q.levels);
                for (std::size_t s = 0; s < 3; ++s) {
                    // Centres the code on zero, which needs signed arithmetic. With 3 levels,
                    // codes 0, 1 and 2 give -2, 0 and 2, so the fractions are -2/3, 0 and 2/3.
                    const auto numerator = static_cast<std::int32_t>(2 * c[s]) - static_cast<std::int32_t>(q.levels) + 1;
                    const float fraction = static_cast<float>(numerator) / levels;
                    if (sb < bound) {
                        samples[at(g, s, ch, sb)] = fraction * factor[ch][sb][part];
                    } else {
                        // One shared sample feeds both channels, each scaled by its own factor, so
                        // they can still differ in loudness.
                        samples[at(g, s, 0, sb)] = fraction * factor[0][sb][part];
                        samples[at(g, s, 1, sb)] = fraction * factor[1][sb][part];
                    }
                }
            }
        }
    }
    if (r.is_past_end()) return std::unexpected(mp2_invalid("frame data runs past the frame length"));

    // The samples go after whatever `out` already holds: 36 slots of 32 make 1152 per channel.
    const std::size_t base = out.size();
    out.resize(base + 1152 * nch, 0.0f);
    // Slots must run in time order, since each call to synthesise() builds on the history of the
    // one before, and each channel keeps its own history. Channels interleave through the stride:
    // in stereo, group 1, slot 2, channel 1 starts at (96 + 64) × 2 + 1 = 321.
    for (std::size_t g = 0; g < 12; ++g)
        for (std::size_t s = 0; s < 3; ++s)
            for (std::size_t ch = 0; ch < nch; ++ch)
                synthesise(synthesis[ch], &samples[at(g, s, ch, 0)],
                           out.data() + base + (g * 96 + s * 32) * nch + ch, nch);
    return h;
}

// Full scale 1.0 becomes 32768, one more than the type can hold, and the filter bank can overshoot
// too, hence the saturating conversion.
std::int16_t sample_to_i16(float x) { return saturate_round<std::int16_t>(x * 32768.0f); }

Mp2Stream::Mp2Stream(std::vector<std::uint8_t> data, PtsTable pts)
    : data_(std::move(data)), pts_(std::move(pts)) {}

// Returns the first position at or after `from` where a header parses. `from` may lie past the
// end: testing p < len first keeps the unsigned len - p from wrapping.
std::optional<std::uint64_t> Mp2Stream::find_header(std::uint64_t from) const {
    const std::uint64_t len = data_.size();
    for (std::uint64_t p = from; p < len && len - p >= 4; ++p) {
        if (data_[p] != 0xFF || data_[p + 1] < 0xF0) continue;
        if (Mp2FrameHeader::parse(std::span(data_).subspan(p))) return p;
    }
    return std::nullopt;
}

std::expected<Mp2FrameHeader, FormatError> Mp2Stream::first_header() const {
    const auto p = find_header(0);
    if (!p) return std::unexpected(mp2_invalid("no frame header"));
    return Mp2FrameHeader::parse(std::span(data_).subspan(*p));
}

// Looks up the time stamp for the first header found, which need not be at byte 0, with no
// previous frame given.
std::optional<std::uint64_t> Mp2Stream::start_pts() const {
    const auto p = find_header(0);
    if (!p) return std::nullopt;
    return pts_for_offset(pts_, std::nullopt, *p);
}

// Starts one byte on, so the position that just failed is not tried again and repeated errors
// still make progress. With no header left, the position goes to the end and the next
// decode_frame() reports the end.
void Mp2Stream::resynchronise() {
    const auto p = find_header(pos_ + 1);
    pos_ = p ? *p : data_.size();
}

// An empty optional means the end of the stream, and fewer than four bytes left count as the end
// as well. After an error the position has already moved on, so the caller can simply call again.
std::expected<std::optional<AudioBlock>, FormatError> Mp2Stream::decode_frame() {
    if (pos_ >= data_.size() || data_.size() - pos_ < 4) return std::nullopt;
    const auto rest = std::span(data_).subspan(pos_);
    AudioBlock block;
    // Room for the largest frame, 1152 samples in two channels.
    block.samples.reserve(2304);
    auto h = decode_frame_into(synthesis_, rest, block.samples);
    if (!h) {
        resynchronise();
        return std::unexpected(std::move(h.error()));
    }
    // The lookup needs the start of the last frame that decoded, so previous_ is updated only
    // afterwards. A failed frame leaves it unchanged.
    block.pts = pts_for_offset(pts_, previous_, pos_);
    previous_ = pos_;
    block.channels = h->channels();
    block.offset = pos_;
    block.sample_rate = h->sample_rate;
    pos_ += h->frame_length();
    return block;
}

// The filter history is cleared along with the position; otherwise the first samples after a
// rewind would mix in the sound from before it.
void Mp2Stream::rewind() {
    previous_.reset();
    pos_ = 0;
    synthesis_ = {};
}

}  // namespace vantrel::mpeg
