#include "vantrel/mpeg/slice.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include <fmt/format.h>

#include "vantrel/base/numeric.hpp"
#include "vantrel/mpeg/vtables.hpp"
#include "vantrel/mpeg/rounding.hpp"

#include "mpeg/idct_wide.hpp"

namespace vantrel::mpeg {

namespace {

constexpr const char* kVideo = "mpeg-1 video";

std::unexpected<FormatError> slice_invalid(std::string detail) {
    return std::unexpected(FormatError::invalid(kVideo, std::move(detail)));
}

// Where each of the six blocks lies in the macroblock buffer, and its row length.
constexpr int kBlockOffset[6] = {0, 8, 128, 136, 256, 320};
constexpr int kBlockRow[6] = {16, 16, 16, 16, 8, 8};

[[gnu::always_inline]] inline std::int32_t round_sample(float v) {
    return round_half_away_clamped(v, -256, 255);
}

// Sixteen plain stores: a library fill of 256 bytes costs more than the block's decoding.
inline void clear_block(CoefficientBlock& f) {
#if defined(__GNUC__)
    using Zeros = std::int32_t __attribute__((vector_size(16)));
    const Zeros zero = {};
#pragma GCC unroll 16
    for (std::size_t i = 0; i < 64; i += 4) std::memcpy(f.data() + i, &zero, sizeof zero);
#else
    f.fill(0);
#endif
}

// The block's samples into its place in the macroblock: as they are for an intra block, added
// to the prediction otherwise, clamped to 0..255.
template <bool kIntra>
void reconstruct(const std::int32_t* __restrict samples, std::uint8_t* __restrict out, int row) {
    for (int yy = 0; yy < 8; ++yy, out += row, samples += 8) {
        for (int xx = 0; xx < 8; ++xx) {
            const std::int32_t v = kIntra ? samples[xx] : samples[xx] + out[xx];
            out[xx] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

void predict_from(const DecodedPicture& ref, std::uint64_t column, std::uint64_t row,
                  std::int32_t vx, std::int32_t vy, std::uint8_t* out) {
    const auto x = static_cast<std::int64_t>(column);
    const auto y = static_cast<std::int64_t>(row);
    predict_block(ref.y, ref.y_stride, ref.y_stride ? ref.y.size() / ref.y_stride : 0, 16 * x,
                  16 * y, vx, vy, 16, out);
    // Chroma vectors are half the luminance ones, truncated toward zero.
    const std::uint64_t c_rows = ref.c_stride ? ref.cb.size() / ref.c_stride : 0;
    predict_block(ref.cb, ref.c_stride, c_rows, 8 * x, 8 * y, vx / 2, vy / 2, 8, out + 256);
    predict_block(ref.cr, ref.c_stride, c_rows, 8 * x, 8 * y, vx / 2, vy / 2, 8, out + 320);
}

struct SliceState {
    int quantizer_scale = 1;
    std::int32_t dc_pred[3] = {1024, 1024, 1024};
    std::array<std::int32_t, 2> pmv_forward{};
    std::array<std::int32_t, 2> pmv_backward{};
    std::optional<Motion> last_motion;
    bool last_intra = false;
    std::int64_t address = -1;
    bool first = true;

    void reset_dc() { dc_pred[0] = dc_pred[1] = dc_pred[2] = 1024; }
};

class SliceDecoder {
public:
    SliceDecoder(BitReader& r, const PictureHeader& header, const SequenceHeader& sequence,
                 DecodedPicture& picture, const DecodedPicture* forward,
                 const DecodedPicture* backward, std::vector<std::uint8_t>& stored)
        : r_(r), header_(header), sequence_(sequence), picture_(picture), forward_(forward),
          backward_(backward), stored_(stored), mb_width_((picture.width + 15) / 16),
          mb_height_((picture.height + 15) / 16), mb_count_(mb_width_ * mb_height_) {}

    std::expected<void, FormatError> slice(std::uint32_t slice_row);

private:
    std::expected<void, FormatError> macroblock();
    std::expected<void, FormatError> skip_to(std::int64_t address);

    BitReader& r_;
    const PictureHeader& header_;
    const SequenceHeader& sequence_;
    DecodedPicture& picture_;
    const DecodedPicture* forward_;
    const DecodedPicture* backward_;
    std::vector<std::uint8_t>& stored_;
    std::uint64_t mb_width_, mb_height_, mb_count_;
    SliceState s_;
};

std::expected<void, FormatError> SliceDecoder::slice(std::uint32_t slice_row) {
    if (slice_row >= mb_height_)
        return slice_invalid(fmt::format("slice row {} beyond {} rows", slice_row, mb_height_));
    const int qs = static_cast<int>(r_.read_bits(5));
    if (qs == 0) return slice_invalid("quantizer_scale 0");
    for (std::uint32_t items = 0; r_.peek_bits(1) != 0;) {
        r_.skip_bits(9);
        if (++items > 65536 || r_.is_past_end()) return slice_invalid("unterminated extra_information_slice");
    }
    r_.skip_bits(1);
    s_ = SliceState{};
    s_.quantizer_scale = qs;
    s_.address = static_cast<std::int64_t>(slice_row * mb_width_) - 1;
    // Macroblocks follow until 23 zero bits announce the next start code.
    do {
        auto m = macroblock();
        if (!m) return m;
    } while (r_.peek_bits(23) != 0);
    return {};
}

std::expected<void, FormatError> SliceDecoder::skip_to(std::int64_t address) {
    const PictureType type = header_.picture_type;
    if (type == PictureType::I || type == PictureType::D)
        return slice_invalid("skipped macroblock in an intra picture");
    if (type == PictureType::B && s_.last_intra)
        return slice_invalid("skipped macroblock after an intra one in a B picture");
    Motion motion;
    if (type == PictureType::P) {
        motion.forward = true;
        s_.pmv_forward = {0, 0};
    } else if (s_.last_motion) {
        motion = *s_.last_motion;
    }
    MacroblockBuffer buffer{};
    for (std::int64_t a = s_.address + 1; a < address; ++a) {
        const auto ua = static_cast<std::uint64_t>(a);
        auto p = predict_macroblock(forward_, backward_, ua % mb_width_, ua / mb_width_, motion, buffer);
        if (!p) return p;
        store_macroblock(picture_, ua % mb_width_, ua / mb_width_, buffer);
        stored_[ua] = 1;
    }
    s_.reset_dc();
    return {};
}

std::expected<void, FormatError> SliceDecoder::macroblock() {
    const VlcTables& t = vlc_tables();
    std::int64_t escapes = 0;
    std::uint8_t increment = 0;
    for (;;) {
        const auto v = t.macroblock_address_increment.decode(r_);
        if (!v) return slice_invalid("bad macroblock_address_increment");
        if (*v == kMbaEscape) {
            escapes += 33;
        } else if (*v != kMbaStuffing) {
            increment = *v;
            break;
        }
        if (r_.is_past_end() || static_cast<std::uint64_t>(escapes) > mb_count_)
            return slice_invalid("runaway macroblock address escapes");
    }
    const std::int64_t address = s_.address + escapes + increment;
    if (static_cast<std::uint64_t>(address) >= mb_count_)
        return slice_invalid(fmt::format("macroblock address {} out of range", address));
    if (!s_.first && address > s_.address + 1) {
        auto k = skip_to(address);
        if (!k) return k;
    }

    const auto type = t.macroblock_type[static_cast<std::size_t>(header_.picture_type)].decode(r_);
    if (!type) return slice_invalid("bad macroblock_type");
    const std::uint8_t flags = *type;
    if (flags & kMbQuant) {
        const int qs = static_cast<int>(r_.read_bits(5));
        if (qs == 0) return slice_invalid("quantizer_scale 0");
        s_.quantizer_scale = qs;
    }
    Motion motion;
    if (flags & kMbMotionForward) {
        auto m = decode_motion_vector(r_, header_.forward_f_code, s_.pmv_forward);
        if (!m) return m;
        const int shift = header_.full_pel_forward ? 1 : 0;
        motion.forward = true;
        motion.forward_x = s_.pmv_forward[0] * (1 << shift);
        motion.forward_y = s_.pmv_forward[1] * (1 << shift);
    }
    if (flags & kMbMotionBackward) {
        auto m = decode_motion_vector(r_, header_.backward_f_code, s_.pmv_backward);
        if (!m) return m;
        const int shift = header_.full_pel_backward ? 1 : 0;
        motion.backward = true;
        motion.backward_x = s_.pmv_backward[0] * (1 << shift);
        motion.backward_y = s_.pmv_backward[1] * (1 << shift);
    }
    const bool intra = (flags & kMbIntra) != 0;
    std::uint8_t pattern = intra ? 63 : 0;
    if (flags & kMbPattern) {
        const auto cbp = t.coded_block_pattern.decode(r_);
        if (!cbp) return slice_invalid("bad coded_block_pattern");
        pattern = *cbp;
    }

    MacroblockBuffer buffer;
    if (intra) {
        s_.pmv_forward = {0, 0};
        s_.pmv_backward = {0, 0};
        s_.last_intra = true;
        // All six blocks of an intra macroblock are coded: each overwrites its part.
    } else {
        s_.reset_dc();
        s_.last_intra = false;
        if (header_.picture_type == PictureType::P && !motion.forward) {
            motion.forward = true;
            motion.forward_x = motion.forward_y = 0;
            s_.pmv_forward = {0, 0};
        }
        s_.last_motion = motion;
        const auto ua = static_cast<std::uint64_t>(address);
        auto p = predict_macroblock(forward_, backward_, ua % mb_width_, ua / mb_width_, motion, buffer);
        if (!p) return p;
    }

    BlockContext context;
    context.intra = intra;
    context.d_picture = header_.picture_type == PictureType::D;
    context.matrix = intra ? sequence_.intra_quantiser_matrix.data()
                           : sequence_.non_intra_quantiser_matrix.data();
    context.quantizer_scale = s_.quantizer_scale;
    CoefficientBlock coefficients;
    CoefficientBlock samples;
    // The coded blocks in order, taken from the pattern's highest set bit down (bit 5 is
    // block 0): one test per coded block rather than one per block.
    for (unsigned left = pattern & 0x3Fu; left != 0;) {
        const int b = std::countl_zero(static_cast<std::uint8_t>(left)) - 2;
        left &= ~(0x20u >> b);
        context.block = b;
        context.dc_pred = &s_.dc_pred[b < 4 ? 0 : b - 3];
        auto d = decode_block(r_, context, coefficients);
        if (!d) return d;
        inverse_dct(coefficients, samples);
        std::uint8_t* out = buffer.data() + kBlockOffset[b];
        const int row = kBlockRow[b];
        if (intra)
            reconstruct<true>(samples.data(), out, row);
        else
            reconstruct<false>(samples.data(), out, row);
    }
    if (header_.picture_type == PictureType::D && !r_.read_flag())
        return slice_invalid("missing end_of_macroblock in a D picture");

    const auto ua = static_cast<std::uint64_t>(address);
    store_macroblock(picture_, ua % mb_width_, ua / mb_width_, buffer);
    stored_[ua] = 1;
    if (r_.is_past_end()) return std::unexpected(r_.truncated("mpeg-1 macroblock"));
    s_.first = false;
    s_.address = address;
    return {};
}

}  // namespace

SliceResult decode_slices(BitReader& r, const PictureHeader& header, const SequenceHeader& sequence,
                          DecodedPicture& picture, const DecodedPicture* forward,
                          const DecodedPicture* backward) {
    SliceResult result;
    result.stored.assign(((picture.width + 15) / 16) * ((picture.height + 15) / 16), 0);
    for (;;) {
        const auto code = r.next_start_code();
        if (!code) {
            result.stop = r.byte_position();
            return result;
        }
        if (*code < 0x01 || *code > 0xAF) {
            result.stop = r.byte_position() - 4;
            return result;
        }
        // A fresh decoder per slice: its state is reset at every slice start.
        SliceDecoder slice(r, header, sequence, picture, forward, backward, result.stored);
        auto e = slice.slice(*code - 1u);
        if (!e && !result.error) result.error = std::move(e.error());
    }
}

std::expected<void, FormatError> decode_motion_vector(BitReader& r, std::uint8_t f_code,
                                                      std::array<std::int32_t, 2>& pmv) {
    const VlcTables& t = vlc_tables();
    const unsigned r_size = f_code > 0 ? f_code - 1u : 0u;
    for (std::int32_t& p : pmv) {
        const auto code = t.motion_code.decode(r);
        if (!code) return slice_invalid("bad motion_code");
        const std::int32_t mc = *code;
        std::int32_t delta = mc;
        if (r_size != 0 && mc != 0) {
            const auto motion_r = static_cast<std::int32_t>(r.read_bits(r_size));
            const std::int32_t magnitude = ((std::abs(mc) - 1) << r_size) + motion_r + 1;
            delta = mc < 0 ? -magnitude : magnitude;
        }
        // Vectors wrap around the range of the f_code.
        const std::int32_t range = 16 << r_size;
        std::int32_t v = p + delta;
        if (v > range - 1)
            v -= 2 * range;
        else if (v < -range)
            v += 2 * range;
        p = v;
    }
    return {};
}

std::expected<void, FormatError> predict_macroblock(const DecodedPicture* forward,
                                                    const DecodedPicture* backward,
                                                    std::uint64_t column, std::uint64_t row,
                                                    const Motion& motion, MacroblockBuffer& buffer) {
    if (motion.forward && !forward) return slice_invalid("no forward reference");
    if (motion.backward && !backward) return slice_invalid("no backward reference");
    if (!motion.forward && !motion.backward) return slice_invalid("non-intra macroblock without motion");
    if (motion.forward)
        predict_from(*forward, column, row, motion.forward_x, motion.forward_y, buffer.data());
    if (motion.backward) {
        if (!motion.forward) {
            predict_from(*backward, column, row, motion.backward_x, motion.backward_y, buffer.data());
        } else {
            MacroblockBuffer second;
            predict_from(*backward, column, row, motion.backward_x, motion.backward_y, second.data());
            std::uint8_t* __restrict b = buffer.data();
            const std::uint8_t* __restrict s = second.data();
            for (std::size_t i = 0; i < buffer.size(); ++i) b[i] = static_cast<std::uint8_t>((b[i] + s[i] + 1) >> 1);
        }
    }
    return {};
}

namespace {

// A block lying wholly inside the plane, `half` = 1 for a horizontal half-sample vector, 2 for
// a vertical one, 3 for both. kSize 0 takes the size at run time; 8 and 16 let the compiler
// unroll and widen the rows.
template <int kSize>
void predict_inside(const std::uint8_t* __restrict src, std::int64_t w, int half, std::uint8_t* __restrict out,
                    int size = kSize) {
    if constexpr (kSize != 0) size = kSize;
    const auto n = static_cast<std::size_t>(size);
    switch (half) {
        case 0:
            for (int j = 0; j < size; ++j, src += w, out += size) std::memcpy(out, src, n);
            break;
        case 1:
            for (int j = 0; j < size; ++j, src += w, out += size)
                for (int i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((src[i] + src[i + 1] + 1) >> 1);
            break;
        case 2:
            for (int j = 0; j < size; ++j, src += w, out += size)
                for (int i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((src[i] + src[i + w] + 1) >> 1);
            break;
        default:
            for (int j = 0; j < size; ++j, src += w, out += size)
                for (int i = 0; i < size; ++i)
                    out[i] = static_cast<std::uint8_t>((src[i] + src[i + 1] + src[i + w] + src[i + w + 1] + 2) >> 2);
    }
}

}  // namespace

void predict_block(std::span<const std::uint8_t> plane, std::uint64_t stride, std::uint64_t rows,
                   std::int64_t x, std::int64_t y, std::int32_t vector_x, std::int32_t vector_y,
                   int size, std::uint8_t* out) {
    if (stride == 0 || rows == 0 || plane.size() / stride < rows) {
        std::memset(out, 0, static_cast<std::size_t>(size * size));
        return;
    }
    const int hx = vector_x & 1;
    const int hy = vector_y & 1;
    const std::int64_t sx = x + (vector_x >> 1);
    const std::int64_t sy = y + (vector_y >> 1);
    const auto w = static_cast<std::int64_t>(stride);
    const auto h = static_cast<std::int64_t>(rows);
    const std::uint8_t* p = plane.data();
    if (sx >= 0 && sy >= 0 && sx + size + hx <= w && sy + size + hy <= h) {
        const std::uint8_t* src = p + sy * w + sx;
        const int half = hx + 2 * hy;
        if (size == 16)
            predict_inside<16>(src, w, half, out);
        else if (size == 8)
            predict_inside<8>(src, w, half, out);
        else
            predict_inside<0>(src, w, half, out, size);
        return;
    }
    // References reaching outside the coded picture repeat its edge samples.
    auto at = [&](std::int64_t xx, std::int64_t yy) -> int {
        xx = std::clamp<std::int64_t>(xx, 0, w - 1);
        yy = std::clamp<std::int64_t>(yy, 0, h - 1);
        return p[yy * w + xx];
    };
    for (int j = 0; j < size; ++j, out += size) {
        for (int i = 0; i < size; ++i) {
            const std::int64_t xx = sx + i, yy = sy + j;
            const int a = at(xx, yy);
            int v = a;
            if (hx && hy)
                v = (a + at(xx + 1, yy) + at(xx, yy + 1) + at(xx + 1, yy + 1) + 2) >> 2;
            else if (hx)
                v = (a + at(xx + 1, yy) + 1) >> 1;
            else if (hy)
                v = (a + at(xx, yy + 1) + 1) >> 1;
            out[i] = static_cast<std::uint8_t>(v);
        }
    }
}

void store_macroblock(DecodedPicture& picture, std::uint64_t column, std::uint64_t row,
                      const MacroblockBuffer& buffer) {
    std::uint8_t* y = picture.y.data() + (16 * row) * picture.y_stride + 16 * column;
    for (int j = 0; j < 16; ++j) std::memcpy(y + j * picture.y_stride, buffer.data() + 16 * j, 16);
    const std::uint64_t c = (8 * row) * picture.c_stride + 8 * column;
    for (int j = 0; j < 8; ++j) {
        std::memcpy(picture.cb.data() + c + j * picture.c_stride, buffer.data() + 256 + 8 * j, 8);
        std::memcpy(picture.cr.data() + c + j * picture.c_stride, buffer.data() + 320 + 8 * j, 8);
    }
}

namespace {

// The body of decode_block on the caller's copy of the reader and with the context and
// tables in locals: nothing the loop stores to the coefficients can then be taken to change
// them, so they stay in registers.
// The bits of a block's coefficients through a 64-bit window on the reader's data, the next
// code in the window's top bits. At least 32 bits are held before each coefficient, enough
// for the longest (an escape with a two-byte level: 28 bits). Bits past the data read as
// zeros, as the reader's do.
class CoefficientBits {
public:
    explicit CoefficientBits(const BitReader& r) : data_(r.data()), start_(r.position()) {
        // The reader is past its end once its position passes len × 8 (a saturated position
        // included): `budget_` is what may still be used before that.
        const std::uint64_t end = data_.size() * 8;
        past_from_start_ = start_ > end;
        budget_ = past_from_start_ ? 0 : end - start_;
        load();
    }

    std::uint64_t consumed() const { return consumed_; }
    // The next 32 bits, first bit highest.
    std::uint32_t next32() const { return static_cast<std::uint32_t>(window_ >> 32); }
    void skip(unsigned n) {
        window_ <<= n;
        consumed_ += n;
    }
    std::uint32_t take(unsigned n) {
        const std::uint32_t v = next32() >> (32 - n);
        skip(n);
        return v;
    }
    // Loaded afresh for every coefficient: a test of what is left would be taken or not at
    // random and cost more than the load.
    void refill() { load(); }
    bool is_past_end() const { return past_from_start_ || consumed_ > budget_; }

private:
    void load() {
        const std::uint64_t len = data_.size();
        const std::uint64_t pos = start_ + consumed_;
        const std::uint64_t byte = pos >> 3;
        if (!past_from_start_ && byte < len && len - byte >= 8) {
            std::uint64_t w;
            std::memcpy(&w, data_.data() + byte, 8);
            if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
            const auto offset = static_cast<unsigned>(pos & 7);
            window_ = w << offset;
        } else {
            BitReader tail(data_, 0);
            tail.skip_bits(start_);
            tail.skip_bits(consumed_);
            window_ = std::uint64_t{tail.peek_bits(32)} << 32;
        }
    }

    std::span<const std::uint8_t> data_;
    std::uint64_t start_;
    std::uint64_t budget_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint64_t window_ = 0;
    bool past_from_start_ = false;
};

// The body of decode_block with the context and tables in locals: nothing the loop stores to
// the coefficients can then be taken to change them, so they stay in registers.
std::expected<void, FormatError> decode_block_with(BitReader& r, const BlockContext& c, CoefficientBlock& f) {
    const VlcTables& t = vlc_tables();
    clear_block(f);
    const auto& dct = t.dct_coeff;
    assert(dct.bits > dct.kFastBits);
    const auto* const fast = dct.fast.data();
    const auto* const entries = dct.entries.data();
    const unsigned fast_shift = 32 - dct.kFastBits, full_shift = 32 - dct.bits;
    const bool intra = c.intra;
    const std::uint8_t* const matrix = c.matrix;
    const std::int32_t quantizer_scale = c.quantizer_scale;
    int index = 0;
    if (intra) {
        const auto& table = c.block < 4 ? t.dct_dc_size_luminance : t.dct_dc_size_chrominance;
        const auto size = table.decode(r);
        if (!size) return slice_invalid("bad dct_dc_size");
        if (*size > 0) {
            auto d = static_cast<std::int32_t>(r.read_bits(*size));
            if ((d >> (*size - 1)) == 0) d -= (1 << *size) - 1;
            *c.dc_pred += 8 * d;
        }
        f[0] = *c.dc_pred;
        if (c.d_picture) return {};
        index = 1;
    }
    CoefficientBits b(r);
    // The reader moves on by what the loop used, on every way out.
    struct Sync {
        BitReader& r;
        const CoefficientBits& b;
        ~Sync() { r.skip_bits(b.consumed()); }
    } sync{r, b};
    for (;;) {
        b.refill();
        const std::uint32_t ahead = b.next32();
        int run = 0;
        int level = 0;
        if (index == 0 && !intra && (ahead >> 31) != 0) {
            // dct_coeff_first: "1s" is run 0, level ±1.
            level = ((ahead >> 30) & 1) ? -1 : 1;
            b.skip(2);
        } else {
            // The code and the sign bit behind it from one look at the next 32 bits.
            // A selection, not a branch: long codes come often enough in detailed pictures
            // that a branch on them is mispredicted.
            const auto* short_code = &fast[ahead >> fast_shift];
            const auto* any_code = &entries[ahead >> full_shift];
            const auto& slot = *(short_code->length != 0 ? short_code : any_code);
            if (slot.length == 0) return slice_invalid("bad dct_coeff");
            const std::int16_t v = slot.value;
            if (v == kDctEndOfBlock) {
                b.skip(slot.length);
                break;
            }
            if (v == kDctEscape) {
                b.skip(slot.length);
                run = static_cast<int>(b.take(6));
                const auto e = static_cast<std::int8_t>(b.take(8));
                if (e == 0) {
                    level = static_cast<int>(b.take(8));
                    if (level == 0) return slice_invalid("escaped level 0");
                } else if (e == -128) {
                    level = static_cast<int>(b.take(8)) - 256;
                } else {
                    level = e;
                }
            } else {
                run = v >> 8;
                level = v & 0xFF;
                if ((ahead >> (31 - slot.length)) & 1u) level = -level;
                b.skip(slot.length + 1u);
            }
        }
        if (index + run > 63) return slice_invalid("dct coefficient index beyond 63");
        const int p = kZigzag[static_cast<std::size_t>(index + run)];
        index += run + 1;
        const std::int32_t sign = level > 0 ? 1 : -1;
        const std::int32_t x = intra ? 2 * level : 2 * level + sign;
        std::int32_t v = (matrix[p] * quantizer_scale * x) / 16;
        if ((v & 1) == 0 && v != 0) v -= sign;  // mismatch control: even values step toward zero
        f[static_cast<std::size_t>(p)] = std::clamp(v, -2048, 2047);
        if (b.is_past_end()) return slice_invalid("block runs past the end of the data");
    }
    return {};
}

}  // namespace

std::expected<void, FormatError> decode_block(BitReader& r, const BlockContext& c,
                                              CoefficientBlock& f) {
    return decode_block_with(r, c, f);
}

void inverse_dct_portable(const CoefficientBlock& in, CoefficientBlock& out) {
    bool ac = false;
    for (std::size_t i = 1; i < 64; ++i) ac |= in[i] != 0;
    if (!ac) {
        out.fill(round_sample(static_cast<float>(in[0]) * 0.125f));
        return;
    }
    const std::array<float, 64>& c = idct_basis();
    // Rows: tmp[v][x] = sum over u of F[v][u] × C[u][x], in increasing u. Each lane x keeps its
    // own sum, so the order of every sum stays the stated one.
    float tmp[64];
    bool row_used[8];
    for (int v = 0; v < 8; ++v) {
        float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        bool used = false;
        for (int u = 0; u < 8; ++u) {
            const std::int32_t fv = in[static_cast<std::size_t>(v * 8 + u)];
            if (fv == 0) continue;
            used = true;
            const float f = static_cast<float>(fv);
            const float* cu = &c[static_cast<std::size_t>(u * 8)];
            for (int x = 0; x < 8; ++x) acc[x] += f * cu[x];
        }
        row_used[v] = used;
        for (int x = 0; x < 8; ++x) tmp[v * 8 + x] = acc[x];
    }
    // Columns: out[y][x] = sum over v of tmp[v][x] × C[v][y], in increasing v.
    for (int y = 0; y < 8; ++y) {
        float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int v = 0; v < 8; ++v) {
            if (!row_used[v]) continue;
            const float cv = c[static_cast<std::size_t>(v * 8 + y)];
            const float* t = &tmp[v * 8];
            for (int x = 0; x < 8; ++x) acc[x] += t[x] * cv;
        }
        for (int x = 0; x < 8; ++x) out[static_cast<std::size_t>(y * 8 + x)] = round_sample(acc[x]);
    }
}

#if defined(__GNUC__)

// Four lanes at a time, each row as two halves: the width every x86-64 processor (and most
// others) does natively. A product whose coefficient is zero adds ±0 to a sum that is never
// −0 (it starts at +0, and a sum of non-zero terms that cancels gives +0), so summing every
// term of a row gives exactly the sum of its non-zero terms: the rows need no per-term test,
// and the results are those of the portable path.
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));

namespace {

template <bool kMayWiden>
void inverse_dct_lanes(const CoefficientBlock& in, CoefficientBlock& out) {
    // Whole rows tested as four 64-bit words; row 0's AC terms are F[0][1] and its last three
    // words.
    std::uint64_t words[32];
    std::memcpy(words, in.data(), sizeof words);
    bool row_used[8];
    unsigned rows = 0;  // bit v: row v has a non-zero coefficient
    for (int v = 0; v < 8; ++v) {
        const std::uint64_t any = words[4 * v] | words[4 * v + 1] | words[4 * v + 2] | words[4 * v + 3];
        row_used[v] = any != 0;
        rows |= static_cast<unsigned>(row_used[v]) << v;
    }
    const bool row0_ac = (static_cast<std::uint32_t>(in[1]) | words[1] | words[2] | words[3]) != 0;
    if ((rows & ~1u) == 0 && !row0_ac) {
        out.fill(round_sample(static_cast<float>(in[0]) * 0.125f));
        return;
    }
    const std::array<float, 64>& c = idct_basis();
    if constexpr (kMayWiden) {
        // Asked once: the answer cannot change while the program runs.
        static const bool wide = detail::has_wide_idct();
        if (wide) return detail::inverse_dct_wide(in.data(), out.data(), c.data(), rows);
    }
    Lanes basis[16];
    std::memcpy(basis, c.data(), sizeof basis);
    Lanes tmp[16];
    for (int v = 0; v < 8; ++v) {
        if (!row_used[v]) continue;
        Lanes left = {}, right = {};
        for (int u = 0; u < 8; ++u) {
            const float f = static_cast<float>(in[static_cast<std::size_t>(v * 8 + u)]);
            left += f * basis[2 * u];
            right += f * basis[2 * u + 1];
        }
        tmp[2 * v] = left;
        tmp[2 * v + 1] = right;
    }
    const Lanes lo = Lanes{} - 256.0f, hi = Lanes{} + 255.0f;
    const Lanes half = Lanes{} + 0.5f, minus_half = Lanes{} - 0.5f;
    for (int y = 0; y < 8; ++y) {
        Lanes acc[2] = {};
        for (int v = 0; v < 8; ++v) {
            if (!row_used[v]) continue;
            const float cv = c[static_cast<std::size_t>(v * 8 + y)];
            acc[0] += tmp[2 * v] * cv;
            acc[1] += tmp[2 * v + 1] * cv;
        }
        for (int h = 0; h < 2; ++h) {
            // round_half_away_clamped lane by lane: clamp, truncate, then step by the fraction.
            Lanes a = acc[h] < lo ? lo : acc[h];
            a = a > hi ? hi : a;
            const IntLanes t = __builtin_convertvector(a, IntLanes);
            const Lanes fraction = a - __builtin_convertvector(t, Lanes);
            // A true comparison is −1 in its lane.
            const IntLanes r = t - (fraction >= half) + (fraction <= minus_half);
            std::memcpy(out.data() + y * 8 + 4 * h, &r, sizeof r);
        }
    }
}

}  // namespace

void inverse_dct(const CoefficientBlock& in, CoefficientBlock& out) { inverse_dct_lanes<true>(in, out); }
void inverse_dct_four_lanes(const CoefficientBlock& in, CoefficientBlock& out) { inverse_dct_lanes<false>(in, out); }

#else

void inverse_dct(const CoefficientBlock& in, CoefficientBlock& out) { inverse_dct_portable(in, out); }
void inverse_dct_four_lanes(const CoefficientBlock& in, CoefficientBlock& out) { inverse_dct_portable(in, out); }

#endif

}  // namespace vantrel::mpeg
