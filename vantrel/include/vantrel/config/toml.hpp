#pragma once
// toml++, as every reader of the game's TOML files includes it.
//
// Its parser asserts some conditions that a malformed document breaks (a table header with no
// key after the bracket, such as "[#]") and then reports the same condition as a parse error.
// With assertions on, a mistyped config.toml would stop the program; with the assertions off
// the document is refused like any other. Included only through this header, so that every
// file sees toml++'s inline code with the same definition.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif
#include <toml++/toml.h>
