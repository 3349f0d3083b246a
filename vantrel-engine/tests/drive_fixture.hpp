#pragma once
// The synthetic stage as a Drive sees it: the stage tables read from the synthetic game's
// executable, its route files served by a FileSource that logs every read, the rules
// fixture's rule tables and drive tables with one plain train.
//
// Stage 0 (testkit synthetic_game.hpp): stations 0 and 1 on SYNTH_A.COM (stops 320, 1120),
// station 2 at the end of A (stop 1920) and the start of SYNTH_B.COM (stop 320), station 3 on
// B (stop 1320). Legs are 100 units (1000 m) on A and 125 units on B.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rules_fixture.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::engine::drive_fixture {

// Serves named files from a map; every call is logged by name, and a name can be made to fail.
class LoggingFiles final : public FileSource {
public:
    struct State {
        std::map<std::string, std::vector<std::uint8_t>> files;
        std::vector<std::string> log;
        std::string failing;  // a name whose read fails with "disk on fire"
    };
    explicit LoggingFiles(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::expected<std::vector<std::uint8_t>, Error> read(std::string_view name) override {
        state_->log.emplace_back(name);
        if (name == state_->failing) return std::unexpected(Error("disk on fire"));
        const auto it = state_->files.find(std::string(name));
        if (it == state_->files.end()) return std::unexpected(Error(std::string("no file named ") + std::string(name)));
        return it->second;
    }

private:
    std::shared_ptr<State> state_;
};

// The plain train, the drivable timetable and the test driver live in the testkit
// (drive_stage.hpp), shared with the trace tools' tests.
using testkit::plain_train;

inline DriveTables drive_tables() {
    DriveTables t;
    t.train_records.fill(plain_train());
    t.stage_train.fill(0);
    t.grade_scale.fill(1.0f);
    t.curve_scale.fill(1.0f);
    return t;
}

[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "drive fixture: %s\n", why.c_str());
    std::abort();
}

struct DriveSetup {
    testkit::SyntheticGame game = testkit::synthetic_game();
    std::vector<std::uint8_t> exe_bytes;
    StageTables stage_tables;
    RuleTables rule_tables = rules_fixture::tables();
    DriveTables tables = drive_tables();
    std::shared_ptr<LoggingFiles::State> files = std::make_shared<LoggingFiles::State>();

    // Builds the executable (after `game` was changed) and reads its stage tables.
    void build() {
        exe_bytes = game.exe_bytes();
        auto image = PeImage::parse(exe_bytes);
        if (!image) fail(image.error().message());
        auto st = StageTables::load(*image);
        if (!st) fail(st.error().message());
        stage_tables = std::move(*st);
        files->files.clear();
        for (const auto& [name, builder] : game.routes) files->files.emplace(name, builder.bytes());
    }

    // The synthetic timetable, made drivable by the plain train: 6000 ticks between stations
    // and the forced stop 40 m past the stop point instead of 50 m before it.
    DriveSetup() {
        rule_tables.start_seconds.cells.fill(testkit::kDrivableStartSeconds);
        testkit::make_stage0_timetable_drivable(game.exe);
        build();
    }

    std::expected<Drive, DriveError> make(std::uint64_t stage = 0, std::uint64_t difficulty = 0,
                                          std::uint64_t station = 0) const {
        return Drive::make(tables, rule_tables, stage_tables, stage, difficulty, station,
                           std::make_unique<LoggingFiles>(files));
    }

    Drive drive(std::uint64_t station = 0) const {
        auto d = make(0, 0, station);
        if (!d) fail(d.error().message());
        return std::move(*d);
    }
};

// The test driver: every leg ends standing within a metre of the stop point.
inline DriveInput driver(const Drive& d) { return testkit::test_driver(d); }

}  // namespace vantrel::engine::drive_fixture
