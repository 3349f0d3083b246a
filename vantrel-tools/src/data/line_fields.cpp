/*
 * Cuts trace text into rows of owned strings and reads one field of a line as an integer. The two
 * functions do not call each other: the number reader takes views that its caller has already
 * split, and the whole line only for its messages.
 */
#include "data/line_fields.hpp"

#include <fmt/format.h>

#include "vantrel/base/parse_number.hpp"

namespace vantrel::tools {

std::vector<std::vector<std::string>> split_csv_row(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        // Done before the empty check, so a line holding only "\r\n" is skipped too. Skipped lines
        // leave no row, so a row's index can be lower than its line's.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = line.find(',', from);
            if (comma == std::string_view::npos) {
                // The rest after the last comma is a field even when empty: "a,,b," gives "a", "",
                // "b", "".
                fields.emplace_back(line.substr(from));
                break;
            }
            fields.emplace_back(line.substr(from, comma - from));
            from = comma + 1;
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}

std::expected<std::int64_t, Error> line_number_field(std::span<const std::string_view> fields,
                                                     std::string_view line, std::size_t n) {
    // n counts from 0, so a line of three fields fails here from n = 3.
    if (n >= fields.size()) return std::unexpected(Error(fmt::format("short line: {}", line)));
    auto value = parse_int<std::int64_t>(fields[n]);
    if (!value)
        return std::unexpected(Error(value.error()).context(fmt::format("bad number in: {}", line)));
    return *value;
}

}  // namespace vantrel::tools
