// One front-end tick: the screen of the current state steps, its outcome picks the next state,
// and the tick services run.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "vantrel/app/app.hpp"
#include "vantrel/app/front_changes.hpp"
#include "vantrel/input/key_latch.hpp"
#include "vantrel/english/locale/translation.hpp"
#include "vantrel/window/logo/logo.hpp"

namespace vantrel::app {

namespace {

namespace bs = app_state;
// A sound code holds the kind in its low 16 bits and the sound's id above them. 0x19e0001 is kind
// 1, release, for id 0x19e; 0x19e0002 is kind 2, play now, for the same id.
constexpr std::uint32_t kMenuRelease = 0x19e0001;
constexpr std::uint32_t kMenuMusic = 0x19e0002;

// The target's low byte picks the action, and bit 0x100 tells the attract that it comes from the
// title. The action runs `frames` ticks after the tick that made the wait. The arguments are not
// in the order of the fields.
bs::BetweenScreens wait_for(std::int32_t target, std::int32_t frames, std::int32_t title_item = 0,
                            RunRequest request = {}) {
    return {target, title_item, request, frames};
}

// The window's shared GPU handles for a stage job, which then prepares the stage's page
// textures on its own thread; none without a window.
play::JobGpu job_handles(const play::RunResources& r) { return r.graphics ? play::job_gpu(*r.graphics) : nullptr; }

bool slot_active(const std::optional<gamepad::PadSlot>& slot) {
    return slot && slot->state == gamepad::SlotState::Active;
}

// The active device's notches; none without levers.
std::optional<std::array<std::uint8_t, 2>> lever_notches(const input::Input& in) {
    if (!in.analog_levers()) return std::nullopt;
    return std::array<std::uint8_t, 2>{in.power(), in.brake()};
}

// From the title it starts at index 2, otherwise at 0; the cycle and the photo counter go on from
// the last attract.
front::Attract fresh_attract(const App& app, bool from_title) {
    front::Attract a;
    a.index = from_title ? 2 : 0;
    a.cycle = app.attract_position[0];
    a.photo_counter = app.attract_position[1];
    return a;
}

}  // namespace

// Movie ticks get no line and are taken out of the numbering. If the first movie starts on tick
// 100 and ends on tick 110, ticks 101 to 110 count as movie ticks: the last line before it is 99,
// and tick 110 writes 110 - 10 = 100, so no number is missing.
void write_front_sound_line(const App& app, play::RunResources& r) {
    if (!r.sound || app.state.index() == state_index::movie) return;
    r.sound->write_sound_log_line(static_cast<std::uint32_t>(app.app_tick - app.movie_ticks), 0);
}

// The end is not included: 135 to 145 clears slots 135 to 144. A range past the last slot is cut
// short.
void hide_slot_range(sprites::SpriteLayer& layer, std::size_t from, std::size_t to) {
    for (std::size_t n = from; n < to && n < layer.slots.size(); ++n) layer.slots[n] = sprites::Slot{};
}

// The table rows only move slots and set their layer and palette; pictures are set afterwards for
// slots 10, 11 and 17. Slot 17 is blanked after the loop, so nothing a row put there survives. The
// layer needs at least 207 slots, since the row check stops at 206 without looking at the size.
void show_lever_check(const front::FrontTables& tables, sprites::SpriteLayer& layer) {
    for (const front::PlacementRow& row : tables.hud_rows) {
        if (row.slot < 0 || row.slot > 206) continue;
        sprites::Slot& s = layer.slots[static_cast<std::size_t>(row.slot)];
        s.x = row.x;
        s.y = row.y;
        s.layer = static_cast<std::uint8_t>(row.layer);
        s.pal = static_cast<std::uint8_t>(row.palette);
    }
    layer.slots[10].tbl = 585;
    layer.slots[10].rect = {};
    layer.slots[11].tbl = 584;
    layer.slots[11].rect = {};
    sprites::Slot& s = layer.slots[17];
    s = sprites::Slot{};
    s.x = static_cast<std::int16_t>(tables.origin_x + 156);
    s.y = static_cast<std::int16_t>(tables.origin_y + 160);
    s.tbl = tables.is_dreamcast ? 1374 : 1290;
    s.pal = tables.is_dreamcast ? 4 : 24;
    s.layer = 3;
}

front::MenuInput menu_controls_from(const input::Controls& controls,
                                    std::optional<std::array<std::uint8_t, 2>> notches) {
    return front::menu_input(controls.pressed, controls.held, notches.has_value(), notches ? (*notches)[0] : 0,
                             notches ? (*notches)[1] : 0);
}

// Gives the motor levels for one tick. Levels 1 to 3 pick a strength in ten-thousandths, so 6000
// gives 0.6 strong and 0.3 weak; other levels are silent. A request starts the preview afresh, and
// later ticks play it out at the strengths stored then.
rumble::MotorLevels step_preview(VibrationPreview& p, const rumble::RumbleLevels& levels, std::uint8_t level,
                                 bool requested, std::uint8_t enabled) {
    float strong = 0, weak = 0;
    if (level >= 1 && level <= 3) {
        strong = std::min(static_cast<float>(levels.levels[level]) / 10000.0f, 1.0f);
        weak = strong * 0.5f;
    }
    // Rumble switched off or a silent level also cancels a preview that is still running.
    if (enabled == 0 || !(strong > 0 || weak > 0)) {
        p = {};
        return {};
    }
    if (requested) {
        // The length comes from entry 0: 500000 gives (500 + 16) / 33 = 15 ticks, and the least is
        // one. The request's own tick is the first, so 14 are left to count down.
        const std::uint32_t ticks = std::max<std::uint32_t>(1, (levels.levels[0] / 1000 + 16) / 33);
        p = {strong, weak, ticks - 1};
        return {strong, weak};
    }
    if (p.ticks > 0) {
        --p.ticks;
        return {p.strong, p.weak};
    }
    return {};
}

// Tells the screens what can be chosen now. It may be called while the resources are lent out, and
// then gives a fixed context.
front::MenuContext App::menu_context() const {
    if (!resources) return front::MenuContext{0, 0, 0, 0, 0, 0, 0, 1};  // the word 0x1000000
    const play::RunResources& r = *resources;
    const input::Input& in = r.input;
    const std::uint8_t mode = r.save.image[play::kSaveControlMode];
    front::MenuContext c;
    c.lever = in.analog_levers() ? 1 : 0;
    c.pad_modes = pad_present || slot_active(in.primary) || slot_active(in.hybrid_slot) ? 1 : 0;
    c.option2_available = in.can_rumble() ? 1 : 0;
    c.option3_available = r.sound ? 1 : static_cast<std::uint8_t>(options.mute);
    c.movie_in_menu = options.settings.switches.movie_in_menu ? 1 : 0;
    c.all_cleared = front::all_routes_cleared(front.tables, r.save.image) ? 1 : 0;
    if (in.hybrid_slot) {
        // With a hybrid slot, an active pad gives 2 in modes 5 and 6 and 3 in the rest, an
        // inactive one 0. Without the slot the mode alone decides: 4 gives 1, 5 and 6 give 2, the
        // others 0.
        c.guide_style = !slot_active(in.hybrid_slot) ? 0 : (mode == 5 || mode == 6) ? 2 : 3;
    } else {
        c.guide_style = mode == 4 ? 1 : (mode == 5 || mode == 6) ? 2 : 0;
    }
    c.control_mode = mode;
    return c;
}

// Plays the codes in the order they were pushed. `state` is already the next one, so the tick that
// opens the exit dialog counts as the dialog; step() pauses the sound for it, and ordinary codes
// go through play_direct.
void App::play_ui_sounds(const front::SoundCodes& sounds) {
    if (!resources || !resources->sound || sounds.empty()) return;
    sound::Sound& s = *resources->sound;
    const bool dialog = state.index() == state_index::exit_dialog;
    for (const std::uint32_t code : sounds) {
        const auto kind = static_cast<std::uint16_t>(code);
        const auto id = static_cast<std::uint16_t>(code >> 16);
        if (kind == 1) s.release(id);
        else if (kind == 2) s.play_now(id);
        else if (dialog) s.play_direct(id);
        else s.play(id);
    }
}

// The order matters: the sounds go out before the sound's own tick ends and its log line is
// written, and then input is read for the next step(). With the resources lent out none of this
// happens and the sounds are dropped.
std::expected<void, Error> App::end_tick(const front::SoundCodes& sounds, std::optional<std::uint8_t> preview_level) {
    play_ui_sounds(sounds);
    if (!resources) return {};
    play::RunResources& r = *resources;
    if (r.sound) r.sound->end_tick();
    write_front_sound_line(*this, r);

    // Without a new level the last one stays, so the ticks that follow can play a preview out.
    if (preview_level) vibration_level = *preview_level;
    const rumble::MotorLevels motors =
        step_preview(preview, rumble, vibration_level, preview_level.has_value(), rumble_enabled);
    r.input.set_rumble(motors.strong, motors.weak);

    script::KeyTable keys = input_script.keys_down_at(app_tick);
    const script::KeyTable window_keys = input::take_keys(keys_held, keys_pressed);
    for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = keys[k] || window_keys[k];
    // With pad lines in the script a sample is injected on each tick, an empty one where the
    // script has no entry. It must be in place before the poll below.
    if (!input_script.pads.empty()) {
        const auto entry = input_script.pad_at(app_tick);
        r.input.injected = script::injected_sample(entry ? *entry : script::PadEntry{});
    }
    const input::Controls controls = r.input.poll_controls(keys, true);
    const script::PadEntry pad = r.input.last_sample ? script::pad_entry(*r.input.last_sample) : script::PadEntry{};
    // The pad's View button asks for an issue mark.
    if (r.recorder.sample(app_tick, keys, pad)) request_mark();
    // step() reads this at its start, so a press acts on the tick after the one that polled it.
    menu_controls = menu_controls_from(controls, lever_notches(r.input));

    if (compositor)
        compositor->compose(r.layer, r.bank, 0x70707000u + (state.index() == state_index::records ? 1u : 0u));
    return {};
}

// The current state is taken out, and its case puts the next one into `state` and notes what else
// is to happen. The notes are carried out after the switch: stage jobs, changes, the waiting
// target, an attract run, then end_tick(). An error returns at once, without end_tick() and
// possibly with `state` at Quit.
std::expected<void, Error> App::step() {
    ++app_tick;
    if (state.index() == state_index::movie) ++movie_ticks;
    const front::MenuInput controls = menu_controls;
    front::SoundCodes sounds;
    const front::MenuContext context = menu_context();
    std::optional<std::uint8_t> preview_level;
    std::optional<std::uint8_t> kept_level;
    if (auto* v = std::get_if<front::OptionsValue>(&state)) kept_level = static_cast<std::uint8_t>(std::clamp(v->cursor, 0, 255));
    // Noted in the switch and applied after it, when `state` holds the next screen again and the
    // change handlers can work on it.
    std::optional<std::pair<std::size_t, std::int32_t>> option_change;
    std::optional<std::size_t> setting_change;
    std::optional<std::uint8_t> language_choice;
    std::optional<input::Calibration> calibration;

    // Quit stands in while the state is out, so a path that puts nothing back leaves Quit and not
    // a moved-from screen.
    AppState current = std::exchange(state, bs::Quit{});
    play::RunResources& r = held_resources();
    sprites::SpriteLayer& layer = r.layer;
    // Fans and widgets are rebuilt each tick. Slots are not cleared here, which is why the cases
    // hide them when a screen is left.
    layer.fans.clear();
    layer.widgets.clear();
    const front::FrontTables& tables = front.tables;
    const std::uint16_t x = static_cast<std::uint16_t>(tables.origin_x);

    std::optional<std::int32_t> target;      // a target action to run this tick
    std::int32_t target_item = 0;
    RunRequest target_request;
    std::optional<std::pair<std::uint32_t, std::uint8_t>> attract_run;  // route, kind

    switch (current.index()) {
    case state_index::language: {
        auto& s = std::get<front::LanguageState>(current);
        const std::uint8_t out = front::Language::step(s, controls, context.lever != 0, sounds);
        if (out == front::Language::stay) {
            front::Language::draw(s, front.title_box, logo::board_picture(), layer);
            state = std::move(current);
        } else {
            front::hide_all_slots(layer);
            state = wait_for(0, 3);
            language_choice = out;
        }
        break;
    }
    case state_index::attract: {
        auto& a = std::get<front::Attract>(current);
        const front::AttractOutcome out =
            front::Attract::step(a, front.attract_art, controls, context.all_cleared != 0,
                                 front::save_difficulty(r.save.image), layer, sounds);
        // Stored while the attract is still in `current`, since the branches below may move it
        // away. A later fresh attract goes on from here.
        attract_position = {a.cycle, a.photo_counter};
        switch (out.code) {
        case 1:
            state = start_movie(*this, std::move(a));  // back to this attract afterwards
            break;
        case 2:
            front::hide_all_slots(layer);
            target = 1;
            break;
        case 3:
            if (r.sound) r.sound->system().set_sequences_allowed(0);
            state = std::move(current);
            break;
        case 4:
            state = std::move(current);
            // Kind 2 asks for the opening set-up; 0 and 1 go to the demo set-up. The attract has
            // to be back in `state`, because the run is started only from there.
            attract_run = std::pair<std::uint32_t, std::uint8_t>{1, 2};
            break;
        case 5:
            state = std::move(current);
            attract_run = std::pair<std::uint32_t, std::uint8_t>{out.demo_stage, out.demo_flag ? 1 : 0};
            break;
        default:
            state = std::move(current);
        }
        break;
    }
    case state_index::title: {
        auto& t = std::get<front::TitleState>(current);
        const std::uint8_t out = front::Title::step(t, controls, context, tables, layer, sounds);
        if (out == front::title_item::stay) {
            state = std::move(current);
            break;
        }
        hide_menu_slots(layer);
        switch (out) {
        case front::title_item::arcade:
            sounds.push_back(kMenuRelease);
            front::hide_all_slots(layer);
            state = wait_for(2, 4);
            break;
        case front::title_item::settings:
            // Paired with the way back from the options, which takes the body font out again
            // unless the Dreamcast tables are in use.
            if (locale::is_japanese(options.settings.lang))
                if (auto f = locale::install_fonts(r.bank); !f) return std::unexpected(std::move(f.error()));
            state = front::Options{0};
            break;
        case front::title_item::rankings:
            sounds.push_back(kMenuRelease);
            front::hide_all_slots(layer);
            state = wait_for(3, 10);
            break;
        case front::title_item::quit: {
            sounds.push_back(kMenuRelease);
            // The sound stays paused while the dialog is open; answering no resumes it.
            if (r.sound) r.sound->set_paused(1);
            hide_slot_range(layer, 135, 145);
            front::ExitDialog d = front::front_exit_dialog(tables.dialog, tables.is_dreamcast, ui_strings,
                                                           front.title_size[0], front.title_size[1], 3);
            d.selected = 1;
            state = std::move(d);
            break;
        }
        case front::title_item::calibration:
            state = enter_calibration(*this);
            break;
        case front::title_item::movie:
            sounds.push_back(kMenuRelease);
            state = start_movie(*this, std::nullopt);
            break;
        default:
            sounds.push_back(kMenuRelease);
            front::hide_all_slots(layer);
            // 0x100 is target 0 with the flag, so the attract starts at index 2 and not at 0.
            state = wait_for(0x100, 3);
        }
        break;
    }
    case state_index::records: {
        auto& s = std::get<front::RecordsScreen>(current);
        front::RecordsHint hint;
        hint.mode = front::records_hint_mode(context.guide_style);
        hint.next = std::string(ui_strings.get("hint_next"));
        hint.back = std::string(ui_strings.get("hint_back_to_menu"));
        const auto rankings = play::ranking_tables(r.save);
        if (s.step(controls, hint, front.screens.ranking, rankings, layer, sounds)) {
            front::hide_all_slots(layer);
            sounds.push_back(kMenuMusic);
            state = front::TitleState(2, x);
        } else {
            // Two opaque black bars cover 0 to 80 and 560 to 640, with 480 columns between them.
            // They are pushed on each tick the screen stays, since the fans are cleared at the
            // start of a tick.
            layer.fans.push_back({{{{0, 0}, {80, 0}, {80, 480}, {0, 480}}}, 0xFF000000u, 4, 0});
            layer.fans.push_back({{{{560, 0}, {640, 0}, {640, 480}, {560, 480}}}, 0xFF000000u, 4, 0});
            state = std::move(current);
        }
        break;
    }
    case state_index::exit_dialog: {
        auto& d = std::get<front::ExitDialog>(current);
        const std::uint8_t out = front::ExitDialog::step(d, controls, front.screens.dialog_cells, layer, sounds);
        if (out == 0) {
            if (r.sound) r.sound->set_paused(0);
            front::hide_all_slots(layer);
            // With the switch on the target is 0x101, whose low byte 1 opens the title on item 3.
            // With it off, 0x100 opens the attract at index 2 and the item is not used.
            state = wait_for((options.settings.switches.exit_no_to_menu ? 1 : 0) + 0x100, 3, 3);
        } else if (out == 1) {
            std::cerr << "exit confirmed\n";
            state = bs::Quit{};
        } else {
            state = std::move(current);
        }
        break;
    }
    case state_index::route_select: {
        auto& s = std::get<front::RouteSelectState>(current);
        const front::RouteSelectOutcome out =
            front::RouteSelect::step(s, controls, context, tables, route_flag, r.save, layer, sounds);
        if (std::holds_alternative<front::route_select::Back>(out)) {
            state = wait_for(1, 5);
        } else if (const auto* start = std::get_if<front::RouteStart>(&out)) {
            if (context.lever) {
                show_lever_check(tables, layer);
                state = bs::LeverCheck{*start, 0, 0};
            } else {
                // Without a lever check the run starts from the levers' start positions.
                r.input.reset_start_notches();
                sounds.push_back(kMenuRelease);
                // Target 4 with exactly 16 frames is what the stage job check after the switch
                // looks for; with another length no job would be started there.
                state = wait_for(4, 16, 0, *start);
            }
        } else {
            state = std::move(current);
        }
        break;
    }
    case state_index::lever_check: {
        auto& c = std::get<bs::LeverCheck>(current);
        // The count is not set back when the levers move, so the 50 ticks with power at 0 and
        // brake at 9 or more need not follow one another.
        if (controls.lever_select && controls.power_notch == 0 && controls.brake_notch >= 9) ++c.held;
        // The screen is left on the tick that brings `held` to 50, or after 400 counted ticks
        // whatever the levers do.
        if (c.counter <= 399 && c.held < 50) {
            ++c.counter;
            state = std::move(current);
        } else {
            front::hide_all_slots(layer);
            sounds.push_back(kMenuRelease);
            state = wait_for(4, 16, 0, c.request);
        }
        break;
    }
    case state_index::departure_board: {
        auto& b = std::get<bs::DepartureBoard>(current);
        if (b.board.step(tables, layer, sounds)) state = wait_for(6, 1, 0, b.request);
        else state = std::move(current);
        break;
    }
    case state_index::between: {
        auto& w = std::get<bs::BetweenScreens>(current);
        // A wait of 3 goes from 3 to 2, then from 2 to 1, and runs its target on the third tick. A
        // wait of 0 or 1 runs it on the first.
        if (w.frames >= 2) {
            --w.frames;
            state = std::move(current);
        } else {
            target = w.target;
            target_item = w.title_item;
            target_request = w.request;
        }
        break;
    }
    case state_index::options: {
        auto& o = std::get<front::Options>(current);
        const front::OptionsOutcome out = o.step(controls, context, r.save.image, tables, layer, sounds);
        if (out.kind == front::OptionsOutcome::Kind::Stay) {
            // Without the port's cell in the tables, its row is text.
            if (!front::port_row_has_cells(tables))
                front::draw_options_port_item(layer, tables, front.text_colours, ui_strings,
                                              o.cursor == static_cast<std::int32_t>(front::kPortSettingsRow));
            state = std::move(current);
        } else if (out.kind == front::OptionsOutcome::Kind::Back) {
            hide_menu_slots(layer);
            if (locale::is_japanese(options.settings.lang) && !tables.is_dreamcast) r.bank.set_body_font(nullptr);
            state = front::TitleState(1, x);
        } else {
            hide_menu_slots(layer);
            if (out.option == 0) {
                const auto notches = lever_notches(r.input);
                state = front::OptionsControl{r.save.image[play::kSaveControlMode], notches ? (*notches)[0] : std::uint8_t{0}};
            } else if (out.option == static_cast<std::int32_t>(front::kPortSettingsRow)) {
                state = front::PortSettings{};
            } else {
                const auto row = static_cast<std::size_t>(out.option);
                state = front::OptionsValue{row, front::option_value(r.save.image, context, row)};
            }
        }
        break;
    }
    case state_index::options_control: {
        auto& c = std::get<front::OptionsControl>(current);
        const front::PageOutcome out = c.step(controls, context, tables, layer, sounds);
        if (out.kind == front::PageOutcome::Kind::Stay) {
            front::draw_controls_panel(layer, tables, front.text_colours, ui_strings, context, c.mode);
            state = std::move(current);
        } else {
            hide_menu_slots(layer);
            state = front::Options{0};
            if (out.kind == front::PageOutcome::Kind::Chosen) option_change = std::pair<std::size_t, std::int32_t>{0, out.value};
        }
        break;
    }
    case state_index::options_value: {
        auto& v = std::get<front::OptionsValue>(current);
        const front::PageOutcome out = v.step(controls, context, tables, layer, sounds);
        if (out.kind == front::PageOutcome::Kind::Stay) {
            const auto level = static_cast<std::uint8_t>(std::clamp(v.cursor, 0, 255));
            // Only option 2 has a preview, and only when the cursor moved on this tick; a request
            // on each tick would keep restarting it.
            if (v.option == 2 && kept_level && *kept_level != level) preview_level = level;
            state = std::move(current);
        } else {
            hide_menu_slots(layer);
            const auto row = static_cast<std::int32_t>(v.option);
            state = front::Options{row};
            if (out.kind == front::PageOutcome::Kind::Chosen) option_change = std::pair<std::size_t, std::int32_t>{v.option, out.value};
        }
        break;
    }
    case state_index::port_settings: {
        auto& p = std::get<front::PortSettings>(current);
        const front::PortSettingsOutcome out = p.step(controls, options.locks, options.settings, sounds);
        if (out.kind == front::PortSettingsOutcome::Kind::Back) {
            hide_menu_slots(layer);
            state = front::Options{static_cast<std::int32_t>(front::kPortSettingsRow)};
        } else {
            if (out.kind == front::PortSettingsOutcome::Kind::Changed) setting_change = out.item;
            state = std::move(current);
        }
        break;
    }
    case state_index::movie:
        state = movie_tick(*this, std::move(std::get<bs::Movie>(current)), controls, sounds);
        break;
    case state_index::calibrate:
        // `state` holds Quit during this call and nothing here sets it afterwards, so
        // step_calibration has to put the next state into the app itself, even to stay on the
        // screen.
        calibration = step_calibration(*this, std::get<bs::Calibrate>(current), controls, context, sounds);
        break;
    default:
        state = std::move(current);
    }

    // The next demo's stage is prepared while the attract plays.
    if (const auto* a = std::get_if<front::Attract>(&state)) {
        const auto [route, kind] = front::Attract::upcoming_demo(*a, front.attract_art);
        // A job starts only when the route or kind differs from the last one started; without that
        // test one would start on every attract tick. Kind 2 gets no job.
        if (kind != 2 && (demo_job_kind == 2 || route != demo_job_key || kind != demo_job_kind)) {
            const play::RunSetup setup =
                run_setup(*this, front::save_difficulty(r.save.image), r.save.image[play::kSaveControlMode], attract_request(route));
            start_stage_job(r.dirs, setup, job_handles(r), kind == 1 ? std::vector<std::uint64_t>{1, 8} : std::vector<std::uint64_t>{});
            demo_job_key = route;
            demo_job_kind = kind;
        }
    }
    // The wait has 16 frames only on the tick that made it and 15 on the next, so the job starts
    // once and has the wait to work in. Routes from 20 up go by the departure board, whose target
    // starts their job.
    if (const auto* w = std::get_if<bs::BetweenScreens>(&state); w && w->target == 4 && w->frames == 16 && w->request.route < 20) {
        start_stage_job(r.dirs, run_setup(*this, front::save_difficulty(r.save.image), r.save.image[play::kSaveControlMode], w->request),
                        job_handles(r), {});
    }

    if (option_change && changes.option)
        if (auto c = changes.option(*this, option_change->first, option_change->second, sounds); !c) return c;
    if (language_choice && changes.language)
        if (auto c = changes.language(*this, *language_choice); !c) return c;
    if (setting_change && changes.setting)
        if (auto c = changes.setting(*this, *setting_change); !c) return c;
    // Drawn after the setting handler and with a context made anew, so the page can show a changed
    // value on the same tick.
    if (const auto* p = std::get_if<front::PortSettings>(&state))
        p->draw(front.text_colours, ui_strings, options.locks, options.settings, menu_context(), tables, layer);
    if (calibration && changes.calibration)
        if (auto c = changes.calibration(*this, *calibration); !c) return c;

    // The movie's reader is let go when a stage is about to start, and kept for the title and
    // the attract.
    if (const auto* w = std::get_if<bs::BetweenScreens>(&state); w && (w->target & 0xFF) >= 4) release_movie_loader(*this);
    if (target) {
        if ((*target & 0xFF) <= 1) keep_movie_loader(*this);
        else if ((*target & 0xFF) >= 4) release_movie_loader(*this);
        switch (*target & 0xFF) {
        case 0:
            state = fresh_attract(*this, (*target & 0x100) != 0);
            break;
        case 1:
            sounds.push_back(kMenuMusic);
            state = front::TitleState(target_item, x);
            break;
        case 2: {
            front::RouteSelectState s = front::RouteSelectState::create(
                x, options.settings.switches.unique_routes, static_cast<std::int32_t>(tables.group_count), sounds);
            if (tables.is_dreamcast)
                s = front::RouteSelectState::with_replay_mark(std::move(s), std::string(ui_strings.get("replay_mark")));
            state = std::move(s);
            break;
        }
        case 3: {
            front::hide_all_slots(layer);
            front::RecordsScreen s = front::RecordsScreen::create(front.screens.ranking, true, layer);
            if (s.status == 2) {
                sounds.push_back(kMenuMusic);
                state = front::TitleState(2, x);
            } else {
                state = s;
            }
            break;
        }
        case 4:
            // Routes from 20 up take a longer way: a wait of 4, the departure board, then target
            // 6, which starts the run. The request travels along in each of these states.
            if (target_request.route >= 20) {
                state = wait_for(5, 4, 0, target_request);
                break;
            }
            [[fallthrough]];
        case 6: {
            auto run = start_run(*this, target_request);
            if (!run) return std::unexpected(std::move(run.error()));
            // Target 4 alone gets the intro and is stored as last_request; a run that comes from
            // the departure board as target 6 gets neither.
            if ((*target & 0xFF) == 4 && set_ups.stage_intro)
                if (auto i = set_ups.stage_intro(**run); !i) return std::unexpected(std::move(i.error()));
            if ((*target & 0xFF) == 4) last_request = target_request;
            state = std::move(*run);
            break;
        }
        case 5: {
            // Begun before the board is shown, so the stage can be prepared while the board runs.
            start_stage_job(r.dirs, run_setup(*this, front::save_difficulty(r.save.image), r.save.image[play::kSaveControlMode], target_request),
                            job_handles(r), {});
            front::DepartureBoard board =
                front::DepartureBoard::enter(tables, layer, target_request.route, target_request.variant);
            for (std::size_t n = 54; n <= 57; ++n) {
                layer.slots[n].tbl = 981;
                layer.slots[n].rect = {};
            }
            layer.slots[58].tbl = 984;
            layer.slots[58].rect = {};
            state = bs::DepartureBoard{board, target_request};
            break;
        }
        default:
            break;
        }
    }

    if (attract_run && state.index() == state_index::attract) {
        // The attract is set aside before the run takes its place. `state` is at Quit while
        // start_run works, and an error from there returns with the attract already moved out.
        attract_resume = std::move(std::get<front::Attract>(state));
        state = bs::Quit{};
        auto run = start_run(*this, attract_request(attract_run->first));
        if (!run) return std::unexpected(std::move(run.error()));
        if (attract_run->second == 2) {
            if (set_ups.opening)
                if (auto o = set_ups.opening(**run); !o) return std::unexpected(std::move(o.error()));
        } else if (set_ups.demo) {
            if (auto d = set_ups.demo(**run, attract_run->second); !d) return std::unexpected(std::move(d.error()));
        }
        state = std::move(*run);
    }

    return end_tick(sounds, preview_level);
}

}  // namespace vantrel::app
