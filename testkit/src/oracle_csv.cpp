/*
 * Builds CSV text in memory from a fixed list of columns and rows that are filled cell by cell.
 * add_row appends a row of empty cells and returns the index that the setters take; both set
 * overloads format their value and pass it to set_text. text writes the cells without quoting, so
 * a cell must not contain a comma or a line end.
 */
#include "vantrel/testkit/oracle_csv.hpp"

#include <bit>
#include <cstdio>
#include <stdexcept>

namespace vantrel::testkit {

OracleCsv::OracleCsv(std::vector<std::string> columns) : columns_(std::move(columns)) {}

std::size_t OracleCsv::add_row() {
    rows_.emplace_back(columns_.size());
    return rows_.size() - 1;
}

std::size_t OracleCsv::index(std::string_view column) const {
    // The last of equal names, as the reader resolves them.
    for (std::size_t k = columns_.size(); k-- > 0;)
        if (columns_[k] == column) return k;
    throw std::invalid_argument("oracle csv: no column " + std::string(column));
}

OracleCsv& OracleCsv::set(std::size_t row, std::string_view column, std::int64_t v) {
    return set_text(row, column, std::to_string(v));
}

OracleCsv& OracleCsv::set(std::size_t row, std::string_view column, float v) {
    return set_text(row, column, float_cell(v));
}

OracleCsv& OracleCsv::set_text(std::size_t row, std::string_view column, std::string text) {
    // A row that was not added throws std::out_of_range and an unknown column
    // std::invalid_argument, so a mistyped name cannot go unnoticed.
    rows_.at(row)[index(column)] = std::move(text);
    return *this;
}

const std::string& OracleCsv::cell(std::size_t row, std::string_view column) const {
    return rows_.at(row)[index(column)];
}

std::string OracleCsv::float_cell(float v) {
    char buf[16];
    // Writes the bits of the float, not a decimal value, so nothing is lost to rounding and -0
    // stays distinct from 0. 1.0f becomes v:3f800000, which with its terminator takes 11 of the 16
    // bytes.
    std::snprintf(buf, sizeof buf, "v:%08x", static_cast<unsigned>(std::bit_cast<std::uint32_t>(v)));
    return buf;
}

std::string OracleCsv::text(std::string_view line_end) const {
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t k = 0; k < cells.size(); ++k) {
            if (k) out += ',';
            out += cells[k];
        }
        out += line_end;
    };
    line(columns_);
    for (const auto& r : rows_) line(r);
    return out;
}

}  // namespace vantrel::testkit
