#pragma once
// Line parsers shared by the trace and layer-dump readers.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

// Rows of comma-separated fields: lines cut at "\n" (a "\r" just before it dropped), empty
// lines skipped, fields cut at every "," with no trimming and no quoting.
std::vector<std::vector<std::string>> split_csv_row(std::string_view text);

// Field n of an already split line as a signed 64-bit decimal; errors name the whole line.
std::expected<std::int64_t, Error> line_number_field(std::span<const std::string_view> fields,
                                                     std::string_view line, std::size_t n);

}  // namespace vantrel::tools
