// The ending of a run on the playable synthetic game, headless: its start as the `play`
// command and a cleared stage make it, the ticks of both kinds with their staff rows, fades,
// station announcements and closing shot, and the ranking prompt that follows.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <string>

#include "run_fixture.hpp"
#include "sprite_art.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/play/ending_sequence.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::play {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using test::count;
using test::Game;
using test::quick_scene;
using test::setup_for;

// Starts a quick-scene run with its start-up messages captured, so that they show up only beside a
// failed start. The capture is closed before either return, because gtest allows one stderr
// capture at a time and the callers open their own. A failed start records a failure and gives
// null, so each caller must test the pointer before using it.
std::unique_ptr<Run> start_ending_run(const Game& g) {
    CaptureStderr();
    auto run = Run::start(g.resources(), setup_for(), quick_scene());
    const std::string err = GetCapturedStderr();
    if (!run) {
        ADD_FAILURE() << run.error().error.short_form() << "\n" << err;
        return nullptr;
    }
    return std::move(*run);
}

// The run with its ending laid out; stderr of the start dropped.
std::unique_ptr<Run> with_ending(const Game& g, EndingChoice choice, std::uint8_t after_clear = 0) {
    auto run = start_ending_run(g);
    if (!run) return nullptr;
    CaptureStderr();
    const auto laid = layout_ending_staff_roll(*run, choice, after_clear);
    // Closing the capture before looking at the result leaves none open on the error path either.
    GetCapturedStderr();
    if (!laid) {
        ADD_FAILURE() << laid.error().short_form();
        return nullptr;
    }
    return run;
}

// `n` ticks, each seeing `press` as this tick's confirm button; the first error fails.
void ticks(Run& r, int n, bool press = false) {
    for (int i = 0; i < n; ++i) {
        // Written before each tick rather than once, so the press does not depend on the value
        // surviving the tick before.
        if (press) r.buttons.confirm = 1;
        const auto ticked = r.tick();
        if (!ticked) {
            ADD_FAILURE() << "tick " << i << ": " << ticked.error().short_form();
            return;
        }
    }
}

// Compares a slot with the blank one: parked at 2048, 2048 with table -1. `keep` is a parameter
// because blanks differ in it: slots wiped at the ending's start or on a skip have it false, while
// those the running ending blanks for its credits and announcements have it true.
bool hidden(const sprites::Slot& s, bool keep) {
    return s.x == 2048 && s.y == 2048 && s.tbl == -1 && s.rect == std::array<std::uint8_t, 4>{} && s.pal == 0 &&
           s.layer == 3 && s.keep == keep;
}

// Looks for an entry that has both this id and this kind, so the same id logged with another kind
// does not count. It dereferences the sound and its log unchecked; a test must first make sure
// that the run has both.
bool logged(const Run& r, std::uint16_t id, audio::SoundCommandKind kind) {
    for (const sound::SoundLogEntry& e : r.resources->sound->log()->pending())
        if (e.id == id && e.kind == static_cast<std::uint8_t>(kind)) return true;
    return false;
}

// FromDrive lets the run's flag decide, and a set flag means the plain ending (kind 0), a clear
// one the full (kind 1). The Plain and Full choices override the flag, as the last two cases show
// by setting it the other way. A non-zero `after_clear` leaves all the layout values alone but
// holds the music back and becomes the delay.
TEST(EndingStart, TheChoiceGivesTheKindItsMusicAndItsFirstValues) {
    const Game g;
    const testkit::ScopedEnv log("VANTREL_SOUND_LOG", path_text(g.dir / "sound.log"));
    struct Case {
        EndingChoice choice;
        bool flag;
        std::uint8_t after_clear;
        std::uint8_t kind;
        std::int32_t counter, band_bottom, row_timer;
        std::uint16_t music;  // played at the start, 0 for none
    };
    // The synthetic staff lists start with 90 ticks (full) and 60 (plain).
    const Case cases[] = {
        {EndingChoice::FromDrive, true, 0, 0, -160, 268, 60, 415},
        {EndingChoice::FromDrive, false, 0, 1, -200, 276, 90, 418},
        {EndingChoice::FromDrive, true, 1, 0, -160, 268, 60, 0},
        {EndingChoice::Plain, false, 0, 0, -160, 268, 60, 415},
        {EndingChoice::Full, true, 1, 1, -200, 276, 90, 0},
    };
    for (const Case& c : cases) {
        const std::string what = fmt::format("choice {} flag {} after {}", static_cast<int>(c.choice), c.flag,
                                             c.after_clear);
        CaptureStderr();
        auto run = Run::start(g.resources(), setup_for(), quick_scene());
        GetCapturedStderr();
        ASSERT_TRUE(run) << run.error().error.short_form();
        play::Run& r = **run;
        ASSERT_TRUE(r.resources->sound && r.resources->sound->log());
        r.ending_flag = c.flag;
        const auto first = r.drive->pos;
        // Moves the train off its starting place, so that finding `first` again below proves that
        // the layout rewinds the drive.
        r.drive->advance_scripted(3.0f);
        // A used slot and a queued text make the layer dirty; both must be gone once the ending is
        // laid out.
        r.resources->layer.slots[20] = {10, 10, 5, {}, 1, 0, true};
        r.resources->layer.push_text(0, {}, "x", {});
        CaptureStderr();
        CaptureStdout();
        ASSERT_TRUE(layout_ending_staff_roll(r, c.choice, c.after_clear));
        EXPECT_EQ(GetCapturedStdout(), "") << what;  // no caption names: no roll, silently
        EXPECT_EQ(GetCapturedStderr(), fmt::format("[play tick 0] ending ({})\n", c.kind ? "full" : "plain")) << what;
        ASSERT_TRUE(r.ending && r.ending_tables) << what;
        const EndingState& e = *r.ending;
        EXPECT_EQ(e.kind, c.kind) << what;
        EXPECT_EQ(e.counter, c.counter) << what;
        EXPECT_EQ(e.band_top, 94) << what;
        EXPECT_EQ(e.band_bottom, c.band_bottom) << what;
        EXPECT_EQ(e.row_timer, c.row_timer) << what;
        EXPECT_EQ(e.delay, c.after_clear) << what;
        EXPECT_EQ(e.tail, 2) << what;
        EXPECT_EQ(e.rows_state, 1) << what;
        EXPECT_TRUE(e.moving) << what;
        EXPECT_TRUE(e.page_texts.empty()) << what;
        EXPECT_EQ(r.world_view, c.after_clear) << what;
        EXPECT_EQ(r.drive->pos, first) << what;
        EXPECT_TRUE(hidden(r.resources->layer.slots[20], false)) << what;
        EXPECT_TRUE(r.resources->layer.widgets.empty()) << what;
        // Both tracks are looked up in each case, so the wrong one playing fails as well as the
        // right one missing. With `c.music` 0 neither may have been logged.
        for (const std::uint16_t music : {415, 418})
            EXPECT_EQ(logged(r, music, audio::SoundCommandKind::Play), music == c.music) << what << " " << music;
    }
}

TEST(EndingStart, AnEmptyStaffListGivesNoRowTimer) {
    testkit::SyntheticGame game = testkit::playable_game();
    // The list is just its end row, so there is no credit whose ticks could start the timer, and
    // the usual 60 of the plain list becomes 0.
    game.exe.ending.plain = {{0xFFFF, 0, 0, 0, 0, 0}};
    const Game g(std::move(game));
    auto run = with_ending(g, EndingChoice::Plain);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->ending->row_timer, 0);
}

TEST(EndingStart, TheRollAsTextGivesThePagesOfTheChosenList) {
    const Game g;
    auto chain = text::font_from_bytes(text::builtin_font_bytes());
    ASSERT_TRUE(chain);
    const auto font = std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(*chain));
    for (const EndingChoice choice : {EndingChoice::Full, EndingChoice::Plain}) {
        auto run = start_ending_run(g);
        ASSERT_TRUE(run);
        play::Run& r = *run;
        // The full list's single-sprite credit (row 3): a name on the left, a role on the right,
        // in a bank that has room for its art.
        r.resources->bank = vantrel::test::empty_bank(0x400);
        // The two inner boxes lie on either side of x = 160, where the regions of the two parts
        // below meet: 10 to 100 for the name, 170 to 300 for the role. Each part therefore covers
        // its own piece of the art.
        vantrel::test::Art art{320, 32};
        art.box(0, 0, 320, 32, 1).box(10, 4, 100, 28, 7).box(170, 8, 300, 24, 9);
        vantrel::test::put_art(r.resources->bank, 0x3A2, art);
        r.resources->bank.set_body_font(font);
        locale::CaptionTemplates names;
        lettering::EntryPart name, role;
        name.text = "Ann Lee";
        name.region = {0, 0, 160, 32};
        name.shared_group = "ending.name";
        role.text = "Producer";
        role.region = {160, 0, 160, 32};
        role.shared_group = "ending.role";
        names.sprite_parts[0x3A2] = {name, role};
        r.caption_names = names;
        CaptureStderr();
        CaptureStdout();
        ASSERT_TRUE(layout_ending_staff_roll(r, choice, 0));
        GetCapturedStderr();
        EXPECT_EQ(GetCapturedStdout(), "");
        if (choice == EndingChoice::Full) {
            // Pages are keyed by the index of their staff row, so the credit in row 3 is found
            // under 3. The plain list gets the same names and still has no page.
            ASSERT_EQ(r.ending->page_texts.size(), 1u);
            EXPECT_FALSE(r.ending->page_texts.at(3).empty());
        } else {
            EXPECT_TRUE(r.ending->page_texts.empty());
        }
    }
}

TEST(EndingStart, AClearedStageStartsTheEndingItsValueAsksForOrLogsWhyNot) {
    const Game g;
    // Makes stage 0 ask for an ending for as long as this object lives. The variable hides the
    // helper function of the same name, so the run below comes from `start_ending_run` and has no
    // ending until the stage is cleared.
    const test::ScopedStageAddenda with_ending(test::ending_on(0));
    auto run = start_ending_run(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    r.ending_flag = true;
    front::SoundCodes sounds;
    CaptureStderr();
    r.on_stage_cleared(true, sounds);
    EXPECT_EQ(GetCapturedStderr(), "[play tick 0] ending (plain)\n");
    ASSERT_TRUE(r.ending);
    // A delay of 1 shows that the clear lays the ending out with `after_clear` set, unlike a
    // direct start, which has 0.
    EXPECT_EQ(r.ending->delay, 1);
    EXPECT_EQ(r.world_view, world_view::still);

    // Without the executable the ending cannot start: the ranking prompt comes at once.
    r.ending.reset();
    // The run is already loaded, so taking the file away now breaks just the step that reads the
    // ending's data from it.
    std::filesystem::remove(g.dirs.bin / "ravlo3k.exe");
    CaptureStderr();
    r.on_stage_cleared(true, sounds);
    const std::string err = GetCapturedStderr();
    // The reason must be the first line and the ranking line must follow directly, since `.` does
    // not match a newline.
    EXPECT_TRUE(std::regex_search(err, std::regex("^ending: .+\n\\[play tick 0\\] ranking value \\d+, PRO")))
        << err;
    EXPECT_FALSE(r.ending);
}

TEST(EndingTick, AfterAClearTheFirstTickWaitsAndStartsTheMusic) {
    const Game g;
    const testkit::ScopedEnv log("VANTREL_SOUND_LOG", path_text(g.dir / "sound.log"));
    auto run = with_ending(g, EndingChoice::Plain, 1);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    const std::uint32_t global = r.drive->global_tick;
    // This tick only uses up the delay: the counter stays at -160 while the drive's global tick
    // and the play tick go on and the view changes to the cab. The next tick is the first to
    // advance the counter, to -159, and to add the plain ending's 0.1 to the speed.
    ticks(r, 1);
    ASSERT_TRUE(r.ending);
    EXPECT_EQ(r.ending->delay, 0);
    EXPECT_EQ(r.ending->counter, -160);
    EXPECT_EQ(r.drive->global_tick, global + 1);
    EXPECT_EQ(r.world_view, world_view::cab);
    EXPECT_EQ(r.play_tick, 1u);
    ticks(r, 1);
    EXPECT_EQ(r.ending->counter, -159);
    EXPECT_FLOAT_EQ(r.ending->speed, 0.1f);
}

// The flow as a cleared stage leaves it for the ending: its tally done.
void tally_done(play::Run& r) {
    // The assertion at the end returns from this helper only; the calling test would go on after a
    // failure.
    r.post_run->start_tally({23, 23, 23, 23, 8}, true);
    front::SoundCodes sounds;
    const front::PostRunView view = post_run_view(*r.drive, 2);
    // The limit of 400 steps turns a tally that never finishes into a failed assertion instead of
    // an endless loop.
    for (int i = 0; i < 400 && !std::holds_alternative<front::post_run_state::TallyDone>(r.post_run->state()); ++i)
        r.post_run->step(view, {}, sounds);
    ASSERT_TRUE(std::holds_alternative<front::post_run_state::TallyDone>(r.post_run->state()));
}

TEST(EndingTick, ButtonsWaitTenTicksThenTwoTailTicksLeadToTheRankingPrompt) {
    const Game g;
    for (const EndingChoice choice : {EndingChoice::Plain, EndingChoice::Full}) {
        auto run = with_ending(g, choice);
        ASSERT_TRUE(run);
        play::Run& r = *run;
        tally_done(r);
        // Confirm is down in each of these ten ticks and must be ignored. The counter shows that
        // they ran as usual: -160 + 10 = -150 for the plain ending, -200 + 10 = -190 for the full
        // one.
        ticks(r, 10, true);
        ASSERT_TRUE(r.ending);
        EXPECT_FALSE(r.ending->finishing);
        EXPECT_EQ(r.ending->counter, choice == EndingChoice::Full ? -190 : -150);
        // A used slot and a fan give the skip something to wipe on the eleventh tick.
        r.resources->layer.slots[30] = {10, 10, 5, {}, 1, 0, true};
        r.resources->layer.push_fan(std::array<std::array<std::int32_t, 2>, 3>{}, 0);
        ticks(r, 1, true);
        ASSERT_TRUE(r.ending->finishing);
        EXPECT_FALSE(r.ending->moving);
        EXPECT_EQ(r.ending->band_top, 94);
        // The bottom edge is 268 for both kinds. The full ending starts with 276, so the skip sets
        // the edge anew and does not merely keep it.
        EXPECT_EQ(r.ending->band_bottom, 268);
        for (const sprites::Slot& s : r.resources->layer.slots) EXPECT_TRUE(hidden(s, false));
        EXPECT_TRUE(r.resources->layer.fans.empty());

        CaptureStderr();
        ticks(r, 1);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_TRUE(r.ending);
        EXPECT_EQ(r.world_view, world_view::still);
        CaptureStderr();
        ticks(r, 1);
        const std::string err = GetCapturedStderr();
        // Tick 13 is the ten that ignore the button, the one that takes it and the two of the
        // tail. The match covers the whole output, so nothing else may be logged on this tick.
        EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[play tick 13\] ranking value \d+, PRO true \(0\.0 m with the meter shown\)\n)")))
            << err;
        EXPECT_FALSE(r.ending);
        EXPECT_FALSE(r.ending_tables);
        EXPECT_EQ(r.world_view, world_view::still);
        EXPECT_EQ(r.flow_state(), 12);
    }
}

TEST(EndingTick, UnskippedTheTrainStopsAndTheEndingEndsByItself) {
    const Game g;
    struct Case {
        EndingChoice choice;
        std::int32_t stop, end;
    };
    for (const Case c : {Case{EndingChoice::Plain, 3540, 4010}, Case{EndingChoice::Full, 4340, 4590}}) {
        auto run = with_ending(g, c.choice);
        ASSERT_TRUE(run);
        play::Run& r = *run;
        // Setting the counter saves thousands of ticks. Each tick advances it before comparing:
        // for the plain ending 3538 becomes 3539, where the train still moves, then 3540, where it
        // stops and the view becomes still. The same trick at 4008 shows that 4009 goes on and
        // 4010 begins the finish. Starting two short proves that neither happens a tick early.
        r.ending->counter = c.stop - 2;
        ticks(r, 1);
        EXPECT_TRUE(r.ending->moving) << c.stop;
        EXPECT_EQ(r.world_view, world_view::cab);
        ticks(r, 1);
        EXPECT_FALSE(r.ending->moving) << c.stop;
        EXPECT_FALSE(r.ending->finishing) << c.stop;
        EXPECT_EQ(r.world_view, world_view::still);
        r.ending->counter = c.end - 2;
        ticks(r, 1);
        EXPECT_FALSE(r.ending->finishing) << c.end;
        ticks(r, 1);
        EXPECT_TRUE(r.ending->finishing) << c.end;
    }
}

TEST(EndingTick, TheRunUpRampsTheSpeed) {
    const Game g;
    auto plain = with_ending(g, EndingChoice::Plain);
    ASSERT_TRUE(plain);
    // The first tick finds 109.95, which is within the limit, and adds 0.1; the second finds
    // 110.05 and adds nothing. The limit is thus tested before adding, and the speed may end
    // slightly above 110.
    plain->ending->speed = 109.95f;
    ticks(*plain, 2);
    EXPECT_FLOAT_EQ(plain->ending->speed, 110.05f);  // only while at most 110
    auto full = with_ending(g, EndingChoice::Full);
    ASSERT_TRUE(full);
    ticks(*full, 3);
    EXPECT_FLOAT_EQ(full->ending->speed, 0.3f + 0.3f + 0.3f);
    // The full ending adds 0.3 a tick, but only from 0 upwards: -1.0 is neither raised to -0.7 nor
    // clamped to 0.
    full->ending->speed = -1.0f;
    ticks(*full, 1);
    EXPECT_FLOAT_EQ(full->ending->speed, -1.0f);  // never below 0
}

// Fills the whole page with one colour, so that reading any single entry tells how far a fade of
// it has come.
EndingPalette page(std::uint8_t index, std::uint32_t colour) {
    EndingPalette p;
    p.index = index;
    p.colours.fill(colour);
    return p;
}

TEST(EndingTick, StaffGroupsShowSlideTheBandsAndFadeTheirPages) {
    const Game g;
    auto run = with_ending(g, EndingChoice::Plain);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    EndingTables t;
    // art, x, y, palette id, rows in the group, ticks
    t.plain = {{0x300, 10, 20, 4, 2, 60}, {0, 0, 0, 11, 0, 0}, {0x301, 30, 40, 11, 1, 40}, {kStaffListEnd, 0, 0, 0, 0, 0}};
    t.palettes = {page(4, 0x00C86432), page(11, 0x00204060)};
    r.ending_tables = t;
    r.ending->row_timer = 60;
    // The second group's credit laid out as text.
    r.ending->page_texts[2] = {TextRun{"Ann Lee", 100, 50, 80, 20, 18, 7, 23, true},
                               SpriteRun{0x305, 200, 60, {4, 2, 30, 10}}};
    // Both names are references into the run's layer, so each check below reads what the latest
    // tick wrote.
    const sprites::Palette& p23 = r.resources->layer.palettes[23];
    const sprites::SpriteLayer& layer = r.resources->layer;

    ticks(r, 1);
    // The list has y = 20; plain rows are drawn 8 pixels higher, at 12. The palette is 23, the one
    // the fades write, and not the row's own id 4.
    EXPECT_EQ(layer.slots[110], (sprites::Slot{10, 12, 0x300, {}, 23, 3, true}));
    for (std::size_t n = 111; n <= 114; ++n) EXPECT_TRUE(hidden(layer.slots[n], true)) << n;
    EXPECT_TRUE(r.ending->sliding);
    EXPECT_EQ(r.ending->row_timer_start, 60);
    // The row index rests on the last row of the group shown: 1 for this group of two, and later 2
    // for the group that is row 2 alone.
    EXPECT_EQ(r.ending->row, 1u);
    EXPECT_EQ(p23.set, 1u);
    // The credit appears in black, so it cannot flash up in full colour before the fade in begins
    // on the next tick.
    EXPECT_EQ(p23.colours[5], 0u);
    EXPECT_EQ(r.ending->band_top, 94);
    EXPECT_EQ(r.ending->band_bottom, 268);
    // The fade in writes 0/24 … 22/24 of the page, then the page itself.
    for (int j = 0; j <= 23; ++j) {
        ticks(r, 1);
        const std::uint32_t want = j == 23 ? 0x00C86432u : scale_colour(0x00C86432, j / 24.0);
        EXPECT_EQ(p23.colours[5], want) << j;
    }
    // 25 ticks on: offset trunc((1 − 36 / 60) × 90) = 36.
    EXPECT_EQ(r.ending->band_top, 130);
    EXPECT_EQ(r.ending->band_bottom, 232);
    ticks(r, 11);
    // The fade in made its 24 writes in ticks 2 to 25, so by tick 36 it is gone. The timer has
    // lost one on each tick, the first included: 60 - 36 = 24.
    EXPECT_FALSE(r.ending->fade_a);
    EXPECT_EQ(r.ending->row_timer, 24);
    // With 24 ticks left the next row's page starts to fade out, from the next tick on
    // writing 23/24 … 0/24.
    ticks(r, 1);
    EXPECT_TRUE(r.ending->fade_b);
    for (int j = 23; j >= 0; --j) {
        ticks(r, 1);
        EXPECT_EQ(p23.colours[5], scale_colour(0x00204060, j / 24.0)) << j;
    }
    // Tick 60 ended the group, its last slide at trunc((1 − 1 / 60) × 90) = 88; tick 61 showed
    // the next group, whose credit is text: the sprites are hidden, the text drawn.
    EXPECT_EQ(r.ending->band_top, 94 + 88);
    EXPECT_EQ(r.ending->band_bottom, 268 - 88);
    EXPECT_EQ(r.ending->row, 2u);
    EXPECT_EQ(r.ending->rows_state, 0);
    EXPECT_EQ(r.ending->row_timer, 39);
    EXPECT_FALSE(r.ending->sliding);
    EXPECT_TRUE(hidden(layer.slots[110], true));
    ASSERT_TRUE(r.ending->shown_texts);
    EXPECT_TRUE(r.ending->fade_a);
    EXPECT_FALSE(r.ending->fade_b);

    // Drawn with the centre anchor, the layer's own kept.
    r.resources->layer.anchor = 2;
    ticks(r, 1);
    ASSERT_EQ(layer.widgets.size(), 2u);
    EXPECT_EQ(layer.widgets[0].layer, 3);
    EXPECT_EQ(layer.widgets[0].anchor, 0);
    const auto* text = std::get_if<sprites::WidgetKind::Text>(&layer.widgets[0].kind.value);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "Ann Lee");
    EXPECT_EQ(text->style.colour, 7);
    EXPECT_EQ(text->style.display_font, 1);
    EXPECT_EQ(layer.widgets[0].box, (std::array<float, 4>{100, 50, 80, 20}));
    const auto* sprite = std::get_if<sprites::WidgetKind::Sprite>(&layer.widgets[1].kind.value);
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->tbl, 0x305);
    EXPECT_EQ(sprite->palette, 23);
    EXPECT_EQ(sprite->scale, 1.0f);
    // The run's rectangle becomes the source, and its size, 30 by 10, also becomes the size of the
    // box at scale 1.
    EXPECT_EQ(sprite->source, (std::array<std::uint16_t, 4>{4, 2, 30, 10}));
    EXPECT_EQ(layer.widgets[1].box, (std::array<float, 4>{200, 60, 30, 10}));
    EXPECT_EQ(layer.widgets[1].anchor, 0);
    EXPECT_EQ(layer.anchor, 2);

    // The end of the list: the rows stop.
    ticks(r, 37);
    EXPECT_EQ(r.ending->rows_state, 0);
    ticks(r, 1);
    EXPECT_EQ(r.ending->rows_state, 2);
    EXPECT_EQ(r.ending->row_timer, 0);
    ticks(r, 5);
    EXPECT_EQ(r.ending->rows_state, 2);
}

// The stage 0 timetable: row 1 is not announced, row 2 a stop, row 3 a pass.
void set_rows(Run& r) {
    // Times count 30 ticks to the second, hence 1800 to the minute and 108000 to the hour. The
    // size checks guard the indexing below, but a failure returns from this helper only.
    auto& rows = r.drive->rules.timetable;
    ASSERT_EQ(rows.size(), 4u);
    rows[1].values[7] = -1;
    rows[2].values[0] = 3 * 108000 + 25 * 1800 + 45 * 30;  // 03:25:45
    rows[2].values[3] = 1;
    rows[3].values[0] = 100 * 108000 + 1800;  // 100:01:00
    rows[3].values[3] = 0;
    rows[3].values[6] = 320;
    r.hud->sprites.station_lists[0] = {4, 5, 6, 7};  // station-name ids by row
    auto& log = r.drive->rules.arrival_log;
    ASSERT_GE(log.size(), 3u);
    // The log is one behind the timetable: entry 1 belongs to row 2. An arrival 30 ticks late is
    // one second, 03:25:46 against 03:25:45, and -1234 is in centimetres.
    log[1] = {rows[2][0] + 30, -1234};  // late, 12 m short
}

TEST(EndingTick, TheFullEndingAnnouncesItsStationsAndClosesWithItsShot) {
    const Game g;
    auto run = with_ending(g, EndingChoice::Full);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    set_rows(r);
    // This refers to the run's own tables, so it sees the closing row changed below. It would
    // dangle if the ending finished, because the run then drops the tables.
    const EndingTables& t = *r.ending_tables;
    r.ending_tables->rows[0] = {1, 50, 30, 0, 0, 0, 2, 0, -1};  // closing row: station 1
    const sprites::SpriteLayer& layer = r.resources->layer;
    const std::int16_t digit_y = static_cast<std::int16_t>(t.word_c);
    const std::int16_t plate_y = static_cast<std::int16_t>(t.word_b);

    // p = 0: on to row 2, past the unannounced row 1; the view closes.
    r.ending->counter = -1;
    ticks(r, 1);
    EXPECT_EQ(r.ending->announce_row, 2u);
    EXPECT_EQ(r.ending->station_row, r.drive->rules.timetable[2][0]);
    // With the top edge at 194 and the bottom one at 188 the bands overlap and cover the view,
    // which hides the train's jump to another place on the next tick.
    EXPECT_EQ(r.ending->band_top, 194);
    EXPECT_EQ(r.ending->band_bottom, 188);
    EXPECT_FALSE(r.ending->moving);
    // p = 1: back at station 1, the train about 100 m short of the stop.
    ticks(r, 1);
    EXPECT_TRUE(r.ending->moving);
    const double distance = r.drive->rules.timetable[1][2];
    EXPECT_FLOAT_EQ(r.ending->speed, static_cast<float>((distance - 100.0) * 0.1 * 1081.081081081081));
    // p = 2: the announcement.
    ticks(r, 1);
    EXPECT_EQ(r.ending->band_top, 94);
    EXPECT_EQ(r.ending->band_bottom, 288);
    EXPECT_FLOAT_EQ(r.ending->speed_step, -0.845f);
    const hud::Hud& hud = *r.hud;
    const std::uint16_t id = hud.sprites.station_lists[0].at(2);
    // The station's name id indexes `pairs` directly, so an id past the table must stop the test
    // before it is used.
    ASSERT_LT(id, t.pairs.size());
    const auto [art, width] = t.pairs[id];
    // The name and the 96 pixels after it are centred on x = 320. A name 64 wide would start at
    // 320 - 160 / 2 = 240, with the next sprite at 304 and the last at 336.
    const std::int32_t x0 = 320 - (width + 96) / 2;
    EXPECT_EQ(layer.slots[54], (sprites::Slot{static_cast<std::int16_t>(x0), plate_y, static_cast<std::int16_t>(art), {}, 4, 3, true}));
    EXPECT_EQ(layer.slots[55].tbl, static_cast<std::int16_t>(t.word_a));
    EXPECT_EQ(layer.slots[55].x, x0 + width);
    EXPECT_EQ(layer.slots[56].tbl, static_cast<std::int16_t>(t.set_c[5]));
    EXPECT_EQ(layer.slots[56].x, x0 + width + 32);
    EXPECT_EQ(layer.slots[96].tbl, 522);  // a late stop
    EXPECT_EQ(layer.slots[96].x, 132 + 64);
    // Slots 80 to 85 hold the scheduled time and 86 to 91 the arrival 16 pixels lower, one digit
    // every 16 pixels. The two differ in the last digit only, by the one second that `set_rows`
    // added.
    const std::array<int, 6> scheduled{0, 3, 2, 5, 4, 5}, arrived{0, 3, 2, 5, 4, 6};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(layer.slots[80 + k], (sprites::Slot{static_cast<std::int16_t>(132 + 144 + 16 * k), digit_y,
                                                      static_cast<std::int16_t>(t.set_a[scheduled[k]]), {}, 4, 3, true}))
            << k;
        EXPECT_EQ(layer.slots[86 + k].tbl, static_cast<std::int16_t>(t.set_a[arrived[k]])) << k;  // late: first set
        EXPECT_EQ(layer.slots[86 + k].y, digit_y + 16) << k;
    }
    // 12 m short: 12 in the first set with the metre glyph.
    EXPECT_EQ(layer.slots[94].tbl, static_cast<std::int16_t>(t.set_a[1]));
    EXPECT_EQ(layer.slots[94].x, 388);
    EXPECT_EQ(layer.slots[93].tbl, static_cast<std::int16_t>(t.set_a[2]));
    EXPECT_EQ(layer.slots[95].tbl, static_cast<std::int16_t>(t.set_a[11]));
    EXPECT_EQ(layer.slots[95].x, 420);
    ticks(r, 1);
    // The step set at p = 2 first acts on the tick after it: 135.125 - 0.845 = 134.28.
    EXPECT_FLOAT_EQ(r.ending->speed, 135.125f - 0.845f);

    // Row 3, a pass on time at 100 hours: no error, and no digit past the set.
    r.ending->counter = 319;
    ticks(r, 3);
    EXPECT_EQ(r.ending->announce_row, 3u);
    EXPECT_FLOAT_EQ(r.ending->speed, static_cast<float>(320 * 0.1 * 1081.081081081081 * 0.00625));
    EXPECT_EQ(layer.slots[96].tbl, 525);
    EXPECT_EQ(layer.slots[96].x, 164 + 64);
    // 100:01:00 splits into 10, 0, 0, 1, 0, 0. The leading 10 is no digit, so its slot is hidden,
    // and the others are drawn as usual: 0 in slot 81 and 1 in slot 83.
    EXPECT_TRUE(hidden(layer.slots[80], true));
    EXPECT_EQ(layer.slots[81].tbl, static_cast<std::int16_t>(t.set_a[0]));
    EXPECT_EQ(layer.slots[83].tbl, static_cast<std::int16_t>(t.set_a[1]));
    EXPECT_EQ(layer.slots[86].tbl, static_cast<std::int16_t>(t.set_b[0]));  // on time: second set
    // The train does not halt at a pass, so there is no stopping error to show, and the figures
    // left by row 2 must disappear.
    for (std::size_t n = 93; n <= 95; ++n) EXPECT_TRUE(hidden(layer.slots[n], true)) << n;
    ticks(r, 1);
    // A pass gains 0.2 a tick where the stop above lost 0.845.
    EXPECT_FLOAT_EQ(r.ending->speed, static_cast<float>(320 * 0.1 * 1081.081081081081 * 0.00625) + 0.2f);

    // No row left: the closing shot at station 1, its car spawned, then its braking.
    r.ending->counter = 479;
    ticks(r, 1);
    EXPECT_EQ(r.ending->station_row, -1);
    EXPECT_EQ(r.ending->band_top, 194);
    EXPECT_FALSE(r.ending->moving);
    ticks(r, 1);
    EXPECT_TRUE(r.ending->moving);
    // The 50 is the second field of the closing row set at the top of this test.
    EXPECT_FLOAT_EQ(r.ending->speed, static_cast<float>(50 * 0.1 * 1081.081081081081));
    EXPECT_TRUE(hidden(layer.slots[54], true));
    EXPECT_TRUE(hidden(layer.slots[96], true));
    ticks(r, 1);
    EXPECT_TRUE(r.ending->decelerating);
    EXPECT_EQ(r.ending->band_bottom, 288);
    EXPECT_FLOAT_EQ(r.ending->speed, -30.0f);
    ticks(r, 5);
    EXPECT_FLOAT_EQ(r.ending->speed, -30.0f);  // the braking waits for counter 4040
    r.ending->counter = 4039;
    ticks(r, 1);
    // Braking adds 0.2 a tick to the negative speed, bringing it towards 0.
    EXPECT_FLOAT_EQ(r.ending->speed, -29.8f);
    // One more step would give +0.1; the speed has to end at exactly 0, so that the train does not
    // start off the other way.
    r.ending->speed = -0.1f;
    ticks(r, 1);
    EXPECT_EQ(r.ending->speed, 0.0f);
}

TEST(EndingTick, WithoutAClosingRowTheBandsStayOpen) {
    const Game g;
    auto run = with_ending(g, EndingChoice::Full);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    // Only rows 0 and 1 remain, so after row 1 there is nothing left to announce and the next
    // block would open the closing shot.
    r.drive->rules.timetable.resize(2);
    r.ending->counter = -1;
    ticks(r, 3);  // row 1 announced
    ASSERT_EQ(r.ending->announce_row, 1u);
    r.drive->rules.stage = 20;  // past the closing rows
    const float speed = r.ending->speed;
    r.ending->counter = 159;
    // Counter 160 to 162 is where the closing shot would close the view, jump and start braking.
    // With no closing row for the stage, only `station_row` changes; the bands, the motion and the
    // speed stay as row 1 left them.
    ticks(r, 3);
    EXPECT_EQ(r.ending->station_row, -1);
    EXPECT_EQ(r.ending->band_top, 94);
    EXPECT_EQ(r.ending->band_bottom, 288);
    EXPECT_TRUE(r.ending->moving);
    EXPECT_FALSE(r.ending->decelerating);
    EXPECT_FLOAT_EQ(r.ending->speed, speed);
}

TEST(EndingTick, AFailedJumpEndsTheEndingWithTheDrivesError) {
    const Game g;
    auto run = with_ending(g, EndingChoice::Full);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    r.ending_tables->rows[0][0] = 300;  // a station the stage does not have
    // With no row to announce, the first tick goes straight to the closing shot, and the jump to
    // its station comes on the second.
    r.drive->rules.timetable.resize(1);
    r.ending->counter = -1;
    ticks(r, 1);
    // Calls `tick` itself, because the `ticks` helper would report the expected error as a
    // failure.
    const auto failed = r.tick();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().short_form().find("stop 298"), std::string::npos) << failed.error().short_form();
    // State and tables are dropped together on an error, so a later tick does not try the same
    // jump again.
    EXPECT_FALSE(r.ending);
    EXPECT_FALSE(r.ending_tables);
}

TEST(EndingTick, AMissingTableDropsTheEnding) {
    const Game g;
    auto run = with_ending(g, EndingChoice::Plain);
    ASSERT_TRUE(run);
    // An ending without its tables cannot go on. The tick drops it without an error and still
    // counts as a play tick.
    run->ending_tables.reset();
    ticks(*run, 1);
    EXPECT_FALSE(run->ending);
    EXPECT_EQ(run->play_tick, 1u);
}

TEST(EndingDigits, TimesAndTheStoppingError) {
    struct Time {
        std::int64_t ticks;
        std::array<std::int64_t, 6> digits;
    };
    // Thirty ticks make a second and left-over ticks are cut off: 10799999 is 99:59:59 and 29
    // ticks. The first figure is not limited to one digit, so 100 hours gives 10, and a negative
    // time gives negative figures; whoever draws them must check the range.
    for (const Time& c : {Time{0, {0, 0, 0, 0, 0, 0}},
                          Time{1080000, {1, 0, 0, 0, 0, 0}},
                          Time{108000, {0, 1, 0, 0, 0, 0}},
                          Time{1800, {0, 0, 0, 1, 0, 0}},
                          Time{30, {0, 0, 0, 0, 0, 1}},
                          Time{10799999, {9, 9, 5, 9, 5, 9}},
                          Time{10800000, {10, 0, 0, 0, 0, 0}},
                          Time{-30, {0, 0, 0, 0, 0, -1}}})
        EXPECT_EQ(ending_time_digits(c.ticks), c.digits) << c.ticks;
    struct Stop {
        std::int32_t cm;
        StopErrorFigure figure;
    };
    // Below 100 cm the figure is in centimetres with glyph 10; from there on it is in metres with
    // glyph 11, rounded to the nearest, so 149 gives 1 and 150 gives 2. The sign is dropped and
    // the figure stops at 99. The smallest 32-bit value is included because its magnitude does not
    // fit the type.
    for (const Stop& c : {Stop{0, {0, 10}}, Stop{99, {99, 10}}, Stop{-99, {99, 10}}, Stop{100, {1, 11}},
                          Stop{149, {1, 11}}, Stop{150, {2, 11}}, Stop{-1234, {12, 11}}, Stop{999999, {99, 11}},
                          Stop{std::numeric_limits<std::int32_t>::min(), {99, 11}}})
        EXPECT_EQ(stop_error_figure(c.cm), c.figure) << c.cm;
}

TEST(EndingBands, TwoBlackQuadsAtTheBandEdges) {
    effects::EffectLists lists;
    push_ending_bands(std::nullopt, lists);
    EXPECT_TRUE(lists.empty());
    EndingState e;
    e.band_top = 94;
    e.band_bottom = 268;
    push_ending_bands(e, lists);
    // Two quads of two triangles each, three corners to a triangle.
    ASSERT_EQ(lists.colour.size(), 12u);
    // The edges lose 52, giving 42 and 216, and are then mapped from a height of 348 to clip
    // space, where 1 is the top and -1 the bottom. That puts the upper band's edge at about 0.759
    // and the lower one's at about -0.241.
    const float yt = 1.0f - 2.0f * 42.0f / 348.0f, yb = 1.0f - 2.0f * 216.0f / 348.0f;
    const std::array<std::array<float, 2>, 12> corners{{{-1, 1}, {1, 1}, {1, yt}, {-1, 1}, {1, yt}, {-1, yt},
                                                        {-1, yb}, {1, yb}, {1, -1}, {-1, yb}, {1, -1}, {-1, -1}}};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(lists.colour[i].pos[0], corners[i][0]) << i;
        EXPECT_FLOAT_EQ(lists.colour[i].pos[1], corners[i][1]) << i;
        EXPECT_EQ(lists.colour[i].pos[2], 1.0f) << i;  // depth code 0
        EXPECT_EQ(lists.colour[i].colour, (std::array<float, 4>{0, 0, 0, 1})) << i;
    }
}

TEST(EndingRun, AHeadlessRunPlaysTheEndingThePlayCommandStartsUpToTheRankingPrompt) {
    const Game g;
    auto run = start_ending_run(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    // Takes the key from the run's own bindings, so the press travels through the input handling
    // instead of being written to the buttons as `ticks` does.
    const std::uint8_t confirm = r.resources->input.keys.menu_keys[6];
    CaptureStderr();
    ASSERT_TRUE(layout_ending_staff_roll(r, EndingChoice::Plain, 0));
    int i = 0;
    // The limit of 40 stops the loop if the ending never finishes; the count checked below then
    // shows it.
    for (; i < 40 && r.ending; ++i) {
        // The key is down for the thirteenth tick only, which lies beyond the ten ticks in which
        // the ending ignores buttons.
        r.keys_held[confirm] = i == 12 ? 1 : 0;
        ASSERT_TRUE(r.tick());
    }
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(i, 16);  // pressed after tick 13, seen by tick 14, then two tail ticks
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[play tick 0\] ending \(plain\)\n\[play tick 16\] ranking value \d+, PRO true .*\n)")))
        << err;
    EXPECT_EQ(count(err, "ranking value"), 1u);
    EXPECT_FALSE(r.ending);
    EXPECT_EQ(r.world_view, world_view::still);
    // No tally led here, yet the ranking screen takes over and the run goes on under it.
    EXPECT_EQ(r.flow_state(), 12);
    CaptureStderr();
    ticks(r, 3);
    GetCapturedStderr();
    EXPECT_EQ(r.flow_state(), 12);
}

}  // namespace
}  // namespace vantrel::play
