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
// Its code is compiled once, in toml_library.cpp; every other source sees the declarations only
// (the library's whole parser and printer cost seconds of compile time in each that used them).
#define TOML_HEADER_ONLY 0
#include <toml++/toml.h>

#include <expected>
#include <string>
#include <string_view>

namespace vantrel {

// The document, or toml++'s description of what is wrong with it.
std::expected<toml::table, std::string> parse_toml(std::string_view text);

// One value in TOML syntax, as it stands after "key = ": a table as an inline table.
std::string toml_value_text(const toml::node& value);
// A whole document: root keys in sorted order, then the sub-tables as sections.
std::string toml_document_text(const toml::table& table);
// The TOML value of a bare or quoted key.
std::string toml_key_text(std::string_view key);

// Same type and same content: arrays element by element, tables key by key. Two NaNs are the
// same value here, so that a written NaN reads back as what was written.
bool same_toml_value(const toml::node& a, const toml::node& b);

}  // namespace vantrel
