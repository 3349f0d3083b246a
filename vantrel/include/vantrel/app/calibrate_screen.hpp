#pragma once
// The lever calibration screen of the title menu: the player puts the power lever into P0 to
// P5 and the brake lever into B0 to B9, confirming each position; the input's `Calibrator`
// takes the samples, the screen shows which position it asks for (digit sprites, or the
// catalogue's interface texts on Dreamcast data) and how many samples it has.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/input/gamepad/pad_sample.hpp"
#include "vantrel/input/calibrator.hpp"
#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::app {

// The interface-text keys of the screen; the instructions hold "{position}".
inline constexpr std::array<std::string_view, 7> kCalibrationTextKeys{
    "calibrate_power_title", "calibrate_brake_title", "calibrate_power",   "calibrate_brake",
    "calibrate_off",         "calibrate_release",     "calibrate_emergency"};

// The seven texts in the order of kCalibrationTextKeys.
struct CalibrationTexts {
    std::array<std::string, 7> texts;
    static CalibrationTexts from(const locale::UiStrings& strings);
};

// The subtitle cells of the front tables that title the two halves of the screen.
inline constexpr std::size_t kPowerTitleCell = 9;
inline constexpr std::size_t kBrakeTitleCell = 10;

namespace calibrate_phase {
inline constexpr std::int32_t before = -1, power = 0, brake = 1, complete = 2, aborted = 3;
}

struct CalibrateScreen {
    input::Calibrator calibrator;
    std::int32_t phase = calibrate_phase::before;
    std::uint64_t position = 0;  // the position asked for
    std::uint64_t samples = 0;   // counts on past the 15 the progress sprite shows
    std::unique_ptr<CalibrationTexts> texts;

    struct Outcome {
        enum class Kind : std::uint8_t { Aborted = 0, Complete = 1, Stay = 2 };
        Kind kind = Kind::Stay;
        std::optional<input::Calibration> calibration;  // Complete
    };

    // Every slot without keep mark hidden, the screen's first picture set.
    static CalibrateScreen enter(const front::FrontTables& tables, sprites::SpriteLayer& layer);
    // One tick: the next button (confirm) takes the sample, back aborts.
    Outcome step(const front::MenuInput& controls, const gamepad::PadSample& sample, const front::FrontTables& tables,
                 sprites::SpriteLayer& layer, front::SoundCodes& sounds);
};

// The state with these texts (replacing any it had).
CalibrateScreen set_calibration_texts(CalibrateScreen state, CalibrationTexts texts);

// What the screen shows for the position asked for: the off, release and emergency texts, or
// the position's number.
std::string calibration_position_text(const CalibrationTexts& texts, bool brake, std::uint64_t position);

// The screen's four colours from palette 24, nearest to light, dark, panel and frame; all 1
// without that palette.
struct CalibrationColours {
    std::uint8_t title = 1, text = 1, panel = 1, frame = 1;
    bool operator==(const CalibrationColours&) const = default;
};
CalibrationColours calibration_colours(const sprites::SpriteLayer& layer);

}  // namespace vantrel::app
