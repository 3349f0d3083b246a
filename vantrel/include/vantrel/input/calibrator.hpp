/*
 * Gathers lever readings one call at a time: each add_sample call returns a step whose variant
 * tells the stage, and the finished Calibration travels only inside CalibrationDone. Progress
 * between calls lives in the Calibrator's two private lists, so one object must serve the whole
 * sequence.
 */
#pragma once
// Taking a two-lever calibration interactively: the user puts the levers into P0..P5, then
// B0..B9, one Enter per position.

#include <cstdint>
#include <variant>
#include <vector>

#include "vantrel/input/gamepad/pad_sample.hpp"
#include "vantrel/input/tables.hpp"

namespace vantrel::input {

struct CollectingPower {
    std::size_t index = 0;
    bool operator==(const CollectingPower&) const = default;
};
struct CollectingBrake {
    std::size_t index = 0;
    bool operator==(const CollectingBrake&) const = default;
};
struct CalibrationDone {
    Calibration calibration;
    bool operator==(const CalibrationDone&) const = default;
};
struct CalibrationCancelled {
    bool operator==(const CalibrationCancelled&) const = default;
};

// A default-made step holds the variant's first alternative, CollectingPower at index 0, so
// reordering the alternatives changes that starting value.
struct CalibratorStep {
    std::variant<CollectingPower, CollectingBrake, CalibrationDone, CalibrationCancelled> result;
    bool took_sample = false;
};

class Calibrator {
public:
    CalibratorStep add_sample(const gamepad::PadSample& sample, bool enter_pressed, bool cancelled);

private:
    std::vector<std::int32_t> power_;
    std::vector<std::int32_t> brake_;
};

}  // namespace vantrel::input
