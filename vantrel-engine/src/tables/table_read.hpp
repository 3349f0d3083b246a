#pragma once
// Shared steps of the table loaders: fetch a table's bytes as one labelled reader, then read
// it value by value.

#include <cstdint>
#include <expected>
#include <utility>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/reader.hpp"

// Returns the error of an expected from the enclosing function, else binds its value.
#define VANTREL_ENGINE_TRY(var, expr)                                          \
    auto var##_r = (expr);                                                     \
    if (!var##_r) return std::unexpected(std::move(var##_r.error()));          \
    auto var = std::move(*var##_r)

// Returns the error of an expected<void> from the enclosing function.
#define VANTREL_ENGINE_CHECK(expr)                                             \
    do {                                                                       \
        auto check_r_ = (expr);                                                \
        if (!check_r_) return std::unexpected(std::move(check_r_.error()));    \
    } while (false)

namespace vantrel::engine::detail {

// `count` values of type T read with `read` at offsets 0, stride, 2 × stride … into `out`.
template <class Out, class Read>
std::expected<void, FormatError> read_each(const Reader& r, std::size_t stride, Out& out,
                                           Read read) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto v = read(r, i * stride);
        if (!v) return std::unexpected(std::move(v.error()));
        out[i] = *v;
    }
    return {};
}

inline auto u16_reader() {
    return [](const Reader& r, std::size_t at) { return r.u16_at(at); };
}
inline auto i16_reader() {
    return [](const Reader& r, std::size_t at) { return r.i16_at(at); };
}
inline auto u32_reader() {
    return [](const Reader& r, std::size_t at) { return r.u32_at(at); };
}
inline auto f32_reader() {
    return [](const Reader& r, std::size_t at) { return r.f32_at(at); };
}

}  // namespace vantrel::engine::detail
