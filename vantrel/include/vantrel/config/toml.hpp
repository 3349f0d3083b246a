#pragma once
// toml++, as every reader of the game's TOML files includes it, and the one way they parse.
//
// The packaged toml++ (3.3) breaks its own promises on some malformed documents, which a
// mistyped config.toml can be:
// - it asserts a condition that a table header with no key after the bracket ("[#]") breaks,
//   and then reports that very condition as a parse error; with assertions on, the program
//   would stop. The assertions are off here, in every file, since all include this header.
// - a character from U+00A1 up, met where it tests for white space (outside strings and
//   comments, which only a malformed document has, or after a line-ending backslash in a
//   multi-line string), runs into code it marks unreachable: undefined behaviour. parse_toml
//   hands it the document in ASCII alone (toml.cpp says how), which keeps its meaning.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif
#include <toml++/toml.h>

#include <expected>
#include <string>
#include <string_view>

namespace vantrel {

// The document, or toml++'s description of what is wrong with it.
std::expected<toml::table, std::string> parse_toml(std::string_view text);

}  // namespace vantrel
