// The calibration screen in the App: entered from the title, fed the pad's raw sample each
// tick, and its result kept in joystick.dat.

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "vantrel/app/front_changes.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/front/title.hpp"
#include "vantrel/storage/save/write_behind.hpp"

namespace vantrel::app {

CalibrateScreen enter_calibration(App& app) {
    play::RunResources& r = app.held_resources();
    CalibrateScreen screen = CalibrateScreen::enter(app.front.tables, r.layer);
    if (app.front.tables.is_dreamcast)
        screen = set_calibration_texts(std::move(screen), CalibrationTexts::from(app.ui_strings));
    return screen;
}

gamepad::PadSample calibration_sample(input::Input& in) {
    if (in.injected && !in.injected->is_no_pad()) return *in.injected;
    std::optional<gamepad::PadSample> sample;
    if (in.hybrid_slot && in.hybrid_pad) sample = gamepad::read_pad(*in.hybrid_slot, in.hybrid_pad->record);
    else if (in.primary) sample = gamepad::read_pad(*in.primary, in.pad.record);
    return sample.value_or(gamepad::PadSample{});
}

std::optional<input::Calibration> step_calibration(App& app, CalibrateScreen& screen, const front::MenuInput& controls,
                                                   const front::MenuContext& context, front::SoundCodes& sounds) {
    play::RunResources& r = app.held_resources();
    const front::FrontTables& tables = app.front.tables;
    const CalibrateScreen::Outcome out = screen.step(controls, calibration_sample(r.input), tables, r.layer, sounds);
    if (out.kind == CalibrateScreen::Outcome::Kind::Stay) {
        app.state = std::move(screen);
        return std::nullopt;
    }
    // Back on the title at this screen's item.
    const std::vector<front::TitleItem> items = front::Title::items(context, tables);
    const auto it = std::find_if(items.begin(), items.end(),
                                 [](const front::TitleItem& i) { return i.code == front::title_item::calibration; });
    app.state = front::TitleState(it == items.end() ? 0 : static_cast<std::int32_t>(it - items.begin()),
                                  static_cast<std::uint16_t>(tables.origin_x));
    return out.calibration;
}

std::expected<void, Error> store_calibration(App& app, const input::Calibration& calibration) {
    if (app.options.shot) return {};
    play::RunResources& r = app.held_resources();
    if (const auto path = joystick_dat_path(app.options.input.joystick_dat, app.home_eeprom)) {
        // Written behind the game; the rebuild below and every later one read the new bytes
        // until they are on the disk (bytes_behind). A failure ends the game a redraw later.
        const auto bytes = input::calibration_bytes(calibration);
        app.writes_behind.write(
            *path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            [said = fmt::format("calibration written to {}\n", path_text(*path))](std::expected<void, Error> written) {
                if (!written) return WritesBehind::Outcome{{}, std::move(written.error())};
                return WritesBehind::Outcome{said, std::nullopt};
            },
            app.err);
    }
    r.save.save_on_change("a calibration");
    return rebuild_input(app, r.save.image[play::kSaveControlMode]);
}

}  // namespace vantrel::app
