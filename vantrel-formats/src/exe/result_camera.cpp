/*
 * Loads the result screen's camera tables from an executable image and computes an eye and target
 * position for a given time. ResultCameraTables::load reads two word tables and two sets of three
 * camera records, and afterwards the lookups and pose_at work on the loaded tables alone, without
 * the image. pose_at blends the middle record of a set towards its low or high neighbour and
 * places eye and target on opposite sides of a centre point when their distances are positive.
 */
#include "vantrel/formats/result_camera.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <span>

#include "vantrel/base/x87.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kResultCameraWhat = "result camera tables";
constexpr std::size_t kRecordLen = 28;
// read_block decodes table_len words from this many bytes, so table_len must not exceed 20.
constexpr std::size_t kBlockLen = 80;

// The bytes at `va`, as many as the image backs up to `len`: a short block fails later at
// the first value it lacks, with the bytes it had. An address that backs no byte at all
// gives the image's own error.
std::expected<std::span<const std::uint8_t>, FormatError> bytes_up_to(const PeImage& image,
                                                                      std::uint32_t va,
                                                                      std::size_t len) {
    auto whole = image.bytes_at_va(va, len);
    if (whole) return whole;
    // A zero-length read tells an address that lies nowhere from one whose block is merely cut
    // short. In the first case the error of the full read is returned.
    if (!image.bytes_at_va(va, 0)) return whole;
    // The backed length is monotonic: the longest that still reads lies below `len`.
    std::size_t lo = 0, hi = len;  // bytes_at_va(lo) succeeds, bytes_at_va(hi) fails
    // Bisects on the invariant noted above. With len 28 and 10 bytes backed, the probes are 14, 7,
    // 10, 12 and 11, which leaves lo = 10; the reader then fails at the third word.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (image.bytes_at_va(va, mid)) lo = mid; else hi = mid;
    }
    return image.bytes_at_va(va, lo);
}

// Words stay as raw bits because the two tables differ in type: scenery_set reads its table as
// signed integers, base_offset reads its own as floats.
std::expected<std::vector<std::uint32_t>, FormatError> read_block(const PeImage& image,
                                                                  std::uint32_t va) {
    auto bytes = bytes_up_to(image, va, kBlockLen);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const Reader r(*bytes, kResultCameraWhat);
    std::vector<std::uint32_t> out;
    out.reserve(ResultCameraTables::table_len);
    for (std::size_t i = 0; i < ResultCameraTables::table_len; ++i) {
        auto v = r.u32_at(4 * i);
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(*v);
    }
    return out;
}

std::expected<CameraRecord, FormatError> read_record(const PeImage& image, std::uint32_t va) {
    auto bytes = bytes_up_to(image, va, kRecordLen);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const Reader r(*bytes, kResultCameraWhat);
    float v[7];
    for (std::size_t i = 0; i < 7; ++i) {
        auto w = r.u32_at(4 * i);
        if (!w) return std::unexpected(std::move(w.error()));
        v[i] = std::bit_cast<float>(*w);
    }
    // The seven floats go in by position, so the member order of CameraRecord must match the order
    // in the image.
    return CameraRecord{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

// A factor of 0 gives the middle value and 1 the other one: other = 10, middle = 4, f = 0.5 gives
// 7.
float blend(float other, float middle, float f) { return (other - middle) * f + middle; }

}  // namespace

std::expected<ResultCameraTables, FormatError> ResultCameraTables::load(const PeImage& image) {
    ResultCameraTables t;
    auto a = read_block(image, table_a_va);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = read_block(image, table_b_va);
    if (!b) return std::unexpected(std::move(b.error()));
    t.table_a = std::move(*a);
    t.table_b = std::move(*b);
    // Record numbers of each set in low, middle, high order. Number 3 is not read, so the second
    // set starts at 4 * 28 = 112 bytes.
    constexpr int kRecords[2][3] = {{0, 1, 2}, {4, 5, 6}};
    for (int set = 0; set < 2; ++set) {
        for (int k = 0; k < 3; ++k) {
            const auto va = static_cast<std::uint32_t>(records_va + kRecordLen * kRecords[set][k]);
            auto rec = read_record(image, va);
            if (!rec) return std::unexpected(std::move(rec.error()));
            t.sets[set][k] = *rec;
        }
    }
    if (image.is_dreamcast()) t.inset_center_y = 168.0f;
    return t;
}

std::optional<std::uint32_t> ResultCameraTables::scenery_set(std::uint64_t stage) const {
    if (stage >= table_a.size()) return std::nullopt;
    // Read as signed, so a stored 0xFFFFFFFF is -1 and means no set, just like 0 or a stage past
    // the table.
    const auto v = static_cast<std::int32_t>(table_a[stage]);
    if (v <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

float ResultCameraTables::base_offset(std::uint64_t view) const {
    return view < table_b.size() ? std::bit_cast<float>(table_b[view]) : 0.0f;
}

// Any set number other than 1 selects the first set.
CameraPose ResultCameraTables::pose_at(int set, float t) const {
    const auto& records = sets[set == 1 ? 1 : 0];
    const CameraRecord& low = records[0];
    const CameraRecord& mid = records[1];
    const CameraRecord& high = records[2];

    // The source game mixes precisions here: the scaled time in double, the threshold as the
    // single-precision 0.1 widened, the factor rounded to single.
    const double s = static_cast<double>(t) * -0.1;
    const double tenth = static_cast<double>(0.1f);
    float f;
    const CameraRecord* other;
    // A negative t leads to the high record and a positive t to the low one. t = -7 gives s = 0.7
    // and f = 0.5; from t = -13 on, f stays at about 1. Here s must reach 0.1 first, so for t
    // between about -1 and 0 the other branch yields f = 0 and the middle record holds.
    if (s >= tenth) {
        const float clamped = std::fmin(static_cast<float>(s), 1.3f);
        f = static_cast<float>((static_cast<double>(clamped) - tenth) * 0.8333333333333334);
        other = &high;
    } else {
        // t = 8 gives s = -0.8 and f = 0.5, and from t = 16 on f stays at about 1.
        f = std::fmin(0.0f, std::fmax(-1.6f, static_cast<float>(s))) * -0.625f;
        other = &low;
    }

    const float center_x = blend(other->center_x, mid.center_x, f);
    const float center_z = blend(other->center_z, mid.center_z, f);
    const float eye_distance = blend(other->eye_distance, mid.eye_distance, f);
    const float target_distance = blend(other->target_distance, mid.target_distance, f);
    const float eye_height = blend(other->eye_height, mid.eye_height, f);
    const float target_height = blend(other->target_height, mid.target_height, f);
    // The angle is blended as a plain number with no wrap at a full turn, so going from 3 to -3
    // passes through 0.
    const float angle = blend(other->angle, mid.angle, f);

    const double a = static_cast<double>(angle);
    // Half a turn puts the eye across the centre from the target: at angle 0 the target lies at
    // center_z + target_distance and the eye at center_z - eye_distance.
    const auto behind = x87::sincos(a + std::numbers::pi);
    const auto ahead = x87::sincos(a);
    const double cx = static_cast<double>(center_x);
    const double cz = static_cast<double>(center_z);
    const double ed = static_cast<double>(eye_distance);
    const double td = static_cast<double>(target_distance);
    CameraPose pose;
    pose.eye = {static_cast<float>(cx + behind.sin * ed), eye_height,
                static_cast<float>(cz + behind.cos * ed)};
    pose.target = {static_cast<float>(cx + ahead.sin * td), target_height,
                   static_cast<float>(cz + ahead.cos * td)};
    return pose;
}

}  // namespace vantrel
