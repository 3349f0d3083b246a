/*
 * Loads drive tables and stage ranks from a synthetic executable and compares them with the values
 * that went into it. SynthDriveTables supplies the values, ExeImage builds an image from them,
 * optionally patched, and the loader under test reads that image back. Floats are compared
 * exactly, so a value has to come through bit for bit. Failures are compared by their full text,
 * so a table address or length that changes in the loader shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "exe_image.hpp"
#include "vantrel/engine/physics.hpp"

namespace vantrel::engine {
namespace {

using test::ExeImage;
using testkit::SynthDriveTables;

TEST(DriveTables, MapsTheFileOrderOfTrainRecordsOntoTheRecord) {
    const SynthDriveTables synth = SynthDriveTables::distinct();
    const ExeImage exe = ExeImage::make(synth);
    auto t = DriveTables::load(exe.image);
    ASSERT_TRUE(t.has_value()) << to_string(t.error());
    for (std::size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const auto& f = synth.train_table[i];  // f[k] at file offset 4 × k
        const TrainRecord& r = t->train_records[i];
        // The checks do not run in file order: brake_gain is f[10], at byte 40, while knee_kmh is
        // f[0]. The 15 floats f[0] to f[14] fill 60 bytes, the record stride used by the hole in
        // record 7 below.
        EXPECT_EQ(r.brake_gain, f[10]);
        EXPECT_EQ(r.brake_ratio, f[11]);
        EXPECT_EQ(r.knee_kmh, f[0]);
        EXPECT_EQ(r.notch_kmh, (std::array<float, 5>{f[1], f[2], f[3], f[4], f[5]}));
        EXPECT_EQ(r.top_traction, f[6]);
        EXPECT_EQ(r.traction, f[7]);
        EXPECT_EQ(r.cyl_rate, f[8]);
        EXPECT_EQ(r.cyl_max, f[9]);
        EXPECT_EQ(r.drag_div, f[12]);
        EXPECT_EQ(r.drag_coef, f[13]);
        EXPECT_EQ(r.rules_value, f[14]);
    }
    EXPECT_EQ(t->stage_train, synth.stage_train);
    EXPECT_EQ(t->grade_scale, synth.grade_scale);
    EXPECT_EQ(t->curve_scale, synth.curve_scale);
}

TEST(DriveTables, InitialPhysicsTakesTheStagesTrainAndScales) {
    const SynthDriveTables synth = SynthDriveTables::distinct();
    const ExeImage exe = ExeImage::make(synth);
    auto t = DriveTables::load(exe.image);
    ASSERT_TRUE(t.has_value());
    // Stage 5 with third argument 2 selects cell 5 × 4 + 2 = 22 of both scale tables. The train
    // type depends on the stage alone.
    const Physics p = Physics::initial(*t, 5, 2, 1234.5f);
    EXPECT_EQ(p.train_type, synth.stage_train[5]);
    EXPECT_EQ(p.grade_scale, synth.grade_scale[22]);
    EXPECT_EQ(p.curve_scale, synth.curve_scale[22]);
    EXPECT_EQ(p.odometer, 1234.5f);
    EXPECT_EQ(p.t_brake_cyl, -0.4f);
    EXPECT_EQ(p.traction_scale, 1.0f);
    EXPECT_EQ(p.brake_scale, 1.0f);
    EXPECT_EQ(p.speed, 0.0f);
}

TEST(DriveTables, FailsOnAStageTrainOutOfRangeOrAMissingTable) {
    struct Case {
        const char* name;
        std::function<void(testkit::BuiltExe&)> patch;
        std::string message;
    };
    // The length in each message shows how a table is looked up. Train records are fetched one at
    // a time: record 7 lies at 0x471AD8 + 420 = 0x471C7C and spans 0x3c bytes. A scale table is
    // fetched whole, so a 4-byte hole at its start reports all 0x140 bytes, 80 floats.
    const Case cases[] = {
        {"train type 20", [](testkit::BuiltExe& b) { b.poke_u32(0x472228 + 4 * 5, 20); },
         "stage train table: stage 5: train type 20 out of range"},
        {"train type 0xffffffff", [](testkit::BuiltExe& b) { b.poke_u32(0x472228 + 4 * 19, 0xFFFFFFFF); },
         "stage train table: stage 19: train type 4294967295 out of range"},
        {"train record 7", [](testkit::BuiltExe& b) { testkit::punch_hole(b, 0x471AD8 + 60 * 7, 60); },
         "PE: VA 0x471c7c+0x3c not backed by file data in .hole"},
        {"grade scale", [](testkit::BuiltExe& b) { testkit::punch_hole(b, 0x459B90, 4); },
         "PE: VA 0x459b90+0x140 not backed by file data in .hole"},
        {"curve scale", [](testkit::BuiltExe& b) { testkit::punch_hole(b, 0x459A50, 4); },
         "PE: VA 0x459a50+0x140 not backed by file data in .hole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExeImage exe = ExeImage::make(SynthDriveTables::distinct(), c.patch);
        auto t = DriveTables::load(exe.image);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(to_string(t.error()), c.message);
    }
}

TEST(DriveTables, StageRanksAreTheFirstWordOfEachRecord) {
    const SynthDriveTables synth = SynthDriveTables::distinct();
    {
        const ExeImage exe = ExeImage::make(synth);
        auto r = load_stage_ranks(exe.image);
        ASSERT_TRUE(r.has_value());
        for (std::size_t s = 0; s < 20; ++s) EXPECT_EQ((*r)[s], 50 + s);
    }
    {
        // Each record is looked up on its own: the last one missing fails there.
        const ExeImage exe = ExeImage::make(synth, [](testkit::BuiltExe& b) {
            // 0x4656C4 + 32 × 19 is 0x465924, the address in the message. Only the 4-byte rank is
            // requested, not the 32-byte record.
            testkit::punch_hole(b, 0x4656C4 + 32 * 19, 4);
        });
        auto r = load_stage_ranks(exe.image);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(to_string(r.error()), "PE: VA 0x465924+0x4 not backed by file data in .hole");
    }
}

}  // namespace
}  // namespace vantrel::engine
