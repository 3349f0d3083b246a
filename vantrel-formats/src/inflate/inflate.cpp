#include "vantrel/formats/inflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include <fmt/format.h>

namespace vantrel {

namespace {

constexpr const char* kInflateWhat = "deflate";

// Codes of up to this many bits are decoded with one look-up.
constexpr unsigned kFastBits = 11;
constexpr unsigned kMaxBits = 15;
constexpr std::size_t kMaxSymbols = 288;

FormatError invalid(const char* detail) { return FormatError::invalid(kInflateWhat, detail); }

// Bits are taken least-significant first. Whole bytes are shifted in above the bits held until
// 57 or more are held, so any read of up to 57 bits needs at most one refill.
class BitInput {
public:
    explicit BitInput(std::span<const std::uint8_t> in) : in_(in) {}

    void refill() {
        if (in_.size() - pos_ >= 8) {
            // Eight bytes at once; the whole bytes that fit are taken. Bits above `count_` may
            // already hold the same stream bytes from an earlier load, so or-ing them again
            // changes nothing.
            std::uint64_t word;
            std::memcpy(&word, in_.data() + pos_, 8);
            if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
            buf_ |= word << count_;
            const unsigned take = (63 - count_) >> 3;
            pos_ += take;
            count_ += 8 * take;
            return;
        }
        while (count_ <= 56 && pos_ < in_.size()) {
            buf_ |= static_cast<std::uint64_t>(in_[pos_++]) << count_;
            count_ += 8;
        }
    }

    // Makes `n` bits available, or reports the truncation.
    bool ensure(unsigned n) {
        if (count_ < n) refill();
        return count_ >= n;
    }

    std::uint64_t peek() const { return buf_; }
    unsigned held() const { return count_; }
    void drop(unsigned n) {
        buf_ >>= n;
        count_ -= n;
    }

    std::expected<std::uint32_t, FormatError> bits(unsigned n) {
        if (!ensure(n)) return std::unexpected(truncated());
        return take(n);
    }

    // `n` bits already known to be held.
    std::uint32_t take(unsigned n) {
        const auto v = static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << n) - 1));
        drop(n);
        return v;
    }

    // Drops the bits up to the next byte boundary and hands the whole bytes still held back to
    // the input, so that stored data can be copied straight from it.
    void align_and_unread() {
        drop(count_ % 8);
        pos_ -= count_ / 8;
        buf_ = 0;
        count_ = 0;
    }

    std::span<const std::uint8_t> rest() const { return in_.subspan(pos_); }
    void skip(std::size_t n) { pos_ += n; }

    // Input bytes consumed: whole bytes still held in the buffer were not used.
    std::size_t consumed() const { return pos_ - count_ / 8; }

    FormatError truncated() const {
        return FormatError::truncated(kInflateWhat, in_.size(), 1, in_.size());
    }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
};

// A canonical Huffman code: a fast table indexed by the next 11 input bits (length in the low
// 4 bits, symbol above them; 0 where no code of up to 10 bits fits) and the counts and sorted
// symbols for the bit-by-bit decoding of longer codes.
struct Huffman {
    std::array<std::uint16_t, 1u << kFastBits> fast{};
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, kMaxSymbols> symbol{};
};

std::expected<void, FormatError> build(Huffman& h, std::span<const std::uint8_t> lengths) {
    h.fast.fill(0);
    h.count.fill(0);
    for (auto len : lengths) ++h.count[len];
    h.count[0] = 0;

    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return std::unexpected(invalid("over-subscribed Huffman code"));
    }

    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (unsigned len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) h.symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);

    // Canonical codes in symbol order; the fast table is indexed by the bit-reversed code
    // because the stream stores a code's first bit lowest.
    std::array<std::uint32_t, kMaxBits + 1> next{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        next[len] = code;
        code = (code + h.count[len]) << 1;
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        const std::uint32_t c = next[len]++;
        if (len > kFastBits) continue;
        std::uint32_t rev = 0;
        for (unsigned i = 0; i < len; ++i) rev |= ((c >> i) & 1u) << (len - 1 - i);
        const auto entry = static_cast<std::uint16_t>((s << 4) | len);
        for (std::uint32_t i = rev; i < (1u << kFastBits); i += 1u << len) h.fast[i] = entry;
    }
    return {};
}

// What `decode` returns when it finds no symbol.
constexpr int kTruncated = -1;
constexpr int kNoCode = -2;

inline int decode(BitInput& in, const Huffman& h) {
    if (in.held() < kMaxBits) in.refill();
    const std::uint16_t entry = h.fast[in.peek() & ((1u << kFastBits) - 1)];
    if (entry != 0) [[likely]] {
        const unsigned len = entry & 15u;
        if (len > in.held()) [[unlikely]] return kTruncated;
        in.drop(len);
        return entry >> 4;
    }
    // Longer than the fast table, or no code at all: the canonical walk, one bit at a time.
    int code = 0;
    int first = 0;
    int index = 0;
    const std::uint64_t bits = in.peek();
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        if (len > in.held()) return kTruncated;
        code |= static_cast<int>((bits >> (len - 1)) & 1u);
        const int count = h.count[len];
        if (code - first < count) {
            in.drop(len);
            return h.symbol[static_cast<std::size_t>(index + code - first)];
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return kNoCode;
}

FormatError decode_error(const BitInput& in, int result) {
    return result == kTruncated ? in.truncated() : invalid("invalid Huffman code");
}

// The fixed code's tables, built once for every fixed block of every stream: rebuilding them
// per block made a stream of empty fixed blocks cost a table build per ten bits of input.
struct FixedCodes {
    Huffman lit;
    Huffman dist;
};

const FixedCodes& fixed_codes() {
    static const FixedCodes codes = [] {
        // RFC 1951 gives the fixed distance code 32 five-bit codes; 30 and 31 never occur in
        // valid data and are refused as distance symbols.
        std::array<std::uint8_t, 288> lit{};
        std::fill(lit.begin(), lit.begin() + 144, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        std::fill(lit.begin() + 280, lit.end(), 8);
        std::array<std::uint8_t, 32> dist{};
        dist.fill(5);
        FixedCodes c;
        const bool built = build(c.lit, lit).has_value() && build(c.dist, dist).has_value();
        assert(built);
        (void)built;
        return c;
    }();
    return codes;
}

// Room kept free behind the output's end: a match of 258 bytes plus the overshoot of the
// wide copies, so the decoding loop checks space once per symbol.
constexpr std::size_t kSlack = 258 + 32;

constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class Inflater {
public:
    Inflater(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
             std::size_t max_output)
        : in_(input), out_(output), size_(output.size()), max_(max_output) {}

    std::expected<std::size_t, FormatError> run() {
        auto result = blocks();
        out_.resize(size_);
        return result;
    }

private:
    std::expected<std::size_t, FormatError> blocks() {
        for (;;) {
            // The final-block bit and the two bits of the type, taken together: a stream of
            // empty blocks is little but these headers.
            if (!in_.ensure(3)) return std::unexpected(in_.truncated());
            const std::uint32_t header = in_.take(3);
            std::expected<void, FormatError> r;
            switch (header >> 1) {
                case 0: r = stored(); break;
                case 1: r = fixed(); break;
                case 2: r = dynamic(); break;
                default: return std::unexpected(invalid("reserved block type 3"));
            }
            if (!r) return std::unexpected(r.error());
            if (header & 1u) return in_.consumed();
        }
    }

    std::expected<void, FormatError> check_cap() const {
        if (size_ > max_) return std::unexpected(cap_error());
        return {};
    }
    FormatError cap_error() const {
        return FormatError::invalid(kInflateWhat, fmt::format("output passes the limit of {} bytes", max_));
    }

    // Makes room for `n` more bytes and the slack behind them. The vector's length runs ahead
    // of the bytes decoded (`size_`) and is cut back to them when decoding stops.
    // Its capacity grows geometrically; only a step at a time is zero-filled.
    void reserve(std::size_t n) {
        if (out_.size() - size_ >= n + kSlack) return;
        out_.resize(size_ + n + kSlack + (std::size_t{1} << 16));
    }

    std::expected<void, FormatError> stored() {
        in_.align_and_unread();
        auto len = in_.bits(16);
        if (!len) return std::unexpected(len.error());
        auto nlen = in_.bits(16);
        if (!nlen) return std::unexpected(nlen.error());
        if ((*len ^ 0xffffu) != *nlen)
            return std::unexpected(invalid("stored block length check failed"));
        // Both lengths were whole bytes, so nothing of the data is left in the bit buffer.
        in_.align_and_unread();
        const auto rest = in_.rest();
        if (rest.size() < *len) return std::unexpected(in_.truncated());
        // Appended rather than copied into zero-filled room: a stored block is often large.
        out_.resize(size_);
        out_.insert(out_.end(), rest.begin(), rest.begin() + *len);
        size_ = out_.size();
        in_.skip(*len);
        return check_cap();
    }

    std::expected<void, FormatError> fixed() {
        const FixedCodes& c = fixed_codes();
        return codes(c.lit, c.dist);
    }

    std::expected<void, FormatError> dynamic() {
        auto hlit = in_.bits(5);
        if (!hlit) return std::unexpected(hlit.error());
        auto hdist = in_.bits(5);
        if (!hdist) return std::unexpected(hdist.error());
        auto hclen = in_.bits(4);
        if (!hclen) return std::unexpected(hclen.error());
        const unsigned nlit = *hlit + 257;
        const unsigned ndist = *hdist + 1;
        if (nlit > 286 || ndist > 30)
            return std::unexpected(invalid("too many length or distance codes"));

        static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::array<std::uint8_t, 19> cl_lengths{};
        for (unsigned i = 0; i < *hclen + 4; ++i) {
            auto v = in_.bits(3);
            if (!v) return std::unexpected(v.error());
            cl_lengths[kOrder[i]] = static_cast<std::uint8_t>(*v);
        }
        Huffman cl_code;
        if (auto r = build(cl_code, cl_lengths); !r) return r;

        // One sequence for both codes: a repeat may run from the literal/length lengths into
        // the distance lengths.
        std::array<std::uint8_t, 286 + 30> lengths{};
        const unsigned total = nlit + ndist;
        unsigned index = 0;
        while (index < total) {
            const int sym = decode(in_, cl_code);
            if (sym < 0) return std::unexpected(decode_error(in_, sym));
            if (sym < 16) {
                lengths[index++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            std::uint8_t value = 0;
            std::expected<std::uint32_t, FormatError> extra;
            unsigned repeat = 0;
            if (sym == 16) {
                if (index == 0) return std::unexpected(invalid("repeat with no previous length"));
                value = lengths[index - 1];
                extra = in_.bits(2);
                repeat = 3;
            } else if (sym == 17) {
                extra = in_.bits(3);
                repeat = 3;
            } else {
                extra = in_.bits(7);
                repeat = 11;
            }
            if (!extra) return std::unexpected(extra.error());
            repeat += *extra;
            if (repeat > total - index) return std::unexpected(invalid("code lengths overrun"));
            std::fill(lengths.begin() + index, lengths.begin() + index + repeat, value);
            index += repeat;
        }
        if (lengths[256] == 0) return std::unexpected(invalid("no end-of-block code"));

        Huffman lit_code;
        Huffman dist_code;
        if (auto r = build(lit_code, std::span(lengths).first(nlit)); !r) return r;
        if (auto r = build(dist_code, std::span(lengths).subspan(nlit, ndist)); !r) return r;
        return codes(lit_code, dist_code);
    }

    std::expected<void, FormatError> codes(const Huffman& lit, const Huffman& dist) {
        // The loop works on a copy of the bit reader whose address never escapes (the loop is
        // inlined here), so the compiler can keep it in registers across the byte stores to the
        // output, and a block's end hands it back with plain stores.
        BitInput in = in_;
        auto result = codes_with(in, lit, dist);
        in_ = in;
        return result;
    }

    [[gnu::always_inline]] inline std::expected<void, FormatError> codes_with(BitInput& in, const Huffman& lit,
                                                                             const Huffman& dist) {
        std::size_t size = size_;
        std::uint8_t* out = out_.data();
        std::size_t room = out_.size();
        // Hands the decoded length back to the object on every way out.
        struct Sync {
            Inflater& self;
            std::size_t& size;
            ~Sync() { self.size_ = size; }
        } sync{*this, size};

        for (;;) {
            if (room - size < kSlack) [[unlikely]] {
                size_ = size;
                reserve(0);
                out = out_.data();
                room = out_.size();
            }
            const int sym = decode(in, lit);
            if (sym < 256) {
                if (sym < 0) [[unlikely]] return std::unexpected(decode_error(in, sym));
                out[size++] = static_cast<std::uint8_t>(sym);
                if (size > max_) [[unlikely]] return std::unexpected(cap_error());
                continue;
            }
            if (sym == 256) return {};
            if (sym > 285) return std::unexpected(invalid("invalid literal/length code"));

            const unsigned li = static_cast<unsigned>(sym) - 257;
            if (!in.ensure(kLengthExtra[li])) return std::unexpected(in.truncated());
            const std::size_t length = kLengthBase[li] + in.take(kLengthExtra[li]);

            const int dsym = decode(in, dist);
            if (dsym < 0) return std::unexpected(decode_error(in, dsym));
            if (dsym > 29) return std::unexpected(invalid("invalid distance code"));
            const auto di = static_cast<std::size_t>(dsym);
            if (!in.ensure(kDistExtra[di])) return std::unexpected(in.truncated());
            const std::size_t distance = kDistBase[di] + in.take(kDistExtra[di]);
            if (distance > size) return std::unexpected(invalid("distance before the start of the output"));

            copy_match(out + size, distance, length);
            size += length;
            if (size > max_) [[unlikely]] return std::unexpected(cap_error());
        }
    }

    // Copies `length` bytes from `distance` back to `p`, the source overlapping the
    // destination when `distance < length`: each byte is then the source of a later one, and
    // the copies below only ever read bytes already written. They may write up to 31 bytes
    // past the match, into the slack.
    static void copy_match(std::uint8_t* p, std::size_t distance, std::size_t length) {
        const std::uint8_t* src = p - distance;
        std::uint8_t* const end = p + length;
        if (distance >= 16) {
            do {
                std::memcpy(p, src, 16);
                p += 16;
                src += 16;
            } while (p < end);
        } else if (distance >= 8) {
            do {
                std::memcpy(p, src, 8);
                p += 8;
                src += 8;
            } while (p < end);
        } else if (distance == 1) {
            std::memset(p, *src, length);
        } else {
            // A short period: copy it, then copy from the same distance that now holds twice
            // as much of the repeating pattern, until the copies can go eight at a time.
            std::size_t d = distance;
            while (d < 8 && p < end) {
                std::memcpy(p, p - d, d);
                p += d;
                d *= 2;
            }
            src = p - d;
            while (p < end) {
                std::memcpy(p, src, 8);
                p += 8;
                src += 8;
            }
        }
    }

    BitInput in_;
    std::vector<std::uint8_t>& out_;
    std::size_t size_;  // bytes of `out_` decoded so far (and held before the call)
    std::size_t max_;
};

}  // namespace

std::expected<std::size_t, FormatError> inflate_stream(std::span<const std::uint8_t> input,
                                                       std::vector<std::uint8_t>& output,
                                                       std::size_t max_output) {
    return Inflater(input, output, max_output).run();
}

}  // namespace vantrel
