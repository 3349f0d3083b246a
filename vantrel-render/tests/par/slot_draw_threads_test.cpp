// The bank's nested cache locks as prepare_slot_draws takes them. Run under ThreadSanitizer by
// scripts/test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/paper_art.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

// While a paper fill is built, prepare_slot_draws holds paper_draws and paper_models and waits
// for indexed_art: the one order the bank's nested locks are taken in.
TEST(SlotDrawThreads, PaperBuildsTakeTheNestedLocksInOrder) {
    const auto bank = testkit::screen_bank({}, 1, false);
    const auto& paper_art = testkit::gradient_paper_art(640, 32, 7);
    SpriteLayer l;
    l.wide = 37;
    l.palettes[5].set = 1;
    l.palettes[5].colours = paper_art.palette;
    l.slots[0].tbl = testkit::screen_art::paper;
    l.slots[0].x = 0;
    l.slots[0].y = 100;
    l.slots[0].pal = 5;
    const ComposeTarget whole{{0, 0, l.canvas_width(), l.canvas_height()}, l.canvas_width(), l.canvas_height(), 1, 0};
    std::unique_lock art_lock(bank->indexed_art().lock);
    std::atomic<bool> done{false};
    std::jthread worker([&] {
        prepare_slot_draws(l, *bank, whole);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool models_held = false;
    while (!models_held && std::chrono::steady_clock::now() < deadline) {
        if (bank->paper_models().lock.try_lock())
            bank->paper_models().lock.unlock();
        else
            models_held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool draws_free = bank->paper_draws().lock.try_lock();
    if (draws_free) bank->paper_draws().lock.unlock();
    const bool finished_early = done;
    art_lock.unlock();  // before any check can return, so that the worker can end
    EXPECT_TRUE(models_held);
    EXPECT_FALSE(draws_free);
    EXPECT_FALSE(finished_early);
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(bank->indexed_art().records.size(), 1u);
}

}  // namespace
}  // namespace vantrel::sprites
