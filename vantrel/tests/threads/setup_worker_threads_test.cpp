#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "../setup_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/storage/config/toml.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SetupRig;

// Runs updates until the import has ended; the worker is never waited for.
void run_until_settled(SetupScreen& s) {
    // Gives up after 5000 rounds of at least 1 ms each, so a stuck import ends in a failed state
    // check in the caller and not in a hang.
    for (int i = 0; i < 5000 && std::holds_alternative<setup_state::Importing>(s.state()); ++i) {
        std::this_thread::sleep_for(1ms);
        s.update();
    }
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SetupWorker, ThrownAndFailedImportsAreShownAsFailures) {
    struct Case {
        setup::ImportFunction import;
        std::string message;
    };
    const Case cases[] = {
        {[](const ImportSource&, const ProgressSink&) -> std::expected<fs::path, Error> {
             throw std::runtime_error("boom");
         },
         "the import stopped unexpectedly"},
        {[](const ImportSource&, const ProgressSink&) -> std::expected<fs::path, Error> {
             // Each context is put in front of what is there: "short read" becomes "reading
             // DATA1.CAB: short read", and "wrong disc" then goes before both.
             return std::unexpected(Error("short read").context("reading DATA1.CAB").context("wrong disc"));
         },
         "wrong disc: reading DATA1.CAB: short read"},
    };
    const testkit::TempDir dir;
    testkit::write_file(dir / "disc.iso", testkit::ascii("x"));
    for (const Case& c : cases) {
        SetupRig rig;
        rig.import = c.import;
        const auto s = rig.screen();
        s->choose(dir / "disc.iso");
        ASSERT_TRUE(std::holds_alternative<setup_state::Importing>(s->state()));
        // A disc image is imported, not checked; the flag is set when an installed game folder is
        // chosen, as in the next test.
        EXPECT_FALSE(std::get<setup_state::Importing>(s->state()).checking);
        run_until_settled(*s);
        ASSERT_TRUE(std::holds_alternative<setup_state::Failed>(s->state()));
        EXPECT_EQ(std::get<setup_state::Failed>(s->state()).message, c.message);
        // Another source can be picked.
        s->key(SetupAction{SetupActionKind::Activate, {}});
        EXPECT_TRUE(std::holds_alternative<setup_state::Browsing>(s->state()));
    }
}

TEST(SetupWorker, AnInstalledGameIsRememberedAndAnImportedCopyIsNot) {
    const testkit::TempDir dir;
    fs::create_directories(dir / "game" / "DATA");
    fs::create_directories(dir / "game" / "BIN");
    testkit::write_file(dir / "disc.iso", testkit::ascii("x"));
    fs::create_directories(dir / "home");
    const auto done = [](fs::path root) {
        return [root](const ImportSource&, const ProgressSink& sink) -> std::expected<fs::path, Error> {
            // Sends 101 reports, 0 to 100, so the worker is writing progress while the main thread
            // draws it.
            for (std::uint64_t i = 0; i <= 100; ++i) sink(ImportProgress{fmt::format("f{}", i), i, 100});
            return root;
        };
    };

    SetupRig installed;
    installed.config = dir / "home" / "config.toml";
    installed.import = done(dir / "game");
    const auto s = installed.screen();
    s->choose(dir / "game");
    ASSERT_TRUE(std::get<setup_state::Importing>(s->state()).checking);
    // The progress is drawn while the worker writes it.
    for (int i = 0; i < 5; ++i) (void)s->draw_frame();
    run_until_settled(*s);
    EXPECT_TRUE(s->done());
    // The chosen folder is passed on as the data folder exactly once, besides being stored in the
    // config file.
    EXPECT_EQ(installed.overrides, (std::vector<fs::path>{dir / "game"}));
    // The folder as a TOML string (a Windows path's backslashes escaped).
    const std::string game_value = toml_value_text(toml::value<std::string>(path_text(dir / "game")));
    EXPECT_NE(read_text(dir / "home" / "config.toml").find("data_dir = " + game_value), std::string::npos);
    EXPECT_EQ(installed.err.str(), "setup screen: no controllers (no pads here)\nsetup screen: checked the game folder " +
                                       path_text(dir / "game") + "\n");

    SetupRig copied;
    copied.config = dir / "home2" / "config.toml";
    copied.import = done(dir / "imported");
    const auto c = copied.screen();
    c->choose(dir / "disc.iso");
    run_until_settled(*c);
    EXPECT_TRUE(c->done());
    EXPECT_TRUE(copied.overrides.empty());
    // For an imported copy nothing is stored, so even the config file's folder has not been
    // created.
    EXPECT_FALSE(fs::exists(dir / "home2"));
}

TEST(SetupWorker, AFailedStoreWarnsAndStillFinishes) {
    const testkit::TempDir dir;
    fs::create_directories(dir / "game" / "DATA");
    fs::create_directories(dir / "game" / "BIN");
    testkit::write_file(dir / "file", testkit::ascii("x"));
    SetupRig rig;
    rig.config = dir / "file" / "config.toml";  // below a file: cannot be written
    rig.import = [&](const ImportSource&, const ProgressSink&) -> std::expected<fs::path, Error> {
        return dir / "game";
    };
    const auto s = rig.screen();
    s->choose(dir / "game");
    run_until_settled(*s);
    EXPECT_TRUE(s->done());
    const std::string err = rig.err.str();
    const std::string head = "warning: could not write data_dir to " + path_text(dir / "file" / "config.toml") + ": ";
    EXPECT_NE(err.find(head), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
    // The folder still takes effect for this session although it could not be stored.
    EXPECT_EQ(rig.overrides.size(), 1u);
}

TEST(SetupWorker, UpdatesNeverWaitForTheWorker) {
    const testkit::TempDir dir;
    testkit::write_file(dir / "disc.iso", testkit::ascii("x"));
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    SetupRig rig;
    rig.import = [started](const ImportSource&, const ProgressSink&) -> std::expected<fs::path, Error> {
        // Blocks the worker until the promise is set, which happens on the main thread after the
        // 50 updates. An update that waited for the worker would therefore never return.
        started.wait();
        return fs::path("game");
    };
    const auto s = rig.screen();
    s->choose(dir / "disc.iso");
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) s->update();
    // A generous limit, so that a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(std::holds_alternative<setup_state::Importing>(s->state()));
    go.set_value();
    run_until_settled(*s);
    EXPECT_TRUE(s->done());
}

}  // namespace
}  // namespace vantrel::setup
