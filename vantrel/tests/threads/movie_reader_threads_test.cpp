#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "vantrel/play/movie/movie_player.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::movie {
namespace {

// The reader's result, or its panic, crosses to the joining thread only through the join.
TEST(MovieReaderThreads, ResultsAndPanicsComeBackThroughTheJoin) {
    testkit::TempDir dir;
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i) {
        MovieReader failing = MovieReader::start(dir.path());
        MovieReader throwing = MovieReader::start_job([&ran]() -> std::expected<mpeg::Movie, Error> {
            ++ran;
            throw std::runtime_error("lost");
        });
        auto a = failing.join();
        auto b = throwing.join();
        ASSERT_FALSE(a);
        ASSERT_FALSE(b);
        EXPECT_EQ(a.error().short_form(), "Komachi.DAT not found in the data directory");
        EXPECT_EQ(b.error().short_form(), "the movie reader panicked");
        // A reader dropped without a join is joined by its destructor.
        MovieReader dropped = MovieReader::start_job([&ran]() -> std::expected<mpeg::Movie, Error> {
            ++ran;
            return std::unexpected(Error("dropped"));
        });
    }
    EXPECT_EQ(ran.load(), 16);
}

}  // namespace
}  // namespace vantrel::movie
