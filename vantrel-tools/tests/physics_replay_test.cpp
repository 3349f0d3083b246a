// The physics replay over engine-made traces (physics_trace_writer.hpp), some rows altered by
// hand: these prove the replay's logic and texts, not fidelity to the source game.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "physics_trace_writer.hpp"
#include "trace/physics_replay.hpp"
#include "vantrel/base/display.hpp"

namespace vantrel::tools::trace {
namespace {

using test::physics_trace;
using test::PhysicsTick;
using testkit::OracleCsv;

// What one replay run leaves behind. An error in result means the replay could not finish or
// compared nothing, while a plain false means it finished and found a mismatch, so the tests check
// the two apart.
struct Outcome {
    std::expected<bool, Error> result;
    std::string out;
};

// Takes the csv through its text form and the real parser, so blanked or retyped cells reach the
// replay as they would from a trace on disk. The text is copied out only after the replay has
// returned, so it also holds what was written before an error.
Outcome replay(const OracleCsv& csv, bool verbose = false) {
    auto trace = parse_oracle_trace(csv.text());
    EXPECT_TRUE(trace.has_value());
    std::ostringstream out;
    auto r = replay_physics_trace(*trace, test::plain_drive_tables(), test::synthetic_ranks(), verbose, out);
    return {std::move(r), out.str()};
}

// Reads the cell back through the trace's own parser, so the float has the bits the replay will
// see.
float cell_float(const OracleCsv& csv, std::size_t row, std::string_view column) {
    return TraceValue::parse(csv.cell(row, column)).f;
}

TEST(PhysicsReplay, EngineMadeTraceIsBitExact) {
    const OracleCsv csv = physics_trace(test::scripted_run());
    const Outcome r = replay(csv);
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message();
    EXPECT_TRUE(*r.result);
    // Row 0 only seeds the engine, and each later row gives 25 compared values. The run has 55
    // such rows, as the case table further down counts them, so n is 1375.
    const std::uint64_t n = 25 * (csv.rows() - 1);
    EXPECT_EQ(r.out, fmt::format("compared {} values, {} bit-exact\n", n, n));
}

TEST(PhysicsReplay, FlippedSpeedBitIsReported) {
    OracleCsv csv = physics_trace(test::scripted_run());
    const std::size_t row = 20;
    const float engine = cell_float(csv, row, "speed");
    // Flipping the lowest bit gives the neighbouring float, the smallest difference there is, so a
    // comparison with any tolerance would miss it.
    const float flipped = std::bit_cast<float>(std::bit_cast<std::uint32_t>(engine) ^ 1u);
    csv.set(row, "speed", flipped);
    const std::uint64_t n = 25 * (csv.rows() - 1);
    for (const bool verbose : {false, true}) {
        const Outcome r = replay(csv, verbose);
        ASSERT_TRUE(r.result.has_value());
        EXPECT_FALSE(*r.result);
        const std::string verbose_line =
            verbose ? fmt::format("row {}: speed {} vs {}\n", row, display_float(engine), display_float(flipped)) : "";
        // Only one value may differ, n - 1 being exact: the replay carries on from its own state,
        // not from the altered speed in the trace. The hex bits are part of the text because
        // neighbouring floats can look alike in decimal.
        EXPECT_EQ(r.out, fmt::format("{}compared {} values, {} bit-exact\n  worst speed error {}\n"
                                     "first mismatch: row {} (stretch from row 0): speed engine {} ({:08x}) vs "
                                     "original {} ({:08x})\n",
                                     verbose_line, n, n - 1, display_float(std::fabs(engine - flipped)), row,
                                     display_float(engine), std::bit_cast<std::uint32_t>(engine),
                                     display_float(flipped), std::bit_cast<std::uint32_t>(flipped)));
    }
}

TEST(PhysicsReplay, StretchesSeedsAndStandstill) {
    const auto run = test::scripted_run();
    // compared is 25 for each row that is stepped and checked, so a row that seeds or is passed
    // over takes 25 off the full 25 * 55. An empty alter leaves the trace as written.
    struct Case {
        const char* what;
        std::vector<PhysicsTick> ticks;
        std::function<void(OracleCsv&)> alter;
        std::uint64_t compared;
        bool exact;
    };
    // Tick k becomes trace row k + 1, so the range 29 to 31 changes rows 30 and 31. Row 0 has no
    // tick, which is why cases that need other flags there set its phase_flags by hand.
    const auto with_flags = [&](std::size_t from, std::size_t to, std::int64_t flags) {
        auto t = run;
        for (std::size_t k = from; k < to; ++k) t[k].flags = flags;
        // The coasting rows log no notch, so that the notch history still reads as not lagging.
        if (flags & 0x10)
            for (std::size_t k = from; k < to; ++k) t[k].power = 0;
        return t;
    };
    // In the row outside the loop, 55 rows lose 30, 31 and the seeding row 32, which leaves 52.
    // The notch cases mark the limit: 255 is used as logged and breaks the match, while 256 and -1
    // both turn into 0.
    const Case cases[] = {
        {"no driving rows", with_flags(0, run.size(), 0x800), [](OracleCsv& c) { c.set(0, "phase_flags", std::int64_t{0}); },
         0, true},
        // Row 10 logs the clock of row 9: it re-seeds and is not compared.
        {"equal stage clock", run, [](OracleCsv& c) { c.set(10, "stage_clock", std::int64_t{1009}); }, 25 * 54, true},
        // Rows 1-5 coast (bit 4), row 6 does not: row 6 starts a new stretch, seeded, uncompared.
        {"bit 4 set then clear", with_flags(0, 5, 0x210), [](OracleCsv& c) { c.set(0, "phase_flags", std::int64_t{0x210}); },
         25 * 54, true},
        // Row 30 leaves the driving loop: rows 30 and 31 are passed over, 32 seeds again.
        {"a row outside the loop", with_flags(29, 31, 0x800), {}, 25 * 52, true},
        {"one-row stretch", {{3, 0, 0}}, {}, 0, true},
        {"negative notch replays as 0", run, [](OracleCsv& c) { c.set(35, "power_notch", std::int64_t{-1}); }, 25 * 55, true},
        {"notch 256 replays as 0", run, [](OracleCsv& c) { c.set(36, "power_notch", std::int64_t{256}); }, 25 * 55, true},
        {"notch 255 stands", run, [](OracleCsv& c) { c.set(36, "brake_notch", std::int64_t{255}); }, 25 * 55, false},
        {"readout columns not logged", run,
         [](OracleCsv& c) {
             // Row 0 keeps its cells because the engine is seeded from them. A blank readout cell
             // is left out of the count and is no error, so with speed alone each of the 55 rows
             // gives one value.
             for (std::size_t r = 1; r < c.rows(); ++r)
                 for (const auto& v : physics_readout(engine::Physics{}))
                     if (std::string_view(v.name) != "speed") c.set_text(r, v.name, "");
         },
         55, true},
    };
    for (const auto& c : cases) {
        OracleCsv csv = physics_trace(c.ticks);
        // Calling an empty std::function throws, so cases without an alteration must skip this.
        if (c.alter) c.alter(csv);
        const Outcome r = replay(csv);
        EXPECT_TRUE(r.out.starts_with(fmt::format("compared {} values", c.compared))) << c.what << "\n" << r.out;
        // A replay that compared nothing proves nothing: it fails, after its report.
        if (c.compared == 0) {
            // This has to be an ASSERT, since error() may only be read when no value is held. It
            // also ends the test, so later cases do not run after a failure here.
            ASSERT_FALSE(r.result.has_value()) << c.what;
            EXPECT_EQ(r.result.error().message(), "nothing was compared: the trace holds no value the comparison reads");
            continue;
        }
        ASSERT_TRUE(r.result.has_value()) << c.what << ": " << r.result.error().message();
        EXPECT_EQ(*r.result, c.exact) << c.what << "\n" << r.out;
    }
}

// A standing train whose overrun state asks for the override: the step takes power 0 and
// brake 9 instead of the logged notches, unless the speed is above the standstill bound.
TEST(PhysicsReplay, StandstillOverride) {
    struct Case {
        float speed;
        bool overridden;
    };
    // The bound is inclusive and applies to the speed's magnitude: 0.0001 in either direction
    // still counts as standing, 0.00011 does not.
    const Case cases[] = {{0.0001f, true}, {-0.0001f, true}, {0.00011f, false}, {0.0f, true}};
    for (const auto& c : cases) {
        // The trace logs power 3; its second row is the engine's step on (0, 9) or on (3, 0).
        OracleCsv csv = physics_trace({{3, 0}});
        // Row 0 must be altered before seeding, so that the expected step below and the replay
        // start from the same state.
        csv.set(0, "speed", c.speed).set(0, "overrun_state", std::int64_t{4});
        auto seeded = seed_physics(*parse_oracle_trace(csv.text()), 0, 20);
        ASSERT_TRUE(seeded.has_value());
        engine::Physics p = *seeded;
        // These inputs have to equal the ones the replay works out for row 1, or the expected step
        // would differ from the replayed one in its bits whatever the override does.
        engine::PhysicsInput in;
        in.atc_limit_kmh = 95.0f;
        in.gradient = 0.002f;
        in.running = true;
        in.grade_enabled = true;
        // The notches are chosen by hand here, so the expected row does not depend on the replay's
        // own override logic. The 1001 is the stage clock of row 1.
        p.step(testkit::plain_train(), c.overridden ? 0 : 3, c.overridden ? 9 : 0, in, 1001);
        test::log_physics(csv, 1, p);
        // Set after log_physics so that row 1 logs power 3 whatever that call wrote. In the
        // overridden cases the replay can then reach power 0 and brake 9 only by applying the
        // override itself.
        csv.set(1, "power_notch", std::int64_t{3});
        const Outcome r = replay(csv);
        ASSERT_TRUE(r.result.has_value());
        EXPECT_TRUE(*r.result) << c.speed << "\n" << r.out;
    }
}

TEST(PhysicsReplay, WorstErrorIgnoresNaN) {
    OracleCsv csv = physics_trace(test::scripted_run());
    const float engine = cell_float(csv, 20, "speed");
    csv.set(20, "speed", engine + 0.5f);
    // The NaN comes after the finite error, so it would replace the worst value if the replay let
    // it take part.
    csv.set(21, "speed", std::numeric_limits<float>::quiet_NaN());
    const Outcome r = replay(csv);
    ASSERT_TRUE(r.result.has_value());
    // The expected error is computed as a float difference and not written as 0.5, because engine
    // + 0.5f may round. The line is searched for within the output, as the summary and the first
    // mismatch surround it.
    EXPECT_NE(r.out.find(fmt::format("  worst speed error {}\n", display_float(std::fabs(engine - (engine + 0.5f))))),
              std::string::npos)
        << r.out;
}

// An input cell that is blank or of the wrong kind, such as 1.0f for an integer, reads as missing
// and is reported with its row. An integer that does not fit its target fails in the conversion,
// whose message names no row: 1 << 31 is 2147483648, one more than a signed 32-bit integer holds.
// Train type 20 does fit, so it gets as far as the range check.
TEST(PhysicsReplay, Failures) {
    struct Case {
        const char* what;
        std::function<void(OracleCsv&)> alter;
        std::string message;
    };
    const Case cases[] = {
        {"train type too large", [](OracleCsv& c) { c.set(0, "train_type", std::int64_t{20}); },
         "row 0: train type 20 out of range"},
        {"negative train type", [](OracleCsv& c) { c.set(0, "train_type", std::int64_t{-1}); },
         "number too small to fit in target type"},
        {"float train type", [](OracleCsv& c) { c.set(0, "train_type", 1.0f); }, "row 0: column train_type missing"},
        {"missing seed", [](OracleCsv& c) { c.set_text(0, "brake_decel_max", ""); },
         "row 0: column brake_decel_max missing"},
        {"float latch", [](OracleCsv& c) { c.set(0, "t_atc_latch", 0.0f); }, "row 0: column t_atc_latch missing"},
        {"wide seeded integer", [](OracleCsv& c) { c.set(0, "brake_hist1", std::int64_t{1} << 31); },
         "number too large to fit in target type"},
        {"missing notch", [](OracleCsv& c) { c.set_text(3, "brake_notch", ""); }, "row 3: column brake_notch missing"},
        {"brake load too small", [](OracleCsv& c) { c.set(3, "brake_load", -(std::int64_t{1} << 40)); },
         "number too small to fit in target type"},
        {"missing next heading", [](OracleCsv& c) { c.set_text(4, "heading", ""); }, "row 4: column heading missing"},
        {"missing clock", [](OracleCsv& c) { c.set_text(2, "stage_clock", ""); }, "row 2: column stage_clock missing"},
    };
    for (const auto& c : cases) {
        OracleCsv csv = physics_trace(test::scripted_run());
        c.alter(csv);
        const Outcome r = replay(csv);
        ASSERT_FALSE(r.result.has_value()) << c.what;
        EXPECT_EQ(r.result.error().message(), c.message) << c.what;
        // Nothing is written even when the bad cell is in row 3 or 4, after rows that could be
        // compared. This differs from a replay that compared nothing, which prints its report and
        // then fails.
        EXPECT_EQ(r.out, "") << c.what;
    }
}

}  // namespace
}  // namespace vantrel::tools::trace
