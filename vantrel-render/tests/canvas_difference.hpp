#pragma once
// How two RGBA canvases differ, for a readable failure: empty when they are equal, else the
// count of differing pixels and the first of them.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vantrel::test {

inline std::string canvas_difference(std::span<const std::uint8_t> want, std::span<const std::uint8_t> got,
                                     std::size_t width) {
    if (want.size() != got.size()) return fmt::format("sizes {} and {}", want.size(), got.size());
    // Equal canvases are the common case: one pass over the bytes settles them, and the pixel
    // walk, many times slower in the sanitizer build, runs only for a failure.
    if (std::equal(want.begin(), want.end(), got.begin())) return {};
    std::size_t count = 0, first = want.size();
    for (std::size_t i = 0; i + 4 <= want.size(); i += 4)
        if (!std::equal(want.begin() + i, want.begin() + i + 4, got.begin() + i) && count++ == 0) first = i;
    if (count == 0) return "the canvases differ past their last whole pixel";
    const std::size_t p = first / 4;
    return fmt::format("{} pixels differ, first at ({}, {}): want {} {} {} {}, got {} {} {} {}", count, p % width,
                       p / width, want[first], want[first + 1], want[first + 2], want[first + 3], got[first],
                       got[first + 1], got[first + 2], got[first + 3]);
}

}  // namespace vantrel::test
