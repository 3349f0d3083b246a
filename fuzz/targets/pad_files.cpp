// joystick.dat laid over a calibration, and the 52-byte pad sample of the input scripts, each
// of which must give back the bytes it was read from.
#include <algorithm>

#include "vantrel/input/gamepad/pad_sample.hpp"
#include "vantrel/input/tables.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto bytes = fuzz::input(data, size);
    const input::Calibration c = input::overlay_calibration({}, bytes);
    const auto written = input::calibration_bytes(c);
    const std::size_t whole = std::min<std::size_t>(bytes.size() / 4 * 4, 68);
    fuzz::check(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole), written.begin()));
    if (const auto s = gamepad::PadSample::from_bytes(bytes)) {
        const auto back = gamepad::PadSample::from_bytes(s->to_bytes());
        fuzz::check(back.has_value());
        fuzz::check(back->to_bytes() == s->to_bytes());
    }
    return 0;
}
