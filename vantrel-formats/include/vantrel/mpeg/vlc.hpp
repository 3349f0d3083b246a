#pragma once
// Variable-length-code tables built from lists of code strings, decoded by one table lookup.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/mpeg/bits.hpp"

namespace vantrel::mpeg {

namespace detail {
// One code of a list: its bits (first character most significant) and length.
struct CodeBits {
    std::uint32_t code;
    std::uint32_t length;
};
// Code text to bits: white space (Unicode White_Space) is skipped, "1" is a one bit and any
// other character a zero bit. More than 32 bits is a broken invariant of the code lists.
CodeBits code_bits(std::string_view text);
// Stops the program: two codes of one list overlap.
[[noreturn]] void overlapping_code();
}  // namespace detail

// A decode table over every bit pattern of the longest code's length; a slot of length 0
// starts no code.
template <class T>
struct Vlc {
    struct Slot {
        T value{};
        std::uint8_t length = 0;
    };
    std::vector<Slot> entries;
    std::uint32_t bits = 1;
    // For a table wider than kFastBits: the slots of the codes of up to kFastBits bits,
    // indexed by the first kFastBits bits, length 0 where a longer code (or none) starts.
    // Short codes are by far the common ones, and this table stays in the nearest cache.
    static constexpr std::uint32_t kFastBits = 13;
    std::vector<Slot> fast;

    static Vlc build(std::span<const std::pair<std::string_view, T>> list) {
        std::vector<detail::CodeBits> codes;
        codes.reserve(list.size());
        Vlc v;
        v.bits = 0;
        for (const auto& [text, value] : list) {
            codes.push_back(detail::code_bits(text));
            if (codes.back().length > v.bits) v.bits = codes.back().length;
        }
        if (v.bits == 0) v.bits = 1;
        v.entries.assign(std::size_t{1} << v.bits, Slot{});
        for (std::size_t n = 0; n < list.size(); ++n) {
            const std::uint32_t shift = v.bits - codes[n].length;
            const std::size_t first = static_cast<std::size_t>(codes[n].code) << shift;
            const std::size_t count = std::size_t{1} << shift;
            for (std::size_t s = first; s < first + count; ++s) {
                if (v.entries[s].length != 0) detail::overlapping_code();
                v.entries[s] = Slot{list[n].second, static_cast<std::uint8_t>(codes[n].length)};
            }
        }
        if (v.bits > kFastBits) {
            v.fast.assign(std::size_t{1} << kFastBits, Slot{});
            for (std::size_t i = 0; i < v.fast.size(); ++i) {
                const Slot& s = v.entries[i << (v.bits - kFastBits)];
                if (s.length <= kFastBits) v.fast[i] = s;
            }
        }
        return v;
    }
    static Vlc build(std::initializer_list<std::pair<std::string_view, T>> list) {
        return build(std::span<const std::pair<std::string_view, T>>(list.begin(), list.size()));
    }

    // The value of the code at the reader's position, advancing past it; none, without
    // advancing, when the next `bits` bits start no code.
    [[gnu::always_inline]] std::optional<T> decode(BitReader& r) const {
        const Slot& s = slot(r.peek_bits(bits));
        if (s.length == 0) return std::nullopt;
        r.skip_bits(s.length);
        return s.value;
    }

    // The slot of the code that starts the `bits`-bit pattern `next`.
    [[gnu::always_inline]] const Slot& slot(std::uint32_t next) const {
        if (bits > kFastBits) {
            const Slot& f = fast[next >> (bits - kFastBits)];
            if (f.length != 0) return f;
        }
        return entries[next];
    }
};

}  // namespace vantrel::mpeg
