// The post-run flow as tables of scripted (view, input) ticks: the state after each tick, the
// RunFlow it returns and, where they matter, its sounds; the run's calls between ticks
// (after_station, offer_ranking, set_record_answer, the pause menu); and what draw and undraw
// leave in the layer.

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "post_run_fixture.hpp"
#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/hud/screens/post_run.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

using test::pause_art;
using test::patterned_bank;
using test::post_run_tables;

// Drives the post-run flow one step at a time and checks the state it lands in, the RunFlow it
// returns and its sounds. Most tests build a flow from the shared tables and bank, feed it views
// from view(), and check them through play() or skip ahead with run_out(). Calls such as
// after_station or offer_ranking change the state between steps, so their order relative to the
// steps is part of what is tested. The last tests draw into a fresh layer and look at slots,
// widgets and fans. The bank is a static built once, so the reference handed to each flow outlives
// it.
const sprites::SpriteBank& post_run_bank() {
    static const auto built = patterned_bank(pause_art());
    return *built;
}

PostRun post_run_flow(bool quick_end = false, std::optional<PauseHintTexts> hints = std::nullopt) {
    return PostRun(post_run_tables(), post_run_bank(), std::move(hints), quick_end);
}

// Indexed by the variant's position, so the names must follow the order of PostRunState's
// alternatives: index 2 reads "Result". A new alternative needs its name at the same position, or
// the later states are reported under wrong names.
std::string state_name(const PostRunState& s) {
    static const char* names[] = {"Watching",  "Paused",    "Result",    "ResultDone", "ContinueWait",
                                  "Continue",  "StageOver", "Tally",     "AskRecord",  "TallyDone",
                                  "Ranking",   "RunEnd",    "Closing",   "Closed"};
    return names[s.index()];
}

// No flow gives the empty string, which the scripts use for a tick that returns nothing. The
// visitor has no catch-all, so a new RunFlow alternative does not compile until it has an overload
// here. Flows with values print them too, as in "KeepReplay true".
std::string flow_text(const std::optional<RunFlow>& f) {
    if (!f) return "";
    struct Visitor {
        std::string operator()(const run_flow::FinishStation&) const { return "FinishStation"; }
        std::string operator()(const run_flow::ContinueRun&) const { return "ContinueRun"; }
        std::string operator()(const run_flow::Restart&) const { return "Restart"; }
        std::string operator()(const run_flow::Quit&) const { return "Quit"; }
        std::string operator()(const run_flow::Ranking& r) const { return fmt::format("Ranking {}", r.cleared); }
        std::string operator()(const run_flow::RankingDone& r) const {
            return fmt::format("RankingDone {} {}", r.table, r.commit);
        }
        std::string operator()(const run_flow::RunOver&) const { return "RunOver"; }
        std::string operator()(const run_flow::KeepReplay& k) const { return fmt::format("KeepReplay {}", k.keep); }
        std::string operator()(const run_flow::AskRecord&) const { return "AskRecord"; }
    };
    return std::visit(Visitor{}, *f);
}

// The defaults keep other rules out of the way: a stop error of 0.2 earns the ordinary jingle, and
// replay state 2 neither asks about a replay nor keeps one. The rating parts differ from each
// other, so a tally that mixes them up is noticed.
PostRunView view(std::uint8_t phase, std::int32_t result_delay = 0) {
    PostRunView v;
    v.route = 3;
    v.phase = phase;
    v.result_delay = result_delay;
    v.time_left_s = 100;
    v.rating = {10, 11, 12, 13, 14};
    v.replay_state = 2;
    v.station.stop_error_m = 0.2f;
    return v;
}

MenuInput pressed_back() {
    MenuInput m;
    m.back = 1;
    return m;
}

// One scripted tick (or `repeat` alike), each checked; the run's calls go between the scripts.
struct PostRunTick {
    PostRunView view;
    std::string state;
    // Expected from the last repeat only; the earlier repeats must return no flow.
    std::string flow;
    std::size_t repeat = 1;
    MenuInput input{};
};

// The tick number in a failure counts repeats across the whole script, so with a first entry of 5
// repeats the second entry starts at tick 5. A failed ASSERT leaves only this function, and the
// calling test goes on with its next line. Sounds are dropped; tests that need them call step
// themselves.
void play(const std::string& name, PostRun& p, const std::vector<PostRunTick>& ticks) {
    std::size_t n = 0;
    for (const PostRunTick& t : ticks) {
        for (std::size_t r = 0; r < t.repeat; ++r, ++n) {
            SoundCodes sounds;
            const auto f = p.step(t.view, t.input, sounds);
            ASSERT_EQ(state_name(p.state()), t.state) << name << ", tick " << n;
            ASSERT_EQ(flow_text(f), r + 1 == t.repeat ? t.flow : std::string()) << name << ", tick " << n;
        }
    }
}

// Steps until the state is left (at most `limit` ticks); the number of ticks taken.
std::size_t run_out(PostRun& p, const PostRunView& v, const std::string& state, std::size_t limit = 1000) {
    // The step that leaves the state is counted. The result is 0 if the flow is not in `state` to
    // begin with, and `limit` if it never leaves. Flows and sounds of these steps are dropped,
    // including the one returned by the leaving step.
    std::size_t n = 0;
    SoundCodes sounds;
    while (state_name(p.state()) == state && n < limit) {
        p.step(v, {}, sounds);
        ++n;
    }
    return n;
}

TEST(PostRunStyles, TakenFromTheScreenTables) {
    const ScreenTables t = post_run_tables();
    const ResultStyle r = ResultStyle::from(t);
    EXPECT_EQ(r.rows_a, t.placements_a);
    EXPECT_EQ(r.rows_b, t.placements_b);
    EXPECT_EQ(r.factor_sprites, (std::array<std::uint16_t, 4>{600, 601, 602, 603}));
    EXPECT_EQ(r.digits[3], 703);       // words_b
    EXPECT_EQ(r.time_digits[3], 803);  // words_a
    const TallyStyle tally = TallyStyle::from(t);
    EXPECT_EQ(tally.rows, t.report_card_layout);
    EXPECT_EQ(tally.offset, (std::array<std::int16_t, 2>{16, 8}));
    EXPECT_EQ(tally.digits[9], 709);
    const ContinueStyle c = ContinueStyle::from(t);
    // single_values is {100, 50, 200, 60, 20, 30}: the continue style takes its first two pairs,
    // the end style below its first and third. The digits are words_a, 800 to 809.
    EXPECT_EQ(c, (ContinueStyle{{16, 8}, {100, 50}, {200, 60}, {800, 801, 802, 803, 804, 805, 806, 807, 808, 809}}));
    EXPECT_EQ(EndStyle::from(t), (EndStyle{{16, 8}, {100, 50}, {20, 30}}));
}

TEST(PostRun, ResultDelayOfMinusFourStartsTheResultAtOnceInAnyPhase) {
    for (std::uint8_t phase : {0, 1, 2, 5, 6, 7, 8}) {
        PostRun p = post_run_flow();
        SoundCodes sounds;
        // The first step already starts the result and its jingle but returns no flow. The code is
        // the ordinary jingle's, since view() has a stop error of 0.2.
        EXPECT_FALSE(p.step(view(phase, -4), {}, sounds)) << int{phase};
        EXPECT_EQ(state_name(p.state()), "Result") << int{phase};
        EXPECT_EQ(sounds, SoundCodes{0x2D0002}) << int{phase};
    }
}

TEST(PostRun, StartsTheResultWhenTheArrivalCountReachesItsTarget) {
    PostRun p = post_run_flow();
    // The target is the delay plus 4. With a delay of 2 it is 6, so five ticks of phase 6 keep
    // watching and the sixth starts the result. The phase 2 ticks before them add nothing.
    play("result delay 2", p,
         {{view(2, 2), "Watching", "", 5}, {view(6, 2), "Watching", "", 5}, {view(6, 2), "Result", ""}});
    // A game over compares the arrival count, not its own.
    PostRun q = post_run_flow();
    // Two arrival ticks do not meet 10 + 4 = 14, however long the game over lasts. Once the delay
    // drops to -2 the target is 2, which the two arrival ticks meet.
    play("game over after two arrival ticks", q,
         {{view(6, 10), "Watching", "", 2}, {view(7, 10), "Watching", "", 3}, {view(7, -2), "Result", ""}});
    // Any other phase clears both counts.
    PostRun r = post_run_flow();
    // One tick of phase 3 after five arrival ticks starts the count again, so all six are needed
    // once more.
    play("counts cleared", r,
         {{view(6, 2), "Watching", "", 5}, {view(3, 2), "Watching", ""}, {view(6, 2), "Watching", "", 5},
          {view(6, 2), "Result", ""}});
}

TEST(PostRun, TheExactJingleIsChosenFromTheStopError) {
    struct Case {
        float error_m;
        bool exact_allowed;
        std::uint32_t code;
    };
    // The limit for an exact stop lies above 0.009 and below 0.02. A NaN error counts as exact, so
    // a comparison turned round to "error below the limit" would change that case. Without
    // exact_allowed even an error of 0 gets the ordinary jingle.
    const Case cases[] = {{0.0f, true, 0x1950002},  {0.009f, true, 0x1950002}, {std::nanf(""), true, 0x1950002},
                          {0.02f, true, 0x2D0002},  {0.0f, false, 0x2D0002}};
    for (const Case& c : cases) {
        PostRun p = post_run_flow();
        PostRunView v = view(6, -4);
        v.station.stop_error_m = c.error_m;
        v.station.exact_allowed = c.exact_allowed;
        SoundCodes sounds;
        p.step(v, {}, sounds);
        EXPECT_EQ(sounds, SoundCodes{c.code}) << c.error_m;
        const auto& screen = std::get<post_run_state::Result>(p.state()).screen;
        // The jingle is the upper half of the sound code: 0x1950002 gives 0x195.
        EXPECT_EQ(screen.jingle, c.code >> 16);
        // The screen releases the jingle it was given when it ends.
        SoundCodes last;
        // Running a copy to its end leaves p in the Result state that `screen` refers to. `last`
        // is cleared before each step, so after the loop it holds only the sounds of the step that
        // left Result. The release code keeps the upper half and sets the lower to 1, so 0x2D0002
        // is ended by 0x2D0001.
        PostRun copy = p;
        while (state_name(copy.state()) == "Result") {
            last.clear();
            copy.step(v, {}, last);
        }
        EXPECT_EQ(last, SoundCodes{(c.code & 0xFFFF0000u) | 1u}) << c.error_m;
    }
}

TEST(PostRun, FinishStationOncePerResultThenTheRunsOutcome) {
    PostRun p = post_run_flow();
    PostRunView v = view(6, -4);
    // The 100 s left by view() less these 30 s gives the 70 expected in ResultDone.
    v.station.timing_s = -30;  // 30 s over
    v.station.overrun_factor = 1;
    SoundCodes sounds;
    p.step(v, {}, sounds);
    EXPECT_EQ(run_out(p, v, "Result"), 207u);
    const auto& done = std::get<post_run_state::ResultDone>(p.state());
    EXPECT_EQ(done.remaining, 70);
    // FinishStation comes from the first step in ResultDone, not from the one that enters it.
    // After that the flow stays silent and waits, here for 50 ticks, until after_station tells it
    // how the run goes on.
    play("finish once", p, {{v, "ResultDone", "FinishStation"}, {v, "ResultDone", "", 50}});
    p.after_station(0, false);
    play("the run goes on", p, {{view(2), "Watching", ""}});
}

TEST(PostRun, GameOverWaitsTwentyTwoTicksAndTheHold) {
    struct Case {
        const char* name;
        bool quick_end;
        bool can_continue;
        std::string then;
    };
    const Case cases[] = {
        {"with a continue", false, true, "Continue"},
        {"without a continue", false, false, "StageOver"},
        {"quick end", true, true, "Closing"},
    };
    for (const Case& c : cases) {
        PostRun p = post_run_flow(c.quick_end);
        // The delay of 0 asks for four arrival ticks and there are none, so the result does not
        // start and the game-over wait runs undisturbed.
        PostRunView over = view(7);
        over.can_continue = c.can_continue;
        PostRunView held = over;
        held.hold = true;
        // The hold keeps the flow watching although phase 7 has by then lasted 51 ticks. The first
        // tick without it moves on at once. Quick end goes to Closing even when a continue is
        // allowed.
        play(c.name, p, {{over, "Watching", "", 21}, {held, "Watching", "", 30}, {over, c.then, ""}});
    }
}

TEST(PostRun, AfterStationOutcomes) {
    struct Case {
        const char* name;
        bool quick_end;
        std::uint8_t outcome;
        bool can_continue;
        std::string state;
        std::int32_t ticks;  // of ContinueWait, StageOver or Closing
        bool cleared;
    };
    // after_station changes the state itself, before any step. Outcome 1 goes to StageOver even
    // with quick end, which takes effect only when StageOver is left. Outcome 2 looks at quick end
    // first and at can_continue second.
    const Case cases[] = {
        {"0 goes on", false, 0, true, "Watching", 0, false},
        {"1 cleared", false, 1, false, "StageOver", 3, true},
        {"1 cleared, quick end", true, 1, true, "StageOver", 3, true},
        {"2 with a continue", false, 2, true, "ContinueWait", 1, false},
        {"2 without", false, 2, false, "StageOver", 3, false},
        {"2 with quick end", true, 2, true, "Closing", 3, false},
        {"2 without, quick end", true, 2, false, "Closing", 3, false},
    };
    for (const Case& c : cases) {
        PostRun p = post_run_flow(c.quick_end);
        p.after_station(c.outcome, c.can_continue);
        EXPECT_EQ(state_name(p.state()), c.state) << c.name;
        // Only the states with a counter are looked into, so the tick and cleared values of the
        // Watching row are not compared.
        if (const auto* s = std::get_if<post_run_state::StageOver>(&p.state())) {
            EXPECT_EQ(s->ticks, c.ticks) << c.name;
            EXPECT_EQ(s->cleared, c.cleared) << c.name;
        } else if (const auto* w = std::get_if<post_run_state::ContinueWait>(&p.state())) {
            EXPECT_EQ(w->ticks, c.ticks) << c.name;
        } else if (const auto* k = std::get_if<post_run_state::Closing>(&p.state())) {
            EXPECT_EQ(k->ticks, c.ticks) << c.name;
        }
    }
}

TEST(PostRun, ContinueWaitAndThePrompt) {
    PostRun p = post_run_flow();
    p.after_station(2, true);
    PostRunView held = view(7);
    held.hold = true;
    MenuInput yes;
    yes.confirm = 1;
    // The hold stretches the wait, and the first tick without it opens the prompt. After the
    // confirm the prompt stays for 29 more ticks, and the step after those returns to Watching and
    // gives ContinueRun in the same tick.
    play("continue", p,
         {{held, "ContinueWait", "", 3}, {view(7), "Continue", ""}, {view(7), "Continue", "", 1, yes},
          {view(7), "Continue", "", 29}, {view(7), "Watching", "ContinueRun"}});
    // A refused continue: 430 ticks of prompt, then 4 of waiting before the tally.
    PostRun q = post_run_flow();
    q.after_station(2, true);
    play("wait", q, {{view(7), "Continue", ""}});
    EXPECT_EQ(run_out(q, view(7), "Continue"), 430u);
    // Three steps stay in StageOver and the fourth starts the tally, one more than after a direct
    // after_station.
    play("refused", q, {{view(7), "StageOver", "", 3}, {view(7), "Tally", ""}});
}

TEST(PostRun, StageOverWaitsThenTalliesAsksOrCloses) {
    struct Case {
        const char* name;
        bool quick_end;
        std::function<void(PostRun&)> start;
        std::size_t wait;  // ticks in StageOver before the last
        std::uint8_t replay_state;
        std::int32_t result_value;
        std::string state;
        std::string flow;
    };
    const auto cleared = [](PostRun& p) { p.after_station(1, false); };
    const auto over = [](PostRun& p) { p.after_station(2, false); };
    // Reaches StageOver by stepping through the game-over wait, the 22nd tick being the one that
    // enters it. From there one tick passes before the last, against two when after_station sets
    // the state.
    const auto game_over = [](PostRun& p) {
        SoundCodes s;
        for (int i = 0; i < 22; ++i) p.step(view(7), {}, s);
    };
    // A replay matters only if the run was cleared, the result value is 0 and there is no quick
    // end. Then state 0 keeps the replay without asking, state 1 asks first, and 2 or 9 does
    // nothing. A result value of -1 counts as set, just as 5 does.
    const Case cases[] = {
        {"cleared, not recording", false, cleared, 2, 2, 0, "Tally", ""},
        {"cleared, recording, none kept", false, cleared, 2, 0, 0, "Tally", "KeepReplay true"},
        {"cleared, recording, one kept: asks", false, cleared, 2, 1, 0, "AskRecord", "AskRecord"},
        {"cleared with a result value: no question", false, cleared, 2, 1, 5, "Tally", ""},
        {"cleared with a result value, recording", false, cleared, 2, 0, -1, "Tally", ""},
        {"an unknown replay state records nothing", false, cleared, 2, 9, 0, "Tally", ""},
        {"over: no question and no replay kept", false, over, 2, 1, 0, "Tally", ""},
        {"over, recording", false, over, 2, 0, 0, "Tally", ""},
        {"over after the game-over wait: two ticks", false, game_over, 1, 0, 0, "Tally", ""},
        {"cleared with quick end: no tally", true, cleared, 2, 0, 0, "Closing", ""},
    };
    for (const Case& c : cases) {
        PostRun p = post_run_flow(c.quick_end);
        c.start(p);
        PostRunView v = view(6);
        v.replay_state = c.replay_state;
        v.result_value = c.result_value;
        play(c.name, p, {{v, "StageOver", "", c.wait}, {v, c.state, c.flow}});
        if (const auto* t = std::get_if<post_run_state::Tally>(&p.state())) {
            // The parts come from the view of the tick that starts the tally, here 10 to 14.
            EXPECT_EQ(t->tally.parts, v.rating) << c.name;
        }
    }
}

TEST(PostRun, AskRecordWaitsForTheAnswer) {
    for (std::uint8_t answer : {0, 1}) {
        PostRun p = post_run_flow();
        p.after_station(1, false);
        PostRunView v = view(6);
        v.replay_state = 1;
        // The request is returned once, on the step that enters AskRecord; the following 40 ticks
        // return nothing.
        play("ask", p, {{v, "StageOver", "", 2}, {v, "AskRecord", "AskRecord"}, {v, "AskRecord", "", 40}});
        // Only 0 and 1 are answers; 2 leaves the question open. A valid answer takes effect on the
        // next step, which starts the tally and returns KeepReplay with the choice.
        p.set_record_answer(2);
        play("still open", p, {{v, "AskRecord", ""}});
        p.set_record_answer(answer);
        play("answered", p, {{v, "Tally", fmt::format("KeepReplay {}", answer == 1)}});
        // Elsewhere the answer changes nothing.
        p.set_record_answer(1);
        EXPECT_EQ(state_name(p.state()), "Tally");
    }
}

TEST(PostRun, TallyThenBannerThenClosing) {
    PostRun p = post_run_flow();
    p.start_tally({23, 23, 23, 23, 8}, true);
    PostRunView v = view(6);
    v.route_class = 3;
    EXPECT_EQ(run_out(p, v, "Tally") , 281u);
    const auto& done = std::get<post_run_state::TallyDone>(p.state()).result;
    // The total of 100 is the sum of the parts, 4 * 23 + 8, and the last value is the cleared flag
    // given to start_tally.
    EXPECT_EQ(done, (TallyResult{3, 3, 100, 0, true}));
    // The step that ended the tally returned Ranking; without a ranking offer the next step
    // shows the banner with its sound.
    SoundCodes sounds;
    EXPECT_FALSE(p.step(v, {}, sounds));
    EXPECT_EQ(state_name(p.state()), "RunEnd");
    EXPECT_EQ(sounds, SoundCodes{0x1930002});
    play("a button ends the banner; RunOver two ticks later", p,
         {{v, "RunEnd", "", 10}, {v, "Closing", "", 1, pressed_back()}, {v, "Closing", ""}, {v, "Closed", "RunOver"},
          {v, "Closed", "", 5}});
    PostRun q = post_run_flow();
    q.start_tally({0, 0, 0, 0, 0}, false);
    EXPECT_EQ(run_out(q, v, "Tally"), 281u);
    // The 151 ticks include the step from TallyDone that brings up the banner. Closing then takes
    // the same course as after a button: two ticks seen in Closing, then Closed with RunOver.
    play("the banner runs out after 151 ticks", q,
         {{v, "RunEnd", "", 151}, {v, "Closing", ""}, {v, "Closing", ""}, {v, "Closed", "RunOver"}});
}

TEST(PostRun, TallyEndReturnsRankingWithCleared) {
    for (bool cleared : {false, true}) {
        PostRun p = post_run_flow();
        p.start_tally({1, 1, 1, 1, 1}, cleared);
        std::size_t n = 0;
        // run_out drops the flows, so this loop steps by itself and keeps the latest one. After
        // the loop that is the flow of the step that left the tally.
        std::optional<RunFlow> last;
        SoundCodes sounds;
        while (state_name(p.state()) == "Tally" && n++ < 400) last = p.step(view(6), {}, sounds);
        EXPECT_EQ(flow_text(last), fmt::format("Ranking {}", cleared));
    }
}

// Each table holds the scores 900, 800 and so on down to 0. A score of 5000 therefore beats all
// ten rows, and -1 falls below even the last.
RankingResult ranking_context(std::int32_t score) {
    RankingTable table{};
    for (std::size_t r = 0; r < 10; ++r) table[r].score = static_cast<std::uint16_t>(900 - 100 * r);
    RankingResult c;
    c.tables.assign(kRankingTableCount, table);
    c.stage = 0;
    c.score = score;
    return c;
}

TEST(PostRun, OfferRanking) {
    // Ends in TallyDone, the state from which offer_ranking acts, with parts that add up to 25.
    const auto to_tally_done = [](PostRun& p) {
        p.start_tally({5, 5, 5, 5, 5}, true);
        run_out(p, view(6), "Tally");
    };
    // Elsewhere nothing.
    PostRun idle = post_run_flow();
    SoundCodes sounds;
    EXPECT_FALSE(idle.offer_ranking(ranking_context(5000), sounds));
    EXPECT_EQ(state_name(idle.state()), "Watching");
    EXPECT_TRUE(sounds.empty());
    // A score that does not enter the table: the banner.
    PostRun low = post_run_flow();
    to_tally_done(low);
    // The refusal moves to the banner within the call, without a further step.
    EXPECT_FALSE(low.offer_ranking(ranking_context(-1), sounds));
    EXPECT_EQ(state_name(low.state()), "RunEnd");
    // One that enters: the ranking screen, then the banner with the entry.
    PostRun high = post_run_flow();
    to_tally_done(high);
    sounds.clear();
    EXPECT_TRUE(high.offer_ranking(ranking_context(5000), sounds));
    EXPECT_EQ(state_name(high.state()), "Ranking");
    MenuInput skip;
    skip.confirm = 1;
    std::optional<RunFlow> done;
    for (std::size_t i = 0; i < 2000 && !done; ++i) {
        sounds.clear();
        // The four confirms enter the name's four letters, and the remaining ticks run without
        // input until the screen reports that it is done. Clearing the sounds each time leaves
        // those of the final step for the check at the end.
        done = high.step(view(6), i < 4 ? skip : MenuInput{}, sounds);
    }
    ASSERT_TRUE(done);
    const auto& entry = std::get<run_flow::RankingDone>(*done);
    EXPECT_TRUE(entry.commit);
    EXPECT_EQ(entry.table, 0u);
    // The new row leads the table: four letters of glyph 0, then 5000 little-endian.
    EXPECT_EQ((std::array<std::uint8_t, 8>{entry.rows[0], entry.rows[1], entry.rows[2], entry.rows[3], entry.rows[4],
                                           entry.rows[5], entry.rows[6], entry.rows[7]}),
              (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0x88, 0x13, 0, 0}));
    // A row takes eight bytes with its score from the fifth, so this is the low byte of the second
    // row's score. The former leader with 900 has moved down one place.
    EXPECT_EQ(entry.rows[8 + 4], 900 & 0xFF);
    // The step that returns RankingDone has already brought up the banner.
    EXPECT_EQ(state_name(high.state()), "RunEnd");
    EXPECT_EQ(sounds.back(), 0x10040002u);  // the banner's: a total of 25 without a result value
}

TEST(PostRun, PauseMenuOpensOnlyWhileDriving) {
    MenuInput pause;
    pause.button23 = 1;
    struct Case {
        std::uint8_t phase;
        bool button;
        bool opens;
    };
    // Phases 1 and 2 open the menu, and only with the button pressed. A refused call leaves the
    // flow watching.
    const Case cases[] = {{0, true, false}, {1, true, true}, {2, true, true},  {3, true, false},
                          {6, true, false}, {7, true, false}, {2, false, false}};
    for (const Case& c : cases) {
        PostRun p = post_run_flow();
        SoundCodes sounds;
        EXPECT_EQ(p.open_pause_menu(c.button ? pause : MenuInput{}, c.phase, sounds), c.opens) << int{c.phase};
        EXPECT_EQ(state_name(p.state()), c.opens ? "Paused" : "Watching") << int{c.phase};
        if (c.opens) {
            // Built and stepped once: the frame is drawn and the menu asks.
            const auto& menu = std::get<post_run_state::Paused>(p.state()).menu;
            EXPECT_EQ(menu.phase, PausePhase::Asking);
            EXPECT_TRUE(menu.slots.slots().contains(144));
        }
    }
    // Not from another state.
    PostRun r = post_run_flow();
    r.after_station(1, false);
    SoundCodes sounds;
    // In StageOver both menu calls return nothing, even with the button and phase that would open
    // the menu.
    EXPECT_FALSE(r.open_pause_menu(pause, 2, sounds));
    EXPECT_FALSE(r.step_pause_menu(pause, sounds));
}

TEST(PostRun, PauseChoiceReturnsToWatching) {
    PostRun p = post_run_flow();
    MenuInput pause;
    pause.button23 = 1;
    SoundCodes sounds;
    ASSERT_TRUE(p.open_pause_menu(pause, 2, sounds));
    // The flow's own step leaves the menu alone.
    play("paused", p, {{view(2), "Paused", "", 5, pause}});
    MenuInput down;
    down.down = 1;
    MenuInput yes;
    yes.confirm = 1;
    EXPECT_FALSE(p.step_pause_menu(down, sounds));
    EXPECT_FALSE(p.step_pause_menu(yes, sounds));  // page 1, on its "no"
    MenuInput up;
    up.up = 1;
    // The second page starts on its "no", so the cursor has to go up before the next confirm can
    // quit.
    EXPECT_FALSE(p.step_pause_menu(up, sounds));
    EXPECT_FALSE(p.step_pause_menu(yes, sounds));
    EXPECT_FALSE(p.step_pause_menu({}, sounds));
    // The choice arrives two steps after the confirm; the confirming step and the one after it
    // return nothing.
    EXPECT_EQ(p.step_pause_menu({}, sounds), PauseChoice::Quit);
    const auto* w = std::get_if<post_run_state::Watching>(&p.state());
    ASSERT_TRUE(w);
    // Both counts start again at 0, so arrival ticks from before the pause do not bring the result
    // nearer.
    EXPECT_EQ(w->arrived_ticks, 0);
    EXPECT_EQ(w->over_ticks, 0);
}

TEST(PostRun, CloseAndResetFromAnyState) {
    PostRun p = post_run_flow();
    p.start_tally({}, true);
    p.close();
    // close() cuts the tally short and enters Closing by itself. Two steps stay there, and the
    // third returns RunOver.
    play("closing", p, {{view(6), "Closing", "", 2}, {view(6), "Closed", "RunOver"}});
    // Closed otherwise lasts, whatever the steps; reset() leaves it at once, without a step.
    p.reset();
    EXPECT_EQ(state_name(p.state()), "Watching");
}

TEST(PostRun, HintTextsFromTheInterfaceStrings) {
    const locale::UiStrings ja("ja", std::nullopt);
    // The order is select, confirm, resume.
    EXPECT_EQ(pause_hint_texts(ja), (PauseHintTexts{"選択", "決定", "再開"}));
}

TEST(PostRun, UndrawAfterDrawRestoresTheWidgetsAndHidesTheDrawnSlots) {
    PostRun p = post_run_flow(false, PauseHintTexts{"s", "c", "r"});
    MenuInput pause;
    pause.button23 = 1;
    SoundCodes sounds;
    p.open_pause_menu(pause, 1, sounds);
    p.step_pause_menu({}, sounds);
    sprites::SpriteLayer layer;
    // A widget and a slot that belong to someone else, put in before drawing. Both must still be
    // there after undraw.
    layer.push_styled_text(2, {0, 0, 10, 10}, "hud", 4, 1, 12.0f);
    layer.slots[10] = {5, 6, 7, {}, 1, 2, false};
    p.draw(layer);
    // The mark is the number of widgets present before the draw, so undraw knows to cut the list
    // back to the one "hud" text.
    EXPECT_EQ(p.widget_mark(), 1u);
    EXPECT_EQ(layer.widgets.size(), 2u);  // the hint line
    EXPECT_EQ(p.drawn_slots(), (std::vector<std::size_t>{135, 136, 137, 138, 139, 144}));
    EXPECT_EQ(layer.slots[144].tbl, 1700);
    p.undraw(layer);
    EXPECT_EQ(layer.widgets.size(), 1u);
    EXPECT_FALSE(p.widget_mark());
    EXPECT_TRUE(p.drawn_slots().empty());
    const std::vector<std::string> left = {"slot 10: sprite 7 rect 0 0 0 0 at 5,6 pal 1 layer 2",
                                           "widget layer 2 box 0,0,10,10: text 'hud'"};
    EXPECT_EQ(testkit::layer_dump(layer), left);
    // A layer cleared in between loses nothing more.
    p.draw(layer);
    layer.clear();
    p.undraw(layer);
    // The second draw again marked one widget, but the cleared layer has none. Undraw must only
    // shorten the list; setting its size to the mark would bring in an empty widget.
    EXPECT_TRUE(layer.widgets.empty());
}

TEST(PostRun, DrawsTheCurrentScreen) {
    struct Case {
        const char* name;
        std::function<void(PostRun&)> to;
        // Compared as a list, so the order in which slots are drawn counts too: the prompt's 55
        // and 56 come before 24 to 26.
        std::vector<std::size_t> slots;
    };
    const Case cases[] = {
        {"watching draws nothing", [](PostRun&) {}, {}},
        {"the continue prompt", [](PostRun& p) {
             // The first step turns ContinueWait into Continue, and the second runs the prompt
             // once before it is drawn.
             p.after_station(2, true);
             SoundCodes s;
             p.step(view(7), {}, s);
             p.step(view(7), {}, s);
         },
         {55, 56, 24, 25, 26}},
        {"the banner of a run not cleared", [](PostRun& p) {
             p.start_tally({}, false);
             // run_out stops in TallyDone, and with no ranking offered the next step goes on to
             // the banner.
             run_out(p, view(6), "Tally");
             SoundCodes s;
             p.step(view(6), {}, s);
         },
         {96}},
    };
    for (const Case& c : cases) {
        PostRun p = post_run_flow();
        c.to(p);
        sprites::SpriteLayer layer;
        p.draw(layer);
        EXPECT_EQ(p.drawn_slots(), c.slots) << c.name;
    }
}

TEST(PostRun, RankingDrawsItsHintsSideBarsAndHidesSlot109) {
    for (bool hints : {false, true}) {
        PostRun p = hints ? post_run_flow(false, PauseHintTexts{"pick", "ok", "back"}) : post_run_flow();
        p.start_tally({5, 5, 5, 5, 5}, true);
        run_out(p, view(6), "Tally");
        SoundCodes sounds;
        ASSERT_TRUE(p.offer_ranking(ranking_context(5000), sounds));
        p.step(view(6), {}, sounds);
        sprites::SpriteLayer layer;
        p.draw(layer);
        // The entry phase: the hint lines drawn as text take the place of slot 109.
        EXPECT_EQ(layer.widgets.size(), hints ? 2u : 0u);
        // Checks both directions: with hints slot 109 must be hidden, and without them it must not
        // be.
        EXPECT_EQ(layer.slots[109] == kHiddenSlot, hints);
        EXPECT_TRUE(layer.fans.empty());
        p.undraw(layer);
        // The table phase: side bars, and slot 109 stays.
        MenuInput letter;
        letter.confirm = 1;
        // Four confirms complete the name, and the 40 idle ticks give the screen time to reach the
        // table, which the ASSERT confirms before drawing.
        for (int i = 0; i < 4; ++i) p.step(view(6), letter, sounds);
        for (int i = 0; i < 40; ++i) p.step(view(6), {}, sounds);
        ASSERT_EQ(std::get<post_run_state::Ranking>(p.state()).screen.phase, RankingPhase::Table);
        // A fresh layer, so the two fans and the missing widgets can come only from the table
        // phase, with or without hint texts.
        sprites::SpriteLayer table;
        p.draw(table);
        EXPECT_TRUE(table.widgets.empty());
        EXPECT_EQ(table.fans.size(), 2u);
        EXPECT_EQ(table.slots[109].tbl, 1045);
    }
}

}  // namespace
}  // namespace vantrel::front
