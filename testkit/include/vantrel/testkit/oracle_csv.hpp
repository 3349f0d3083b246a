#pragma once
// Oracle traces written in code: a header of column names and rows of cells, floats as their
// bit patterns ("v:3f800000"), integers in decimal, cells left unset empty (which the reader
// takes as missing). Tests that use it say how their rows were made.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testkit {

class OracleCsv {
public:
    explicit OracleCsv(std::vector<std::string> columns);

    // Appends an empty row and returns its number.
    std::size_t add_row();
    std::size_t rows() const { return rows_.size(); }
    const std::vector<std::string>& columns() const { return columns_; }

    // Cells by column name; a name the header lacks throws std::invalid_argument.
    OracleCsv& set(std::size_t row, std::string_view column, std::int64_t v);
    OracleCsv& set(std::size_t row, std::string_view column, float v);
    OracleCsv& set_text(std::size_t row, std::string_view column, std::string text);
    const std::string& cell(std::size_t row, std::string_view column) const;

    // The file text, each line ended by `line_end`.
    std::string text(std::string_view line_end = "\n") const;

    static std::string float_cell(float v);

private:
    std::size_t index(std::string_view column) const;
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace vantrel::testkit
