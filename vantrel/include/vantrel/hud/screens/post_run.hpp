#pragma once
// The post-run flow: the small state machine a stage run keeps beside the drive. It watches the
// drive's phase and, when the train has arrived at a station or the run has ended, takes the
// player through the screens that follow (station result, continue prompt, the question
// whether to keep the replay, result tally, ranking entry, closing banner), and it holds the
// pause menu while that is open. Each tick the run steps it with a view of the drive and
// carries out the RunFlow it returns; each HUD tick begins with `undraw` and ends with `draw`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "vantrel/front/menu.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/hud/screens/continue_prompt.hpp"
#include "vantrel/hud/screens/pause_menu.hpp"
#include "vantrel/hud/screens/post_run_view.hpp"
#include "vantrel/front/ranking.hpp"
#include "vantrel/hud/screens/result_tally.hpp"
#include "vantrel/hud/screens/station_result.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::locale {
class UiStrings;
}

namespace vantrel::front {

// What a step asks the run to do.
namespace run_flow {
struct FinishStation {
    bool operator==(const FinishStation&) const = default;
};
struct ContinueRun {
    bool operator==(const ContinueRun&) const = default;
};
// The run's own answers to the pause menu's Retry and Quit; never returned by the flow.
struct Restart {
    bool operator==(const Restart&) const = default;
};
struct Quit {
    bool operator==(const Quit&) const = default;
};
struct Ranking {
    bool cleared = false;
    bool operator==(const Ranking&) const = default;
};
struct RankingDone {
    std::size_t table = 0;
    std::array<std::uint8_t, 80> rows{};  // the ranking table as the save holds it
    bool commit = false;
    bool operator==(const RankingDone&) const = default;
};
struct RunOver {
    bool operator==(const RunOver&) const = default;
};
struct KeepReplay {
    bool keep = false;
    bool operator==(const KeepReplay&) const = default;
};
struct AskRecord {
    bool operator==(const AskRecord&) const = default;
};
}  // namespace run_flow

using RunFlow = std::variant<run_flow::FinishStation, run_flow::ContinueRun, run_flow::Restart, run_flow::Quit,
                             run_flow::Ranking, run_flow::RankingDone, run_flow::RunOver, run_flow::KeepReplay,
                             run_flow::AskRecord>;

// Ten 8-byte rows: name, score (little-endian), mark, a spare byte.
std::array<std::uint8_t, 80> ranking_entry_bytes(const RankingTable& rows);

// The data of a finished tally, waiting for the ranking offer; the run-end banner is built
// from it.
using TallyResult = RunEndResult;

namespace post_run_state {
struct Watching {
    std::int32_t arrived_ticks = 0;
    std::int32_t over_ticks = 0;
};
struct Paused {
    PauseMenu menu;
};
struct Result {
    StationResultScreen screen;
};
struct ResultDone {
    std::optional<std::int32_t> remaining;
    bool reported = false;
};
struct ContinueWait {
    std::int32_t ticks = 0;
};
struct Continue {
    ContinuePrompt prompt;
};
struct StageOver {
    std::int32_t ticks = 0;
    bool cleared = false;
};
struct Tally {
    ResultTally tally;
    bool cleared = false;
};
struct AskRecord {
    bool cleared = false;
    std::uint8_t answer = 2;  // 0 or 1; 2 while unanswered
};
struct TallyDone {
    TallyResult result;
};
struct Ranking {
    RankingScreen screen;
    TallyResult result;
};
struct RunEnd {
    RunEndBanner banner;
};
struct Closing {
    std::int32_t ticks = 0;
};
struct Closed {};
}  // namespace post_run_state

using PostRunState =
    std::variant<post_run_state::Watching, post_run_state::Paused, post_run_state::Result,
                 post_run_state::ResultDone, post_run_state::ContinueWait, post_run_state::Continue,
                 post_run_state::StageOver, post_run_state::Tally, post_run_state::AskRecord,
                 post_run_state::TallyDone, post_run_state::Ranking, post_run_state::RunEnd,
                 post_run_state::Closing, post_run_state::Closed>;

// The layout the ranking screen is built from.
struct RankingData {
    RankingTables tables;
    std::array<std::int16_t, 10> digits{};
};

// "hint_select", "hint_confirm" and "hint_resume" of the interface texts.
PauseHintTexts pause_hint_texts(const locale::UiStrings& strings);

class PostRun {
public:
    // The layouts come from the run's copy of the screen tables (its `run_flag` already set);
    // the bank gives the pause pages' box sizes. With `hint_texts` the hint lines are drawn as
    // text; with `quick_end` every end of the run goes straight to closing.
    PostRun(const ScreenTables& tables, const sprites::SpriteBank& bank, std::optional<PauseHintTexts> hint_texts,
            bool quick_end);

    std::optional<RunFlow> step(const PostRunView& view, const MenuInput& input, SoundCodes& sounds);
    void draw(sprites::SpriteLayer& layer);
    void undraw(sprites::SpriteLayer& layer);

    // After the run has finished a station in the drive: 0 the run goes on, 1 the stage is
    // cleared, 2 the run is over.
    void after_station(std::uint8_t outcome, bool can_continue);
    // In TallyDone only (elsewhere nothing, returning false): the ranking screen when the
    // context gives one, else the run-end banner. True when the ranking screen was built.
    bool offer_ranking(const std::optional<RankingResult>& context, SoundCodes& sounds);
    // Waits for the ranking offer with `result`, as the end of a tally does: for a run whose
    // ending was started without a tally (the `play` command's).
    void await_ranking(const TallyResult& result);
    void start_tally(const std::array<std::int32_t, 5>& rating, bool cleared);
    // In Watching with `button23` pressed while pre-departure or driving: opens the menu.
    bool open_pause_menu(const MenuInput& input, std::uint8_t phase, SoundCodes& sounds);
    // In Paused only: the choice once the menu has closed (the flow is then Watching again).
    std::optional<PauseChoice> step_pause_menu(const MenuInput& input, SoundCodes& sounds);
    void set_record_answer(std::uint8_t answer);
    // The hint lines drawn as text from now on; none: the sprites' own.
    void set_hint_texts(std::optional<PauseHintTexts> texts) { hint_texts_ = std::move(texts); }
    const std::optional<PauseHintTexts>& hint_texts() const { return hint_texts_; }
    void close();
    void reset();

    const PostRunState& state() const { return state_; }
    const std::vector<std::size_t>& drawn_slots() const { return drawn_slots_; }
    std::optional<std::size_t> widget_mark() const { return widget_mark_; }
    bool quick_end() const { return quick_end_; }

private:
    void start_result(const PostRunView& view, SoundCodes& sounds);
    void after_game_over(const PostRunView& view);
    void start_run_end(const TallyResult& result, SoundCodes& sounds);

    std::optional<std::size_t> widget_mark_;
    PauseMenuData pause_menu_data_;
    ResultStyle result_style_;
    TallyStyle tally_style_;
    RankingData ranking_data_;
    ContinueStyle continue_style_;
    EndStyle end_style_;
    std::vector<std::size_t> drawn_slots_;
    std::optional<PauseHintTexts> hint_texts_;
    PostRunState state_;
    bool quick_end_ = false;
};

}  // namespace vantrel::front
