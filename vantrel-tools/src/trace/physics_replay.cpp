/*
 * Drives the engine's physics step with logged inputs and checks its readout bit for bit against
 * the trace. A stretch is seeded from its first row; the rows after it each supply the inputs of
 * one step, and the resulting readout is compared with that same row. The state carries over
 * between steps, so an early error can show in later rows; within a stretch it is read afresh only
 * where the stage clock stood still. One set of tallies spans the whole trace and decides both the
 * report and the result. Loading the files is separate from the replay, which works in memory.
 */
#include "trace/physics_replay.hpp"
#include "trace/exe_file.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "data/tool_errors.hpp"
#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::tools::trace {

namespace {

using engine::Physics;

// Stores the value in lhs or returns the error from the enclosing function. It expands to several
// statements and declares a name pasted from lhs, so lhs must be a plain identifier, and the uses
// sit in braces to keep that name local and the statements together.
#define TRY_ASSIGN(lhs, expr)                                      \
    auto lhs##_r = (expr);                                         \
    if (!lhs##_r) return std::unexpected(std::move(lhs##_r.error())); \
    lhs = *lhs##_r

// Fails either on the read or on the narrowing, so a number too wide for 32 bits is reported
// instead of being cut down into a false start value.
std::expected<std::int32_t, Error> int32_cell(const OracleTrace& t, std::size_t row, std::string_view name) {
    auto v = t.int_value(row, name);
    if (!v) return std::unexpected(std::move(v.error()));
    return to_i32(*v);
}

// Bit patterns separate values that == calls equal, such as 0.0 (00000000) and -0.0 (80000000),
// and let a NaN match an identical NaN.
std::uint32_t physics_replay_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Every column the ticks read, resolved once.
struct TickColumns {
    Column phase_flags, power_notch, brake_notch, overrun_state, power_cut, slippery, atc_limit_kmh,
        gradient, heading, stage, brake_load, stage_clock, speed, station_index, aspect;
    // Entry k is the column for entry k of physics_readout; compare_step pairs the two by index
    // alone.
    std::array<Column, kReadoutCount> readout{};

    explicit TickColumns(const OracleTrace& t)
        : phase_flags(t.column("phase_flags")), power_notch(t.column("power_notch")),
          brake_notch(t.column("brake_notch")), overrun_state(t.column("overrun_state")),
          power_cut(t.column("power_cut")), slippery(t.column("slippery")),
          atc_limit_kmh(t.column("atc_limit_kmh")), gradient(t.column("gradient")),
          heading(t.column("heading")), stage(t.column("stage")), brake_load(t.column("brake_load")),
          stage_clock(t.column("stage_clock")), speed(t.column("speed")),
          station_index(t.column("station_index")), aspect(t.column("aspect")) {
        // The default state is needed only for the names of its readout. Taking them from there
        // keeps the columns in step with the values if the readout is reordered.
        const auto names = physics_readout(Physics{});
        for (std::size_t k = 0; k < kReadoutCount; ++k) readout[k] = t.column(names[k].name);
    }
};

// Counts cover cells that held a value; missing cells enter neither of them, so exact can reach
// compared even when the log has holes.
struct Totals {
    std::uint64_t compared = 0;
    std::uint64_t exact = 0;
    // One entry for a readout name that has mismatched, in the order of first mismatch, with its
    // largest absolute error.
    std::vector<std::pair<std::string, float>> worst;
    std::optional<std::string> first;
};

// A required Int cell.
std::expected<std::int64_t, Error> need_int(const OracleTrace& t, std::size_t row, Column c, std::string_view name) {
    return t.int_value(row, c, name);
}

// Decides whether the row after the current one belongs to the same stretch. It must be driving
// (0x200), and bit 0x10 must not drop between the two rows: 0x200 to 0x210 goes on, 0x210 to 0x200
// ends the stretch. A row that ends it this way still has 0x200, so the caller seeds a new stretch
// from it.
bool stretch_continues(const TraceValue& from, const TraceValue& next) {
    if (!next.is_int() || (next.i & 0x200) == 0) return false;
    if (from.is_int() && (from.i & 0x10) != 0 && (next.i & 0x10) == 0) return false;
    return true;
}

// Cells of different kinds differ, so a value next to a missing cell counts as a change, while two
// missing cells do not. Floats go by ==, which makes a NaN differ even from itself.
bool cells_differ(const TraceValue& a, const TraceValue& b) {
    if (a.kind != b.kind) return true;
    if (a.is_int()) return a.i != b.i;
    if (a.is_float()) return !(a.f == b.f);
    return false;
}

// Out-of-range values become notch 0 instead of wrapping: 257 gives 0 here, where a bare cast
// would give 1.
std::uint8_t notch_of(std::int64_t v) { return v >= 0 && v <= 255 ? static_cast<std::uint8_t>(v) : 0; }

void compare_step(const OracleTrace& trace, const TickColumns& cols, const Physics& state, std::size_t r,
                  std::size_t origin, bool verbose, std::ostream& out, Totals& totals) {
    const auto readout = physics_readout(state);
    for (std::size_t k = 0; k < kReadoutCount; ++k) {
        const auto logged = trace.value(r, cols.readout[k]).as_f32();
        // A missing cell is no evidence either way, so it is left out of the tallies.
        if (!logged) continue;
        ++totals.compared;
        const float engine = readout[k].value;
        if (physics_replay_bits(engine) == physics_replay_bits(*logged)) {
            ++totals.exact;
            continue;
        }
        // The error may be zero although the bits differ, as with 0.0 against -0.0; such a value
        // still counts as a mismatch.
        const float error = std::fabs(engine - *logged);
        auto it = std::find_if(totals.worst.begin(), totals.worst.end(),
                               [&](const auto& e) { return e.first == readout[k].name; });
        if (it == totals.worst.end()) {
            totals.worst.emplace_back(readout[k].name, error);
        } else if (error > it->second) {
            it->second = error;
        }
        // Only the first mismatch of the whole trace is kept in full, with the row its stretch was
        // seeded from, since later ones may merely follow from it.
        if (!totals.first)
            totals.first = fmt::format("row {} (stretch from row {}): {} engine {} ({:08x}) vs original {} ({:08x})", r,
                                       origin, readout[k].name, display_float(engine), physics_replay_bits(engine),
                                       display_float(*logged), physics_replay_bits(*logged));
        if (verbose)
            out << fmt::format("row {}: {} {} vs {}\n", r, readout[k].name, display_float(engine),
                               display_float(*logged));
    }
}

}  // namespace

// Builds the state that a stretch, or a restart inside one, steps on from. A missing cell fails
// the whole seeding, so no field listed here is silently left at its default. The caller indexes
// the train records with train_type unchecked and relies on the range test made here.
std::expected<Physics, Error> seed_physics(const OracleTrace& t, std::size_t row, std::size_t train_rows) {
    Physics p;
    auto type = t.int_value(row, "train_type");
    if (!type) return std::unexpected(std::move(type.error()));
    // Tested before the cast to unsigned, which would turn -1 into a huge number and report it as
    // out of range instead.
    if (*type < 0) return std::unexpected(Error("number too small to fit in target type"));
    if (static_cast<std::uint64_t>(*type) >= train_rows)
        return std::unexpected(Error(fmt::format("row {}: train type {} out of range", row, *type)));
    p.train_type = static_cast<std::uint64_t>(*type);

    const auto f32 = [&](std::string_view name, float& field) -> std::expected<void, Error> {
        auto v = t.float_value(row, name);
        if (!v) return std::unexpected(std::move(v.error()));
        field = *v;
        return {};
    };
    const auto i32 = [&](std::string_view name, std::int32_t& field) -> std::expected<void, Error> {
        auto v = int32_cell(t, row, name);
        if (!v) return std::unexpected(std::move(v.error()));
        field = *v;
        return {};
    };
    // These two are read into signed locals because their fields have other types; they are
    // converted once the reads have succeeded.
    std::int32_t brake_ticks = 0;
    std::int64_t latch = 0;
    // The order of the reads decides which of several missing cells is reported.
    for (const auto& [name, field] : std::initializer_list<std::pair<std::string_view, float*>>{
             {"grade_scale", &p.grade_scale}, {"curve_scale", &p.curve_scale},
             {"t_prev_heading", &p.t_prev_heading}, {"traction_scale", &p.traction_scale},
             {"brake_scale", &p.brake_scale}, {"speed", &p.speed}, {"t_accel", &p.t_accel},
             {"t_force", &p.t_force}, {"t_brake_cyl", &p.t_brake_cyl}, {"t_fade", &p.t_fade}}) {
        if (auto r = f32(name, *field); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = i32("t_last_power", p.t_last_power); !r) return std::unexpected(std::move(r.error()));
    if (auto r = i32("t_last_brake", p.t_last_brake); !r) return std::unexpected(std::move(r.error()));
    {
        auto v = t.int_value(row, "t_atc_latch");
        if (!v) return std::unexpected(std::move(v.error()));
        latch = *v;
    }
    if (auto r = i32("t_brake_ticks", brake_ticks); !r) return std::unexpected(std::move(r.error()));
    for (const auto& [name, field] : std::initializer_list<std::pair<std::string_view, float*>>{
             {"odometer", &p.odometer}, {"leg_distance", &p.leg_distance},
             {"speed_two_back", &p.speed_two_back}, {"speed_lost", &p.speed_lost},
             {"speed_max", &p.speed_max}, {"brake_decel", &p.brake_decel},
             {"brake_decel_max", &p.brake_decel_max}}) {
        if (auto r = f32(name, *field); !r) return std::unexpected(std::move(r.error()));
    }
    for (const auto& [name, field] : std::initializer_list<std::pair<std::string_view, std::int32_t*>>{
             {"brake_hist0", &p.brake_hist[0]}, {"brake_hist1", &p.brake_hist[1]},
             {"brake_hist2", &p.brake_hist[2]}, {"brake_delta", &p.brake_delta}}) {
        if (auto r = i32(name, *field); !r) return std::unexpected(std::move(r.error()));
    }
    p.t_atc_latch = latch != 0;
    p.t_brake_ticks = static_cast<std::uint32_t>(brake_ticks);
    // These three are not taken from the row; they start from zero at each seeding.
    p.step_units = 0;
    p.gradient_force = 0;
    p.curve_sharpness = 0;
    return p;
}

// Walks the trace once with i as the last row consumed. The inner loop steps from row i to row r =
// i + 1 and then moves i up to r, so no row is stepped twice. An unreadable cell that a step needs
// aborts the replay with an error and no report.
std::expected<bool, Error> replay_physics_trace(const OracleTrace& trace, const engine::DriveTables& tables,
                                                const std::array<std::uint32_t, engine::kDriveStages>& ranks,
                                                bool verbose, std::ostream& out) {
    const TickColumns c(trace);
    const std::size_t train_rows = tables.train_records.size();
    // Tells whether this trace's notches are to be taken from the row before the step or from the
    // row of the step itself.
    const bool lags = last_notch_lags(trace);
    Totals totals;

    std::size_t i = 0;
    const std::size_t rows = trace.row_count();
    while (i < rows) {
        const TraceValue start_flags = trace.value(i, c.phase_flags);
        // Rows outside driving are passed over one at a time until a row with 0x200 can seed a
        // stretch.
        if (!start_flags.is_int() || (start_flags.i & 0x200) == 0) {
            ++i;
            continue;
        }
        auto seeded = seed_physics(trace, i, train_rows);
        if (!seeded) return std::unexpected(std::move(seeded.error()));
        Physics state = *seeded;
        // The index is in range because seed_physics checked it against train_rows, the size of
        // this same table.
        const engine::TrainRecord& train = tables.train_records[state.train_type];
        const std::size_t origin = i;
        while (i + 1 < rows && stretch_continues(trace.value(i, c.phase_flags), trace.value(i + 1, c.phase_flags))) {
            const std::size_t r = i + 1;
            // With lagging notches, the step that leads to row 11 takes its notches from row 10;
            // otherwise it takes them from row 11.
            const std::size_t notch_row = lags ? i : r;
            std::int64_t power_v = 0, brake_v = 0, flags = 0, overrun = 0, power_cut = 0, slippery = 0, stage = 0;
            float atc = 0, gradient = 0, heading = 0;
            std::int32_t brake_load = 0, clock_r = 0;
            { TRY_ASSIGN(power_v, need_int(trace, notch_row, c.power_notch, "power_notch")); }
            { TRY_ASSIGN(brake_v, need_int(trace, notch_row, c.brake_notch, "brake_notch")); }
            std::uint8_t power = notch_of(power_v);
            std::uint8_t brake = notch_of(brake_v);
            { TRY_ASSIGN(flags, need_int(trace, r, c.phase_flags, "phase_flags")); }
            { TRY_ASSIGN(overrun, need_int(trace, r, c.overrun_state, "overrun_state")); }
            { TRY_ASSIGN(power_cut, need_int(trace, r, c.power_cut, "power_cut")); }
            { TRY_ASSIGN(slippery, need_int(trace, r, c.slippery, "slippery")); }
            { TRY_ASSIGN(atc, trace.float_value(r, c.atc_limit_kmh, "atc_limit_kmh")); }
            { TRY_ASSIGN(gradient, trace.float_value(r, c.gradient, "gradient")); }
            {
                // Row r's heading has to be readable too, although the step is given row i's,
                // which is read further down. The check sits here so that a missing cell is
                // reported in the order of the reads.
                auto h = trace.float_value(r, c.heading, "heading");
                if (!h) return std::unexpected(std::move(h.error()));
            }
            { TRY_ASSIGN(stage, need_int(trace, r, c.stage, "stage")); }
            {
                // Reading and narrowing can each fail, so both results are checked before
                // brake_load is set.
                auto b = need_int(trace, r, c.brake_load, "brake_load");
                if (!b) return std::unexpected(std::move(b.error()));
                TRY_ASSIGN(brake_load, to_i32(*b));
            }
            { TRY_ASSIGN(heading, trace.float_value(i, c.heading, "heading")); }
            // The multi-valued columns are reduced to switches by threshold: overrun_state 3 gives
            // false and 4 gives true, slippery 1 gives false and 2 gives true. Either of the bits
            // 0x400 and 0x10 sets gameover_brake. The running bit is set on each row that gets
            // here, as stretch_continues required it.
            engine::PhysicsInput input;
            input.atc_limit_kmh = atc;
            input.gradient = gradient;
            input.heading = heading;
            input.brake_load = brake_load;
            input.running = (flags & 0x200) != 0;
            input.gameover_brake = (flags & 0x410) != 0;
            input.at_next_platform = false;
            input.overrun = overrun >= 4;
            input.power_cut = power_cut != 0;
            input.slippery = slippery >= 2;
            input.grade_enabled = stage >= 0;
            {
                auto v = need_int(trace, r, c.stage_clock, "stage_clock");
                if (!v) return std::unexpected(std::move(v.error()));
                TRY_ASSIGN(clock_r, to_i32(*v));
            }
            // A change of station between the two rows starts a new leg, so the distance is
            // cleared before the step adds to it.
            if (cells_differ(trace.value(i, c.station_index), trace.value(r, c.station_index))) state.leg_distance = 0;
            // A stage that is negative or beyond the table gets the largest rank, which also keeps
            // the lookup inside the array.
            const std::int32_t rank = stage >= 0 && static_cast<std::uint64_t>(stage) < ranks.size()
                                          ? static_cast<std::int32_t>(ranks[static_cast<std::size_t>(stage)])
                                          : std::numeric_limits<std::int32_t>::max();
            state.speed_band_bump(rank);
            std::int64_t clock_i = 0;
            { TRY_ASSIGN(clock_i, need_int(trace, i, c.stage_clock, "stage_clock")); }
            if (clock_i == clock_r) {
                // The source game drew this frame without a tick: the state starts again here.
                auto again = seed_physics(trace, r, train_rows);
                if (!again) return std::unexpected(std::move(again.error()));
                // The old state is dropped along with the changes made to it above for this row.
                // Nothing is compared, and the stretch goes on from r under its old origin.
                state = *again;
                i = r;
                continue;
            }
            float speed_i = 0;
            { TRY_ASSIGN(speed_i, trace.float_value(i, c.speed, "speed")); }
            // Corrects the notches for the step on which a standing train is released. If row i
            // had overrun_state above 3 or aspect 4 and row r has neither, the step runs with
            // power 0 and brake 9 in place of the logged notches. With overrun_state going from 4
            // to 3 and aspect 0 the notches are replaced; with 3 on both rows they stay.
            if (std::fabs(speed_i) <= 0.0001f) {
                std::int64_t over_i = 0;
                { TRY_ASSIGN(over_i, need_int(trace, i, c.overrun_state, "overrun_state")); }
                const TraceValue aspect_i = trace.value(i, c.aspect);
                // A missing aspect counts as not 4, whereas a missing overrun_state is an error.
                const bool stand = over_i <= 3 && !(aspect_i.is_int() && aspect_i.i == 4);
                if (!stand) {
                    std::int64_t over_r = 0;
                    { TRY_ASSIGN(over_r, need_int(trace, r, c.overrun_state, "overrun_state")); }
                    const TraceValue aspect_r = trace.value(r, c.aspect);
                    if (over_r <= 3 && !(aspect_r.is_int() && aspect_r.i == 4)) {
                        power = 0;
                        brake = 9;
                    }
                }
            }
            // The step gets row r's clock, so its result stands for the end of row r and is
            // compared with that row.
            state.step(train, power, brake, input, static_cast<std::uint32_t>(clock_r));
            compare_step(trace, c, state, r, origin, verbose, out, totals);
            i = r;
        }
        // Row i has been used as the end of the stretch, so the search resumes with the row that
        // broke it off, which may itself start the next one.
        ++i;
    }

    out << fmt::format("compared {} values, {} bit-exact\n", totals.compared, totals.exact);
    for (const auto& [name, error] : totals.worst) out << fmt::format("  worst {} error {}\n", name, display_float(error));
    if (totals.first) out << fmt::format("first mismatch: {}\n", *totals.first);
    // An empty comparison is an error, since without any mismatch it would otherwise pass as a
    // perfect match. The report is already printed by then.
    if (totals.compared == 0) return std::unexpected(nothing_compared());
    return !totals.first.has_value();
}

// Loads the trace, then the executable and its tables, and stops at the first failure. Only the
// outcome of the replay itself gets the trace path attached here; load errors are passed on
// without it.
std::expected<bool, Error> replay_physics(std::string_view trace_path, const std::filesystem::path& exe, bool verbose,
                                          std::ostream& out) {
    auto trace = read_oracle_trace(trace_path);
    if (!trace) return std::unexpected(std::move(trace.error()));
    auto exe_file = read_exe_file(exe);
    if (!exe_file) return std::unexpected(std::move(exe_file.error()));
    // Points into exe_file, which therefore has to stay alive until the tables are loaded.
    const PeImage* image = &exe_file->image;
    auto tables = engine::DriveTables::load(*image);
    if (!tables) return std::unexpected(Error(std::move(tables.error())));
    auto ranks = engine::load_stage_ranks(*image);
    if (!ranks) return std::unexpected(Error(std::move(ranks.error())));
    return with_display_context(replay_physics_trace(*trace, *tables, *ranks, verbose, out), trace_path);
}

}  // namespace vantrel::tools::trace
