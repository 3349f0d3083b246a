#pragma once
// `strings` and `pack-rgba`: the two small release-analysis commands.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "main/command_args.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel::tools {

// One line of the listing: the offset in at least 8 lower-case hex digits, two spaces, the
// text with each line feed shown as "\n"; a newline ends it.
std::string strings_line(std::uint64_t offset, std::string_view text);

std::expected<void, Error> run_strings(const StringsOptions& options, std::ostream& out);

// `args` as the dispatcher has them ("pack-rgba", input, output): the output operand is looked
// at only after the input is decoded and packed.
std::expected<void, Error> run_pack_rgba(Args args, std::ostream& out);

}  // namespace vantrel::tools
