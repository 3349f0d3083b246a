#include "vantrel/formats/inflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>

#include <fmt/format.h>

// The decoding loop has a second build for x86 processors with BMI2, chosen at run time.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_INFLATE_BMI2 1
#else
#define VANTREL_INFLATE_BMI2 0
#endif

namespace vantrel {

namespace {

constexpr const char* kInflateWhat = "deflate";

constexpr unsigned kMaxBits = 15;

FormatError invalid(const char* detail) { return FormatError::invalid(kInflateWhat, detail); }

// The failure of a block's decoding, made out of line: the decoding loop stays small, and
// GCC's uninitialised-use warning loses its false alarm in the error's inlined destructor.
[[gnu::noinline, gnu::cold]] std::expected<void, FormatError> failed(const char* detail) {
    return std::unexpected(invalid(detail));
}

constexpr std::uint64_t low_bits(std::uint64_t v, unsigned n) { return v & ((std::uint64_t{1} << n) - 1); }

// Bits are taken least-significant first. Whole bytes are shifted in above the bits held until
// 56 or more are held, so any read of up to 56 bits needs at most one refill.
class BitInput {
public:
    // The fast loop refills twice per symbol without looking at the input's end: each refill
    // reads eight bytes and moves on by at most seven.
    static constexpr std::size_t kFastInput = 16;

    explicit BitInput(std::span<const std::uint8_t> in) : data_(in.data()), size_(in.size()) {}

    // True while `refill_fast` may be called twice.
    bool roomy() const { return size_ - pos_ >= kFastInput; }

    // Eight bytes at once; the whole bytes that fit are taken. Bits above `count_` may already
    // hold the same stream bytes from an earlier load, so or-ing them again changes nothing.
    // Leaves 56 to 63 bits held; needs eight bytes of input left.
    void refill_fast() {
        std::uint64_t word;
        std::memcpy(&word, data_ + pos_, 8);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        buf_ |= word << count_;
        pos_ += (63 - count_) >> 3;
        count_ |= 56;
    }

    void refill() {
        if (size_ - pos_ >= 8) {
            refill_fast();
            return;
        }
        while (count_ <= 56 && pos_ < size_) {
            buf_ |= static_cast<std::uint64_t>(data_[pos_++]) << count_;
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
        const auto v = static_cast<std::uint32_t>(low_bits(buf_, n));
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

    std::span<const std::uint8_t> rest() const { return {data_ + pos_, size_ - pos_}; }
    void skip(std::size_t n) { pos_ += n; }

    // Input bytes consumed: whole bytes still held in the buffer were not used.
    std::size_t consumed() const { return pos_ - count_ / 8; }

    FormatError truncated() const { return FormatError::truncated(kInflateWhat, size_, 1, size_); }

    // The reader's state as plain values, for the fast loop: a local of this type, never
    // addressed, lives in registers, where the reader itself (passed to the careful code)
    // would be stored back to memory at every step. Only the low byte of `count` is the
    // count of bits held: a symbol's bits are taken off by subtracting its whole table entry,
    // whose low byte they are (what that leaves in the upper bytes is never read).
    struct Fast {
        const std::uint8_t* next;
        const std::uint8_t* end;
        std::uint64_t buf;
        std::uint32_t count;

        bool roomy() const { return end - next >= static_cast<std::ptrdiff_t>(kFastInput); }
        void refill() {
            std::uint64_t word;
            std::memcpy(&word, next, 8);
            if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
            buf |= word << (count & 63);
            next += 7 - ((count >> 3) & 7);
            count |= 56;
        }
        // Takes the bits of the symbol `entry` describes (its low byte, at most 28).
        void take(std::uint32_t entry) {
            buf >>= entry & 63;
            count -= entry;
        }
    };
    Fast fast() const { return {data_ + pos_, data_ + size_, buf_, count_}; }
    void resume(const Fast& f) {
        pos_ = static_cast<std::size_t>(f.next - data_);
        buf_ = f.buf;
        count_ = f.count & 0xff;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
};

// Decode tables. One look-up at the next `main` input bits gives a 32-bit entry:
//   bits 0-7    bits the symbol takes: its code and its extra bits
//   bits 8-11   the code's length, where the extra bits start
//   bits 12-15  the flags below
//   bits 16-31  the value: a literal byte, a length's or distance's base, a code-length symbol
// A code longer than `main` bits finds a sub-table entry (kSubtable: its start in the value,
// its index bits in bits 8-11) and looks again at the bits above the first `main`; the
// sub-table's entries give the whole code's length.
// Where the main bits hold two literals' codes whole, the literal/length table's entry gives
// both (kPair): the first byte in bits 16-23 and the second in bits 24-31, the two codes'
// bits in bits 0-7 and the first code's length in bits 8-11, for a decoder that takes only
// the first.
constexpr std::uint32_t kLiteral = 1u << 12;
constexpr std::uint32_t kSubtable = 1u << 13;
constexpr std::uint32_t kEndOfBlock = 1u << 14;
constexpr std::uint32_t kPair = kEndOfBlock;  // with kLiteral only
// A length whose extra bits are still to be added to the base in the value (bits 16-24). A
// length code whose extra bits fit in the main bits behind it has an entry for each of their
// values instead, whose value is the length itself.
constexpr std::uint32_t kLengthExtra = 1u << 31;
// No code starts with these bits (code length 0), or the code's symbol must not occur.
constexpr std::uint32_t kBad = 1u << 15;

// Ten bits for literals and lengths: with eleven, building the tables of a block (and pairing
// its literals) took longer than the longer codes' second look-ups that it saved, on text.
constexpr unsigned kLitBits = 10;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLengthBits = 7;  // code-length codes are at most 7 bits: no sub-tables

// A main table and the most its sub-tables can take: a group of codes that share their first
// `main` bits gets a sub-table as wide as the group's longest code needs, and every group has
// a symbol of its own (an incomplete code may give each long code a group).
constexpr std::size_t kLitTableSize = (std::size_t{1} << kLitBits) + 288 * (std::size_t{1} << (kMaxBits - kLitBits));
constexpr std::size_t kDistTableSize = (std::size_t{1} << kDistBits) + 32 * (std::size_t{1} << (kMaxBits - kDistBits));
constexpr std::size_t kCodeLengthTableSize = std::size_t{1} << kCodeLengthBits;

constexpr unsigned entry_bits(std::uint32_t e) { return e & 0xff; }
constexpr unsigned entry_code_length(std::uint32_t e) { return (e >> 8) & 15; }

// The entry's value plus its extra bits, read from `bits` at the symbol's start.
// (Lengths and distances have no flags, so the code length is all of bits 8 and up that a
// shift's count keeps.)
constexpr unsigned entry_value(std::uint32_t e, std::uint64_t bits) {
    return (e >> 16) + static_cast<unsigned>(low_bits(bits, entry_bits(e)) >> ((e >> 8) & 63));
}

#if VANTREL_INFLATE_BMI2
// The same for the loop's BMI2 build, whose mask is one instruction (BZHI keeps the bits below
// the entry's low byte). Written out, because GCC makes the mask of three instructions there,
// and only ever run where the processor has BMI2.
[[gnu::always_inline]] inline unsigned entry_value_bmi2(std::uint32_t e, std::uint64_t bits) {
    std::uint64_t low;
    asm("bzhi %q2, %1, %0" : "=r"(low) : "r"(bits), "r"(e));
    return (e >> 16) + static_cast<unsigned>(low >> ((e >> 8) & 63));
}
#endif

template <unsigned kMain>
inline std::uint32_t lookup(const std::uint32_t* table, std::uint64_t bits) {
    std::uint32_t e = table[bits & ((1u << kMain) - 1)];
    if (e & kSubtable) [[unlikely]]
        e = table[(e >> 16) + (static_cast<unsigned>(bits >> kMain) & ((1u << entry_code_length(e)) - 1))];
    return e;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Each symbol's entry before its code length is added: flags, value and extra-bit count.
// Literal/length symbols 286 and 287 (fixed code only) and distances 30 and 31 are bad.
constexpr std::array<std::uint32_t, 288> kLitEntries = [] {
    std::array<std::uint32_t, 288> e{};
    for (std::uint32_t s = 0; s < 256; ++s) e[s] = kLiteral | (s << 16);
    e[256] = kEndOfBlock;
    for (std::uint32_t i = 0; i < 29; ++i)
        e[257 + i] = (std::uint32_t{kLengthBase[i]} << 16) | kLengthExtraBits[i] | (kLengthExtraBits[i] ? kLengthExtra : 0);
    e[286] = e[287] = kBad;
    return e;
}();
constexpr std::array<std::uint32_t, 32> kDistEntries = [] {
    std::array<std::uint32_t, 32> e{};
    for (std::uint32_t i = 0; i < 30; ++i) e[i] = (std::uint32_t{kDistBase[i]} << 16) | kDistExtra[i];
    e[30] = e[31] = kBad;
    return e;
}();
constexpr std::array<std::uint32_t, 19> kCodeLengthEntries = [] {
    std::array<std::uint32_t, 19> e{};
    for (std::uint32_t s = 0; s < 19; ++s) e[s] = s << 16;
    return e;
}();

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
    std::array<std::uint8_t, 256> r{};
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned i = 0; i < 8; ++i) r[v] = static_cast<std::uint8_t>(r[v] | ((v >> i) & 1u) << (7 - i));
    return r;
}();

// The low `len` bits of `code` (up to 16) in the opposite order.
constexpr std::uint32_t reverse_bits(std::uint32_t code, unsigned len) {
    const std::uint32_t r16 = (std::uint32_t{kReversedBytes[code & 0xff]} << 8) | kReversedBytes[(code >> 8) & 0xff];
    return r16 >> (16 - len);
}

// Fills `table` for the canonical code of `lengths` (RFC 1951, 3.2.2), `entries[s]` giving
// symbol s's entry without its length. An over-subscribed code is refused; an incomplete one is
// taken, its unused bit patterns decoding as no code.
std::expected<void, FormatError> build(std::uint32_t* table, unsigned main_bits, std::span<const std::uint8_t> lengths,
                                       const std::uint32_t* entries) {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    for (auto len : lengths) ++count[len];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= count[len];
        if (left < 0) return std::unexpected(invalid("over-subscribed Huffman code"));
    }
    const std::uint32_t main_size = 1u << main_bits;
    // A complete code writes every main entry below.
    if (left > 0) std::fill(table, table + main_size, kBad);

    // Symbols in canonical order: by code length, then by value. Their codes count up through
    // this order, shifting left where the length grows.
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (unsigned len = 1; len <= kMaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
    const unsigned total = offs[kMaxBits + 1];
    std::array<std::uint16_t, 288> sorted;
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) sorted[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);

    // Codes longer than the main table, in canonical order: their bit-reversed codes and lengths.
    std::array<std::uint16_t, 288> long_rev;
    std::array<std::uint8_t, 288> long_len;
    std::array<std::uint16_t, 288> long_sym;
    unsigned longs = 0;
    std::uint32_t code = 0;
    unsigned code_len = total > 0 ? lengths[sorted[0]] : 0;
    for (unsigned i = 0; i < total; ++i, ++code) {
        const unsigned sym = sorted[i];
        const unsigned len = lengths[sym];
        code <<= len - code_len;
        code_len = len;
        const std::uint32_t rev = reverse_bits(code, len);
        const unsigned extra = entries[sym] & 0xff;
        if ((entries[sym] & kLengthExtra) && len + extra <= main_bits) {
            // One entry for each value of the extra bits (the bits after the code's), taking
            // them all: its code length is the whole, so that no extra bits are added again.
            const unsigned whole = len + extra;
            const std::uint32_t e = (entries[sym] & ~kLengthExtra & 0xffff'0000u) + whole + (whole << 8);
            for (std::uint32_t j = rev; j < main_size; j += 1u << len)
                table[j] = e + (static_cast<std::uint32_t>(low_bits(j >> len, extra)) << 16);
        } else if (len <= main_bits) {
            const std::uint32_t e = entries[sym] + len + (len << 8);
            for (std::uint32_t j = rev; j < main_size; j += 1u << len) table[j] = e;
        } else {
            long_rev[longs] = static_cast<std::uint16_t>(rev);
            long_len[longs] = static_cast<std::uint8_t>(len);
            long_sym[longs] = static_cast<std::uint16_t>(sym);
            ++longs;
        }
    }

    // Codes that share their first `main_bits` bits follow one another in canonical order, the
    // longest last: each group gets a sub-table indexed by the bits after those.
    std::uint32_t next_free = main_size;
    for (unsigned g = 0; g < longs;) {
        const std::uint32_t prefix = long_rev[g] & (main_size - 1);
        unsigned end = g + 1;
        while (end < longs && (long_rev[end] & (main_size - 1)) == prefix) ++end;
        const unsigned sub_bits = long_len[end - 1] - main_bits;
        const std::uint32_t sub_size = 1u << sub_bits;
        std::uint32_t* sub = table + next_free;
        table[prefix] = kSubtable | (next_free << 16) | (sub_bits << 8) | main_bits;
        next_free += sub_size;
        std::uint32_t filled = 0;
        for (unsigned k = g; k < end; ++k) filled += sub_size >> (long_len[k] - main_bits);
        if (filled < sub_size) std::fill(sub, sub + sub_size, kBad);
        for (unsigned k = g; k < end; ++k) {
            const unsigned len = long_len[k];
            const std::uint32_t e = entries[long_sym[k]] + len + (len << 8);
            for (std::uint32_t j = long_rev[k] >> main_bits; j < sub_size; j += 1u << (len - main_bits)) sub[j] = e;
        }
        g = end;
    }
    return {};
}

// Makes the literal/length table's main entries for two literals where their codes fit in
// the main bits together. From the top down, so that the second code's entry (at the index
// of the bits after the first code, a lower one) is still a single literal's when read.
void pair_literals(std::uint32_t* table) {
    for (std::uint32_t i = 1u << kLitBits; i-- > 0;) {
        const std::uint32_t first = table[i];
        if (!(first & kLiteral)) continue;
        const unsigned len = entry_bits(first);
        const std::uint32_t second = table[i >> len];
        if (!(second & kLiteral) || len + entry_bits(second) > kLitBits) continue;
        table[i] = (first & 0x00ff'ffffu) + kPair + ((second & 0x00ff'0000u) << 8) + entry_bits(second);
    }
}

// The next symbol's entry where the input may run out: truncated when its code or extra bits
// reach past the input's end, invalid when no code matches or the symbol must not occur.
// Inlined, so that the caller's bit reader can stay in registers.
template <unsigned kMain>
[[gnu::always_inline]] inline std::expected<std::uint32_t, FormatError> checked_entry(BitInput& in, const std::uint32_t* table,
                                                        const char* bad_symbol) {
    if (in.held() < 48) in.refill();
    const std::uint32_t e = lookup<kMain>(table, in.peek());
    if (e & kBad) [[unlikely]] {
        const unsigned len = entry_code_length(e);
        // With fewer bits than the longest code held, the bits that follow may still make one.
        if (len == 0)
            return std::unexpected(in.held() >= kMaxBits ? invalid("invalid Huffman code") : in.truncated());
        return std::unexpected(len > in.held() ? in.truncated() : invalid(bad_symbol));
    }
    // Of a pair of literals, only the first is taken here.
    const bool pair = (e & (kLiteral | kPair)) == (kLiteral | kPair);
    if ((pair ? entry_code_length(e) : entry_bits(e)) > in.held()) return std::unexpected(in.truncated());
    return e;
}

struct LitDistTables {
    std::uint32_t lit[kLitTableSize];
    std::uint32_t dist[kDistTableSize];
};

// The fixed code's tables, built once for every fixed block of every stream: rebuilding them
// per block made a stream of empty fixed blocks cost a table build per ten bits of input.
const LitDistTables& fixed_tables() {
    static const std::unique_ptr<LitDistTables> tables = [] {
        // RFC 1951 gives the fixed distance code 32 five-bit codes; 30 and 31 never occur in
        // valid data and are refused as distance symbols.
        std::array<std::uint8_t, 288> lit{};
        std::fill(lit.begin(), lit.begin() + 144, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        std::fill(lit.begin() + 280, lit.end(), 8);
        std::array<std::uint8_t, 32> dist{};
        dist.fill(5);
        auto t = std::make_unique<LitDistTables>();
        const bool built = build(t->lit, kLitBits, lit, kLitEntries.data()).has_value() &&
                           build(t->dist, kDistBits, dist, kDistEntries.data()).has_value();
        pair_literals(t->lit);
        assert(built);
        (void)built;
        return t;
    }();
    return *tables;
}

// The most one pass of the fast loop writes: two literals and a match.
constexpr std::size_t kMaxFastStep = 2 + 258;
// How far the match copies may write past the match's end (37 bytes at most).
constexpr std::size_t kCopyOvershoot = 40;
// Room kept free behind the output's end for the careful loop (one match) and the fast one.
constexpr std::size_t kSlack = 258 + kCopyOvershoot;
constexpr std::size_t kFastRoom = kMaxFastStep + kCopyOvershoot;
// The output's growth beyond that room (see `reserve`). Each growth zero-fills less than
// 2 KiB: the C library fills that much with vector stores, and more with a string
// instruction that was slower here (a tenth on long runs).
constexpr std::size_t kGrowStep = 1408;
static_assert(kGrowStep + kFastRoom + kSlack < 2048 && kGrowStep % 64 == 0);

inline std::uint64_t load8(const std::uint8_t* from) {
    std::uint64_t v;
    std::memcpy(&v, from, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}
// Sixteen bytes through a register: `from` may overlap `to` by less than sixteen bytes.
inline void copy16(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t v[16];
    std::memcpy(v, from, 16);
    std::memcpy(to, v, 16);
}
// The one or two literals of a main-table entry. Two bytes are stored either way: a single
// literal's second is zero, and the next byte written goes over it.
inline void put_literals(std::uint8_t*& op, std::uint32_t e) {
    auto bytes = static_cast<std::uint16_t>(e >> 16);
    if constexpr (std::endian::native == std::endian::big) bytes = std::byteswap(bytes);
    std::memcpy(op, &bytes, 2);
    op += 1 + ((e >> 14) & 1);  // kPair
}
inline void store8(std::uint8_t* to, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(to, &v, 8);
}

// Copies `length` (3 to 258) bytes from `distance` back to `p`, the source overlapping the
// destination when `distance < length`. They may write up to 37 bytes past the match, into
// the slack, and read up to 8 bytes past `p`.
inline void copy_match(std::uint8_t* p, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = p - distance;
    std::uint8_t* const end = p + length;
    if (distance >= 16) [[likely]] {
        // Each copy reads only bytes already written. (Eight bytes at a time: faster here
        // than sixteen, whose loads more often straddle the stores just made.)
        copy16(p, src);
        copy16(p + 16, src + 16);
        store8(p + 32, load8(src + 32));
        if (length > 40) {
            p += 40;
            src += 40;
            do {
                store8(p, load8(src));
                p += 8;
                src += 8;
            } while (p < end);
        }
        return;
    }
    // A period shorter than the copies: the period is read once, repeated in registers and
    // stored over and over, each store starting a whole number of periods after the last.
    // (Reading back what the last stores wrote would wait for them at every step.) Bytes read
    // past `p` are not yet the match's and are masked away.
    const std::uint64_t first = load8(src);
    if (distance >= 8) {
        // Sixteen bytes of the pattern: the period, then its start again.
        const unsigned tail = 8 * static_cast<unsigned>(distance - 8);
        const std::uint64_t second = (load8(src + 8) & ((std::uint64_t{1} << tail) - 1)) | (first << tail);
        const std::size_t step = distance == 8 ? 16 : distance;
        for (; p < end; p += step) {
            store8(p, first);
            store8(p + 8, second);
        }
        return;
    }
    // Eight bytes of the pattern; the factors repeat a period of d bytes at every d-th byte.
    static constexpr std::uint64_t kRepeat[8] = {0, 0x0101010101010101, 0x0001000100010001, 0x0001000001000001,
                                                 0x0000000100000001, 0x0000010000000001, 0x0001000000000001,
                                                 0x0100000000000001};
    static constexpr std::uint8_t kStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};
    const std::uint64_t pattern = (first & ((std::uint64_t{1} << (8 * distance)) - 1)) * kRepeat[distance];
    const std::size_t step = kStep[distance];
    for (; p < end; p += step) store8(p, pattern);
}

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
            final_ = (header & 1u) != 0;
            std::expected<void, FormatError> r;
            switch (header >> 1) {
                case 0: r = stored(); break;
                case 1: r = fixed(); break;
                case 2: r = dynamic(); break;
                default: return std::unexpected(invalid("reserved block type 3"));
            }
            if (!r) return std::unexpected(r.error());
            // A block's decoding may have gone on into the fixed blocks after it.
            if (final_) return in_.consumed();
        }
    }

    std::expected<void, FormatError> check_cap() const {
        if (size_ > max_) return std::unexpected(cap_error());
        return {};
    }
    FormatError cap_error() const {
        return FormatError::invalid(kInflateWhat, fmt::format("output passes the limit of {} bytes", max_));
    }

    // Makes room for the fast loop's step and the slack behind it, and some more. The vector's
    // length runs ahead of the bytes decoded (`size_`) and is cut back to them when decoding
    // stops. Its capacity grows geometrically. The growth zero-fills a small step at a time,
    // and the step behind it is fetched for writing while this one is decoded: a kept buffer
    // whose bytes have left the cache is then zero-filled from the cache, where a large fill
    // waited for its lines one after another (a tenth of the time on text).
    void reserve() {
        if (out_.size() - size_ >= kFastRoom + kSlack) return;
        out_.resize(size_ + kFastRoom + kSlack + kGrowStep);
        // Addresses only: a prefetch reads nothing and never faults, past the capacity too.
        const auto next = reinterpret_cast<std::uintptr_t>(out_.data() + out_.size());
        for (std::size_t at = 0; at < kGrowStep; at += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(next + at), 1);
    }

    std::expected<void, FormatError> stored() {
        // From the byte boundary on, the lengths and the data are whole bytes, read straight
        // from the input.
        in_.align_and_unread();
        const auto rest = in_.rest();
        if (rest.size() < 4) return std::unexpected(in_.truncated());
        const unsigned len = rest[0] | (unsigned{rest[1]} << 8);
        const unsigned nlen = rest[2] | (unsigned{rest[3]} << 8);
        if ((len ^ 0xffffu) != nlen) return std::unexpected(invalid("stored block length check failed"));
        if (rest.size() - 4 < len) return std::unexpected(in_.truncated());
        // Appended rather than copied into zero-filled room: a stored block is often large.
        out_.resize(size_);
        out_.insert(out_.end(), rest.begin() + 4, rest.begin() + 4 + len);
        size_ = out_.size();
        in_.skip(4 + len);
        return check_cap();
    }

    std::expected<void, FormatError> fixed() {
        const LitDistTables& t = fixed_tables();
        return codes(t.lit, t.dist);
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
        std::array<std::uint32_t, kCodeLengthTableSize> cl_table;
        if (auto r = build(cl_table.data(), kCodeLengthBits, cl_lengths, kCodeLengthEntries.data()); !r) return r;

        // One sequence for both codes: a repeat may run from the literal/length lengths into
        // the distance lengths.
        std::array<std::uint8_t, 286 + 30> lengths{};
        const unsigned total = nlit + ndist;
        unsigned index = 0;
        while (index < total) {
            auto entry = checked_entry<kCodeLengthBits>(in_, cl_table.data(), "invalid code-length code");
            if (!entry) return std::unexpected(entry.error());
            in_.drop(entry_bits(*entry));
            const unsigned sym = *entry >> 16;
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

        // Made once per stream, on its first dynamic block: too large for the stack.
        if (!tables_) tables_.reset(new LitDistTables);
        if (auto r = build(tables_->lit, kLitBits, std::span(lengths).first(nlit), kLitEntries.data()); !r) return r;
        pair_literals(tables_->lit);
        if (auto r = build(tables_->dist, kDistBits, std::span(lengths).subspan(nlit, ndist), kDistEntries.data()); !r)
            return r;
        return codes(tables_->lit, tables_->dist);
    }

    std::expected<void, FormatError> codes(const std::uint32_t* lit, const std::uint32_t* dist) {
#if VANTREL_INFLATE_BMI2
        static const bool bmi2 = __builtin_cpu_supports("bmi2");
        if (bmi2) return codes_bmi2(lit, dist);
#endif
        return codes_here<false>(lit, dist);
    }

#if VANTREL_INFLATE_BMI2
    // The same loop compiled for BMI2: shifts by a count in any register (the plain ones take
    // theirs in CL and are slower on the processors that have both) and the masks of a
    // length's and distance's extra bits in one instruction.
    [[gnu::target("bmi2"), gnu::noinline]] std::expected<void, FormatError> codes_bmi2(const std::uint32_t* lit,
                                                                                    const std::uint32_t* dist) {
        return codes_here<true>(lit, dist);
    }
#endif

    template <bool kBmi2>
    [[gnu::always_inline]] inline std::expected<void, FormatError> codes_here(const std::uint32_t* lit,
                                                                             const std::uint32_t* dist) {
        // The loop works on a copy of the bit reader whose address never escapes (the loop is
        // inlined here), so the compiler can keep it in registers across the byte stores to the
        // output, and a block's end hands it back with plain stores.
        BitInput in = in_;
        auto result = codes_with<kBmi2>(in, lit, dist);
        in_ = in;
        return result;
    }

    // Decodes a block's literals and matches up to its end-of-block code, and goes on through
    // the fixed-code blocks that follow it directly.
    template <bool kBmi2>
    [[gnu::always_inline]] inline std::expected<void, FormatError> codes_with(BitInput& in, const std::uint32_t* lit,
                                                                             const std::uint32_t* dist) {
        std::size_t size = size_;
        std::uint8_t* out = out_.data();
        std::size_t room = out_.size();
        const auto value = [](std::uint32_t e, std::uint64_t bits) {
#if VANTREL_INFLATE_BMI2
            if constexpr (kBmi2) return entry_value_bmi2(e, bits);
#endif
            return entry_value(e, bits);
        };
        // Hands the decoded length back to the object on every way out.
        struct Sync {
            Inflater& self;
            std::size_t& size;
            ~Sync() { self.size_ = size; }
        } sync{*this, size};

        // After an end-of-block code: true when the next block is a fixed one, its header taken.
        const auto next_fixed_block = [&] {
            if (final_ || !in.ensure(3) || ((in.peek() >> 1) & 3) != 1) return false;
            final_ = (in.take(3) & 1u) != 0;
            const LitDistTables& t = fixed_tables();
            lit = t.lit;
            dist = t.dist;
            return true;
        };

        for (;;) {
            if (room - size < kFastRoom + kSlack) [[unlikely]] {
                size_ = size;
                reserve();
                out = out_.data();
                room = out_.size();
            }

            // The fast loop: while the input has bytes for two wide refills and the output room
            // (and the cap) for a pass's bytes, nothing is checked per byte or per bit. Each
            // pass starts with 56 bits held and its first entry looked up in them (before the
            // last pass copied its match, so that the copy and the decoding overlap). It takes
            // up to two main-table entries of literals (ten bits each, one literal or two) and
            // looks the next entry up;
            // or a literal of a sub-table (15) and the next look-up (48 bits at most); or a
            // length (15 + 5, 42 bits at most), then, refilling only where fewer are left, the
            // distance (15 + 13) and the next look-up. (A third literal a pass was no faster,
            // and a refill before every distance a sixth slower on text.) A symbol's bits are
            // taken as soon as its entry is known; `bits` keeps them for a length's or
            // distance's extra bits. The output is written through a pointer, and the bounds
            // are those of the pointers, so that the loop's state fits in registers.
            const std::size_t fast_end = std::min(room - kFastRoom, max_ > kMaxFastStep ? max_ - kMaxFastStep : 0);
            BitInput::Fast f = in.fast();
            if (size < fast_end && f.roomy()) {
                std::uint8_t* op = out + size;
                std::uint8_t* const op_end = out + fast_end;
                const std::uint8_t* const in_end = f.end - BitInput::kFastInput;
                // Bytes behind the output that any distance may reach back over unchecked: all
                // of a window's length (the longest distance) once it is there.
                const std::size_t window = std::min<std::size_t>(size, 32768);
                // By reference: a fixed block taken on from here changes `lit`.
                const auto main = [&lit](std::uint64_t buf) { return lit[buf & ((1u << kLitBits) - 1)]; };
                f.refill();
                // The passes the input has bytes for, counted down instead of comparing the
                // input position at every pass: a pass refills at most twice, moving on by
                // at most seven bytes each time, and starts before `in_end` (the first one
                // as the loop always has).
                constexpr std::size_t kMaxPassInput = 14;
                const auto passes_for_input = [&]() -> std::size_t {
                    return f.next < in_end ? static_cast<std::size_t>(in_end - f.next - 1) / kMaxPassInput + 1 : 0;
                };
                std::size_t passes = std::max<std::size_t>(passes_for_input(), 1);
                std::uint32_t e = main(f.buf);
                do {
                    if (e & kLiteral) {
                        f.take(e);
                        put_literals(op, e);
                        e = main(f.buf);
                        if (e & kLiteral) {
                            f.take(e);
                            put_literals(op, e);
                            e = main(f.buf);
                            f.refill();
                            continue;
                        }
                    }
                    // A length, or one of the rare entries, told apart in one test: a length
                    // with its extra bits still to add is one of them.
                    std::uint64_t bits = f.buf;
                    unsigned length;
                    if (e & (kSubtable | kEndOfBlock | kBad | kLengthExtra)) [[unlikely]] {
                        if (e & kSubtable) {
                            e = lookup<kLitBits>(lit, f.buf);
                            if (e & kLiteral) {
                                f.take(e);
                                *op++ = static_cast<std::uint8_t>(e >> 16);
                                e = main(f.buf);
                                f.refill();
                                continue;
                            }
                        }
                        if (e & (kEndOfBlock | kBad)) {
                            // More bits than the longest code were held, all read from the input:
                            // a bad symbol's code, or bits that start no code, are errors as they
                            // stand.
                            size = static_cast<std::size_t>(op - out);
                            if (e & kBad)
                                return failed(entry_code_length(e) == 0 ? "invalid Huffman code"
                                                                        : "invalid literal/length code");
                            f.take(e);
                            // The next block's header is held too (31 bits or more are left
                            // behind an end-of-block code): a fixed block goes on here, with
                            // this pass's only refill.
                            if (final_ || ((f.buf >> 1) & 3) != 1) {
                                in.resume(f);
                                return {};
                            }
                            final_ = (f.buf & 1) != 0;
                            f.buf >>= 3;
                            f.count -= 3;
                            const LitDistTables& t = fixed_tables();
                            lit = t.lit;
                            dist = t.dist;
                            f.refill();
                            e = main(f.buf);
                            continue;
                        }
                        bits = f.buf;
                        f.take(e);
                        length = value(e & ~kLengthExtra, bits);
                    } else {
                        f.take(e);
                        length = e >> 16;
                    }
                    // The distance's main-table entry is looked up in the bits held (14 or more)
                    // before any refill, which then does not delay it; then 28 bits for the
                    // distance (15 + 13) and ten for the next look-up must be held.
                    std::uint32_t d = dist[f.buf & ((1u << kDistBits) - 1)];
                    if ((f.count & 0xff) < 28 + kLitBits) f.refill();
                    if (d & (kSubtable | kBad)) [[unlikely]] {
                        d = lookup<kDistBits>(dist, f.buf);
                        if (d & kBad) {
                            size = static_cast<std::size_t>(op - out);
                            return failed(entry_code_length(d) == 0 ? "invalid Huffman code" : "invalid distance code");
                        }
                    }
                    bits = f.buf;
                    f.take(d);
                    const std::size_t distance = value(d, bits);
                    if (distance > window && distance > static_cast<std::size_t>(op - out)) [[unlikely]] {
                        size = static_cast<std::size_t>(op - out);
                        return failed("distance before the start of the output");
                    }
                    e = main(f.buf);
                    f.refill();
                    // The refilled bits in a register before the copy: left to itself, GCC
                    // loads the input word early and merges it in after the copy, keeping the
                    // bits meanwhile on the stack, through which the next look-up then waits.
                    asm("" : "+r"(f.buf));
                    copy_match(op, distance, length);
                    op += length;
                } while (op < op_end && (--passes != 0 || (passes = passes_for_input()) != 0));
                size = static_cast<std::size_t>(op - out);
            }
            in.resume(f);

            // The careful step: one symbol, near the input's end, the output room's end or the
            // cap, or where the fast loop found something wrong.
            if (room - size < kSlack) continue;  // more room first
            auto e = checked_entry<kLitBits>(in, lit, "invalid literal/length code");
            if (!e) return std::unexpected(e.error());
            if (*e & kLiteral) {
                // A single literal's code length is all its bits; a pair's, the first's.
                in.drop(entry_code_length(*e));
                out[size++] = static_cast<std::uint8_t>(*e >> 16);
                if (size > max_) [[unlikely]] return std::unexpected(cap_error());
                continue;
            }
            if (*e & kEndOfBlock) {
                in.drop(entry_bits(*e));
                if (!next_fixed_block()) return {};
                continue;
            }
            const unsigned length = entry_value(*e & ~kLengthExtra, in.peek());
            in.drop(entry_bits(*e));
            auto d = checked_entry<kDistBits>(in, dist, "invalid distance code");
            if (!d) return std::unexpected(d.error());
            const std::size_t distance = entry_value(*d, in.peek());
            in.drop(entry_bits(*d));
            if (distance > size) return failed("distance before the start of the output");
            copy_match(out + size, distance, length);
            size += length;
            if (size > max_) [[unlikely]] return std::unexpected(cap_error());
        }
    }

    BitInput in_;
    std::vector<std::uint8_t>& out_;
    std::size_t size_;  // bytes of `out_` decoded so far (and held before the call)
    std::size_t max_;
    bool final_ = false;  // the block being decoded is the last
    std::unique_ptr<LitDistTables> tables_;  // the dynamic blocks' codes
};

}  // namespace

std::expected<std::size_t, FormatError> inflate_stream(std::span<const std::uint8_t> input,
                                                       std::vector<std::uint8_t>& output,
                                                       std::size_t max_output) {
    return Inflater(input, output, max_output).run();
}

}  // namespace vantrel
