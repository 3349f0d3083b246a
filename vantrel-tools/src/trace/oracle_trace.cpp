/*
 * Turns the CSV text of a trace into compact cell storage and gives the cells back as typed
 * values. Reading checks the bytes as UTF-8, takes the first line as the header, then parses each
 * cell, adds it to the row being built and closes the row. kinds_ and payload_ run in parallel
 * over all cells, wide_ holds integers too large for the payload, and row_start_ marks where rows
 * begin; lookups rely on the four agreeing. The remaining functions serve comparisons: they settle
 * which row's notch is logged, lay out engine state under column names and filter tallies.
 */
#include "trace/oracle_trace.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "data/tool_errors.hpp"
#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"

namespace vantrel::tools::trace {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One leading plus is allowed. The limit is on the value and not on the digit count, so leading
// zeros pass, and testing it after each digit keeps v far below the 64-bit range.
std::optional<std::uint32_t> parse_hex32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulated as a magnitude, so that the most negative value reads too.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Asks whether v * 10 + d would pass the limit without computing it. With v at
        // 922337203685477580, a positive number may still end in 7 but not in 8, and a negative
        // one may end in 8.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // Negated while unsigned, where wrapping is defined: a magnitude of 2^63 stays 2^63 and
    // converts to the most negative value, which a signed negation could not reach.
    if (negative) return static_cast<std::int64_t>(0 - v);
    return static_cast<std::int64_t>(v);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Each length has a smallest code point it may carry, so C0 80, which decodes to 0, is
        // refused as overlong. ED A0 80 decodes to 0xD800, a surrogate, and the four-byte lead
        // mask also admits values above 0x10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool has_driving_bit(const TraceValue& v) { return v.is_int() && (v.i & 0x200) != 0; }

}  // namespace

// A colon alone decides that the cell is a float: the text before it is ignored, and bad hex after
// it gives missing with no second try as an integer. An empty cell has no digits and ends as
// missing too.
TraceValue TraceValue::parse(std::string_view cell) {
    if (const auto colon = cell.find(':'); colon != std::string_view::npos) {
        if (const auto bits = parse_hex32(cell.substr(colon + 1)))
            return make_float(std::bit_cast<float>(*bits));
        return missing();
    }
    if (const auto v = parse_i64(cell)) return make_int(*v);
    return missing();
}

std::optional<float> TraceValue::as_f32() const {
    if (kind == Kind::Int) return static_cast<float>(i);
    if (kind == Kind::Float) return f;
    return std::nullopt;
}

// Comparing bits makes 0.0 and -0.0 differ and a NaN equal to another of the same pattern. An Int
// 1 and a Float 1.0 differ by kind, and two missing values are equal.
bool TraceValue::operator==(const TraceValue& o) const {
    if (kind != o.kind) return false;
    if (kind == Kind::Int) return i == o.i;
    if (kind == Kind::Float) return std::bit_cast<std::uint32_t>(f) == std::bit_cast<std::uint32_t>(o.f);
    return true;
}

std::string debug_text(const TraceValue& v) {
    switch (v.kind) {
        case TraceValue::Kind::Int: return fmt::format("Int({})", v.i);
        case TraceValue::Kind::Float: {
            std::string text = display_float(v.f);
            const bool finite = text.find_first_of("Ni") == std::string::npos;
            if (finite && text.find('.') == std::string::npos) text += ".0";
            return fmt::format("Float({})", text);
        }
        case TraceValue::Kind::Missing: break;
    }
    return "Missing";
}

Column OracleTrace::column(std::string_view name) const {
    const auto it = header.find(std::string(name));
    if (it == header.end()) return std::nullopt;
    return it->second;
}

TraceValue OracleTrace::value(std::size_t row, Column col) const {
    if (!col || row >= row_count()) return TraceValue::missing();
    const std::uint64_t start = row_start_[row];
    // Rows may be shorter than the header. With row_start_ at 0, 3, 5, row 1 has two cells, and
    // without this test its column 2 would land on index 5, where the next row begins.
    if (*col >= row_start_[row + 1] - start) return TraceValue::missing();
    const std::size_t at = static_cast<std::size_t>(start + *col);
    switch (kinds_[at]) {
        case kInt32: return TraceValue::make_int(static_cast<std::int32_t>(payload_[at]));
        case kFloat: return TraceValue::make_float(std::bit_cast<float>(payload_[at]));
        case kWide: return TraceValue::make_int(wide_[payload_[at]]);
        default: return TraceValue::missing();
    }
}

std::expected<float, Error> OracleTrace::float_value(std::size_t row, Column col,
                                                     std::string_view name) const {
    const auto v = value(row, col).as_f32();
    if (!v) return std::unexpected(column_missing(row, name));
    return *v;
}

std::expected<std::int64_t, Error> OracleTrace::int_value(std::size_t row, Column col,
                                                          std::string_view name) const {
    const TraceValue v = value(row, col);
    if (!v.is_int()) return std::unexpected(column_missing(row, name));
    return v.i;
}

std::optional<std::uint32_t> OracleTrace::global_tick_before(std::size_t row) const {
    const TraceValue v = value(row, "global_tick");
    if (!v.is_int()) return std::nullopt;
    // Narrowing goes through unsigned and keeps the low 32 bits for negative values too; a logged
    // 0 yields 0xFFFFFFFF.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.i)) - 1u;
}

// Each kind pushes one kind byte and one payload, which keeps the two lists in step. The cell
// belongs to no row until end_row is called.
void OracleTrace::add_cell(const TraceValue& v) {
    switch (v.kind) {
        case TraceValue::Kind::Int:
            if (v.i >= std::numeric_limits<std::int32_t>::min() && v.i <= std::numeric_limits<std::int32_t>::max()) {
                kinds_.push_back(kInt32);
                payload_.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(v.i)));
            } else {
                kinds_.push_back(kWide);
                // The index is taken before the push, so it is the place the number is about to
                // get: the first wide value, say 3000000000, stores payload 0.
                payload_.push_back(static_cast<std::uint32_t>(wide_.size()));
                wide_.push_back(v.i);
            }
            break;
        case TraceValue::Kind::Float:
            kinds_.push_back(kFloat);
            payload_.push_back(std::bit_cast<std::uint32_t>(v.f));
            break;
        case TraceValue::Kind::Missing:
            kinds_.push_back(kMissing);
            payload_.push_back(0);
            break;
    }
}

// row_start_ begins with a 0 and gains the end of each row, which is the start of the next. Hence
// it holds one entry more than there are rows, and a call without new cells makes an empty row.
void OracleTrace::end_row() { row_start_.push_back(kinds_.size()); }

std::size_t OracleTrace::cell_memory() const {
    return kinds_.capacity() + payload_.capacity() * 4 + wide_.capacity() * 8 + row_start_.capacity() * 8;
}

namespace {
// The header's name of column `k` (the last of equal names wins, as lookups by name do).
std::string column_name(const OracleTrace& trace, std::size_t k) {
    std::string_view found;
    for (const auto& [name, at] : trace.header)
        if (at == k) found = name;
    return std::string(found);
}
}  // namespace

std::expected<OracleTrace, Error> parse_oracle_trace(std::string_view text) {
    if (text.empty()) return std::unexpected(Error("empty trace"));
    OracleTrace trace;
    std::size_t pos = 0;
    bool header_done = false;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = last ? text.size() : end + 1;
        if (!header_done) {
            header_done = true;
            std::uint32_t k = 0;
            std::size_t start = 0;
            while (true) {
                const std::size_t comma = line.find(',', start);
                const std::string_view name =
                    line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
                // A repeated name keeps its last position, while k still counts each column, so
                // the count set below can exceed the number of names.
                trace.header.insert_or_assign(std::string(name), k++);
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
            trace.set_column_count(k);
            continue;
        }
        // Blank lines make no row, so the row numbers in errors count data rows from 0 and not
        // lines of the text.
        if (line.empty()) continue;
        // A last line without its line end and with fewer cells than the header is a file cut
        // inside its last row (a capture stopped while writing): its cut cell would otherwise
        // read as a value, or fail as a damaged one.
        if (last) {
            // With three columns, a final 1,2 without its line end has two cells and is refused,
            // while 1,2,3 passes. The same short row followed by a line end is kept, and its third
            // column reads as missing.
            const auto cells = static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
            if (cells < trace.column_count())
                return std::unexpected(Error(fmt::format("row {} is cut: the file ends inside it, in column {} of {}",
                                                         trace.row_count(), cells, trace.column_count())));
        }
        // Cells past the header's width are never reached, so they are not kept.
        std::size_t kept = 0;
        std::size_t start = 0;
        while (kept < trace.column_count()) {
            const std::size_t comma = line.find(',', start);
            const std::string_view cell =
                line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            const TraceValue value = TraceValue::parse(cell);
            // An empty cell is a value the capture did not log; any other cell that does not
            // read (a damaged digit, a number too large for 64 bits) would be skipped by every
            // comparison as if it had not been logged, and a trace of them would pass.
            if (value.is_missing() && !cell.empty())
                return std::unexpected(Error(fmt::format("row {}: column {}: cannot read \"{}\"", trace.row_count(),
                                                         column_name(trace, kept), cell)));
            trace.add_cell(value);
            ++kept;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        trace.end_row();
    }
    return trace;
}

std::expected<OracleTrace, Error> read_oracle_trace(std::string_view path) {
    auto bytes = read_whole_file(path_from_text(path));
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(std::string(path)));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Checked before parsing, so that header names and cells quoted in later errors are
    // well-formed text.
    if (!valid_utf8(text))
        return std::unexpected(Error("stream did not contain valid UTF-8").context(std::string(path)));
    auto trace = parse_oracle_trace(text);
    if (!trace) return std::unexpected(std::move(trace.error()).context(std::string(path)));
    return trace;
}

bool last_notch_lags(const OracleTrace& trace) {
    const Column flags = trace.column("phase_flags");
    const Column power = trace.column("power_notch");
    const Column brake = trace.column("brake_notch");
    const Column last_power = trace.column("t_last_power");
    const Column last_brake = trace.column("t_last_brake");
    // Returns true or false when the pair decides, nothing when it does not.
    const auto decide = [&](std::size_t i, Column notch, Column logged) -> std::optional<bool> {
        // Going from notch 3 to 4, a logged 3 is the old notch and gives true, a logged 4 gives
        // false, and any other value leaves the pair undecided.
        const auto t = trace.value(i, logged).as_f32();
        if (!t) return std::nullopt;
        const auto n0 = trace.value(i - 1, notch).as_f32();
        const auto n1 = trace.value(i, notch).as_f32();
        if (n0 && n1 && *n0 != *n1) {
            if (*t == *n0) return true;
            if (*t == *n1) return false;
        }
        return std::nullopt;
    };
    // Starts at 1 since each step looks at the row before. Both rows must be driving, power is
    // asked before brake, and the first pair that decides ends the search; a trace with none
    // counts as not lagging.
    for (std::size_t i = 1; i < trace.row_count(); ++i) {
        if (!has_driving_bit(trace.value(i - 1, flags)) || !has_driving_bit(trace.value(i, flags))) continue;
        if (const auto d = decide(i, power, last_power)) return *d;
        if (const auto d = decide(i, brake, last_brake)) return *d;
    }
    return false;
}

// Counts and the latch are turned into floats, the form as_f32 gives for a logged cell. The list
// must keep exactly kReadoutCount entries: more would not compile, and fewer would leave entries
// with a null name.
std::array<ReadoutValue, kReadoutCount> physics_readout(const engine::Physics& p) {
    const auto f = [](std::int32_t v) { return static_cast<float>(v); };
    return {{
        {"speed", p.speed},
        {"t_speed", p.speed},
        {"t_brake_cyl", p.t_brake_cyl},
        {"t_fade", p.t_fade},
        {"t_force", p.t_force},
        {"t_accel", p.t_accel},
        {"t_prev_heading", p.t_prev_heading},
        // Held unsigned by the engine but logged as a signed 32-bit count.
        {"t_brake_ticks", f(static_cast<std::int32_t>(p.t_brake_ticks))},
        {"t_last_power", f(p.t_last_power)},
        {"t_last_brake", f(p.t_last_brake)},
        {"t_atc_latch", p.t_atc_latch ? 1.0f : 0.0f},
        {"gradient_force", p.gradient_force},
        {"curve_sharpness", p.curve_sharpness},
        {"odometer", p.odometer},
        {"leg_distance", p.leg_distance},
        {"step_units", p.step_units},
        {"speed_two_back", p.speed_two_back},
        {"speed_lost", p.speed_lost},
        {"speed_max", p.speed_max},
        {"brake_decel", p.brake_decel},
        {"brake_decel_max", p.brake_decel_max},
        {"brake_hist0", f(p.brake_hist[0])},
        {"brake_hist1", f(p.brake_hist[1])},
        {"brake_hist2", f(p.brake_hist[2])},
        {"brake_delta", f(p.brake_delta)},
    }};
}

void retain_logged_stats(std::vector<ColumnStat>& stats, const OracleTrace& trace) {
    std::erase_if(stats, [&](const ColumnStat& s) { return s.name != "phase" && !trace.has_column(s.name); });
}

// Both ends are tested before the cast, which would otherwise drop the high bits: 4294967296 would
// come out as 0.
std::expected<std::int32_t, Error> to_i32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(Error("number too large to fit in target type"));
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::unexpected(Error("number too small to fit in target type"));
    return static_cast<std::int32_t>(v);
}

}  // namespace vantrel::tools::trace
