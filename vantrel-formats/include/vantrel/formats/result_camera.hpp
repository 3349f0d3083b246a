#pragma once
// The outside camera of the station-result screen: key camera records and two 20-value
// tables read from the executable, and the pose for a value of the result sequence's timing.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/track.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel {

// 28 bytes in the executable: seven f32 in this order.
struct CameraRecord {
    float center_x = 0.0f;  // the point the camera turns round, on the horizontal plane
    float center_z = 0.0f;
    float eye_distance = 0.0f;
    float target_distance = 0.0f;
    float eye_height = 0.0f;
    float target_height = 0.0f;
    float angle = 0.0f;  // radians
    bool operator==(const CameraRecord&) const = default;
};

// Three f32 each (x, y, z; y up).
struct CameraPose {
    Vec3 eye;
    Vec3 target;
    bool operator==(const CameraPose&) const = default;
};

struct ResultCameraTables {
    static constexpr std::uint32_t table_a_va = 0x4696CC;
    static constexpr std::uint32_t table_b_va = 0x4596E0;
    static constexpr std::uint32_t records_va = 0x469454;  // records 0..6 of 28 bytes
    static constexpr std::size_t table_len = 20;

    std::vector<std::uint32_t> table_a;  // per-stage values
    std::vector<std::uint32_t> table_b;  // per-result-view values
    // Set 0 = records 0, 1, 2 and set 1 = records 4, 5, 6 (low, middle, high); record 3 is
    // never read.
    std::array<std::array<CameraRecord, 3>, 2> sets{};
    // The result monitor's inset in the 496 x 400 design space: centre, half size, aspect
    // factor and vertical field of view in tenths of a degree. The stage play may overwrite
    // them.
    float inset_center_x = 90.0f;
    float inset_center_y = 240.0f;  // 168 on the Dreamcast image
    float inset_half_width = 76.0f;
    float inset_half_height = 80.0f;
    float aspect_factor = 1.0f;
    std::uint32_t inset_fov_tenths = 755;

    // Failures carry "result camera tables" (or "PE" for an address outside the image).
    static std::expected<ResultCameraTables, FormatError> load(const PeImage& image);

    // `set` 1 selects set 1, anything else set 0; `t` is the sequence value.
    CameraPose pose_at(int set, float t) const;

    // What the two tables' words hold. Table a: the scenery set of a stage, an i32 that counts
    // only when positive (none otherwise and past the table). Table b: the base offset of a
    // result view, an f32 kept as its bit pattern (0 past the table). The stage intros read the
    // same words of table b as plain values: the chase model rows.
    std::optional<std::uint32_t> scenery_set(std::uint64_t stage) const;
    float base_offset(std::uint64_t view) const;
};

}  // namespace vantrel
