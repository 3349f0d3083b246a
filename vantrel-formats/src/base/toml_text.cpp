#include "vantrel/base/toml_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vantrel {

std::string toml_float_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, res.ptr);
    // A whole number comes out with neither a point nor an exponent ("3", "-0"), which TOML
    // would read as an integer.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace vantrel
