/*
 * Builds paper fills from synthetic art and checks that the result does not depend on how its jobs
 * are spread over threads. A hook, steered by global atomics and installed for the length of a
 * scope, delays a job, makes it throw or records the parallelism it sees. The margin-table cache
 * is shared by the whole process, so the tests that count its keys or builds clear it first and
 * again at the end. Failures are covered for both the builder's own jobs and those of its workers.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include "vantrel/testkit/latch.hpp"
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vantrel/paper/paper_fill.hpp"
#include "vantrel/par/map.hpp"

// The paper builder's threads, the prewarm thread and the shared margin-table cache. Run under
// ThreadSanitizer by scripts/test.
namespace vantrel::paper {
namespace {

struct Art {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint32_t, 256> palette{};
};

// Rows darkening downwards with a fixed grain; palette words hold B, R, G.
Art make_art(std::uint64_t w, std::uint64_t h) {
    Art a{w, h, {}, {}};
    // Entry 0 stays zero, and the others fall with the index without leaving their byte. For i =
    // 100 the three parts are 125, 160 and 180, and at 255 they are still 9, 36 and 103.
    for (std::uint32_t i = 1; i < 256; ++i) a.palette[i] = (200 - i * 3 / 4) | (240 - i * 4 / 5) << 8 | (230 - i / 2) << 16;
    std::uint32_t seed = 12345;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            // The unsigned product wraps, and the fixed seed gives the same grain in every run.
            seed = seed * 1103515245u + 12345u;
            // The index stays between 1 and 212: at most 199 from the row, 8 from the grain and 4
            // for the right half, plus 1. So it fits a byte and does not use palette entry 0. The
            // step at half width makes the two sides differ, so that swapping them would show.
            a.pixels.push_back(static_cast<std::uint8_t>(1 + y * 200 / h + (seed >> 16) % 9 + (x >= w / 2 ? 4 : 0)));
        }
    return a;
}

PaperModel build(const Art& a, const PaperParams& p, std::uint64_t margin) {
    return build_paper_fill(3, p, {a.width, a.height, a.pixels}, a.palette, margin);
}

const PaperParams params{0, 64, 16, 8, 1, 4};

// What the hook does to the job it is set on.
enum class HookMode { None, Delay, Throw, RecordParallelism };
// These are atomic because the test thread sets them while the hook reads them on whichever thread
// runs a job.
std::atomic<HookMode> hook_mode{HookMode::None};
std::atomic<PaperJob> hook_target{PaperJob::LeftTile};
// Indexed by the value of PaperJob, with one slot for each of the six jobs in all_jobs.
std::array<std::atomic<std::size_t>, 6> seen_parallelism{};

void hook(PaperJob job) {
    switch (hook_mode.load()) {
    case HookMode::None: return;
    case HookMode::Delay:
        if (job == hook_target.load()) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return;
    case HookMode::Throw:
        if (job == hook_target.load()) throw std::runtime_error("hooked job failed");
        return;
    case HookMode::RecordParallelism:
        seen_parallelism[static_cast<std::size_t>(job)].store(par::available_parallelism());
        return;
    }
}

// Installs the hook only after its mode and target are stored, and removes it before the mode is
// reset. The state is global, so two scopes must not overlap.
struct HookScope {
    explicit HookScope(HookMode mode, PaperJob target = PaperJob::LeftTile) {
        hook_mode.store(mode);
        hook_target.store(target);
        set_paper_job_hook(&hook);
    }
    ~HookScope() {
        set_paper_job_hook(nullptr);
        hook_mode.store(HookMode::None);
    }
};

constexpr PaperJob all_jobs[] = {PaperJob::LeftTile,  PaperJob::LeftProfile, PaperJob::RightProfile,
                                 PaperJob::RightTile, PaperJob::LeftSide,    PaperJob::RightSide};

// The jobs of a build one after the other on this thread.
PaperFill sequential_fill(const Art& a, const PaperParams& p, std::int32_t margin) {
    const PaperArt art{a.width, a.height, a.pixels, paper_colours(a.palette)};
    const std::uint64_t W = a.width;
    // The two exemplar tiles come from the first and the last exemplar_width columns of the art.
    const PaperTexture texture{exemplar_tile_job(art, p, 0), exemplar_tile_job(art, p, W - p.exemplar_width),
                               p.exemplar_width, std::uint64_t{p.row_to} - p.row_from};
    const EdgeProfile left = edge_profile(art, p.profile_offset, std::uint64_t{p.profile_offset} + p.profile_width);
    const EdgeProfile right = edge_profile(art, W - p.profile_offset - p.profile_width, W - p.profile_offset);
    const auto w = static_cast<std::int32_t>(W);
    const std::int32_t r = p.ramp;
    PaperFill f;
    f.left = margin_rows_job(texture, left, margin, r, art);
    // The right side starts r columns inside the art and runs to w + margin. With art 80 wide and
    // a margin of 64, it spans 80 - r up to 144.
    f.right = render_paper_rows(texture, right, w - r, w + margin, {w - r, +1, r}, art);
    f.width = w;
    f.height = static_cast<std::int32_t>(a.height);
    f.ramp = r;
    return f;
}

// Holds each job back in turn for 40 ms, so that each gets a chance to finish last. A build that
// used a result before its job had ended would then differ from the sequential fill.
TEST(PaperThreads, ScopesEqualTheirJobsRunInTurnWhicheverThreadEndsFirst) {
    const Art a = make_art(80, 150);
    const PaperFill expected = sequential_fill(a, params, 64);
    {
        const PaperModel m = build(a, params, 64);
        ASSERT_NE(m.base, nullptr);
        EXPECT_EQ(*m.base, expected) << "no job held back";
    }
    for (const PaperJob late : all_jobs) {
        HookScope scope(HookMode::Delay, late);
        const PaperModel m = build(a, params, 64);
        ASSERT_NE(m.base, nullptr);
        EXPECT_EQ(*m.base, expected) << "job " << static_cast<int>(late) << " ending last";
    }
}

TEST(PaperThreads, WorkersTakeTheBuildersParallelism) {
    const Art a = make_art(80, 150);
    for (const std::size_t threads : {1u, 3u}) {
        // Zero is a parallelism that neither round injects, so a job that never reached the hook
        // fails the check below.
        for (auto& s : seen_parallelism) s.store(0);
        {
            par::ScopedParallelism scoped(threads);
            HookScope scope(HookMode::RecordParallelism);
            ASSERT_NE(build(a, params, 64).base, nullptr);
        }
        for (const PaperJob job : all_jobs)
            EXPECT_EQ(seen_parallelism[static_cast<std::size_t>(job)].load(), threads) << "job " << static_cast<int>(job);
    }
}

TEST(PaperThreads, SidesAndTablesDoNotDependOnTheParallelism) {
    // Enough rows for several 64-row table chunks and 120-row side blocks.
    const Art a = make_art(96, 300);
    const std::int32_t W = 96, r = params.ramp;
    std::shared_ptr<const PaperFill> first;
    std::shared_ptr<const MarginTable> first_left, first_right;
    for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
        // Without this, later rounds would find the tables of the first round and compare them
        // with themselves.
        clear_margin_cache();
        par::ScopedParallelism scoped(threads);
        const PaperModel m = build(a, params, 64);
        ASSERT_NE(m.base, nullptr);
        const auto left = paper_margin_table(16, 64, 300, -64, r, {r - 1, -1, r});
        const auto right = paper_margin_table(16, 64, 300, W - r, W + 64, {W - r, +1, r});
        // Both calls above ask for the keys the build has used. A mismatch in range or edge would
        // add a third key.
        EXPECT_EQ(margin_cache_keys().size(), 2u) << "the build's own tables were found";
        if (!first) {
            first = m.base;
            first_left = left;
            first_right = right;
            continue;
        }
        EXPECT_EQ(*m.base, *first) << threads << " threads";
        EXPECT_EQ(*left, *first_left) << threads << " threads";
        EXPECT_EQ(*right, *first_right) << threads << " threads";
    }
    clear_margin_cache();
}

TEST(PaperThreads, PrewarmedTablesServeMargins64And128) {
    clear_margin_cache();
    const Art a = make_art(96, 200);
    const std::int32_t W = 96, r = params.ramp;
    ASSERT_TRUE(prewarm_paper_margins(params, W, 200));
    // The prewarm runs on in the background, so this polls for at least 20 seconds' worth of 1 ms
    // sleeps before the check below gives up.
    for (int i = 0; i < 20000 && prewarm_threads_running() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(prewarm_threads_running(), 0u);
    const auto key = [&](std::int32_t from, std::int32_t to, MarginEdge e) { return MarginKey{16, 64, 200, from, to, e}; };
    const MarginEdge le{r - 1, -1, r}, re{W - r, +1, r};
    // The order matters, as the vectors are compared element by element: left then right for
    // margin 64, then the same for 128.
    const std::vector<MarginKey> warm{key(-64, r, le), key(W - r, W + 64, re), key(-128, r, le), key(W - r, W + 128, re)};
    EXPECT_EQ(margin_cache_keys(), warm);

    // A build counter that stands still shows that both builds were served from the cache.
    const std::uint64_t built = margin_tables_built();
    for (const std::uint64_t margin : {64u, 128u}) {
        ASSERT_NE(build(a, params, margin).base, nullptr);
        EXPECT_EQ(margin_tables_built(), built) << "margin " << margin;
    }
    EXPECT_EQ(margin_cache_keys(), warm);

    // Margin 192 was not prewarmed, so it adds one table for each side, while the four warm keys
    // keep their places in front.
    ASSERT_NE(build(a, params, 192).base, nullptr);
    EXPECT_EQ(margin_tables_built(), built + 2);
    const auto keys = margin_cache_keys();
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(std::vector<MarginKey>(keys.begin(), keys.begin() + 4), warm);
    // The two sides are built on two threads at once; either may insert first.
    const std::set<std::pair<std::int32_t, std::int32_t>> last{{keys[4].x_from, keys[4].x_to}, {keys[5].x_from, keys[5].x_to}};
    EXPECT_EQ(last, (std::set<std::pair<std::int32_t, std::int32_t>>{{-192, r}, {W - r, W + 192}}));
    clear_margin_cache();
}

TEST(PaperThreads, CallersMissingOneKeyAtOnceGetTheFirstInsertedTable) {
    clear_margin_cache();
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<const MarginTable>> got(kThreads);
    testkit::Latch start(kThreads);
    const std::uint64_t built = margin_tables_built();
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // The latch holds every thread back until all eight have arrived, which makes
                // simultaneous misses likely.
                start.arrive_and_wait();
                got[static_cast<std::size_t>(i)] = paper_margin_table(24, 40, 130, -128, 24, {23, -1, 24});
            });
    }
    // Comparing shared pointers compares addresses, so this demands the same table object and not
    // just equal contents.
    for (const auto& t : got) EXPECT_EQ(t, got[0]);
    EXPECT_EQ(paper_margin_table(24, 40, 130, -128, 24, {23, -1, 24}), got[0]);
    EXPECT_EQ(margin_cache_keys().size(), 1u);
    EXPECT_GE(margin_tables_built(), built + 1);
    // Threads that miss together may each build a table, though only one is kept. The count may
    // therefore rise by 1 to 8, depending on timing.
    EXPECT_LE(margin_tables_built(), built + kThreads);
    clear_margin_cache();
}

// The two jobs here run as the builder's own share, so their exception can travel up to the caller
// as an ordinary one.
TEST(PaperThreads, AFailureOfTheBuildersOwnShareReachesItsCallerAfterTheWorkers) {
    const Art a = make_art(80, 150);
    for (const PaperJob own : {PaperJob::RightTile, PaperJob::RightSide}) {
        HookScope scope(HookMode::Throw, own);
        EXPECT_THROW(build(a, params, 64), std::runtime_error) << "job " << static_cast<int>(own);
    }
}

TEST(PaperThreadsDeathTest, AFailingWorkerStopsTheBuildWithPaperWorker) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork, which suits code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Art a = make_art(80, 150);
    for (const PaperJob worker : {PaperJob::LeftTile, PaperJob::LeftProfile, PaperJob::RightProfile, PaperJob::LeftSide}) {
        const auto run = [&] {
            HookScope scope(HookMode::Throw, worker);
            build(a, params, 64);
        };
        EXPECT_DEATH(run(), "paper worker: hooked job failed") << "job " << static_cast<int>(worker);
    }
}

}  // namespace
}  // namespace vantrel::paper
