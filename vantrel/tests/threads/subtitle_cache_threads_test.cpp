#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "vantrel/english/locale/catalogue.hpp"
#include "vantrel/english/subtitles/subtitle_track.hpp"
#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::subtitles {
namespace {

namespace fs = std::filesystem;

// The stage job's worker and the run set-up may miss at once: both are inside the builder
// together, so the cache's mutex is not held while a track is built (were it held, the second
// could never enter and the first would give up waiting). Both tracks are kept; a later
// lookup gives one of them, the same one every time.
TEST(SubtitleCacheThreads, TwoMissesBuildTogetherOutsideTheLock) {
    const testkit::Bytes bytes = testkit::SynthExe().bytes();
    auto image = PeImage::parse(bytes);
    ASSERT_TRUE(image);
    const auto catalogue = std::make_shared<const locale::Catalogue>();
    std::atomic<int> inside = 0;
    std::atomic<bool> met = true;
    SubtitleTrackCache cache([&](const locale::Catalogue&, const PeImage&, const fs::path&)
                                 -> std::expected<SubtitleTrack, SubtitleError> {
        ++inside;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (inside.load() < 2) {
            if (std::chrono::steady_clock::now() > until) {
                met = false;
                break;
            }
            std::this_thread::yield();
        }
        return SubtitleTrack{};
    });
    std::shared_ptr<const SubtitleTrack> got[2];
    {
        std::jthread a([&] { got[0] = cache.get(catalogue, *image, "/g/DATA").value_or(nullptr); });
        std::jthread b([&] { got[1] = cache.get(catalogue, *image, "/g/DATA/").value_or(nullptr); });
    }
    EXPECT_TRUE(met.load());
    ASSERT_TRUE(got[0] && got[1]);
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(cache.size(), 2u);
    const auto later = cache.get(catalogue, *image, "/g/DATA");
    ASSERT_TRUE(later);
    EXPECT_TRUE(*later == got[0] || *later == got[1]);
    EXPECT_EQ(*cache.get(catalogue, *image, "/g/DATA"), *later);
    EXPECT_EQ(inside.load(), 2);
}

}  // namespace
}  // namespace vantrel::subtitles
