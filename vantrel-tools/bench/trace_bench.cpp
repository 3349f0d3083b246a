// Reading and physics-replaying a large oracle trace: 200,000 rows of 150 columns, one
// driving stretch made by the engine's physics step (power, coast and brake in turn) with
// filler columns up to the width. The file is written row by row to the temporary folder, so
// the peak memory printed at the end is the reader's and the replay's, not the generator's.
//
// Prints rows per second of the read, of the replay and of both, and the peak resident size.

#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "trace/oracle_trace.hpp"
#include "trace/physics_replay.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/testkit/drive_stage.hpp"

namespace {

using namespace vantrel;

constexpr std::size_t kRows = 200000;
// The width of the whole row: inputs, readout and fillers together.
constexpr std::size_t kColumns = 150;

std::string f(float v) { return fmt::format("v:{:08x}", std::bit_cast<std::uint32_t>(v)); }

// Writes the header, then one row per tick. The header lists, the format string and the readout
// loop must keep the same column order, as nothing but position ties a value to its name.
void write_trace(const std::filesystem::path& path, const engine::DriveTables& tables) {
    const std::vector<std::string> inputs = {"phase_flags", "stage", "stage_clock", "station_index", "power_notch",
                                             "brake_notch", "overrun_state", "power_cut", "slippery", "atc_limit_kmh",
                                             "gradient", "heading", "brake_load", "train_type", "grade_scale",
                                             "curve_scale", "traction_scale", "brake_scale", "t_brake_ticks",
                                             "t_atc_latch"};
    std::vector<std::string> readout;
    // These two names are already among the inputs, so listing them again would repeat a column.
    // The row loop skips the same two; if the filters differed, the later columns would shift.
    for (const auto& v : tools::trace::physics_readout(engine::Physics{}))
        if (std::string_view(v.name) != "t_brake_ticks" && std::string_view(v.name) != "t_atc_latch")
            readout.emplace_back(v.name);
    std::ofstream out(path, std::ios::binary);
    std::string line;
    // The subtraction is unsigned and the last filler ends the line, so kColumns must exceed the
    // other columns by at least one.
    const std::size_t fillers = kColumns - inputs.size() - readout.size();
    for (const auto& c : inputs) line += c + ",";
    for (const auto& c : readout) line += c + ",";
    for (std::size_t k = 0; k < fillers; ++k) line += fmt::format("extra{}{}", k, k + 1 < fillers ? "," : "\n");
    out << line;
    engine::Physics p = engine::Physics::initial(tables, 0, 0, 0.0f);
    for (std::size_t r = 0; r < kRows; ++r) {
        // A cycle of 900 ticks: 400 on power 4, 200 coasting, 300 on brake 3.
        const std::size_t phase = r % 900;
        const std::uint8_t power = phase < 400 ? 4 : 0;
        const std::uint8_t brake = phase >= 600 ? 3 : 0;
        // Row 0 records the initial state, before any step.
        if (r > 0) {
            engine::PhysicsInput in;
            in.atc_limit_kmh = 95.0f;
            in.gradient = 0.002f;
            // The step towards row r uses the heading written in row r - 1, but the notches and
            // clock of row r itself. Row 1 thus steps with heading 0, the value in row 0.
            in.heading = 0.001f * static_cast<float>((r - 1) % 1000);
            in.running = true;
            in.grade_enabled = true;
            p.step(tables.train_records[0], power, brake, in, static_cast<std::uint32_t>(1000 + r));
        }
        line = fmt::format("512,0,{},0,{},{},0,0,0,{},{},{},0,0,{},{},{},{},{},{},", 1000 + r, power, brake, f(95.0f),
                           f(0.002f), f(0.001f * static_cast<float>(r % 1000)), f(p.grade_scale), f(p.curve_scale),
                           f(p.traction_scale), f(p.brake_scale), static_cast<std::int32_t>(p.t_brake_ticks),
                           p.t_atc_latch ? 1 : 0);
        for (const auto& v : tools::trace::physics_readout(p)) {
            const std::string_view n = v.name;
            if (n == "t_brake_ticks" || n == "t_atc_latch") continue;
            // Counters and tick values go out as plain integers, the rest as bit patterns.
            if (n.starts_with("brake_hist") || n == "brake_delta" || n == "t_last_power" || n == "t_last_brake")
                line += fmt::format("{},", static_cast<std::int64_t>(v.value));
            else
                line += f(v.value) + ",";
        }
        for (std::size_t k = 0; k < fillers; ++k) line += fmt::format("{}{}", (r * 7 + k) % 1000, k + 1 < fillers ? "," : "\n");
        out << line;
    }
}

// The steady clock never jumps when the system time is set, so differences are true durations.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
    engine::DriveTables tables;
    // One train in every slot and scales of 1 throughout make the result independent of which
    // entry a lookup picks. The replay later gets these same tables.
    tables.train_records.fill(testkit::plain_train());
    tables.grade_scale.fill(1.0f);
    tables.curve_scale.fill(1.0f);
    // The process number keeps two runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("vantrel-trace-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto path = dir / "trace.csv";
    write_trace(path, tables);
    // The stream closed when write_trace returned, so the size covers the last buffered rows too.
    const auto bytes = std::filesystem::file_size(path);

    const auto t0 = std::chrono::steady_clock::now();
    auto trace = tools::trace::read_oracle_trace(path.string());
    const double read_s = seconds_since(t0);
    if (!trace) {
        std::fprintf(stderr, "%s\n", trace.error().message().c_str());
        return 1;
    }
    // Stage kinds above 3: no speed bands, as the generator steps without them.
    std::array<std::uint32_t, engine::kDriveStages> ranks{};
    ranks.fill(50);
    std::ostringstream report;
    const auto t1 = std::chrono::steady_clock::now();
    auto matched = tools::trace::replay_physics_trace(*trace, tables, ranks, false, report);
    const double replay_s = seconds_since(t1);
    rusage usage{};
    // Read before the report is printed. The figure is the peak over the process's whole life, so
    // it can only grow from one phase to the next.
    getrusage(RUSAGE_SELF, &usage);
    std::filesystem::remove_all(dir);
    // An error means the replay could not be carried out; a replay that ran but did not match
    // comes back as false and sets the exit code at the end.
    if (!matched) {
        std::fprintf(stderr, "%s\n", matched.error().message().c_str());
        return 1;
    }
    std::printf("%s", report.str().c_str());
    std::printf("trace: %zu rows x %zu columns, %.1f MiB of text; cells held in %.1f MiB\n", kRows, kColumns,
                static_cast<double>(bytes) / (1 << 20), static_cast<double>(trace->cell_memory()) / (1 << 20));
    // The joint rate divides by the summed time: 2 s of reading and 3 s of replay give 100000,
    // 66667 and 40000 rows/s.
    std::printf("read %.0f rows/s, replay %.0f rows/s, both %.0f rows/s\n", kRows / read_s, kRows / replay_s,
                kRows / (read_s + replay_s));
    // Linux reports ru_maxrss in KiB, so one division by 1024 gives MiB.
    std::printf("peak resident %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    return *matched ? 0 : 1;
}
