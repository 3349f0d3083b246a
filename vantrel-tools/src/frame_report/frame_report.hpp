#pragma once
// `frame-report`: per-screen tables of frame intervals, missed refreshes and phase times from
// the frame traces the game writes.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel::tools::frame_report {

inline constexpr std::size_t phase_count = 9;
// Both the trace's column names and the second table's titles.
inline constexpr std::array<std::string_view, phase_count> phase_names = {
    "tick", "compose", "upload2d", "build3d", "upload3d", "render", "acquire", "present", "movie",
};

struct FrameTraceRow {
    std::string screen;
    std::string canvas;
    double interval_ms = 0.0;
    std::array<double, phase_count> phases{};
    std::uint64_t upload2d_kb = 0;
    std::uint32_t ticks = 0;
    std::uint32_t composes = 0;
    std::uint32_t full_composes = 0;
};

struct TimeStats {
    double avg = 0.0;
    double p50 = 0.0;
    double p99 = 0.0;
    double max = 0.0;
};

std::optional<std::size_t> header_column_index(const std::vector<std::string>& header,
                                               std::string_view name);
std::array<std::optional<std::size_t>, phase_count> section_column_indices(
    const std::vector<std::string>& header);

// Sorts `values` in IEEE total order (NaN of either sign at its end, −0 before +0).
TimeStats time_stats(std::vector<double> values);

// The rows of one trace's text, the first three kept rows dropped.
std::expected<std::vector<FrameTraceRow>, Error> parse_frame_trace(std::string_view text);

// The Markdown section of one file; `rate_hz` positive and finite.
std::string file_report(std::string_view shown_path, const std::vector<FrameTraceRow>& rows,
                        double rate_hz);

// The words after `frame-report`; the whole report goes to `out` at once, or nothing.
std::expected<void, Error> run_frame_report(std::span<const std::string> words, std::ostream& out);

}  // namespace vantrel::tools::frame_report
