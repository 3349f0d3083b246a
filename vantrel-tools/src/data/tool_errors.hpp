#pragma once
// The small error constructors that the tools commands share, so that the same failure reads
// the same in every command.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vantrel/base/error.hpp"

namespace vantrel::tools {

// On failure: an error whose message is `shown` (a path as text) with the failure as cause.
template <class T>
std::expected<T, Error> with_display_context(std::expected<T, Error> result, std::string_view shown) {
    if (result) return result;
    return std::unexpected(std::move(result.error()).context(std::string(shown)));
}

// The mark of an error that names the data file it is about (a route, say): a command that
// reads a trace does not put the trace's path above it, which would blame the wrong file.
struct NamesItsFile {};
inline bool names_its_file(const Error& e) { return e.find<NamesItsFile>() != nullptr; }

// On failure: the failure under `trace` (the trace's path as text), unless it names its own file.
template <class T>
std::expected<T, Error> with_trace_context(std::expected<T, Error> result, std::string_view trace) {
    if (result || names_its_file(result.error())) return result;
    return std::unexpected(std::move(result.error()).context(std::string(trace)));
}

// A process that could not be started, with the program path quoted.
Error with_starting_context(Error error, const std::filesystem::path& program);

// `message` with a number parse failure (its text) as the cause.
Error error_from_message(std::string message, std::string_view parse_error);

template <class T>
std::expected<T, Error> some_or_message(std::optional<T> value, std::string_view message) {
    if (value) return std::move(*value);
    return std::unexpected(Error(std::string(message)));
}
template <class T>
std::expected<T, Error> some_or_message(bool present, T value, std::string_view message) {
    if (present) return value;
    return std::unexpected(Error(std::string(message)));
}

// The word after an option, or "{option} needs a value".
std::expected<std::string, Error> needs_value_error(const std::optional<std::string>& next,
                                                    std::string_view option);

// "row {row}: column {name} missing".
Error column_missing(std::uint64_t row, std::string_view name);
template <class T>
std::expected<T, Error> column_missing_error(bool present, T value, std::uint64_t row,
                                             std::string_view name) {
    if (present) return value;
    return std::unexpected(column_missing(row, name));
}

// The app tick when the log plays `code`, else "the log never plays 0x{code:x}".
std::expected<std::uint64_t, Error> log_never_plays_error(bool found, std::uint64_t app_tick,
                                                          std::uint32_t code);

// A comparison that found nothing to compare: it proves nothing, so it is a failure.
Error nothing_compared();

Error short_pixel_data_error(const std::filesystem::path& path);

}  // namespace vantrel::tools
