#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "vantrel/engine/hint_queue.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {
namespace {

// What the queue shows after each of `ticks` advances at odometer `odo`: the sprite id, or
// -1 when nothing is shown.
std::vector<int> shown_ids(HintQueue& q, int ticks, float odo = 0) {
    std::vector<int> out;
    for (int i = 0; i < ticks; ++i) {
        q.tick(odo);
        out.push_back(q.shown ? q.shown_id : -1);
    }
    return out;
}

std::vector<int> repeat(int v, int n) { return std::vector<int>(static_cast<std::size_t>(n), v); }
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(HintQueue, AnEntryWaitsFiveTicksThenShowsForItsTicksPlusOne) {
    struct Case {
        const char* name;
        std::uint8_t flags;
        std::int32_t ticks;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"plain", 0, 3, repeat(-1, 5) + repeat(7, 4) + repeat(-1, 2)},
        {"skip once", 1, 3, repeat(-1, 6) + repeat(7, 4) + repeat(-1, 1)},
        {"zero ticks", 0, 0, repeat(-1, 5) + repeat(7, 1) + repeat(-1, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HintQueue q;
        ASSERT_TRUE(q.push(7, false, c.ticks, 0, 0, c.flags));
        EXPECT_EQ(shown_ids(q, 11), c.expected);
        EXPECT_TRUE(q.entries.empty());
        EXPECT_FALSE(q.last.has_value());
    }
}

TEST(HintQueue, PushingTheSameIdAgainKeepsOneEntry) {
    HintQueue q;
    EXPECT_TRUE(q.push(4, false, 30, 0, 0, 0));
    EXPECT_FALSE(q.push(4, true, 90, 50, 10, 1));
    ASSERT_EQ(q.entries.size(), 1u);
    EXPECT_EQ(q.entries[0], (HintEntry{30, 5, 0, 4, 1, 0}));
    EXPECT_TRUE(q.push(5, false, 30, 0, 0, 0));
    EXPECT_EQ(q.last, 1u);
}

TEST(HintQueue, ANewerEntryReplacesTheLastOne) {
    {
        // An ordinary push switches the old entry off at once; the new one waits its delay.
        HintQueue q;
        q.push(1, false, 100, 0, 0, 0);
        EXPECT_EQ(shown_ids(q, 6).back(), 1);
        q.push(2, false, 100, 0, 0, 0);
        EXPECT_EQ(shown_ids(q, 7), repeat(-1, 5) + repeat(2, 2));
        ASSERT_EQ(q.entries.size(), 1u);
        EXPECT_EQ(q.last, 0u);  // moved up with the entry
    }
    {
        // A forced push cuts the old entry to 5 ticks: it hands over without a gap.
        HintQueue q;
        q.push(1, false, 100, 500, 0, 0);
        EXPECT_EQ(shown_ids(q, 6).back(), 1);
        q.push(2, true, 100, 0, 0, 1);
        EXPECT_EQ(q.entries[0], (HintEntry{5, -1, 0, 1, 1, 1}));
        EXPECT_EQ(shown_ids(q, 8), repeat(1, 1) + repeat(1, 5) + repeat(2, 2));
    }
}

TEST(HintQueue, AnEntryWithADistanceStaysUntilTheOdometerPassesIt) {
    HintQueue q;
    q.push(3, false, 2, 100, 1000, 0);
    EXPECT_EQ(q.entries[0].distance, 1100);
    EXPECT_EQ(shown_ids(q, 20, 1099.5f), repeat(-1, 5) + repeat(3, 15));
    EXPECT_EQ(shown_ids(q, 1, 1100.0f), repeat(3, 1));
    EXPECT_EQ(shown_ids(q, 1, 1100.25f), repeat(-1, 1));
    EXPECT_TRUE(q.entries.empty());
}

TEST(HintQueue, TheLastDisplayableEntryWinsAndARemovalBehindItClearsTheShow) {
    HintQueue q;
    q.entries = {HintEntry{10, -1, 0, 1, 1, 0}, HintEntry{10, -1, 0, 2, 1, 0}};
    q.tick(0);
    EXPECT_EQ(q.shown_id, 2);
    q.entries.push_back(HintEntry{0, -1, 0, 3, 1, 0});  // expires in this tick
    q.last = 2;
    q.tick(0);
    EXPECT_EQ(q.shown, 0);
    EXPECT_EQ(q.shown_id, 2);
    EXPECT_FALSE(q.last.has_value());
    EXPECT_EQ(q.entries.size(), 2u);
}

TEST(HintQueue, StartPlusDistanceWrapsAtThirtyTwoBits) {
    HintQueue q;
    q.push(1, false, 5, 10, std::numeric_limits<std::int32_t>::max(), 0);
    EXPECT_EQ(q.entries[0].distance, std::numeric_limits<std::int32_t>::min() + 9);
    q.clear();
    EXPECT_EQ(q, HintQueue{});
}

TEST(HintTimers, CountsDownAndClearsActiveWhenTheListEmpties) {
    HintTimers t;
    t.push(2, 0, 0);
    EXPECT_EQ(t.active, 1);
    // Five ticks of delay, then ticks 1, 0; dropped at the next advance.
    for (int i = 0; i < 7; ++i) t.advance(12.5f);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0], (HintTimer{0, 0, 0, 1, 0}));
    HintTimers standing = t;
    t.advance(12.5f);
    EXPECT_TRUE(t.entries.empty());
    EXPECT_EQ(t.active, 0);
    // An end of 0 is an odometer too: at 0 m or less the timer outlasts its ticks.
    standing.advance(0.0f);
    ASSERT_EQ(standing.entries.size(), 1u);
    EXPECT_EQ(standing.entries[0].ticks, -1);
}

TEST(HintTimers, APushCutsTheLastEntryAndAnOlderExpiryKeepsActive) {
    HintTimers t;
    t.push(100, 300, 0);
    t.advance(0);
    t.push(100, 0, 1);
    // The old entry is cut to 5 ticks without an end, and takes the new deferred flag.
    EXPECT_EQ(t.entries[0], (HintTimer{4, 5, 0, 1, 1}));
    EXPECT_EQ(t.entries[1], (HintTimer{5, 100, 0, 1, 1}));
    // Both skip one advance; then the old one runs out first.
    for (int i = 0; i < 11; ++i) t.advance(40.0f);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0].ticks, 95);
    EXPECT_EQ(t.active, 1);
}

TEST(HintTimers, TheNewestEntryExpiringFirstKeepsActiveWhileAnOlderOneIsHeld) {
    // Two hints in one tick: the first is cut to 5 ticks, the second has none of its own.
    HintTimers t;
    t.push(30, 110, 0);
    t.push(0, 0, 0);
    for (int i = 0; i < 6; ++i) t.advance(10.0f);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0], (HintTimer{0, 4, 0, 1, 0}));
    EXPECT_EQ(t.active, 1);
    // Still active, so a hide reaches the older entry and drops it at the next advance.
    HintTimers hidden = t;
    hidden.hide_last();
    hidden.advance(10.0f);
    EXPECT_TRUE(hidden.entries.empty());
    EXPECT_EQ(hidden.active, 0);
    // And a push cuts it again.
    HintTimers pushed = t;
    pushed.push(50, 0, 1);
    EXPECT_EQ(pushed.entries[0], (HintTimer{0, 5, 0, 1, 1}));
    // Left alone, it runs out after its 4 ticks and only then the list goes inactive.
    for (int i = 0; i < 4; ++i) t.advance(10.0f);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.active, 1);
    t.advance(10.0f);
    EXPECT_TRUE(t.entries.empty());
    EXPECT_EQ(t.active, 0);
}

TEST(HintTimers, AnEndOdometerKeepsAnEntryPastItsTicks) {
    HintTimers t;
    t.push(1, 250, 0);
    for (int i = 0; i < 30; ++i) t.advance(249.0f);
    ASSERT_EQ(t.entries.size(), 1u);
    t.advance(250.5f);
    EXPECT_TRUE(t.entries.empty());
    EXPECT_EQ(t.active, 0);
}

TEST(HintTimers, HidingDropsTheEntryOnceItsDelayIsOver) {
    HintTimers t;
    t.push(100, 0, 0);
    t.hide_last();
    for (int i = 0; i < 5; ++i) t.advance(40.0f);
    EXPECT_EQ(t.entries.size(), 1u);
    t.advance(40.0f);
    EXPECT_TRUE(t.entries.empty());
    // An inactive list is left alone.
    HintTimers idle;
    idle.entries = {HintTimer{0, 5, 0, 1, 0}};
    idle.hide_last();
    EXPECT_EQ(idle.entries[0].visible, 1);
}

TEST(RulesState, PeekHintAndCurrentHintReadThePendingAdvanceFromCopies) {
    RulesState r;
    EXPECT_FALSE(r.peek_hint(0).has_value());
    EXPECT_EQ(r.current_hint(0), (SignalPeek{0, 0}));

    r.hint_timers.push(90, 0, 0);
    r.signal_queue.entries = {HintEntry{3, 0, 0, 12, 1, 0}};
    const RulesState before = r;

    EXPECT_EQ(r.peek_hint(0), (HintPeek{90, 5}));
    EXPECT_EQ(r.current_hint(0), (SignalPeek{0, 0}));  // as stored: no advance due

    r.queues_due = true;
    EXPECT_EQ(r.peek_hint(0), (HintPeek{90, 4}));
    EXPECT_EQ(r.current_hint(0), (SignalPeek{1, 12}));
    EXPECT_EQ(r.signal_queue, before.signal_queue);
    EXPECT_EQ(r.hint_timers, before.hint_timers);

    // The odometer given is the one the advance uses.
    r.signal_queue.entries = {HintEntry{-1, -1, 100, 13, 1, 0}};
    EXPECT_EQ(r.current_hint(99.5f), (SignalPeek{1, 13}));
    EXPECT_EQ(r.current_hint(100.5f).shown, 0);
}

}  // namespace
}  // namespace vantrel::engine
