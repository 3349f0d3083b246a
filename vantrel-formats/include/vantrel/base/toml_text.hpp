#pragma once
// The one spelling of a float in the TOML files the programs write (config.toml, mark.toml,
// pack.toml): every writer formats its floats here, never through a TOML library's own
// float formatting.

#include <string>

namespace vantrel {

// A double as a TOML float: the shortest text that reads back to the same value ("0.1",
// "5e-324", "1.7976931348623157e+308"), with ".0" after a whole number so that it stays a
// float ("3.0", "-0.0"); "inf", "-inf" and "nan" for the special values.
std::string toml_float_text(double v);

}  // namespace vantrel
