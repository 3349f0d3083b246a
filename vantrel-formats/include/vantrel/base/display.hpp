#pragma once
// The display forms of values in the system's messages and reports.
//
// Hex values use fmt's "{:#x}" directly ("0x0", "0x4b0000"); byte lists use byte_list().

#include <chrono>
#include <string>
#include <string_view>

namespace vantrel {

// A float's plain display: the shortest text that reads back to the same value, written
// out positionally (never with an exponent: "0.0000001", "100000000000000000000"), without
// a trailing ".0" ("60"), and "NaN", "inf", "-inf", "-0" for the special values. The
// float overload gives the shortest text for single precision.
std::string display_float(double v);
std::string display_float(float v);

// Fixed precision, "{:.N}": correctly rounded from the exact binary value, "NaN" and "inf"
// spelled as in display_float, "-0.00" for negative zero.
std::string display_fixed(double v, int digits);

// An elapsed time with `digits` decimals and a unit: seconds ("12.3s") from one second up,
// else "ms", "µs" or "ns" ("850.0ms"), each chosen by the exact count of nanoseconds.
// Negative durations show as their magnitude with a minus sign.
std::string display_duration(std::chrono::nanoseconds d, int digits);

// Exponent form, "{:.Ne}": one digit, N decimals, "e" and the bare exponent ("3.05e-5",
// "1.00e0", "-2.50e12"), correctly rounded; "NaN" and "inf" as in display_float.
std::string display_exponent(double v, int digits);

// A string in double quotes with escapes: \" \\ \n \r \t \0, other control characters as
// \u{hex}; everything else as it stands.
std::string quoted(std::string_view text);

}  // namespace vantrel
