#pragma once
// Cue and GD-ROM (.gdi) sheets, reduced to the one answer the import needs: the file that
// holds the game's data track and its sector layout.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/formats/format_error.hpp"

namespace vantrel::disc {

// The sheet's bytes as text: UTF-8 when they are valid UTF-8 (after a dropped UTF-8 mark),
// else by the leading mark (UTF-8, UTF-16LE, UTF-16BE) or Shift_JIS without one. Malformed
// sequences become U+FFFD; it never fails.
std::string decode_sheet_text(std::span<const std::uint8_t> bytes);

// The data track of a cue sheet: the first data TRACK of the high-density area when the
// sheet marks one ("REM HIGH-DENSITY AREA"), else of the whole sheet. Errors: "cue sheet".
struct CueSheet {
    std::string file;              // as the sheet names it; see sheet_file_name
    std::size_t sector_size = 0;   // 2048 or 2352
    std::size_t data_offset = 0;   // 0, 16 (raw mode 1) or 24 (raw mode 2 form 1)

    static std::expected<CueSheet, FormatError> parse(std::span<const std::uint8_t> bytes);
};

// The first data track (type 4) at sector 45000 or later of a .gdi sheet. Errors: "gdi sheet".
struct GdiSheet {
    std::string file;
    std::size_t sector_size = 0;
    std::size_t data_offset = 0;

    static std::expected<GdiSheet, FormatError> parse(std::span<const std::uint8_t> bytes);
};

// The final component of a sheet's file name, split at "/" and "\", which is the only part the
// import looks up (in the sheet's own folder): a name from a sheet never reaches the file
// system as a path. Empty when nothing usable is left ("", ".", "..", or a trailing separator).
std::string sheet_file_name(std::string_view file);

}  // namespace vantrel::disc
