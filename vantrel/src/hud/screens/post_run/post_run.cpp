/*
 * Drives what follows a station stop or the end of a run, as one state machine held in state_. A
 * cleared run can pass from Watching through Result, StageOver, Tally, Ranking and RunEnd to
 * Closed; a failed one may first go by the continue prompt. step makes at most one move per call
 * and returns a RunFlow when the caller must act, and after_station, set_record_answer and
 * offer_ranking bring the replies back. The pause menu takes the place of Watching and is stepped
 * separately. draw and undraw work as a pair, undraw removing what draw recorded.
 */
#include "vantrel/hud/screens/post_run.hpp"

#include <type_traits>

#include "vantrel/base/numeric.hpp"
#include "vantrel/english/locale/ui_strings.hpp"

namespace vantrel::front {

namespace {

constexpr std::int32_t kGameOverTicks = 22;
constexpr std::size_t kRankingHintSlot = 109;

}  // namespace

std::array<std::uint8_t, 80> ranking_entry_bytes(const RankingTable& rows) {
    std::array<std::uint8_t, 80> out{};
    // A row takes 8 bytes with the low byte of the score first, so a score of 300 is stored as 44,
    // 1. The buffer has room for ten rows, which rows must not exceed.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::uint8_t* row = out.data() + 8 * r;
        for (std::size_t i = 0; i < 4; ++i) row[i] = rows[r].name[i];
        row[4] = static_cast<std::uint8_t>(rows[r].score);
        row[5] = static_cast<std::uint8_t>(rows[r].score >> 8);
        row[6] = rows[r].mark;
        row[7] = rows[r].spare;
    }
    return out;
}

PauseHintTexts pause_hint_texts(const locale::UiStrings& strings) {
    return {std::string(strings.get("hint_select")), std::string(strings.get("hint_confirm")),
            std::string(strings.get("hint_resume"))};
}

// Leaving out hint_texts means draw adds no hints. quick_end sends game over and the end of a
// stage straight to Closing, past the continue prompt and the tally.
PostRun::PostRun(const ScreenTables& tables, const sprites::SpriteBank& bank,
                 std::optional<PauseHintTexts> hint_texts, bool quick_end)
    : pause_menu_data_(PauseMenuData::from(tables, bank)),
      result_style_(ResultStyle::from(tables)),
      tally_style_(TallyStyle::from(tables)),
      ranking_data_{tables.ranking, tables.words_a},
      continue_style_(ContinueStyle::from(tables)),
      end_style_(EndStyle::from(tables)),
      hint_texts_(std::move(hint_texts)),
      quick_end_(quick_end) {}

void PostRun::start_result(const PostRunView& view, SoundCodes& sounds) {
    const bool exact = view.station.exact_allowed && stop_error_cm(view.station) == 0;
    const std::uint16_t jingle = exact ? result_sound::exact_jingle : result_sound::jingle;
    sounds.push_back(std::uint32_t{jingle} << 16 | 2u);
    state_ = post_run_state::Result{StationResultScreen(result_style_, view.station, jingle)};
}

void PostRun::after_game_over(const PostRunView& view) {
    if (quick_end_) state_ = post_run_state::Closing{3};
    else if (view.can_continue) state_ = post_run_state::Continue{ContinuePrompt(continue_style_)};
    else state_ = post_run_state::StageOver{2, false};
}

void PostRun::start_run_end(const TallyResult& result, SoundCodes& sounds) {
    state_ = post_run_state::RunEnd{RunEndBanner(end_style_, result, sounds)};
}

void PostRun::start_tally(const std::array<std::int32_t, 5>& rating, bool cleared) {
    state_ = post_run_state::Tally{ResultTally(tally_style_, rating), cleared};
}

std::optional<RunFlow> PostRun::step(const PostRunView& view, const MenuInput& input, SoundCodes& sounds) {
    using namespace post_run_state;
    if (auto* w = std::get_if<Watching>(&state_)) {
        // A result_delay of 6 gives a target of 10, so the tenth step in the arrived phase opens
        // the result.
        const std::int32_t target = wrapping_add(view.result_delay, 4);
        bool start = false;
        if (view.phase == drive_phase::arrived) {
            const std::int32_t before = w->arrived_ticks;
            w->arrived_ticks = wrapping_add(before, 1);
            // The count before the increment is compared too: a target of 0 would otherwise
            // never be reached while the train stands at the station.
            start = w->arrived_ticks == target || before == target;
        } else if (view.phase == drive_phase::game_over) {
            w->over_ticks = wrapping_add(w->over_ticks, 1);
            // The arrival count, not the game-over count, as the source game compares.
            start = w->arrived_ticks == target;
        } else {
            *w = Watching{};
            start = target == 0;
        }
        // The result takes priority over game over. Starting it replaces state_ and leaves w
        // dangling, so w is read just in the branch where nothing has started.
        if (start) start_result(view, sounds);
        else if (w->over_ticks >= kGameOverTicks && !view.hold) after_game_over(view);
        return std::nullopt;
    }
    if (auto* r = std::get_if<Result>(&state_)) {
        if (!r->screen.step(input, view.time_left_s, sounds)) {
            // Copied out first, because assigning state_ destroys the screen that r points into.
            const std::optional<std::int32_t> remaining = r->screen.remaining;
            state_ = ResultDone{remaining, false};
        }
        return std::nullopt;
    }
    if (auto* d = std::get_if<ResultDone>(&state_)) {
        // FinishStation is sent once; further steps do nothing until a call such as after_station
        // changes the state.
        if (d->reported) return std::nullopt;
        d->reported = true;
        return run_flow::FinishStation{};
    }
    if (auto* c = std::get_if<ContinueWait>(&state_)) {
        const std::int32_t before = c->ticks;
        c->ticks = std::max(before - 1, 0);
        // The count rests at 0 while hold lasts, so the prompt opens on the first step after hold
        // ends.
        if (before >= 2 || view.hold) return std::nullopt;
        state_ = Continue{ContinuePrompt(continue_style_)};
        return std::nullopt;
    }
    if (auto* c = std::get_if<Continue>(&state_)) {
        switch (c->prompt.step(input)) {
        case ContinueOutcome::Stay: return std::nullopt;
        case ContinueOutcome::Continue: state_ = Watching{}; return run_flow::ContinueRun{};
        case ContinueOutcome::NoContinue: state_ = StageOver{4, false}; return std::nullopt;
        }
        return std::nullopt;
    }
    if (auto* s = std::get_if<StageOver>(&state_)) {
        s->ticks -= 1;
        if (s->ticks != 0) return std::nullopt;
        if (quick_end_) {
            state_ = Closing{3};
            return std::nullopt;
        }
        const bool cleared = s->cleared;
        // A replay is kept or asked about just for a cleared run without a result value; the other
        // cases become 2 and record nothing.
        const std::uint8_t u =
            view.result_value != 0 || !cleared || view.replay_state == 2 ? std::uint8_t{2} : view.replay_state;
        if (u == 1) {
            // An answer of 2 means none yet, and the state stays until set_record_answer changes
            // it.
            state_ = AskRecord{cleared, 2};
            return run_flow::AskRecord{};
        }
        start_tally(view.rating, cleared);
        // Any state other than 0 and 1 records nothing, as 2 does.
        if (u == 0) return run_flow::KeepReplay{true};
        return std::nullopt;
    }
    if (auto* t = std::get_if<Tally>(&state_)) {
        if (t->tally.step(input, sounds)) return std::nullopt;
        const TallyResult done{view.route, view.route_class, t->tally.total, view.result_value, t->cleared};
        state_ = TallyDone{done};
        // The caller has until the next step to pass a context to offer_ranking; that step skips
        // the ranking and starts the run end.
        return run_flow::Ranking{done.cleared};
    }
    if (auto* a = std::get_if<AskRecord>(&state_)) {
        if (a->answer == 2) return std::nullopt;
        const bool keep = a->answer == 1;
        start_tally(view.rating, a->cleared);
        return run_flow::KeepReplay{keep};
    }
    if (std::holds_alternative<TallyDone>(state_)) {
        offer_ranking(std::nullopt, sounds);
        return std::nullopt;
    }
    if (auto* k = std::get_if<Ranking>(&state_)) {
        if (k->screen.step(input, sounds) != RankingOutcome::Done) return std::nullopt;
        // Table, rows and result are taken before start_run_end, which destroys the ranking screen
        // along with k.
        const run_flow::RankingDone done{k->screen.table, ranking_entry_bytes(k->screen.rows), k->screen.accepted};
        const TallyResult result = k->result;
        start_run_end(result, sounds);
        return done;
    }
    if (auto* e = std::get_if<RunEnd>(&state_)) {
        e->banner.counter -= 1;
        if (input.confirm || input.back || e->banner.counter < 0) {
            e->banner.slots = SlotMap{};
            e->banner.cells.clear();
            state_ = Closing{2};
        }
        return std::nullopt;
    }
    if (auto* c = std::get_if<Closing>(&state_)) {
        // Closing{3} reports RunOver on its third step. Starting counts must be 1 or more, since
        // the test is for exactly 0.
        c->ticks -= 1;
        if (c->ticks != 0) return std::nullopt;
        state_ = Closed{};
        return run_flow::RunOver{};
    }
    return std::nullopt;  // Paused (the run steps the menu) and Closed
}

// Brings the reply to FinishStation: 0 goes back to watching, 1 ends a cleared stage and 2 a
// failed one. Other values change nothing.
void PostRun::after_station(std::uint8_t outcome, bool can_continue) {
    using namespace post_run_state;
    switch (outcome) {
    case 0: state_ = Watching{}; break;
    case 1: state_ = StageOver{3, true}; break;
    case 2:
        if (quick_end_) state_ = Closing{3};
        else if (can_continue) state_ = ContinueWait{1};
        else state_ = StageOver{3, false};
        break;
    default: break;
    }
}

// True means the ranking screen has opened. False has two meanings: either no tally was waiting
// and nothing changed, or there was no context or no screen could be created, and the run end has
// begun.
bool PostRun::offer_ranking(const std::optional<RankingResult>& context, SoundCodes& sounds) {
    const auto* done = std::get_if<post_run_state::TallyDone>(&state_);
    if (!done) return false;
    const TallyResult result = done->result;
    if (context) {
        if (auto screen = RankingScreen::create(ranking_data_.tables, ranking_data_.digits, *context)) {
            state_ = post_run_state::Ranking{std::move(*screen), result};
            return true;
        }
    }
    start_run_end(result, sounds);
    return false;
}

void PostRun::await_ranking(const TallyResult& result) { state_ = post_run_state::TallyDone{result}; }

bool PostRun::open_pause_menu(const MenuInput& input, std::uint8_t phase, SoundCodes& sounds) {
    if (phase != drive_phase::pre_departure && phase != drive_phase::driving) return false;
    if (!input.button23 || !std::holds_alternative<post_run_state::Watching>(state_)) return false;
    PauseMenu menu(pause_menu_data_);
    // The first step builds the frame and ignores its input, so the menu can be drawn right away
    // and the press that opened it can't also close it.
    menu.step(MenuInput{}, sounds);
    state_ = post_run_state::Paused{std::move(menu)};
    return true;
}

std::optional<PauseChoice> PostRun::step_pause_menu(const MenuInput& input, SoundCodes& sounds) {
    auto* paused = std::get_if<post_run_state::Paused>(&state_);
    if (!paused) return std::nullopt;
    const std::uint8_t r = paused->menu.step(input, sounds);
    if (r == kPauseStays) return std::nullopt;
    // Drops the menu along with its answer, so a choice is returned once; carrying out Quit or
    // Retry is left to the caller.
    state_ = post_run_state::Watching{};
    return static_cast<PauseChoice>(r);
}

void PostRun::set_record_answer(std::uint8_t answer) {
    // Ignored outside AskRecord, so a late answer can't disturb another state. 1 leads to
    // KeepReplay{true}, 2 leaves the question open, and other values lead to KeepReplay{false}.
    if (auto* a = std::get_if<post_run_state::AskRecord>(&state_)) a->answer = answer;
}

// Works from whatever state is current and still reports RunOver, on the third step; reset reports
// nothing.
void PostRun::close() { state_ = post_run_state::Closing{3}; }

void PostRun::reset() { state_ = post_run_state::Watching{}; }

void PostRun::draw(sprites::SpriteLayer& layer) {
    using namespace post_run_state;
    // Notes the widget count before adding any, so undraw can cut the list back to it. undraw has
    // to run before the next draw, which overwrites both records.
    widget_mark_ = layer.widgets.size();
    drawn_slots_.clear();
    std::visit(
        [&](auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Paused>) {
                if (hint_texts_) s.menu.draw_hints(*hint_texts_, layer);
                apply_maps(s.menu.slots, s.menu.cells_map, layer, &drawn_slots_);
            } else if constexpr (std::is_same_v<S, Result>) {
                apply_maps(s.screen.slots, s.screen.cells, layer, &drawn_slots_);
            } else if constexpr (std::is_same_v<S, Continue>) {
                apply_maps(s.prompt.slots, s.prompt.cells, layer, &drawn_slots_);
            } else if constexpr (std::is_same_v<S, Tally>) {
                apply_maps(s.tally.slots, s.tally.cells, layer, &drawn_slots_);
            } else if constexpr (std::is_same_v<S, Ranking>) {
                if (hint_texts_) draw_ranking_hints(s.screen, layer, hint_texts_->select, hint_texts_->confirm);
                // The screen's own draw adds the side bars of its table phase.
                s.screen.draw(layer);
                for (const auto& entry : s.screen.slots.slots())
                    if (entry.first < layer.slots.size()) drawn_slots_.push_back(entry.first);
                // Comes after the screen's own draw, so that draw can't put the slot back.
                if (hint_texts_ && s.screen.phase != RankingPhase::Table) layer.slots[kRankingHintSlot] = kHiddenSlot;
            } else if constexpr (std::is_same_v<S, RunEnd>) {
                apply_maps(s.banner.slots, s.banner.cells, layer, &drawn_slots_);
            }
        },
        state_);
}

void PostRun::undraw(sprites::SpriteLayer& layer) {
    // Widgets that others push after draw are cut as well; a list already shorter than the mark is
    // left alone.
    if (widget_mark_ && layer.widgets.size() >= *widget_mark_)
        layer.widgets.erase(layer.widgets.begin() + static_cast<std::ptrdiff_t>(*widget_mark_), layer.widgets.end());
    widget_mark_.reset();
    for (std::size_t n : drawn_slots_)
        if (n < layer.slots.size()) layer.slots[n] = kHiddenSlot;
    // With both records forgotten, a second undraw does nothing.
    drawn_slots_.clear();
}

}  // namespace vantrel::front
