/*
 * Builds the errors whose wording the commands share. Some functions return a bare Error for the
 * caller to wrap; others take the outcome of a lookup and return either its value or the error, so
 * a caller can pass the result straight on.
 */
#include "data/tool_errors.hpp"

#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"

namespace vantrel::tools {

Error with_starting_context(Error error, const std::filesystem::path& program) {
    return std::move(error).context(
        fmt::format("starting {} (is it on PATH? see --tool)", vantrel::quoted(path_text(program))));
}

Error error_from_message(std::string message, std::string_view parse_error) {
    // The parse failure becomes the inner error and the message goes on top as its context, so the
    // cause stays readable below it.
    return Error(std::string(parse_error)).context(std::move(message));
}

std::expected<std::string, Error> needs_value_error(const std::optional<std::string>& next,
                                                    std::string_view option) {
    // Only an absent word fails; an empty string that is present counts as a value.
    if (next) return *next;
    return std::unexpected(Error(fmt::format("{} needs a value", option)));
}

Error nothing_compared() { return Error("nothing was compared: the trace holds no value the comparison reads"); }

Error column_missing(std::uint64_t row, std::string_view name) {
    return Error(fmt::format("row {}: column {} missing", row, name));
}

std::expected<std::uint64_t, Error> log_never_plays_error(bool found, std::uint64_t app_tick,
                                                          std::uint32_t code) {
    // The flag alone decides, so tick 0 is a valid answer and app_tick is ignored when nothing was
    // found.
    if (found) return app_tick;
    return std::unexpected(Error(fmt::format("the log never plays {:#x}", code)));
}

Error short_pixel_data_error(const std::filesystem::path& path) {
    return Error(fmt::format("{}: short pixel data", path_text(path)));
}

}  // namespace vantrel::tools
