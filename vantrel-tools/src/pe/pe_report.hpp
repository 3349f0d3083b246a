#pragma once
// `pe <file>`: a plain-text report of a PE32 program or library (headers, sections with their
// entropy, the linker's Rich block, imports, exports, resources and version strings), or a
// short summary of a 16-bit NE module.

#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

// The report of `bytes`, headed by `shown_path` as typed. Lines printed before an NE header
// turns out truncated stay printed.
std::expected<void, Error> write_pe_report(std::string_view shown_path,
                                           std::span<const std::uint8_t> bytes, std::ostream& out);

// What in a PE32 file that parses points past the file or holds no header at all: one line per
// finding, each one naming the file as `shown_path`, in report order.
std::vector<std::string> pe_damage(std::string_view shown_path, std::span<const std::uint8_t> bytes);

// The report on `out`, then a "warning: " line on `warnings` per finding of pe_damage; a file
// the reader refuses is the command's error.
std::expected<void, Error> run_pe_report(const std::string& path, std::ostream& out, std::ostream& warnings);

}  // namespace vantrel::tools
