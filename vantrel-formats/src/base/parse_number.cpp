#include "vantrel/base/parse_number.hpp"

#include <cassert>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>
#include <type_traits>

namespace vantrel {

namespace {

constexpr const char* kIntEmpty = "cannot parse integer from empty string";
constexpr const char* kIntInvalid = "invalid digit found in string";
constexpr const char* kIntTooLarge = "number too large to fit in target type";
constexpr const char* kIntTooSmall = "number too small to fit in target type";
constexpr const char* kFloatEmpty = "cannot parse float from empty string";
constexpr const char* kFloatInvalid = "invalid float literal";

// The value of one digit character in any radix up to 36, or 36 and above for a character
// that is a digit in none.
unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
    return 99;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The shape of a decimal literal without its sign: digits, an optional '.' with digits,
// an optional exponent. `magnitude_at_least_one` tells, for a literal with a non-zero digit,
// whether its value is 1 or more; only a value that rounds to zero or to infinity needs it,
// and those lie far from 1 on either side.
struct DecimalShape {
    bool valid = false;
    bool magnitude_at_least_one = false;
};

DecimalShape scan_decimal(std::string_view s) {
    DecimalShape shape;
    std::size_t i = 0;
    const std::size_t int_begin = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    const std::size_t int_end = i;
    std::size_t frac_begin = i, frac_end = i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        frac_begin = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        frac_end = i;
    }
    if (int_end == int_begin && frac_end == frac_begin) return shape;
    // The exponent is read saturating: beyond a billion its exact value no longer matters.
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            negative = s[i] == '-';
            ++i;
        }
        const std::size_t exp_begin = i;
        while (i < s.size() && is_digit(s[i])) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == exp_begin) return shape;
        if (negative) exponent = -exponent;
    }
    if (i != s.size()) return shape;
    shape.valid = true;

    // Decimal position of the leading non-zero digit: the value is d.ddd × 10^position.
    std::int64_t position = 0;
    bool found = false;
    for (std::size_t k = int_begin; k < int_end && !found; ++k)
        if (s[k] != '0') {
            position = static_cast<std::int64_t>(int_end - k) - 1;
            found = true;
        }
    for (std::size_t k = frac_begin; k < frac_end && !found; ++k)
        if (s[k] != '0') {
            position = -static_cast<std::int64_t>(k - frac_begin) - 1;
            found = true;
        }
    shape.magnitude_at_least_one = found && position + exponent >= 0;
    return shape;
}

template <class F>
std::expected<F, std::string> parse_float(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string(kFloatEmpty));
    bool negative = false;
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    const auto signed_value = [negative](F v) { return negative ? -v : v; };
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return signed_value(std::numeric_limits<F>::infinity());
    if (equals_ignoring_case(body, "nan")) return signed_value(std::numeric_limits<F>::quiet_NaN());

    // from_chars takes forms this grammar refuses ("nan(...)") and refuses a leading '+', so
    // the sign is taken above, the shape is checked here, and from_chars only converts.
    const DecimalShape shape = scan_decimal(body);
    if (!shape.valid) return std::unexpected(std::string(kFloatInvalid));
    F value{};
    const char* const end = body.data() + body.size();
    const auto [ptr, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // The value rounds to zero or to infinity; from_chars leaves it unset.
        value = shape.magnitude_at_least_one ? std::numeric_limits<F>::infinity() : F{0};
    } else if (ec != std::errc{} || ptr != end) {
        return std::unexpected(std::string(kFloatInvalid));
    }
    return signed_value(value);
}

}  // namespace

template <class I>
std::expected<I, std::string> parse_int(std::string_view text, unsigned radix) {
    static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>);
    assert(radix >= 2 && radix <= 36);
    if (text.empty()) return std::unexpected(std::string(kIntEmpty));
    if ((text[0] == '+' || text[0] == '-') && text.size() == 1)
        return std::unexpected(std::string(kIntInvalid));
    std::string_view digits = text;
    bool negative = false;
    if (text[0] == '+') {
        digits.remove_prefix(1);
    } else if (text[0] == '-' && std::is_signed_v<I>) {
        negative = true;
        digits.remove_prefix(1);
    }
    // Digits are taken left to right and the first fault decides the error: a bad character
    // before an overflow is "invalid digit", an overflow before a bad character is the
    // overflow. Accumulating toward the sign's side keeps the most negative value reachable.
    using W = std::conditional_t<std::is_signed_v<I>, std::int64_t, std::uint64_t>;
    constexpr W kMax = static_cast<W>(std::numeric_limits<I>::max());
    constexpr W kMin = static_cast<W>(std::numeric_limits<I>::min());
    const W r = static_cast<W>(radix);
    W result = 0;
    for (char c : digits) {
        const unsigned d = digit_value(c);
        if (d >= radix) return std::unexpected(std::string(kIntInvalid));
        const W dw = static_cast<W>(d);
        if (negative) {
            // result × r − d ≥ min ⟺ result ≥ ⌈(min + d) / r⌉; division truncates toward
            // zero, which for a negative quotient is the ceiling.
            if (result < (kMin + dw) / r) return std::unexpected(std::string(kIntTooSmall));
            result = result * r - dw;
        } else {
            if (result > (kMax - dw) / r) return std::unexpected(std::string(kIntTooLarge));
            result = result * r + dw;
        }
    }
    return static_cast<I>(result);
}

std::expected<double, std::string> parse_f64(std::string_view text) { return parse_float<double>(text); }
std::expected<float, std::string> parse_f32(std::string_view text) { return parse_float<float>(text); }

template std::expected<std::int8_t, std::string> parse_int(std::string_view, unsigned);
template std::expected<std::uint8_t, std::string> parse_int(std::string_view, unsigned);
template std::expected<std::int16_t, std::string> parse_int(std::string_view, unsigned);
template std::expected<std::uint16_t, std::string> parse_int(std::string_view, unsigned);
template std::expected<std::int32_t, std::string> parse_int(std::string_view, unsigned);
template std::expected<std::uint32_t, std::string> parse_int(std::string_view, unsigned);
template std::expected<std::int64_t, std::string> parse_int(std::string_view, unsigned);
template std::expected<std::uint64_t, std::string> parse_int(std::string_view, unsigned);

}  // namespace vantrel
