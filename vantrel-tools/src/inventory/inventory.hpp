#pragma once
// `inventory` and `manifest`: a folder of the source game described file by file, without
// copying any of its content.

#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

// A Markdown table of every file (size, magic, entropy, digest prefix) and a histogram of
// extensions. Nothing is printed before every record is built.
std::expected<void, Error> run_inventory(const std::filesystem::path& folder, std::ostream& out);

// The data manifest TOML: the comment and variant lines first, then one [[file]] table per
// file in walk order.
std::expected<void, Error> run_manifest(const std::filesystem::path& folder, std::string_view variant,
                                        std::ostream& out);

// A TOML basic string: \" and \\, \b \t \n \f \r, \u00XX for the other control characters
// and DEL; every other character as it stands.
std::string toml_quoted(std::string_view text);

}  // namespace vantrel::tools
