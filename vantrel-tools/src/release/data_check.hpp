#pragma once
// `check`: every file under the data root either parses with the system's own readers or is a
// known file the system does not need.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

enum class CheckOutcome { Parsed, Documented, Failed, Unknown };

struct FileVerdict {
    CheckOutcome outcome = CheckOutcome::Unknown;
    std::string text;  // the summary, the note or the error; empty when unknown
};

// The note of a known file, by its rule path (relative to the root, "/" between folders); the
// path is compared in lower case.
std::optional<std::string_view> known_file_note(std::string_view rule_path);

enum class DataReader { CgArt, TblRom, BgmRom, EffectRom, Movie, Executable, TexRom, Parts, Route };

// The reader of a file by its rule path: only files below "install/" (compared as written) get
// one, chosen by the lower-cased file name.
std::optional<DataReader> reader_for(std::string_view rule_path);

// The verdict of the reader on a file's bytes: parsed with its summary, or failed.
FileVerdict parse_data_file(DataReader reader, std::span<const std::uint8_t> bytes);

// Prints FAILED and UNKNOWN lines (ok and doc lines too when verbose) and the summary. The value
// is true when no file failed and none is unknown; a walk failure is the error, before any line.
std::expected<bool, Error> run_check(const std::filesystem::path& root, bool verbose,
                                     std::ostream& out);

}  // namespace vantrel::tools
