/*
 * Feeds a pacer made-up instants, so no test sleeps or reads a real clock. Redraws go in through
 * note_frame and an optional hold through hold_until; next_deadline then turns that state and a
 * given now into poll, wait or wait_until. The idle-wait setting is passed to the constructor or
 * read from VANTREL_IDLE_WAIT, and the tests that set this variable unset it at their end, because
 * the environment is shared by the whole process. Where allocations are counted, the last test
 * runs these calls in a loop and expects the count to stand still.
 */
#include <gtest/gtest.h>

#include "vantrel/play/pacing/pacer.hpp"
#include "vantrel/testkit/alloc_count.hpp"
#include "vantrel/testkit/environment.hpp"

using vantrel::pacing::Duration;
using vantrel::pacing::IdleWait;
using vantrel::pacing::Instant;
using vantrel::pacing::Pacer;
using vantrel::platform::ControlFlow;

namespace {

// Instants as microseconds from an origin well after the clock's own.
Instant at_us(std::int64_t us) { return Instant(std::chrono::seconds(1000) + std::chrono::microseconds(us)); }

}  // namespace

TEST(Pacer, DecisionsFollowTheRedrawsAndTheHold) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> redraws_us;
        std::optional<std::int64_t> hold_us;
        std::int64_t now_us;
        ControlFlow expected;
    };
    // The wake-up is the last redraw plus the period minus a 1 ms margin: redraws at 0 and 16700
    // give 16700 + 16700 - 1000 = 32400. The stall limit is strict: with a 10 ms period and the
    // last redraw at 10000, 50000 is exactly four periods later and still polls, while 50001
    // waits. Redraws at 10000 and then 5000 give a zero period, so one microsecond more is already
    // a stall.
    const Case cases[] = {
        {"no redraw yet", {}, {}, 0, ControlFlow::poll()},
        {"one redraw: no period", {0}, {}, 1000, ControlFlow::poll()},
        {"16.7 ms redraws: wake 1 ms before the next", {0, 16700}, {}, 16800, ControlFlow::wait_until(at_us(32400))},
        {"past the wake-up: poll", {0, 16700}, {}, 32400, ControlFlow::poll()},
        {"80 ms counts as 50 ms", {0, 80000}, {}, 80001, ControlFlow::wait_until(at_us(129000))},
        {"exactly 50 ms is used as it is", {0, 50000}, {}, 50001, ControlFlow::wait_until(at_us(99000))},
        {"four periods since the redraw: still poll", {0, 10000}, {}, 50000, ControlFlow::poll()},
        {"more than four periods: wait for events", {0, 10000}, {}, 50001, ControlFlow::wait()},
        {"the shortest interval wins", {0, 20000, 30000, 50000}, {}, 50001, ControlFlow::wait_until(at_us(59000))},
        {"a clock that went backwards counts as zero", {10000, 5000}, {}, 5001, ControlFlow::wait()},
        {"a hold polls whatever the rest says", {0, 10000}, 60000, 59999, ControlFlow::poll()},
        {"a lapsed hold decides nothing", {0, 10000}, 60000, 60000, ControlFlow::wait()},
    };
    for (const auto& c : cases) {
        // A new pacer for each case, since the period and the hold carry over from call to call.
        Pacer p;
        for (auto t : c.redraws_us) p.note_frame(at_us(t));
        if (c.hold_us) p.hold_until(at_us(*c.hold_us));
        EXPECT_EQ(p.next_deadline(at_us(c.now_us)), c.expected) << c.what;
    }
}

TEST(Pacer, HoldKeepsTheLaterEnd) {
    Pacer p;
    p.note_frame(at_us(0));
    p.note_frame(at_us(10000));
    p.hold_until(at_us(90000));
    p.hold_until(at_us(20000));
    // The last redraw is nearly eight periods back, so without the hold to 90000 the answer would
    // be wait; poll shows that the later call with 20000 did not shorten it.
    EXPECT_EQ(p.next_deadline(at_us(89999)), ControlFlow::poll());
}

TEST(Pacer, PeriodIsRenewedAfter240LongerRedraws) {
    Pacer p;
    std::int64_t t = 0;
    p.note_frame(at_us(t));
    p.note_frame(at_us(t += 10000));
    // The 10 ms minimum outlives these 240 longer intervals, and each of them adds one to its age.
    for (int i = 0; i < 240; ++i) p.note_frame(at_us(t += 12000));
    EXPECT_EQ(p.period(), Duration(10'000'000));
    EXPECT_EQ(p.period_age(), 240u);
    p.note_frame(at_us(t += 13000));  // the 241st replaces it, although it is longer
    EXPECT_EQ(p.period(), Duration(13'000'000));
    EXPECT_EQ(p.period_age(), 0u);
}

TEST(Pacer, MarginPastTheClocksOriginGivesNoWakeUp) {
    // A margin of 1000 s at redraws one second after the origin: no wake-up instant, so the
    // decision is that of the stall rule.
    Pacer p(IdleWait{.poll = false, .margin = std::chrono::seconds(1000)});
    p.note_frame(Instant(std::chrono::seconds(1)));
    p.note_frame(Instant(std::chrono::seconds(1) + std::chrono::milliseconds(10)));
    EXPECT_EQ(p.next_deadline(Instant(std::chrono::seconds(1) + std::chrono::milliseconds(11))), ControlFlow::poll());
    EXPECT_EQ(p.next_deadline(Instant(std::chrono::seconds(2))), ControlFlow::wait());
}

TEST(Pacer, ZeroMarginSleepsUntilTheRedrawIsDue) {
    Pacer p(IdleWait{.poll = false, .margin = Duration::zero()});
    p.note_frame(at_us(0));
    p.note_frame(at_us(16700));
    EXPECT_EQ(p.next_deadline(at_us(16701)), ControlFlow::wait_until(at_us(33400)));
}

TEST(Pacer, IdleWaitFromTheEnvironment) {
    struct Case { std::optional<const char*> value; IdleWait expected; };
    const IdleWait ms1{};
    // A number is read as milliseconds, so 0.5 gives 500'000 ns. Refused text falls back to the
    // default setting, and the word poll must match exactly, in case and spacing.
    const Case cases[] = {
        {std::nullopt, ms1},
        {"poll", IdleWait{.poll = true}},
        {"POLL", ms1},
        {" poll", ms1},
        {"-1", ms1},
        {"inf", ms1},
        {"nan", ms1},
        {"word", ms1},
        {"", ms1},
        {"2x", ms1},
        {"0", IdleWait{.poll = false, .margin = Duration::zero()}},
        {"-0", IdleWait{.poll = false, .margin = Duration::zero()}},
        {"2", IdleWait{.poll = false, .margin = Duration(2'000'000)}},
        {"0.5", IdleWait{.poll = false, .margin = Duration(500'000)}},
        {"1e-1", IdleWait{.poll = false, .margin = Duration(100'000)}},
        {"1e30", ms1},  // too large for a duration: refused rather than overflowing
    };
    for (const auto& c : cases) {
        if (c.value) vantrel::testkit::set_env("VANTREL_IDLE_WAIT", *c.value);
        else vantrel::testkit::unset_env("VANTREL_IDLE_WAIT");
        EXPECT_EQ(Pacer::from_env().idle_wait(), c.expected) << (c.value ? *c.value : "(unset)");
    }
    vantrel::testkit::unset_env("VANTREL_IDLE_WAIT");
    Pacer polling(IdleWait{.poll = true});
    polling.note_frame(at_us(0));
    polling.note_frame(at_us(10000));
    EXPECT_EQ(polling.next_deadline(at_us(10001)), ControlFlow::poll());
    // 890 ms without a redraw would be a stall by the four-period rule; a polling pacer skips that
    // rule too.
    EXPECT_EQ(polling.next_deadline(at_us(900000)), ControlFlow::poll());
}

#ifdef VANTREL_COUNTS_ALLOCATIONS
TEST(Pacer, NeverAllocates) {
    vantrel::testkit::set_env("VANTREL_IDLE_WAIT", "0.5");
    // Read after set_env, which may allocate itself, and before from_env, so that parsing the
    // setting is covered by the count.
    const std::size_t before = vantrel::testkit::allocations_so_far();
    Pacer p = Pacer::from_env();
    for (int i = 0; i < 300; ++i) {
        p.note_frame(at_us(i * 16700));
        p.hold_until(at_us(i * 16700 + 100));
        (void)p.next_deadline(at_us(i * 16700 + 50));
    }
    EXPECT_EQ(vantrel::testkit::allocations_so_far(), before);
    vantrel::testkit::unset_env("VANTREL_IDLE_WAIT");
}
#endif
