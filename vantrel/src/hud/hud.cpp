/*
 * Builds the HUD of one stage from the executable's tables and advances it a tick at a time,
 * writing into a SpriteLayer. Each tick compares the new view with the one kept from the tick
 * before, passes events to the popups, notices, captions and navigator, and condenses the outcome
 * into one HudFrame for the drawing functions. The steps share sprite slots and flags, so their
 * order decides which picture stays and whether a change shows now or a tick later. The old view
 * is replaced at the very end, because most steps still read it.
 */
#include "vantrel/hud/hud.hpp"

#include <algorithm>

#include "vantrel/hud/navigator_sprites.hpp"

namespace vantrel::hud {

namespace {

using engine::DriveEvent;
using sprites::SpriteLayer;

// Wraps either error type in HudError, so that make can return both through one expected type.
template <class T>
std::unexpected<HudError> fail(T e) {
    return std::unexpected(HudError(std::move(e)));
}

std::int16_t arg(const DriveEvent::Script& s, std::size_t i) {
    // A script short of arguments reads the missing ones as 0.
    return i < s.args.size() ? s.args[i] : std::int16_t{0};
}

// Marks the newest entry as ended but leaves it in the queue. An empty queue is allowed.
void end_newest_notice(play::NoticeQueue& q) {
    if (!q.items.empty()) q.items.back().alive = false;
}

std::uint8_t notch(std::int32_t v) {
    // The unsigned cast turns negative values into large ones, so one compare catches both ends:
    // -1 and 256 give 0, 255 stays 255.
    return static_cast<std::uint32_t>(v) >= 256 ? 0 : static_cast<std::uint8_t>(v);
}

FlagSprite plate_of(const HudSprites& s, const RowFlag& r) {
    // An unset row, a row past the table and a negative entry all give the default result, so a
    // negative number is never cast to a sprite.
    if (!r.set || r.row >= s.plate_sprites.size() || s.plate_sprites[r.row] < 0) return {};
    return {1, static_cast<std::uint16_t>(s.plate_sprites[r.row])};
}

SignState sign_for(const HudSprites& s, std::uint64_t number) {
    const std::uint64_t index = stage_table_index(number);
    if (index >= s.sign_records.size()) return {};
    return {1, s.sign_records[index].sprite, s.sign_records[index].code};
}

}  // namespace

std::string to_string(const HudError& error) {
    if (const auto* f = std::get_if<FormatError>(&error)) return f->message();
    // Whatever is not a FormatError is taken to be a NavigatorError; std::get would throw if the
    // variant held some third type.
    return engine::to_string(std::get<engine::NavigatorError>(error));
}

// Takes a copy of slot 123's picture and placing, or nothing when the slot is empty.
std::optional<BoardCall> board_call(const SpriteLayer& layer) {
    const sprites::Slot& s = layer.slots[123];
    if (s.tbl < 0) return std::nullopt;
    return BoardCall{s.tbl, s.x, s.y, s.pal, s.layer};
}

// Takes the index of a tally, or -1 when none has risen, which falls to the default. Index 1 is
// the one case that also looks at early_acc.
std::uint16_t advice_sprite(std::int32_t rating, std::int32_t early_acc) {
    switch (rating) {
    case 0: return 0x3F6;
    case 1: return early_acc <= 0 ? 0x3FE : 0x3F6;
    case 2: return 0x3F9;
    case 3: return 0x3FA;
    case 4: return 0x3F3;
    case 6: return 0x3F2;
    case 7: return 0x3F4;
    case 9: return 0x3F7;
    case 11: return 0x3FA;
    default: return 0x3FE;
    }
}

bool counter_on(const DriveView& v) {
    const CouplingBlock& c = v.coupling;
    // State 255 stands for no coupling, as tick treats it. In state 2 the counter returns only for
    // failure 0 from step 121, which is when CouplingHud stops drawing its timer in the same
    // slots.
    const bool coupling_allows = c.state == 255 || c.state >= 3 || (c.state == 2 && c.failure == 0 && c.step >= 121);
    return v.bonus == 0 && v.phase != engine::DrivePhase::Cleared && coupling_allows;
}

// Matters while counter_on is false, because draw_hud otherwise shows the label itself. In state 2
// with failure 0 it is true up to step 120.
bool keep_time_label(const DriveView& v) {
    const CouplingBlock& c = v.coupling;
    if (c.state == 0 || c.state == 1) return true;
    if (c.state == 3 || c.state == 255) return false;
    return c.failure != 0 || c.step < 121;
}

// Returns at the first table that fails to load, with that table's error, so a caller never gets a
// partly filled Hud.
std::expected<Hud, HudError> Hud::make(const PeImage& exe, std::uint64_t stage, std::uint8_t control_kind) {
    // 1. The HUD's sprite set, then the cab tables it shares.
    auto labels = exe.table_at_va(static_cast<std::uint32_t>(kHudLabelsVa + 16 * stage), 2, "HUD labels");
    if (!labels) return fail(labels.error());
    auto label = labels->u16_at(0);
    if (!label) return fail(label.error());
    auto cab = CabHudTables::load(exe);
    if (!cab) return fail(cab.error());
    auto tables = HudTables::load(exe);
    if (!tables) return fail(tables.error());
    Hud h;
    h.sprites = HudSprites::from_tables(*cab, *tables, *label);
    const CabMeanings m = cab_meanings(*cab);
    h.stage = stage;
    // 2. The stage's stations.
    const std::uint64_t index = stage_table_index(stage);
    // A stage past the lists leaves station_rows empty, and the bounds test in tick then finds no
    // next station.
    if (index < h.sprites.station_lists.size()) h.station_rows = h.sprites.station_lists[index];
    // 3. The caption block.
    h.captions.stations = h.sprites.stations;
    h.captions.landmarks = m.landmarks;
    h.captions.caption_pos = {m.caption_pos.x, m.caption_pos.y};
    h.captions.base = {m.caption_base.x, m.caption_base.y};
    h.captions.caption_words = m.caption_words;
    h.captions.caption_station = m.caption_station;
    h.captions.banner_words = m.banner_words;
    h.captions.banner_station = m.banner_station;
    // 4. The station sign and the speed mode.
    h.sign = sign_for(h.sprites, stage);
    // Kept apart from speed_mode because a station sign can change the mode during the run, and
    // tick needs the stage's own value to go back to.
    h.stage_speed_mode = stage < m.stage_speed_modes.size() ? m.stage_speed_modes[stage] : 0;
    h.speed_mode = h.stage_speed_mode;
    // 5. The coupling tables, the popups and the navigator.
    auto coupling = CouplingTables::load(exe);
    if (!coupling) return fail(coupling.error());
    h.coupling.tables = *coupling;
    auto popups = Popups::make(exe, stage, m.anchor, m.anchor2);
    if (!popups) return fail(popups.error());
    h.popups = std::move(*popups);
    // The navigator has rows for the twenty stages of the first set; a stage of the second set
    // takes the rows of its number in the first.
    auto nav = engine::NavigatorTables::load_stage(exe, (stage & 0x1000) != 0 ? stage & 0xFFF : stage);
    if (!nav) return fail(nav.error());
    h.navigator_table = std::move(*nav);
    auto cues = engine::NavigatorTables::load_cues(exe);
    if (!cues) return fail(cues.error());
    h.cues = std::move(*cues);
    // 6. The route strip.
    h.strip = RouteStrip::make(m);
    // 7.
    h.notices.variant = control_kind;
    return h;
}

// Installs just the texts that are present; a null member leaves what was there before.
void Hud::set_stage_texts(StageTexts texts) {
    if (texts.landmark_lines) captions.set_landmark_lines(std::move(texts.landmark_lines));
    if (texts.captions) captions.install(std::move(texts.captions));
    if (texts.board) {
        // The closure takes over the pointer, so the board lives as long as the closure does.
        board = [shared = std::move(texts.board)](SpriteLayer& layer, const BoardCall& call,
                                                  std::span<const std::uint64_t> stations) {
            // The layer comes before the palette in this list, the reverse of the order board_call
            // fills in.
            shared->draw(layer, {call.art, call.x, call.y, call.layer, call.palette}, stations);
        };
    }
}

// Returns the slots and the run's flags to their starting values. Popups and notices are not
// touched here; tick clears them when a restart is requested.
void Hud::reset(SpriteLayer& layer) {
    apply_slot_records(sprites, layer);
    if (palette4_ready(layer))
        std::copy(strip.base_colours.begin(), strip.base_colours.end(), layer.palettes[4].colours.begin() + 80);
    navigator.entries.clear();
    navigator.current.reset();
    script.active = false;
    // With no previous view the next tick compares its view with itself, so no change is seen on
    // it.
    previous.reset();
    passed_timer = 0;
    countdown_active = false;
    clocks_on = false;
    countdown_done = false;
    game_over = false;
    panel_on = true;
    limit_step = 2;
    rating = -1;
}

// Reduces the view and the HUD's own state to plain values for drawing and changes nothing.
// passing is handed in because passed_timer has already been counted down by the time tick calls
// this.
HudFrame Hud::frame_of(const DriveView& view, const HudTickInput& input, bool passing) const {
    HudFrame f;
    f.plate_a = plate_of(sprites, strip.plate_a);
    f.plate_b = plate_of(sprites, strip.plate_b);
    // An override replaces both remaining times, so the digits and the palette chosen from the
    // second one agree.
    f.remaining = input.time_override.value_or(view.remaining);
    f.remaining2 = input.time_override.value_or(view.remaining2);
    f.pending = view.pending;
    f.pending2 = static_cast<std::uint32_t>(view.pending2);
    f.clock = view.clock;
    f.scheduled = view.scheduled;
    f.dist_f = view.dist_to_stop;
    f.dist_i = view.dist_to_stop_r;
    f.tolerance = input.tolerance;
    f.speed = view.speed;
    f.speed_mode = speed_mode;
    f.limit_step = limit_step;
    f.sign = sign;
    f.clocks_on = clocks_on ? 1 : 0;
    f.passing = passing ? 1 : 0;
    f.counter_on = counter_on(view) ? 1 : 0;
    f.keep_time_label = keep_time_label(view) ? 1 : 0;
    f.panel_allowed = countdown_active && view.panel_block == 0 ? 1 : 0;
    f.panel_on = panel_on ? 1 : 0;
    f.stop_flag = view.next_stop != 0 ? 1 : 0;
    f.notice_active = notice_active() ? 1 : 0;
    f.lamp_on = view.raw_phase == 0 && view.ready == 0 ? 1 : 0;
    f.running = view.running != 0 ? 1 : 0;
    f.countdown_done = countdown_done ? 1 : 0;
    // A notch outside 0 to 255 becomes 0 here; draw_hud then limits the value to the number of
    // sprites.
    f.power = notch(view.power);
    f.brake = notch(view.brake);
    return f;
}

void Hud::tick(const DriveView& view, const HudTickInput& input, std::span<const DriveEvent> events, SpriteLayer& layer) {
    // 1. The previous view; on the first tick this one. Kept in place until step 23, which
    // copies this view over it into the storage it already has.
    const DriveView& prev = previous ? *previous : view;
    // Read before the events, so a station passed in this tick freezes the clocks from the next
    // one on. The 90 set below is 89 by then, which makes 89 frozen ticks.
    const bool passing = passed_timer > 0;
    NavigatorSpriteSink sink{layer};

    // 2. A (re)start at a station.
    if (input.restart) {
        popups.reset();
        if (!notices.items.empty()) {
            for (std::size_t s : {play::kNoticeFrameSlot, play::kNoticeTextSlot}) {
                layer.slots[s].tbl = -1;
                layer.slots[s].rect = {};
                layer.slots[s].keep = true;
            }
        }
        notices.items.clear();
        notices.showing = false;
        // Slot 97 is shared with the navigator, so it is emptied only when the script was the one
        // drawing there.
        if (script.active && !navigator.current) layer.slots[97].tbl = -1;
        captions.approach = 0;
        clocks_on = true;
        countdown_done = false;
        game_over = false;
        const auto& results = view.results;
        strip.build({view.stop_flags,
                     [&results](std::size_t j) -> std::uint8_t {
                         // Results are stored one place lower than the strip's index: index 3
                         // reads results[2]. Index 0 and anything past the end give 0.
                         return j == 0 || j - 1 >= results.size() ? 0 : results[j - 1];
                     },
                     station_rows, stage_table_index(stage), view.station},
                    layer);
    }

    // 3. The rating: the last tally that rose.
    if (view.continues != prev.continues) {
        rating = -1;
    } else {
        // Counts down, so when several tallies rise in one tick the highest index wins: 2 and 7
        // together give 7. If none rose the earlier rating stays.
        for (std::int32_t i = 11; i >= 0; --i) {
            if (view.tallies[static_cast<std::size_t>(i)] > prev.tallies[static_cast<std::size_t>(i)]) {
                rating = i;
                break;
            }
        }
    }

    // 4. Events.
    bool ats_bell = false, ats_ack = false, station_passed = false;
    for (const DriveEvent& e : events) {
        // The popups see every event, before the branches below. They get the previous progress,
        // as the captions do in this step.
        popups.show(e, prev.progress, layer);
        if (e.is<DriveEvent::HintShown>()) {
            const auto& h = e.as<DriveEvent::HintShown>();
            notices.push(h.id, h.ticks, h.distance_m, h.start_m, view.stage_value, h.deferred);
        } else if (e.is<DriveEvent::HintHidden>()) {
            if (notices.showing) end_newest_notice(notices);
        } else if (e.is<DriveEvent::AtsBell>()) {
            ats_bell = true;
        } else if (e.is<DriveEvent::AtsAcknowledged>()) {
            ats_ack = true;
        } else if (e.is<DriveEvent::StationPassed>()) {
            passed_timer = 90;
            captions.approach = 0;
            station_passed = true;
        } else if (e.is<DriveEvent::Arrived>()) {
            if (view.final_station != 0) popups.show_line_clear(layer);
        } else if (e.is<DriveEvent::GameOver>()) {
            game_over = true;
        } else if (e.is<DriveEvent::Script>()) {
            const auto& s = e.as<DriveEvent::Script>();
            if (s.kind == 7) {
                limit_step = arg(s, 0);
            } else if (s.kind == 17) {
                captions.show_landmark(layer, arg(s, 0), arg(s, 1), prev.progress);
            } else if (s.kind == 23) {
                if (palette4_ready(layer) && !cues.values.empty()) {
                    // Eighty entries from 176 end at index 255, so the cap keeps a longer list
                    // from writing beyond that.
                    const std::size_t n = std::min<std::size_t>(cues.values.size(), 80);
                    for (std::size_t k = 0; k < n; ++k)
                        layer.palettes[4].colours[176 + k] = static_cast<std::uint32_t>(cues.values[k]);
                }
                script = {true, 0, 6, 0, 0};
            }
        } else if (e.is<DriveEvent::CouplingStarted>()) {
            countdown_active = false;
        }
    }

    // 5. The ATS lamp goes off once the drive has let go of it.
    if (view.ats_state == 0 && !ats_ack && popups.ats == 0) popups.ats = -1;

    // 6. The station sign.
    const bool kind_set = view.sign_kind == 1;
    // With kind 1 the id has to match too. With any other kind the stored kind alone decides, so a
    // leftover id does not cause a change.
    const bool same = kind_set ? (view.sign_id == sign_id && sign_kind != 0) : sign_kind == 0;
    if (!same) {
        sign_kind = static_cast<std::uint8_t>(view.sign_kind);
        sign_id = view.sign_id;
        // Going through a 32-bit unsigned value keeps a negative id from being sign-extended into
        // the 64-bit number.
        const std::uint64_t number = view.sign_kind != 0 ? static_cast<std::uint32_t>(view.sign_id) : stage;
        sign = sign_for(sprites, number);
        // The 0x1000 bit marks the second stage set, whose signs force mode 2. Any other sign, or
        // none, brings back the stage's own mode.
        speed_mode = view.sign_kind != 0 && (view.sign_id & 0x1000) != 0 ? 2 : stage_speed_mode;
    }

    // 7. Caption approach and gradient signs.
    if (!demo && !input.restart && (prev.raw_phase == 1 || (prev.raw_phase == 0 && prev.ready != 0))) {
        // The toggle is ignored while an ATS state was active or its bell rings in this tick.
        if (input.panel_toggle && !(prev.ats_state > 0 || ats_bell)) panel_on = !panel_on;
        captions::ApproachInput a;
        if (view.station + 1 < station_rows.size()) a.next_station = station_rows[view.station + 1];
        // The old gate value belongs to the station that was just passed, so it is dropped for
        // that tick.
        a.lead = station_passed ? 0.0f : prev.caption_gate;
        a.pos = view.dist_to_stop;
        a.dist = view.dist_to_stop_r;
        a.mark = view.next_row_value;
        a.stop = view.next_stop != 0;
        a.progress = prev.progress;
        captions.step_approach(layer, a);
        popups.push_gradient_sign(prev.slope, prev.progress);
    }

    // 8. An end phase.
    if ((view.raw_phase == 6 || view.raw_phase == 8) && view.raw_phase != prev.raw_phase) {
        captions.expire_all();
        end_newest_notice(notices);
        countdown_active = false;
        clocks_on = false;
    }

    // 9. The navigator's requests.
    {
        engine::NavigatorInput in;
        in.events = events;
        in.prev = prev.navigator;
        in.cur = view.navigator;
        in.spare = game_over ? 1 : 0;
        // The requests come from the events and from both navigator snapshots, and are applied
        // before step 12 advances the navigator, so new ones are in place by then.
        const auto requests = engine::Navigator::announcements_for_events(in, navigator_table);
        navigator.apply(requests, navigator_table, sink);
    }

    // 10. The departure countdown.
    if (prev.raw_phase == 0 && prev.ready == 0 && !input.restart && popups.timeup_on == 0) {
        // Set again on each tick of the countdown. It also allows the distance panel through
        // frame_of, and it stays set when the countdown ends until another step clears it.
        countdown_active = true;
        const RouteStrip::Countdown r = strip.countdown(layer, prev.countdown[0], prev.countdown[1]);
        if (r.kind == RouteStrip::Countdown::Kind::Done) {
            if (r.row) {
                // A negative aspect counts as 0 and bit 16 is always added, so aspect 3 gives 19.
                const std::uint32_t bits = static_cast<std::uint32_t>(view.aspect > 0 ? view.aspect : 0) | 16u;
                captions.show_banner(layer, *r.row, bits, 10, 184, prev.progress);
            }
            // Besides marking the end, this makes draw_cab_signal_lamp use the next lamp picture.
            countdown_done = true;
        }
    }

    // 11.
    popups.tick(layer, view.progress, view.clock, input.hide_horn_signs);

    // 12. Announcements and notices.
    engine::step_announcements(navigator, navigator_table, sink);
    notices.tick(layer, view.progress);

    // 13. Both handles applied while running.
    if (prev.power > 0 && prev.brake > 0 && view.running != 0) {
        // Counts consecutive ticks. The pictures come up on the eleventh, and a single tick
        // without both handles applied empties the slots and starts the count again.
        ++both_notches;
        if (both_notches >= 11) {
            sprites::Slot& pic = layer.slots[46];
            pic.tbl = 343;
            pic.rect = {};
            pic.keep = true;
            sprites::Slot& balloon = layer.slots[47];
            balloon.tbl = 319;
            balloon.rect = {};
            balloon.keep = true;
        }
    } else {
        both_notches = 0;
        layer.slots[46].tbl = -1;
        layer.slots[47].tbl = -1;
    }

    // 14. Captions.
    captions.tick(layer, popups.message_shown() || view.hide != 0, view.progress);

    // 15. The English board lines over slot 123.
    if (board) {
        if (const auto call = board_call(layer)) {
            // The board has to draw with slot 123's anchor, and the layer's current one is put
            // back so that later drawing is not moved.
            const sprites::Anchor saved = layer.anchor;
            layer.anchor = layer.anchors[123];
            board(layer, *call, strip.remaining_rows);
            layer.anchor = saved;
        }
    }

    // 16.
    if (passed_timer > 0) --passed_timer;
    // Has to come before the frame is built, so that a bonus hides the panel in the same tick.
    if (view.bonus != 0) countdown_active = false;

    // 17. The frame and the HUD's slots.
    const HudFrame frame = frame_of(view, input, passing);
    draw_hud(sprites, frame, layer);

    // 18. The script animation in slot 97.
    if (script.active) {
        --script.countdown;
        if (script.countdown <= 0) {
            ++script.frame_tick;
            ++script.spare_tick;
        }
        // While an announcement is current the script keeps its timing but leaves slot 97 to the
        // navigator.
        const bool running = navigator.current.has_value();
        if (script.frame < cues.script.size()) {
            const engine::NavigatorStep& step = cues.script[script.frame];
            if (!running) {
                sprites::Slot& s = layer.slots[97];
                s.tbl = static_cast<std::int16_t>(step.frame);
                s.rect = {};
                s.pal = 4;
                s.keep = true;
            }
            // Each entry stays for its own number of ticks, then the count restarts for the next
            // entry.
            if (step.ticks == script.frame_tick) {
                ++script.frame;
                script.frame_tick = 0;
            }
            // If the script ends during an announcement it stays active for one more tick, and the
            // branch below then ends it without touching slot 97.
            if (script.frame >= cues.script.size() && !running) {
                layer.slots[97].tbl = -1;
                script.active = false;
            }
        } else {
            script.active = false;
        }
    }

    // 19. The coupling game.
    std::optional<CouplingBlock> block;
    if (view.coupling.state != 255) block = view.coupling;
    // Comes after draw_hud, which empties slots 24 to 27 while the counter is off; the coupling
    // timer is drawn into those same slots and would be lost in the other order.
    coupling.step(block, events, layer);

    // 20.
    draw_cab_signal_lamp(sprites, frame, layer);

    // 21. Time up.
    bool time_up = false;
    if (game_over) {
        const std::int32_t was = game_over_ticks;
        ++game_over_ticks;
        // The equality makes this true for a single tick, although game_over_ticks keeps rising.
        time_up = was == 18;
    }
    if (force_rating) {
        // A request is used up at once, so it brings the result up a single time.
        force_rating = false;
        time_up = true;
    }
    if (time_up) {
        // Two or more in tally 2 override the last rating, which leads to picture 0x3F9.
        const std::int32_t index = view.tallies[2] >= 2 ? 2 : rating;
        countdown_active = false;
        end_newest_notice(notices);
        captions.expire_all();
        popups.show_time_up(layer, advice_sprite(index, view.early_acc));
    }

    // 22.
    set_hud_slot_anchors(layer);

    // 23.
    previous = view;
}

}  // namespace vantrel::hud
