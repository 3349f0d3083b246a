/*
 * Collects a lever calibration one confirmed sample at a time, first six power positions from the
 * pad's y and then ten brake positions from its x, and reports after each call what is still
 * wanted.
 */
#include "vantrel/input/calibrator.hpp"

#include <algorithm>

namespace vantrel::input {

CalibratorStep Calibrator::add_sample(const gamepad::PadSample& sample, bool enter_pressed, bool cancelled) {
    auto collecting = [&](bool took) -> CalibratorStep {
        if (power_.size() < 6) return {CollectingPower{power_.size()}, took};
        return {CollectingBrake{brake_.size()}, took};
    };
    // Cancelling counts only without Enter; when both arrive, the sample is taken.
    if (!enter_pressed) {
        if (cancelled) return {CalibrationCancelled{}, false};
        return collecting(false);
    }
    if (power_.size() < 6) power_.push_back(sample.y);
    else brake_.push_back(sample.x);
    if (brake_.size() == 10) {
        // The lever's EB position (B9) is also the point of notch 10.
        Calibration c;
        std::copy(power_.begin(), power_.end(), c.mascon.begin());
        std::copy(brake_.begin(), brake_.end(), c.brake.begin());
        c.brake[10] = brake_[9];
        return {CalibrationDone{c}, true};
    }
    return collecting(true);
}

}  // namespace vantrel::input
