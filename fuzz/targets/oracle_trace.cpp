// Oracle traces: the reader over any text, every cell of the first rows read back by name and
// by position, the notch-history test, and the physics replay over what was read (with the
// drivable stage's plain train), whose required-cell and range checks see every row.
#include <sstream>

#include "trace/oracle_trace.hpp"
#include "trace/physics_replay.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    using namespace vantrel::tools::trace;
    auto trace = parse_oracle_trace(fuzz::text(fuzz::input(data, size)));
    if (!trace) return 0;
    const std::size_t rows = std::min<std::size_t>(trace->row_count(), 64);
    for (const auto& [name, position] : trace->header) {
        for (std::size_t r = 0; r <= rows; ++r) {
            const TraceValue v = trace->value(r, name);
            if (!(v == trace->value(r, Column(position)))) __builtin_trap();
            (void)debug_text(v);
            (void)trace->float_value(r, name);
            (void)trace->int_value(r, name);
        }
    }
    for (std::size_t r = 0; r < rows; ++r) (void)trace->global_tick_before(r);
    (void)last_notch_lags(*trace);
    engine::DriveTables tables;
    engine::TrainRecord train;
    train.notch_kmh = {20, 40, 60, 80, 100};
    train.knee_kmh = 40;
    train.traction = 40;
    train.top_traction = 20;
    train.drag_div = 1000;
    tables.train_records.fill(train);
    std::array<std::uint32_t, engine::kDriveStages> ranks{};
    std::ostringstream out;
    (void)replay_physics_trace(*trace, tables, ranks, true, out);
    return 0;
}
