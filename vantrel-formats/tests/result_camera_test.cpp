#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/formats/result_camera.hpp"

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
        EXPECT_EQ(p.eye[1], c.factor) << c.t;
        EXPECT_EQ(p.target[1], c.target_height) << c.t;
        // Set 1 is chosen by 1 alone; its records are twice as far apart.
        EXPECT_EQ(tables.pose_at(1, c.t).eye[1], 2.0f * c.factor) << c.t;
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
    EXPECT_EQ(p.eye, (std::array<float, 3>{85.61723327636719f, 3.0f, -76.32747650146484f}));
    EXPECT_EQ(p.target, (std::array<float, 3>{105.75310516357422f, 1.5f, -39.46900939941406f}));

    m = {-7.25f, 1000.5f, 41.5f, 8.0f, 3.0f, 1.5f, -2.75f};
    t.sets[1] = {m, m, m};
    p = t.pose_at(1, -5.0f);
    EXPECT_EQ(p.eye, (std::array<float, 3>{8.5889310836792f, 3.0f, 1038.8585205078125f}));
    EXPECT_EQ(p.target, (std::array<float, 3>{-10.303287506103516f, 1.5f, 993.1055908203125f}));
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
    EXPECT_EQ(p.eye[0], static_cast<float>(1.2246063538223773e-16));
    EXPECT_NE(p.eye[0], static_cast<float>(1.2246467991473532e-16));
    EXPECT_EQ(p.eye[2], -1.0f);
    EXPECT_EQ(p.target, (std::array<float, 3>{0.0f, 0.0f, 2.0f}));
}

}  // namespace
}  // namespace vantrel
