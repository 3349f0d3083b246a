#pragma once
// Number parsing with the exact failure texts the system's messages use:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type",
// "cannot parse float from empty string", "invalid float literal".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantrel {

// Decimal digits with an optional leading '+' (or '-' for signed types); nothing else, no
// white space. `radix` 2 to 36.
template <class I>
std::expected<I, std::string> parse_int(std::string_view text, unsigned radix = 10);

// Decimal floats: optional sign, digits with an optional '.', optional exponent; "inf",
// "infinity" and "nan" in any case. Correctly rounded.
std::expected<double, std::string> parse_f64(std::string_view text);
std::expected<float, std::string> parse_f32(std::string_view text);

extern template std::expected<std::int8_t, std::string> parse_int(std::string_view, unsigned);
extern template std::expected<std::uint8_t, std::string> parse_int(std::string_view, unsigned);
extern template std::expected<std::int16_t, std::string> parse_int(std::string_view, unsigned);
extern template std::expected<std::uint16_t, std::string> parse_int(std::string_view, unsigned);
extern template std::expected<std::int32_t, std::string> parse_int(std::string_view, unsigned);
extern template std::expected<std::uint32_t, std::string> parse_int(std::string_view, unsigned);
extern template std::expected<std::int64_t, std::string> parse_int(std::string_view, unsigned);
extern template std::expected<std::uint64_t, std::string> parse_int(std::string_view, unsigned);

}  // namespace vantrel
