/*
 * Turns floating-point numbers, durations and strings into display text. The number functions
 * answer NaN and infinities themselves, then have std::to_chars write the digits into a stack
 * buffer and differ in how they lay them out. A duration picks its unit first and sends the scaled
 * value through the fixed-point function. Nothing is kept between calls.
 */
#include "vantrel/base/display.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace vantrel {

namespace {

// Lays out the shortest digits that std::to_chars chooses, in positional notation.
template <class F>
std::string display_shortest(F v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // The shortest scientific form of a double takes at most 24 characters, so it fits and res.ec
    // goes unchecked.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // sci is "[-]d[.ddd]e[+-]xx"
    bool negative = !sci.empty() && sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    // The copy gives atoi its terminating null; atoi accepts the plus sign of "+20".
    int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    // Negative zero keeps its sign: "-0".
    if (digits == "0") return out + "0";
    // The value is 0.digits * 10^(exp + 1).
    const int point = exp + 1;
    const int n = static_cast<int>(digits.size());
    // 0.00015 has digits "15" and exp -4, so point is -3 and three zeros precede the digits.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        // 1.5e20 has point 21 and n 2: 19 zeros complete the integer, without a decimal point.
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace

std::string display_float(double v) { return display_shortest(v); }
// The shortest digits depend on the type: 0.1f gives "0.1", but widened to double it would give
// "0.10000000149011612".
std::string display_float(float v) { return display_shortest(v); }

std::string display_fixed(double v, int digits) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    // The largest double has 309 integer digits, so with sign and point the buffer still holds 89
    // decimals; longer text falls back to fmt.
    if (res.ec != std::errc()) return fmt::format("{:.{}f}", v, digits);
    return std::string(buf, res.ptr);
}

std::string display_duration(std::chrono::nanoseconds d, int digits) {
    const std::int64_t ns = d.count();
    // The magnitude, so that the unit does not depend on the sign.
    const std::uint64_t mag = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    const std::string sign = ns < 0 ? "-" : "";
    const double v = static_cast<double>(mag);
    // The unit is chosen before rounding: 999'999 ns with 2 digits gives "1000.00µs", not
    // "1.00ms".
    if (mag >= 1'000'000'000) return sign + display_fixed(v / 1e9, digits) + "s";
    if (mag >= 1'000'000) return sign + display_fixed(v / 1e6, digits) + "ms";
    if (mag >= 1'000) return sign + display_fixed(v / 1e3, digits) + "\u00b5s";
    return sign + display_fixed(v, digits) + "ns";
}

std::string display_exponent(double v, int digits) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits);
    std::string text = res.ec == std::errc() ? std::string(buf, res.ptr) : fmt::format("{:.{}e}", v, digits);
    // The library writes "3.05e-05": the exponent loses its plus sign and leading zeros.
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string_view exponent = std::string_view(text).substr(e + 1);
    const bool negative = exponent.starts_with('-');
    if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    // One exponent digit is always left, so 1.0 with 0 digits gives "1e0".
    return mantissa + (negative ? "e-" : "e") + std::string(exponent);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                // c is unsigned, so UTF-8 bytes from 0x80 up pass through unchanged; as negative
                // chars they would be escaped here.
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

}  // namespace vantrel
