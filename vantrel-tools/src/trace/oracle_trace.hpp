#pragma once
// Oracle traces: CSV recordings of the source game's variables, one line per captured frame,
// read into memory with typed access by row and column name, and what every comparing
// command shares: the notch-history test, the physics readout under trace column names and
// the per-column tally.
//
// Cells are held in a compact form (a kind byte and a 32-bit payload each, integers beyond
// 32 bits in a side list), so that a trace of a few hundred thousand rows of a hundred and
// more columns stays a few hundred megabytes. Commands resolve the names they read to
// positions once (`column`) and read cells by position in their loops.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/engine/physics.hpp"

namespace vantrel::tools::trace {

struct TraceValue {
    enum class Kind : std::uint8_t { Missing, Int, Float };
    Kind kind = Kind::Missing;
    std::int64_t i = 0;  // Int
    float f = 0;         // Float: the logged bit pattern

    static TraceValue make_int(std::int64_t v) { return {Kind::Int, v, 0}; }
    static TraceValue make_float(float v) { return {Kind::Float, 0, v}; }
    static TraceValue missing() { return {}; }
    // "x:3f800000" is the float of that bit pattern, "42" an integer, anything else missing.
    static TraceValue parse(std::string_view cell);

    bool is_int() const { return kind == Kind::Int; }
    bool is_float() const { return kind == Kind::Float; }
    bool is_missing() const { return kind == Kind::Missing; }
    // An Int converted to the nearest f32, a Float as logged, nothing for Missing.
    std::optional<float> as_f32() const;

    // Same kind and value; floats by bit pattern.
    bool operator==(const TraceValue& o) const;
};

// "Int(3)", "Float(1.0)", "Missing".
std::string debug_text(const TraceValue& v);

// A column position resolved once; empty when the header has no such name.
using Column = std::optional<std::uint32_t>;

class OracleTrace {
public:
    std::unordered_map<std::string, std::uint32_t> header;

    Column column(std::string_view name) const;
    bool has_column(std::string_view name) const { return column(name).has_value(); }
    std::size_t row_count() const { return row_start_.empty() ? 0 : row_start_.size() - 1; }

    TraceValue value(std::size_t row, std::string_view name) const { return value(row, column(name)); }
    TraceValue value(std::size_t row, Column col) const;

    // A cell as f32 (an Int converted), or "row {}: column {} missing".
    std::expected<float, Error> float_value(std::size_t row, std::string_view name) const {
        return float_value(row, column(name), name);
    }
    std::expected<float, Error> float_value(std::size_t row, Column col, std::string_view name) const;
    // The integer of an Int cell; a Float cell is "missing" too.
    std::expected<std::int64_t, Error> int_value(std::size_t row, std::string_view name) const {
        return int_value(row, column(name), name);
    }
    std::expected<std::int64_t, Error> int_value(std::size_t row, Column col, std::string_view name) const;

    // The low 32 bits of an Int `global_tick`, minus 1, wrapping.
    std::optional<std::uint32_t> global_tick_before(std::size_t row) const;

    // Building, for the reader.
    void add_cell(const TraceValue& v);
    void end_row();
    std::size_t cells_in_row(std::size_t row) const {
        return static_cast<std::size_t>(row_start_[row + 1] - row_start_[row]);
    }
    std::size_t column_count() const { return columns_; }
    void set_column_count(std::size_t n) { columns_ = n; }
    std::size_t cell_memory() const;

private:
    enum CellKind : std::uint8_t { kMissing, kInt32, kFloat, kWide };
    std::vector<std::uint8_t> kinds_;
    std::vector<std::uint32_t> payload_;
    std::vector<std::int64_t> wide_;
    std::vector<std::uint64_t> row_start_{0};
    std::size_t columns_ = 0;
};

// Reads the file named by `path` (as typed: it is the message of a read failure).
std::expected<OracleTrace, Error> read_oracle_trace(std::string_view path);
// The same from text already in memory.
std::expected<OracleTrace, Error> parse_oracle_trace(std::string_view text);

// Whether `t_last_power`/`t_last_brake` hold the notches of the row before (true) or of the
// same row (false), decided by the first driving row pair where a notch changed.
bool last_notch_lags(const OracleTrace& trace);

struct ReadoutValue {
    const char* name;
    float value;
};
inline constexpr std::size_t kReadoutCount = 25;
std::array<ReadoutValue, kReadoutCount> physics_readout(const engine::Physics& p);

struct ColumnStat {
    std::optional<std::string> first;
    std::string name;
    std::uint64_t compared = 0;
    std::uint64_t mismatched = 0;
};

// One comparison booked under `name` (appended when new); `first` is formed only when it is
// the first mismatch of the name.
template <class MakeText>
void record_stat(std::vector<ColumnStat>& stats, std::string_view name, bool matched, MakeText&& text) {
    ColumnStat* s = nullptr;
    for (auto& e : stats)
        if (e.name == name) { s = &e; break; }
    if (s == nullptr) {
        stats.push_back(ColumnStat{std::nullopt, std::string(name), 0, 0});
        s = &stats.back();
    }
    ++s->compared;
    if (!matched) {
        ++s->mismatched;
        if (!s->first) s->first = text();
    }
}

// Keeps the tallies of columns the trace logs, and "phase".
void retain_logged_stats(std::vector<ColumnStat>& stats, const OracleTrace& trace);

// A value held by an Int cell narrowed to i32, with the conversion texts.
std::expected<std::int32_t, Error> to_i32(std::int64_t v);

}  // namespace vantrel::tools::trace
