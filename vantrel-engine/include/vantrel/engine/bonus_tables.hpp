#pragma once
// The bonus stage's tables in the executable: the station after which each stage runs it, and
// the five camera keyframes of its pan.

#include <array>
#include <cstdint>
#include <expected>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::engine {

inline constexpr std::uint32_t kBonusStationsVa = 0x459E10;
inline constexpr std::uint32_t kBonusCameraVa = 0x4693C8;
inline constexpr std::size_t kBonusCameraKeys = 5;

// One keyframe: the camera circles (cx, cz) at `angle` (radians).
struct BonusCamera {
    float cx = 0;
    float cz = 0;
    float eye_radius = 0;
    float target_radius = 0;
    float eye_y = 0;
    float target_y = 0;
    float angle = 0;

    static constexpr std::size_t kValues = 7;
    // The seven values in field order; the pan blends them one by one.
    std::array<float, kValues> values() const {
        return {cx, cz, eye_radius, target_radius, eye_y, target_y, angle};
    }
    static BonusCamera from_values(const std::array<float, kValues>& v) {
        return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    }
    bool operator==(const BonusCamera&) const = default;
};

struct BonusTables {
    // Per stage, the station index after which the bonus stage runs; the top bit set: none.
    std::array<std::uint16_t, 20> stations{};
    // Keyframes 0 to 2 the opening pan, 2 and 3 the approach, 3 and 4 the view after the bump.
    std::array<BonusCamera, kBonusCameraKeys> camera_keys{};

    static std::expected<BonusTables, FormatError> load(const PeImage& image);
    bool is_bonus_station(std::uint64_t stage, std::uint64_t station) const;

    bool operator==(const BonusTables&) const = default;
};

}  // namespace vantrel::engine
