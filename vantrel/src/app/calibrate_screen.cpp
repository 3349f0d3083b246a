/*
 * Samples the positions of a gamepad's power lever and then its brake lever, and shows how far the
 * sampling has come. CalibrateScreen::enter clears the layer and places the opening pictures,
 * after which each call of step passes one pad sample to the calibrator. The calibrator's answer
 * sets the phase and position, and step turns these into sounds, slot changes and an outcome.
 * Numbered sprites show the state unless the tables' is_dreamcast flag is set; then those sprites
 * are left alone, and text widgets are drawn if set_calibration_texts has supplied the words.
 */
#include "vantrel/app/calibrate_screen.hpp"

#include <fmt/format.h>

#include <variant>

#include "vantrel/front/menu.hpp"

namespace vantrel::app {

namespace {

constexpr std::uint8_t kPalette = front::kTextPalette;
constexpr std::uint32_t kSampleSound = 0x170000;   // sound 23
constexpr std::uint32_t kAbortSound = 0x130000;    // sound 19
constexpr std::uint64_t kProgressSprites = 15;     // arts 1325 to 1339

namespace art {
constexpr std::int16_t text_panel = 1370, power_digit = 1201, brake_digit = 1191, progress = 1324,
                       progress_first = 1325, frame = 1301, backdrop = 1281;
}

struct Place {
    std::int32_t x = 0, y = 0;
};

// Writes the slot's place, picture, palette and layer in one go, so nothing from an earlier use of
// these fields remains. Coordinates are narrowed to 16 bits and must fit. Callers that show a
// whole picture leave rect at zeros; the lettered title passes a cell of its sheet.
void put(sprites::SpriteLayer& layer, std::size_t slot, Place at, std::int16_t tbl, std::uint8_t palette,
         std::uint8_t on_layer, std::array<std::uint8_t, 4> rect = {}) {
    sprites::Slot& s = layer.slots[slot];
    s.x = static_cast<std::int16_t>(at.x);
    s.y = static_cast<std::int16_t>(at.y);
    s.tbl = tbl;
    s.rect = rect;
    s.pal = palette;
    s.layer = on_layer;
    s.keep = false;
}

Place base(const front::FrontTables& t, std::int32_t dx, std::int32_t dy) {
    return {t.origin_x + dx, t.origin_y + dy};
}

// With the interface texts the screen's lettered sprites give way to the catalogue's text.
bool interface_text(const front::FrontTables& t) { return t.is_dreamcast; }

// The frame, and the title of the lever now sampled with the backdrop behind it.
void show_frame(const front::FrontTables& t, sprites::SpriteLayer& layer, bool brake) {
    // The frame stands at y 0, not at origin_y; only its x follows the origin.
    put(layer, 143, {t.origin_x, 0}, art::frame, kPalette, 1);
    if (interface_text(t)) {
        // The catalogue's title text takes the lettered title's place, over the menus'
        // backdrop on the layer of the panel.
        layer.slots[135] = front::kHiddenSlot;
        front::draw_menu_backdrop(layer, t, 3);
        return;
    }
    const front::SpriteCell& title = t.subtitle_cells[brake ? kBrakeTitleCell : kPowerTitleCell];
    put(layer, 135, {t.origin_x + 96, 32}, title.sprite, kPalette, 1, {title.col, title.row, title.cols, title.rows});
    put(layer, 183, {0, 0}, art::backdrop, kPalette, 3);
}

// The box is x, y, width and height. The colour is an index into kPalette, which is why
// calibration_colours searches that same palette.
void push_text(sprites::SpriteLayer& layer, std::uint8_t on_layer, std::array<float, 4> box, std::string text,
               float size, std::uint8_t colour, std::uint8_t display_font, std::uint8_t align) {
    sprites::WidgetKind::Text w;
    w.text = std::move(text);
    w.style.size = size;
    w.style.palette = kPalette;
    w.style.colour = colour;
    w.style.display_font = display_font;
    w.style.align = align;
    layer.push_widget(on_layer, box, sprites::WidgetKind{std::move(w)});
}

void push_fill(sprites::SpriteLayer& layer, std::array<float, 4> box, std::uint8_t colour) {
    layer.push_widget(3, box, sprites::WidgetKind{sprites::WidgetKind::Fill{kPalette, colour}});
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, since an empty one would be found without end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The title, a green-framed light panel and the instruction with the position in it.
void draw_texts(const CalibrationTexts& texts, bool brake, std::uint64_t position, const front::FrontTables& t,
                sprites::SpriteLayer& layer) {
    const CalibrationColours c = calibration_colours(layer);
    const float x0 = t.origin_x;
    const std::string instruction =
        replace_all(texts.texts[brake ? 3 : 2], "{position}", calibration_position_text(texts, brake, position));
    push_text(layer, 1, {x0 + 96, 32, 288, 48}, texts.texts[brake ? 1 : 0], 26, c.title, 1, 0);
    // The green box exceeds the panel by 2 on each side: 94 against 96 in x, and 452 against 448
    // in width. That margin is what remains visible as the border.
    push_fill(layer, {x0 + 94, 350, 452, 76}, c.frame);
    push_fill(layer, {x0 + 96, 352, 448, 72}, c.panel);
    push_text(layer, 3, {x0 + 104, 352, 432, 72}, instruction, 15, c.text, 0, 1);
}

}  // namespace

// The order of kCalibrationTextKeys fixes what each index means to the drawing code: 0 and 1 are
// the power and brake titles, 2 and 3 the instructions, 4 and 5 the words for position 0, and 6
// the brake's last position. The strings are copied, so the result does not depend on the
// catalogue's lifetime.
CalibrationTexts CalibrationTexts::from(const locale::UiStrings& strings) {
    CalibrationTexts t;
    for (std::size_t i = 0; i < kCalibrationTextKeys.size(); ++i) t.texts[i] = std::string(strings.get(kCalibrationTextKeys[i]));
    return t;
}

CalibrateScreen set_calibration_texts(CalibrateScreen state, CalibrationTexts texts) {
    state.texts = std::make_unique<CalibrationTexts>(std::move(texts));
    return state;
}

// Position 0 has its own words for either lever, and the brake has one text for 9 and above. Other
// positions are plain numbers: power 9 gives "9", while brake 9 gives texts[6].
std::string calibration_position_text(const CalibrationTexts& texts, bool brake, std::uint64_t position) {
    if (position == 0) return texts.texts[brake ? 5 : 4];
    if (brake && position >= 9) return texts.texts[6];
    return fmt::format("{}", position);
}

CalibrationColours calibration_colours(const sprites::SpriteLayer& layer) {
    // A layer that does not hold this palette yet gives default colours instead of an access past
    // the end.
    if (layer.palettes.size() <= kPalette) return {};
    const sprites::Palette& p = layer.palettes[kPalette];
    return {front::nearest_palette_index(p, {240, 240, 240}), front::nearest_palette_index(p, {48, 48, 48}),
            front::nearest_palette_index(p, {224, 224, 224}), front::nearest_palette_index(p, {24, 192, 24})};
}

CalibrateScreen CalibrateScreen::enter(const front::FrontTables& t, sprites::SpriteLayer& layer) {
    front::hide_all_slots(layer);
    if (interface_text(t)) {
        sprites::Slot& s = layer.slots[144];
        s.x = static_cast<std::int16_t>(t.origin_x + 240);
        s.y = static_cast<std::int16_t>(t.origin_y + 192);
        s.tbl = art::text_panel;
        s.rect = {};
    } else {
        put(layer, 145, base(t, 312, 176), art::brake_digit, kPalette, 3);
        // Picture 1324 comes just before progress_first, so the bar starts in its state before the
        // first sample.
        put(layer, 146, base(t, 80, 352), art::progress, kPalette, 3);
        put(layer, 144, base(t, 176, 176), art::power_digit, kPalette, 3);
    }
    show_frame(t, layer, false);
    return {};
}

CalibrateScreen::Outcome CalibrateScreen::step(const front::MenuInput& controls, const gamepad::PadSample& sample,
                                               const front::FrontTables& t, sprites::SpriteLayer& layer,
                                               front::SoundCodes& sounds) {
    const input::CalibratorStep taken = calibrator.add_sample(sample, controls.confirm != 0, controls.back != 0);
    std::optional<input::Calibration> done;
    if (const auto* p = std::get_if<input::CollectingPower>(&taken.result)) {
        phase = calibrate_phase::power;
        position = p->index;
    } else if (const auto* b = std::get_if<input::CollectingBrake>(&taken.result)) {
        phase = calibrate_phase::brake;
        position = b->index;
    } else if (const auto* d = std::get_if<input::CalibrationDone>(&taken.result)) {
        phase = calibrate_phase::complete;
        done = d->calibration;
    } else {
        phase = calibrate_phase::aborted;
    }

    if (taken.took_sample) {
        sounds.push_back(kSampleSound);
        // The first sample taken shows 1325 + 0 and the fifteenth 1325 + 14 = 1339. Further
        // samples still sound and are counted, but the last picture stays.
        if (samples < kProgressSprites && !interface_text(t))
            put(layer, 146, base(t, 80, 352), static_cast<std::int16_t>(art::progress_first + samples), kPalette, 3);
        ++samples;
    }

    switch (phase) {
    case calibrate_phase::power:
        // Only the picture changes; place, palette and layer remain as enter set them. Position 3
        // shows 1201 + 3 = 1204.
        if (!interface_text(t)) layer.slots[144].tbl = static_cast<std::int16_t>(art::power_digit + position);
        break;
    case calibrate_phase::brake:
        // Position 0 of the brake marks the change of lever, so the power title is replaced here.
        // This repeats on every step until the position moves on.
        if (position == 0) show_frame(t, layer, true);
        if (!interface_text(t)) layer.slots[145].tbl = static_cast<std::int16_t>(art::brake_digit + position);
        break;
    case calibrate_phase::complete:
        front::hide_all_slots(layer);
        return {Outcome::Kind::Complete, done};
    default:
        sounds.push_back(kAbortSound);
        front::hide_all_slots(layer);
        return {Outcome::Kind::Aborted, std::nullopt};
    }

    // Complete and aborted have returned above, so the phase here is power or brake.
    if (texts) draw_texts(*texts, phase == calibrate_phase::brake, position, t, layer);
    return {};
}

}  // namespace vantrel::app
