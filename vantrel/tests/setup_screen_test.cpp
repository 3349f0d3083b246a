/*
 * Drives a setup screen and the loop wrapper around it with made-up window events, pad readings
 * and clock times, then checks the state they leave behind. A rig holds the surroundings
 * (environment, drives, pads, clock, import function) and must be filled in before it builds the
 * screen. Events go in through `window_event`, while pad input and the import's progress are
 * picked up by `update`, so those tests call it after each change. The later tests attach a
 * logging window or a fake event loop to check the order of redraws, the wake-up times and how the
 * screen is given up at the end.
 */
#include <gtest/gtest.h>

#include <future>

#include "setup_fixture.hpp"
#include "vantrel/import/setup/setup_window.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::KeyCode;
using test::SetupRig;

// The file only has to exist: the tests that choose one either expect a refusal or replace the
// import with a stub, so a single byte will do.
void touch_file(const fs::path& p) { testkit::write_file(p, testkit::ascii("x")); }

// Gives the text of row `i` as the user would read it. The index is not checked, so the list must
// have that row; cursors are signed, hence the cast.
std::string label_at(const SetupScreen& s, std::int64_t i) {
    return entry_label(s.entries()[static_cast<std::size_t>(i)], s.strings());
}

// A folder of `n` folders named f00, f01, …; with the Parent row the list has n + 1 rows.
fs::path folders(const testkit::TempDir& dir, int n) {
    // Two digits keep name order equal to number order up to 100 folders, so with Parent at row 0
    // folder fNN sits at row NN + 1. Folders that exist already are left alone, which lets a test
    // call this again for the same directory in a loop.
    for (int i = 0; i < n; ++i) fs::create_directories(dir / fmt::format("f{:02}", i));
    return dir.path();
}

// HOME is consulted when USERPROFILE is unset, not when it is unusable: a relative USERPROFILE
// beside a good HOME still leads to the places list. An empty `folder()` stands for that list, and
// a bad path is not an error, since the state stays Browsing.
TEST(SetupScreen, FirstFolderIsTheUserFolderElseThePlaces) {
    const testkit::TempDir dir;
    struct Case {
        std::map<std::string, fs::path, std::less<>> env;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {{{"USERPROFILE", dir.path()}}, dir.path()},
        {{{"HOME", dir.path()}}, dir.path()},  // HOME stands in where USERPROFILE is unset
        {{{"USERPROFILE", "relative/folder"}, {"HOME", dir.path()}}, std::nullopt},
        {{{"USERPROFILE", dir / "missing"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SetupRig rig;
        rig.env = c.env;
        const auto s = rig.screen();
        EXPECT_EQ(s->folder(), c.folder);
        EXPECT_TRUE(s->redraw_requested());
        EXPECT_TRUE(std::holds_alternative<setup_state::Browsing>(s->state()));
    }
}

TEST(SetupScreen, ControllersMissingOrPresentAndThePadNames) {
    SetupRig rig;
    const auto without = rig.screen();
    EXPECT_FALSE(without->has_gamepads());
    // A missing pad layer is reported once on the error stream and the screen is still built, so
    // keyboard and mouse keep working.
    EXPECT_EQ(rig.err.str(), "setup screen: no controllers (no pads here)\n");
    EXPECT_FALSE(without->ps_labels());

    SetupRig ps;
    ps.with_pads = true;
    ps.env = {{"LAUNCHER_PAD_TYPE", "playstation"}};
    const auto with = ps.screen();
    EXPECT_TRUE(with->has_gamepads());
    EXPECT_EQ(ps.err.str(), "");
    EXPECT_TRUE(with->ps_labels());
}

// The view shows 15 rows, and a page is one less, so a row of the old page stays in sight.
TEST(SetupScreen, PagesMoveFourteenRowsAndTheViewFollows) {
    const testkit::TempDir dir;
    SetupRig rig;
    rig.env = {{"USERPROFILE", folders(dir, 19)}};
    const auto s = rig.screen();
    ASSERT_EQ(s->entries().size(), 20u);
    s->window_event(test::key_event(KeyCode::End));
    // With 20 rows the last is 19, and the view moves just far enough to show it at the bottom: 19
    // − 14 = 5.
    EXPECT_EQ(s->cursor(), 19);
    EXPECT_EQ(s->scroll(), 5);
    s->window_event(test::key_event(KeyCode::PageUp));
    // 19 − 14 = 5 is still the top visible row, so the view does not move.
    EXPECT_EQ(s->cursor(), 5);
    EXPECT_EQ(s->scroll(), 5);
    s->window_event(test::key_event(KeyCode::Home));
    EXPECT_EQ(s->cursor(), 0);
    EXPECT_EQ(s->scroll(), 0);
    for (int i = 0; i < 10; ++i) s->window_event(test::key_event(KeyCode::ArrowDown));
    EXPECT_EQ(s->cursor(), 10);
    // 10 + 14 = 24 is past the end and is cut to the last row, 19. The next ArrowDown stays there
    // too, as the cursor does not wrap.
    s->window_event(test::key_event(KeyCode::PageDown));
    EXPECT_EQ(s->cursor(), 19);
    EXPECT_EQ(s->scroll(), 5);
    s->window_event(test::key_event(KeyCode::ArrowDown));
    EXPECT_EQ(s->cursor(), 19);
    // Releases do nothing.
    s->window_event(test::key_event(KeyCode::Home, {}, platform::ElementState::Released));
    EXPECT_EQ(s->cursor(), 19);
}

TEST(SetupScreen, GoingUpSelectsTheFolderLeftAndARootGoesToThePlaces) {
    const testkit::TempDir dir;
    SetupRig rig;
    rig.env = {{"USERPROFILE", folders(dir, 30)}};
    const auto s = rig.screen();
    // 21 steps from the Parent row at 0 reach row 21, which is f20.
    for (int i = 0; i < 21; ++i) s->window_event(test::key_event(KeyCode::ArrowDown));
    ASSERT_EQ(label_at(*s, s->cursor()), "f20/");
    s->window_event(test::key_event(KeyCode::Enter));
    EXPECT_EQ(s->folder(), dir / "f20");
    // An empty folder still has its Parent row, so the cursor starts on that.
    EXPECT_EQ(s->cursor(), 0);
    s->window_event(test::key_event(KeyCode::Backspace));
    EXPECT_EQ(s->folder(), dir.path());
    // The row is found again by the folder just left; a plain reset would put the cursor at 0.
    EXPECT_EQ(s->cursor(), 21);
    EXPECT_EQ(s->scroll(), 14);  // min(21 − 7, 31 − 15)

    // The Parent row goes up as Back does.
    s->window_event(test::key_event(KeyCode::ArrowDown));
    s->window_event(test::key_event(KeyCode::Enter));
    s->window_event(test::key_event(KeyCode::Home));
    s->window_event(test::key_event(KeyCode::Enter));
    EXPECT_EQ(label_at(*s, s->cursor()), "f21/");

    // A root has no folder above it, so Back leads to the places list, where `folder()` is empty.
    s->list_folder(fs::path("/"));
    s->window_event(test::key_event(KeyCode::ArrowLeft));
    EXPECT_EQ(s->folder(), std::nullopt);
    EXPECT_EQ(s->cursor(), 0);
    // At the places list Back does nothing.
    s->window_event(test::key_event(KeyCode::Backspace));
    EXPECT_EQ(s->folder(), std::nullopt);
}

TEST(SetupScreen, TypingCyclesThroughTheRowsThatBeginWithTheLetter) {
    const testkit::TempDir dir;
    for (const char* name : {"Downloads", "Desktop", "Documents"}) fs::create_directories(dir / name);
    SetupRig rig;
    rig.env = {{"HOME", dir.path()}};
    rig.drive_letters = true;
    rig.drives = {'C', 'D'};
    const auto s = rig.screen();
    s->list_folder(std::nullopt);
    // Home, the three folders made above and the two drives make six rows.
    ASSERT_EQ(s->entries().size(), 6u);
    EXPECT_EQ(label_at(*s, 0), "Home");
    EXPECT_EQ(label_at(*s, 5), "D:");
    std::vector<std::int64_t> seen;
    for (int i = 0; i < 5; ++i) {
        // Alternating the case shows that the match ignores it.
        s->window_event(test::typed_event(i % 2 == 0 ? "d" : "D"));
        seen.push_back(s->cursor());
    }
    // Each search starts after the cursor and wraps: rows 1 to 3 match, row 4 does not begin with
    // a D and is passed over, row 5 is "D:", and the fifth key comes round to row 1.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 5, 1}));
    s->window_event(test::typed_event("q"));  // no match leaves the cursor
    EXPECT_EQ(s->cursor(), 1);
}

// The folders DATA and BIN make the listed folder count as an installed game, which adds the
// UseHere row at the top.
TEST(SetupScreen, UseHereAndParentNeverMatchATypedCharacter) {
    const testkit::TempDir dir;
    fs::create_directories(dir / "DATA");
    fs::create_directories(dir / "BIN");
    fs::create_directories(dir / "up");
    SetupRig rig;
    rig.env = {{"USERPROFILE", dir.path()}};
    const auto s = rig.screen();
    ASSERT_TRUE(std::holds_alternative<setup_entry::UseHere>(s->entries()[0]));
    EXPECT_EQ(label_at(*s, 0), "Use this folder");
    EXPECT_EQ(entry_tag(s->entries()[0], s->strings()), "installed game");
    // Row 0 reads "Use this folder" and would match first by its label; the cursor goes to the
    // real folder "up" instead.
    s->window_event(test::typed_event("u"));
    EXPECT_EQ(label_at(*s, s->cursor()), "up/");
    s->window_event(test::typed_event("."));
    EXPECT_EQ(label_at(*s, s->cursor()), "up/");
}

TEST(SetupScreen, AnEmptyListTakesEveryInputWithoutARow) {
    SetupRig rig;
    // With drive letters on, no drives and no user folder, the places list has nothing to show.
    rig.drive_letters = true;  // and no drives
    const auto s = rig.screen();
    ASSERT_TRUE(s->entries().empty());
    // With no rows the last index would be −1. Cursor and scroll must stay at 0 through jumps,
    // paging, the wheel and the pointer, and Enter or a click must not look up a row.
    for (const auto& e : {test::typed_event("a"), test::key_event(KeyCode::End), test::key_event(KeyCode::PageDown),
                          test::key_event(KeyCode::Enter), test::wheel_event(platform::ScrollDelta::Unit::Lines, -2),
                          test::pointer_event(320, 200), test::left_click_event()}) {
        s->window_event(e);
        EXPECT_EQ(s->cursor(), 0);
        EXPECT_EQ(s->scroll(), 0);
    }
    EXPECT_TRUE(std::holds_alternative<setup_state::Browsing>(s->state()));
}

TEST(SetupScreen, FailuresShowUntilAnActionAndEscapeTwiceQuits) {
    const testkit::TempDir dir;
    touch_file(dir / "notes.txt");
    touch_file(dir / "Game.ZIP");
    SetupRig rig;
    rig.env = {{"USERPROFILE", dir.path()}};
    const auto s = rig.screen();
    // A refused path puts the screen straight into Failed, without an import having started.
    s->choose(dir / "notes.txt");
    ASSERT_TRUE(std::holds_alternative<setup_state::Failed>(s->state()));
    EXPECT_EQ(std::get<setup_state::Failed>(s->state()).message,
              "This is not a disc image, a copy of the disc or an installed game.");
    s->window_event(test::key_event(KeyCode::ArrowDown));  // ignored while failed
    EXPECT_TRUE(std::holds_alternative<setup_state::Failed>(s->state()));
    // In the failed state Escape counts as the dismissal. It takes a second press, from the list,
    // to quit.
    s->window_event(test::key_event(KeyCode::Escape));
    EXPECT_TRUE(std::holds_alternative<setup_state::Browsing>(s->state()));
    EXPECT_FALSE(s->quit());
    s->window_event(test::key_event(KeyCode::Escape));
    EXPECT_TRUE(s->quit());

    // The quit flag does not stop the screen from handling events; acting on it is left to whoever
    // drives the screen. The capital extension shows that .zip is matched without regard to case.
    s->window_event(test::drop_event(dir / "Game.ZIP"));
    ASSERT_TRUE(std::holds_alternative<setup_state::Failed>(s->state()));
    EXPECT_EQ(std::get<setup_state::Failed>(s->state()).message,
              "This is a .zip archive. Extract it first with your archive tool, then choose the disc image that "
              "was inside (.cue, .mds/.mdf, .bin or .iso).");
    // A click while failed returns to the list; a dropped folder lists it.
    s->window_event(test::left_click_event());
    EXPECT_TRUE(std::holds_alternative<setup_state::Browsing>(s->state()));
    fs::create_directories(dir / "sub");
    s->window_event(test::drop_event(dir / "sub"));
    EXPECT_EQ(s->folder(), dir / "sub");

    SetupRig closing;
    const auto c = closing.screen();
    // Closing the window quits at once, with no failure to dismiss first.
    c->window_event({platform::WindowEvent::CloseRequested{}});
    EXPECT_TRUE(c->quit());
}

// The physical key is looked up first, and what the layout makes of it counts only if that place
// has no action. Thus Escape quits even where the layout reports "q", while KeyA activates when it
// yields Space.
TEST(SetupScreen, KeysByPlaceThenByMeaning) {
    using K = SetupActionKind;
    struct Case {
        KeyCode code;
        platform::LogicalKey logical;
        std::optional<SetupAction> action;
    };
    // Typed text is cut to its first whole UTF-8 character: the two bytes C3 84 are kept together
    // and the "x" after them is dropped. Empty text gives no action.
    const Case cases[] = {
        {KeyCode::ArrowUp, {}, SetupAction{K::Up, {}}},
        {KeyCode::NumpadEnter, {}, SetupAction{K::Activate, {}}},
        {KeyCode::Space, {}, SetupAction{K::Activate, {}}},
        {KeyCode::ArrowRight, {}, SetupAction{K::Activate, {}}},
        {KeyCode::ArrowLeft, {}, SetupAction{K::Back, {}}},
        {KeyCode::Escape, {std::string("q")}, SetupAction{K::Quit, {}}},
        {KeyCode::KeyA, {platform::NamedKey::Space}, SetupAction{K::Activate, {}}},
        {KeyCode::KeyQ, {std::string("\xC3\x84x")}, SetupAction{K::Type, "\xC3\x84"}},
        {KeyCode::F5, {platform::NamedKey::F5}, std::nullopt},
        {KeyCode::KeyA, {std::string()}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_action(platform::KeyEvent{c.code, c.logical, platform::ElementState::Pressed, true}), c.action)
            << platform::key_code_name(c.code);
}

// The screen is laid out on a 640 × 480 canvas that is scaled to the window's height and centred.
// The list covers x from 36 to 604 and 15 rows of 16 from y = 184.
TEST(SetupScreen, PointerSelectsRowsInsideTheListArea) {
    const testkit::TempDir dir;
    SetupRig rig;
    rig.env = {{"USERPROFILE", folders(dir, 19)}};
    // 1280 × 800: s = 800 / 480, margins of 320 / 3 pixels on each side.
    const auto s = rig.screen(1280, 800);
    const double sc = 800.0 / 480.0, ox = (1280.0 - 640.0 * sc) / 2.0;
    // Turns canvas coordinates into window pixels, so the expectations below can be read in canvas
    // units.
    const auto at = [&](double dx, double dy) { return s->row_at(dx * sc + ox, dy * sc); };
    EXPECT_EQ(at(36.01, 184.01), 0);
    EXPECT_EQ(at(603.99, 199.99), 0);
    EXPECT_EQ(at(35.99, 190), std::nullopt);
    EXPECT_EQ(at(604.01, 190), std::nullopt);
    EXPECT_EQ(at(100, 183.99), std::nullopt);
    // 184 + 224 + 1 lies one unit into the fifteenth row, index 14. Sixteen units further the area
    // ends, even though the list has 20 rows.
    EXPECT_EQ(at(100, 184 + 16 * 14 + 1), 14);
    EXPECT_EQ(at(100, 184 + 16 * 15 + 0.01), std::nullopt);
    EXPECT_EQ(s->row_at(-1, -1), std::nullopt);
    // On the canvas this is y = 190 + 48 = 238, and (238 − 184) / 16 = 3.4 falls in row 3.
    s->window_event(test::pointer_event(200 * sc + ox, 190 * sc + 16 * 3 * sc));
    EXPECT_EQ(s->cursor(), 3);
    // Past the last row.
    s->list_folder(dir / "f00");
    // f00 is empty and lists just its Parent row. The pointer is inside the list area at row 2,
    // where there is no entry, so the cursor stays at 0.
    s->window_event(test::pointer_event(200 * sc + ox, (184 + 16 * 2) * sc));
    EXPECT_EQ(s->cursor(), 0);
}

TEST(SetupScreen, ADoubleClickNeedsTheSameRowWithinFourHundredFiftyMilliseconds) {
    const testkit::TempDir dir;
    // Below the Parent row come f00, f01 and f02, so visible row 2 is f01 and row 3 is f02.
    folders(dir, 3);
    struct Case {
        std::vector<std::pair<int, std::chrono::nanoseconds>> clicks;  // visible row, time after the first
        bool opens;
    };
    // The limit is exclusive: 1 ns short of 450 ms opens, 450 ms does not. A click on another row
    // in between starts afresh, even if the outer two are 200 ms apart. A click that comes too
    // late counts as a new first one, so 450 ms and 800 ms make a pair 350 ms apart.
    const Case cases[] = {
        {{{2, 0ns}, {2, 449'999'999ns}}, true},
        {{{2, 0ns}, {2, 450ms}}, false},
        {{{2, 0ns}, {3, 100ms}, {2, 200ms}}, false},
        {{{2, 0ns}, {2, 450ms}, {2, 800ms}}, true},
    };
    for (const Case& c : cases) {
        SetupRig rig;
        rig.env = {{"USERPROFILE", dir.path()}};
        const auto s = rig.screen();
        const auto start = rig.now;
        for (const auto& [row, after] : c.clicks) {
            rig.now = start + after;
            // A click carries no position of its own, so the pointer has to be moved to the row
            // first. The 4 lands inside the 16-unit row.
            s->window_event(test::pointer_event(100, 184 + 16 * row + 4));
            s->window_event(test::left_click_event());
        }
        EXPECT_EQ(s->folder() == dir / "f01", c.opens) << c.clicks.size();
    }
}

TEST(SetupScreen, WheelScrollsAndKeepsTheCursorInView) {
    const testkit::TempDir dir;
    using U = platform::ScrollDelta::Unit;
    struct Case {
        U unit;
        double y;
        std::int64_t scroll;
    };
    // From scroll 10: three rows a line, a row every 40 pixels, halves away from zero.
    const Case cases[] = {
        {U::Lines, -1.0, 13}, {U::Lines, 1.0, 7},   {U::Lines, -0.5, 13}, {U::Lines, 0.4, 10},
        {U::Pixels, -60.0, 12}, {U::Pixels, -20.0, 11}, {U::Pixels, -19.9, 10}, {U::Pixels, 20.0, 9},
        {U::Lines, -10.0, 16}, {U::Lines, 10.0, 0},
    };
    // The rounding comes before the factor of three: −0.5 lines becomes one line and moves three
    // rows to 13, whereas rounding 1.5 rows would give 12. In pixels, −60 / 40 is 1.5 rows and
    // becomes 2. With 31 rows the scroll is held between 0 and 31 − 15 = 16.
    for (const Case& c : cases) {
        SetupRig rig;
        rig.env = {{"USERPROFILE", folders(dir, 30)}};
        const auto s = rig.screen();
        // End gives scroll 16 and cursor 30. Twenty steps up bring the cursor to 10 and, once it
        // passes the top of the view, pull the scroll along to 10.
        s->window_event(test::key_event(KeyCode::End));
        for (int i = 0; i < 20; ++i) s->window_event(test::key_event(KeyCode::ArrowUp));
        ASSERT_EQ(s->cursor(), 10);
        ASSERT_EQ(s->scroll(), 10);
        s->window_event(test::wheel_event(c.unit, c.y));
        EXPECT_EQ(s->scroll(), c.scroll) << c.y;
        // Scrolling down from 10 to 13 would leave the cursor above the view, so it has to be
        // moved as well.
        EXPECT_GE(s->cursor(), s->scroll());
        EXPECT_LE(s->cursor(), s->scroll() + 14);
    }
}

// A pad whose state the test sets; `connect` is done by the rig's screen.
platform::ScriptedPads::Pad test_pad() {
    platform::ScriptedPads::Pad p;
    p.info.id = 7;
    p.info.name = "test pad";
    // A reading may be absent, so both loops set zeros to make a pad that has all its controls, at
    // rest.
    for (auto& b : p.reading.buttons) b = 0.0f;
    for (auto& a : p.reading.axes) a = 0.0f;
    return p;
}

TEST(SetupScreen, AHeldDpadRepeatsAfterFourHundredThenEveryNinetyMilliseconds) {
    const testkit::TempDir dir;
    SetupRig rig;
    rig.with_pads = true;
    rig.env = {{"USERPROFILE", folders(dir, 40)}};
    const auto s = rig.screen();
    rig.pads->connect(test_pad());
    // The pad must be connected before this reference is taken, as it points into the pad's own
    // reading. Writing through it is how the test presses and releases the button.
    auto& down = rig.pads->pad(7).reading.buttons[static_cast<std::size_t>(platform::PadButton::DpadDown)];
    const auto start = rig.now;
    std::vector<std::int64_t> cursor;
    down = 1.0f;
    // An update makes one step at most and sets the next one from its own time. After the long gap
    // to 2000 ms the cursor moves once, to 5, and 1 ms later it is not due again; missed repeats
    // are not made up.
    for (auto t : {0ms, 399ms, 400ms, 489ms, 490ms, 580ms, 2000ms, 2001ms}) {
        rig.now = start + t;
        s->update();
        cursor.push_back(s->cursor());
    }
    EXPECT_EQ(cursor, (std::vector<std::int64_t>{1, 1, 2, 2, 3, 4, 5, 5}));
    down = 0.0f;
    // A second is far beyond the repeat delay, so a button still taken as held would move the
    // cursor.
    rig.now += 1s;
    s->update();
    EXPECT_EQ(s->cursor(), 5);
}

TEST(SetupScreen, TheStickPastHalfWayActsAsTheDpad) {
    const testkit::TempDir dir;
    SetupRig rig;
    rig.with_pads = true;
    rig.env = {{"USERPROFILE", folders(dir, 40)}};
    const auto s = rig.screen();
    rig.pads->connect(test_pad());
    auto& y = rig.pads->pad(7).reading.axes[static_cast<std::size_t>(platform::PadAxis::LeftY)];
    struct Step {
        float y;
        std::chrono::milliseconds after;
        std::int64_t cursor;
    };
    // The pads layer gives stick up as positive.
    const Step steps[] = {
        {-0.6f, 0ms, 1}, {-0.9f, 10ms, 1}, {-0.9f, 400ms, 2}, {-0.5f, 500ms, 2}, {-0.51f, 510ms, 3},
        {0.6f, 520ms, 2}, {0.5f, 530ms, 2}, {0.5f, 1500ms, 2},
    };
    const auto start = rig.now;
    for (const Step& st : steps) {
        y = st.y;
        rig.now = start + st.after;
        s->update();
        EXPECT_EQ(s->cursor(), st.cursor) << st.y << " at " << st.after.count();
    }
}

TEST(SetupScreen, PadButtonsAndADisconnectionReleaseTheHeldAction) {
    const testkit::TempDir dir;
    SetupRig rig;
    rig.with_pads = true;
    rig.env = {{"USERPROFILE", folders(dir, 40)}};
    const auto s = rig.screen();
    rig.pads->connect(test_pad());
    auto& b = rig.pads->pad(7).reading.buttons;
    const auto button = [&](platform::PadButton which) -> std::optional<float>& {
        return b[static_cast<std::size_t>(which)];
    };
    // The right shoulder pages down, from row 0 to row 14.
    button(platform::PadButton::RightShoulder) = 1.0f;
    s->update();
    EXPECT_EQ(s->cursor(), 14);
    // The pad goes away with the button still down, so no release is ever read. If the hold
    // outlived the pad, the update a second later would page on to row 28.
    rig.pads->disconnect(7);
    rig.now += 1s;
    s->update();
    EXPECT_EQ(s->cursor(), 14);

    SetupRig quit;
    quit.with_pads = true;
    const auto q = quit.screen();
    quit.pads->connect(test_pad());
    quit.pads->pad(7).reading.buttons[static_cast<std::size_t>(platform::PadButton::Select)] = 1.0f;
    q->update();
    EXPECT_TRUE(q->quit());

    EXPECT_EQ(pad_button_action(platform::PadButton::North), std::nullopt);
    EXPECT_EQ(pad_button_action(platform::PadButton::LeftTrigger), (PadAction{SetupActionKind::PageUp, true}));
    EXPECT_EQ(pad_button_action(platform::PadButton::Start), (PadAction{SetupActionKind::Activate, false}));
}

TEST(SetupScreen, AnInstalledGameIsCheckedAndADropDuringTheImportDoesNothing) {
    const testkit::TempDir dir;
    fs::create_directories(dir / "game" / "DATA");
    fs::create_directories(dir / "game" / "BIN");
    touch_file(dir / "disc.iso");
    SetupRig rig;
    rig.env = {{"USERPROFILE", dir / "game"}};
    // The stub import blocks on this promise, so the screen stays in Importing until the test lets
    // go, however fast the machine is.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<ImportSource> asked;
    // Takes `released` by value and the rest by reference, so `asked` is written by the import and
    // is not read here until `done()` is true.
    rig.import = [&, released](const ImportSource& source, const ProgressSink& sink) {
        asked.push_back(source);
        sink(ImportProgress{"BIN/x.exe", 5, 10});
        released.wait();
        return std::expected<fs::path, Error>(dir / "game");
    };
    const auto s = rig.screen();
    // The cursor starts on the UseHere row, so Enter takes the listed folder itself. A game that
    // is already installed is checked rather than copied, hence `checking`.
    s->window_event(test::key_event(KeyCode::Enter));
    ASSERT_TRUE(std::holds_alternative<setup_state::Importing>(s->state()));
    EXPECT_TRUE(std::get<setup_state::Importing>(s->state()).checking);
    // disc.iso would be accepted while browsing. That it is ignored here shows below, where
    // `asked` holds the installed game alone.
    s->window_event(test::drop_event(dir / "disc.iso"));
    s->update();
    EXPECT_TRUE(s->redraw_requested());
    ASSERT_TRUE(std::holds_alternative<setup_state::Importing>(s->state()));
    release.set_value();
    // The import finishes outside this thread, so its end is polled through `update`. The bound of
    // 2000 rounds makes a stuck import fail the test instead of hanging it.
    for (int i = 0; i < 2000 && !s->done(); ++i) {
        std::this_thread::sleep_for(1ms);
        s->update();
    }
    ASSERT_TRUE(s->done());
    EXPECT_EQ(asked, (std::vector<ImportSource>{import_source::InstalledGame{dir / "game"}}));
    EXPECT_EQ(rig.overrides, (std::vector<fs::path>{dir / "game"}));
}

// A window that logs what the screen asks of it.
struct LoggingWindow final : SetupWindow {
    // Not owned. The destructor writes to it as well, so the log must outlive the window and be
    // declared before whatever owns the window.
    std::vector<std::string>* log;
    bool takes_f11 = true;
    // What `present` returns; false plays a window that had no image to draw into.
    bool image = true;
    explicit LoggingWindow(std::vector<std::string>* l) : log(l) {}
    ~LoggingWindow() override { log->push_back("window dropped"); }
    // Returning true claims the event for the window. F11 alone is claimed, and just while
    // `takes_f11` is set.
    bool filter_event(const platform::WindowEvent& e) override {
        const auto* k = e.get<platform::WindowEvent::Keyboard>();
        return takes_f11 && k != nullptr && k->event.physical == KeyCode::F11;
    }
    void resize(std::uint32_t w, std::uint32_t h) override { log->push_back(fmt::format("resize {}x{}", w, h)); }
    void request_redraw() override { log->push_back("redraw"); }
    bool present(std::span<const std::uint8_t> canvas, std::uint32_t w, std::uint32_t h) override {
        log->push_back(fmt::format("present {}x{} {}", w, h, canvas.size()));
        return image;
    }
};

TEST(SetupScreen, TheWindowFiltersFirstAndPresentsOnRedraw) {
    SetupRig rig;
    auto s = rig.screen(64, 48);
    std::vector<std::string> log;
    auto window = std::make_unique<LoggingWindow>(&log);
    // Kept to change `image` later; it is valid for as long as the screen owns the window.
    LoggingWindow* w = window.get();
    s->attach_window(std::move(window));
    s->window_event({platform::WindowEvent::RedrawRequested{}});
    EXPECT_FALSE(s->redraw_requested());
    // A claimed event still marks the screen for redrawing, but the window is not asked at that
    // moment: the log has no "redraw" between the first present and the resize.
    s->window_event(test::key_event(KeyCode::F11, {platform::NamedKey::F11}));
    EXPECT_TRUE(s->redraw_requested());
    // A size with a zero side is dropped and leaves no log line; a width of 1 is accepted.
    s->window_event({platform::WindowEvent::Resized{{0, 30}}});
    s->window_event({platform::WindowEvent::Resized{{1, 30}}});
    EXPECT_EQ(s->width(), 1u);
    s->update();
    w->image = false;
    // Without an image nothing was shown, so the redraw flag must stay set and the window is asked
    // again.
    s->window_event({platform::WindowEvent::RedrawRequested{}});
    EXPECT_TRUE(s->redraw_requested());
    // The canvas has four bytes a pixel: 64 × 48 × 4 = 12288 and 1 × 30 × 4 = 120.
    EXPECT_EQ(log, (std::vector<std::string>{"redraw", "present 64x48 12288", "resize 1x30", "redraw",
                                             "present 1x30 120", "redraw"}));
    // Escape is the screen's: the filter leaves it.
    s->window_event(test::key_event(KeyCode::Escape));
    EXPECT_TRUE(s->quit());
    // The screen owns the window, so destroying the screen is what drops it.
    s.reset();
    EXPECT_EQ(log.back(), "window dropped");
}

// A loop that makes no windows, or fails to, and records what its handlers ask of it.
struct FakeLoop final : platform::ActiveEventLoop {
    std::optional<std::string> refuse;
    platform::ControlFlow flow = platform::ControlFlow::wait();
    bool ended = false;
    // Fails in either case; `refuse` just chooses the message.
    std::expected<std::shared_ptr<platform::Window>, std::string> create_window(const platform::WindowAttributes&) override {
        return std::unexpected(refuse.value_or("no windows in this test"));
    }
    void set_control_flow(platform::ControlFlow f) override { flow = f; }
    platform::ControlFlow control_flow() const override { return flow; }
    void exit() override { ended = true; }
    bool exiting() const override { return ended; }
    std::shared_ptr<platform::EventLoopProxy> proxy() override { return nullptr; }
};

TEST(SetupLoop, AWindowThatCannotOpenEndsTheLoopWithTheContext) {
    SetupRig rig;
    SetupLoop setup(rig.screen());
    FakeLoop loop;
    loop.refuse = "no display";
    setup.resumed(loop);
    EXPECT_TRUE(loop.ended);
    // Taking the error moves it out, so the second call finds none.
    const auto error = setup.take_error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->short_form(), "opening the setup window: no display");
    EXPECT_FALSE(setup.take_error());
}

TEST(SetupLoop, WakesEvery16MsForThePadsOrAnImportAndHandsOverInTheWakeUpOfDone) {
    using Flow = platform::ControlFlow;
    const testkit::TempDir dir;
    touch_file(dir / "disc.iso");
    struct Case {
        const char* what;
        bool pads;
        bool import;
        Flow flow;  // after one wake-up, from Wait
    };
    // Has to equal the rig's starting clock, since the expected wake-ups are counted from it.
    const auto t = setup::Clock::time_point(std::chrono::seconds(100));
    const Case cases[] = {
        {"browsing without pads: left alone", false, false, Flow::wait()},
        {"pads polled", true, false, Flow::wait_until(t + 16ms)},
        {"an import runs", false, true, Flow::wait_until(t + 16ms)},
    };
    for (const Case& c : cases) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        SetupRig rig;
        rig.with_pads = c.pads;
        rig.env = {{"USERPROFILE", dir.path()}};
        rig.import = [released](const ImportSource&, const ProgressSink&) {
            released.wait();
            return std::expected<fs::path, Error>(fs::path("/game"));
        };
        std::vector<std::string> log;
        auto screen = rig.screen();
        screen->attach_window(std::make_unique<LoggingWindow>(&log));
        SetupLoop setup(std::move(screen), {}, [&] { return rig.now; });
        FakeLoop loop;
        // With a window attached beforehand `resumed` must not open another; this loop would
        // refuse and the setup would end.
        setup.resumed(loop);  // the window is there already
        EXPECT_FALSE(loop.ended) << c.what;
        if (c.import) setup.screen()->choose(dir / "disc.iso");
        EXPECT_EQ(setup.about_to_wait(loop), SetupTurn::Waiting) << c.what;
        EXPECT_EQ(loop.flow, c.flow) << c.what;
        EXPECT_EQ(log.back(), "redraw") << c.what;
        release.set_value();
        if (!c.import) continue;
        // The import's end: the screen and its window go in the wake-up that sees it, and the
        // loop's control flow is the game's to set.
        SetupTurn turn = SetupTurn::Waiting;
        for (int i = 0; i < 2000 && turn == SetupTurn::Waiting; ++i) {
            // A waiting turn sets its own wake-up, so Poll is put back before each call. Finding
            // it unchanged after the Done turn shows that the last call did not touch the control
            // flow.
            loop.flow = Flow::poll();
            std::this_thread::sleep_for(1ms);
            turn = setup.about_to_wait(loop);
        }
        ASSERT_EQ(turn, SetupTurn::Done);
        EXPECT_EQ(loop.flow, Flow::poll());
        EXPECT_EQ(setup.screen(), nullptr);
        EXPECT_EQ(log.back(), "window dropped");
        // Once the screen has gone, further wake-ups are harmless and do not report Done a second
        // time.
        EXPECT_EQ(setup.about_to_wait(loop), SetupTurn::Waiting);
        EXPECT_FALSE(loop.ended);
    }
}

TEST(SetupLoop, AQuitEndsTheLoopAfterTheEventAndAPadsQuitWithItsRedraw) {
    const testkit::TempDir dir;
    SetupRig rig;
    rig.with_pads = true;
    rig.env = {{"USERPROFILE", dir.path()}};
    std::vector<std::string> log;
    auto screen = rig.screen();
    screen->attach_window(std::make_unique<LoggingWindow>(&log));
    platform::ScriptedPads* pads = rig.pads;
    SetupLoop setup(std::move(screen), {}, [&] { return rig.now; });
    FakeLoop loop;
    setup.window_event(loop, test::key_event(KeyCode::ArrowDown));
    EXPECT_FALSE(loop.ended);
    platform::ScriptedPads::Pad pad;
    pad.info.id = 7;
    pad.reading.buttons[static_cast<std::size_t>(platform::PadButton::Select)] = 1.0f;
    pads->connect(pad);
    // Removes what attaching and the key press logged, so that the one entry checked below comes
    // from this wake-up.
    log.clear();
    setup.about_to_wait(loop);
    EXPECT_TRUE(setup.screen()->quit());
    // A pad is read in the wake-up, outside a window event, so the quit is just noted there and a
    // redraw requested. The loop ends when that redraw arrives as an event.
    EXPECT_FALSE(loop.ended);
    EXPECT_EQ(log, (std::vector<std::string>{"redraw"}));
    setup.window_event(loop, {platform::WindowEvent::RedrawRequested{}});
    EXPECT_TRUE(loop.ended);
}

}  // namespace
}  // namespace vantrel::setup
