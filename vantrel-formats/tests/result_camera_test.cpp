#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/formats/result_camera.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel {
namespace {

CameraRecord record(float height, float target_height) {
    CameraRecord r;
    r.center_x = 4.0f;
    r.center_z = 8.0f;
    r.eye_distance = 0.0f;
    r.target_distance = 0.0f;
    r.eye_height = height;
    r.target_height = target_height;
    return r;
}

// Low and high differ from the middle only in their heights, so the eye height is the blend
// factor itself and the target height tells which record was blended towards.
ResultCameraTables factor_tables() {
    ResultCameraTables t;
    t.sets[0] = {record(1.0f, 10.0f), record(0.0f, 0.0f), record(1.0f, 20.0f)};
    t.sets[1] = {record(2.0f, 30.0f), record(0.0f, 0.0f), record(2.0f, 40.0f)};
    return t;
}

TEST(ResultCamera, BlendFactorAtSampleTimes) {
    struct Case { float t; float factor; float target_height; };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},
        // s = 0.1 in double lies below the single-precision 0.1 widened: the middle holds.
        {-1.0f, 0.0f, 0.0f},
        {-0.5f, 0.0f, 0.0f},
        {-1.5f, 0.0416666716337204f, 0.833333432674408f},
        {-2.0f, 0.0833333358168602f, 1.6666667461395264f},
        // Not quite 1: the clamp is the single-precision 1.3.
        {-13.0f, 0.9999999403953552f, 19.999998092651367f},
        {-100.0f, 0.9999999403953552f, 19.999998092651367f},
        {-1e30f, 0.9999999403953552f, 19.999998092651367f},
        {4.0f, 0.25f, 2.5f},
        {8.0f, 0.5f, 5.0f},
        {16.0f, 1.0f, 10.0f},
        {20.0f, 1.0f, 10.0f},
        {1e30f, 1.0f, 10.0f},
    };
    const ResultCameraTables tables = factor_tables();
    for (const auto& c : cases) {
        const CameraPose p = tables.pose_at(0, c.t);
        EXPECT_EQ(p.eye.y, c.factor) << c.t;
        EXPECT_EQ(p.target.y, c.target_height) << c.t;
        // Set 1 is chosen by 1 alone; its records are twice as far apart.
        EXPECT_EQ(tables.pose_at(1, c.t).eye.y, 2.0f * c.factor) << c.t;
        EXPECT_EQ(tables.pose_at(7, c.t), p) << c.t;
    }
}

TEST(ResultCamera, PoseSwingsRoundTheCentre) {
    ResultCameraTables t;
    CameraRecord m;
    m.center_x = 100.0f;
    m.center_z = -50.0f;
    m.eye_distance = 30.0f;
    m.target_distance = 12.0f;
    m.eye_height = 3.0f;
    m.target_height = 1.5f;
    m.angle = 0.5f;
    t.sets[0] = {m, m, m};
    CameraPose p = t.pose_at(0, 0.0f);
    EXPECT_EQ(p.eye, (Vec3{85.61723327636719f, 3.0f, -76.32747650146484f}));
    EXPECT_EQ(p.target, (Vec3{105.75310516357422f, 1.5f, -39.46900939941406f}));

    m = {-7.25f, 1000.5f, 41.5f, 8.0f, 3.0f, 1.5f, -2.75f};
    t.sets[1] = {m, m, m};
    p = t.pose_at(1, -5.0f);
    EXPECT_EQ(p.eye, (Vec3{8.5889310836792f, 3.0f, 1038.8585205078125f}));
    EXPECT_EQ(p.target, (Vec3{-10.303287506103516f, 1.5f, 993.1055908203125f}));
}

TEST(ResultCamera, SineIsTheExtendedPrecisionOne) {
    // Behind the camera at angle 0 lies sin(pi as a double). The x87 sine reduces with its
    // own 66-bit pi and gives 1.2246063538223773e-16; the correctly rounded value is
    // 1.2246467991473532e-16, and the two differ even in single precision.
    ResultCameraTables t;
    CameraRecord m;
    m.eye_distance = 1.0f;
    m.target_distance = 2.0f;
    t.sets[0] = {m, m, m};
    const CameraPose p = t.pose_at(0, 0.0f);
    EXPECT_EQ(p.eye.x, static_cast<float>(1.2246063538223773e-16));
    EXPECT_NE(p.eye.x, static_cast<float>(1.2246467991473532e-16));
    EXPECT_EQ(p.eye.z, -1.0f);
    EXPECT_EQ(p.target, (Vec3{0.0f, 0.0f, 2.0f}));
}

using testkit::Bytes;
using testkit::ByteWriter;
using testkit::SynthPe;
using testkit::SynthSection;

// The field k of record r.
float record_value(int r, int k) { return static_cast<float>(r) * 10.0f + static_cast<float>(k) * 0.25f; }

// .rdata holds table_b, .data the camera records and table_a, at the PC addresses.
struct CameraImage {
    Bytes rdata;
    Bytes data;
    CameraImage() {
        ByteWriter rd;
        rd.zeros(ResultCameraTables::table_b_va - 0x459000);
        for (std::uint32_t i = 0; i < 20; ++i) rd.u32(100 + i);
        rdata = rd.take();
        ByteWriter d;
        d.zeros(ResultCameraTables::records_va - 0x469000);
        for (int r = 0; r < 7; ++r)
            for (int k = 0; k < 7; ++k) d.f32(r == 3 ? NAN : record_value(r, k));
        d.put_bytes(ResultCameraTables::table_a_va - 0x469000, Bytes(80, 0));
        for (std::uint32_t i = 0; i < 20; ++i)
            d.put_u32(ResultCameraTables::table_a_va - 0x469000 + 4 * i, 1 + i);
        data = d.take();
    }
    SynthPe pe() const {
        return SynthPe().section(".rdata", 0x459000, rdata).section(".data", 0x469000, data);
    }
};

TEST(ResultCamera, LoadsTablesRecordsAndConstants) {
    const CameraImage src;
    const Bytes pc = src.pe().bytes();
    auto image = PeImage::parse(pc);
    ASSERT_TRUE(image);
    auto t = ResultCameraTables::load(*image);
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_EQ(t->table_a.size(), 20u);
    ASSERT_EQ(t->table_b.size(), 20u);
    EXPECT_EQ(t->table_a[0], 1u);
    EXPECT_EQ(t->table_a[19], 20u);
    EXPECT_EQ(t->table_b[0], 100u);
    EXPECT_EQ(t->table_b[19], 119u);
    const int records[2][3] = {{0, 1, 2}, {4, 5, 6}};
    for (int set = 0; set < 2; ++set)
        for (int k = 0; k < 3; ++k) {
            const int r = records[set][k];
            EXPECT_EQ(t->sets[set][k],
                      (CameraRecord{record_value(r, 0), record_value(r, 1), record_value(r, 2),
                                    record_value(r, 3), record_value(r, 4), record_value(r, 5),
                                    record_value(r, 6)}))
                << r;
        }
    EXPECT_EQ(t->inset_center_x, 90.0f);
    EXPECT_EQ(t->inset_center_y, 240.0f);
    EXPECT_EQ(t->inset_half_width, 76.0f);
    EXPECT_EQ(t->inset_half_height, 80.0f);
    EXPECT_EQ(t->aspect_factor, 1.0f);
    EXPECT_EQ(t->inset_fov_tenths, 755u);

    // The image converted from the Dreamcast release has its own inset height.
    const Bytes dc = src.pe().section(".vtrdc", 0x480000, Bytes(16, 0)).bytes();
    auto dc_image = PeImage::parse(dc);
    ASSERT_TRUE(dc_image);
    auto dct = ResultCameraTables::load(*dc_image);
    ASSERT_TRUE(dct) << dct.error().message();
    EXPECT_EQ(dct->inset_center_y, 168.0f);
    EXPECT_EQ(dct->sets, t->sets);
}

TEST(ResultCamera, LoadFailures) {
    const CameraImage src;
    auto load_error = [](const Bytes& file) {
        auto image = PeImage::parse(file);
        EXPECT_TRUE(image);
        auto t = ResultCameraTables::load(*image);
        return t ? std::string("loaded") : t.error().message();
    };
    // table_a has a section of its own first in the table, so that .data can end inside
    // record 5 (0x4694e0): 10 of its bytes are backed, the third value is the first missing.
    SynthSection table_a;
    table_a.name = ".tbla";
    table_a.va = 0x4696C0;
    table_a.bytes = Bytes(src.data.begin() + 0x6C0, src.data.end());
    SynthSection cut;
    cut.name = ".data";
    cut.va = 0x469000;
    cut.bytes = Bytes(src.data.begin(), src.data.begin() + 0x4EA);
    cut.raw_size = 0x4EA;
    cut.virtual_size = 0x6C0;
    EXPECT_EQ(load_error(SynthPe()
                             .section(table_a)
                             .section(".rdata", 0x459000, src.rdata)
                             .section(cut)
                             .bytes()),
              "result camera tables: need 4 bytes at offset 0x8, input is 10 bytes");
    // table_b cut after 13 bytes: its value 3 is the first missing.
    SynthSection short_b;
    short_b.name = ".rdata";
    short_b.va = 0x459000;
    short_b.bytes = Bytes(src.rdata.begin(), src.rdata.begin() + 0x6E0 + 13);
    short_b.raw_size = 0x6E0 + 13;
    short_b.virtual_size = 0x1000;
    EXPECT_EQ(load_error(SynthPe().section(short_b).section(".data", 0x469000, src.data).bytes()),
              "result camera tables: need 4 bytes at offset 0xc, input is 13 bytes");
    EXPECT_EQ(load_error(SynthPe().section(".data", 0x469000, src.data).bytes()),
              "PE: VA 0x4596e0 not in any section");
    EXPECT_EQ(load_error(SynthPe().section(".rdata", 0x459000, src.rdata).bytes()),
              "PE: VA 0x4696cc not in any section");
}

}  // namespace
}  // namespace vantrel
