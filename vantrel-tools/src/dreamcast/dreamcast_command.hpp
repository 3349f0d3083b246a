#pragma once
// The `dreamcast` command: `map` derives the Dreamcast map from the user's two releases (the
// map builder does the work), `exe` writes the PC-layout image of a Dreamcast executable for
// inspection.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/dreamcast/convert.hpp"

namespace vantrel::tools {

// Without a final line end.
std::string_view dreamcast_usage();

// `args` are the words after "dreamcast". `map_text` is the map `exe` lays the image out by.
std::expected<void, Error> run_dreamcast(std::span<const std::string> args, std::ostream& out,
                                         std::string_view map_text = dreamcast::builtin_dreamcast_map());

// A trace of the port's reads of the executable: lines starting with two hexadecimal numbers,
// address and length. The ranges come back sorted and merged where at most 16 bytes apart.
std::expected<std::vector<std::pair<std::uint32_t, std::uint32_t>>, Error> parse_read_ranges(std::string_view text);

// The function starts a folder of per-function files names ("401000_main.c"), ascending, each
// once; names that do not start with a hexadecimal number are passed over.
std::expected<std::vector<std::uint32_t>, Error> function_starts(const std::filesystem::path& folder);

// The bytes of the folder's first entry named `name` ignoring ASCII case.
std::expected<std::vector<std::uint8_t>, Error> read_named_file(const std::filesystem::path& folder,
                                                                std::string_view name);

}  // namespace vantrel::tools
